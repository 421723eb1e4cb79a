// Agent lists and entry planning over adapters a test describes, on a real store and folders.
#include <gtest/gtest.h>

#include "../support/catalog_world.hpp"
#include "corvane/catalog/applications/agent_list.hpp"
#include "corvane/catalog/applications/application_planning.hpp"
#include "corvane/catalog/applications/application_preflight.hpp"
#include "corvane/catalog/applications/entry_check.hpp"

namespace corvane::catalog {
namespace entry_planning_test {

using testing::TestAgentProvider;
using testing::write_file;
namespace fs = std::filesystem;

// Gives each test six adapters, a store with one skill and a service over them. world_ is declared
// first and so destroyed last, after the service and bindings made from it.
class EntryPlanningTest : public ::testing::Test {
 protected:
  // Adapters in registration order: "agent.c", "agent.bb", "agent.b" (order 1), "first" (order
  // 0), "ghost" (no program), "broken" (its adapter reports it unavailable).
  void SetUp() override {
    // The registration order differs from the expected list order on purpose: "agent.c" comes
    // before "agent.b", so a list that merely kept this order would fail. bindings_ keeps it,
    // while providers_ is a map sorted by id.
    for (const auto& [id, order] :
         std::vector<std::pair<std::string, std::uint16_t>>{{"agent.c", 1},
                                                            {"agent.bb", 1},
                                                            {"agent.b", 1},
                                                            {"first", 0},
                                                            {"ghost", 0},
                                                            {"broken", 0}}) {
      providers_[id] = std::make_shared<TestAgentProvider>(id, order, "." + id + "/skills");
      bindings_.push_back(testing::bound(providers_[id], world_.home()));
    }
    // "broken" does get its program installed below, so it is detected and drops out of lists
    // through its availability alone. "ghost" is the reverse: available, but with no program to
    // detect.
    providers_["broken"]->set_unavailable("invalid_home", "Agent home directory is not absolute");
    std::map<std::string, std::string> programs;
    for (const auto& [id, provider] : providers_) {
      programs[id] = program_of(id);
      if (id != "ghost") world_.install_program(program_of(id));
    }
    // The service is built last because it takes the filled bindings and a detector that knows the
    // program names. A failed create makes value() throw, which fails the test at setup.
    service_.emplace(SkillActionService::create(world_.catalog(), world_.batch(), bindings_,
                                                world_.detector(programs), world_.home())
                         .value());
    pdf_ = world_.add_skill("c1", "pdf");
  }

  // Drops the dots from an id, so "agent.bb" has the program "agentbb". The detector map and the
  // installed programs both use it and so agree.
  static std::string program_of(const std::string& id) {
    std::string name;
    for (char c : id) {
      if (c != '.') name.push_back(c);
    }
    return name;
  }
  // Asks the adapter directly, past detection and availability, so it also yields "broken". An id
  // that was not registered throws.
  AgentDescriptor agent(const std::string& id) {
    return providers_.at(id)->skills_root(world_.home());
  }
  // Rebuilds the path from the same "." + id + "/skills" pattern given to the adapters in SetUp,
  // so "agent.b" has its pdf entry at .agent.b/skills/pdf under the home. The two patterns must
  // change together.
  fs::path entry(const std::string& id, const std::string& name = "pdf") {
    return world_.home() / ("." + id + "/skills") / name;
  }
  // Starts the call counts afresh, so that a test counts only the calls made by the step it looks
  // at.
  void reset_counts() {
    for (auto& [id, provider] : providers_) provider->reset_counts();
  }

  testing::CatalogWorld world_;
  std::map<std::string, std::shared_ptr<TestAgentProvider>> providers_;
  std::vector<AgentProviderBinding> bindings_;
  std::optional<SkillActionService> service_;
  CenterSnapshot pdf_;
};

// Reduces a list to its ids and keeps the order, so one comparison covers both membership and
// sorting.
std::vector<std::string> ids(const std::vector<AgentDescriptor>& agents) {
  std::vector<std::string> out;
  for (const auto& agent : agents) out.push_back(agent.id);
  return out;
}

// "first" leads with order 0. The other three share order 1 and fall back to their ids, where
// "agent.b" precedes "agent.bb" as its prefix, and both precede "agent.c".
TEST_F(EntryPlanningTest, DetectedAvailableAgentsComeByOrderThenIdBytes) {
  reset_counts();
  const auto agents = list_detected_agents(*service_);
  EXPECT_EQ(ids(agents), (std::vector<std::string>{"first", "agent.b", "agent.bb", "agent.c"}));
  // An agent whose program is not there is left out without asking its adapter.
  for (const auto& [id, provider] : providers_) {
    // "broken" counts one call as well: its program is there, so the adapter must be asked before
    // its unavailability is known.
    EXPECT_EQ(provider->descriptor_calls(), id == "ghost" ? 0u : 1u) << id;
  }

  EXPECT_EQ(ids(select_target_agents(agents, std::nullopt)), ids(agents));
  EXPECT_EQ(ids(select_target_agents(agents, std::string("agent.bb"))),
            (std::vector<std::string>{"agent.bb"}));
  // A target that is not in the list gives an empty selection, not an error.
  EXPECT_TRUE(select_target_agents(agents, std::string("ghost")).empty());
}

// Being left out of the list does not make an agent unknown. Looked up by id it still has a
// descriptor, and its plan line carries the adapter's own reason, "invalid_home", where a general
// code would hide the cause.
TEST_F(EntryPlanningTest, AnAgentLeftOutOfTheListIsStillFoundByIdAndPlannedWithItsOwnCode) {
  const AgentDescriptor broken = find_agent_descriptor(*service_, "broken").value();
  EXPECT_FALSE(broken.availability.available);
  EXPECT_EQ(find_agent_descriptor(*service_, "nobody").error(),
            SkillsActionError::agent_not_found("nobody"));

  const AgentApplicationPlan line = plan_agent_application(*service_, pdf_, broken).value();
  EXPECT_EQ(line.application.state, AgentEntryStateKind::unavailable);
  EXPECT_EQ(line.application.reason_code, std::optional<std::string>("invalid_home"));
  EXPECT_TRUE(line.application.actions.empty());
  EXPECT_EQ(line.application.entry_path, std::nullopt);
  // The adapter is not asked for an entry target once it is known to be unavailable, which is also
  // why the line has no entry path.
  EXPECT_EQ(providers_["broken"]->target_calls(), 0u);
  // The same condition comes out in two forms: planning describes it in a line, while the check of
  // a single entry returns it as an error.
  EXPECT_EQ(check_agent_entry(*service_, pdf_, "broken").error(),
            SkillsActionError::unavailable("invalid_home", "Agent home directory is not absolute"));
}

TEST_F(EntryPlanningTest, PlanningOneAgentAsksOnlyItsOwnAdapterOnceAndPlansOneEntry) {
  // An unmanaged folder with other content, so the content scan runs as well.
  write_file(entry("agent.b") / "SKILL.md", "mine");
  // Taken before the reset, so that this direct call to the adapter is not counted against the
  // plan.
  const AgentDescriptor shown = agent("agent.b");
  reset_counts();
  const auto plan = plan_skill_application(*service_, pdf_, {shown}).value();
  ASSERT_EQ(plan.applications.size(), 1u);
  EXPECT_EQ(plan.applications[0].application.content_relation, ContentRelation::different);
  // agent.b is the third adapter: the lookup passes the others by their bound ids, and the
  // entry check uses the descriptor the plan has just found.
  EXPECT_EQ(providers_["agent.c"]->descriptor_calls(), 0u);
  EXPECT_EQ(providers_["agent.b"]->descriptor_calls(), 1u);
  EXPECT_EQ(providers_["first"]->descriptor_calls(), 0u);
  EXPECT_EQ(providers_["agent.b"]->target_calls(), 1u);
  EXPECT_EQ(providers_["agent.c"]->target_calls(), 0u);
}

// The names are a mix of reserved device names, with and without an extension or in other letter
// case, a trailing dot and a colon. The verdict depends on the name alone, so it is the same for
// every listed agent.
TEST_F(EntryPlanningTest, ANameThatCannotBeAnEntryIsUnavailableEverywhereWithoutAnEntryCheck) {
  for (const char* name : {"CON", "con.txt", "Nul", "COM1", "pdf.", "a:b"}) {
    const CenterSnapshot skill = world_.add_skill(std::string("id-") + name, name);
    reset_counts();
    const auto plan =
        plan_skill_application(*service_, skill, list_detected_agents(*service_)).value();
    // Four of the six adapters are listed: "ghost" has no program and "broken" is unavailable.
    ASSERT_EQ(plan.applications.size(), 4u);
    for (const auto& line : plan.applications) {
      EXPECT_EQ(line.application.state, AgentEntryStateKind::unavailable) << name;
      EXPECT_EQ(line.application.reason_code, std::optional<std::string>("unsafe_skill_name"));
      EXPECT_TRUE(line.application.actions.empty());
      EXPECT_EQ(line.application.entry_path, std::nullopt);
    }
    // The name is judged before any adapter is asked where the entry would go, so no target call
    // is made.
    for (const auto& [id, provider] : providers_) EXPECT_EQ(provider->target_calls(), 0u) << id;
  }
}

// Sets up the four cases side by side. In list order they are a free entry at "first", equal
// content at "agent.b", other content at "agent.bb" and a plain file at "agent.c".
TEST_F(EntryPlanningTest, WhatOccupiesTheEntryDecidesTheStateAndContentRelation) {
  // The same files as the stored skill, other files, and a plain file.
  write_file(entry("agent.b") / "SKILL.md", testing::skill_text("pdf", "Does pdf things."));
  write_file(entry("agent.bb") / "SKILL.md", "# edited by hand\n");
  write_file(entry("agent.c"), "a file");
  const auto plan =
      plan_skill_application(*service_, pdf_, list_detected_agents(*service_)).value();
  ASSERT_EQ(plan.applications.size(), 4u);
  const auto& first = plan.applications[0].application;
  const auto& same = plan.applications[1].application;
  const auto& different = plan.applications[2].application;
  const auto& file = plan.applications[3].application;

  EXPECT_EQ(first.state, AgentEntryStateKind::disabled);
  EXPECT_EQ(first.actions, std::vector<EntryAction>{EntryAction::enable});
  EXPECT_EQ(first.entry_path, entry("first"));

  // An unmanaged folder with equal content does not block the skill: it can be enabled, and the
  // folder can also be revealed since something is there.
  EXPECT_EQ(same.state, AgentEntryStateKind::disabled);
  EXPECT_EQ(same.content_relation, ContentRelation::same);
  EXPECT_EQ(same.actions, (std::vector<EntryAction>{EntryAction::enable, EntryAction::reveal}));
  EXPECT_EQ(same.reason_code, std::nullopt);

  // With other content, enabling would destroy somebody's files, so revealing the folder is the
  // one action left.
  EXPECT_EQ(different.state, AgentEntryStateKind::unavailable);
  EXPECT_EQ(different.content_relation, ContentRelation::different);
  EXPECT_EQ(different.reason_code, std::optional<std::string>("target_occupied"));
  EXPECT_EQ(different.actions, std::vector<EntryAction>{EntryAction::reveal});

  EXPECT_EQ(file.state, AgentEntryStateKind::unavailable);
  // A plain file has no skill content to compare, so the relation stays empty instead of reading
  // as different.
  EXPECT_EQ(file.content_relation, std::nullopt);
  EXPECT_EQ(file.actions, std::vector<EntryAction>{EntryAction::reveal});

  // The summary is off with enable as its command even though two of the four entries are blocked,
  // because no agent has the skill applied yet.
  ASSERT_TRUE(plan.master.has_value());
  EXPECT_EQ(plan.master->state, ApplicationAggregate::off);
  EXPECT_EQ(plan.master->command, SkillApplicationCommand::enable);
}

// The revision of a line depends on that agent's own state, the master's also on the order of the
// agents. Swapping two agents therefore swaps the line revisions, index 0 with index 1, and gives
// a new master revision.
TEST_F(EntryPlanningTest, ReorderingTheAgentsChangesOnlyTheMasterRevision) {
  const auto forward = plan_skill_application(*service_, pdf_, {agent("first"), agent("agent.b")});
  const auto backward = plan_skill_application(*service_, pdf_, {agent("agent.b"), agent("first")});
  ASSERT_TRUE(forward && backward);
  EXPECT_NE(forward->master->revision, backward->master->revision);
  EXPECT_EQ(forward->applications[0].revision, backward->applications[1].revision);
  EXPECT_EQ(forward->applications[1].revision, backward->applications[0].revision);
  // The same state planned again gives the same revision.
  EXPECT_EQ(
      plan_skill_application(*service_, pdf_, {agent("first"), agent("agent.b")})->master->revision,
      forward->master->revision);
}

// With no agents the plan still names the skill and its artifact, but there is nothing to sum up,
// so master is empty rather than off.
TEST_F(EntryPlanningTest, AnEmptyAgentListGivesNoLinesAndNoSummary) {
  const auto plan = plan_skill_application(*service_, pdf_, {}).value();
  EXPECT_EQ(plan.id, "c1");
  EXPECT_EQ(plan.artifact_hash, pdf_.artifact_hash);
  EXPECT_TRUE(plan.applications.empty());
  EXPECT_EQ(plan.master, std::nullopt);
}

// One failing adapter out of four is enough. The caller gets that adapter's code and message, not
// a plan with a line missing.
TEST_F(EntryPlanningTest, AnAdapterThatCannotPlanTheEntryFailsTheWholePlan) {
  providers_["agent.bb"]->fail_targets("extension_failed", "the extension trapped");
  const auto plan = plan_skill_application(*service_, pdf_, list_detected_agents(*service_));
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(),
            SkillsActionError::unavailable("extension_failed", "the extension trapped"));
}

// The rename comes after the descriptor was taken. The line keeps the old name, so it matches what
// the caller has on screen, while the state still comes from asking the adapter again.
TEST_F(EntryPlanningTest, TheShownDescriptorIsTheCallersAndOnlyAvailabilityIsJudgedFresh) {
  AgentDescriptor shown = agent("first");
  providers_["first"]->set_display_name("First, renamed");
  const auto line = plan_agent_application(*service_, pdf_, shown).value();
  EXPECT_EQ(line.agent.display_name, "first");
  EXPECT_EQ(line.application.state, AgentEntryStateKind::disabled);
}

// Each copy differs from the list in one respect, and at a different index, so a comparison that
// looked only at the first agent or only at ids would fail.
TEST_F(EntryPlanningTest, AgentListsCompareEveryDescriptorFieldAndPathsByComponent) {
  const auto agents = list_detected_agents(*service_);
  auto same = agents;
  // A trailing slash names the same folder. The == of std::filesystem::path would tell the two
  // apart, since the slash adds an empty last element, so the comparison has to allow for it.
  same[0].user_skills_path = same[0].user_skills_path.string() + "/";
  EXPECT_TRUE(agent_lists_equal(agents, same));
  auto fewer = agents;
  fewer.pop_back();
  EXPECT_FALSE(agent_lists_equal(agents, fewer));
  auto renamed = agents;
  renamed[1].display_name += "!";
  EXPECT_FALSE(agent_lists_equal(agents, renamed));
  auto unavailable = agents;
  unavailable[2].availability = {false, "x", "y"};
  EXPECT_FALSE(agent_lists_equal(agents, unavailable));
  auto iconless = agents;
  iconless[3].icon.reset();
  EXPECT_FALSE(agent_lists_equal(agents, iconless));
}

// Builds the request a user would send after seeing this plan: its revision is the master's. The
// plan must have at least one agent, since value() throws on an empty master.
SkillApplicationRequest enable_request(const SkillApplicationPlan& seen) {
  SkillApplicationRequest request;
  request.center_id = seen.id;
  request.target = SkillApplicationTarget::all_detected();
  request.command = SkillApplicationCommand::enable;
  request.revision = seen.master.value().revision;
  request.request_id = "0b7e8a4c-3f1d-4c2a-9e55-6a1d2b3c4d5e";
  return request;
}

// Both entries can be enabled, but in different ways: the free one is a plain enable, while the
// folder with equal content is adopted and carries its adoption data along.
TEST_F(EntryPlanningTest, ThePreflightInspectsEachEntryOnceBeforeItPlansAgain) {
  const std::vector<AgentDescriptor> agents{agent("first"), agent("agent.b")};
  // The same folder the agent already has is taken over; a free entry is created.
  write_file(entry("agent.b") / "SKILL.md", testing::skill_text("pdf", "Does pdf things."));
  // This plan supplies the revision for the request. The counts are reset after it, so its own
  // target calls stay out of the totals below.
  const auto seen = plan_skill_application(*service_, pdf_, agents).value();
  reset_counts();
  const auto targets =
      check_application_preflight(*service_, pdf_, agents, enable_request(seen)).value();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].plan.kind, persistence::ApplicationPlanKind::enable);
  EXPECT_EQ(targets[0].check.plan.entry_path, entry("first"));
  EXPECT_EQ(targets[1].plan.kind, persistence::ApplicationPlanKind::adopt_same_content);
  EXPECT_TRUE(targets[1].adoption.has_value());
  // Once for the plan before, once for the plan after.
  EXPECT_EQ(providers_["first"]->target_calls(), 2u);
  EXPECT_EQ(providers_["agent.b"]->target_calls(), 2u);
}

TEST_F(EntryPlanningTest, AnEntryThatChangesWhileThePreflightReadsIsRefusedAsChanged) {
  const std::vector<AgentDescriptor> agents{agent("first"), agent("agent.b")};
  const auto seen = plan_skill_application(*service_, pdf_, agents).value();
  // Counting starts again here, so that call 1 is the preflight's first plan and call 2 the plan
  // it makes at the end.
  reset_counts();
  // Someone puts a folder at the entry after the first plan has looked at it.
  providers_["agent.b"]->on_target([&](std::size_t call) {
    if (call == 2) write_file(entry("agent.b") / "SKILL.md", "# made meanwhile\n");
  });
  const auto targets = check_application_preflight(*service_, pdf_, agents, enable_request(seen));
  ASSERT_FALSE(targets.has_value());
  // The first plan still matched the request, so the refusal comes from the second one, and its
  // message says the change happened during the preflight.
  EXPECT_EQ(targets.error(),
            SkillsActionError::unavailable("application_state_stale",
                                           "Skill state changed during preflight"));

  // Planned against what is there now, the same request is refused before any entry is judged.
  const auto refreshed = plan_skill_application(*service_, pdf_, agents).value();
  EXPECT_NE(refreshed.master->revision, seen.master->revision);
  const auto again = check_application_preflight(*service_, pdf_, agents, enable_request(seen));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), SkillsActionError::unavailable(
                               "application_state_stale",
                               "Skill or detected Agent state changed; reload before retrying"));
}

// Planning accepts the unavailable agent as a line, so a request can be made from that plan. It is
// the preflight that refuses it, for the whole request, although "first" could be enabled.
TEST_F(EntryPlanningTest, AnUnavailableAgentInTheRequestIsRefusedWithItsOwnCode) {
  const std::vector<AgentDescriptor> agents{agent("first"), agent("broken")};
  const auto seen = plan_skill_application(*service_, pdf_, agents).value();
  const auto targets = check_application_preflight(*service_, pdf_, agents, enable_request(seen));
  ASSERT_FALSE(targets.has_value());
  EXPECT_EQ(targets.error().code(), "invalid_home");
}

}  // namespace entry_planning_test
}  // namespace corvane::catalog
