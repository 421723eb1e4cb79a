// Agents' native configuration files as the lifecycle touches them: the one path rule every
// file passes before it is read or written, the one bounded reader, and the test of whether a
// file already holds what an installation wrote.
//
// The paths come from agent extensions, so they are outside input: a path must lie at least one
// folder below the agent's home, never in the shared ".agents/skills" folder, with no ".."
// anywhere, and no link on the way from the home down to the file's folder. The reader walks
// that way through folder descriptors opened without following links, so a folder swapped for
// a link after the check is not followed either.
//
// Nothing here creates, changes or deletes anything. Failures are the bare codes below.
// Thread-safe; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/subagent_contracts.hpp"

namespace corvane::lifecycle::native_config {

inline constexpr std::string_view k_native_config_unsafe = "subagent_native_config_unsafe";
inline constexpr std::string_view k_native_config_unreadable = "subagent_native_config_unreadable";
inline constexpr std::string_view k_native_config_invalid = "subagent_native_config_invalid";

// The largest native file read: 4 MiB (a file of exactly this size is read).
inline constexpr std::uint64_t k_native_config_size_limit = 4194304;

// Succeeds, or fails with "subagent_native_config_unsafe".
base::MessageResult<void> validate_native_config_path(const std::filesystem::path& home,
                                                      const std::filesystem::path& path);

// The file's text as read (byte order mark and line endings kept), none when it does not exist;
// "subagent_native_config_unsafe" for a path against the rule, a link, a folder or anything
// that is not a plain file, or more than 4 MiB; "subagent_native_config_unreadable" when the
// read fails or the text is not UTF-8.
base::MessageResult<std::optional<std::string>> read_native_config_file(
    const std::filesystem::path& home, const std::filesystem::path& path);

// Whether `current` (none: no file) holds `content`: the same bytes for a whole text, an equal
// JSON value at the key path for an entry (numbers keep their kind, so 1 and 1.0 differ). An
// unreadable document or a key through a non-object fails with
// "subagent_native_config_invalid"; a missing key is false.
base::MessageResult<bool> native_content_matches(
    const std::optional<std::string>& current,
    const content_contracts::NativeConfigContent& content);

// The components of `path` below `home`, when `path` lies strictly below it; none otherwise.
// Paths compare component by component ("." and repeated separators do not count).
std::optional<std::vector<std::string>> components_below(const std::filesystem::path& home,
                                                         const std::filesystem::path& path);

}  // namespace corvane::lifecycle::native_config
