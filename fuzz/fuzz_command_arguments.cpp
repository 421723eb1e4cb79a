// Fuzz target: the argument readers of every command. The input is read as a call's argument
// object, and also as the value of each argument key of each command; every command's readers
// run over it. Beyond "no crash, no read past the buffer" it checks that each refusal is the
// plain text naming the refused argument and the command, and that conflict resolutions read
// back from the compact form their confirmation token is computed over are the same ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvane/shell/command_args.hpp"
#include "corvane/shell/command_table.hpp"
#include "corvane/shell/wire/sync_requests.hpp"
#include "corvane/sync_contracts/conflicts.hpp"

namespace shell = corvane::shell;

namespace {

void read_every_command(const shell::CommandPayload& payload) {
  for (const shell::CommandSpec& spec : shell::command_table()) {
    auto read = spec.decode(shell::CommandArgs(spec.name, payload));
    if (read) continue;
    const std::string& text = read.error();
    bool named = false;
    for (const shell::ArgSpec& arg : spec.args) {
      const std::string prefix = "invalid args `" + std::string(arg.key) + "` for command `" +
                                 std::string(spec.name) + "`: ";
      if (text.starts_with(prefix) && text.size() > prefix.size()) named = true;
    }
    if (!named) std::abort();
  }
}

void read_back_resolutions(const corvane::json::Value& value) {
  auto read = shell::wire::conflict_resolutions_from_value(value);
  if (!read) return;
  std::string compact = "[";
  for (std::size_t i = 0; i < read->size(); ++i) {
    if (i > 0) compact.push_back(',');
    corvane::sync_contracts::write_compact(compact, (*read)[i]);
  }
  compact.push_back(']');
  auto payload = shell::CommandPayload::parse(compact);
  if (!payload) std::abort();
  auto again = shell::wire::conflict_resolutions_from_value(payload->arguments);
  if (!again || *again != *read) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto payload = shell::CommandPayload::parse(input)) {
    read_every_command(*payload);
    read_back_resolutions(payload->arguments);
  }

  // The same bytes as the value of every key any command reads.
  for (const shell::CommandSpec& spec : shell::command_table()) {
    for (const shell::ArgSpec& arg : spec.args) {
      const std::string text = "{\"" + std::string(arg.key) + "\":" + std::string(input) + "}";
      auto payload = shell::CommandPayload::parse(text);
      if (!payload) continue;
      auto read = spec.decode(shell::CommandArgs(spec.name, *payload));
      if (!read && !read.error().starts_with("invalid args `")) std::abort();
    }
  }
  return 0;
}
