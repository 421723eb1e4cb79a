#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::platform {

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> components;
  std::size_t position = 0;
  if (!path.empty() && path.front() == '/') {
    components.emplace_back("/");
    position = 1;
  }
  while (position <= path.size()) {
    std::size_t end = path.find('/', position);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(position, end - position);
    if (!name.empty() && !(name == "." && !components.empty())) components.emplace_back(name);
    position = end + 1;
  }
  return components;
}

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  return path_components(a.native()) == path_components(b.native());
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  const auto whole = path_components(path.native());
  const auto head = path_components(prefix.native());
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (whole[i] != head[i]) return false;
  }
  return true;
}

}  // namespace corvane::platform
