/*
 * Turns one local directory into a provider source record. The given path is inspected and
 * resolved, then the root itself or the folders found by a walk below it become skill folders,
 * which are filtered by prefix, sorted by relative path and converted to candidates. The revision
 * is a hash over those candidates in that order, so the sort has to come before it. Failures come
 * back as an error value, while unusable folders become optional warnings. The project scan builds
 * its records with the same conversion and hash helpers.
 */
#include "corvane/source_providers/scan/directory_observation.hpp"

#include <algorithm>
#include <utility>

#include "corvane/base/sha256.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/source_providers/scan/local_path.hpp"

namespace corvane::source_providers {
namespace {

constexpr std::string_view k_system_skills = "skills/.system/";
constexpr std::string_view k_plugin_skills = "skills/plugins/";

// The two reserved folders are dropped whatever the prefix is. With the prefix "skills/",
// "skills/a" is kept and "skills/.system/a" is not; with "skills/plugins/" as the prefix nothing
// is kept.
bool kept_by_prefix(std::string_view relative, std::string_view prefix) {
  if (!relative.starts_with(prefix)) return false;
  return !relative.starts_with(k_system_skills) && !relative.starts_with(k_plugin_skills);
}

// The root itself as the one skill folder.
std::expected<SkillFolderCandidate, SourceObservationError> root_candidate(
    const std::filesystem::path& canonical_root) {
  std::string name = last_component(canonical_root);
  // last_component answers an empty name for "/", so the filesystem root cannot be a skill folder.
  // It gets the same error as a name that is not UTF-8.
  if (name.empty() || !base::is_valid_utf8(name)) {
    return std::unexpected(SourceObservationError::unsafe_content(
        std::string(k_candidate_path_not_utf8) + display_path(canonical_root)));
  }
  SkillFolderCandidate candidate;
  // The relative path is built from the name, so this must come before the name is moved out.
  candidate.relative_path = root_skill_relative_path(name);
  candidate.name = std::move(name);
  SkillManifestFacts facts =
      read_skill_manifest_facts(canonical_root / content_contracts::k_skill_manifest);
  candidate.description = std::move(facts.description);
  // A front matter problem does not fail the candidate. It travels with it and ends up in the read
  // token.
  candidate.front_matter_issue = facts.front_matter_issue;
  return candidate;
}

}  // namespace

json::Value versioned_object() {
  json::Object object;
  object.push_back(std::string(k_version_key), json::Value(1u));
  return json::Value(std::move(object));
}

json::Value directory_read_token(std::string_view content_path, std::string_view relative_path,
                                 const std::optional<content_contracts::FrontMatterIssue>& issue) {
  json::Object token;
  token.push_back(std::string(k_token_content_path), json::Value(content_path));
  token.push_back(std::string(k_token_relative_path), json::Value(relative_path));
  token.push_back(std::string(k_version_key), json::Value(1u));
  // The issue key is present only when there is an issue, so a reader has to treat it as optional.
  if (issue) {
    json::Object where;
    where.push_back(std::string(k_token_issue_file),
                    json::Value(content_contracts::k_skill_manifest));
    where.push_back(std::string(k_token_issue_line), json::Value(std::uint64_t{issue->line}));
    token.push_back(std::string(k_token_front_matter_issue), json::Value(std::move(where)));
  }
  return json::Value(std::move(token));
}

ProviderCandidate to_provider_candidate(const SkillFolderCandidate& folder) {
  ProviderCandidate candidate;
  candidate.name = folder.name;
  candidate.relative_path = folder.relative_path;
  candidate.description = folder.description;
  // The content path and the front matter issue are passed on only inside the token; no other
  // field set here holds them.
  candidate.read_token =
      directory_read_token(folder.content_path, folder.relative_path, folder.front_matter_issue);
  return candidate;
}

// The hash covers the kind and relative path of each candidate and nothing else, so adding,
// removing or renaming a folder changes the revision but editing a name or description does not.
// It depends on order, so callers must pass a stable order. An empty list gives the hash of no
// bytes.
std::string candidate_set_revision(const std::vector<ProviderCandidate>& candidates) {
  base::Sha256 hash;
  // The length is given because a view made from the literal alone would stop at the zero byte and
  // be empty. The separator keeps neighbouring fields apart, so "a" then "b" cannot hash like
  // "ab".
  const std::string_view zero("\0", 1);
  for (const ProviderCandidate& candidate : candidates) {
    hash.update(content_contracts::k_candidate_kind_text);
    hash.update(zero);
    hash.update(candidate.relative_path);
    hash.update(zero);
  }
  return hash.finish_hex();
}

std::expected<ProviderSourceRecord, SourceObservationError> observe_local_directory(
    std::string_view root, std::string provider_key, std::string name,
    std::optional<std::string_view> skills_prefix, RootSkillRule root_rule,
    std::vector<content_contracts::SourceProviderError>* left_out) {
  const std::filesystem::path root_path{std::string(root)};
  // The entry is inspected by the path as given, before links in it are resolved. Anything but a
  // directory ends here.
  auto status = platform::inspect_entry(root_path);
  if (!status) return std::unexpected(SourceObservationError::io(to_io_error(status.error())));
  if (!status->is_directory()) {
    return std::unexpected(
        SourceObservationError::unsafe_content(std::string(k_local_source_not_real)));
  }
  auto canonical = canonicalize_path(root_path);
  if (!canonical) return std::unexpected(SourceObservationError::io(canonical.error()));

  std::vector<SkillFolderCandidate> folders;
  bool root_is_skill = false;
  // Only the project rule lets a manifest in the root make the root the skill. Under another rule
  // the walk runs without this test.
  if (root_rule == RootSkillRule::project) {
    auto holds = holds_skill_manifest(*canonical);
    if (!holds) return std::unexpected(std::move(holds.error()));
    root_is_skill = *holds;
  }
  // A root that is a skill replaces the walk, so skills nested below it are not listed and
  // left_out receives nothing.
  if (root_is_skill) {
    auto candidate = root_candidate(*canonical);
    if (!candidate) return std::unexpected(std::move(candidate.error()));
    folders.push_back(std::move(*candidate));
  } else {
    std::vector<std::string> unusable;
    auto walked = project_skill_candidates(*canonical, &unusable);
    if (!walked) return std::unexpected(std::move(walked.error()));
    folders = std::move(*walked);
    if (left_out != nullptr) {
      // Sorting makes the order of the warnings independent of the order of the walk.
      std::ranges::sort(unusable);
      for (const std::string& relative : unusable) {
        // Warnings pass the same filter as candidates, so a caller that asked for one prefix hears
        // nothing about other folders.
        if (skills_prefix && !kept_by_prefix(relative, *skills_prefix)) continue;
        left_out->push_back(unusable_skill_path_warning(*canonical, relative));
      }
    }
  }

  if (skills_prefix) {
    std::erase_if(folders, [&](const SkillFolderCandidate& folder) {
      return !kept_by_prefix(folder.relative_path, *skills_prefix);
    });
  }
  // The revision hashes the candidates in this order, so the same set of folders must always be
  // sorted the same way. Folders with equal paths keep their order from the walk.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const SkillFolderCandidate& a, const SkillFolderCandidate& b) {
                     return a.relative_path < b.relative_path;
                   });
  std::vector<ProviderCandidate> candidates;
  candidates.reserve(folders.size());
  for (const SkillFolderCandidate& folder : folders) {
    candidates.push_back(to_provider_candidate(folder));
  }
  // The locator is stored as text, so a root that is not UTF-8 fails the whole observation even
  // when its candidates were fine.
  auto locator = utf8_path_text(*canonical);
  if (!locator) {
    return std::unexpected(SourceObservationError::unsafe_content(
        std::string(k_project_path_not_utf8) + display_path(*canonical)));
  }

  ProviderSourceRecord record;
  record.provider_key = std::move(provider_key);
  record.name = std::move(name);
  record.locator = std::move(*locator);
  // The hash needs the list, so it is taken before the list is moved into the record.
  record.revision = candidate_set_revision(candidates);
  record.candidates = std::move(candidates);
  record.provider_state = versioned_object();
  record.metadata = versioned_object();
  return record;
}

std::expected<std::string, SourceObservationError> normalize_relative_path(std::string_view text) {
  // Empty text is valid and stays empty, without going through the id rule. Other text that fails
  // the rule is returned unchanged inside the error.
  if (text.empty()) return std::string();
  // The same rule as candidate ids, so a path accepted here always yields an id.
  auto normalized = content_contracts::normalize_source_relative_path(text);
  if (!normalized) return std::unexpected(SourceObservationError::invalid_input(std::string(text)));
  return std::move(*normalized);
}

}  // namespace corvane::source_providers
