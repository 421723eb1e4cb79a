// Showing a folder, revealing an item and opening a web page with the desktop's own programs.
//
// Folders and web pages go to `xdg-open` (or `gio open` where only GIO is installed), revealing
// goes to the file manager through `org.freedesktop.FileManager1.ShowItems` (with `gdbus`), and
// falls back to opening the item's parent folder. Every program gets the target as one argument
// of an argument vector, never through a shell. The openers run uncontained: the program they
// start belongs to the desktop, not to this application.
//
// Each call blocks its thread until the opener program has exited, or for at most a few seconds:
// an opener still running then has started its program (a browser it runs in the foreground)
// and is let go as a success.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/error.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::platform {

// The opener programs, as absolute paths. An empty `gdbus` skips the file manager call.
struct OpenerTools {
  std::string opener;                    // xdg-open, or gio
  std::vector<std::string> opener_args;  // before the target: {"open"} for gio
  std::string gdbus;
};

// Looks for xdg-open, then gio, and gdbus in the folders of a PATH value.
std::optional<OpenerTools> find_opener_tools(std::string_view path_value);
// The same for the application's own PATH.
std::optional<OpenerTools> find_opener_tools();

// Codes: the runner's codes, and "system_root_unavailable" (no opener program was found),
// "native_location_open_failed", "reveal_failed", "source_directory_missing",
// "source_browser_url_invalid".
base::Result<void> open_in_explorer(const ProcessOwner& owner, std::string_view target,
                                    const std::optional<OpenerTools>& tools);
base::Result<void> reveal_in_explorer(const ProcessOwner& owner, const std::filesystem::path& path,
                                      const std::optional<OpenerTools>& tools);
base::Result<void> open_directory_in_explorer(const ProcessOwner& owner,
                                              const std::filesystem::path& path,
                                              const std::optional<OpenerTools>& tools);
base::Result<void> open_browser_url(const ProcessOwner& owner, std::string_view address,
                                    const std::optional<OpenerTools>& tools);

// Only http(s) addresses in lower case, without White_Space and without NUL.
bool is_acceptable_browser_url(std::string_view address);
// "file://" followed by the percent-encoded absolute path.
std::string file_uri(const std::filesystem::path& path);

}  // namespace corvane::platform
