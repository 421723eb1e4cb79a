#include "corvane/lifecycle/batches/batch_recovery.hpp"

#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/journal/mutation_coordinator.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/entry_identity.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle {
namespace {

std::unexpected<std::string> batch_recovery_required() {
  return std::unexpected(std::string(persistence::application_recovery_required_text));
}

// The identity of whatever is at the path, without following a link there.
base::MessageResult<persistence::EntryIdentity> identity_at(const std::filesystem::path& path) {
  auto text = CORVANE_TRY(persistence::entry_identity_text_of_path(path));
  auto identity = persistence::decode_stored_record<persistence::EntryIdentity>(text);
  if (!identity) return std::unexpected(identity.error().to_string());
  return std::move(*identity);
}

// Device and inode, and the birth time where both records have one: a folder that reused the
// inode number of a deleted one is not the same entry.
bool same_entry(const persistence::EntryIdentity& a, const persistence::EntryIdentity& b) {
  if (a.device != b.device || a.inode != b.inode) return false;
  return !a.birth_time || !b.birth_time || *a.birth_time == *b.birth_time;
}

// Records the new link; the caller removes it again when this fails.
base::MessageResult<void> record_created_link(
    std::string_view mutation_id, persistence::BatchMutation& batch,
    persistence::BatchTarget& target, const persistence::EntryIdentity& created,
    const std::optional<persistence::EntryIdentity>& former,
    const EntryIdentityRecorder& record_identity) {
  const std::string created_text = persistence::serialize_entry_identity(created);
  std::optional<std::string> former_text;
  if (former) former_text = persistence::serialize_entry_identity(*former);
  auto payload = persistence::encode_stored_record(batch);
  if (!payload) return std::unexpected(payload.error().to_string());
  if (!record_identity) return batch_recovery_required();
  return record_identity(target, created_text, former_text, mutation_id, *payload);
}

}  // namespace

base::MessageResult<persistence::MutationScope> scope_of_pending_mutation(
    std::string_view payload) {
  auto batch = persistence::decode_stored_record<persistence::BatchMutation>(payload);
  if (!batch) return std::unexpected(batch.error().to_string());
  return persistence::scope_of_entry_records(*batch);
}

base::MessageResult<void> recover_application_batch_rows(
    std::string_view mutation_id, persistence::BatchMutation& batch, std::size_t index,
    const EntryIdentityRecorder& record_identity) {
  if (index >= batch.targets.size()) return batch_recovery_required();
  persistence::BatchTarget& target = batch.targets[index];
  const persistence::AgentEntryPlan& entry = target.entry;

  // A look that fails (a folder on the way that cannot be searched) stops recovery with its
  // error; only an entry that is certainly absent is linked again.
  if (CORVANE_TRY(entry_exists(entry.entry_path))) {
    if (!target.created_identity) return batch_recovery_required();
    const auto found = CORVANE_TRY(identity_at(entry.entry_path));
    if (!same_entry(found, *target.created_identity)) return batch_recovery_required();
    const bool links =
        CORVANE_TRY(persistence::entry_links_to(entry.entry_path, entry.target_path));
    if (!links) return batch_recovery_required();
    return {};
  }

  if (entry.create_root)
    CORVANE_TRY(persistence::prepare_agent_root(entry.home_path, entry.root_path));
  CORVANE_TRY(persistence::create_entry_link(entry.target_path, entry.entry_path));
  const auto created = CORVANE_TRY(identity_at(entry.entry_path));
  const std::optional<persistence::EntryIdentity> former = target.created_identity;
  target.created_identity = created;

  auto recorded = record_created_link(mutation_id, batch, target, created, former, record_identity);
  if (recorded) return {};
  // Take back the link made here, but only while it is still that link.
  const auto now = CORVANE_TRY(identity_at(entry.entry_path));
  if (same_entry(now, created)) CORVANE_TRY(persistence::remove_entry_path(entry.entry_path));
  return recorded;
}

}  // namespace corvane::lifecycle
