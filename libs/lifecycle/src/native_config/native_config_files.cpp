#include "corvane/lifecycle/native_config/native_config_files.hpp"

#include <cerrno>
#include <span>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/json/json5.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_reading.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::lifecycle::native_config {
namespace {

std::unexpected<std::string> unsafe() {
  return std::unexpected(std::string(k_native_config_unsafe));
}

bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

bool is_absolute_text(const std::filesystem::path& path) {
  return !path.native().empty() && path.native().front() == '/';
}

bool has_parent_reference(const std::vector<std::string>& components) {
  for (const auto& component : components) {
    if (component == "..") return true;
  }
  return false;
}

// The path made of the first `count` components ("/" first).
std::filesystem::path join_components(const std::vector<std::string>& components,
                                      std::size_t count) {
  std::filesystem::path out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 0) {
      out = components[0];
    } else {
      out /= components[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> components_below(const std::filesystem::path& home,
                                                         const std::filesystem::path& path) {
  const auto home_parts = platform::path_components(home.native());
  const auto path_parts = platform::path_components(path.native());
  if (path_parts.size() <= home_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < home_parts.size(); ++i) {
    if (home_parts[i] != path_parts[i]) return std::nullopt;
  }
  return std::vector<std::string>(
      path_parts.begin() + static_cast<std::ptrdiff_t>(home_parts.size()), path_parts.end());
}

base::MessageResult<void> validate_native_config_path(const std::filesystem::path& home,
                                                      const std::filesystem::path& path) {
  if (!is_absolute_text(home) || !is_absolute_text(path) || has_nul(home) || has_nul(path)) {
    return unsafe();
  }
  const auto home_parts = platform::path_components(home.native());
  const auto path_parts = platform::path_components(path.native());
  // A ".." anywhere, in the home too, could lead out of the home once the system resolves it.
  if (has_parent_reference(home_parts) || has_parent_reference(path_parts)) return unsafe();
  if (platform::path_starts_with(path, home / ".agents" / "skills")) return unsafe();
  const auto relative = components_below(home, path);
  // A file lies in a folder of the home, never in the home itself.
  if (!relative || relative->size() < 2) return unsafe();
  for (const auto& component : *relative) {
    if (component.empty() || component == "." || component == "/") return unsafe();
  }
  // Every existing folder from the home down to the file's folder must be a real folder.
  for (std::size_t count = home_parts.size(); count < path_parts.size(); ++count) {
    const auto folder = join_components(path_parts, count);
    auto status = platform::inspect_entry(folder);
    if (!status) {
      if (status.error().is_not_found()) continue;
      return unsafe();
    }
    if (!status->is_directory()) return unsafe();
  }
  return {};
}

base::MessageResult<std::optional<std::string>> read_native_config_file(
    const std::filesystem::path& home, const std::filesystem::path& path) {
  CORVANE_TRY(validate_native_config_path(home, path));
  const auto home_parts = platform::path_components(home.native());
  const auto path_parts = platform::path_components(path.native());
  const auto home_path = join_components(home_parts, home_parts.size());
  // From the home down, one name at a time and never through a link; a FIFO put in the file's
  // place cannot block the open.
  std::string relative;
  for (std::size_t i = home_parts.size(); i < path_parts.size(); ++i) {
    if (!relative.empty()) relative.push_back('/');
    relative.append(path_parts[i]);
  }
  auto file = platform::open_below_nofollow(home_path, relative);
  if (!file) {
    if (file.error().code == ENOENT) return std::optional<std::string>{};
    return unsafe();
  }
  auto status = platform::status_of_fd(file->get());
  if (!status || !status->is_regular_file() || status->size > k_native_config_size_limit) {
    return unsafe();
  }
  // The size seen above bounds nothing once another process writes on: a file that grew past
  // the limit is refused instead of read whole.
  auto text = platform::read_all_fd(file->get(), k_native_config_size_limit);
  if (!text) {
    if (text.error().code == EFBIG) return unsafe();
    return std::unexpected(std::string(k_native_config_unreadable));
  }
  if (!base::is_valid_utf8(*text)) return std::unexpected(std::string(k_native_config_unreadable));
  return std::optional<std::string>(std::move(*text));
}

base::MessageResult<bool> native_content_matches(
    const std::optional<std::string>& current,
    const content_contracts::NativeConfigContent& content) {
  if (!current) return false;
  if (content.kind == content_contracts::NativeConfigContent::Kind::text) {
    return *current == content.text;
  }
  auto entry = json::read_json5_entry(*current, std::span<const std::string>(content.keys));
  if (!entry) return std::unexpected(std::string(entry.error()));
  if (!*entry) return false;
  return json::equivalent(**entry, content.value);
}

}  // namespace corvane::lifecycle::native_config
