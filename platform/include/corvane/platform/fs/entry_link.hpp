// Entry links: the managed entries in agents' skill folders. On this system an entry link is a
// symbolic link holding the absolute path of a folder. Creating one is a single system call, so
// no half-made link is ever left behind. Thread-safe; no state.
#pragma once

#include <filesystem>

#include "corvane/platform/fs/fs_error.hpp"

namespace corvane::platform {

// Creates a link at `link_path` holding `target` made absolute (lexically: ".." and "." are
// folded, no link is resolved). The parent of `link_path` must exist and `link_path` must not.
FsResult<void> create_directory_link(const std::filesystem::path& target,
                                     const std::filesystem::path& link_path);

// The text that the link at `link_path` holds, as stored. Fails with EINVAL for a non-link.
FsResult<std::filesystem::path> read_link_target(const std::filesystem::path& link_path);

// True when `link_path` is a link whose target (a relative one taken from the link's folder)
// names `expected` component by component. Nothing is resolved or case-folded.
FsResult<bool> link_points_to(const std::filesystem::path& link_path,
                              const std::filesystem::path& expected);

// Removes the link itself, never what it points at. Fails with EINVAL when the entry is not a
// link, so a real folder can never be taken for one.
FsResult<void> remove_link(const std::filesystem::path& link_path);

}  // namespace corvane::platform
