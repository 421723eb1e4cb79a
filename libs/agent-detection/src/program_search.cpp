#include "corvane/agent_detection/program_search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <unordered_set>

#include "corvane/base/utf8.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::agent_detection {
namespace {

namespace fs = std::filesystem;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = end + 1;
  }
  return parts;
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string join(std::string_view base, std::string_view segment) {
  std::string out(base);
  if (!out.ends_with('/')) out.push_back('/');
  out.append(segment);
  return out;
}

void push_absolute(std::vector<std::string>& list, const std::optional<std::string>& value,
                   std::string_view segment = {}) {
  if (!value || value->empty() || !is_absolute(*value)) return;
  list.push_back(segment.empty() ? *value : join(*value, segment));
}

// Remembers the directories met so far: two entries are the same directory for the search
// exactly when `search_paths_equal` says so.
class SeenDirectories {
 public:
  // True the first time an absolute entry's components are met; false for a relative entry.
  bool first_time(std::string_view entry) {
    if (!is_absolute(entry)) return false;
    key_.clear();
    for (std::string_view part : components(entry)) {
      key_.push_back('/');  // no component holds a slash, so the joined text is unambiguous
      key_.append(part);
    }
    return seen_.insert(key_).second;
  }

 private:
  std::unordered_set<std::string> seen_;
  std::string key_;
};

// The absolute entries in order, each only the first time its directory is met.
std::vector<std::string> dedupe(std::vector<std::string> entries) {
  std::vector<std::string> kept;
  SeenDirectories seen;
  for (auto& entry : entries) {
    if (seen.first_time(entry)) kept.push_back(std::move(entry));
  }
  return kept;
}

// A user's ~/.npmrc is a few lines; one larger than this is not read for its prefix.
constexpr std::uint64_t k_npmrc_limit = 1024 * 1024;

// The "prefix" npm installs global programs under: the environment's setting, else ~/.npmrc.
std::optional<std::string> npm_prefix(const fs::path& home, const EnvironmentView& environment) {
  for (const char* name : {"NPM_CONFIG_PREFIX", "npm_config_prefix"}) {
    auto value = environment.get(name);
    if (value && !value->empty()) return value;
  }
  // Only a plain file of a settings file's size is read: a named pipe or a device there (a
  // secrets tool's, or a link to /dev/zero) would hold agent detection, and every screen that
  // waits for it, for ever.
  auto npmrc = platform::open_for_reading(home / ".npmrc");
  if (!npmrc) return std::nullopt;
  auto kind = platform::status_of_fd(npmrc->get());
  if (!kind || !kind->is_regular_file()) return std::nullopt;
  auto read = platform::read_all_fd(npmrc->get(), k_npmrc_limit);
  if (!read) return std::nullopt;
  std::string_view rest = *read;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = base::trim_unicode_white_space(
        base::is_valid_utf8(text.substr(0, equals)) ? text.substr(0, equals) : std::string_view());
    if (key != "prefix") continue;
    std::string_view value = text.substr(equals + 1);
    if (!base::is_valid_utf8(value)) return std::nullopt;
    value = base::trim_unicode_white_space(value);
    if (value.starts_with("~/")) return (home / std::string(value.substr(2))).string();
    return std::string(value);
  }
  return std::nullopt;
}

bool key_less(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  // Lexicographic, with a longer key greater than its own prefix.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::vector<std::string> nvm_version_directories(const EnvironmentView& environment) {
  auto nvm_dir = environment.get("NVM_DIR");
  if (!nvm_dir || nvm_dir->empty() || !is_absolute(*nvm_dir)) return {};
  fs::path versions = fs::path(*nvm_dir) / "versions" / "node";
  std::error_code error;
  fs::directory_iterator it(versions, error);
  if (error) return {};
  struct Version {
    std::string path;
    std::vector<std::uint64_t> key;
  };
  std::vector<Version> found;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (name.size() < 2 || name[0] != 'v' || name[1] < '0' || name[1] > '9') continue;
    if (!base::is_valid_utf8(name)) continue;
    std::error_code status_error;
    auto status = it->symlink_status(status_error);
    if (status_error || !fs::is_directory(status)) continue;  // a link is not a real folder
    found.push_back({join(join(versions.string(), name), "bin"), nvm_version_key(name)});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Version& a, const Version& b) { return key_less(b.key, a.key); });
  if (found.size() > k_max_nvm_versions) found.resize(k_max_nvm_versions);
  std::vector<std::string> paths;
  for (auto& version : found) paths.push_back(std::move(version.path));
  return paths;
}

}  // namespace

bool search_paths_equal(std::string_view a, std::string_view b) {
  if (is_absolute(a) != is_absolute(b)) return false;
  return components(a) == components(b);
}

std::vector<std::string> split_search_path(std::string_view value) {
  std::vector<std::string> entries;
  std::size_t i = 0;
  while (i <= value.size()) {
    std::size_t end = value.find(':', i);
    if (end == std::string_view::npos) end = value.size();
    std::string_view entry = value.substr(i, end - i);
    if (is_absolute(entry)) entries.emplace_back(entry);
    i = end + 1;
  }
  return entries;
}

std::vector<std::uint64_t> nvm_version_key(std::string_view name) {
  while (name.starts_with('v')) name.remove_prefix(1);
  std::vector<std::uint64_t> key;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t end = name.find('.', i);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(i, end - i);
    if (part.starts_with('+')) part.remove_prefix(1);
    std::uint64_t number = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size()) number = 0;
    key.push_back(number);
    i = end + 1;
  }
  return key;
}

std::vector<std::string> agent_search_directories(const fs::path& home,
                                                  const EnvironmentView& environment) {
  std::vector<std::string> list;
  if (auto path = environment.get("PATH")) {
    for (auto& entry : split_search_path(*path)) list.push_back(std::move(entry));
  }
  std::string home_text = home.string();
  list.push_back(join(home_text, ".local/bin"));
  list.push_back(join(home_text, ".npm-global/bin"));
  push_absolute(list, npm_prefix(home, environment), "bin");
  list.push_back(join(home_text, ".bun/bin"));
  for (auto& entry : nvm_version_directories(environment)) list.push_back(std::move(entry));
  push_absolute(list, environment.get("PNPM_HOME"));
  for (const auto& entry : environment.system_directories()) list.push_back(entry);
  return dedupe(std::move(list));
}

std::vector<std::string> candidate_program_paths(std::string_view directory,
                                                 std::string_view name) {
  return {join(directory, name)};
}

std::string agent_program_path_env(std::string_view program,
                                   const std::vector<std::string>& directories,
                                   const EnvironmentView& environment) {
  // The program's own folder, the search directories, then the environment's path, each
  // directory once; one that holds the separator cannot be written into the list.
  std::string joined;
  SeenDirectories seen;
  auto add = [&](std::string_view entry) {
    if (!seen.first_time(entry) || entry.find(':') != std::string_view::npos) return;
    if (!joined.empty()) joined.push_back(':');
    joined.append(entry);
  };
  const fs::path parent = fs::path(program).parent_path();
  add(parent.empty() ? program : std::string_view(parent.native()));
  for (const std::string& entry : directories) add(entry);
  if (auto path = environment.get("PATH")) {
    for (const std::string& entry : split_search_path(*path)) add(entry);
  }
  return joined;
}

}  // namespace corvane::agent_detection
