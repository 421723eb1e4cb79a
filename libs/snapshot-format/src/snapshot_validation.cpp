/*
 * Checks a decoded or soon to be encoded snapshot against the rules its types cannot express: keys
 * that match their contents, paths that can exist side by side on other file systems, and
 * references that lead to something. validate_snapshot goes through preferences, sources, skills,
 * subagents and agents and stops at the first error. Skills are checked against the sources'
 * candidates, and subagents and agents against the skills. Nothing is changed or repaired; the one
 * state carried between skills is the set of origins already claimed.
 */
#include "corvane/snapshot_format/snapshot_validation.hpp"

#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "corvane/content_contracts/names.hpp"
#include "corvane/snapshot_format/git_remote.hpp"
#include "corvane/snapshot_format/safe_paths.hpp"
#include "corvane/snapshot_format/snapshot_codes.hpp"
#include "corvane/snapshot_format/snapshot_json.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"
#include "text_rules.hpp"

namespace corvane::snapshot_format {
namespace {

using content_contracts::name_key;
using detail::has_control_character;
using detail::is_blank;

constexpr std::string_view k_skill_kind = "skill";
constexpr std::string_view k_skill_manifest = "SKILL.md";
constexpr std::string_view k_manual_language = "manual";
constexpr std::uint8_t k_min_concurrency = 1;
constexpr std::uint8_t k_max_concurrency = 5;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_separator(char c) { return c == '\\' || c == '/'; }

// A lower-case ASCII letter, then lower-case letters, digits or "-".
bool is_valid_provider_id(std::string_view id) {
  if (id.empty() || !(id[0] >= 'a' && id[0] <= 'z')) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool is_plain_name_part(std::string_view part) {
  return !part.empty() && part != "." && part != "..";
}

// "\\?\…" or "\\.\…" with something after the prefix; "\\server\share…" or "//server/share…";
// or a drive letter, ":" and a separator.
bool is_windows_absolute(std::string_view path) {
  if (path.size() >= 5 && (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\"))) {
    return true;
  }
  // Both leading separators must be the same character. A server alone is not enough: "\\server"
  // is refused, while "\\server\share" passes, as does anything below the share.
  if (path.size() >= 2 && is_separator(path[0]) && path[1] == path[0]) {
    std::string_view rest = path.substr(2);
    std::size_t server_end = rest.find_first_of("\\/");
    if (server_end == std::string_view::npos) return false;
    if (!is_plain_name_part(rest.substr(0, server_end))) return false;
    std::string_view after = rest.substr(server_end + 1);
    return is_plain_name_part(after.substr(0, after.find_first_of("\\/")));
  }
  return path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2]);
}

// The path is judged by the platform recorded with it, not by the one running this code: "C:\x" is
// valid for "windows" on any machine. An unknown platform leaves the path not absolute and so
// refused.
bool is_valid_original_absolute(const PortableLocator::OriginalAbsolute& original) {
  const std::string& path = original.path;
  bool absolute = false;
  if (original.platform == "windows") {
    absolute = is_windows_absolute(path);
  } else if (original.platform == "macos" || original.platform == "linux") {
    absolute = path.starts_with('/');
  }
  return absolute && !has_control_character(path);
}

FormatResult<void> check_translation(const PortableTranslation& translation) {
  const std::string& language = translation.target_language;
  const bool known_language =
      language == "en" || language == k_manual_language || language == "zh-CN";
  if (is_blank(translation.text) || !known_language || translation.source_hash.empty()) {
    return invalid_snapshot(codes::invalid_translation);
  }
  return {};
}

// An argument the agent's program must never receive: not an option, an option with its value
// glued on, or a NUL byte anywhere.
bool is_invalid_cli_argument(const AgentCliArgument& argument) {
  const std::string& flag = argument.flag;
  // The equals sign is refused only in the flag. "--model=x" has to be stored as the flag
  // "--model" with the value "x", and a value may itself contain "=".
  return flag.empty() || !flag.starts_with('-') || flag == "-" ||
         flag.find('\0') != std::string::npos || flag.find('=') != std::string::npos ||
         (argument.value && argument.value->find('\0') != std::string::npos);
}

// The skill's map key is the name key of a name that names a directory.
FormatResult<void> check_object_key(const std::string& key, const std::string& name) {
  // Called only for its checks; the folder name it returns is not needed. Running it first means
  // an unusable name is reported as such and not as a wrong key.
  CORVANE_TRY(object_key_from_name(name));
  if (key != name_key(name)) return invalid_snapshot(codes::invalid_object_key);
  return {};
}

FormatResult<void> check_preferences(const PortablePreferences& preferences) {
  // An unset value passes; a set one must lie between 1 and 5, both included.
  for (const auto& concurrency :
       {preferences.source_scan_concurrency, preferences.agent_invocation_concurrency}) {
    if (concurrency && (*concurrency < k_min_concurrency || *concurrency > k_max_concurrency)) {
      return invalid_snapshot(codes::invalid_concurrency);
    }
  }
  const auto& default_agent = preferences.default_invocation_agent_id;
  // Two optionals are nested here. The identifier is checked only when both hold a value; a
  // setting that is present but holds no agent passes.
  if (default_agent && *default_agent) CORVANE_TRY(validate_agent_id(**default_agent));
  return {};
}

FormatResult<void> check_candidate(const std::string& key, const CandidateObject& candidate) {
  if (is_blank(candidate.name)) return invalid_snapshot(codes::empty_candidate_name);
  CORVANE_TRY(validate_source_path(candidate.relative_path));
  if (candidate.kind != k_skill_kind) return invalid_snapshot(codes::invalid_candidate_key);
  // The key is recomputed from the kind and path, so an edited path or a renamed candidate file no
  // longer matches and is refused.
  if (candidate_key(k_skill_kind, candidate.relative_path) != key) {
    return invalid_snapshot(codes::invalid_candidate_key);
  }
  if (candidate.draft_translation) CORVANE_TRY(check_translation(*candidate.draft_translation));
  if (candidate.confirmed_translation) {
    CORVANE_TRY(check_translation(*candidate.confirmed_translation));
  }
  // Only a confirmed translation may carry the manual language. The general check above accepts it
  // for both, so the draft needs this extra rule.
  if (candidate.draft_translation &&
      candidate.draft_translation->target_language == k_manual_language) {
    return invalid_snapshot(codes::invalid_draft_translation_language);
  }
  return {};
}

FormatResult<void> check_source(const std::string& key, const PortableSource& source) {
  // The object is checked before its key is computed, so a bad field is reported under its own
  // code and not as a key mismatch.
  CORVANE_TRY(validate_source_object(source.object));
  if (CORVANE_TRY(source_key(source.object)) != key) {
    return invalid_snapshot(codes::invalid_source_key);
  }
  for (const auto& [candidate_key_text, candidate] : source.candidates) {
    CORVANE_TRY(check_candidate(candidate_key_text, candidate));
  }
  return {};
}

// Paths of one skill that another file system could not hold apart or could not create: two
// spellings of one folder, two paths with one folded key, a file used as a folder, an "empty"
// folder with something in it.
FormatResult<void> check_skill_paths(const PortableSkill& skill) {
  // The first map gives each folded prefix the exact spelling first seen for it. The set of paths
  // holds files and empty folders together, the set of files only files, and the list only the
  // declared empty folders.
  std::map<std::string, std::string> spelling;
  std::set<std::string> folded_paths;
  std::set<std::string> folded_files;
  std::vector<std::string> folded_directories;

  auto check_path = [&](const std::string& path) -> FormatResult<std::string> {
    CORVANE_TRY(validate_safe_relative_path(path));
    // Visits each prefix and at last the whole path: "a/B/c" gives "a", "a/B" and "a/B/c".
    // "Docs/x" next to "docs/y" fails at the first prefix, since both fold to "docs" with
    // different spellings.
    for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
      std::string prefix = path.substr(0, end);
      auto [at, inserted] = spelling.emplace(name_key(prefix), prefix);
      if (!inserted && at->second != prefix) {
        return invalid_snapshot(codes::content_directory_case_collision);
      }
      if (end == std::string::npos) break;
    }
    std::string folded = name_key(path);
    // Paths that differ only in spelling have already failed in the loop above. What is caught
    // here is one path given twice, such as a file and an empty folder both called "docs".
    if (!folded_paths.insert(folded).second) {
      return invalid_snapshot(codes::content_path_collision);
    }
    return folded;
  };

  for (const auto& [path, file] : skill.content) folded_files.insert(CORVANE_TRY(check_path(path)));
  for (const std::string& directory : skill.empty_directories.empty_directories) {
    folded_directories.push_back(CORVANE_TRY(check_path(directory)));
  }
  // Needs the complete sets, so it runs after all paths are collected. With a file "a" and a path
  // "a/b", the parent "a" is found among the files; the same holds when "a/b" is an empty folder.
  for (const std::string& folded : folded_paths) {
    for (std::size_t slash = folded.find('/'); slash != std::string::npos;
         slash = folded.find('/', slash + 1)) {
      if (folded_files.contains(folded.substr(0, slash))) {
        return invalid_snapshot(codes::content_file_is_directory);
      }
    }
  }
  for (const std::string& directory : folded_directories) {
    // The slash keeps a neighbour such as "docs-old" from counting as inside "docs". In sorted
    // order the first entry from "docs/" on is inside if anything is, so one lookup is enough. A
    // nested empty folder also makes its parent not empty.
    const std::string inside = directory + "/";
    auto next = folded_paths.lower_bound(inside);
    if (next != folded_paths.end() && next->starts_with(inside)) {
      return invalid_snapshot(codes::directory_is_not_empty);
    }
  }
  return {};
}

FormatResult<void> check_skill(const std::string& key, const PortableSkill& skill,
                               const PortableSnapshot& snapshot,
                               std::set<OriginReference>& claimed_origins) {
  CORVANE_TRY(check_object_key(key, skill.object.name));
  if (skill.object.origins.size() > 1) return invalid_snapshot(codes::multiple_selected_origins);
  // The match is exact: a file spelled "skill.md" does not count as the manifest.
  if (!skill.content.contains(std::string(k_skill_manifest))) {
    return invalid_snapshot(codes::missing_skill_manifest);
  }
  CORVANE_TRY(check_skill_paths(skill));
  if (skill.object.description_translation) {
    CORVANE_TRY(check_translation(*skill.object.description_translation));
  }
  for (const OriginReference& origin : skill.object.origins) {
    // The set is shared by all skills of one validation, so the second skill that names an origin
    // is refused.
    if (!claimed_origins.insert(origin).second) {
      return invalid_snapshot(codes::origin_has_multiple_owners);
    }
    CORVANE_TRY(validate_source_path(origin.relative_path));
    auto source = snapshot.sources.find(origin.source_key);
    if (source == snapshot.sources.end()) return invalid_snapshot(codes::missing_origin_source);
    // Candidates are filed under a key derived from kind and path, so the origin's own kind and
    // path are enough to find one.
    auto candidate =
        source->second.candidates.find(candidate_key(origin.kind, origin.relative_path));
    if (candidate == source->second.candidates.end()) {
      return invalid_snapshot(codes::missing_origin_candidate);
    }
    // The link must hold from both sides: a skill may claim a candidate only if that candidate is
    // marked as managed.
    if (origin.kind != k_skill_kind ||
        candidate->second.decision != CandidateDisposition::managed) {
      return invalid_snapshot(codes::invalid_origin);
    }
  }
  return {};
}

FormatResult<void> check_subagent(const std::string& key, const PortableSubagent& subagent,
                                  const PortableSnapshot& snapshot) {
  CORVANE_TRY(check_object_key(key, subagent.object.name));
  if (is_blank(subagent.object.description)) {
    return invalid_snapshot(codes::empty_subagent_description);
  }
  std::set<std::string> referenced;
  for (const SkillReference& reference : subagent.object.skills) {
    std::string folded = name_key(reference.name);
    // The reference must already be written as a name key: "My Skill" is refused even when the
    // skill exists, and "my skill" is accepted. This makes the stored text usable as the map key.
    if (reference.kind != k_skill_kind || reference.name != folded ||
        !snapshot.skills.contains(folded)) {
      return invalid_snapshot(codes::missing_skill_reference);
    }
    if (!referenced.insert(std::move(folded)).second) {
      return invalid_snapshot(codes::duplicate_skill_reference);
    }
  }
  return {};
}

FormatResult<void> check_agent(const std::string& agent_id, const PortableAgentSettings& agent,
                               const PortableSnapshot& snapshot) {
  CORVANE_TRY(validate_agent_id(agent_id));
  if (agent.invocation) {
    // Presence alone counts: even an empty argument list is refused unless the preferences say
    // that arguments are configured.
    if (!snapshot.preferences.agent_arguments_configured) {
      return invalid_snapshot(codes::arguments_without_override);
    }
    for (const AgentCliArgument& argument : *agent.invocation) {
      if (is_invalid_cli_argument(argument))
        return invalid_snapshot(codes::invalid_agent_arguments);
    }
  }
  for (const auto& [skill_key, wanted] : agent.skill_intents) {
    // The key is looked up as it stands, without folding, so an intent has to use the skill's
    // exact map key.
    if (!snapshot.skills.contains(skill_key)) return invalid_snapshot(codes::missing_intent_skill);
  }
  return {};
}

}  // namespace

FormatResult<void> validate_portable_locator(const PortableLocator& locator) {
  return std::visit(
      [](const auto& variant) -> FormatResult<void> {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, PortableLocator::HomeRelative>) {
          // An empty path is valid here and skips the source path rules; any other must already be
          // normalized.
          if (variant.path.empty()) return {};
          return validate_source_path(variant.path);
        } else if constexpr (std::is_same_v<V, PortableLocator::OriginalAbsolute>) {
          if (!is_valid_original_absolute(variant)) {
            return invalid_snapshot(codes::invalid_original_path);
          }
          return {};
        } else if constexpr (std::is_same_v<V, PortableLocator::Remote>) {
          // The address reaches Git when the source is restored on this device: only a plain
          // Git remote may pass, never an option, a transport helper or a local path.
          if (variant.address.empty() || has_control_character(variant.address) ||
              !is_valid_git_remote(variant.address)) {
            return invalid_snapshot(codes::invalid_remote_locator);
          }
          return {};
        } else {
          // This branch takes every remaining locator type. A new type with a "key" member would
          // land here unnoticed, so give it a branch of its own if it needs other rules.
          if (is_blank(variant.key) || has_control_character(variant.key)) {
            return invalid_snapshot(codes::invalid_provider_resource);
          }
          return {};
        }
      },
      locator.value);
}

FormatResult<void> validate_source_object(const SourceObject& source) {
  if (!is_valid_provider_id(source.provider_id)) {
    return invalid_snapshot(codes::invalid_source_provider);
  }
  CORVANE_TRY(validate_portable_locator(source.locator));
  if (is_blank(source.name)) return invalid_snapshot(codes::empty_source_name);
  if (source.configuration_version == 0) return invalid_snapshot(codes::invalid_source_key);
  // The encoded result is dropped; the call makes a source that cannot be written fail here,
  // during validation.
  CORVANE_TRY(encode_source_object(source));
  return {};
}

FormatResult<void> validate_snapshot(const PortableSnapshot& snapshot) {
  CORVANE_TRY(check_preferences(snapshot.preferences));
  // Sources go before skills: when a skill's origin is looked up, each candidate has already been
  // matched to the key it is filed under.
  for (const auto& [key, source] : snapshot.sources) CORVANE_TRY(check_source(key, source));
  std::set<OriginReference> claimed_origins;
  for (const auto& [key, skill] : snapshot.skills) {
    CORVANE_TRY(check_skill(key, skill, snapshot, claimed_origins));
  }
  for (const auto& [key, subagent] : snapshot.subagents) {
    CORVANE_TRY(check_subagent(key, subagent, snapshot));
  }
  for (const auto& [agent_id, agent] : snapshot.agents) {
    CORVANE_TRY(check_agent(agent_id, agent, snapshot));
  }
  return {};
}

}  // namespace corvane::snapshot_format
