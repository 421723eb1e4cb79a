/*
 * Turns a target snapshot into the journal that the publication, finish and roll-back steps work
 * from. The skills are hashed first, and their distinct contents become artifacts. The hashes then
 * serve to refuse changes that touch inactive agents and to plan the skill entries. The planned
 * entries in turn tell the native file planning where a subagent's skills will be found, so these
 * stages can't change places. A failure at any stage returns an error in place of the journal.
 */
#include "corvane/lifecycle/imports/snapshot_import_planning.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvane/base/shared_work.hpp"
#include "corvane/base/try.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/import_entries/import_entries_planning.hpp"
#include "corvane/lifecycle/imports/native_import_planning.hpp"
#include "corvane/lifecycle/imports/snapshot_import_content.hpp"
#include "corvane/lifecycle/native_config/native_config_files.hpp"
#include "corvane/lifecycle/native_config/native_config_planning.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/persistence/snapshot/subagent_member_entry.hpp"
#include "corvane/persistence/subagents/subagent_rows.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/snapshot_format/snapshot_validation.hpp"

namespace corvane::lifecycle {
namespace {

namespace fs = std::filesystem;
namespace sf = snapshot_format;
using Kind = AccountImportError::Kind;
using Public = sync_contracts::AccountImportError;

// A large library's skills are hashed on up to four threads, each taking the next.
constexpr std::size_t k_skills_hashed_per_thread = 16;
constexpr std::size_t k_most_hashing_threads = 4;

// Keeps a busy database apart from the other read errors, which become a state failure. Failing to
// get the connection lock does not pass through here; the callers report that as a state failure
// directly.
AccountImportError plan_read_failure(persistence::DatabaseError error) {
  return persistence::StateStoreError::from_database(std::move(error)).is_busy()
             ? AccountImportError(Kind::busy)
             : AccountImportError(Kind::state_failure);
}

std::unexpected<AccountImportError> planned_device_conflict() {
  return std::unexpected(AccountImportError(Kind::device_conflict));
}

// The entry planning's failures as the import reports them: a disk that does not fit the plan
// is a device conflict, the import's own inconsistency a state failure.
AccountImportError entries_failure(const import_entries::ImportEntriesFailure& failure) {
  switch (failure.kind) {
    case import_entries::ImportEntriesFailure::Kind::stale:
      return import_entries::device_conflict_of(failure);
    case import_entries::ImportEntriesFailure::Kind::busy:
      return AccountImportError(Kind::busy);
    case import_entries::ImportEntriesFailure::Kind::journal:
      // A journal failure that carries its own error hands it on unchanged; one without it falls
      // through to the general state failure below.
      if (failure.journal_error) return *failure.journal_error;
      break;
    case import_entries::ImportEntriesFailure::Kind::storage:
    case import_entries::ImportEntriesFailure::Kind::recovery:
      break;
  }
  return AccountImportError(Kind::state_failure);
}

// 64 hex digits with or without "v2-", the digits in lower case; none for anything else.
std::optional<std::string> lower_artifact_hash(std::string_view hash) {
  // The prefix is kept in the result but not counted in the length, so 64 digits and the prefix
  // with 64 digits both pass, while the two forms stay different strings. The prefix itself must
  // match exactly.
  std::string out;
  if (hash.starts_with(content_contracts::k_content_hash_prefix)) {
    out = content_contracts::k_content_hash_prefix;
    hash.remove_prefix(content_contracts::k_content_hash_prefix.size());
  }
  if (hash.size() != 64) return std::nullopt;
  for (char c : hash) {
    if (c >= '0' && c <= '9') {
      out.push_back(c);
    } else if (c >= 'a' && c <= 'f') {
      out.push_back(c);
    } else if (c >= 'A' && c <= 'F') {
      // Shifts an upper-case digit by its distance from 'A': 'C' is 2 past 'A', which gives 'c'.
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// An agent the target does not know, a skill the agent has no intent for and an intent set to
// false all give the same answer: not enabled.
bool intent_enabled(const sf::AccountSnapshot& target, const std::string& agent_id,
                    const std::string& key) {
  const auto agent = target.agents.find(agent_id);
  if (agent == target.agents.end()) return false;
  const auto intent = agent->second.skill_intents.find(key);
  return intent != agent->second.skill_intents.end() && intent->second;
}

// One row of either query in check_changed_uses. For a managed entry recorded_hash is the expected
// hash, for an application the applied one; only the managed entries have theirs compared.
struct ManagedEntryUse {
  std::string agent_id;
  std::string skill_key;
  std::string recorded_hash;
  std::string center_id;
};

// Passes when the store gives no list of agents or an empty one; otherwise the error carries the
// agents' ids. A failed lookup is a state failure, so an unanswered question never counts as a
// pass.
AccountImportResult<void> refuse_inactive_users(const persistence::StateStore& store,
                                                const std::string& center_id) {
  auto users = persistence::inactive_agents_using_center(store, center_id);
  if (!users) return std::unexpected(AccountImportError(Kind::state_failure));
  if (*users && !(*users)->empty()) {
    return std::unexpected(
        AccountImportError::snapshot_import(Public::agent_extensions_inactive(**users)));
  }
  return {};
}

// A managed entry that the import removes or points elsewhere, and an application it forgets,
// belong to agents whose extensions must be active: they could not be judged otherwise.
AccountImportResult<void> check_changed_uses(const persistence::StateStore& store,
                                             const sf::AccountSnapshot& target,
                                             const std::map<std::string, std::string>& hashes) {
  // Both lists are filled under one guard, which ends before the loops, since these go back to the
  // store for the uses that change.
  std::vector<ManagedEntryUse> uses;
  std::vector<ManagedEntryUse> applications;
  {
    auto guard = store.lock_connection();
    if (!guard) return std::unexpected(AccountImportError(Kind::state_failure));
    // Reads by position, so both SELECTs must keep the order agent, skill name, hash, center id.
    auto read_use = [](const persistence::Row& row) -> persistence::DbResult<ManagedEntryUse> {
      return ManagedEntryUse{CORVANE_TRY(row.text(0)), CORVANE_TRY(row.text(1)),
                             CORVANE_TRY(row.text(2)), CORVANE_TRY(row.text(3))};
    };
    auto rows = guard->connection().query_all(
        "SELECT e.agent_id,c.normalized_name,e.expected_artifact_hash,c.id FROM managed_entries e "
        "JOIN centers c ON c.id=e.center_id ORDER BY e.agent_id,c.normalized_name",
        read_use);
    if (!rows) return std::unexpected(plan_read_failure(std::move(rows).error()));
    uses = std::move(*rows);
    auto applied = guard->connection().query_all(
        "SELECT a.agent_id,c.normalized_name,a.applied_artifact_hash,c.id FROM agent_applications "
        "a JOIN centers c ON c.id=a.center_id ORDER BY a.agent_id,c.normalized_name",
        read_use);
    if (!applied) return std::unexpected(plan_read_failure(std::move(applied).error()));
    applications = std::move(*applied);
  }
  for (const ManagedEntryUse& use : uses) {
    // Only the recorded hash is lowered; the planned one is compared as it is. A recorded hash of
    // another shape stops the import even when the entry is about to be removed.
    const auto recorded = lower_artifact_hash(use.recorded_hash);
    if (!recorded) return std::unexpected(AccountImportError(Kind::state_failure));
    if (intent_enabled(target, use.agent_id, use.skill_key)) {
      const auto hash = hashes.find(use.skill_key);
      // The target enables a skill for which no hash was planned, so snapshot and hashes
      // contradict each other and there is nothing to compare with.
      if (hash == hashes.end()) return std::unexpected(AccountImportError(Kind::state_failure));
      // Still enabled with the same content, so the entry stays as it is and its agents need not
      // be active. With a different hash, or with the intent gone, the check below runs.
      if (hash->second == *recorded) continue;
    }
    CORVANE_TRY(refuse_inactive_users(store, use.center_id));
  }
  for (const ManagedEntryUse& application : applications) {
    // An application matters here only when its intent is gone. New content for a skill that stays
    // enabled is not tested in this loop, unlike in the one above.
    if (intent_enabled(target, application.agent_id, application.skill_key)) continue;
    CORVANE_TRY(refuse_inactive_users(store, application.center_id));
  }
  return {};
}

// Every agent the plan may meet: the snapshot's, and those of this device's entries and
// applications. They all live in the set's home.
AccountImportResult<std::map<std::string, fs::path>> planned_agent_homes(
    const persistence::StateStore& store, const sf::AccountSnapshot& target,
    const AgentSet& agents) {
  std::map<std::string, fs::path> homes;
  for (const auto& [agent_id, settings] : target.agents) homes.emplace(agent_id, agents.home());
  auto guard = store.lock_connection();
  if (!guard) return std::unexpected(AccountImportError(Kind::state_failure));
  auto rows = guard->connection().query_all(
      "SELECT agent_id FROM managed_entries UNION SELECT agent_id FROM agent_applications",
      persistence::read_first_column<std::string>);
  if (!rows) return std::unexpected(plan_read_failure(std::move(rows).error()));
  // An agent already added from the snapshot keeps its first entry. That changes nothing, as both
  // sources give the same home.
  for (std::string& agent_id : *rows) homes.emplace(std::move(agent_id), agents.home());
  return homes;
}

// The native host of the import: the agent set's plans, and the store's word on which agents'
// extensions are active.
class AgentSetNativeHost final : public NativeSubagentHost {
 public:
  // Keeps references only, so the store and the agent set must outlive the host.
  AgentSetNativeHost(const persistence::StateStore& store, const AgentSet& agents)
      : store_(store), agents_(agents) {}

  fs::path home() const override { return agents_.home(); }
  bool agent_active(const std::string& agent_id) const override {
    const auto& active = store_.active_agents();
    // When the store has no set of active agents, every agent counts as active; an empty set, by
    // contrast, makes them all inactive.
    return !active || active->contains(agent_id);
  }
  base::MessageResult<NativeSubagentPlan> plan(
      const std::string& agent_id, const NativeSubagentDefinition& definition) override {
    auto plan = agents_.agent_subagent_plan(agent_id, definition);
    if (!plan) return std::unexpected(std::move(plan.error().code));
    return std::move(*plan);
  }

 private:
  const persistence::StateStore& store_;
  const AgentSet& agents_;
};

// Used for the target and for the local snapshot alike, so the native planning gets the wanted and
// the former definitions in the same form, under the snapshot's own subagent keys. Member skills
// are carried by name.
ImportDefinitions import_definitions(const sf::AccountSnapshot& snapshot) {
  ImportDefinitions definitions;
  for (const auto& [key, subagent] : snapshot.subagents) {
    ImportSubagentDefinition& definition = definitions[key];
    definition.name = subagent.object.name;
    definition.description = subagent.object.description;
    definition.role_prompt = subagent.prompt;
    for (const auto& member : subagent.object.skills) definition.skills.insert(member.name);
  }
  return definitions;
}

// Compares whole components, so "a/../b" yields "a" and then "..", which matches, while "a..b" is
// a single component and does not.
bool has_dot_component(std::string_view path) {
  std::size_t start = 0;
  // The bound includes the end of the path: for "a/" the second round starts at 2, equal to the
  // size, finds an empty part and leaves the loop.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "." || part == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

// One entry per native file, or per key path inside a shared file, with what it held before
// and holds after the planned installation changes.
AccountImportResult<std::vector<NativeFileChange>> native_file_changes(
    const std::vector<content_contracts::SubagentInstallationChange>& changes) {
  content_contracts::FileChangeMap entries;
  // Fills one side of the entry for each file of an installation. It fails when the entry already
  // belongs to another home or when that side is already taken, because two installations would
  // then claim the same place.
  auto record = [&](const content_contracts::SubagentInstallation& installation,
                    bool after) -> bool {
    for (const auto& file : installation.files) {
      content_contracts::FileChange& entry =
          content_contracts::file_change_entry(entries, installation, file);
      if (!platform::paths_equal(entry.home_path, installation.home_path)) return false;
      auto& side = after ? entry.after : entry.before;
      if (side) return false;
      side = file.content;
    }
    return true;
  };
  // A replaced installation gives both sides: its old file fills before, its new one after, and
  // both meet in one entry if the key is the same. An added or removed installation fills just one
  // side.
  for (const auto& change : changes) {
    if (change.before && !record(*change.before, false)) return planned_device_conflict();
    if (change.after && !record(*change.after, true)) return planned_device_conflict();
  }
  std::vector<NativeFileChange> out;
  for (auto& entry : content_contracts::file_changes_in_key_order(std::move(entries))) {
    out.push_back(NativeFileChange{entry.home_path, entry.file_path, std::move(entry.before),
                                   std::move(entry.after), std::nullopt});
  }
  return out;
}

}  // namespace

// Dot components are refused in both paths before the test that the path lies below the home, and
// the native config's own validation comes last. Reads through the import services and the final
// file list both pass through here, so a rule added here holds for both.
base::MessageResult<void> check_native_import_path(const fs::path& home, const fs::path& path) {
  if (has_dot_component(path.native()) || has_dot_component(home.native())) {
    return std::unexpected(std::string(native_config::k_native_config_unsafe));
  }
  if (!native_config::components_below(home, path)) {
    return std::unexpected(std::string(native_config::k_native_config_unsafe));
  }
  return native_config::validate_native_config_path(home, path);
}

AccountImportResult<persistence::NativeImport> plan_import_native_files(
    const persistence::StateStore& store, std::string_view operation_id,
    const sf::AccountSnapshot& local, const sf::AccountSnapshot& target,
    const persistence::Entries& entries, const AgentSet& agents) {
  // Loaded once under the lock and used without it afterwards. The same copy ends up in the
  // returned import, beside the changes planned from it.
  persistence::SubagentsState state;
  {
    auto guard = store.lock_connection();
    if (!guard) return std::unexpected(AccountImportError(Kind::state_failure));
    auto loaded = persistence::load_subagents_state(guard->connection());
    if (!loaded) return std::unexpected(AccountImportError(Kind::state_failure));
    state = std::move(*loaded);
  }

  AgentSetNativeHost host(store, agents);
  NativeImportServices services;
  services.host = &host;
  // Resolves against the planned entries, not the disk, so the entries must be planned before this
  // runs. The lambda holds them by reference. The binding's name is the last path component: an
  // entry ending in "skills/notes" is bound as "notes".
  services.bind_skill =
      [&entries](const std::string& skill_key,
                 const std::string& agent_id) -> base::MessageResult<NativeSkillBinding> {
    const std::string path = CORVANE_TRY(
        persistence::resolve_subagent_member_entry(skill_key, entries.targets, agent_id));
    const fs::path entry(path);
    return NativeSkillBinding{entry.filename().string(), entry};
  };
  services.read_native_file =
      [](const fs::path& home,
         const std::string& path) -> base::MessageResult<std::optional<std::string>> {
    // The path is checked before the read, so a refused path returns its error without being
    // opened.
    CORVANE_TRY(check_native_import_path(home, path));
    return native_config::read_native_config_file(home, path);
  };

  const ImportDefinitions wanted = import_definitions(target);
  const ImportDefinitions had = import_definitions(local);
  std::vector<content_contracts::SubagentInstallationChange> changes;
  std::vector<persistence::SnapshotDeviceProblem> problems;
  for (const auto& installation : state.installations) {
    const auto subagent = std::find_if(
        state.subagents.begin(), state.subagents.end(),
        [&](const auto& candidate) { return candidate.id == installation.subagent_id; });
    // An installation whose subagent is not in the loaded state means the stored rows disagree,
    // which is a state failure and not a conflict on the device.
    if (subagent == state.subagents.end()) {
      return std::unexpected(AccountImportError(Kind::state_failure));
    }
    const LocalSubagent owner{subagent->id, subagent->name, subagent->revision};
    // Called once per installation, with changes and problems shared by all the calls, so both
    // lists grow across the loop. Problems do not stop the planning; they travel in the result.
    auto planned = plan_import_native_installations(services, wanted, had, owner, installation,
                                                    changes, problems);
    if (!planned) {
      if (planned.error().kind == NativeImportFailure::Kind::inactive_agent) {
        std::vector<std::string> ids = planned.error().agent_ids;
        // Sorted first because std::unique only drops equal neighbours: "b", "a", "b" becomes "a",
        // "b".
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return std::unexpected(
            AccountImportError::snapshot_import(Public::agent_extensions_inactive(std::move(ids))));
      }
      // Paths found in the way are named in the error; without them only the general conflict is
      // reported.
      if (!planned.error().in_the_way.empty()) {
        return std::unexpected(AccountImportError::device_conflict(planned.error().in_the_way));
      }
      return planned_device_conflict();
    }
  }

  // Comes after the loop because a clash between two installations shows only once all the changes
  // are known.
  std::vector<NativeFileChange> files = CORVANE_TRY(native_file_changes(changes));
  for (NativeFileChange& file : files) {
    // Every file must belong to the agent set's home, whatever home its installation recorded; one
    // outside it ends the plan.
    if (!platform::paths_equal(file.home_path, agents.home())) return planned_device_conflict();
    if (!check_native_import_path(agents.home(), file.path)) return planned_device_conflict();
    auto current = native_config::read_native_config_file(file.home_path, file.path);
    if (!current) return planned_device_conflict();
    // What the disk holds now goes beside the planned before and after contents, so the edit
    // planning below can take the present state into account.
    file.observed = std::move(*current);
  }

  SubagentConfigurationRequest request;
  request.request_id = std::string(operation_id);
  request.native_changes = std::move(files);
  auto publication = native_config::plan_native_config_edits(request);
  if (!publication) return planned_device_conflict();
  // The state and both lists are moved out here, so nothing may read them after this point.
  return persistence::NativeImport{std::move(*publication), std::move(state), std::move(changes),
                                   std::move(problems)};
}

// The entry point for a target not yet validated. Callers that have validated it use the function
// below, which does not repeat the check.
AccountImportResult<persistence::AccountImportJournal> prepare_account_import(
    const persistence::StateStore& store, std::string_view operation_id,
    const AccountImportRequest& request, const persistence::SnapshotCapture& local,
    const AgentSet& agents) {
  if (auto valid = sf::validate_snapshot(request.target); !valid) {
    return std::unexpected(AccountImportError::snapshot_format(valid.error()));
  }
  return prepare_validated_account_import(store, operation_id, request, local, agents);
}

// Expects a target that has passed validate_snapshot. The order of the steps matters: the hashes
// feed the check of changed uses and the entry planning, and the planned entries feed the native
// files.
AccountImportResult<persistence::AccountImportJournal> prepare_validated_account_import(
    const persistence::StateStore& store, std::string_view operation_id,
    const AccountImportRequest& request, const persistence::SnapshotCapture& local,
    const AgentSet& agents) {
  const sf::AccountSnapshot& target = request.target;
  persistence::AccountImportJournal journal;
  // A digest that comes with the request is taken as it is; it is computed from the target only
  // when absent.
  if (request.target_digest) {
    journal.target_digest = *request.target_digest;
  } else {
    auto digest = snapshot_model_digest(target);
    if (!digest) return std::unexpected(AccountImportError::snapshot_format(digest.error()));
    journal.target_digest = std::move(*digest);
  }

  const fs::path& content_root = store.content_root();
  // Each skill's content hashed on its own, on a few threads for a large library.
  const std::vector<std::string> hashes =
      base::share_out_each(target.skills, k_skills_hashed_per_thread, k_most_hashing_threads,
                           [](const auto& entry) { return skill_content_hash(entry.second); });
  std::set<std::string> staged_hashes;
  // Walks along with the loop, matching each skill to its place in hashes, so both must follow the
  // order of target.skills.
  std::size_t index = 0;
  for (const auto& [key, skill] : target.skills) {
    const std::string& hash = hashes[index];
    journal.hashes.emplace(key, hash);
    // The number advances for skills that need no artifact too. If the first two of three skills
    // share their content, the artifacts get the suffixes 0 and 2.
    const std::string artifact_operation =
        std::string(operation_id) + "-" + std::to_string(index++);
    // Skills with equal content share one artifact, kept under the key of the first. The hash was
    // recorded for this skill above, so journal.hashes still covers all of them.
    if (!staged_hashes.insert(hash).second) continue;
    persistence::Artifact artifact;
    artifact.key = key;
    artifact.descriptor.operation_id = artifact_operation;
    artifact.descriptor.artifact_hash = hash;
    artifact.descriptor.staged_path =
        content_root / persistence::k_staging_folder / artifact_operation;
    artifact.descriptor.final_path = persistence::artifact_path(content_root, hash);
    // Remembered because the roll-back leaves content that was already stored and releases only
    // what the import added. A failed look at the disk ends the plan, as that choice could not be
    // made later.
    auto existed = entry_exists(artifact.descriptor.final_path);
    if (!existed) return std::unexpected(AccountImportError(Kind::state_failure));
    artifact.existed = *existed;
    journal.artifacts.push_back(std::move(artifact));
  }

  // Needs the hashes of all the skills, so it follows the loop; it stops the import before any
  // entry is planned.
  CORVANE_TRY(check_changed_uses(store, target, journal.hashes));

  import_entries::ImportPlanningContext context;
  context.operation_id = std::string(operation_id);
  context.content_root = content_root;
  for (const auto& [key, skill] : target.skills)
    context.skill_names.emplace(key, skill.object.name);
  context.hashes = journal.hashes;
  for (const auto& [agent_id, settings] : target.agents) {
    for (const auto& [key, enabled] : settings.skill_intents) {
      // Intents set to false are left out, so to the entry planning a disabled skill looks the
      // same as one never mentioned.
      if (enabled) context.applications.emplace(agent_id, key);
    }
  }
  context.agent_homes = CORVANE_TRY(planned_agent_homes(store, target, agents));
  // Holds the agent set by reference, so the set must live as long as the context. Only the
  // error's code is passed on.
  context.agent_skill_target =
      [&agents](std::string_view agent_id, std::string_view skill_name,
                const fs::path& target_path) -> base::MessageResult<persistence::AgentEntryPlan> {
    auto plan = agents.agent_skill_target(agent_id, skill_name, target_path);
    if (!plan) return std::unexpected(std::move(plan.error().code));
    return std::move(*plan);
  };
  context.agents_answer_at_once = agents.answers_agents_at_once();
  context.active_agents = store.active_agents();
  auto entries = import_entries::plan_import_entries(store, context);
  if (!entries) return std::unexpected(entries_failure(entries.error()));
  journal.entries = std::move(*entries);

  // Reads journal.entries, which must be filled by now: the subagents' skills are bound to the
  // targets planned there.
  journal.native = CORVANE_TRY(plan_import_native_files(store, operation_id, local.snapshot, target,
                                                        journal.entries, agents));
  return journal;
}

}  // namespace corvane::lifecycle
