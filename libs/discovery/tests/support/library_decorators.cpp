/*
 * Puts a test's hook in front of calls into a real library repository and artifact store. Each
 * public method defined here hands its own name to before(); an error from there is returned at
 * once and inner_ is not called, otherwise the arguments go to inner_ and its result comes back as
 * it is. Because the hook runs ahead of the real work, a call failed by it has changed nothing in
 * the wrapped object, while the effects of earlier calls stay in place for the caller's recovery
 * to deal with.
 */
#include "library_decorators.hpp"

namespace corvane::discovery::testing {

using content_contracts::LibraryError;

// Turns the hook's text into a repository error. Only the presence of the optional counts, so a
// hook that answers an empty string still fails the call. An unset hook is checked first because
// calling an empty std::function throws std::bad_function_call.
std::optional<LibraryError> ObservedLibraryRepository::before(std::string_view call) const {
  if (!hook_) return std::nullopt;
  if (auto failure = hook_(call)) return LibraryError::repository(std::move(*failure));
  return std::nullopt;
}

// Asks io_hook_ first and lets its answer win: if it gives ENOSPC for "publish_staged_artifact",
// the caller gets an I/O error built from that errno and hook_ is not asked about that call. When
// io_hook_ gives no code, hook_ can still fail the same call, then with an artifact error.
std::optional<LibraryError> ObservedArtifactStore::before(std::string_view call) const {
  if (io_hook_) {
    // Tests whether a code was given, not its value, so even an errno of 0 fails the call.
    if (auto code = io_hook_(call)) {
      return LibraryError::io(content_contracts::IoError::from_errno(*code));
    }
  }
  if (!hook_) return std::nullopt;
  if (auto failure = hook_(call)) return LibraryError::artifact(std::move(*failure));
  return std::nullopt;
}

ObservedLibraryRepository::Center ObservedLibraryRepository::center_of_item(
    std::string_view item_id) {
  // The literal is what a hook compares with, and the compiler does not tie it to the method's
  // name. Renaming a method therefore means changing this text and the tests that match it, or
  // their hooks silently stop firing.
  if (auto failure = before("center_of_item")) return std::unexpected(std::move(*failure));
  return inner_->center_of_item(item_id);
}

ObservedLibraryRepository::Center ObservedLibraryRepository::center_by_name(std::string_view name) {
  if (auto failure = before("center_by_name")) return std::unexpected(std::move(*failure));
  return inner_->center_by_name(name);
}

ObservedLibraryRepository::Result<persistence::CenterSnapshot>
ObservedLibraryRepository::adopt_item(std::string_view center_id, std::string_view item_id) {
  if (auto failure = before("adopt_item")) return std::unexpected(std::move(*failure));
  return inner_->adopt_item(center_id, item_id);
}

ObservedLibraryRepository::Result<std::uint64_t> ObservedLibraryRepository::count_origins(
    std::string_view center_id) {
  if (auto failure = before("count_origins")) return std::unexpected(std::move(*failure));
  return inner_->count_origins(center_id);
}

ObservedLibraryRepository::Result<void> ObservedLibraryRepository::prepare_ingest(
    const persistence::PreparedIngest& ingest) {
  if (auto failure = before("prepare_ingest")) return std::unexpected(std::move(*failure));
  return inner_->prepare_ingest(ingest);
}

ObservedLibraryRepository::Result<void> ObservedLibraryRepository::record_ingest_baseline(
    std::string_view operation_id) {
  if (auto failure = before("record_ingest_baseline")) return std::unexpected(std::move(*failure));
  return inner_->record_ingest_baseline(operation_id);
}

ObservedLibraryRepository::Result<void> ObservedLibraryRepository::publish_ingest_version(
    std::string_view operation_id) {
  if (auto failure = before("publish_ingest_version")) return std::unexpected(std::move(*failure));
  return inner_->publish_ingest_version(operation_id);
}

// A hook that fails or ends the process here keeps the commit from reaching inner_, so what the
// earlier steps recorded for operation_id is still there, uncommitted.
ObservedLibraryRepository::Result<persistence::CenterSnapshot>
ObservedLibraryRepository::commit_prepared_ingest(std::string_view operation_id) {
  if (auto failure = before("commit_prepared_ingest")) return std::unexpected(std::move(*failure));
  return inner_->commit_prepared_ingest(operation_id);
}

// The way back is hooked like the way forward, so a test can make the cleanup after a failure fail
// too. A hook meant for the forward steps alone has to let this name through.
ObservedLibraryRepository::Result<void> ObservedLibraryRepository::roll_back_ingest(
    std::string_view operation_id) {
  if (auto failure = before("roll_back_ingest")) return std::unexpected(std::move(*failure));
  return inner_->roll_back_ingest(operation_id);
}

ObservedLibraryRepository::Result<std::vector<persistence::PreparedIngest>>
ObservedLibraryRepository::list_prepared_ingests() {
  if (auto failure = before("list_prepared_ingests")) return std::unexpected(std::move(*failure));
  return inner_->list_prepared_ingests();
}

ObservedLibraryRepository::Result<std::optional<std::string>>
ObservedLibraryRepository::exclusive_artifact_of_item(std::string_view item_id) {
  if (auto failure = before("exclusive_artifact_of_item"))
    return std::unexpected(std::move(*failure));
  return inner_->exclusive_artifact_of_item(item_id);
}

ObservedLibraryRepository::Result<void> ObservedLibraryRepository::prepare_managed_removal(
    const persistence::PreparedRemoval& removal) {
  if (auto failure = before("prepare_managed_removal")) return std::unexpected(std::move(*failure));
  return inner_->prepare_managed_removal(removal);
}

ObservedLibraryRepository::Result<void> ObservedLibraryRepository::commit_prepared_removal(
    std::string_view operation_id) {
  if (auto failure = before("commit_prepared_removal")) return std::unexpected(std::move(*failure));
  return inner_->commit_prepared_removal(operation_id);
}

// Here too a failure from the hook leaves the prepared removal as it was, since inner_ is not
// asked to undo it.
ObservedLibraryRepository::Result<void> ObservedLibraryRepository::roll_back_removal(
    std::string_view operation_id) {
  if (auto failure = before("roll_back_removal")) return std::unexpected(std::move(*failure));
  return inner_->roll_back_removal(operation_id);
}

ObservedLibraryRepository::Result<void> ObservedLibraryRepository::complete_removal(
    std::string_view operation_id) {
  if (auto failure = before("complete_removal")) return std::unexpected(std::move(*failure));
  return inner_->complete_removal(operation_id);
}

ObservedLibraryRepository::Result<std::vector<persistence::PendingRemoval>>
ObservedLibraryRepository::list_pending_removals() {
  if (auto failure = before("list_pending_removals")) return std::unexpected(std::move(*failure));
  return inner_->list_pending_removals();
}

// The hook runs once for the whole list, and also when item_ids is empty.
ObservedLibraryRepository::Result<std::vector<persistence::OriginPair>>
ObservedLibraryRepository::origins_of_items(const std::vector<std::string>& item_ids) {
  if (auto failure = before("origins_of_items")) return std::unexpected(std::move(*failure));
  return inner_->origins_of_items(item_ids);
}

// The batch has a name of its own, one letter longer than the single call's. A hook that matches
// "prepare_ingest" exactly does not see it, while one that matches by prefix catches both. It is
// asked once per batch, so it cannot pick out one ingest.
ObservedLibraryRepository::Result<void> ObservedLibraryRepository::prepare_ingests(
    const std::vector<persistence::PreparedIngest>& ingests) {
  if (auto failure = before("prepare_ingests")) return std::unexpected(std::move(*failure));
  return inner_->prepare_ingests(ingests);
}

ObservedLibraryRepository::Result<void> ObservedLibraryRepository::record_ingest_versions(
    const std::vector<std::string>& operation_ids) {
  if (auto failure = before("record_ingest_versions")) return std::unexpected(std::move(*failure));
  return inner_->record_ingest_versions(operation_ids);
}

persistence::IngestCommits ObservedLibraryRepository::commit_prepared_ingests(
    const std::vector<std::string>& operation_ids) {
  // The return type here is not a std::expected, so the error travels inside the IngestCommits.
  // Its first member is left empty: a failure from the hook means that none of operation_ids was
  // committed, even when several were passed.
  if (auto failure = before("commit_prepared_ingests")) {
    return persistence::IngestCommits{{}, std::move(*failure)};
  }
  // Calls that inner_ makes on itself while it works through the batch do not come back through
  // this object, so the hook does not see them.
  return inner_->commit_prepared_ingests(operation_ids);
}

ObservedArtifactStore::Result<ObservedArtifactStore::Staged> ObservedArtifactStore::stage_artifact(
    std::string_view operation_id, const persistence::ContentBundle& bundle) {
  if (auto failure = before("stage_artifact")) return std::unexpected(std::move(*failure));
  return inner_->stage_artifact(operation_id, bundle);
}

ObservedArtifactStore::Result<void> ObservedArtifactStore::publish_staged_artifact(
    const Staged& record) {
  if (auto failure = before("publish_staged_artifact")) return std::unexpected(std::move(*failure));
  return inner_->publish_staged_artifact(record);
}

ObservedArtifactStore::Result<void> ObservedArtifactStore::discard_staged_artifact(
    const Staged& record) {
  if (auto failure = before("discard_staged_artifact")) return std::unexpected(std::move(*failure));
  return inner_->discard_staged_artifact(record);
}

ObservedArtifactStore::Result<void> ObservedArtifactStore::release_staged_artifact(
    const Staged& record) {
  if (auto failure = before("release_staged_artifact")) return std::unexpected(std::move(*failure));
  return inner_->release_staged_artifact(record);
}

ObservedArtifactStore::Result<persistence::StagedArtifactLocation>
ObservedArtifactStore::locate_staged_artifact(const Staged& record) {
  if (auto failure = before("locate_staged_artifact")) return std::unexpected(std::move(*failure));
  return inner_->locate_staged_artifact(record);
}

ObservedArtifactStore::Result<void> ObservedArtifactStore::release_stored_artifact_if_unreferenced(
    std::string_view artifact_hash) {
  if (auto failure = before("release_stored_artifact_if_unreferenced"))
    return std::unexpected(std::move(*failure));
  return inner_->release_stored_artifact_if_unreferenced(artifact_hash);
}

ObservedArtifactStore::Result<ObservedArtifactStore::Staged> ObservedArtifactStore::new_artifact_removal(
    std::string_view operation_id, std::string_view artifact_hash) {
  if (auto failure = before("new_artifact_removal")) return std::unexpected(std::move(*failure));
  return inner_->new_artifact_removal(operation_id, artifact_hash);
}

// Failing here leaves the artifact where it was; to interrupt a removal after the move has been
// made, hook the call that the caller makes next.
ObservedArtifactStore::Result<void> ObservedArtifactStore::move_artifact_to_removal(
    const Staged& removal) {
  if (auto failure = before("move_artifact_to_removal"))
    return std::unexpected(std::move(*failure));
  return inner_->move_artifact_to_removal(removal);
}

ObservedArtifactStore::Result<void> ObservedArtifactStore::restore_artifact_from_removal(
    const Staged& removal) {
  if (auto failure = before("restore_artifact_from_removal"))
    return std::unexpected(std::move(*failure));
  return inner_->restore_artifact_from_removal(removal);
}

ObservedArtifactStore::Result<void> ObservedArtifactStore::purge_artifact_removal(
    const Staged& removal) {
  if (auto failure = before("purge_artifact_removal")) return std::unexpected(std::move(*failure));
  return inner_->purge_artifact_removal(removal);
}

// Has a separate name from stage_artifact, so a test has to hook the variant that the code under
// test really uses.
ObservedArtifactStore::Result<ObservedArtifactStore::Staged> ObservedArtifactStore::stage_artifact_unflushed(
    std::string_view operation_id, const persistence::ContentBundle& bundle) {
  if (auto failure = before("stage_artifact_unflushed"))
    return std::unexpected(std::move(*failure));
  return inner_->stage_artifact_unflushed(operation_id, bundle);
}

ObservedArtifactStore::Result<void> ObservedArtifactStore::publish_staged_artifact_unflushed(
    const Staged& record) {
  if (auto failure = before("publish_staged_artifact_unflushed"))
    return std::unexpected(std::move(*failure));
  return inner_->publish_staged_artifact_unflushed(record);
}

// A failure from the hook skips the real flush as well, leaving the earlier unflushed writes
// without it.
ObservedArtifactStore::Result<void> ObservedArtifactStore::flush_artifact_writes() {
  if (auto failure = before("flush_artifact_writes")) return std::unexpected(std::move(*failure));
  return inner_->flush_artifact_writes();
}

}  // namespace corvane::discovery::testing
