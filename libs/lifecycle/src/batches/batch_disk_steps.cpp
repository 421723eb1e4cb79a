#include "corvane/lifecycle/batches/batch_disk_steps.hpp"

#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvane/base/digest_memo.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/base/try.hpp"
#include "corvane/lifecycle/batches/application_commits.hpp"
#include "corvane/lifecycle/entries/entry_backup_steps.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::lifecycle {
namespace fs = std::filesystem;
namespace {

void notify(const BatchStepObserver& observe, BatchStep step, std::size_t target) {
  if (observe) observe(step, target);
}

base::MessageResult<void> persist(const persistence::StateStore& store, std::string_view request_id,
                                  const persistence::BatchMutation& mutation) {
  auto payload = persistence::encode_stored_record(mutation);
  if (!payload) return persistence::fail(payload.error().to_string());
  return persistence::update_prepared_payload(store, request_id, *payload);
}

base::MessageResult<void> stage_target(persistence::BatchTarget& target, std::size_t index,
                                       const BatchStepObserver& observe) {
  if (target.replacement) {
    notify(observe, BatchStep::staging, index);
    return stage_replacement(*target.replacement);
  }
  const persistence::AgentEntryPlan& entry = target.entry;
  CORVANE_TRY(persistence::validate_agent_root(entry.home_path, entry.root_path));
  if (entry.create_root)
    CORVANE_TRY(persistence::prepare_agent_root(entry.home_path, entry.root_path));
  notify(observe, BatchStep::staging, index);
  auto staged = stage_entry_creation(*target.creation);
  target.created_identity = target.creation->staged;
  return staged;
}

base::MessageResult<void> stage_batch(const persistence::StateStore& store,
                                      std::string_view request_id,
                                      persistence::BatchMutation& mutation,
                                      const BatchStepObserver& observe) {
  base::MessageResult<void> outcome;
  bool staged_any = false;
  for (std::size_t index = 0; index < mutation.targets.size() && outcome; ++index) {
    persistence::BatchTarget& target = mutation.targets[index];
    if (!target.replacement && !target.creation) continue;
    outcome = stage_target(target, index, observe);
    notify(observe, BatchStep::made, index);
    staged_any = true;
  }
  if (!staged_any) return outcome;
  // One journal write for all staged links, before any of them is published and before a
  // failure counts, so a rollback knows every identity recorded. A link made at one of the
  // batch's own staging names but not journaled yet is recognised by its name and target, so
  // the identities need not be written target by target, which would rewrite the whole payload
  // once per target.
  CORVANE_TRY(persist(store, request_id, mutation));
  notify(observe, BatchStep::staged, 0);
  return outcome;
}

// Whether the creation's entry path holds something that is not the creation's own link.
bool occupied_by_another(const persistence::EntryCreation& creation) {
  auto present = entry_exists(creation.entry);
  if (!present || !*present) return false;
  auto ours = entry_matches_creation(creation, creation.entry);
  return ours && !*ours;
}

base::MessageResult<void> publish_target(const persistence::StateStore& store,
                                         std::string_view request_id,
                                         persistence::BatchMutation& mutation, std::size_t index) {
  persistence::BatchTarget& target = mutation.targets[index];
  const persistence::AgentEntryPlan& entry = target.entry;
  switch (target.plan.kind) {
    case persistence::ApplicationPlanKind::noop:
      return {};
    case persistence::ApplicationPlanKind::disable:
      if (!target.plan.remove_entry) return {};
      if (!target.backup) return persistence::fail(k_application_recovery_required);
      return move_entry_to_backup(*target.backup);
    case persistence::ApplicationPlanKind::retarget_managed:
    case persistence::ApplicationPlanKind::adopt_same_content:
      if (!target.replacement) return persistence::fail(k_application_recovery_required);
      return complete_replacement(*target.replacement);
    case persistence::ApplicationPlanKind::enable:
    case persistence::ApplicationPlanKind::repair_missing:
      break;
  }
  if (entry.create_root)
    CORVANE_TRY(persistence::prepare_agent_root(entry.home_path, entry.root_path));
  if (target.creation) {
    auto published = publish_staged_entry(*target.creation);
    // Something took the entry's name after the plan was checked: the state changed under the
    // batch, which rolls back and leaves that object where it is.
    if (!published && occupied_by_another(*target.creation)) {
      return persistence::fail(k_application_state_stale);
    }
    return published;
  }
  // A payload planned without a staged creation: the link is made in place and journaled at
  // once, before the next target is touched.
  CORVANE_TRY(persistence::create_entry_link(entry.target_path, entry.entry_path));
  target.created_identity = CORVANE_TRY(read_entry_identity(entry.entry_path));
  return persist(store, request_id, mutation);
}

base::MessageResult<void> publish_batch(const persistence::StateStore& store,
                                        std::string_view request_id,
                                        persistence::BatchMutation& mutation,
                                        const BatchStepObserver& observe) {
  for (std::size_t index = 0; index < mutation.targets.size(); ++index) {
    const persistence::BatchTarget& target = mutation.targets[index];
    const persistence::AgentEntryPlan& entry = target.entry;
    CORVANE_TRY(persistence::validate_agent_root(entry.home_path, entry.root_path));
    CORVANE_TRY(verify_target_plan(store, target.center, entry, target.plan));
    CORVANE_TRY(ensure_target_state_current(store, target.center, entry, target.plan,
                                            target.adoption, entry.entry_path));
    notify(observe, BatchStep::publishing, index);
    CORVANE_TRY(publish_target(store, request_id, mutation, index));
    notify(observe, BatchStep::published, index);
  }
  return {};
}

// The rollback of a target without a disk record, from the private staging path of its
// position.
base::MessageResult<void> roll_back_unrecorded_target(const fs::path& content_root,
                                                      std::string_view request_id,
                                                      const persistence::BatchTarget& target,
                                                      std::size_t index) {
  const persistence::AgentEntryPlan& entry = target.entry;
  const fs::path parked =
      batch_staging_path(content_root, request_id) / std::to_string(index) / "entry";
  const bool parked_present =
      platform::resolve_entry(parked).has_value() || platform::inspect_entry(parked).has_value();
  const persistence::ApplicationPlanKind kind = target.plan.kind;
  if (parked_present) {
    if (CORVANE_TRY(entry_exists(entry.entry_path))) {
      if (kind != persistence::ApplicationPlanKind::retarget_managed) {
        return persistence::fail(k_application_recovery_required);
      }
      CORVANE_TRY(remove_entry_if_links_to(entry.entry_path, entry.target_path));
    }
    return rename_entry_path(parked, entry.entry_path);
  }
  if (kind != persistence::ApplicationPlanKind::enable &&
      kind != persistence::ApplicationPlanKind::repair_missing) {
    return {};
  }
  if (!CORVANE_TRY(entry_exists(entry.entry_path))) return {};
  // Without a journaled identity the batch cannot prove that it made what is there.
  if (!target.created_identity) return persistence::fail(k_application_recovery_required);
  const persistence::EntryIdentity found = CORVANE_TRY(read_entry_identity(entry.entry_path));
  if (!same_entry_identity(*target.created_identity, found)) {
    return persistence::fail(k_application_recovery_required);
  }
  return remove_entry_if_links_to(entry.entry_path, entry.target_path);
}

base::MessageResult<void> roll_back_target(const fs::path& content_root,
                                           std::string_view request_id,
                                           const persistence::BatchTarget& target,
                                           std::size_t index) {
  const persistence::AgentEntryPlan& entry = target.entry;
  CORVANE_TRY(persistence::validate_agent_root(entry.home_path, entry.root_path));
  // Without a journaled staging identity nothing was published (publication starts only once
  // every staged link is journaled), so the entry itself was never touched by the batch: only
  // its own staging link can be left, and whatever is at the entry stays as it is.
  if (target.creation) {
    if (!target.creation->staged) {
      return remove_unrecorded_staging_link(target.creation->staging, target.creation->target);
    }
    return undo_entry_creation(*target.creation);
  }
  if (target.replacement) {
    if (!target.replacement->staged) {
      return remove_unrecorded_staging_link(target.replacement->staging,
                                            target.replacement->target);
    }
    return undo_replacement(*target.replacement);
  }
  if (target.backup) {
    // No backup means the move never happened (or what it moved is gone): nothing of the
    // batch's is left to put back, whatever is at the entry now.
    if (!CORVANE_TRY(entry_exists(target.backup->backup))) return {};
    return restore_entry_from_backup(*target.backup);
  }
  return roll_back_unrecorded_target(content_root, request_id, target, index);
}

// Removes a folder the batch made when it is empty; gone or filled meanwhile is left alone.
base::MessageResult<void> remove_created_folder(const fs::path& folder) {
  auto removed = platform::remove_empty_directory(folder);
  if (removed) return {};
  const int error = removed.error().code;
  if (error == ENOENT || error == ENOTEMPTY || error == EEXIST) return {};
  return persistence::fail(removed.error().message);
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The path that is left over after completion: the parked entry, else the anchor.
std::optional<fs::path> replacement_leftover(const persistence::Replacement& replacement) {
  if (replacement.old_staging) return replacement.old_staging;
  return replacement.anchor;
}

}  // namespace

fs::path batch_staging_path(const fs::path& content_root, std::string_view request_id) {
  return content_root / ".entries" / std::string(request_id);
}

base::MessageResult<void> remove_unrecorded_staging_link(const fs::path& staging,
                                                         const fs::path& target) {
  if (!CORVANE_TRY(entry_exists(staging))) return {};
  if (!CORVANE_TRY(persistence::entry_links_to(staging, target)))
    return persistence::fail(k_application_recovery_required);
  return persistence::remove_entry_path(staging);
}

namespace {

// Where the batch replaced an entry of an agent's folder (the agent's own copy of the library
// skill's content, or a link of ours to other content), the agent's folder, which holds both the
// link and the entry moved aside, is flushed before the commit, after which the entry moved
// aside goes. A link made where nothing was (or a link of ours taken away) leaves nothing of the
// user's to lose: the journal and the next check settle it.
base::MessageResult<void> flush_published_batch(const persistence::BatchMutation& mutation) {
  std::set<fs::path> folders;
  for (const persistence::BatchTarget& target : mutation.targets) {
    const persistence::ApplicationPlanKind kind = target.plan.kind;
    if (kind != persistence::ApplicationPlanKind::adopt_same_content &&
        kind != persistence::ApplicationPlanKind::retarget_managed) {
      continue;
    }
    folders.insert(target.entry.entry_path.parent_path());
  }
  for (const fs::path& folder : folders) CORVANE_TRY(flush_entry_folder(folder));
  return {};
}

}  // namespace

base::MessageResult<void> apply_application_batch(const persistence::StateStore& store,
                                                  std::string_view request_id,
                                                  persistence::BatchMutation& mutation,
                                                  const ApplicationStateGuard& guard,
                                                  const BatchStepObserver& observe) {
  auto changed = [&]() -> base::MessageResult<void> {
    CORVANE_TRY(stage_batch(store, request_id, mutation, observe));
    CORVANE_TRY(publish_batch(store, request_id, mutation, observe));
    CORVANE_TRY(flush_published_batch(mutation));
    if (guard) CORVANE_TRY(guard());
    return commit_application_mutation(mutation, store, std::string(request_id));
  }();
  if (changed) return {};
  if (!roll_back_application_batch(store.content_root(), request_id, mutation)) {
    return persistence::fail(k_application_recovery_required);
  }
  CORVANE_TRY(move_batch_state(store, request_id, "prepared", "rolled_back"));
  return changed;
}

base::MessageResult<void> finish_application_batch(
    const fs::path& content_root, std::string_view request_id,
    const std::vector<persistence::BatchTarget>& targets) {
  for (const persistence::BatchTarget& target : targets) {
    // A committed link that the user has since replaced by something of their own is settled:
    // theirs stays, and the skill's row reads it as an occupied entry from now on. Only a link
    // that is gone altogether is left for recovery to make again.
    if (target.creation &&
        !CORVANE_TRY(entry_matches_creation(*target.creation, target.creation->entry)) &&
        !CORVANE_TRY(entry_exists(target.creation->entry))) {
      return persistence::fail(k_application_recovery_required);
    }
    // Likewise a swapped-in link taken away or replaced since: what is there stays, and only
    // the entry it replaced, parked under the batch's name, goes as it would have.
    if (target.replacement) {
      const persistence::Replacement& replacement = *target.replacement;
      if (CORVANE_TRY(replacement_link_matches(replacement, replacement.entry))) {
        CORVANE_TRY(finish_replacement(replacement));
      } else {
        CORVANE_TRY(remove_replaced_original(replacement));
      }
    }
    if (target.backup) CORVANE_TRY(remove_entry_backup(*target.backup));
  }
  return remove_batch_staging(content_root, request_id);
}

base::MessageResult<void> roll_back_application_batch(const fs::path& content_root,
                                                      std::string_view request_id,
                                                      const persistence::BatchMutation& mutation) {
  for (std::size_t index = mutation.targets.size(); index-- > 0;) {
    CORVANE_TRY(roll_back_target(content_root, request_id, mutation.targets[index], index));
  }
  for (const fs::path& folder : mutation.missing_directories) {
    CORVANE_TRY(remove_created_folder(folder));
  }
  return remove_batch_staging(content_root, request_id);
}

base::MessageResult<void> discard_application_leftovers(
    const std::vector<persistence::BatchTarget>& targets) {
  for (const persistence::BatchTarget& target : targets) {
    const persistence::AgentEntryPlan& entry = target.entry;
    if (target.creation && CORVANE_TRY(entry_exists(target.creation->staging))) {
      CORVANE_TRY(persistence::validate_agent_root(entry.home_path, entry.root_path));
      CORVANE_TRY(discard_staged_entry(*target.creation));
    }
    if (!target.replacement) continue;
    const persistence::Replacement& replacement = *target.replacement;
    if (replacement.old_staging && CORVANE_TRY(entry_exists(*replacement.old_staging))) {
      // The parked entry outlived the finish: it goes only while it is still the entry the
      // batch replaced.
      CORVANE_TRY(persistence::validate_agent_root(entry.home_path, entry.root_path));
      CORVANE_TRY(remove_replaced_original(replacement));
    }
    if (replacement.anchor && CORVANE_TRY(entry_exists(*replacement.anchor))) {
      CORVANE_TRY(persistence::validate_agent_root(entry.home_path, entry.root_path));
      CORVANE_TRY(discard_replacement_anchor(replacement));
    }
  }
  return {};
}

namespace {

// What the leftover test of one payload looks at, target by target: decoding a batch's record
// is most of the test's cost, and a finished change's payload never changes while every skills
// list asks again. The disk is still looked at each time.
struct TargetProbe {
  // Kept as text: a path's parts would take several times the room, for every payload kept.
  std::string home;
  std::string root;
  std::optional<std::string> creation_staging;  // present exactly when the target creates
  bool replaces = false;
  std::optional<std::string> replacement_leftover;
};
using PayloadProbe = base::MessageResult<std::vector<TargetProbe>>;

PayloadProbe probe_of_payload(std::string_view payload) {
  auto mutation = persistence::decode_stored_record<persistence::BatchMutation>(payload);
  if (!mutation) return std::unexpected(mutation.error().to_string());
  std::vector<TargetProbe> probes;
  probes.reserve(mutation->targets.size());
  for (const persistence::BatchTarget& target : mutation->targets) {
    TargetProbe probe;
    probe.home = target.entry.home_path.native();
    probe.root = target.entry.root_path.native();
    if (target.creation) probe.creation_staging = target.creation->staging.native();
    if (target.replacement) {
      probe.replaces = true;
      if (auto leftover = replacement_leftover(*target.replacement)) {
        probe.replacement_leftover = leftover->native();
      }
    }
    probes.push_back(std::move(probe));
  }
  return probes;
}

// The probes by the payload's digest, for the payloads met lately.
std::shared_ptr<const PayloadProbe> probe_of_kept_payload(std::string_view payload) {
  static base::DigestMemo<std::shared_ptr<const PayloadProbe>> kept(4096);
  const base::Sha256Digest digest = base::sha256(payload);
  if (auto known = kept.find(digest)) return std::move(*known);
  auto probe = std::make_shared<const PayloadProbe>(probe_of_payload(payload));
  kept.keep(digest, probe);
  return probe;
}

}  // namespace

base::MessageResult<bool> application_batch_has_leftovers(std::string_view payload) {
  const std::shared_ptr<const PayloadProbe> probe = probe_of_kept_payload(payload);
  if (!*probe) return persistence::fail(probe->error());
  for (const TargetProbe& target : **probe) {
    // Only whether something is left is asked, so the agent's root is not checked first: one
    // made a link since (left out of every change) would otherwise keep a change that left
    // nothing behind listed as unfinished, with nothing for recovery to do. What is left there
    // keeps it listed, and recovery checks the root before it touches anything.
    if (target.creation_staging) {
      if (CORVANE_TRY(entry_exists(fs::path(*target.creation_staging)))) return true;
    }
    if (target.replaces) {
      if (target.replacement_leftover &&
          CORVANE_TRY(entry_exists(fs::path(*target.replacement_leftover))))
        return true;
    }
  }
  return false;
}

base::MessageResult<void> remove_batch_staging(const fs::path& content_root,
                                               std::string_view request_id) {
  // The id names a folder under the store; it never reaches outside it.
  if (!plain_name(request_id)) return persistence::fail(k_invalid_application_request);
  return persistence::remove_entry_path(batch_staging_path(content_root, request_id));
}

base::MessageResult<void> remove_entry_if_links_to(const fs::path& entry, const fs::path& target) {
  auto status = platform::inspect_entry(entry);
  if (!status) {
    if (status.error().is_not_found()) return {};
    return persistence::fail(status.error().message);
  }
  if (!CORVANE_TRY(persistence::entry_links_to(entry, target)))
    return persistence::fail(k_application_recovery_required);
  return persistence::remove_entry_path(entry);
}

base::MessageResult<void> move_batch_state(const persistence::StateStore& store,
                                           std::string_view request_id, std::string_view from,
                                           std::string_view to) {
  return persistence::with_immediate_transaction<LifecycleFamily>(
      store.database(), [&](persistence::Connection& c) -> base::MessageResult<void> {
        const std::size_t moved = CORVANE_TRY(persistence::statement_result(
            c.execute("UPDATE mutations SET state = ?3 WHERE id = ?1 AND kind = ?4 AND state = ?2",
                      std::string(request_id), std::string(from), std::string(to),
                      std::string(k_set_skill_applications))));
        if (moved != 1) return persistence::fail(k_application_recovery_required);
        return {};
      });
}

}  // namespace corvane::lifecycle
