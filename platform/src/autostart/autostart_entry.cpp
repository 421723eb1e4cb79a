/*
 * Builds, reads and deletes the desktop entry that starts the application at login. The path comes
 * from the environment, the text from the executable's path, and both meet in the write call,
 * which rejects an unusable program path before it touches the disk. Reading goes the other way:
 * it parses the entry on disk and answers whether it would start something, without comparing its
 * program to this one. No state is kept between calls, so the file itself is the setting.
 */
#include "corvane/platform/autostart/autostart_entry.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "corvane/base/utf8.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_group = "[Desktop Entry]";
// An entry is a few hundred bytes; anything far larger is not ours to parse.
constexpr std::streamsize k_entry_max_bytes = 65536;

// Unset, empty and relative values all answer false; the empty test must come before front(),
// which needs at least one character.
bool is_absolute_text(const std::optional<std::string>& value) {
  return value && !value->empty() && value->front() == '/';
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// One argument of an Exec line: always quoted, with the four characters that keep a meaning
// inside quotes escaped, and "%" doubled so it is no field code.
std::string quoted_argument(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// The value as a desktop entry string: a backslash is written as two.
std::string string_value(std::string_view text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') value.push_back('\\');
    value.push_back(c);
  }
  return value;
}

// The result points into the caller's text, so it is valid only while that text is unchanged. A
// carriage return is cut at the end only, which lets files with CRLF line ends parse.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

FsResult<fs::path> autostart_entry_path(const std::optional<std::string>& xdg_config_home,
                                        const std::optional<std::string>& home) {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  if (is_absolute_text(xdg_config_home)) {
    return fs::path(*xdg_config_home) / "autostart" / std::string(k_autostart_file_name);
  }
  if (is_absolute_text(home)) {
    return fs::path(*home) / ".config" / "autostart" / std::string(k_autostart_file_name);
  }
  return fs_failure(fs_error_other("no home folder for the autostart entry"));
}

FsResult<fs::path> autostart_entry_path() {
  return autostart_entry_path(environment_value("XDG_CONFIG_HOME"), environment_value("HOME"));
}

FsResult<std::string> autostart_entry_text(const fs::path& executable) {
  const std::string& path = executable.native();
  if (!executable.is_absolute()) {
    return fs_failure(fs_error_other("the program to start at login is not an absolute path"));
  }
  if (!base::is_valid_utf8(path)) {
    return fs_failure(fs_error_other("the program's path cannot be written into a desktop entry"));
  }
  // A newline in the path would end the Exec line and let the rest be read as further keys. The
  // bytes are taken as unsigned because UTF-8 bytes from 0x80 up could otherwise be negative and
  // be refused as below 0x20.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) {
      return fs_failure(
          fs_error_other("the program's path cannot be written into a desktop entry"));
    }
  }
  std::string text;
  text += k_group;
  text += "\nType=Application\nName=";
  text += k_autostart_application_name;
  // The order of the two escapes matters: argument quoting first, then string escaping over its
  // result. A path /opt/a$b becomes "/opt/a\$b" and is written as "/opt/a\\$b"; a reader undoes
  // the layers in reverse.
  text += "\nExec=" + string_value(quoted_argument(path)) + " " +
          std::string(k_login_startup_argument) + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

FsResult<bool> autostart_entry_enabled(const fs::path& entry) {
  struct stat st {};
  if (::stat(entry.c_str(), &st) != 0) {
    // A missing file or folder means autostart is off, not an error.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fs_failure(last_fs_error());
  }
  if (!S_ISREG(st.st_mode)) return fs_failure(fs_error_other("the autostart entry is no file"));
  std::ifstream in(entry, std::ios::binary);
  if (!in) return fs_failure(last_fs_error());
  std::string bytes(static_cast<std::size_t>(k_entry_max_bytes), '\0');
  in.read(bytes.data(), k_entry_max_bytes);
  // A file shorter than the buffer sets the end and fail flags, so only bad() signals a real read
  // error; gcount() then gives the length actually read.
  if (in.bad()) return fs_failure(fs_error_other("the autostart entry could not be read"));
  bytes.resize(static_cast<std::size_t>(in.gcount()));

  std::istringstream lines(bytes);
  std::string line;
  bool in_group = false;
  bool seen_group = false;
  bool has_exec = false;
  bool hidden = false;
  bool switched_off = false;
  while (std::getline(lines, line)) {
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[') {
      // Only the first group counts; later groups are actions and extensions.
      if (seen_group) break;
      in_group = text == k_group;
      // Stays false for other groups, so those ahead of the wanted one are skipped and the search
      // goes on.
      seen_group = in_group;
      continue;
    }
    if (!in_group) continue;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(text.substr(0, equals));
    const std::string_view value = trimmed(text.substr(equals + 1));
    // A repeated key overrides the earlier one: a later empty Exec turns the entry off again.
    if (key == "Exec") has_exec = !value.empty();
    if (key == "Hidden") hidden = value == "true";
    if (key == "X-GNOME-Autostart-enabled") switched_off = value == "false";
  }
  return seen_group && has_exec && !hidden && !switched_off;
}

FsResult<void> write_autostart_entry(const fs::path& entry, const fs::path& executable) {
  auto text = autostart_entry_text(executable);
  if (!text) return fs_failure(text.error());
  if (auto made = make_directories(entry.parent_path()); !made) return made;
  return replace_file_durably(entry, *text, 0644);
}

FsResult<void> remove_autostart_entry(const fs::path& entry) {
  // An entry already gone counts as removed, so repeating the call succeeds.
  if (auto removed = remove_file(entry); !removed) {
    if (removed.error().is_not_found()) return {};
    return removed;
  }
  return sync_directory(entry.parent_path());
}

}  // namespace corvane::platform
