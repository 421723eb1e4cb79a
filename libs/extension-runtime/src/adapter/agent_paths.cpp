/*
 * Checks the paths and names an agent works with, partly against the disk and partly as plain
 * text. `check_agent_home` walks from the home down to the Skills root and refuses links on the
 * way, and `canonicalize_with_missing_tail` resolves a path whose last folders may not exist yet.
 * The two name checks never touch the disk.
 */
#include "corvane/extension_runtime/adapter/agent_paths.hpp"

#include <system_error>

#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::extension_runtime::adapter {

namespace fs = std::filesystem;

namespace {

std::unexpected<CodedError> unsafe_root(const char* message) {
  return std::unexpected(CodedError{"unsafe_root", message});
}

}  // namespace

std::expected<void, CodedError> check_agent_home(const fs::path& home, const fs::path& root) {
  if (!home.is_absolute() || !root.is_absolute())
    return unsafe_root("Agent home and Skills root must be absolute paths");
  if (!platform::path_starts_with(root, home))
    return unsafe_root("Agent Skills root is outside the configured home directory");
  const auto home_parts = platform::path_component_views(home.native());
  const auto root_parts = platform::path_component_views(root.native());

  // A home that does not exist is accepted; any other failure to inspect it is refused.
  if (auto status = platform::inspect_entry(home); status) {
    if (status->is_symlink())
      return unsafe_root("Agent home directory is a symbolic link or junction");
    if (!status->is_directory()) return unsafe_root("Agent home directory is not a directory");
  } else if (!status.error().is_not_found()) {
    return unsafe_root("Agent home directory cannot be inspected");
  }

  fs::path current = home;
  // Both paths were split by the same function, so the home's part count is the index of the first
  // part below it. With home "/home/u" and root "/home/u/.x/skills", the loop inspects
  // "/home/u/.x" and then "/home/u/.x/skills". A root equal to the home skips the loop.
  for (std::size_t i = home_parts.size(); i < root_parts.size(); ++i) {
    const std::string_view part = root_parts[i];
    if (part == ".." || part == "/" || part.empty())
      return unsafe_root("Agent Skills root contains an unsafe path component");
    current /= part;
    auto status = platform::inspect_entry(current);
    if (!status) {
      if (status.error().is_not_found()) return {};  // the missing folders are created later
      return unsafe_root("Agent Skills root cannot be inspected");
    }
    if (status->is_symlink())
      return unsafe_root("Agent Skills root contains a symbolic link or junction");
    if (!status->is_directory()) return unsafe_root("Agent Skills root is not a directory");
  }
  return {};
}

// Climbs until `canonical` succeeds, then puts the names it passed back on. If only "/a" exists,
// "/a/b/c" collects "c" and "b", resolves "/a" and answers its canonical form followed by "b/c".
std::optional<fs::path> canonicalize_with_missing_tail(const fs::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos) return std::nullopt;
  std::vector<fs::path> missing;
  fs::path current = path;
  while (true) {
    std::error_code error;
    fs::path canonical = fs::canonical(current, error);
    if (!error) {
      // Names were collected from the last to the first, hence the reverse walk.
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) canonical /= *it;
      return canonical;
    }
    fs::path name = current.filename();
    fs::path parent = current.parent_path();
    // A trailing separator or "." names no component of its own ("missing/" and "missing/."
    // are "missing"); the path's last name is its parent's.
    if ((name.empty() || name == ".") && !parent.empty() && parent != current) {
      current = parent;
      continue;
    }
    // A ".." behind a missing folder has no real parent to resolve against, so the path is given
    // up.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    missing.push_back(name);
    if (parent.empty() || parent == current) return std::nullopt;
    current = parent;
  }
}

bool is_safe_skill_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_plain_relative_components(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  // `<=` lets a trailing slash be seen: for "a/" the second round starts at 2, the size, finds an
  // empty part and refuses the path.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace corvane::extension_runtime::adapter
