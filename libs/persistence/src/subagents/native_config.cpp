/*
 * Reads agent configuration files below an agent's home folder and tells whether a given content
 * is already in them. The read begins with the path check, then works on one open descriptor, and
 * hands back text, nothing for a missing file, or an error. The two content checks take that
 * result as it is and do not touch the disk themselves.
 */
#include "corvane/persistence/subagents/native_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "corvane/base/utf8.hpp"
#include "corvane/json/json5.hpp"

namespace corvane::persistence {
namespace {

// A trailing separator yields an empty last part, so "/h/a/" is refused while "/h/a" passes. The
// root is left out of the walk.
bool normal_components_only(const std::filesystem::path& path) {
  for (const auto& part : path.relative_path()) {
    const auto& text = part.native();
    if (text.empty() || text == "." || text == "..") return false;
  }
  return true;
}

}  // namespace

NativeConfigResult<void> validate_native_config_path(const std::filesystem::path& agent_home,
                                                     const std::filesystem::path& path) {
  // Dot parts are refused before normalizing, since lexically_normal would fold "/h/a/x/../y" into
  // "/h/a/y" and hide them.
  if (!path.is_absolute() || !agent_home.is_absolute() || !normal_components_only(path) ||
      !normal_components_only(agent_home)) {
    return std::unexpected(native_config_unsafe);
  }
  auto home = agent_home.lexically_normal();
  if (home.has_filename() == false) home = home.parent_path();
  // Purely lexical, so a file that does not exist yet can pass. With home "/h/a", "/h/a/x/y" gives
  // "x/y" and is accepted, "/h/b" gives "../b" and is refused, and the home itself gives ".".
  const auto relative = path.lexically_normal().lexically_relative(home);
  if (relative.empty() || relative == "." || *relative.begin() == "..") {
    return std::unexpected(native_config_unsafe);
  }
  // The shared skills folder of every agent is never a configuration file.
  if (relative == std::filesystem::path(".agents/skills")) {
    return std::unexpected(native_config_unsafe);
  }
  return {};
}

NativeConfigResult<std::optional<std::string>> read_native_config_file(
    const std::filesystem::path& agent_home, const std::filesystem::path& path) {
  CORVANE_TRY(validate_native_config_path(agent_home, path));
  // Opened without following a final link, and checked on the open descriptor, so the file
  // cannot be swapped for a link between the check and the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) {
      struct stat link_info {};
      // A dangling link is not a missing file.
      if (::lstat(path.c_str(), &link_info) != 0 && errno == ENOENT) {
        return std::optional<std::string>{};
      }
    }
    // Other open failures, such as a final link or denied permission, are reported as unsafe and
    // not as a missing file.
    return std::unexpected(native_config_unsafe);
  }
  struct stat info {};
  // The size is checked before the buffer is allocated, which bounds the memory used; a file
  // exactly at the limit is accepted.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uintmax_t>(info.st_size) > native_config_size_limit) {
    ::close(fd);
    return std::unexpected(native_config_unsafe);
  }
  std::string text;
  text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  bool failed = false;
  // A read may return fewer bytes than asked, so the loop goes on from done. End of file before
  // the inspected size is no failure: with 100 bytes inspected and 60 read, the text is cut to 60
  // below.
  while (done < text.size()) {
    const ssize_t count = ::read(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      failed = count < 0;
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  // A file that grew past its inspected size since the check is refused as well.
  char extra = 0;
  const bool grew = !failed && ::read(fd, &extra, 1) > 0;
  ::close(fd);
  if (failed) return std::unexpected(native_config_unreadable);
  if (grew) return std::unexpected(native_config_unsafe);
  text.resize(done);
  if (!base::is_valid_utf8(text)) return std::unexpected(native_config_unreadable);
  return std::optional<std::string>(std::move(text));
}

NativeConfigResult<bool> native_config_content_matches(
    const std::optional<std::string>& text, const content_contracts::NativeConfigContent& content) {
  if (!text) return false;
  if (content.kind == content_contracts::NativeConfigContent::Kind::text) {
    return *text == content.text;
  }
  // An error from the JSON5 reader is passed on, so a file that cannot be parsed is not mistaken
  // for one that differs.
  auto entry =
      CORVANE_TRY(json::read_json5_entry(*text, std::span<const std::string>(content.keys)));
  if (!entry) return false;
  return json::equivalent(*entry, content.value);
}

NativeConfigResult<bool> native_config_content_present(
    const std::optional<std::string>& text, const content_contracts::NativeConfigContent& content) {
  if (!text) return false;
  // Text content stands for the whole file, so an existing file counts as present whatever it
  // holds.
  if (content.kind == content_contracts::NativeConfigContent::Kind::text) return true;
  auto entry =
      CORVANE_TRY(json::read_json5_entry(*text, std::span<const std::string>(content.keys)));
  return entry.has_value();
}

}  // namespace corvane::persistence
