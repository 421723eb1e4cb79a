// Start at login: the desktop's XDG autostart entry of the application,
// `$XDG_CONFIG_HOME/autostart/corvane.desktop` (`~/.config/autostart` when XDG_CONFIG_HOME is
// unset or not absolute). Its Exec line starts the program with "--login-startup".
//
// The entry is written atomically (a temporary file beside it, flushed and renamed, the folder
// flushed) and removed to turn start at login off. Whether the application starts at login is
// read back from the file itself, as the desktop reads it, never from what was last written.
//
// Thread-safety: no state; two writers of one entry leave one of the two texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/platform/fs/fs_error.hpp"

namespace corvane::platform {

inline constexpr std::string_view k_autostart_file_name = "corvane.desktop";
inline constexpr std::string_view k_login_startup_argument = "--login-startup";
inline constexpr std::string_view k_autostart_application_name = "Corvane";

// The entry's path from the two variables as the process sees them; fails without either.
FsResult<std::filesystem::path> autostart_entry_path(
    const std::optional<std::string>& xdg_config_home, const std::optional<std::string>& home);
// The same from the process environment.
FsResult<std::filesystem::path> autostart_entry_path();

// The desktop entry that starts `executable` (an absolute path) at login. Paths with control
// characters or bytes that are not UTF-8 cannot be written into an entry and are refused.
FsResult<std::string> autostart_entry_text(const std::filesystem::path& executable);

// True when the entry is there and the desktop would run it: a "[Desktop Entry]" group with an
// Exec key, not hidden (Hidden=true) and not switched off (X-GNOME-Autostart-enabled=false).
// A missing entry is false; a folder or an unreadable file is an error.
FsResult<bool> autostart_entry_enabled(const std::filesystem::path& entry);

// Creates the autostart folder when needed and replaces the entry atomically.
FsResult<void> write_autostart_entry(const std::filesystem::path& entry,
                                     const std::filesystem::path& executable);

// Removes the entry; a missing one is success.
FsResult<void> remove_autostart_entry(const std::filesystem::path& entry);

}  // namespace corvane::platform
