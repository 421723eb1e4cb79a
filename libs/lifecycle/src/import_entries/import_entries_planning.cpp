/*
 * Works out which entry changes an account import needs, from the database, the disk and the
 * agents' answers. Managed entries come first and become keep, replace, remove or create;
 * applications left over then become creations; relations covered by neither are marked as
 * forgotten; missing folders are collected last. The order matters, because each stage relies on
 * the targets planned before it. An agent that cannot take a skill becomes a recorded problem and
 * planning goes on, while places occupied by something else are gathered and returned together as
 * one failure.
 */
#include "corvane/lifecycle/import_entries/import_entries_planning.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "corvane/base/shared_work.hpp"
#include "corvane/base/try.hpp"
#include "corvane/lifecycle/entries/entry_backup_steps.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/lifecycle/import_entries/owned_directories.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::lifecycle::import_entries {
namespace {

namespace fs = std::filesystem;

// Returning the unexpected alone lets functions with different result types use the same helper.
std::unexpected<ImportEntriesFailure> stale(std::string detail) {
  return std::unexpected(ImportEntriesFailure::stale(std::move(detail)));
}
std::unexpected<ImportEntriesFailure> storage(std::string detail) {
  return std::unexpected(ImportEntriesFailure::storage(std::move(detail)));
}

// A disk test of planning: its error is a stale failure.
template <typename T>
ImportEntriesResult<T> on_disk(base::MessageResult<T> result) {
  if (!result) return stale(std::move(result).error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A database busy or locked past its wait is busy, as every other read of the import reports
// it: the import can be tried again, nothing is wrong with the state.
ImportEntriesFailure database_failure(persistence::DatabaseError error) {
  const auto failure = persistence::StateStoreError::from_database(std::move(error));
  if (failure.is_busy()) return ImportEntriesFailure::busy(failure.text());
  return ImportEntriesFailure::storage(failure.text());
}

// One managed entry as last recorded, with the target and hash from before this import.
// identity_text is empty where the column is null, and check_recorded_entry then skips the
// identity comparison.
struct ManagedEntryRow {
  std::string agent_id;
  fs::path entry_path;
  fs::path expected_target;
  std::string expected_hash;
  std::optional<std::string> identity_text;
  std::string skill_key;
};

ImportEntriesResult<std::vector<ManagedEntryRow>> read_managed_entries(
    const persistence::StateStore& store) {
  // The guard lives until this function returns, so the connection is held while the rows are read
  // but not during the disk tests that follow.
  auto guard = store.lock_connection();
  if (!guard) return storage(guard.error().text());
  // The column order must match the indexes 0 to 5 in the reader below. The inner join leaves out
  // a managed entry without a center, and the sorting gives targets, and so their indexes, a
  // repeatable order.
  auto rows = guard->connection().query_all(
      "SELECT m.agent_id, m.entry_path, m.expected_target_path, m.expected_artifact_hash, "
      "m.entry_identity_json, c.normalized_name FROM managed_entries m JOIN centers c ON c.id = "
      "m.center_id ORDER BY m.agent_id, m.entry_path",
      [](const persistence::Row& row) -> persistence::DbResult<ManagedEntryRow> {
        ManagedEntryRow out;
        out.agent_id = CORVANE_TRY(row.text(0));
        out.entry_path = CORVANE_TRY(row.path(1));
        out.expected_target = CORVANE_TRY(row.path(2));
        out.expected_hash = CORVANE_TRY(row.text(3));
        out.identity_text = CORVANE_TRY(row.optional_text(4));
        out.skill_key = CORVANE_TRY(row.text(5));
        return out;
      });
  if (!rows) return std::unexpected(database_failure(std::move(rows).error()));
  return std::move(*rows);
}

// The entry is what the row recorded: its identity, and a link to the recorded target or a
// folder holding the same tree. None where something else took its place (the entry is then in
// the way of the import).
ImportEntriesResult<std::optional<persistence::EntryIdentity>> check_recorded_entry(
    const ManagedEntryRow& row) {
  // The caller has already found the entry present, so a failed read here is a stale failure and
  // not the empty answer for a replaced entry.
  const persistence::EntryIdentity current =
      CORVANE_TRY(on_disk(read_entry_identity(row.entry_path)));
  if (row.identity_text) {
    const persistence::EntryIdentity recorded =
        CORVANE_TRY(on_disk(parse_entry_identity_json(*row.identity_text)));
    if (!same_entry_identity(recorded, current)) return std::nullopt;
  }
  // One of the two is enough: a link to the recorded target, or a tree equal to it. The trees are
  // compared only when the link test says no.
  if (!CORVANE_TRY(on_disk(persistence::entry_links_to(row.entry_path, row.expected_target))) &&
      !CORVANE_TRY(on_disk(persistence::trees_equal(row.entry_path, row.expected_target)))) {
    return std::nullopt;
  }
  return current;
}

sync_contracts::EntryInTheWay in_the_way(std::string_view agent_id, const fs::path& entry) {
  return sync_contracts::EntryInTheWay{std::string(agent_id), entry.string()};
}

}  // namespace

// The problem travels inside the entries instead of ending the plan, so the other skills are still
// planned.
void record_import_problem(persistence::Entries& entries, std::string_view agent_id,
                           std::string_view name_key, std::string_view code) {
  entries.problems.push_back(persistence::SnapshotDeviceProblem{
      std::string(agent_id), persistence::SnapshotObjectKind::skill, std::string(name_key),
      std::string(code)});
}

namespace {

// The homes and roots one planning pass found sound: every skill of an agent shares its root, so
// a pass over thousands of applications looks at the disk once per agent. Publication checks the
// roots again before every step.
using SoundRoots = std::set<std::pair<std::string, std::string>>;

// A null set means no memory, and the disk is looked at on each call. Only roots that passed are
// remembered; a failing one returns its error and is tested again if asked about again.
ImportEntriesResult<void> check_root_once(const fs::path& home, const fs::path& root,
                                          SoundRoots* sound) {
  if (sound != nullptr && sound->contains({home.native(), root.native()})) return {};
  CORVANE_TRY(on_disk(persistence::validate_agent_root(home, root)));
  if (sound != nullptr) sound->emplace(home.native(), root.native());
  return {};
}

// Holds an agent's answer against the context before it is used: same agent and home, the target
// that was asked for, and an entry directly in the root. These comparisons come before the root
// check, the one step here that goes to the disk.
ImportEntriesResult<void> check_entry_plan(const ImportPlanningContext& context,
                                           std::string_view agent_id,
                                           const persistence::AgentEntryPlan& plan,
                                           const fs::path& target_path, SoundRoots* sound) {
  const auto home = context.agent_homes.find(std::string(agent_id));
  // The end test must stay ahead of the home comparison, which dereferences the iterator.
  if (plan.agent_id != agent_id || home == context.agent_homes.end() ||
      !platform::paths_equal(plan.home_path, home->second)) {
    return stale("entry plan belongs to another agent");
  }
  if (!platform::paths_equal(plan.target_path, target_path)) {
    return stale("entry plan points at another target");
  }
  // The entry must be a direct child of the root: with root /h/skills, /h/skills/x passes, but
  // /h/skills/x/y fails because its parent is /h/skills/x.
  if (!plan.entry_path.has_parent_path() ||
      !platform::paths_equal(plan.entry_path.parent_path(), plan.root_path)) {
    return stale("entry plan keeps the entry outside its root");
  }
  return check_root_once(plan.home_path, plan.root_path, sound);
}

using SkillTargetAnswer = base::MessageResult<persistence::AgentEntryPlan>;

// What the agent is asked about one application: the skill's name and its artifact's hash and
// path; the name or hash missing where the snapshot lacks it (planning then stops there).
struct SkillTargetQuestion {
  const std::string* name = nullptr;
  const std::string* hash = nullptr;
  fs::path target;
};

// Used both when asking ahead and when planning, so an answer obtained early belongs to the same
// question planning would ask. Without a hash the target stays an empty path.
SkillTargetQuestion skill_target_question(const ImportPlanningContext& context,
                                          std::string_view skill_key) {
  SkillTargetQuestion question;
  if (const auto name = context.skill_names.find(std::string(skill_key));
      name != context.skill_names.end())
    question.name = &name->second;
  if (const auto hash = context.hashes.find(std::string(skill_key)); hash != context.hashes.end()) {
    question.hash = &hash->second;
    question.target = persistence::artifact_path(context.content_root, hash->second);
  }
  return question;
}

// Below this many questions the agents are asked one after another as planning goes.
constexpr std::size_t k_answers_ahead_from = 32;
// The most agents asked at once; an agent's runs are mostly work for a processor.
constexpr std::size_t k_most_agents_at_once = 8;

// Every agent's answers for the applications still without a target, asked ahead of planning:
// the agents side by side, each agent's questions in order on one thread (an agent's extension
// answers one question at a time, and an import asks every agent about every skill). None where
// the agents cannot be asked at once, or where there are few questions.
std::map<SnapshotApplication, SkillTargetAnswer> answers_ahead(
    const ImportPlanningContext& context, const std::set<SnapshotApplication>& remaining) {
  std::map<SnapshotApplication, SkillTargetAnswer> answers;
  // With 31 applications planning asks as it goes; from 32 on the agents can be asked ahead.
  if (!context.agents_answer_at_once || !context.agent_skill_target ||
      remaining.size() < k_answers_ahead_from) {
    return answers;
  }
  // The two vectors run in parallel once the answers are resized. An answer left empty marks a
  // question that lacked its name or hash.
  struct AgentQuestions {
    std::vector<const SnapshotApplication*> applications;
    std::vector<std::optional<SkillTargetAnswer>> answers;
  };
  std::vector<AgentQuestions> agents;
  for (const SnapshotApplication& application : remaining) {
    // The set is ordered by agent first, so an agent's applications are adjacent and comparing
    // with the last group is enough: (a,x), (a,y), (b,x) give one group of two and one of one.
    if (agents.empty() || agents.back().applications.front()->first != application.first)
      agents.emplace_back();
    // Addresses of set elements stay valid as long as the set is not changed, and it is const
    // here.
    agents.back().applications.push_back(&application);
  }
  // A single agent has nobody to run beside, so asking ahead would gain nothing.
  if (agents.size() < 2) return answers;
  // Three agents get three threads, twelve get eight.
  const std::size_t threads = std::min(agents.size(), k_most_agents_at_once);
  // The list of agents is complete before the work is shared out, and each call writes only to its
  // own element, so the answers need no lock. The common map is filled afterwards, outside the
  // shared work.
  base::share_out(0, agents.size(), threads, [&](std::size_t index, bool) {
    AgentQuestions& agent = agents[index];
    agent.answers.resize(agent.applications.size());
    for (std::size_t i = 0; i < agent.applications.size(); ++i) {
      const auto& [agent_id, skill_key] = *agent.applications[i];
      const SkillTargetQuestion question = skill_target_question(context, skill_key);
      // No failure is raised here; plan_application meets the same gap and reports it as a storage
      // failure.
      if (question.name == nullptr || question.hash == nullptr) continue;
      agent.answers[i] = context.agent_skill_target(agent_id, *question.name, question.target);
    }
    return true;
  });
  for (AgentQuestions& agent : agents) {
    for (std::size_t i = 0; i < agent.applications.size(); ++i) {
      if (agent.answers[i]) answers.emplace(*agent.applications[i], std::move(*agent.answers[i]));
    }
  }
  return answers;
}

// `asked`, where given, is the agent's answer to this application's question, asked ahead.
ImportEntriesResult<void> plan_application(persistence::Entries& entries,
                                           const ImportPlanningContext& context,
                                           std::string_view skill_key, std::string_view agent_id,
                                           SoundRoots* sound, SkillTargetAnswer* asked = nullptr) {
  const SkillTargetQuestion question = skill_target_question(context, skill_key);
  if (question.name == nullptr) return storage("no snapshot skill for the application");
  if (question.hash == nullptr) return storage("no artifact hash for the application");
  const fs::path& target = question.target;

  if (!context.agent_skill_target) return storage("no agent adapter");
  // The answer is moved out, so one obtained ahead serves a single call. plan_import_entries
  // visits each application once.
  SkillTargetAnswer plan = asked != nullptr
                               ? std::move(*asked)
                               : context.agent_skill_target(agent_id, *question.name, target);
  // An agent's refusal does not fail the import; its error text becomes the code of the recorded
  // problem.
  if (!plan) {
    record_import_problem(entries, agent_id, skill_key, plan.error());
    return {};
  }
  CORVANE_TRY(check_entry_plan(context, agent_id, *plan, target, sound));
  // A missing root is a problem only where the plan does not allow creating it. Where it does,
  // planning goes on and plan_import_entries later collects the missing folders.
  if (!plan->create_root && !CORVANE_TRY(on_disk(entry_exists(plan->root_path)))) {
    record_import_problem(entries, agent_id, skill_key, k_agent_target_unavailable);
    return {};
  }
  // Anything already at the entry's place is the user's, or a link that is not one of this
  // library's: it is named, never replaced.
  if (CORVANE_TRY(on_disk(entry_exists(plan->entry_path)))) {
    return std::unexpected(
        ImportEntriesFailure::occupied({in_the_way(agent_id, plan->entry_path)}));
  }
  // The size is taken before the push, so it equals the index the new target receives: with four
  // targets planned, it is 4. The creation must also be built first, because the plan it reads is
  // moved into the target below.
  persistence::EntryCreation creation = CORVANE_TRY(on_disk(
      plan_entry_creation(plan->entry_path, target, context.operation_id, entries.targets.size())));
  // The last field, the earlier target, is empty, since this entry replaces nothing; check_target
  // then has no old object to compare.
  entries.targets.push_back(persistence::EntryTarget{
      std::string(skill_key), std::move(*plan), *question.hash,
      persistence::EntryChange::create(std::move(creation)), std::nullopt});
  return {};
}

}  // namespace

// Passes no memory of roots, so the root is validated on the disk with each call that gets that
// far.
ImportEntriesResult<void> check_import_entry_plan(const ImportPlanningContext& context,
                                                  std::string_view agent_id,
                                                  const persistence::AgentEntryPlan& plan,
                                                  const fs::path& target_path) {
  return check_entry_plan(context, agent_id, plan, target_path, nullptr);
}

// Plans a single application, asking the agent directly and remembering no roots. An occupied
// place is returned at once, not gathered with others.
ImportEntriesResult<void> plan_import_application(persistence::Entries& entries,
                                                  const ImportPlanningContext& context,
                                                  std::string_view skill_key,
                                                  std::string_view agent_id) {
  return plan_application(entries, context, skill_key, agent_id, nullptr);
}

// Appends a target for each managed entry still in its recorded state or absent, and returns the
// applications that no managed entry covers. On failure the entries may already hold some targets,
// so they are no complete plan.
ImportEntriesResult<std::set<SnapshotApplication>> plan_import_managed_entries(
    const persistence::StateStore& store, const ImportPlanningContext& context,
    persistence::Entries& entries) {
  std::set<SnapshotApplication> remaining = context.applications;
  // Every managed entry that something else took the place of, named together.
  std::vector<sync_contracts::EntryInTheWay> replaced;
  for (const ManagedEntryRow& row : CORVANE_TRY(read_managed_entries(store))) {
    const auto home = context.agent_homes.find(row.agent_id);
    if (home == context.agent_homes.end()) return stale("managed entry of an unknown agent");
    if (!row.entry_path.has_parent_path()) return stale(k_entry_has_no_parent);
    // The place this row's target will take. A row skipped as replaced adds no target and so uses
    // up no index.
    const std::size_t index = entries.targets.size();
    const bool present = CORVANE_TRY(on_disk(entry_exists(row.entry_path)));
    std::optional<persistence::EntryIdentity> identity;
    if (present) {
      identity = CORVANE_TRY(check_recorded_entry(row));
      if (!identity) {
        // The loop goes on after a replaced entry so that the failure after it can name them all.
        replaced.push_back(in_the_way(row.agent_id, row.entry_path));
        continue;
      }
    }

    // Starts as a removal without backup, which is already right for an absent entry the import
    // does not want. The recorded target is stored twice: as the current target, which may be
    // overwritten below, and as the earlier one, which check_target later compares with the old
    // object.
    persistence::EntryTarget target{
        row.skill_key,
        persistence::AgentEntryPlan{row.agent_id, home->second, row.entry_path.parent_path(),
                                    row.entry_path, row.expected_target, false},
        row.expected_hash, persistence::EntryChange::remove(std::nullopt), row.expected_target};
    const SnapshotApplication application{row.agent_id, row.skill_key};
    // An unwanted entry that is present gets a backup to move to. An absent one is still listed,
    // so the check confirms it stays gone and its relation counts as covered.
    if (!context.applications.contains(application)) {
      if (present) {
        target.change = persistence::EntryChange::remove(
            CORVANE_TRY(on_disk(plan_entry_backup(row.entry_path, context.operation_id, index))));
      }
      entries.targets.push_back(std::move(target));
      continue;
    }
    // Taken out of the remaining set so that the same application is not planned a second time as
    // a new creation.
    remaining.erase(application);
    const auto hash = context.hashes.find(row.skill_key);
    if (hash == context.hashes.end()) return storage("no artifact hash for an applied skill");
    // From here the hash and target path describe the imported artifact, while before_target keeps
    // the recorded one.
    target.hash = hash->second;
    target.entry.target_path = persistence::artifact_path(context.content_root, hash->second);
    const fs::path& artifact = target.entry.target_path;
    // An absent entry is created, a link to the imported artifact is kept, and anything else is
    // replaced. A folder with the very same tree is replaced too, because only the link is tested
    // here.
    if (!present) {
      target.change = persistence::EntryChange::create(CORVANE_TRY(
          on_disk(plan_entry_creation(row.entry_path, artifact, context.operation_id, index))));
    } else if (CORVANE_TRY(on_disk(persistence::entry_links_to(row.entry_path, artifact)))) {
      // The identity is set at this point: the entry is present, and a mismatch has already left
      // this round of the loop.
      target.change = persistence::EntryChange::keep(*identity);
    } else {
      target.change = persistence::EntryChange::replace(CORVANE_TRY(
          on_disk(new_entry_replacement(row.entry_path, artifact, context.operation_id, index))));
    }
    entries.targets.push_back(std::move(target));
  }
  if (!replaced.empty())
    return std::unexpected(ImportEntriesFailure::occupied(std::move(replaced)));
  return remaining;
}

// Finds the recorded applications that are neither part of the import nor behind a planned target.
// It reads entries.targets, so it must run after the other targets are planned; earlier, covered
// relations would be reported as forgotten.
ImportEntriesResult<void> plan_import_forgotten_relations(const persistence::StateStore& store,
                                                          const ImportPlanningContext& context,
                                                          persistence::Entries& entries) {
  std::vector<SnapshotApplication> applications;
  {
    // The inner block releases the connection as soon as the rows have been taken over.
    auto guard = store.lock_connection();
    if (!guard) return storage(guard.error().text());
    auto rows = guard->connection().query_all(
        "SELECT a.agent_id, c.normalized_name FROM agent_applications a JOIN centers c ON c.id = "
        "a.center_id ORDER BY a.agent_id, c.normalized_name",
        [](const persistence::Row& row) -> persistence::DbResult<SnapshotApplication> {
          return SnapshotApplication{CORVANE_TRY(row.text(0)), CORVANE_TRY(row.text(1))};
        });
    if (!rows) return std::unexpected(database_failure(std::move(rows).error()));
    applications = std::move(*rows);
  }
  // Removals count as covered as well, so a managed entry that the import takes away is not also
  // listed as a forgotten relation.
  std::set<SnapshotApplication> covered;
  for (const persistence::EntryTarget& target : entries.targets) {
    covered.emplace(target.entry.agent_id, target.skill_key);
  }
  for (auto& [agent, key] : applications) {
    const SnapshotApplication application{agent, key};
    // With relations (a,x), (a,y) and (b,x), an import holding (a,x) and a target for (a,y), only
    // (b,x) is forgotten.
    if (context.applications.contains(application) || covered.contains(application)) continue;
    // An unset active_agents skips this test. Where it is set, one uncovered relation of an agent
    // outside it fails the whole plan.
    if (context.active_agents && !context.active_agents->contains(agent)) {
      return stale("an application of an inactive agent extension");
    }
    // Must come before the next line: the problem copies both texts, which are then moved into the
    // relation.
    record_import_problem(entries, agent, key, k_entry_unmanaged);
    entries.forgotten_relations.emplace_back(std::move(agent), std::move(key));
  }
  return {};
}

ImportEntriesResult<persistence::Entries> plan_import_entries(
    const persistence::StateStore& store, const ImportPlanningContext& context) {
  persistence::Entries entries;
  const auto remaining = CORVANE_TRY(plan_import_managed_entries(store, context, entries));
  auto answers = answers_ahead(context, remaining);
  SoundRoots sound;
  // Every place in the way is named at once, so that the user can clear them all before the
  // next try.
  std::vector<sync_contracts::EntryInTheWay> occupied;
  for (const auto& application : remaining) {
    const auto& [agent, key] = application;
    // An application not asked ahead gives a null pointer below, and plan_application then asks
    // the agent itself.
    const auto asked = answers.find(application);
    auto planned = plan_application(entries, context, key, agent, &sound,
                                    asked == answers.end() ? nullptr : &asked->second);
    if (planned) continue;
    // A failure without listed places ends planning at once, even if occupied places were gathered
    // before it. The others add their places and the loop goes on.
    if (planned.error().in_the_way.empty()) return std::unexpected(std::move(planned).error());
    for (auto& entry : planned.error().in_the_way) occupied.push_back(std::move(entry));
  }
  if (!occupied.empty())
    return std::unexpected(ImportEntriesFailure::occupied(std::move(occupied)));
  CORVANE_TRY(plan_import_forgotten_relations(store, context, entries));

  std::set<fs::path> entry_paths;
  // Being a set, it lists a folder needed by several roots once.
  std::set<fs::path> missing;
  SoundRoots walked;  // the folders each needs are the same for all of its entries
  for (const persistence::EntryTarget& target : entries.targets) {
    // Covers all targets, including kept and removed ones. Normalizing makes /r/x and /r/./x count
    // as the same path.
    if (!entry_paths.insert(target.entry.entry_path.lexically_normal()).second) {
      return stale("two skills share one entry path");
    }
    // Only creations can lack folders: a kept or replaced entry is already there, and a removal
    // needs none.
    if (target.change.kind() == persistence::EntryChange::Kind::create &&
        !walked.contains({target.entry.home_path.native(), target.entry.root_path.native()})) {
      CORVANE_TRY(on_disk(
          validate_import_agent_root(target.entry.home_path, target.entry.root_path, missing)));
      walked.emplace(target.entry.home_path.native(), target.entry.root_path.native());
    }
  }
  for (const fs::path& path : missing)
    entries.directories.push_back(persistence::OwnedDirectory{path, {}});
  // Parents have fewer components than their children, so they come first, as applying needs: /a,
  // /a/b, /a/b/c. Rolling back walks the same list in reverse. Folders of equal depth keep the
  // order of the set.
  std::stable_sort(entries.directories.begin(), entries.directories.end(),
                   [](const persistence::OwnedDirectory& a, const persistence::OwnedDirectory& b) {
                     return platform::path_components(a.path.native()).size() <
                            platform::path_components(b.path.native()).size();
                   });
  return entries;
}

}  // namespace corvane::lifecycle::import_entries
