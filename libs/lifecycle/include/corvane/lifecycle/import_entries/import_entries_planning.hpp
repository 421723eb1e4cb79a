// Planning the agent entries of an account snapshot import, before anything is journaled: every
// managed entry of this device is kept, created again, replaced or removed to match the
// snapshot; each snapshot application without an entry gets a new one where the agent can take
// it (a device problem where it cannot); applications the snapshot drops are forgotten. Nothing
// on disk is touched here; a plan that no longer fits the disk is a stale failure.
//
// The snapshot's facts and the agent adapter come in through ImportPlanningContext. Reads the
// database under its connection lock, one statement at a time; callers hold mutation.lock.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/import_entries/import_entries_failure.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/account_import_journal.hpp"

namespace corvane::lifecycle::import_entries {

// One application of the snapshot: agent id, then skill key.
using SnapshotApplication = std::pair<std::string, std::string>;

// The agent adapter's skill target: where the agent keeps the skill whose artifact is at
// `target_path`, or the adapter's error code.
using AgentSkillTarget = std::function<base::MessageResult<persistence::AgentEntryPlan>(
    std::string_view agent_id, std::string_view skill_name,
    const std::filesystem::path& target_path)>;

struct ImportPlanningContext {
  // The import's operation id; it names every staging and backup object.
  std::string operation_id;
  std::filesystem::path content_root;
  // The snapshot's skills: name key to skill name.
  std::map<std::string, std::string> skill_names;
  // The import's artifact hashes: name key to artifact hash.
  std::map<std::string, std::string> hashes;
  std::set<SnapshotApplication> applications;
  // Each agent's home on this device.
  std::map<std::string, std::filesystem::path> agent_homes;
  AgentSkillTarget agent_skill_target;
  // Whether `agent_skill_target` may be asked about different agents on several threads at
  // once: then a plan of many new applications asks the agents side by side, each agent's
  // questions in order on one thread.
  bool agents_answer_at_once = false;
  // The agents whose extensions are active; none when the runtime has not said.
  std::optional<std::set<std::string>> active_agents;
};

// The whole plan: managed entries first, then the snapshot's remaining applications, then the
// forgotten ones, then the checks over all targets and the folders to create.
ImportEntriesResult<persistence::Entries> plan_import_entries(const persistence::StateStore& store,
                                                              const ImportPlanningContext& context);

// The pass over this device's managed entries; gives the snapshot applications still without a
// target.
ImportEntriesResult<std::set<SnapshotApplication>> plan_import_managed_entries(
    const persistence::StateStore& store, const ImportPlanningContext& context,
    persistence::Entries& entries);

// The pass over this device's applications: each one the snapshot drops, and that no target
// covers, becomes a forgotten relation with the problem "entry_unmanaged". An application of an
// agent whose extension is inactive cannot be judged and stops planning.
ImportEntriesResult<void> plan_import_forgotten_relations(const persistence::StateStore& store,
                                                          const ImportPlanningContext& context,
                                                          persistence::Entries& entries);

// One snapshot application without a target: a "Create" target, or a device problem.
ImportEntriesResult<void> plan_import_application(persistence::Entries& entries,
                                                  const ImportPlanningContext& context,
                                                  std::string_view skill_key,
                                                  std::string_view agent_id);

void record_import_problem(persistence::Entries& entries, std::string_view agent_id,
                           std::string_view name_key, std::string_view code);

// The adapter's plan belongs to the agent and its home, points at `target_path`, keeps the entry
// directly in its root, and the root is sound.
ImportEntriesResult<void> check_import_entry_plan(const ImportPlanningContext& context,
                                                  std::string_view agent_id,
                                                  const persistence::AgentEntryPlan& plan,
                                                  const std::filesystem::path& target_path);

}  // namespace corvane::lifecycle::import_entries
