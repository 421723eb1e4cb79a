/*
 * Holds the rules for subagent members, their installations and the changes to native config
 * files. Member names are compared through name_key(), first reduced to a sorted set and later
 * checked against the available skills. File changes are gathered in a map keyed by path and JSON
 * keys: file_change_entry() finds or creates the entry, and file_changes_in_key_order() drains the
 * map. The key order compares paths by component, so different spellings of one path meet in one
 * entry.
 */
#include "corvane/content_contracts/subagent_contracts.hpp"

#include <algorithm>
#include <unordered_set>

namespace corvane::content_contracts {
namespace {

// Path components as the file system sees them: repeated and trailing separators and "."
// after the first component do not count; a leading "/" is a component of its own that sorts
// before every name.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  if (path.starts_with('/')) components.push_back("/");
  std::size_t start = 0;
  // `<=` allows one last round at the end of the path: for "a/" it yields an empty piece, which is
  // skipped, and an empty path ends with no components.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    // Just the piece at offset 0 counts as the start: "./a" keeps its ".", while "a/./b" and
    // "/./a" lose theirs.
    bool at_start = start == 0;
    start = end + 1;
    if (piece.empty()) continue;
    if (piece == "." && !at_start) continue;
    components.push_back(piece);
  }
  return components;
}

// Component kinds in their order: the root, ".", "..", then names.
int component_rank(std::string_view component) {
  if (component == "/") return 0;
  if (component == ".") return 1;
  if (component == "..") return 2;
  return 3;
}

// Comparing components differs from comparing bytes: "a/b" sorts before "a-b" because "a" is a
// prefix of "a-b", although the byte "-" is lower than "/".
int compare_paths(std::string_view a, std::string_view b) {
  const auto left = path_components(a);
  const auto right = path_components(b);
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    int rank = component_rank(left[i]) - component_rank(right[i]);
    if (rank != 0) return rank;
    int bytes = left[i].compare(right[i]);
    if (bytes != 0) return bytes;
  }
  // With all common components equal, the shorter path comes first, so a folder precedes what lies
  // in it.
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

// Whole-text content has no keys, so its changes to one path share an entry, while JSON entries
// with different keys in the same file stay apart.
std::vector<std::string> keys_of(const NativeConfigFile& file) {
  if (file.content.kind == NativeConfigContent::Kind::json_entry) return file.content.keys;
  return {};
}

}  // namespace

NativeConfigContent NativeConfigContent::whole_text(std::string text) {
  NativeConfigContent content;
  content.kind = Kind::text;
  content.text = std::move(text);
  return content;
}

NativeConfigContent NativeConfigContent::json_entry(std::vector<std::string> keys,
                                                    json::Value value) {
  NativeConfigContent content;
  content.kind = Kind::json_entry;
  content.keys = std::move(keys);
  content.value = std::move(value);
  return content;
}

std::string_view NativeConfigContent::kind_text() const {
  return kind == Kind::text ? "text" : "json_entry";
}

MemberKeySet subagent_member_keys(std::span<const std::string> member_names) {
  MemberKeySet keys;
  keys.reserve(member_names.size());
  for (const std::string& name : member_names) keys.push_back(name_key(name));
  std::sort(keys.begin(), keys.end());
  // std::unique drops adjacent equals, so the sort must come first. Names that share a key leave
  // one member.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// All or nothing: the first key without an available skill fails the whole call. An empty member
// set succeeds with an empty list.
base::MessageResult<std::vector<NameKey>> resolve_subagent_members(
    MemberKeySet member_keys, std::span<const std::string> available_skill_names) {
  std::unordered_set<NameKey> available;
  for (const std::string& name : available_skill_names) available.insert(name_key(name));
  std::sort(member_keys.begin(), member_keys.end());
  for (const NameKey& key : member_keys) {
    if (!available.contains(key)) {
      return std::unexpected(std::string(k_subagent_member_unavailable));
    }
  }
  return member_keys;
}

std::vector<SubagentInstallation> installations_of_subagent(
    std::span<const SubagentInstallation> installations, std::string_view subagent_id) {
  std::vector<SubagentInstallation> selected;
  for (const SubagentInstallation& installation : installations) {
    if (installation.subagent_id == subagent_id) selected.push_back(installation);
  }
  return selected;
}

// A removal is a change whose second part is empty. Changes already in the list stay in front.
void append_installation_removals(std::vector<SubagentInstallationChange>& changes,
                                  std::span<const SubagentInstallation> installations,
                                  std::string_view subagent_id) {
  for (const SubagentInstallation& installation : installations) {
    if (installation.subagent_id == subagent_id) {
      changes.push_back(SubagentInstallationChange{installation, std::nullopt});
    }
  }
}

// Paths that differ only in spelling, such as "a//b" and "a/b", compare equal here, and then the
// JSON keys decide.
bool FileChangeKeyLess::operator()(const FileChangeKey& a, const FileChangeKey& b) const {
  int paths = compare_paths(a.path, b.path);
  if (paths != 0) return paths < 0;
  return a.keys < b.keys;
}

// Returns a reference into `changes` for the caller to fill in. When the key exists, the home path
// and file path of the first call stay, whatever this installation holds.
FileChange& file_change_entry(FileChangeMap& changes, const SubagentInstallation& installation,
                              const NativeConfigFile& file) {
  FileChangeKey key{file.path, keys_of(file)};
  auto found = changes.find(key);
  if (found != changes.end()) return found->second;
  FileChange change;
  change.home_path = installation.home_path;
  change.file_path = file.path;
  return changes.emplace(std::move(key), std::move(change)).first->second;
}

// Takes the map by value because the changes are moved out of it; a caller that still needs its
// map must pass a copy.
std::vector<FileChange> file_changes_in_key_order(FileChangeMap changes) {
  std::vector<FileChange> ordered;
  ordered.reserve(changes.size());
  for (auto& [key, change] : changes) ordered.push_back(std::move(change));
  return ordered;
}

SkillEntryIssue new_entry_issue(std::uint8_t state, std::string_view issue_code,
                                std::vector<std::uint8_t> allowed_actions, bool flag) {
  SkillEntryIssue issue;
  issue.allowed_actions = std::move(allowed_actions);
  issue.issue_code = std::string(issue_code);
  issue.existing_entry = true;
  issue.flag = flag;
  issue.state = state;
  return issue;
}

}  // namespace corvane::content_contracts
