/*
 * Gathers what is known about one skill into a single detail record, reading the catalog step by
 * step: the stored center first, then its description, a plan for each detected agent, its source,
 * versions, content health, kept originals and a summary of its document. Each later step works
 * from the center loaded at the start. A failed read ends the build with its error, but an
 * unusable git just marks the versions unavailable, and an unreadable document is left out.
 */
#include "corvane/catalog/detail/skill_detail.hpp"

#include "corvane/catalog/applications/agent_list.hpp"
#include "corvane/catalog/applications/application_planning.hpp"
#include "corvane/catalog/errors/port_results.hpp"

namespace corvane::catalog {
namespace {

using persistence::SourceCheckState;

// Trouble with git comes back as a successful result holding Unavailable, so the caller can still
// show the rest of the skill. An error is returned only when the recorded versions can't be read.
ActionResult<SkillVersions> read_versions(const SkillActionService& service,
                                          const CenterSnapshot& center) {
  agent_detection::SystemGitLocator* git = service.git_probe();
  if (git == nullptr) {
    return SkillVersions{SkillVersions::Unavailable{std::string(k_git_unavailable),
                                                    std::string(k_git_capability_unavailable)}};
  }
  if (auto found = git->current(); !found) {
    return SkillVersions{SkillVersions::Unavailable{found.error().code, found.error().message}};
  }
  auto recorded = CORVANE_TRY(state_read(service.catalog().list_content_versions(center.id)));
  SkillVersions::Available available;
  available.versions.reserve(recorded.size());
  // The test for an empty list relies on the catalog returning the newest version first. With rows
  // hashed A, B, A and a center at A, just the first row is marked current; the older A is not.
  for (auto& version : recorded) {
    // Only the version recorded last can be what the skill holds now.
    const bool current =
        available.versions.empty() && version.artifact_hash == center.artifact_hash;
    // The flag is worked out before this move because it reads the hash held in version.
    available.versions.push_back(ContentVersion{std::move(version), current});
  }
  return SkillVersions{std::move(available)};
}

// Compares two hashes: the one computed for the stored content and the one the center records. No
// stored hash means missing, equal hashes mean ready, and different ones mean modified.
ActionResult<ContentHealth> read_content_health(const SkillActionService& service,
                                                const CenterSnapshot& center) {
  const auto stored =
      CORVANE_TRY(state_read(service.catalog().stored_artifact_content_hash(center.artifact_hash)));
  if (!stored) return ContentHealth::missing;
  return *stored == center.artifact_hash ? ContentHealth::ready : ContentHealth::modified;
}

}  // namespace

std::string_view content_health_text(ContentHealth health) {
  switch (health) {
    case ContentHealth::ready:
      return "ready";
    case ContentHealth::modified:
      return "modified";
    case ContentHealth::missing:
      break;
  }
  // Sits after the switch so that a value outside the enumeration also yields text.
  return "missing";
}

ActionResult<ContentSourceSnapshot> read_source_snapshot(const lifecycle::CatalogPort& catalog,
                                                         const std::string& center_id) {
  // A stored check is returned as it is. The origin is looked up only without one, to tell a skill
  // that has no source from one whose source is still unchecked.
  if (auto stored = CORVANE_TRY(state_read(catalog.load_source_check(center_id)))) {
    return std::move(*stored);
  }
  ContentSourceSnapshot snapshot;
  const auto origin = CORVANE_TRY(state_read(catalog.list_center_origin_sources(center_id)));
  if (!origin) {
    snapshot.state = SourceCheckState::no_source;
    return snapshot;
  }
  snapshot.state = SourceCheckState::unchecked;
  snapshot.source_id = origin->source.id;
  snapshot.source_name = origin->source.name;
  return snapshot;
}

ActionResult<SkillDetail> build_skill_detail(const SkillActionService& service,
                                             const std::string& center_id) {
  const auto loaded = CORVANE_TRY(state_read(service.catalog().load_center(center_id)));
  if (!loaded) return std::unexpected(SkillsActionError::skill_not_found(center_id));
  const CenterSnapshot& center = *loaded;

  SkillDetail detail;
  detail.id = center.id;
  detail.name = center.name;
  detail.artifact_hash = center.artifact_hash;
  detail.description =
      CORVANE_TRY(state_read(service.catalog().center_metadata(center))).description;
  for (const AgentDescriptor& agent : list_detected_agents(service)) {
    detail.applications.push_back(CORVANE_TRY(plan_agent_application(service, center, agent)));
  }
  detail.source = CORVANE_TRY(read_source_snapshot(service.catalog(), center.id));
  detail.versions = CORVANE_TRY(read_versions(service, center));
  detail.content_health = CORVANE_TRY(read_content_health(service, center));
  detail.original_contents =
      CORVANE_TRY(state_read(service.catalog().list_center_originals(center.id)));
  // The library's own copy, which stays readable after the source it came from is gone.
  if (auto artifact = service.catalog().read_center_artifact(center); artifact && *artifact) {
    // A failed or empty read skips this line without an error, unlike the reads above.
    detail.document = content_contracts::summarize_content_bundle(**artifact);
  }
  return detail;
}

}  // namespace corvane::catalog
