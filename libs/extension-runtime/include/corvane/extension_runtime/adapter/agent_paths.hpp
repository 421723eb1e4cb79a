// The adapter's checks on the folders an agent extension names: whether an agent's home and
// skills root are safe to create entries in, canonical forms of paths whose last folders do not
// exist yet, and whether a skill name is one plain path component.
//
// Thread-safety: pure functions over the file system; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "corvane/extension_runtime/adapter/agent_errors.hpp"

namespace corvane::extension_runtime::adapter {

// Nothing when `root` below `home` can hold managed entries: both absolute, root under home,
// no link or non-folder on the way (missing folders pass). Otherwise code "unsafe_root".
std::expected<void, CodedError> check_agent_home(const std::filesystem::path& home,
                                                 const std::filesystem::path& root);

// The canonical form of the longest existing leading part, with the missing names appended in
// order; none when no leading part can be made canonical or a missing part has no name.
std::optional<std::filesystem::path> canonicalize_with_missing_tail(
    const std::filesystem::path& path);

// One plain component: not empty, not "." or "..", no "/", "\" or NUL.
bool is_safe_skill_name(std::string_view name);

// Components are plain names only: relative, none empty, ".", ".." or holding "\" or NUL.
bool is_plain_relative_components(std::string_view path);

}  // namespace corvane::extension_runtime::adapter
