// Path comparison by components. Only "/" separates; repeated separators, a trailing separator
// and "." components after the first are ignored; everything else, ".." included, is compared
// byte for byte. Nothing touches the disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// The components of `path`: "/" first for an absolute path, then the names.
std::vector<std::string> path_components(std::string_view path);
// The same components as views into `path`, which must outlive them.
std::vector<std::string_view> path_component_views(std::string_view path);

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// True when the components of `prefix` are a leading part of those of `path` (equal counts).
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

}  // namespace corvane::platform
