/*
 * Checks agent entry plans against the database and the disk, and writes the rows that record an
 * applied or removed entry. verify_application_batch is the check made before work starts: it
 * reloads the center, then compares each target's stored application and a fresh look at its entry
 * with what the batch carries, so a change since planning is answered as stale.
 * inspect_agent_entry supplies that look by joining the managed_entries row with the state of the
 * path. The loaders reach the database through with_lifecycle_connection, while
 * write_application_rows works on a connection handed in by its caller.
 */
#include "corvane/lifecycle/entries/application_rows.hpp"

#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/entries/lifecycle_lookups.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/platform/fs/entry_link.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "entries/plan_links_entry.hpp"

namespace corvane::lifecycle {
namespace fs = std::filesystem;
namespace {

template <typename Body>
auto with_lifecycle_connection(const persistence::StateStore& store, Body&& body) {
  return persistence::with_connection<LifecycleFamily>(store.database(), std::forward<Body>(body));
}

// The components of a path without its last one; none when it has no last name.
std::optional<std::vector<std::string>> parent_components(const fs::path& path) {
  // A last component of "/" means the path is the root itself. Otherwise the last name is dropped,
  // so the list "/", "a", "b" becomes "/", "a"; a lone relative name would leave an empty list and
  // is answered as having no parent.
  auto components = platform::path_components(path.native());
  if (components.empty() || components.back() == "/") return std::nullopt;
  components.pop_back();
  if (components.empty()) return std::nullopt;
  return components;
}

// A failed lookup counts as no directory, so callers cannot tell a missing folder from one that
// could not be examined.
bool is_real_directory(const fs::path& path) {
  auto status = platform::resolve_entry(path);
  return status && status->is_directory();
}

// The result reads the other way round from a MessageResult: a value is the error message, and
// nullopt means the bundle is valid. ensure_target_state_current hands this function on as a
// callback.
std::optional<std::string> validate_bundle(const persistence::ContentBundle& bundle) {
  if (auto valid = content_contracts::validate_content_bundle(bundle); !valid) {
    return valid.error().message();
  }
  return std::nullopt;
}

// The entry's link classified against the row's recorded target.
base::MessageResult<EntryObservation> classify_link(const persistence::AgentEntryPlan& plan,
                                                    const platform::EntryStatus& status,
                                                    const fs::path& expected_target) {
  auto target = platform::read_link_target(plan.entry_path);
  if (!target) return persistence::fail(target.error().message);
  fs::path resolved = *target;
  // A relative target is meant from the folder that holds the link, not from the working
  // directory. For an entry /u/skills/x with the target ../store/a, the joined path
  // /u/skills/../store/a folds to /u/store/a, which can then be compared with the recorded target.
  if (resolved.is_relative()) {
    auto parent = parent_components(plan.entry_path);
    if (!parent) return persistence::fail(k_entry_has_no_parent);
    // The skill root holds no link (validate_agent_root), so ".." in the target can be folded
    // lexically without changing where the link leads.
    resolved = (plan.entry_path.parent_path() / *target).lexically_normal();
  }
  // Ownership is judged by the target the row recorded, not by the one now planned. A link that
  // leads anywhere else is occupied, even if it already leads to the planned folder.
  if (!paths_eq(resolved, expected_target)) {
    return EntryObservation::occupied(entry_kind_label(status));
  }
  // Broken is decided before current and stale, so a link whose folder is gone is managed_broken
  // even when the row already names the planned target. A target that cannot be inspected, or that
  // is not a directory, counts as broken too.
  auto target_status = platform::inspect_entry(expected_target);
  if (!target_status || !target_status->is_directory()) return EntryObservation::managed_broken();
  // The link is intact here, and only the recorded target is left to compare with the plan. If the
  // row records folder A and the plan wants A, the entry is current; if the plan wants B, it is
  // stale and can be retargeted.
  if (paths_eq(expected_target, plan.target_path)) return EntryObservation::managed_current();
  return EntryObservation::managed_stale();
}

// Keeps one intent row for each center and agent pair. Disabling stores enabled as false instead
// of deleting the row, so the choice stays on record after the application and managed entry rows
// are gone.
base::MessageResult<void> record_intent(persistence::Connection& connection,
                                        const ApplicationRows& rows, bool enabled) {
  CORVANE_TRY(persistence::statement_result(connection.execute(
      "INSERT INTO agent_skill_intents(center_id, agent_id, enabled) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(center_id, agent_id) DO UPDATE SET enabled=excluded.enabled",
      rows.center_id, rows.agent_id, enabled)));
  return {};
}

}  // namespace

base::MessageResult<std::optional<persistence::CenterSnapshot>> load_center_with_origin(
    const persistence::StateStore& store, const std::string& center_id) {
  // The LEFT JOIN keeps a center that has no origin and leaves its origin id empty; an inner join
  // would make such a center look missing.
  return with_lifecycle_connection(
      store,
      [&](persistence::Connection& c)
          -> base::MessageResult<std::optional<persistence::CenterSnapshot>> {
        // With several origins the smallest item id answers, as in the catalog listing, so a
        // batch planned from that listing does not read as stale.
        auto row = c.query_optional(
            "SELECT centers.id, centers.kind, centers.name, centers.artifact_hash, "
            "origins.item_id FROM centers LEFT JOIN origins ON origins.center_id = centers.id "
            "WHERE centers.id = ?1 ORDER BY origins.item_id LIMIT 1",
            persistence::read_columns<std::string, std::string, std::string, std::string,
                                      std::optional<std::string>>,
            center_id);
        // A failed query, a missing center and a found one are three separate answers. Only the
        // missing center gives an empty optional, which verify_application_batch then reports as
        // stale.
        if (!row) return persistence::fail(row.error().text());
        if (!*row) return std::optional<persistence::CenterSnapshot>();
        auto& [id, kind, name, hash, origin] = **row;
        // A row of another kind is an error and not an absent center, because the snapshot built
        // below is marked as a skill without further checks.
        if (kind != "skill")
          return persistence::fail(persistence::DatabaseError::invalid_query().text());
        return std::optional(
            persistence::CenterSnapshot{std::move(id), persistence::ContentKind::skill,
                                        std::move(name), std::move(hash), std::move(origin)});
      });
}

// An empty optional means that the center is not applied for this agent, and a failed query stays
// an error. verify_target_plan needs only the presence of the value, while
// verify_application_batch compares the whole record, so a changed artifact hash is noticed as
// well.
base::MessageResult<std::optional<AgentApplication>> load_agent_application(
    const persistence::StateStore& store, const std::string& center_id,
    const std::string& agent_id) {
  return with_lifecycle_connection(
      store,
      [&](persistence::Connection& c) -> base::MessageResult<std::optional<AgentApplication>> {
        auto row = c.query_optional(
            "SELECT center_id, agent_id, applied_artifact_hash FROM agent_applications "
            "WHERE center_id = ?1 AND agent_id = ?2",
            persistence::read_columns<std::string, std::string, std::string>, center_id, agent_id);
        if (!row) return persistence::fail(row.error().text());
        if (!*row) return std::optional<AgentApplication>();
        auto& [center, agent, hash] = **row;
        return std::optional(
            AgentApplication{std::move(center), std::move(agent), std::move(hash)});
      });
}

base::MessageResult<std::string> entry_name_of_path(const fs::path& entry_path) {
  auto components = platform::path_components(entry_path.native());
  if (components.empty()) return persistence::fail(k_entry_name_invalid);
  const std::string& last = components.back();
  // The name becomes a text key for the managed entry lookup, so it has to be valid UTF-8 and a
  // real name. The path /u/skills/foo gives "foo", while a path ending in ".." is refused because
  // it names no entry of its own.
  if (last.empty() || last == "/" || last == "." || last == ".." || !base::is_valid_utf8(last)) {
    return persistence::fail(k_entry_name_invalid);
  }
  return last;
}

base::MessageResult<std::string> entry_name_of(const persistence::AgentEntryPlan& plan) {
  return entry_name_of_path(plan.entry_path);
}

std::string entry_kind_label(const platform::EntryStatus& status) {
  // The link test comes first, so a link is labelled as a link whatever it leads to. Whatever is
  // neither link nor directory becomes "file". The words are more than display text:
  // verify_target_plan compares against "directory" when it accepts an adoption, so both places
  // must change together.
  if (status.is_symlink()) return "link";
  if (status.is_directory()) return "directory";
  return "file";
}

// Ownership is narrowed step by step: a managed row must exist for the agent and name, it must
// belong to this center and path, and the object on disk must have the recorded identity. Only
// then are the link target or the folder's contents examined. An entry that fails one of these
// tests is reported as occupied in some form, which keeps other people's files out of the managed
// states.
base::MessageResult<EntryObservation> inspect_agent_entry(const persistence::StateStore& store,
                                                          const std::string& center_id,
                                                          const persistence::AgentEntryPlan& plan) {
  const std::string name = CORVANE_TRY(entry_name_of(plan));
  auto row = with_lifecycle_connection(
      store,
      [&](persistence::Connection& c) -> base::MessageResult<std::optional<ManagedEntryLookup>> {
        return persistence::statement_result(query_managed_entry(c, plan.agent_id, name));
      });
  if (!row) return persistence::fail(row.error());

  auto status = platform::inspect_entry(plan.entry_path);
  if (!status) {
    // Absence is answered before the row is looked at, so a managed entry that someone deleted is
    // absent as well. Together with a stored application, that is the state repair_missing
    // expects.
    if (status.error().is_not_found()) return EntryObservation::absent();
    return persistence::fail(status.error().message);
  }
  const std::string label = entry_kind_label(*status);
  if (!*row) return EntryObservation::occupied(label);
  const ManagedEntryLookup& managed = **row;
  // The row was found by agent and name alone. It may therefore belong to another center, or
  // record the same name under a different path, and neither makes this entry ours.
  if (managed.center_id != center_id || !paths_eq(managed.entry_path, plan.entry_path)) {
    return EntryObservation::occupied(label);
  }
  auto same = persistence::recorded_identity_matches(plan.entry_path, managed.entry_identity_json);
  if (!same) return persistence::fail(same.error());
  if (!*same) {
    // Still not ours, but a link that leads where ours did is told apart: the user can be told
    // why and what to do about it.
    if (status->is_symlink()) {
      // An error from classify_link is dropped here on purpose of the fallback: the entry is
      // already known not to be ours, so the plain occupied answer below still holds.
      auto seen = classify_link(plan, *status, managed.expected_target_path);
      if (seen && seen->kind != EntryObservation::Kind::occupied) {
        return EntryObservation::occupied_by_other_link();
      }
    }
    return EntryObservation::occupied(label);
  }
  if (status->is_symlink()) return classify_link(plan, *status, managed.expected_target_path);
  // What remains is an entry that is not a link but carries the recorded identity. If its contents
  // equal the recorded target it is managed_stale, never managed_current, so it can be retargeted;
  // if they differ, it is treated as occupied and its contents are left alone.
  auto equal = persistence::trees_equal(plan.entry_path, managed.expected_target_path);
  if (!equal) return persistence::fail(equal.error());
  if (*equal) return EntryObservation::managed_stale();
  return EntryObservation::occupied(label);
}

// Tests the plan's own consistency first and looks at the agent root last. The root must lie under
// the home path, the entry directly in the root, and the target must be the store's folder for the
// center's artifact hash.
base::MessageResult<void> validate_entry_plan(const persistence::StateStore& store,
                                              const persistence::CenterSnapshot& center,
                                              const persistence::AgentEntryPlan& plan) {
  if (plan.agent_id.empty()) return persistence::fail(k_entry_plan_invalid);
  if (!plan.home_path.is_absolute() || !plan.root_path.is_absolute() ||
      !platform::path_starts_with(plan.root_path, plan.home_path)) {
    return persistence::fail(k_entry_plan_invalid);
  }
  auto parent = parent_components(plan.entry_path);
  // Comparing whole component lists admits direct children only. With the root /u/skills, the
  // entry /u/skills/foo passes, while /u/skills/a/foo fails because its parent has one component
  // more.
  if (!parent || *parent != platform::path_components(plan.root_path.native())) {
    return persistence::fail(k_entry_plan_invalid);
  }
  // The stored folder itself may be gone (removed by hand): a plan that only takes a link away
  // still holds, and one that links to it answers "center_content_missing" where it is checked.
  if (!paths_eq(plan.target_path,
                persistence::artifact_path(store.content_root(), center.artifact_hash))) {
    return persistence::fail(k_entry_plan_invalid);
  }
  return persistence::validate_agent_root(plan.home_path, plan.root_path);
}

// Finds the nearest existing folder at or above the root and tests that one, since it is where
// creation would begin. If the root is /u/a/skills and only /u exists, the walk stops at /u, and
// the check passes only when the plan may create the root and /u is writable.
base::MessageResult<void> check_agent_root_writable(const persistence::AgentEntryPlan& plan) {
  fs::path current = plan.root_path;
  for (;;) {
    if (platform::resolve_entry(current)) break;
    fs::path parent = current.parent_path();
    // At the top of the file system a path is its own parent, and a relative path runs out to an
    // empty one. Without this test the loop would not end.
    if (parent.empty() || parent == current) return persistence::fail("agent_root_unavailable");
    current = std::move(parent);
  }
  const bool is_root = paths_eq(current, plan.root_path);
  if (!is_root && !plan.create_root) return persistence::fail("agent_root_unwritable");
  // The folder is resolved a second time so that a failure is reported with its own message before
  // the write test.
  if (auto again = platform::resolve_entry(current); !again)
    return persistence::fail(again.error().message);
  auto writable = platform::directory_writable(current);
  if (!writable) return persistence::fail(writable.error().message);
  if (!*writable) return persistence::fail("agent_root_unwritable");
  return {};
}

// Looks at the entry and the stored application afresh and accepts a plan only in the state it was
// made for. Enabling needs both to be absent, repairing needs an application without an entry, and
// a mismatch is answered as stale so that the caller can plan again.
base::MessageResult<void> verify_target_plan(const persistence::StateStore& store,
                                             const persistence::CenterSnapshot& center,
                                             const persistence::AgentEntryPlan& plan,
                                             const persistence::ApplicationPlan& kind) {
  const EntryObservation seen = CORVANE_TRY(inspect_agent_entry(store, center.id, plan));
  const auto application = CORVANE_TRY(load_agent_application(store, center.id, plan.agent_id));
  const bool present = application.has_value();
  using Kind = EntryObservation::Kind;
  // Starting from false means that a kind which no case handles is refused.
  bool accepted = false;
  switch (kind.kind) {
    case persistence::ApplicationPlanKind::noop:
      accepted = true;
      break;
    case persistence::ApplicationPlanKind::enable:
      accepted = !present && seen.kind == Kind::absent;
      break;
    case persistence::ApplicationPlanKind::disable: {
      // Only our own entry is taken away; what the user put in its place stays, and the
      // application ends without touching it.
      const bool ours = seen.kind != Kind::absent && seen.kind != Kind::occupied;
      // The flag must agree with the disk in both directions. If the entry is now a user's folder,
      // ours is false, so a plan with remove_entry set is stale and one without it is accepted.
      accepted = present && (kind.remove_entry == ours);
      break;
    }
    case persistence::ApplicationPlanKind::repair_missing:
      accepted = present && seen.kind == Kind::absent;
      break;
    case persistence::ApplicationPlanKind::retarget_managed:
      // A managed_current entry is not accepted here, since there is nothing left to retarget.
      accepted = present && (seen.kind == Kind::managed_stale || seen.kind == Kind::managed_broken);
      break;
    case persistence::ApplicationPlanKind::adopt_same_content:
      // The whole observation is compared, label included, so a file or a link in the same place
      // cannot be adopted.
      accepted = !present && seen == EntryObservation::occupied("directory");
      break;
  }
  if (!accepted) return persistence::fail(k_application_state_stale);
  return {};
}

base::MessageResult<void> ensure_target_state_current(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center,
    const persistence::AgentEntryPlan& entry, const persistence::ApplicationPlan& plan,
    const std::optional<persistence::SameContentAdoption>& adoption,
    const fs::path& adopted_folder) {
  persistence::ApplicationStateCheck check;
  check.content_root = store.content_root();
  check.center_name = center.name;
  check.center_artifact_hash = center.artifact_hash;
  // This is the folder to compare, which need not be the entry's own path: a caller can name
  // another place where the adopted folder lies. verify_application_batch passes the entry path
  // itself.
  check.entry_path = adopted_folder;
  check.target_path = entry.target_path;
  check.plan = plan.kind;
  check.adoption = adoption;
  check.validate_bundle = validate_bundle;
  return persistence::ensure_application_state_current(check);
}

base::MessageResult<void> verify_application_batch(const persistence::StateStore& store,
                                                   const ApplicationBatch& batch) {
  // The checks below use this reloaded center and not the batch's copy. Name, artifact hash and
  // origin must all be unchanged, because the targets were planned from them.
  const auto center = CORVANE_TRY(load_center_with_origin(store, batch.center.id));
  if (!center || center->id != batch.center.id || center->name != batch.center.name ||
      center->artifact_hash != batch.center.artifact_hash ||
      center->origin_item_id != batch.center.origin_item_id) {
    return persistence::fail(k_application_state_stale);
  }
  if (batch.targets.empty()) return persistence::fail("no_detected_agents");
  for (std::size_t index = 0; index < batch.targets.size(); ++index) {
    const ApplicationTarget& target = batch.targets[index];
    CORVANE_TRY(validate_entry_plan(store, *center, target.entry));
    // Each target is compared with those before it, which covers every pair once. Two targets for
    // one agent or one path would both be checked against the same starting state, although the
    // first one's work would change it for the second.
    for (std::size_t earlier = 0; earlier < index; ++earlier) {
      const persistence::AgentEntryPlan& other = batch.targets[earlier].entry;
      if (other.agent_id == target.entry.agent_id ||
          paths_eq(other.entry_path, target.entry.entry_path)) {
        return persistence::fail(k_invalid_application_request);
      }
    }
    CORVANE_TRY(persistence::validate_agent_root(target.entry.home_path, target.entry.root_path));
    const auto application =
        CORVANE_TRY(load_agent_application(store, center->id, target.entry.agent_id));
    if (application != target.application) return persistence::fail(k_application_state_stale);
    const EntryObservation seen = CORVANE_TRY(inspect_agent_entry(store, center->id, target.entry));
    if (seen != target.observed) return persistence::fail(k_application_state_stale);
    CORVANE_TRY(verify_target_plan(store, *center, target.entry, target.plan));
    CORVANE_TRY(ensure_target_state_current(store, *center, target.entry, target.plan,
                                            target.adoption, target.entry.entry_path));
    // Stored content is required only of plans that make a link. Disabling must still work after
    // the content folder has been removed by hand.
    if (plan_links_entry(target.plan.kind)) {
      if (!is_real_directory(target.entry.target_path))
        return persistence::fail("center_content_missing");
      CORVANE_TRY(check_agent_root_writable(target.entry));
    } else if (target.plan.kind == persistence::ApplicationPlanKind::disable &&
               target.plan.remove_entry) {
      // Taking the link away writes the folder as making it does: a folder that may not be
      // written is named before anything starts, not met halfway as a failed step.
      CORVANE_TRY(check_agent_root_writable(target.entry));
    }
  }
  return {};
}

// Issues its statements one after another and opens no transaction, so whether they stand or fall
// together is up to the caller. A failure partway, such as a path that cannot be turned into text,
// can come after the application row has been written.
base::MessageResult<void> write_application_rows(persistence::Connection& connection,
                                                 const ApplicationRows& rows,
                                                 const persistence::ApplicationPlan& plan) {
  switch (plan.kind) {
    case persistence::ApplicationPlanKind::noop:
      return {};
    case persistence::ApplicationPlanKind::disable: {
      CORVANE_TRY(persistence::statement_result(connection.execute(
          "DELETE FROM agent_applications WHERE center_id = ?1 AND agent_id = ?2", rows.center_id,
          rows.agent_id)));
      // The managed row goes even when the plan leaves the entry on disk. From then on
      // inspect_agent_entry finds no row for it and reports it as occupied.
      CORVANE_TRY(persistence::statement_result(
          connection.execute("DELETE FROM managed_entries WHERE center_id = ?1 AND agent_id = ?2",
                             rows.center_id, rows.agent_id)));
      return record_intent(connection, rows, false);
    }
    case persistence::ApplicationPlanKind::enable:
    case persistence::ApplicationPlanKind::repair_missing:
    case persistence::ApplicationPlanKind::retarget_managed:
    case persistence::ApplicationPlanKind::adopt_same_content:
      break;
  }
  // The remaining kinds all leave a managed entry behind. The rows may claim it only if its
  // identity was noted at creation and the path still holds that same object; otherwise a later
  // disable could act on something put there by someone else.
  if (!rows.created_identity) return persistence::fail(k_application_recovery_required);
  auto current = platform::read_file_identity(rows.entry_path);
  if (!current) return persistence::fail(current.error().message);
  if (!persistence::entry_identity_matches(*rows.created_identity, *current)) {
    return persistence::fail(k_application_recovery_required);
  }
  CORVANE_TRY(persistence::statement_result(connection.execute(
      "INSERT INTO agent_applications (center_id, agent_id, applied_artifact_hash) "
      "VALUES (?1, ?2, ?3) ON CONFLICT(center_id, agent_id) DO UPDATE SET "
      "applied_artifact_hash = excluded.applied_artifact_hash",
      rows.center_id, rows.agent_id, rows.artifact_hash)));
  const std::string entry_path = CORVANE_TRY(persistence::utf8_path_text(rows.entry_path));
  const std::string target_path = CORVANE_TRY(persistence::utf8_path_text(rows.target_path));
  const std::string identity = persistence::serialize_entry_identity(*rows.created_identity);
  // In this statement ?1 is the agent and ?3 the center, unlike the others, so the argument order
  // matters. A conflict on center and agent replaces the old entry data, which is how a retargeted
  // link gets its new target and identity.
  CORVANE_TRY(persistence::statement_result(connection.execute(
      "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
      "expected_target_path, expected_artifact_hash, entry_identity_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(center_id, agent_id) DO UPDATE SET "
      "entry_name = excluded.entry_name, entry_path = excluded.entry_path, "
      "expected_target_path = excluded.expected_target_path, "
      "expected_artifact_hash = excluded.expected_artifact_hash, "
      "entry_identity_json = excluded.entry_identity_json",
      rows.agent_id, rows.entry_name, rows.center_id, entry_path, target_path, rows.artifact_hash,
      identity)));
  return record_intent(connection, rows, true);
}

persistence::MutationScope scope_of_application_batch(
    const std::vector<ApplicationBatch>& batches) {
  persistence::MutationScope scope;
  for (const ApplicationBatch& batch : batches) {
    scope.center_ids.insert(batch.center.id);
    // A center without an origin adds no item id.
    if (batch.center.origin_item_id) scope.item_ids.insert(*batch.center.origin_item_id);
    scope.skill_name_keys.insert(content_contracts::name_key(batch.center.name));
    for (const ApplicationTarget& target : batch.targets) {
      scope.agent_ids.insert(target.entry.agent_id);
      // The root is recorded and not the entry path, so batches that work in the same agent folder
      // name the same path.
      scope.paths.insert(target.entry.root_path);
    }
  }
  return scope;
}

}  // namespace corvane::lifecycle
