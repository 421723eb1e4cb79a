// The application-batch scenario both crash suites run: a store with one skill "pdf" and four
// agents, and the batch that enables, disables, retargets and adopts it, one agent each.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch_test_support.hpp"
#include "corvane/lifecycle/batches/application_batches.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"

namespace corvane::lifecycle::batch_scenario {

namespace fs = std::filesystem;

inline constexpr int batch_number = 9;

inline std::string old_hash() { return "v2-" + std::string(64, 'a'); }
inline std::string new_hash() { return "v2-" + std::string(64, 'b'); }
inline std::string skill_text(const char* description) {
  return std::string("---\nname: pdf\ndescription: ") + description + "\n---\n# PDF\n";
}

// The store, its one skill and four agents; shared by the test and its second process.
struct Scenario {
  fs::path root;
  persistence::StateStore store;

  fs::path home() const { return root / "home"; }
  fs::path entry(const std::string& agent) const {
    return home() / agent / (agent == "a" ? ".x/skills" : "skills") / "pdf";
  }
  persistence::CenterSnapshot center() const {
    auto loaded = load_center_with_origin(store, "c1");
    return loaded && *loaded ? **loaded : persistence::CenterSnapshot{};
  }

  persistence::AgentEntryPlan plan_for(const std::string& agent) const {
    persistence::AgentEntryPlan plan;
    plan.agent_id = agent;
    plan.home_path = home();
    plan.entry_path = entry(agent);
    plan.root_path = plan.entry_path.parent_path();
    plan.target_path = persistence::artifact_path(store.content_root(), center().artifact_hash);
    plan.create_root = true;
    return plan;
  }

  PlannedTarget planned(const std::string& agent, persistence::ApplicationPlanKind kind,
                        bool remove) const {
    PlannedTarget target;
    target.entry = plan_for(agent);
    target.application = load_agent_application(store, "c1", agent).value_or(std::nullopt);
    target.observed = inspect_agent_entry(store, "c1", target.entry).value_or(EntryObservation{});
    target.plan = persistence::ApplicationPlan{kind, remove};
    return target;
  }

  ApplicationBatchRequest request(int n, std::vector<PlannedTarget> targets) const {
    const std::string id = test_support::request_uuid(n);
    return ApplicationBatchRequest{
        id, "print", {CenterApplication{center(), targets, id, "print"}}};
  }

  // The batch under test: enable "a" into a skill folder that does not exist yet, disable "b",
  // move "c" to the new content, adopt the identical folder "d".
  ApplicationBatchRequest batch() const {
    auto adopt = planned("d", persistence::ApplicationPlanKind::adopt_same_content, false);
    adopt.adoption = persistence::SameContentAdoption{
        persistence::entry_identity_text_of_path(entry("d")).value_or(""),
        persistence::stored_artifact_content_hash(store.content_root(), new_hash())
            .value_or(std::nullopt)
            .value_or("")};
    return request(
        batch_number,
        {planned("a", persistence::ApplicationPlanKind::enable, false),
         planned("b", persistence::ApplicationPlanKind::disable, true),
         planned("c", persistence::ApplicationPlanKind::retarget_managed, false), adopt});
  }
};

inline std::optional<Scenario> open_scenario(const fs::path& root) {
  auto store = persistence::StateStore::open(root, platform::create_process_host());
  if (!store) return std::nullopt;
  return Scenario{root, std::move(*store)};
}

// "b" and "c" have the old content applied (through `context`), the skill has moved on to the
// new content, and "d" holds an identical copy of it.
inline void seed_scenario(Scenario& scenario, const ApplicationBatchContext& context) {
  persistence::StateStore& store = scenario.store;
  {
    auto guard = store.lock_connection();
    EXPECT_TRUE(guard->connection()
                    .execute("INSERT INTO centers (id, kind, name, normalized_name, "
                             "artifact_hash) VALUES ('c1', 'skill', 'pdf', 'pdf', ?1)",
                             old_hash())
                    .has_value());
  }
  test_support::write_file(
      persistence::artifact_path(store.content_root(), old_hash()) / "SKILL.md",
      skill_text("Reads PDFs."));
  test_support::write_file(
      persistence::artifact_path(store.content_root(), new_hash()) / "SKILL.md",
      skill_text("Reads PDFs better."));
  fs::create_directories(scenario.home());
  auto earlier =
      scenario.request(1, {scenario.planned("b", persistence::ApplicationPlanKind::enable, false),
                           scenario.planned("c", persistence::ApplicationPlanKind::enable, false)});
  auto enabled = store_set_skill_applications(store, context, earlier);
  EXPECT_TRUE(enabled.has_value()) << enabled.error();
  {
    auto guard = store.lock_connection();
    EXPECT_TRUE(guard->connection()
                    .execute("UPDATE centers SET artifact_hash = ?1 WHERE id = 'c1'", new_hash())
                    .has_value());
  }
  test_support::write_file(scenario.entry("d") / "SKILL.md", skill_text("Reads PDFs better."));
}

}  // namespace corvane::lifecycle::batch_scenario
