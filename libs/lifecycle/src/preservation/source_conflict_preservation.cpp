/*
 * Moves all skills that share one edited stored artifact onto a new artifact with the changed
 * content, as a single journaled mutation. The request is first checked against the store; then
 * the row is inserted, the artifact staged and published, the members' entries switched and the
 * whole committed. Until the commit a failure is rolled back, afterwards the work only goes
 * forward. One payload carries the plan and progress through these steps and is journaled as
 * members advance, which lets recovery run the same rollback or completion from the stored row.
 */
#include "corvane/lifecycle/preservation/source_conflict_preservation.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>

#include "corvane/base/clock.hpp"
#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/lifecycle/content/content_change_commits.hpp"
#include "corvane/lifecycle/content/entry_transitions.hpp"
#include "corvane/lifecycle/content/skill_content_changes.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/lifecycle/entries/lifecycle_lookups.hpp"
#include "corvane/lifecycle/entries/stored_content.hpp"
#include "corvane/lifecycle/source_checks/source_check_store.hpp"
#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle::preservation {
namespace {

namespace fs = std::filesystem;

using content::apply_entry_transitions;
using content::content_mutation_scope;
using content::discard_transition_anchors;
using content::plan_entry_transitions;
using content::TransitionJournalStep;
using content::undo_entry_transitions;

// Recovery tells the two states apart by these same words, spelled out there as literals, so the
// spelling has to stay equal in both places.
constexpr std::string_view k_state_prepared = "prepared";
constexpr std::string_view k_state_committed = "committed";

// The hook is optional. A step is announced after its work has succeeded, so a name such as
// "published" means that the artifact is already in place.
void reached(const PreservationContext& context, std::string_view step) {
  if (context.step_reached) context.step_reached(step);
}

base::MessageResult<persistence::SourceConflictPreservationMutation> read_payload(
    std::string_view payload) {
  auto read =
      persistence::decode_stored_record<persistence::SourceConflictPreservationMutation>(payload);
  if (!read) return std::unexpected(read.error().to_string());
  return std::move(*read);
}

// The preview's members by center id; a center named twice counts once, so that a request that
// repeats one skill and leaves another out cannot pass the count.
std::map<std::string, const PreservationMember*> index_members(
    const std::vector<PreservationMember>& members) {
  // The values point into the given vector, which must stay unchanged while the map is used. A
  // request naming A twice against a store with A and B gives one key for two centers and is
  // refused by the count.
  std::map<std::string, const PreservationMember*> index;
  for (const PreservationMember& member : members) index.emplace(member.center_id, &member);
  return index;
}

bool same_entry_paths(const persistence::ContentMutation& planned,
                      const PreservationMember& member) {
  // Only the planned paths are sorted here; the member's list is compared as the request gave it.
  std::vector<fs::path> paths;
  paths.reserve(planned.entries.size());
  for (const persistence::EntryTransition& transition : planned.entries)
    paths.push_back(transition.entry_path);
  std::sort(paths.begin(), paths.end());
  return path_lists_eq(paths, member.entry_paths);
}

// Everything the request states is checked against the store here, before the row exists.
struct Planned {
  persistence::ContentBundle bundle;
  persistence::SourceConflictPreservationMutation payload;
};

// Refuses as stale unless three things hold: the center still has the expected artifact, the
// stored source check equals the one the request was built on, and the request's own revision and
// content hash agree with that check. The last test does not touch the store; it keeps a request
// from pairing a valid check with the facts of another one.
base::MessageResult<persistence::CenterSnapshot> check_requested_center(
    const persistence::StateStore& store, const SourceConflictPreservationRequest& request) {
  auto center = CORVANE_TRY(load_center_with_origin(store, request.center_id));
  if (!center || center->artifact_hash != request.expected_artifact_hash) {
    return persistence::fail(k_source_conflict_stale);
  }
  const auto stored = CORVANE_TRY(load_source_check(store, request.center_id));
  if (!stored || *stored != request.expected_check)
    return persistence::fail(k_source_conflict_stale);
  if (request.expected_check.source_revision != request.source_revision ||
      request.expected_check.observed_content_hash != request.source_content_hash) {
    return persistence::fail(k_source_conflict_stale);
  }
  return std::move(*center);
}

base::MessageResult<Planned> plan_preservation(const persistence::StateStore& store,
                                               const SourceConflictPreservationRequest& request) {
  const persistence::CenterSnapshot requested = CORVANE_TRY(check_requested_center(store, request));
  // The artifact is still filed under the expected hash although its content was edited. The hash
  // is therefore taken from what is read now, and an edit made since the request was built no
  // longer matches changed_artifact_hash.
  auto bundle = CORVANE_TRY(read_center_artifact(store, requested));
  if (!bundle || content_contracts::content_hash(*bundle) != request.changed_artifact_hash) {
    return persistence::fail(k_source_conflict_stale);
  }

  auto centers = CORVANE_TRY(list_skill_centers(store));
  // Every center on this artifact is kept, not just the requested one: they share the edited
  // content, so all of them have to move together.
  std::erase_if(centers, [&](const persistence::CenterSnapshot& center) {
    return center.artifact_hash != request.expected_artifact_hash;
  });
  // Ordering by id gives the members of the payload a fixed order, which the later steps follow
  // and the rollback reverses.
  std::sort(centers.begin(), centers.end(),
            [](const persistence::CenterSnapshot& a, const persistence::CenterSnapshot& b) {
              return a.id < b.id;
            });
  const auto members = index_members(request.members);
  // Equal counts and a match for each center below together prove that both sets are the same.
  // With centers A and B against members A and C the counts agree, but B is not found and the
  // request is stale.
  if (centers.size() != members.size()) return persistence::fail(k_source_conflict_stale);

  Planned planned;
  planned.bundle = std::move(*bundle);
  planned.payload.saved_artifact_hash = request.expected_artifact_hash;
  planned.payload.new_artifact_hash = request.changed_artifact_hash;
  for (const persistence::CenterSnapshot& center : centers) {
    const auto found = members.find(center.id);
    if (found == members.end() || found->second->name != center.name) {
      return persistence::fail(k_source_conflict_stale);
    }
    // Only the requested center gets the new source check; the others share the content but were
    // not checked, so theirs stays empty.
    std::optional<persistence::ContentSourceSnapshot> check;
    if (center.id == request.center_id) check = request.new_check;
    auto member = CORVANE_TRY(plan_entry_transitions(store, center, request.changed_artifact_hash,
                                                     persistence::k_reason_center_changes,
                                                     request.git_executable, true, check));
    // An entry added or removed since the request was built shows up here as a differing path
    // list.
    if (!same_entry_paths(member, *found->second))
      return persistence::fail(k_source_conflict_stale);
    planned.payload.mutations.push_back(std::move(member));
  }
  return planned;
}

// Inactive agents first, then the overlap with unfinished journal entries, member by member.
base::MessageResult<std::optional<PreservationBlocked>> check_members_free(
    const persistence::StateStore& store,
    const persistence::SourceConflictPreservationMutation& payload,
    const PreservationContext& context) {
  // Blocking agents come back as a value and an overlap as an error, while an empty optional means
  // free. The first member with inactive agents ends the loop. This has to run before the
  // preservation's own row is inserted, or that row would be among the unfinished ones.
  for (const persistence::ContentMutation& member : payload.mutations) {
    auto inactive = CORVANE_TRY(inactive_agents_using_center(store, member.center.id));
    if (inactive && !inactive->empty()) return PreservationBlocked{std::move(*inactive)};
    CORVANE_TRY(persistence::check_pending_mutation_overlap(store, content_mutation_scope(member),
                                                            context.pending_scope));
  }
  return std::optional<PreservationBlocked>();
}

// One counter over all members, so that no two replacements of one preservation share a
// staging name even when two skills keep entries in the same folder.
base::MessageResult<void> plan_replacements(
    persistence::SourceConflictPreservationMutation& payload, std::string_view operation_id) {
  std::size_t counter = 0;
  for (persistence::ContentMutation& member : payload.mutations) {
    for (persistence::EntryTransition& transition : member.entries) {
      // Entries that are not controlled get no replacement and use up no number. For one member
      // with a controlled and an uncontrolled entry and a second with one controlled entry, the
      // numbers are 0 and 1.
      if (!transition.controlled) continue;
      transition.replacement = CORVANE_TRY(new_entry_replacement(
          transition.entry_path, transition.new_target, operation_id, counter++));
    }
  }
  return {};
}

base::MessageResult<void> journal_candidate_checks(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::SourceConflictPreservationMutation& payload) {
  // The replacements must be planned by now, so that the stored row knows each staging name before
  // the disk is touched.
  auto text = persistence::encode_stored_record(payload);
  if (!text) return std::unexpected(text.error().to_string());
  std::vector<persistence::CandidateCheck> checks;
  for (const persistence::ContentMutation& member : payload.mutations) {
    // Each check refers to its member inside the payload, so the payload must not change until the
    // insertion below has returned.
    checks.push_back([&member](persistence::Connection& connection) -> base::MessageResult<void> {
      return check_candidate_unchanged(connection, member);
    });
  }
  return persistence::insert_content_mutation(store, operation_id, *text, checks);
}

// The disk and ledger work of a journaled preservation, up to and including its commit.
base::MessageResult<void> perform_preservation(
    const persistence::StateStore& store, std::string_view operation_id,
    persistence::SourceConflictPreservationMutation& payload,
    const persistence::StagedArtifact& staged, const PreservationContext& context) {
  // The new artifact has to be in its final place before any entry is switched over to it.
  CORVANE_TRY(persistence::library_text(
      persistence::publish_staged_artifact(store.content_root(), staged)));
  reached(context, "published");
  // Called back while a member's entries are being switched. Writing the member under the prepared
  // state keeps the row level with the disk, so recovery can undo what was done.
  const TransitionJournalStep journal =
      [&](const persistence::ContentMutation& member) -> base::MessageResult<void> {
    CORVANE_TRY(journal_prepared_preservation_member(store, operation_id, member));
    reached(context, "member_journaled");
    return {};
  };
  for (persistence::ContentMutation& member : payload.mutations) {
    // Without git a member keeps no version. With it, the previous ref is kept for the completion,
    // and the version is added only if one was recorded. The member is journaled again at once, so
    // that the row knows both before its entries change.
    if (member.git_executable) {
      auto recorded = CORVANE_TRY(
          persistence::record_mutation_content_version(store, *member.git_executable, member));
      member.previous_version_ref = std::move(recorded.previous_version_ref);
      if (recorded.version) member.versions.push_back(std::move(*recorded.version));
      CORVANE_TRY(journal_prepared_preservation_member(store, operation_id, member));
      reached(context, "version_recorded");
    }
    CORVANE_TRY(apply_entry_transitions(store, operation_id, member, journal));
    reached(context, "entries_switched");
  }
  // This is the last step here that can return an error, so the caller may treat any error from
  // this function as work to be rolled back.
  CORVANE_TRY(commit_source_conflict(payload, store, std::string(operation_id)));
  reached(context, "committed");
  return {};
}

base::MessageResult<void> discard_anchors(
    const persistence::SourceConflictPreservationMutation& payload) {
  for (const persistence::ContentMutation& member : payload.mutations) {
    CORVANE_TRY(discard_transition_anchors(member));
  }
  return {};
}

base::MessageResult<void> journal_member(const persistence::StateStore& store,
                                         std::string_view operation_id, std::string_view state,
                                         const persistence::ContentMutation& member) {
  return commit_source_conflict_member(store, std::string(operation_id), std::string(state),
                                       member);
}

}  // namespace

base::MessageResult<PreservationResult> store_preserve_source_conflict(
    const persistence::StateStore& store, const SourceConflictPreservationRequest& request,
    const PreservationContext& context) {
  // Held until the function returns, over planning, disk work and completion, because what the
  // plan has verified stays true only while no other mutation runs.
  auto lock = store.acquire_mutation_lock();
  if (!lock)
    return persistence::fail(lock.error().is_busy() ? std::string(k_busy) : lock.error().text());

  auto planned = CORVANE_TRY(plan_preservation(store, request));
  persistence::SourceConflictPreservationMutation& payload = planned.payload;
  // Noted before staging and stored with the row: it tells a rollback, perhaps in a later process,
  // whether the artifact was already there or comes from this preservation.
  payload.artifact_created = !CORVANE_TRY(
      entry_exists(persistence::artifact_path(store.content_root(), payload.new_artifact_hash)));
  // Blocked is an answer and not an error. Nothing has been journaled or staged yet, so there is
  // nothing to undo.
  if (auto blocked = CORVANE_TRY(check_members_free(store, payload, context))) {
    return PreservationResult(std::move(*blocked));
  }

  // The id names the journal row as well as the staged artifact and the replacements' staging, so
  // it is needed before either is planned.
  const std::string operation_id = base::Uuid::new_v7(base::SystemClock::instance()).to_string();
  CORVANE_TRY(plan_replacements(payload, operation_id));
  CORVANE_TRY(journal_candidate_checks(store, operation_id, payload));
  reached(context, "journaled");

  auto staged = persistence::stage_artifact(store.content_root(), operation_id, planned.bundle);
  if (!staged) {
    // Whatever the failed staging left under this operation's own name goes with it; only
    // then may the row say that nothing of the preservation remains.
    auto left = persistence::discard_staged_artifact(
        store.content_root(),
        staged_artifact_of(store.content_root(), operation_id, payload.new_artifact_hash));
    // Returning here leaves the row prepared, and recovery then rolls it back.
    if (!left) return std::unexpected(left.error().message());
    CORVANE_TRY(persistence::update_mutation_state(store, operation_id, "rolled_back"));
    return std::unexpected(staged.error().message());
  }
  reached(context, "staged");

  // If the rollback itself fails, its error is returned in place of the first one and the row
  // stays prepared for recovery. Only a full rollback marks the row and passes on the original
  // error.
  if (auto done = perform_preservation(store, operation_id, payload, *staged, context); !done) {
    CORVANE_TRY(roll_back_source_conflict_preservation(store, operation_id, payload, *staged));
    CORVANE_TRY(persistence::update_mutation_state(store, operation_id, "rolled_back"));
    return std::unexpected(done.error());
  }
  // What reached the edited folder through a link after it was copied goes where the links
  // lead now, before the completion may release that folder.
  for (const persistence::ContentMutation& member : payload.mutations) {
    content::carry_late_writes_over(store, member.center, planned.bundle, payload.new_artifact_hash,
                                    content::OldFolder::leave);
  }
  // The preservation has happened; recovery finishes a completion that fails here.
  (void)complete_source_conflict_preservation(store, operation_id, payload);

  SourceConflictPreservationOutcome outcome;
  outcome.operation_id = operation_id;
  for (const persistence::ContentMutation& member : payload.mutations) {
    outcome.center_ids.push_back(member.center.id);
  }
  // Follows from whether the request supplied git, without looking at the members' versions.
  outcome.versions_recorded = request.git_executable.has_value();
  return PreservationResult(std::move(outcome));
}

// Used right after the commit and again by recovery, so its steps may meet work already done. The
// row is marked completed after every step whose failure is reported; an earlier failure leaves it
// committed, and recovery runs the whole sequence again.
base::MessageResult<void> complete_source_conflict_preservation(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::SourceConflictPreservationMutation& payload) {
  for (const persistence::ContentMutation& member : payload.mutations) {
    for (const persistence::EntryTransition& transition : member.entries) {
      if (transition.replacement) CORVANE_TRY(finish_replacement(*transition.replacement));
    }
  }
  if (auto failed = persistence::remove_entry_staging(store.content_root(), operation_id))
    return persistence::fail(*failed);
  const persistence::VersionLedger ledger =
      persistence::version_ledger_of(store, store.process_owner());
  // The version ref moves only now, after the commit, so a rolled back preservation leaves it
  // alone. The last version in the list is the newest one, and the ref noted before it is passed
  // along. Members without git or without a recorded version are skipped.
  for (const persistence::ContentMutation& member : payload.mutations) {
    if (!member.git_executable || member.versions.empty()) continue;
    CORVANE_TRY(persistence::set_version_ref(ledger, *member.git_executable, member.center.id,
                                             member.previous_version_ref,
                                             member.versions.back().git_revision));
  }
  // Comes after the replacements are finished. The saved artifact goes only if nothing refers to
  // it any more.
  CORVANE_TRY(persistence::library_text(
      persistence::state_store_artifact_store(store)->release_stored_artifact_if_unreferenced(
          payload.saved_artifact_hash)));
  CORVANE_TRY(persistence::update_mutation_state(store, operation_id, "completed"));
  // A leftover anchor is harmless, and recovery of completed rows discards it again.
  (void)discard_anchors(payload);
  return {};
}

base::MessageResult<void> roll_back_source_conflict_preservation(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::SourceConflictPreservationMutation& payload,
    const persistence::StagedArtifact& staged) {
  // Members are undone in reverse order, the last one switched first. The loop also passes members
  // that the failure came before, so the undo has to accept a member whose entries were not
  // switched.
  for (auto member = payload.mutations.rbegin(); member != payload.mutations.rend(); ++member) {
    CORVANE_TRY(undo_entry_transitions(store, operation_id, *member, false));
  }
  if (auto failed = persistence::remove_entry_staging(store.content_root(), operation_id))
    return persistence::fail(*failed);
  // An artifact that was absent before belongs to this preservation and is released even if it was
  // already published. One that existed before may serve others, so only the staged copy is
  // discarded.
  if (payload.artifact_created) {
    return persistence::library_text(
        persistence::state_store_artifact_store(store)->release_staged_artifact(staged));
  }
  return persistence::library_text(
      persistence::discard_staged_artifact(store.content_root(), staged));
}

base::MessageResult<void> journal_prepared_preservation_member(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::ContentMutation& member) {
  return journal_member(store, operation_id, k_state_prepared, member);
}

// Used by recovery once the commit stands; journaling such a member as prepared would name a state
// that calls for a rollback.
base::MessageResult<void> journal_committed_preservation_member(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::ContentMutation& member) {
  return journal_member(store, operation_id, k_state_committed, member);
}

base::MessageResult<void> commit_preservation_source_check(
    persistence::Connection& connection, const persistence::ContentMutation& member) {
  return record_preserved_source_check(connection, member);
}

// Merges the scopes of all members from the payload alone, so the reach of a pending preservation
// can be told without opening the store.
base::MessageResult<persistence::MutationScope> preservation_scope(std::string_view payload) {
  const auto read = CORVANE_TRY(read_payload(payload));
  persistence::MutationScope scope;
  for (const persistence::ContentMutation& member : read.mutations) {
    persistence::merge_mutation_scope(scope, content_mutation_scope(member));
  }
  return scope;
}

base::MessageResult<bool> preservation_has_parked_entries(std::string_view payload) {
  const auto read = CORVANE_TRY(read_payload(payload));
  for (const persistence::ContentMutation& member : read.mutations) {
    for (const persistence::EntryTransition& transition : member.entries) {
      if (!transition.replacement) continue;
      const persistence::Replacement& replacement = *transition.replacement;
      // The staged old entry takes precedence and the anchor is looked at only when there is none;
      // with neither, nothing is parked. The first path that exists settles the answer, and a
      // failed look at the disk is returned as an error, not as false.
      const std::optional<fs::path>& parked =
          replacement.old_staging ? replacement.old_staging : replacement.anchor;
      if (parked && CORVANE_TRY(entry_exists(*parked))) return true;
    }
  }
  return false;
}

}  // namespace corvane::lifecycle::preservation
