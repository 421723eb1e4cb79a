/*
 * Deals with stored files that no longer match the hash they are saved under while a source check
 * is also on record. preview_source_conflict describes both sides and makes one digest for each
 * choice. resolve_source_conflict rebuilds that preview, compares the digest, has the catalog
 * preserve the changed content and then lets sync_after_center_save bring in the source. The save
 * and the sync are separate steps, so a failed sync is reported inside the result and does not
 * undo the save.
 */
#include "corvane/catalog/sources/source_conflicts.hpp"

#include <algorithm>

#include "corvane/catalog/digests/confirmation_digest.hpp"
#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"
#include "corvane/lifecycle/removal/skill_removal.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"

namespace corvane::catalog {
namespace {

using persistence::SourceCheckState;

SkillsActionError refused(std::string_view code, std::string_view message) {
  return SkillsActionError::unavailable(std::string(code), std::string(message));
}

SkillsActionError conflict_stale(std::string_view message) {
  return refused(k_source_conflict_stale, message);
}

json::Status write_affected_center(std::string& out, const AffectedCenter& center) {
  return json::ObjectWriter(out)
      .field("centerId", center.center_id)
      .field("name", center.name)
      .field("managedEntryPaths", center.managed_entry_paths)
      .finish();
}

// This text is what source_conflict_confirmation hashes, so a change to a field name, to the order
// or to the set of fields changes every confirmation.
json::Status write_preview(std::string& out, const SourceConflictPreview& preview) {
  json::ObjectWriter writer(out);
  writer.field("keepCenterConfirmation", preview.keep_center_confirmation)
      .field("saveCenterThenSyncConfirmation", preview.save_center_then_sync_confirmation)
      .field("centerId", preview.center_id)
      .field("savedArtifactHash", preview.saved_artifact_hash)
      .field("actualContentHash", preview.actual_content_hash)
      .field("sourceRevision", preview.source_revision)
      .field("sourceContentHash", preview.source_content_hash)
      .list("affectedCenters", preview.affected_centers, write_affected_center);
  return writer.field("gitAvailable", preview.git_available).finish();
}

// Plain char may be signed, and then byte 0xC3 would be negative and sort before "a". The casts
// give the same byte order on each platform.
bool bytes_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// The actual content hash takes the place of the artifact hash, because that content is the
// skill's artifact once the save is done. snapshot_after_center_save stores this digest and
// sync_after_center_save presents it, so both must get it from here.
std::string saved_content_confirmation(const std::string& center_id,
                                       const SourceConflictPreview& preview) {
  return source_check_digest(center_id, preview.actual_content_hash, preview.source_revision,
                             preview.source_content_hash);
}

}  // namespace

// Hashes a JSON array of the preview and the choice. The two confirmations are cleared first
// because they are results of this function; a finished preview therefore gives the same digest as
// one whose confirmations are not yet filled in.
ActionResult<std::string> source_conflict_confirmation(const SourceConflictPreview& preview,
                                                       std::string_view choice) {
  SourceConflictPreview unbound = preview;
  unbound.keep_center_confirmation.clear();
  unbound.save_center_then_sync_confirmation.clear();
  std::string buffer;
  buffer.reserve(128);
  buffer.push_back('[');
  // A path that cannot be written would leave nothing of what the user saw in the digest.
  if (auto written = write_preview(buffer, unbound); !written) {
    return std::unexpected(SkillsActionError::state_failed(written.error().message));
  }
  buffer.push_back(',');
  // The choice is part of the text, so the two digests of one preview differ and a confirmation
  // for keeping the center does not pass for saving and syncing.
  json::write_string(buffer, choice);
  buffer.push_back(']');
  return digest_of_compact_json(std::move(buffer));
}

// Several skills can share one artifact hash, and a change to that content concerns each of them.
// If the entries of one cannot be read, the whole list fails, so no skill is silently left out.
ActionResult<std::vector<AffectedCenter>> list_affected_centers(const SkillActionService& service,
                                                                const std::string& artifact_hash) {
  const auto centers = CORVANE_TRY(state_read(service.catalog().list_skill_centers()));
  std::vector<AffectedCenter> affected;
  for (const CenterSnapshot& center : centers) {
    if (center.artifact_hash != artifact_hash) continue;
    const lifecycle::ContentRemovalImpact managed =
        CORVANE_TRY(state_read(service.catalog().load_managed_skill(center.id)));
    affected.push_back(AffectedCenter{center.id, center.name, managed.managed_entry_paths});
  }
  // The list goes into the confirmation digest, so its order must not depend on the order in which
  // the catalog lists the skills.
  std::stable_sort(affected.begin(), affected.end(),
                   [](const AffectedCenter& a, const AffectedCenter& b) {
                     return bytes_less(a.center_id, b.center_id);
                   });
  return affected;
}

ActionResult<SourceConflictPreview> preview_source_conflict(const SkillActionService& service,
                                                            const std::string& center_id) {
  const CenterSnapshot center = CORVANE_TRY(load_skill_center(service, center_id));
  const auto stored = CORVANE_TRY(state_read(service.catalog().load_source_check(center.id)));
  if (!stored) return std::unexpected(conflict_stale(k_conflict_not_current_message));
  // The stored check counts only if it was made against the artifact the skill has now. If the
  // skill has moved from artifact A to B since then, the check of A is stale.
  const bool pending = (stored->state == SourceCheckState::update_available ||
                        stored->state == SourceCheckState::failed) &&
                       stored->reason_code == k_source_sync_conflict &&
                       stored->checked_artifact_hash == center.artifact_hash;
  if (!pending) return std::unexpected(conflict_stale(k_conflict_not_current_message));
  const auto actual =
      CORVANE_TRY(state_read(service.catalog().stored_artifact_content_hash(center.artifact_hash)));
  if (!actual) {
    return std::unexpected(refused(k_center_content_missing, k_center_content_missing_message));
  }
  if (!stored->source_revision) {
    return std::unexpected(conflict_stale(k_conflict_no_revision_message));
  }
  if (!stored->observed_content_hash) {
    return std::unexpected(conflict_stale(k_conflict_no_content_message));
  }
  // The stored files match their saved hash again, so the conflict found by the check no longer
  // exists.
  if (*actual == center.artifact_hash) {
    return std::unexpected(conflict_stale(k_conflict_not_current_message));
  }

  SourceConflictPreview preview;
  preview.center_id = center.id;
  preview.saved_artifact_hash = center.artifact_hash;
  preview.actual_content_hash = *actual;
  preview.source_revision = *stored->source_revision;
  preview.source_content_hash = *stored->observed_content_hash;
  preview.affected_centers = CORVANE_TRY(list_affected_centers(service, center.artifact_hash));
  // Whether git was found is part of the digest too, so git appearing or vanishing between preview
  // and answer makes the confirmation stale.
  preview.git_available = current_git_path(service).has_value();
  std::string keep = CORVANE_TRY(source_conflict_confirmation(preview, k_choice_keep_center));
  std::string save =
      CORVANE_TRY(source_conflict_confirmation(preview, k_choice_save_center_then_sync));
  preview.keep_center_confirmation = std::move(keep);
  preview.save_center_then_sync_confirmation = std::move(save);
  return preview;
}

// Describes the source check as it will stand once the changed files are the skill's artifact.
// With saved hash A, actual content B and source content C, it says B was checked, C was observed
// and an update is available, with a confirmation. If the source also has B, the state is
// unchanged and no confirmation is set.
ContentSourceSnapshot snapshot_after_center_save(const SkillActionService& service,
                                                 const std::string& center_id,
                                                 const SourceConflictPreview& preview,
                                                 const ContentSourceSnapshot& stored) {
  const bool same = preview.actual_content_hash == preview.source_content_hash;
  ContentSourceSnapshot snapshot;
  snapshot.state = same ? SourceCheckState::unchanged : SourceCheckState::update_available;
  snapshot.source_id = stored.source_id;
  snapshot.source_name = stored.source_name;
  snapshot.source_revision = preview.source_revision;
  snapshot.checked_artifact_hash = preview.actual_content_hash;
  snapshot.observed_content_hash = preview.source_content_hash;
  if (!same) snapshot.confirmation = saved_content_confirmation(center_id, preview);
  snapshot.checked_at = persistence::now_unix_seconds(service.clock());
  return snapshot;
}

// There is no error return, because the center has already been saved by now; a failure is written
// into the source error fields while source_synced keeps the value false it came with.
SourceSyncResult sync_after_center_save(const SkillActionService& service,
                                        const std::string& center_id,
                                        const SourceConflictPreview& preview,
                                        SourceSyncResult partial) {
  auto report = [&](std::string code) {
    // The code is copied before it is moved, so the message repeats the code.
    partial.source_error_code = code;
    partial.source_error_message = std::move(code);
    return partial;
  };
  if (preview.actual_content_hash != preview.source_content_hash) {
    // The digest is made anew from the preview and equals the one snapshot_after_center_save
    // placed in the new check.
    auto synced =
        sync_skill_from_source(service, center_id, saved_content_confirmation(center_id, preview));
    if (!synced) return report(synced.error().code());
    // From here the result names the sync operation in place of the one that preserved the
    // content.
    partial.operation_id = synced->operation_id;
    partial.source_synced = true;
    return partial;
  }
  // The saved content already is the source's: a fresh check confirms it.
  auto checked = check_source_inline(service, center_id);
  if (!checked) return report(checked.error().code());
  const ContentSourceSnapshot& snapshot = checked->snapshot;
  // An unchanged state alone is not enough: the source may have moved on since the preview, so the
  // content hash and the revision must also be the ones the user saw.
  if (snapshot.state == SourceCheckState::unchanged &&
      snapshot.observed_content_hash == preview.source_content_hash &&
      snapshot.source_revision == preview.source_revision) {
    partial.source_synced = true;
    return partial;
  }
  return report(std::string(k_source_check_stale));
}

// Up to the preserving call each problem is returned as an error; after it the function returns a
// result that says what was saved and whether the sync worked.
ActionResult<SourceSyncResult> resolve_source_conflict(const SkillActionService& service,
                                                       const std::string& center_id,
                                                       const std::string& confirmation) {
  // The preview is built from the present state, so a changed file, source check, skill name or
  // managed entry gives another digest and the old confirmation is refused.
  const SourceConflictPreview preview = CORVANE_TRY(preview_source_conflict(service, center_id));
  if (confirmation != preview.save_center_then_sync_confirmation) {
    return std::unexpected(conflict_stale(k_conflict_preview_stale_message));
  }
  // git_available is only a flag, so the path is looked up again here, and git may be gone by now.
  const auto git = current_git_path(service);
  if (!git) {
    return std::unexpected(
        refused(k_source_conflict_requires_git, k_conflict_requires_git_message));
  }
  // The preview carries only some fields of the stored check, while the request needs the whole of
  // it as the expected state. A check that has vanished since the preview is treated as stale.
  const auto stored = CORVANE_TRY(state_read(service.catalog().load_source_check(center_id)));
  if (!stored) return std::unexpected(conflict_stale(k_conflict_not_current_message));

  lifecycle::preservation::SourceConflictPreservationRequest request;
  request.expected_check = *stored;
  request.new_check = snapshot_after_center_save(service, center_id, preview, *stored);
  request.center_id = center_id;
  request.expected_artifact_hash = preview.saved_artifact_hash;
  request.changed_artifact_hash = preview.actual_content_hash;
  request.source_revision = preview.source_revision;
  request.source_content_hash = preview.source_content_hash;
  // One member is added for each skill that shares the artifact, in the sorted order of the
  // preview, so the request covers the skills the user was shown.
  for (const AffectedCenter& affected : preview.affected_centers) {
    request.members.push_back({affected.center_id, affected.name, affected.managed_entry_paths});
  }
  request.git_executable = *git;
  const auto preserved =
      CORVANE_TRY(lifecycle_result(service.catalog().preserve_source_conflict(request)));

  SourceSyncResult partial;
  partial.operation_id = preserved.operation_id;
  partial.affected = preserved.center_ids;
  partial.saved_artifact_hash = preview.actual_content_hash;
  partial.center_saved = true;
  // The result starts as saved but not synced, and sync_after_center_save sets the flag only after
  // a sync or a matching check.
  partial.source_synced = false;
  partial.version_recorded = preserved.versions_recorded;
  return sync_after_center_save(service, center_id, preview, std::move(partial));
}

}  // namespace corvane::catalog
