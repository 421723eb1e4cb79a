/*
 * Writes the database side of a skill's content change: the center moves from its old artifact
 * hash to the new one, and its versions, applications, entries, origins and source check follow.
 * Functions that take a Connection work inside the caller's transaction, while those that take
 * just a StateStore open one, so the rows and the mutation's state change together. Key updates
 * name the hash, target or state they expect and require exactly one changed row, which is how a
 * change made meanwhile is noticed. Entry identities are compared with the disk as they are
 * recorded, so the new entries must be in place before a commit starts.
 */
#include "corvane/lifecycle/content/content_change_commits.hpp"

#include "corvane/lifecycle/entries/lifecycle_lookups.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/lifecycle/source_checks/source_check_store.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/library_catalog.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::lifecycle {
namespace {

// commit_source_conflict spells this kind out inside its SQL, so a change of the text has to be
// made in both places.
constexpr const char* k_preserve_source_conflict = "preserve_source_conflict";

// A refused or failed source check write, as the bare text of the refusal.
std::string source_check_failure_text(const ManagedStateError& error) {
  if (error.kind() == ManagedStateError::Kind::failed) return error.detail();
  return error.text();
}

base::MessageResult<void> store_member_source_check(persistence::Connection& c,
                                                    const persistence::ContentMutation& mutation) {
  // No source check means the stored one is deleted, so a check of the former content does not
  // stay beside the new content. A skill that had no row is no error, as the count is not looked
  // at.
  if (!mutation.source_check) {
    CORVANE_TRY(persistence::statement_result(
        c.execute("DELETE FROM source_checks WHERE center_id = ?1", mutation.center.id)));
    return {};
  }
  if (auto stored = upsert_source_check(c, mutation.center.id, *mutation.source_check); !stored) {
    return persistence::fail(source_check_failure_text(stored.error()));
  }
  return {};
}

base::MessageResult<void> insert_versions(persistence::Connection& c,
                                          const persistence::ContentMutation& mutation) {
  // An empty list writes nothing and succeeds; the first insert that fails ends the loop and fails
  // the caller's commit.
  for (const persistence::PreparedContentVersion& version : mutation.versions) {
    CORVANE_TRY(persistence::statement_result(c.execute(
        "INSERT INTO content_versions (id, center_id, artifact_hash, git_revision, reason, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        version.id, version.center_id, version.artifact_hash, version.git_revision, version.reason,
        version.created_at)));
  }
  return {};
}

// This text goes into expected_target_path, which record_entry_identity later compares with the
// text of the transition's new_target. Both go through utf8_path_text, and they must come out the
// same or no row is found.
base::MessageResult<std::string> expected_target_text(const persistence::StateStore& store,
                                                      const std::string& artifact_hash) {
  return persistence::utf8_path_text(
      persistence::artifact_path(store.content_root(), artifact_hash));
}

}  // namespace

base::MessageResult<void> check_candidate_unchanged(persistence::Connection& connection,
                                                    const persistence::ContentMutation& mutation) {
  if (!mutation.candidate_item_id) return {};
  auto hash = CORVANE_TRY(persistence::statement_result(
      query_candidate_content_hash(connection, *mutation.candidate_item_id)));
  // A candidate that is gone is stale, and one with an empty hash passes because there is nothing
  // to compare. For a new hash h2, a candidate at h2 passes and one at h1 is stale.
  if (!hash || (!hash->empty() && *hash != mutation.new_artifact_hash)) {
    return persistence::fail(k_stale_candidate);
  }
  return {};
}

// Makes the candidate the skill's one remaining origin. With origins A and B and candidate B, the
// decision on A goes back to pending, A's origin row is deleted and B is linked. Without a
// candidate the origins stay as they are.
base::MessageResult<void> adopt_candidate_origin(persistence::Connection& connection,
                                                 const persistence::ContentMutation& mutation) {
  // Checked on the same connection as the writes below, so the candidate that is linked is the one
  // that was compared.
  CORVANE_TRY(check_candidate_unchanged(connection, mutation));
  if (!mutation.candidate_item_id) return {};
  const std::string& center = mutation.center.id;
  const std::string& candidate = *mutation.candidate_item_id;
  // This has to run before the delete below: the subquery finds the displaced items through their
  // origins rows, and once those are gone no decision would be reset.
  CORVANE_TRY(persistence::statement_result(connection.execute(
      "UPDATE decisions SET decision = 'pending' WHERE item_id IN (SELECT item_id FROM origins "
      "WHERE center_id = ?1 AND item_id != ?2)",
      center, candidate)));
  CORVANE_TRY(persistence::statement_result(connection.execute(
      "DELETE FROM origins WHERE center_id = ?1 AND item_id != ?2", center, candidate)));
  if (auto linked = persistence::link_item_to_skill_center(connection, center, candidate);
      !linked) {
    return persistence::fail(linked.error().message());
  }
  return {};
}

// Stores the identity of an agent's entry after confirming that the disk still shows it. The row
// is looked up by its expected target, so managed_entries must already hold the transition's
// new_target when this runs.
base::MessageResult<void> record_entry_identity(persistence::Connection& connection,
                                                const std::string& center_id,
                                                const persistence::EntryTransition& transition,
                                                const persistence::EntryIdentity& expected) {
  auto current = platform::read_file_identity(transition.entry_path);
  if (!current) return persistence::fail(current.error().message);
  // An entry replaced since the identity was taken is not recorded as the skill's own; the caller
  // is told that recovery is needed instead.
  if (!persistence::entry_identity_matches(expected, *current))
    return persistence::fail("application_recovery_required");
  const std::string target = CORVANE_TRY(persistence::utf8_path_text(transition.new_target));
  const std::size_t changed = CORVANE_TRY(persistence::statement_result(connection.execute(
      "UPDATE managed_entries SET entry_identity_json = ?3 WHERE center_id = ?1 AND "
      "agent_id = ?2 AND expected_target_path = ?4",
      center_id, transition.agent_id, persistence::serialize_entry_identity(expected), target)));
  // Zero rows means that the agent's entry row is gone or expects another target, so the identity
  // would have been stored nowhere.
  if (changed != 1) return persistence::fail("application_recovery_required");
  return {};
}

base::MessageResult<void> record_transition_identities(
    persistence::Connection& connection, const persistence::ContentMutation& mutation) {
  for (const persistence::EntryTransition& transition : mutation.entries) {
    // A transition that is not controlled gets no identity recorded. A controlled one must carry a
    // replacement with its staged identity, since that is the value compared with the disk.
    if (!transition.controlled) continue;
    if (!transition.replacement || !transition.replacement->staged) {
      return persistence::fail("application_recovery_required");
    }
    CORVANE_TRY(record_entry_identity(connection, mutation.center.id, transition,
                                      *transition.replacement->staged));
  }
  return {};
}

// Adds a rule that commit_center_content does not apply: a source check given here must name the
// artifact hash the member is moving to. A check made against h1 is refused when the member moves
// to h2. A member without a source check passes and has its stored row deleted.
base::MessageResult<void> record_preserved_source_check(
    persistence::Connection& connection, const persistence::ContentMutation& member) {
  if (member.source_check) {
    if (!member.source_check->checked_artifact_hash) {
      return persistence::fail("source check is missing its center Artifact hash");
    }
    if (*member.source_check->checked_artifact_hash != member.new_artifact_hash) {
      return persistence::fail("source check is not bound to the preserved Artifact");
    }
  }
  return store_member_source_check(connection, member);
}

// Runs inside the caller's transaction and leaves the mutation's own state to the caller. The
// order matters near the end: the identities are recorded after managed_entries has its new
// target, because that target is part of their lookup.
base::MessageResult<void> commit_center_content(const persistence::StateStore& store,
                                                persistence::Connection& connection,
                                                const persistence::ContentMutation& mutation) {
  CORVANE_TRY(insert_versions(connection, mutation));
  // The old hash in the condition makes this a compare and swap. If the snapshot says h1 but the
  // row has moved on to h3, no row changes and the commit fails instead of overwriting h3.
  const std::size_t moved = CORVANE_TRY(persistence::statement_result(connection.execute(
      "UPDATE centers SET artifact_hash = ?2 WHERE id = ?1 AND artifact_hash = ?3",
      mutation.center.id, mutation.new_artifact_hash, mutation.center.artifact_hash)));
  if (moved != 1) return persistence::fail(k_center_changed_while_publishing);
  // Applications and entries of this skill move whatever hash they held before;
  // commit_source_conflict is narrower and moves those still at the old hash.
  CORVANE_TRY(persistence::statement_result(connection.execute(
      "UPDATE agent_applications SET applied_artifact_hash = ?2 WHERE center_id = ?1",
      mutation.center.id, mutation.new_artifact_hash)));
  const std::string target = CORVANE_TRY(expected_target_text(store, mutation.new_artifact_hash));
  CORVANE_TRY(persistence::statement_result(connection.execute(
      "UPDATE managed_entries SET expected_target_path = ?2, expected_artifact_hash = ?3 "
      "WHERE center_id = ?1",
      mutation.center.id, target, mutation.new_artifact_hash)));
  CORVANE_TRY(adopt_candidate_origin(connection, mutation));
  CORVANE_TRY(record_transition_identities(connection, mutation));
  return store_member_source_check(connection, mutation);
}

// The content rows and the step from prepared to committed share one transaction, so a reader of
// the journal does not find a committed change whose rows were not written.
base::MessageResult<void> commit_content_change(const persistence::StateStore& store,
                                                const persistence::ContentMutation& mutation,
                                                const std::string& mutation_id) {
  return in_lifecycle_transaction(
      store, [&](persistence::Connection& c) -> base::MessageResult<void> {
        CORVANE_TRY(commit_center_content(store, c, mutation));
        // Only the prepared row of this change may move: a row that recovery rolled back meanwhile,
        // or none at all, means the file work behind these rows is not there.
        const std::size_t committed = CORVANE_TRY(persistence::statement_result(c.execute(
            "UPDATE mutations SET state = 'committed' WHERE id = ?1 AND state = 'prepared' AND "
            "kind IN ('sync_skill', 'restore_skill')",
            mutation_id)));
        if (committed != 1)
          return persistence::fail("content change mutation is no longer prepared");
        return {};
      });
}

// The members share one transaction, so a single stale member fails the commit for the others as
// well. The mutation row moves once, after the loop.
base::MessageResult<void> commit_source_conflict(
    const persistence::SourceConflictPreservationMutation& payload,
    const persistence::StateStore& store, const std::string& mutation_id) {
  return in_lifecycle_transaction(
      store, [&](persistence::Connection& c) -> base::MessageResult<void> {
        for (const persistence::ContentMutation& member : payload.mutations) {
          CORVANE_TRY(insert_versions(c, member));
          const std::size_t moved = CORVANE_TRY(persistence::statement_result(c.execute(
              "UPDATE centers SET artifact_hash = ?2 WHERE id = ?1 AND artifact_hash = ?3",
              member.center.id, member.new_artifact_hash, member.center.artifact_hash)));
          if (moved != 1) return persistence::fail(k_source_conflict_stale);
          // Rows at another hash are left alone. For a member going from h1 to h2, an application
          // at h1 moves and one at h0 stays.
          CORVANE_TRY(persistence::statement_result(c.execute(
              "UPDATE agent_applications SET applied_artifact_hash = ?2 WHERE center_id = ?1 AND "
              "applied_artifact_hash = ?3",
              member.center.id, member.new_artifact_hash, member.center.artifact_hash)));
          const std::string target =
              CORVANE_TRY(expected_target_text(store, member.new_artifact_hash));
          // An entry skipped here because its hash differs keeps its old target. If it also
          // belongs to a controlled transition, record_transition_identities finds no row with the
          // new target and the commit fails.
          CORVANE_TRY(persistence::statement_result(c.execute(
              "UPDATE managed_entries SET expected_target_path = ?2, expected_artifact_hash = ?3 "
              "WHERE center_id = ?1 AND expected_artifact_hash = ?4",
              member.center.id, target, member.new_artifact_hash, member.center.artifact_hash)));
          CORVANE_TRY(adopt_candidate_origin(c, member));
          CORVANE_TRY(record_transition_identities(c, member));
          CORVANE_TRY(record_preserved_source_check(c, member));
        }
        // A row that is no longer prepared, or is of another kind, gives a count of zero, and the
        // work done for the members above fails with it.
        const std::size_t committed = CORVANE_TRY(persistence::statement_result(c.execute(
            "UPDATE mutations SET state = 'committed' WHERE id = ?1 AND state = 'prepared' AND "
            "kind = 'preserve_source_conflict'",
            mutation_id)));
        if (committed != 1)
          return persistence::fail("source conflict mutation is no longer prepared");
        return {};
      });
}

// Replaces one member inside the stored payload of a source conflict, leaving the mutation's state
// as it is. Reading, changing and writing happen in one transaction, so an update to another
// member is not lost in between.
base::MessageResult<void> commit_source_conflict_member(
    const persistence::StateStore& store, const std::string& mutation_id,
    const std::string& expected_state, const persistence::ContentMutation& member) {
  return in_lifecycle_transaction(
      store, [&](persistence::Connection& c) -> base::MessageResult<void> {
        auto text = CORVANE_TRY(persistence::statement_result(c.query_optional(
            "SELECT payload FROM mutations WHERE id = ?1 AND state = ?2 AND kind = ?3",
            persistence::read_first_column<std::string>, mutation_id, expected_state,
            k_preserve_source_conflict)));
        // A missing row covers three cases alike: an unknown id, another kind, or a state other
        // than the caller expected.
        if (!text) return persistence::fail("source conflict mutation has changed state");
        auto payload =
            persistence::decode_stored_record<persistence::SourceConflictPreservationMutation>(
                *text);
        if (!payload) return persistence::fail(payload.error().to_string());
        bool replaced = false;
        for (persistence::ContentMutation& existing : payload->mutations) {
          // Members are matched by center id and replaced where they stand, so the order is kept:
          // with centers a, b and c, a new b gives a, the new b, c. The search stops at the first
          // match.
          if (existing.center.id == member.center.id) {
            existing = member;
            replaced = true;
            break;
          }
        }
        // A center that is not in the payload is an error and is not appended, so this cannot
        // widen the set of skills that the mutation covers.
        if (!replaced) return persistence::fail("source conflict mutation member is missing");
        auto encoded = persistence::encode_stored_record(*payload);
        if (!encoded) return persistence::fail(encoded.error().to_string());
        // The state is named again in the condition, and a count other than one fails, so the
        // payload is not written over a mutation that has moved on.
        const std::size_t changed = CORVANE_TRY(persistence::statement_result(c.execute(
            "UPDATE mutations SET payload = ?2 WHERE id = ?1 AND state = ?3 AND kind = ?4",
            mutation_id, *encoded, expected_state, k_preserve_source_conflict)));
        if (changed != 1) return persistence::fail("source conflict mutation has changed state");
        return {};
      });
}

base::MessageResult<void> record_entry_identity_transaction(
    const persistence::StateStore& store, const std::string& center_id,
    const std::vector<persistence::EntryTransition>& entries, std::size_t index,
    const persistence::EntryIdentity& identity) {
  // The index comes from the caller and is checked before entries is read; one past the end asks
  // for recovery. In a list of two, 0 and 1 are accepted and 2 is refused.
  if (index >= entries.size()) return persistence::fail("application_recovery_required");
  return record_restored_entry_identity(store, center_id, entries[index], identity);
}

// Records a single identity in a transaction of its own, outside a content commit. The row must
// already expect the transition's new_target, as nothing here updates the target first.
base::MessageResult<void> record_restored_entry_identity(
    const persistence::StateStore& store, const std::string& center_id,
    const persistence::EntryTransition& transition, const persistence::EntryIdentity& identity) {
  return in_lifecycle_transaction(
      store, [&](persistence::Connection& c) -> base::MessageResult<void> {
        return record_entry_identity(c, center_id, transition, identity);
      });
}

}  // namespace corvane::lifecycle
