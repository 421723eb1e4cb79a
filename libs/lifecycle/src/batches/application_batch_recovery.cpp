#include "corvane/lifecycle/batches/application_batch_recovery.hpp"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/lifecycle/batches/application_commits.hpp"
#include "corvane/lifecycle/batches/application_requests.hpp"
#include "corvane/lifecycle/batches/batch_disk_steps.hpp"
#include "corvane/lifecycle/batches/batch_recovery.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "entries/plan_links_entry.hpp"

namespace corvane::lifecycle {
namespace {

using BatchRow = std::tuple<std::string, std::string, std::string>;

std::optional<std::string> identity_text(
    const std::optional<persistence::EntryIdentity>& identity) {
  if (!identity) return std::nullopt;
  return persistence::serialize_entry_identity(*identity);
}

EntryIdentityRecorder store_recorder(const persistence::StateStore& store) {
  return [&store](const persistence::BatchTarget& target, std::optional<std::string> new_identity,
                  std::optional<std::string> former_identity, std::string_view mutation_id,
                  std::string_view payload) -> base::MessageResult<void> {
    return update_entry_identity_and_payload(store, target, new_identity, former_identity,
                                             std::string(mutation_id), std::string(payload));
  };
}

// Every swap of a batch is complete before its commit, so a committed replacement whose link
// is not at the entry was taken away or replaced since, by the user or the agent: that is left
// as it is. Only a swap cut short with its link still at the staging name is carried through.
base::MessageResult<void> settle_committed_replacement(
    const persistence::Replacement& replacement) {
  if (CORVANE_TRY(replacement_link_matches(replacement, replacement.entry))) return {};
  if (!CORVANE_TRY(entry_exists(replacement.entry)) &&
      CORVANE_TRY(replacement_link_matches(replacement, replacement.staging))) {
    return recover_replacement(replacement);
  }
  return {};
}

base::MessageResult<void> roll_forward(const persistence::StateStore& store,
                                       std::string_view mutation_id,
                                       persistence::BatchMutation& mutation) {
  for (std::size_t index = 0; index < mutation.targets.size(); ++index) {
    persistence::BatchTarget& target = mutation.targets[index];
    if (!plan_links_entry(target.plan.kind)) continue;
    CORVANE_TRY(persistence::validate_agent_root(target.entry.home_path, target.entry.root_path));
    if (target.creation) {
      CORVANE_TRY(recover_committed_creation(store, mutation_id, mutation, index));
    } else if (target.replacement) {
      CORVANE_TRY(settle_committed_replacement(*target.replacement));
    } else {
      CORVANE_TRY(
          recover_application_batch_rows(mutation_id, mutation, index, store_recorder(store)));
    }
  }
  CORVANE_TRY(finish_application_batch(store.content_root(), mutation_id, mutation.targets));
  CORVANE_TRY(move_batch_state(store, mutation_id, "committed", "completed"));
  return discard_application_leftovers(mutation.targets);
}

}  // namespace

base::MessageResult<void> recover_committed_creation(const persistence::StateStore& store,
                                                     std::string_view mutation_id,
                                                     persistence::BatchMutation& mutation,
                                                     std::size_t index) {
  if (index >= mutation.targets.size() || !mutation.targets[index].creation) {
    return persistence::fail(k_application_recovery_required);
  }
  persistence::BatchTarget& target = mutation.targets[index];
  const persistence::EntryCreation& creation = *target.creation;
  if (CORVANE_TRY(entry_matches_creation(creation, creation.entry))) return {};
  // Whatever is at the entry now is not the batch's link: the user's, and left alone. The
  // change is settled without it (the skill's row reads the entry as occupied, for the user to
  // resolve like any other conflict); only the batch's own staging link goes.
  if (CORVANE_TRY(entry_exists(creation.entry))) return discard_staged_entry(creation);
  if (CORVANE_TRY(entry_matches_creation(creation, creation.staging))) {
    return publish_staged_entry(creation);
  }

  // The published link went missing after the commit. It is made again the way the batch made
  // it, staged and journaled before it is published, so that an interruption here leaves
  // nothing the journal cannot account for.
  CORVANE_TRY(remove_unrecorded_staging_link(creation.staging, creation.target));
  const persistence::AgentEntryPlan& entry = target.entry;
  if (entry.create_root)
    CORVANE_TRY(persistence::prepare_agent_root(entry.home_path, entry.root_path));
  persistence::EntryCreation rebuilt = creation;
  rebuilt.staged.reset();
  CORVANE_TRY(stage_entry_creation(rebuilt));
  const std::optional<persistence::EntryIdentity> former = target.created_identity;
  target.creation = rebuilt;
  target.created_identity = rebuilt.staged;
  auto payload = persistence::encode_stored_record(mutation);
  base::MessageResult<void> recorded =
      payload ? update_entry_identity_and_payload(store, target, identity_text(rebuilt.staged),
                                                  identity_text(former), std::string(mutation_id),
                                                  *payload)
              : persistence::fail(payload.error().to_string());
  if (!recorded) {
    CORVANE_TRY(discard_staged_entry(rebuilt));
    return recorded;
  }
  return publish_staged_entry(rebuilt);
}

base::MessageResult<void> recover_set_skill_applications(const persistence::StateStore& store,
                                                         std::string_view mutation_id,
                                                         std::string_view state,
                                                         std::string_view payload) {
  auto mutation = persistence::decode_stored_record<persistence::BatchMutation>(payload);
  if (!mutation) return persistence::fail(mutation.error().to_string());
  if (state == "prepared") {
    CORVANE_TRY(roll_back_application_batch(store.content_root(), mutation_id, *mutation));
    return move_batch_state(store, mutation_id, "prepared", "rolled_back");
  }
  if (state == "completed") return discard_application_leftovers(mutation->targets);
  if (state == "committed") return roll_forward(store, mutation_id, *mutation);
  return persistence::fail(k_application_recovery_required);
}

base::MessageResult<void> recover_application_batches(const persistence::StateStore& store) {
  auto rows = persistence::with_connection<LifecycleFamily>(
      store.database(),
      [&](persistence::Connection& c) -> base::MessageResult<std::vector<BatchRow>> {
        return persistence::statement_result(
            c.query_all("SELECT id, state, payload FROM mutations WHERE kind = ?1 AND state IN "
                        "('prepared', 'committed', 'completed') ORDER BY id",
                        persistence::read_columns<std::string, std::string, std::string>,
                        std::string(k_set_skill_applications)));
      });
  if (!rows) return persistence::fail(rows.error());
  for (const auto& [id, state, payload] : *rows) {
    CORVANE_TRY(recover_set_skill_applications(store, id, state, payload));
  }
  return {};
}

base::MessageResult<persistence::MutationScope> pending_set_skill_applications_scope(
    std::string_view payload) {
  return scope_of_pending_mutation(payload);
}

base::MessageResult<bool> set_skill_applications_cleanup_pending(std::string_view payload) {
  return application_batch_has_leftovers(payload);
}

}  // namespace corvane::lifecycle
