// Path texts of local sources: canonical paths (realpath, so every link is resolved), their
// UTF-8 text where they have one, and a readable form for messages.
//
// A path that is not UTF-8 has no text here: callers report it as a path that cannot be
// represented instead of turning it into an identity by lossy conversion. Pure functions apart
// from the file-system reads of canonicalize_path; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/content_contracts/io_error.hpp"
#include "corvane/platform/fs/fs_error.hpp"

namespace corvane::source_providers {

// The canonical absolute form of `path`; fails when it (or a link on the way) does not resolve.
std::expected<std::filesystem::path, content_contracts::IoError> canonicalize_path(
    const std::filesystem::path& path);

// The canonical form, or `path` unchanged when it cannot be canonicalised.
std::filesystem::path canonical_or_unchanged(const std::filesystem::path& path);

// The canonical form as text for a path that may not exist yet: the deepest existing folder on
// the way made canonical, the missing names appended; the path unchanged when nothing on the way
// resolves. Invalid UTF-8 becomes U+FFFD.
std::string canonical_path_text(const std::filesystem::path& path);

// The path's bytes when they are UTF-8.
std::optional<std::string> utf8_path_text(const std::filesystem::path& path);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD, for messages only.
std::string display_text(std::string_view bytes);
inline std::string display_path(const std::filesystem::path& path) {
  return display_text(path.native());
}

// The last component of `path` ("" for "/").
std::string last_component(const std::filesystem::path& path);

content_contracts::IoError to_io_error(const platform::FsError& error);

}  // namespace corvane::source_providers
