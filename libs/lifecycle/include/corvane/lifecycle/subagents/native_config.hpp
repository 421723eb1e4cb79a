// An agent's native configuration file as the subagent services see it: read safely from
// inside the agent's home, and checked for the content an installation wrote into it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/content_contracts/subagent_contracts.hpp"

namespace corvane::lifecycle {

// The largest native configuration file read: 4 MiB.
inline constexpr std::uintmax_t native_config_size_limit = 4194304;

inline constexpr std::string_view native_config_unsafe = "subagent_native_config_unsafe";
inline constexpr std::string_view native_config_unreadable = "subagent_native_config_unreadable";

template <typename T>
using NativeConfigResult = std::expected<T, std::string_view>;

// The native configuration path rule (lifecycle/native_config/native_config_files.hpp): at least
// one folder below `agent_home`, plain names only, never in the shared ".agents/skills" folder,
// no link on the way; "subagent_native_config_unsafe" otherwise.
NativeConfigResult<void> validate_native_config_path(const std::filesystem::path& agent_home,
                                                     const std::filesystem::path& path);

// The file's text, none when it does not exist, read by the lifecycle's bounded reader: a folder,
// a link, a file over the limit or a failed inspection is unsafe; a failed read or text that is
// not UTF-8 is unreadable.
NativeConfigResult<std::optional<std::string>> read_native_config_file(
    const std::filesystem::path& agent_home, const std::filesystem::path& path);

// Whether the file holds what the installation wrote: the exact text, or an equal JSON value
// at the key path (numbers keep their kind, so 1 and 1.0 differ). No file: no.
NativeConfigResult<bool> native_config_content_matches(
    const std::optional<std::string>& text, const content_contracts::NativeConfigContent& content);

// Whether the file exists ("text") or has any value at the key path ("json_entry").
NativeConfigResult<bool> native_config_content_present(
    const std::optional<std::string>& text, const content_contracts::NativeConfigContent& content);

}  // namespace corvane::lifecycle
