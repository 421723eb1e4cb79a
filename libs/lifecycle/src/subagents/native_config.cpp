/*
 * Checks native configuration files for subagents: a path and read step that hands its work to the
 * shared native_config functions, and two tests of a file's text against expected content. A
 * caller reads the file first and passes the optional text on to the tests, which touch no disk
 * themselves.
 */
#include "corvane/lifecycle/subagents/native_config.hpp"

#include <span>

#include "corvane/json/json5.hpp"
#include "corvane/lifecycle/native_config/native_config_files.hpp"

namespace corvane::lifecycle {
namespace {

// The lifecycle's path rule and reader are the only ones; their failures are the same codes.
std::string_view as_code(const std::string& failure) {
  // Returns the constant and not a view of the argument, because the error string it came from is
  // gone once the caller returns. Any failure other than unreadable becomes unsafe.
  if (failure == native_config_unreadable) return native_config_unreadable;
  return native_config_unsafe;
}

}  // namespace

NativeConfigResult<void> validate_native_config_path(const std::filesystem::path& agent_home,
                                                     const std::filesystem::path& path) {
  auto checked = native_config::validate_native_config_path(agent_home, path);
  if (!checked) return std::unexpected(as_code(checked.error()));
  return {};
}

NativeConfigResult<std::optional<std::string>> read_native_config_file(
    const std::filesystem::path& agent_home, const std::filesystem::path& path) {
  auto text = native_config::read_native_config_file(agent_home, path);
  if (!text) return std::unexpected(as_code(text.error()));
  return std::move(*text);
}

NativeConfigResult<bool> native_config_content_matches(
    const std::optional<std::string>& text, const content_contracts::NativeConfigContent& content) {
  // No text is a plain false, while text that fails to parse below is an error.
  if (!text) return false;
  if (content.kind == content_contracts::NativeConfigContent::Kind::text) {
    return *text == content.text;
  }
  auto entry =
      CORVANE_TRY(json::read_json5_entry(*text, std::span<const std::string>(content.keys)));
  if (!entry) return false;
  return json::equivalent(*entry, content.value);
}

NativeConfigResult<bool> native_config_content_present(
    const std::optional<std::string>& text, const content_contracts::NativeConfigContent& content) {
  if (!text) return false;
  // Here the content is the whole file, so any existing text counts as present, even when it
  // differs.
  if (content.kind == content_contracts::NativeConfigContent::Kind::text) return true;
  auto entry =
      CORVANE_TRY(json::read_json5_entry(*text, std::span<const std::string>(content.keys)));
  return entry.has_value();
}

}  // namespace corvane::lifecycle
