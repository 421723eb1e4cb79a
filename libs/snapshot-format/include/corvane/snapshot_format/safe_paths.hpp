// The rules for paths that a snapshot carries to another device.
//
// `validate_safe_relative_path` guards what will be created on disk from a snapshot (skill
// content paths, empty directories, names used as directory names): the rules keep a path
// harmless on every file system the library may sync to, Windows included, so device names,
// trailing dots and the characters Windows refuses are refused here too.
// `validate_source_path` guards a path that only points into a source (a candidate's path, a
// home-relative locator), which must already be in its one normalised form.
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::snapshot_format {

// Segments of 1 to 255 bytes split at "/" (no "\"), none "." or "..", none ending in a space or
// ".", no device name, no control character or any of < > : " | ? *, and none whose name key is
// ".git". Fails with "unsafe_path".
FormatResult<void> validate_safe_relative_path(std::string_view path);

// Already normalised (`normalize_source_relative_path` gives it back unchanged) and free of
// control characters. Fails with "invalid_source_path".
FormatResult<void> validate_source_path(std::string_view path);

// The part before the first ".", with ASCII letters upper-cased, is CON, PRN, AUX, NUL, or COM
// or LPT followed by one of 1-9, ¹, ², ³.
bool is_reserved_device_name(std::string_view text);

}  // namespace corvane::snapshot_format
