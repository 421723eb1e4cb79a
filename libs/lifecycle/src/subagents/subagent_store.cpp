/*
 * Stores subagents and their installations, and guards changes to them against stale views.
 * check_subagent_configuration compares a mutation with the stored state, and
 * commit_subagent_configuration writes the rows and marks the journal entry committed in one
 * transaction. The equality functions at the end decide what counts as unchanged. The removal
 * listing joins subagents to a content item through its name key.
 */
#include "corvane/lifecycle/subagents/subagent_store.hpp"

#include <algorithm>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/value.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::lifecycle {
namespace {

using content_contracts::Subagent;
using content_contracts::SubagentInstallation;

std::string storage_failed() { return std::string(persistence::subagent_storage_failed_text); }
std::string state_invalid() { return std::string(subagent_state_invalid_text); }
std::string state_stale() { return std::string(subagent_state_stale_text); }
std::string name_conflict() { return std::string(subagent_name_conflict_text); }

// Replaces any database error with the one storage text, dropping its detail. The void case is
// split off because there is no value to move out.
template <typename T>
base::MessageResult<T> storage(persistence::DbResult<T> result) {
  if (!result) return std::unexpected(storage_failed());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The store's lock in the library repository's words, as text.
base::MessageResult<persistence::ConnectionGuard> lock_connection_text(
    const persistence::StateStore& store) {
  // A failed lock keeps its own message, unlike the statements that go through storage.
  auto guard = store.database().lock_state_connection();
  if (!guard) return std::unexpected(guard.error().message());
  return std::move(*guard);
}

// Text is compared exactly, while a keyed entry needs the same key path and an equivalent JSON
// value.
bool same_content(const content_contracts::NativeConfigContent& a,
                  const content_contracts::NativeConfigContent& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == content_contracts::NativeConfigContent::Kind::text) return a.text == b.text;
  return a.keys == b.keys && json::equivalent(a.value, b.value);
}

// The pointer leads into the state passed in, so it is valid only as long as that state lives and
// its list is not changed.
const Subagent* find_subagent(const persistence::SubagentsState& state, std::string_view id) {
  for (const auto& subagent : state.subagents) {
    if (subagent.id == id) return &subagent;
  }
  return nullptr;
}

// An installation is identified by the pair of subagent and agent; neither id is enough alone. The
// result points into the caller's list.
const SubagentInstallation* find_subagent_installation(
    std::span<const SubagentInstallation> installations, std::string_view subagent_id,
    std::string_view agent_id) {
  for (const auto& installation : installations) {
    if (installation.subagent_id == subagent_id && installation.agent_id == agent_id) {
      return &installation;
    }
  }
  return nullptr;
}

base::MessageResult<std::string> installation_text(const SubagentInstallation& installation) {
  auto text = persistence::encode_stored_record(installation);
  if (!text) return std::unexpected(state_invalid());
  return std::move(*text);
}

// Only the change's own entry, still prepared, may become committed: rows stored for an entry
// that recovery already rolled back would describe native files that were restored.
constexpr std::string_view mark_committed_sql =
    "UPDATE mutations SET state='committed' WHERE id=?1 AND kind='configure_subagents' AND "
    "state='prepared'";

}  // namespace

json::Status read_json(json::Reader& reader, RemovalSubagentReference& out) {
  return json::RecordReader("RemovalSubagentReference")
      .required("subagentId", out.subagent_id)
      .required("name", out.name)
      .required("revision", out.revision)
      .required("agentIds", out.agent_ids)
      .read(reader);
}

json::Status write_json(std::string& out, const RemovalSubagentReference& reference) {
  return json::ObjectWriter(out)
      .field("subagentId", reference.subagent_id)
      .field("name", reference.name)
      .field("revision", reference.revision)
      .field("agentIds", reference.agent_ids)
      .finish();
}

// The guard lives until the return value is built, so the whole state is read under one lock.
base::MessageResult<persistence::SubagentsState> load_subagents(
    const persistence::StateStore& store) {
  auto guard = CORVANE_TRY(lock_connection_text(store));
  return persistence::load_subagents_state(guard.connection());
}

// Needs a transaction opened by the caller: it runs many statements and returns at the first
// failure, leaving earlier ones for the caller to undo. Subagents are written before
// installations, and removed subagents go last, after their installation changes.
base::MessageResult<void> save_subagent_rows(persistence::Connection& connection,
                                             const persistence::SubagentMutation& mutation) {
  for (const auto& change : mutation.subagents) {
    // A change without a new record is a removal, left to the last loop.
    if (!change.after) continue;
    const Subagent& after = *change.after;
    CORVANE_TRY(storage(connection.execute(
        "INSERT INTO subagents(id,name,normalized_name,description,role_prompt,revision) "
        "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(id) DO UPDATE SET name=excluded.name,"
        "normalized_name=excluded.normalized_name,description=excluded.description,"
        "role_prompt=excluded.role_prompt,revision=excluded.revision",
        after.id, after.name, content_contracts::name_key(after.name), after.description,
        after.role_prompt, after.revision)));
    // Members are replaced as a set. Going from members a and b to b and c deletes both old rows,
    // then inserts b and c.
    CORVANE_TRY(
        storage(connection.execute("DELETE FROM subagent_skills WHERE subagent_id=?1", after.id)));
    for (const auto& member : after.members) {
      CORVANE_TRY(storage(
          connection.execute("INSERT INTO subagent_skills(subagent_id,skill_kind,skill_name_key) "
                             "VALUES(?1,'skill',?2)",
                             after.id, member.name_key)));
    }
  }
  for (const auto& change : mutation.installations) {
    // The old record names the row if there is one, otherwise the new one does; a change with
    // neither is invalid.
    const auto& key = change.before ? change.before : change.after;
    if (!key) return std::unexpected(state_invalid());
    // Deleting first lets one path serve all cases: an addition deletes nothing and inserts, a
    // replacement does both, and a removal stops after the delete.
    CORVANE_TRY(storage(connection.execute(
        "DELETE FROM subagent_installations WHERE subagent_id=?1 AND agent_id=?2", key->subagent_id,
        key->agent_id)));
    if (change.after) {
      const std::string text = CORVANE_TRY(installation_text(*change.after));
      CORVANE_TRY(storage(connection.execute(
          "INSERT INTO subagent_installations(subagent_id,agent_id,configuration_json) "
          "VALUES(?1,?2,?3)",
          change.after->subagent_id, change.after->agent_id, text)));
    }
  }
  for (const auto& change : mutation.subagents) {
    // Only pure removals pass: an old record and no new one.
    if (!change.before || change.after) continue;
    CORVANE_TRY(
        storage(connection.execute("DELETE FROM subagents WHERE id=?1", change.before->id)));
  }
  return {};
}

// The rows and the journal state change together or not at all, so a committed entry means its
// rows are stored. The lock is held from before BEGIN to after the rollback step.
base::MessageResult<void> commit_subagent_configuration(
    const persistence::StateStore& store, const persistence::SubagentMutation& mutation,
    std::string_view journal_entry_id) {
  auto guard = CORVANE_TRY(lock_connection_text(store));
  persistence::Connection& connection = guard.connection();
  // IMMEDIATE takes the write lock at the start, so a competing writer shows up here and not
  // halfway through the rows.
  if (auto begun = persistence::detail::run_control_statement(connection, "BEGIN IMMEDIATE");
      !begun) {
    return std::unexpected(persistence::store_error_message(
        persistence::StateStoreError::from_database(begun.error())));
  }
  // The lambda catches the early returns of CORVANE_TRY. Without it a failed statement would leave
  // this function directly and skip the rollback below.
  auto body = [&]() -> base::MessageResult<void> {
    CORVANE_TRY(save_subagent_rows(connection, mutation));
    const std::size_t marked =
        CORVANE_TRY(storage(connection.execute(mark_committed_sql, journal_entry_id)));
    // Zero rows means the entry is missing, of another kind or no longer prepared. The error comes
    // before COMMIT, so the rows just written are undone.
    if (marked != 1) return std::unexpected(state_invalid());
    if (auto committed = persistence::detail::run_control_statement(connection, "COMMIT");
        !committed) {
      return std::unexpected(persistence::store_error_message(
          persistence::StateStoreError::from_database(committed.error())));
    }
    return {};
  };
  auto result = body();
  // Runs on success too, when COMMIT has already closed the transaction; after a failure it drops
  // the partial work.
  persistence::detail::roll_back_if_open(connection);
  return result;
}

// Writes nothing. All comparisons use one copy of the state, loaded once, and the first mismatch
// ends the check.
base::MessageResult<void> check_subagent_configuration(
    const persistence::StateStore& store, const persistence::SubagentMutation& mutation) {
  const persistence::SubagentsState stored = CORVANE_TRY(load_subagents(store));

  // Subagents the mutation relied on must still exist and be equal.
  for (const auto& observed : mutation.observed_subagents) {
    const Subagent* current = find_subagent(stored, observed.id);
    if (current == nullptr || !subagent_eq(*current, observed)) {
      return std::unexpected(state_stale());
    }
  }
  // The whole installation list of a subagent must match, so one added or removed since the
  // mutation was prepared is noticed even if no change names it.
  for (const auto& [subagent_id, expected] : mutation.installation_sets) {
    const auto current =
        content_contracts::installations_of_subagent(stored.installations, subagent_id);
    if (!installation_lists_eq(current, expected)) return std::unexpected(state_stale());
  }
  for (const auto& change : mutation.subagents) {
    const auto& key = change.before ? change.before : change.after;
    if (!key) return std::unexpected(state_invalid());
    const Subagent* current = find_subagent(stored, key->id);
    // With an old record, the stored one must equal it; without one, the id must still be unused.
    if (change.before ? (current == nullptr || !subagent_eq(*current, *change.before))
                      : current != nullptr) {
      return std::unexpected(state_stale());
    }
    if (change.after) {
      if (change.after->id != key->id) return std::unexpected(name_conflict());
      const std::string new_key = content_contracts::name_key(change.after->name);
      for (const auto& other : stored.subagents) {
        // Names collide by key, not by spelling. The subagent itself is skipped, so keeping its
        // name or changing only its spelling is allowed. The comparison is with stored names, so a
        // name that another change in the same mutation gives up still conflicts.
        if (other.id != key->id && content_contracts::name_key(other.name) == new_key) {
          return std::unexpected(name_conflict());
        }
      }
    }
  }
  for (const auto& change : mutation.installations) {
    const auto& key = change.before ? change.before : change.after;
    if (!key) return std::unexpected(state_invalid());
    const SubagentInstallation* current =
        find_subagent_installation(stored.installations, key->subagent_id, key->agent_id);
    if (change.before ? (current == nullptr || !installation_eq(*current, *change.before))
                      : current != nullptr) {
      return std::unexpected(state_stale());
    }
    // A change must stay on its own pair, because saving deletes by the old pair and inserts by
    // the new one. Moving from agent a1 to a2 would write a row for a2 that was never compared
    // with the stored state.
    if (change.after && (change.after->agent_id != key->agent_id ||
                         change.after->subagent_id != key->subagent_id)) {
      return std::unexpected(state_invalid());
    }
  }
  return {};
}

base::MessageResult<std::vector<RemovalSubagentReference>> list_subagents_using_center(
    const persistence::StateStore& store, std::string_view center_id) {
  const persistence::SubagentsState stored = CORVANE_TRY(load_subagents(store));
  const auto center = CORVANE_TRY(load_center_with_origin(store, std::string(center_id)));
  std::vector<RemovalSubagentReference> references;
  // An unknown item gives an empty list, not an error.
  if (!center) return references;
  const std::string key = content_contracts::name_key(center->name);
  for (const auto& subagent : stored.subagents) {
    // Members hold only a name key, so the item's name is turned into the same form before
    // comparing.
    const bool uses = std::any_of(subagent.members.begin(), subagent.members.end(),
                                  [&](const auto& member) { return member.name_key == key; });
    if (!uses) continue;
    RemovalSubagentReference reference{subagent.id, subagent.name, subagent.revision, {}};
    // A subagent that uses the item but is installed nowhere is still listed, with no agent ids.
    for (const auto& installation : stored.installations) {
      if (installation.subagent_id == subagent.id) {
        reference.agent_ids.push_back(installation.agent_id);
      }
    }
    references.push_back(std::move(reference));
  }
  return references;
}

// The revision is compared along with the content, so a record saved again with the same text but
// a new revision counts as changed.
bool subagent_eq(const Subagent& a, const Subagent& b) {
  return a.revision == b.revision && a.id == b.id && a.name == b.name &&
         a.description == b.description && a.role_prompt == b.role_prompt && a.members == b.members;
}

// Paths follow the platform's comparison rule, not plain string equality. Files are compared by
// position, so the same files in another order are unequal; the size test first keeps the index
// within both lists.
bool installation_eq(const SubagentInstallation& a, const SubagentInstallation& b) {
  if (a.revision != b.revision || a.subagent_id != b.subagent_id || a.agent_id != b.agent_id ||
      !platform::paths_equal(a.home_path, b.home_path) || a.files.size() != b.files.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    if (!platform::paths_equal(a.files[i].path, b.files[i].path) ||
        !same_content(a.files[i].content, b.files[i].content)) {
      return false;
    }
  }
  return true;
}

// Order matters here as well. The size test must come first, since this form of std::equal takes
// no end for the second list and would read past a shorter one.
bool installation_lists_eq(std::span<const SubagentInstallation> a,
                           std::span<const SubagentInstallation> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), installation_eq);
}

}  // namespace corvane::lifecycle
