// The subagent records the subagent operations share, and the fixed rules beneath them: member
// keys and their availability, the installations of one subagent and their removal, the ordered
// map of native configuration file changes, and the skill entry issue record.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/json/value.hpp"

namespace corvane::content_contracts {

struct SubagentSkillReference {
  NameKey name_key;
  friend bool operator==(const SubagentSkillReference&, const SubagentSkillReference&) = default;
};

struct Subagent {
  std::string id;
  std::string name;
  std::string description;
  std::string role_prompt;
  std::uint64_t revision = 0;
  std::vector<SubagentSkillReference> members;
  friend bool operator==(const Subagent&, const Subagent&) = default;
};

// What an installation wrote into a native configuration file: the whole text of the file, or
// one JSON entry reached through `keys`.
struct NativeConfigContent {
  enum class Kind { text, json_entry };
  Kind kind = Kind::text;
  std::string text;               // Kind::text
  std::vector<std::string> keys;  // Kind::json_entry
  json::Value value;              // Kind::json_entry

  static NativeConfigContent whole_text(std::string text);
  static NativeConfigContent json_entry(std::vector<std::string> keys, json::Value value);
  // "text" or "json_entry"
  std::string_view kind_text() const;

  friend bool operator==(const NativeConfigContent&, const NativeConfigContent&) = default;
};

struct NativeConfigFile {
  std::string path;
  NativeConfigContent content;
  friend bool operator==(const NativeConfigFile&, const NativeConfigFile&) = default;
};

struct SubagentInstallation {
  std::string subagent_id;
  std::string agent_id;
  std::uint64_t revision = 0;
  std::string home_path;
  std::vector<NativeConfigFile> files;
  friend bool operator==(const SubagentInstallation&, const SubagentInstallation&) = default;
};

struct SubagentInstallationChange {
  std::optional<SubagentInstallation> before;
  std::optional<SubagentInstallation> after;
  friend bool operator==(const SubagentInstallationChange&,
                         const SubagentInstallationChange&) = default;
};

// Member keys in ascending byte order, each once.
using MemberKeySet = std::vector<NameKey>;

inline constexpr std::string_view k_subagent_member_unavailable = "subagent_member_unavailable";

MemberKeySet subagent_member_keys(std::span<const std::string> member_names);
// The member keys when every one names an available skill; else the code
// "subagent_member_unavailable", which does not name the member.
base::MessageResult<std::vector<NameKey>> resolve_subagent_members(
    MemberKeySet member_keys, std::span<const std::string> available_skill_names);

std::vector<SubagentInstallation> installations_of_subagent(
    std::span<const SubagentInstallation> installations, std::string_view subagent_id);
// Appends one removal (before: the installation, after: none) per installation of the subagent.
void append_installation_removals(std::vector<SubagentInstallationChange>& changes,
                                  std::span<const SubagentInstallation> installations,
                                  std::string_view subagent_id);

// A native file and the JSON keys of its entry (empty for a whole-text file).
struct FileChangeKey {
  std::string path;
  std::vector<std::string> keys;
};

// Paths compare component by component ("a//b/" and "a/./b" are one path), then the key lists
// element by element; bytes throughout, a proper prefix first.
struct FileChangeKeyLess {
  bool operator()(const FileChangeKey& a, const FileChangeKey& b) const;
};

struct FileChange {
  std::string home_path;
  std::string file_path;
  std::optional<std::string> text;
  std::optional<NativeConfigContent> before;
  std::optional<NativeConfigContent> after;
  friend bool operator==(const FileChange&, const FileChange&) = default;
};

using FileChangeMap = std::map<FileChangeKey, FileChange, FileChangeKeyLess>;

// The change stored under the file's key, created (home and file path copied, the rest absent)
// when the key is new.
FileChange& file_change_entry(FileChangeMap& changes, const SubagentInstallation& installation,
                              const NativeConfigFile& file);
std::vector<FileChange> file_changes_in_key_order(FileChangeMap changes);

struct SkillEntryIssue {
  std::vector<std::uint8_t> allowed_actions;
  std::optional<std::string> issue_code;
  bool existing_entry = false;
  bool flag = false;
  std::uint8_t state = 0;  // 0 to 3
  friend bool operator==(const SkillEntryIssue&, const SkillEntryIssue&) = default;
};

// An issue of an existing entry with these values.
SkillEntryIssue new_entry_issue(std::uint8_t state, std::string_view issue_code,
                                std::vector<std::uint8_t> allowed_actions, bool flag);

}  // namespace corvane::content_contracts
