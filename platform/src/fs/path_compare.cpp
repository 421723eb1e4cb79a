/*
 * Splits paths into components and compares them by component, so doubled slashes, trailing
 * slashes and an inner "." make no difference. Only the text counts: ".." stays a component and
 * links are not resolved. The views point into the caller's text, which must outlive them.
 */
#include "corvane/platform/fs/path_compare.hpp"

#include <optional>

namespace corvane::platform {

namespace {

// The components `path_components` gives, one at a time and without copying them.
class ComponentCursor {
 public:
  explicit ComponentCursor(std::string_view path) : path_(path) {
    if (!path_.empty() && path_.front() == '/') {
      root_pending_ = true;
      position_ = 1;
    }
  }

  // The next component; nothing once the path is used up.
  std::optional<std::string_view> next() {
    if (root_pending_) {
      root_pending_ = false;
      any_ = true;
      return std::string_view("/");
    }
    // The position may equal the size: the name is then empty and skipped, and the position moves
    // past the end. So "a/./b/" gives "a" and "b".
    while (position_ <= path_.size()) {
      std::size_t end = path_.find('/', position_);
      if (end == std::string_view::npos) end = path_.size();
      std::string_view name = path_.substr(position_, end - position_);
      position_ = end + 1;
      // A "." is kept only as the first component: "./a" differs from "a", while "/./a" equals
      // "/a".
      if (!name.empty() && !(name == "." && any_)) {
        any_ = true;
        return name;
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view path_;
  std::size_t position_ = 0;
  bool root_pending_ = false;
  bool any_ = false;
};

}  // namespace

std::vector<std::string_view> path_component_views(std::string_view path) {
  std::vector<std::string_view> components;
  ComponentCursor cursor(path);
  while (const auto part = cursor.next()) components.push_back(*part);
  return components;
}

std::vector<std::string> path_components(std::string_view path) {
  const auto views = path_component_views(path);
  return std::vector<std::string>(views.begin(), views.end());
}

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  ComponentCursor left(a.native());
  ComponentCursor right(b.native());
  for (;;) {
    const auto x = left.next();
    const auto y = right.next();
    // If one path ends first, nothing is compared with a component and the paths differ.
    if (x != y) return false;
    if (!x) return true;
  }
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  ComponentCursor whole(path.native());
  ComponentCursor head(prefix.native());
  while (const auto part = head.next()) {
    // Whole components must match, so "/ab" does not start with "/a". An empty prefix fits any
    // path.
    if (whole.next() != part) return false;
  }
  return true;
}

}  // namespace corvane::platform
