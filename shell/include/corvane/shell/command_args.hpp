// Reading a command's named arguments from the call's argument object.
//
// Each reader looks its camelCase key up exactly and decodes the value by its kind; a
// failure is the plain text the call is rejected with: "invalid args `key` for command
// `name`: reason". A key given twice, at the top or inside a record, is read with its last
// value. Request records are decoded by
// their wire readers through `decoded`; `record` checks a record's JSON shape alone. Plain
// functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/base/try.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/value.hpp"

namespace corvane::shell {

// What the page sent with a call: a JSON value (normally an object), or raw bytes.
struct CommandPayload {
  json::Value arguments = json::Object{};
  bool bytes = false;

  // Parses the argument text of a call: keys in ascending byte order, and a key given twice
  // read with its last value, at every depth.
  static base::MessageResult<CommandPayload> parse(std::string_view text);
};

// One message of the page: `{"command": name, "args": {...}}`, its arguments read with the
// payload's rules (a key they give twice keeps its last value). A message that is not JSON at
// all, names no command (or names one twice) or gives its arguments twice is refused with a
// plain text.
struct PageCall {
  std::string command;
  CommandPayload payload;

  static base::MessageResult<PageCall> parse(std::string_view message);
};

inline constexpr std::string_view k_unnamed_call = "a call must name its command";
// Followed by the JSON reader's description of what it could not read.
inline constexpr std::string_view k_call_not_json = "a call must be valid JSON: ";
inline constexpr std::string_view k_repeated_call_arguments =
    "a call must carry its arguments once";
inline constexpr std::string_view k_repeated_call_command =
    "a call must name its command once: duplicate field `command`";

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const CommandPayload& payload)
      : command_(command), payload_(payload) {}

  // The value under `key`, nullptr when missing; fails for a bytes payload.
  base::MessageResult<const json::Value*> command_argument_value(std::string_view key) const;

  base::MessageResult<bool> flag(std::string_view key) const;
  base::MessageResult<std::optional<bool>> optional_flag(std::string_view key) const;
  base::MessageResult<std::uint64_t> whole_number(std::string_view key) const;
  base::MessageResult<std::optional<std::uint64_t>> optional_whole_number(
      std::string_view key) const;
  base::MessageResult<std::string> text(std::string_view key) const;
  base::MessageResult<std::optional<std::string>> optional_text(std::string_view key) const;
  base::MessageResult<std::vector<std::string>> text_list(std::string_view key) const;
  base::MessageResult<std::optional<std::vector<std::string>>> optional_text_list(
      std::string_view key) const;
  base::MessageResult<std::filesystem::path> path(std::string_view key) const;
  // An object (fields by key) or an array (fields in declaration order) of `record_name`.
  base::MessageResult<json::Value> record(std::string_view key, std::string_view record_name) const;
  // A variant name, or an object whose one key is a variant name with a null value; gives
  // the variant name.
  base::MessageResult<std::string> enumeration(std::string_view key,
                                               std::span<const std::string_view> variants) const;

  // The value under `key` decoded by `read(const json::Value&) -> json::Result<T>`; the
  // reader's message becomes the refusal's reason.
  template <typename T, typename F>
  base::MessageResult<T> decoded(std::string_view key, F read) const {
    const json::Value* value = CORVANE_TRY(required(key));
    json::Result<T> result = read(*value);
    if (!result) return std::unexpected(reject(key, result.error().message));
    return std::move(*result);
  }

  std::string_view command() const { return command_; }

 private:
  std::string reject(std::string_view key, std::string_view reason) const;
  base::MessageResult<const json::Value*> required(std::string_view key) const;

  std::string_view command_;
  const CommandPayload& payload_;
};

// A refusal repeats at most this many characters of a value the page sent: enough to tell
// which value it was, never the whole of a text of megabytes.
inline constexpr std::size_t k_echoed_value_limit = 40;
// And is never longer than this many characters as a whole.
inline constexpr std::size_t k_refusal_limit = 1000;

// `value` itself when it has at most `k_echoed_value_limit` characters, otherwise its first
// ones followed by "…"; a UTF-8 sequence is never split.
std::string shorten_echoed_value(std::string_view value);
// The same with a limit of `limit` characters.
std::string shorten_text(std::string_view value, std::size_t limit);

// `reason` with every value it repeats, a string in double quotes (escaped as the JSON
// toolkit describes it, an escape never split) or a name in backquotes, shortened as
// `shorten_echoed_value` does, and the whole cut at `k_refusal_limit` characters.
std::string shorten_echoed_values(std::string_view reason);

// The variant names of the enumerations read by commands, in order.
std::span<const std::string_view> enumeration_variants(std::string_view type_name);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe_found(const json::Value& value);

}  // namespace corvane::shell
