/*
 * Accepts a repository's `config` file only if each line is blank, a comment, a listed section
 * header, or a setting whose section, key and value appear in a fixed table. The file is
 * inspected, opened and read under a size cap, then walked line by line with the current section
 * carried along. Settings are judged one at a time, so a repeated one passes and none is required:
 * an empty file is accepted.
 */
#include "corvane/host_services/snapshot_git/config_check.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "corvane/base/utf8.hpp"
#include "corvane/host_services/private_files.hpp"
#include "corvane/host_services/snapshot_git/git_invocation.hpp"
#include "corvane/host_services/snapshot_git/limits.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::host_services {
namespace {

using GitKind = SnapshotGitError::Kind;

struct AllowedSetting {
  std::string_view section;
  std::string_view key;
  // A setting with a single accepted value leaves the second slot empty. `allowed` skips empty
  // slots, so `bare =` with nothing after it is refused.
  std::string_view values[2];
};

constexpr std::array<AllowedSetting, 9> k_allowed = {{
    {"core", "bare", {"true", {}}},
    {"core", "filemode", {"true", "false"}},
    {"core", "ignorecase", {"true", "false"}},
    {"core", "logallrefupdates", {"true", "false"}},
    {"core", "precomposeunicode", {"true", "false"}},
    {"core", "repositoryformatversion", {"0", {}}},
    {"gc", "auto", {"0", {}}},
    {"maintenance", "auto", {"false", {}}},
    {"receive", "autogc", {"false", {}}},
}};

constexpr std::array<std::string_view, 4> k_sections = {"[core]", "[gc]", "[maintenance]",
                                                        "[receive]"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool allowed(std::string_view section, std::string_view key, std::string_view value) {
  for (const auto& setting : k_allowed) {
    if (setting.section != section || setting.key != key) continue;
    for (std::string_view accepted : setting.values) {
      if (!accepted.empty() && accepted == value) return true;
    }
  }
  return false;
}

}  // namespace

SnapshotGitResult<void> check_repository_config(const std::filesystem::path& repository_directory) {
  auto invalid = snapshot_git_failure(GitKind::RepositoryInvalid);
  std::filesystem::path path = repository_directory / "config";
  auto status = platform::inspect_entry(path);
  if (!status || status->is_directory() || status->is_symlink() ||
      status->size > k_repository_config_max_bytes) {
    return invalid;
  }
  auto file = open_regular_file_for_read(path);
  if (!file) return invalid;
  // Asks for one byte over the limit, so a file that grew after the size check shows up as too
  // long instead of being cut short and accepted.
  auto text = platform::read_prefix_fd(file->get(), k_repository_config_max_bytes + 1);
  if (!text || text->size() > k_repository_config_max_bytes || !base::is_valid_utf8(*text)) {
    return invalid;
  }

  std::optional<std::string> section;
  for (std::string_view raw : split_git_lines(*text)) {
    std::string_view line = base::trim_unicode_white_space(raw);
    if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
    if (line.starts_with('[')) {
      std::string header = ascii_lower(line);
      // The whole line has to match, so a subsection or a comment after the bracket is refused.
      // `[Core]` is lowered to `[core]`, and taking 4 of its 6 characters from index 1 leaves
      // `core`.
      if (std::find(k_sections.begin(), k_sections.end(), header) == k_sections.end()) {
        return invalid;
      }
      section = header.substr(1, header.size() - 2);
      continue;
    }
    std::size_t equals = line.find('=');
    if (!section || equals == std::string_view::npos) return invalid;
    std::string key = ascii_lower(base::trim_unicode_white_space(line.substr(0, equals)));
    // Values keep their case, unlike keys: `Bare = true` passes and `bare = TRUE` does not.
    std::string_view value = base::trim_unicode_white_space(line.substr(equals + 1));
    if (!allowed(*section, key, value)) return invalid;
  }
  return {};
}

}  // namespace corvane::host_services
