// Applying skills to the real built-in Claude Code and Codex extensions over a fixture home, on
// a real store, with the agents' programs found by the real detector.
#include <gtest/gtest.h>

#include <functional>

#include "../support/catalog_world.hpp"
#include "../support/lock_probing_detector.hpp"
#include "../support/observed_batch_port.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/catalog/applications/agent_list.hpp"
#include "corvane/catalog/applications/application_planning.hpp"
#include "corvane/catalog/applications/skill_application_requests.hpp"

namespace corvane::catalog {
namespace skill_applications_test {

namespace fs = std::filesystem;
using testing::tree_picture;
using testing::write_file;

// Pads the decimal number with zeros to the twelve characters of a UUID's last group, so 1 gives a
// tail of 000000000001 and 12 gives 000000000012. An int is short enough that the subtraction
// cannot wrap. A negative number would put a minus sign in the tail, and the result would no
// longer be a UUID.
std::string request_uuid(int n) {
  std::string tail = std::to_string(n);
  return "0190a1b2-c3d4-7e5f-8a9b-" + std::string(12 - tail.size(), '0') + tail;
}

// Holds one service over both built-in agents for the tests below. The world is declared first and
// so destroyed last, after the service, batch port and detector built on it.
class SkillApplicationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto claude = world_.builtin_agent("claude-code");
    auto codex = world_.builtin_agent("codex");
    // Skipping in SetUp also skips the test body, so no test reaches the service while it is still
    // empty.
    if (!claude || !codex) GTEST_SKIP() << "the built-in agent components were not built";
    world_.install_program("claude");
    world_.install_program("codex");
    // The probe is given the store's lock path so that it can count how many scope confirmations
    // happened while the lock was held. The fixture keeps the pointer to read those counters
    // later.
    detector_ = std::make_shared<testing::LockProbingDetector>(
        world_.detector({{"claude-code", "claude"}, {"codex", "codex"}}),
        world_.store().lock_path());
    // The observed port stands between the service and the store's batch port. Tests set its hook
    // to change the world after the service has planned but before the store applies.
    batch_ = std::make_shared<testing::ObservedBatchPort>(world_.batch());
    // The tests find claude-code at index 0 and codex at index 1 of a plan over both agents.
    service_.emplace(SkillActionService::create(world_.catalog(), batch_,
                                                {testing::bound(claude, world_.home()),
                                                 testing::bound(codex, world_.home())},
                                                detector_, world_.home())
                         .value());
    // This snapshot is what plan() passes to the service. A test that changes the skill's row by
    // SQL must update the snapshot as well, or it would plan with the old name or hash.
    pdf_ = world_.add_skill("c1", "pdf");
  }

  fs::path claude_entry(const std::string& name = "pdf") const {
    return world_.home() / ".claude/skills" / name;
  }
  fs::path codex_entry(const std::string& name = "pdf") const {
    return world_.home() / ".codex/skills" / name;
  }
  // Compares the path stored in the link itself, so a link reaching the same folder by another
  // spelling does not count. The symlink test comes first because read_symlink throws for anything
  // else.
  bool links_to(const fs::path& entry, const std::string& hash) const {
    return fs::is_symlink(entry) && fs::read_symlink(entry) == world_.artifact(hash);
  }

  // Without an agent the plan covers every detected one; with an agent it covers that one alone. A
  // failure is recorded and gives back an empty plan, whose master is unset. The error is streamed
  // only when the expectation fails, so it is not read from a successful result.
  SkillApplicationPlan plan(std::optional<std::string> agent = std::nullopt) {
    auto agents = select_target_agents(list_detected_agents(*service_), agent);
    auto planned = plan_skill_application(*service_, pdf_, agents);
    EXPECT_TRUE(planned.has_value()) << planned.error();
    return planned ? *planned : SkillApplicationPlan{};
  }

  // Plans at the moment of the call and copies the revision it finds, so the order of calls
  // matters. Build the request after the state it should match, or before a change that should
  // make it stale.
  SkillApplicationRequest request(SkillApplicationCommand command, int id,
                                  std::optional<std::string> agent = std::nullopt) {
    const SkillApplicationPlan current = plan(agent);
    SkillApplicationRequest out;
    out.center_id = pdf_.id;
    out.target = SkillApplicationTarget{agent};
    out.command = command;
    // The revision belongs to the scope that was planned: one agent's differs from the one for all
    // agents. An empty revision stands in when planning failed, since that plan has no master.
    out.revision = current.master ? current.master->revision : "";
    out.request_id = request_uuid(id);
    return out;
  }

  ActionResult<SkillOperationResult> send(const SkillApplicationRequest& request) {
    return apply_skill_application_request(*service_, request);
  }

  // An unchanged count is how the tests show that a refusal or a replay journaled nothing.
  std::int64_t journal_rows() { return world_.count("SELECT COUNT(*) FROM mutations"); }

  testing::CatalogWorld world_;
  std::shared_ptr<testing::LockProbingDetector> detector_;
  std::shared_ptr<testing::ObservedBatchPort> batch_;
  // Optional because the service can be created only in SetUp, once the agents, detector and batch
  // port exist.
  std::optional<SkillActionService> service_;
  CenterSnapshot pdf_;
};

TEST_F(SkillApplicationsTest, EnablesASkillForClaudeCodeAndCodexAndDisablesItAgain) {
  const auto before = plan();
  ASSERT_EQ(before.applications.size(), 2u);
  EXPECT_EQ(before.applications[0].agent.id, "claude-code");
  EXPECT_EQ(before.master->state, ApplicationAggregate::off);

  auto enabled = send(request(SkillApplicationCommand::enable, 1));
  ASSERT_TRUE(enabled.has_value()) << enabled.error();
  // The caller's request id becomes the operation id, which is what lets a repeated request be
  // recognised later.
  EXPECT_EQ(enabled->operation_id, request_uuid(1));
  EXPECT_EQ(enabled->affected, (std::vector<std::string>{"c1:claude-code", "c1:codex"}));
  ASSERT_TRUE(enabled->value.has_value());
  EXPECT_EQ(enabled->value->master->state, ApplicationAggregate::on);
  // The master's command is the next one on offer, so it turns to disable once every agent is on.
  EXPECT_EQ(enabled->value->master->command, SkillApplicationCommand::disable);
  EXPECT_TRUE(links_to(claude_entry(), pdf_.artifact_hash));
  EXPECT_TRUE(links_to(codex_entry(), pdf_.artifact_hash));
  EXPECT_EQ(world_.count("SELECT COUNT(*) FROM agent_applications"), 2);
  // The scope was confirmed while the store held mutation.lock.
  EXPECT_GE(detector_->confirmations_under_lock.load(), 1);
  // Equal counters mean that no confirmation ran outside the lock. The check before this one rules
  // out the empty case, where 0 would equal 0.
  EXPECT_EQ(detector_->confirmations_under_lock.load(), detector_->confirmations.load());

  auto disabled = send(request(SkillApplicationCommand::disable, 2));
  ASSERT_TRUE(disabled.has_value()) << disabled.error();
  EXPECT_EQ(disabled->value->master->state, ApplicationAggregate::off);
  // symlink_status looks at the entry and does not follow it. A plain exists would also be false
  // for a link whose target is gone, and would miss a link left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude_entry())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(codex_entry())));
  EXPECT_EQ(world_.count("SELECT COUNT(*) FROM agent_applications"), 0);
  // Disabling takes away the links and the records, while the skill's content stays in the
  // library.
  EXPECT_TRUE(fs::exists(world_.artifact(pdf_.artifact_hash) / "SKILL.md"));
}

TEST_F(SkillApplicationsTest, AChangeOverEveryAgentIsRefusedWhileAnAgentUsingTheSkillIsInactive) {
  // Codex must have the skill before the active set is narrowed, because its use of the skill is
  // what blocks the later change.
  ASSERT_TRUE(send(request(SkillApplicationCommand::enable, 1, "codex")).has_value());
  // The same library with only Claude Code's extension active.
  persistence::StateStore narrowed = world_.store();
  // Codex is left out of the active agents here, yet it is still bound to the service below and
  // still has its record of the skill.
  narrowed.with_active_agents({"claude-code"});
  auto batch = std::make_shared<testing::ObservedBatchPort>(world_.batch());
  auto service = SkillActionService::create(
                     std::make_shared<lifecycle::StateStoreCatalogPort>(narrowed), batch,
                     {testing::bound(world_.builtin_agent("claude-code"), world_.home()),
                      testing::bound(world_.builtin_agent("codex"), world_.home())},
                     detector_, world_.home())
                     .value();
  const std::int64_t rows = journal_rows();
  // Planned through the fixture's own service, where both agents are active, so the request
  // carries a revision for the whole scope.
  SkillApplicationRequest to_all = request(SkillApplicationCommand::disable, 2);
  // Refused before anything else is looked at, a malformed request id too.
  to_all.request_id = "not-a-uuid";
  auto refused = apply_skill_application_request(service, to_all);
  ASSERT_FALSE(refused.has_value());
  // The error names the blocking agent and not the malformed id, which shows that the inactive
  // agent is checked first.
  EXPECT_EQ(refused.error(), SkillsActionError::blocked_agents({"codex"}));
  EXPECT_EQ(journal_rows(), rows);
  EXPECT_TRUE(fs::is_symlink(codex_entry()));

  // A skill no inactive agent uses is not held back.
  const CenterSnapshot notes_center = world_.add_skill("c2", "notes");
  // The helper plans the pdf skill, so the skill id and the revision are replaced below. The new
  // revision comes from the narrowed service, since that is where the request is sent.
  SkillApplicationRequest notes = request(SkillApplicationCommand::enable, 3);
  notes.center_id = "c2";
  notes.revision = plan_skill_application(service, notes_center, list_detected_agents(service))
                       .value()
                       .master->revision;
  auto refused_notes = apply_skill_application_request(service, notes);
  // Success and other refusals both pass here. The one answer ruled out is that an inactive agent
  // holds this skill back.
  if (!refused_notes) {
    EXPECT_NE(refused_notes.error().code(), "agent_extension_inactive");
  }
}

TEST_F(SkillApplicationsTest, OneAgentTakesThePerAgentRevisionNotTheWholeSkills) {
  const auto all = plan();
  SkillApplicationRequest wrong = request(SkillApplicationCommand::enable, 1, "codex");
  // Everything else in this request is valid, so the refusal can come only from using the revision
  // for all agents on a request for one.
  wrong.revision = all.master->revision;
  EXPECT_EQ(send(wrong).error(),
            SkillsActionError::unavailable(
                "application_state_stale",
                "Skill or detected Agent state changed; reload before retrying"));

  SkillApplicationRequest right = request(SkillApplicationCommand::enable, 2, "codex");
  // In a plan for a single agent the master revision equals that agent's own revision in the plan
  // for all. A caller showing the full list can therefore act on one line without planning again.
  EXPECT_EQ(right.revision, all.applications[1].revision);
  auto result = send(right);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->affected, std::vector<std::string>{"c1:codex"});
  EXPECT_TRUE(links_to(codex_entry(), pdf_.artifact_hash));
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude_entry())));
  // The view afterwards covers every detected agent.
  ASSERT_EQ(result->value->applications.size(), 2u);
  // Codex has the skill and Claude Code does not, so the total over both is mixed.
  EXPECT_EQ(result->value->master->state, ApplicationAggregate::mixed);

  // Enabling for all agents now leaves Codex alone and links Claude Code.
  auto both = send(request(SkillApplicationCommand::enable, 3));
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(both->value->master->state, ApplicationAggregate::on);
}

// A repeated request must be answered from the journal. Its revision was taken before the skill
// was enabled and no longer matches, so comparing revisions first would refuse the replay as
// stale.
TEST_F(SkillApplicationsTest, AReplayAnswersTheSameOperationAndWritesNothing) {
  const SkillApplicationRequest first = request(SkillApplicationCommand::enable, 1);
  auto applied = send(first);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  // Taken after the change, so that the picture includes the new links and any rewrite by the
  // replay would show.
  const auto picture = tree_picture(world_.home());
  const auto rows = journal_rows();

  auto replayed = send(first);
  ASSERT_TRUE(replayed.has_value()) << replayed.error();
  EXPECT_EQ(replayed->operation_id, applied->operation_id);
  EXPECT_EQ(replayed->affected, applied->affected);
  EXPECT_EQ(replayed->value, applied->value);
  EXPECT_EQ(journal_rows(), rows);
  EXPECT_EQ(tree_picture(world_.home()), picture);

  // The same id for anything else is refused, even for a skill that does not exist.
  const std::vector<std::function<void(SkillApplicationRequest&)>> changes = {
      [](auto& r) { r.revision = std::string(64, '0'); },
      [](auto& r) { r.command = SkillApplicationCommand::disable; },
      [](auto& r) { r.target = SkillApplicationTarget::agent("codex"); },
      [](auto& r) { r.center_id = "no-such-skill"; },
  };
  // Each change starts from a fresh copy of the first request, so exactly one field differs each
  // time while the request id stays the same.
  for (const auto& change : changes) {
    SkillApplicationRequest changed = first;
    change(changed);
    auto refused = send(changed);
    ASSERT_FALSE(refused.has_value());
    // The conflict code, and not a stale or not-found one, shows that the id is matched with the
    // journal before the revision or the skill is looked at.
    EXPECT_EQ(refused.error().code(), "application_request_conflict");
  }
  EXPECT_EQ(journal_rows(), rows);
}

TEST_F(SkillApplicationsTest, AReplayOfASkillSinceRemovedIsSkillNotFound) {
  const SkillApplicationRequest first = request(SkillApplicationCommand::enable, 1);
  ASSERT_TRUE(send(first).has_value());
  // The skill's row goes after the operation was journaled. The request itself is unchanged, so
  // this is no id conflict, but there is no skill left to build the answer's view from.
  world_.exec("DELETE FROM centers WHERE id = 'c1'");
  EXPECT_EQ(send(first).error(), SkillsActionError::skill_not_found("c1"));
}

TEST_F(SkillApplicationsTest, RequestIdsMustBeUuidsInAnyOfTheirForms) {
  SkillApplicationRequest bad = request(SkillApplicationCommand::enable, 1);
  // With a skill that does not exist, getting the id error shows that the id is checked before the
  // skill is looked up.
  bad.center_id = "no-such-skill";
  // The last id would be valid without its leading space, so ids are not trimmed before parsing.
  for (const char* id : {"", "not-a-uuid", " 0190a1b2-c3d4-7e5f-8a9b-000000000001"}) {
    bad.request_id = id;
    EXPECT_EQ(send(bad).error(), SkillsActionError::unavailable("invalid_application_request",
                                                                "Request ID must be a UUID"))
        << id;
  }
  SkillApplicationRequest braced = request(SkillApplicationCommand::enable, 1);
  // Braces and upper-case digits are accepted. This replaces the id set by the helper, so the
  // request is a new operation.
  braced.request_id = "{0190A1B2-C3D4-7E5F-8A9B-000000000009}";
  auto done = send(braced);
  ASSERT_TRUE(done.has_value()) << done.error();
  // The id is kept exactly as received.
  EXPECT_EQ(done->operation_id, braced.request_id);
  SkillApplicationRequest simple = request(SkillApplicationCommand::disable, 1);
  // The form with 32 digits and no hyphens is accepted too. This request was planned after the
  // enable above, so its revision matches the current state.
  simple.request_id = "0190a1b2c3d47e5f8a9b000000000010";
  EXPECT_TRUE(send(simple).has_value());
}

TEST_F(SkillApplicationsTest, StaleRequestsAndEmptyScopesAreRefusedBeforeAnythingIsWritten) {
  SkillApplicationRequest stale = request(SkillApplicationCommand::enable, 1);
  // A revision of full length that no plan here has produced, so the request fails on the
  // comparison and not on its shape.
  stale.revision = std::string(64, 'f');
  EXPECT_EQ(send(stale).error(),
            SkillsActionError::unavailable(
                "application_state_stale",
                "Skill or detected Agent state changed; reload before retrying"));

  // This has to be built while Codex is still detected. Its revision was right at that moment, so
  // what is refused afterwards is the missing agent.
  SkillApplicationRequest gone = request(SkillApplicationCommand::enable, 2, "codex");
  world_.remove_program("codex");
  EXPECT_EQ(send(gone).error(),
            SkillsActionError::unavailable("application_state_stale",
                                           "The requested Agent scope is no longer available"));
  // A fresh id keeps this request apart from the one before. An agent that never existed gets the
  // same code as one that has gone away.
  SkillApplicationRequest unknown = gone;
  unknown.request_id = request_uuid(3);
  unknown.target = SkillApplicationTarget::agent("no-such-agent");
  EXPECT_EQ(send(unknown).error().code(), "application_state_stale");
  // Covers all three refusals above: none of them reached the journal, and the next check shows
  // nothing was put in Codex's folder.
  EXPECT_EQ(journal_rows(), 0);
  EXPECT_TRUE(tree_picture(world_.home() / ".codex").empty());
}

// The service sees both agents when it plans, and the hook then removes Codex before the store
// applies the batch. The refusal therefore has to come from the confirmation made later, under the
// lock.
TEST_F(SkillApplicationsTest, AnAgentThatDisappearsWhileTheBatchWaitsForTheLockWritesNothing) {
  const SkillApplicationRequest enable = request(SkillApplicationCommand::enable, 1);
  batch_->before_apply = [&] { world_.remove_program("codex"); };
  auto refused = send(enable);
  ASSERT_FALSE(refused.has_value());
  // This is the failed form of the error, with the code as its message. A request found stale
  // earlier gets the unavailable form with a readable sentence.
  EXPECT_EQ(refused.error(),
            SkillsActionError::failed("application_state_stale", "application_state_stale"));
  EXPECT_EQ(journal_rows(), 0);
  // Claude Code was still available but got no link either: losing one agent stops the whole
  // batch.
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude_entry())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(codex_entry())));
}

TEST_F(SkillApplicationsTest, EnablingAgainRepairsAMissingEntryAndRetargetsAnOutdatedOne) {
  ASSERT_TRUE(send(request(SkillApplicationCommand::enable, 1)).has_value());
  // Removes the link alone; the library folder it pointed to stays.
  fs::remove(claude_entry());
  // The skill's content changed while Codex still links the old one.
  const std::string newer = world_.publish("pdf", {{"SKILL.md", "---\nname: pdf\n---\n# v2\n"}});
  // Publishing adds the new content but leaves the skill's row on the old hash, so the row is
  // moved here. Codex's link and both application records still name the old artifact.
  world_.exec("UPDATE centers SET artifact_hash = ?1 WHERE id = 'c1'", newer);
  // Kept in step with the row above because plan() sends this snapshot.
  pdf_.artifact_hash = newer;

  const auto attention = plan();
  // The two agents need different repairs: Claude Code has a record but no link, while Codex has a
  // link to the old content.
  EXPECT_EQ(attention.applications[0].application.reason_code,
            std::optional<std::string>("entry_missing"));
  EXPECT_EQ(attention.applications[1].application.reason_code,
            std::optional<std::string>("entry_outdated"));
  EXPECT_EQ(attention.applications[1].application.state, AgentEntryStateKind::needs_attention);

  // The ordinary enable command does both repairs, so callers need no separate one.
  auto repaired = send(request(SkillApplicationCommand::enable, 2));
  ASSERT_TRUE(repaired.has_value()) << repaired.error();
  EXPECT_EQ(repaired->value->master->state, ApplicationAggregate::on);
  EXPECT_TRUE(links_to(claude_entry(), newer));
  EXPECT_TRUE(links_to(codex_entry(), newer));
}

TEST_F(SkillApplicationsTest, DisablingWhereTheEntryIsGoneRemovesOnlyTheRecord) {
  ASSERT_TRUE(send(request(SkillApplicationCommand::enable, 1, "codex")).has_value());
  // The link is deleted by hand while the record of the application stays in the store.
  fs::remove(codex_entry());
  auto disabled = send(request(SkillApplicationCommand::disable, 2, "codex"));
  ASSERT_TRUE(disabled.has_value()) << disabled.error();
  EXPECT_EQ(world_.count("SELECT COUNT(*) FROM agent_applications"), 0);
  // Index 1 is Codex although the request named it alone, because the view in a result covers
  // every detected agent.
  EXPECT_EQ(disabled->value->applications[1].application.state, AgentEntryStateKind::disabled);
  // Disabling for an agent that never had the skill changes nothing there.
  auto nothing = send(request(SkillApplicationCommand::disable, 3, "claude-code"));
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude_entry())));
}

TEST_F(SkillApplicationsTest, AdoptsAFolderWithTheSameContentTheAgentAlreadyHad) {
  // The same text as the library's pdf skill, but as a real folder made outside the service. The
  // plan below confirms the match.
  write_file(claude_entry() / "SKILL.md", testing::skill_text("pdf", "Does pdf things."));
  const auto seen = plan();
  EXPECT_EQ(seen.applications[0].application.content_relation, ContentRelation::same);
  // Having equal content is not the same as being applied: without a link and a record the entry
  // still counts as disabled.
  EXPECT_EQ(seen.applications[0].application.state, AgentEntryStateKind::disabled);

  auto adopted = send(request(SkillApplicationCommand::enable, 1, "claude-code"));
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  // The agent's folder has given way to a link to the library's content.
  EXPECT_TRUE(links_to(claude_entry(), pdf_.artifact_hash));
  EXPECT_EQ(adopted->value->applications[0].application.state, AgentEntryStateKind::enabled);
  // Read back from the journal by request id, because the result does not say how the entry was
  // taken over. The plan kind tells an adoption from creating a link in an empty place.
  const auto loaded = world_.batch()->load_application_mutation(request_uuid(1)).value();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->batch.targets[0].plan.kind,
            persistence::ApplicationPlanKind::adopt_same_content);
}

TEST_F(SkillApplicationsTest, RefusesToReplaceAFolderWithOtherContent) {
  write_file(claude_entry() / "SKILL.md", "# the user's own pdf skill\n");
  // Taken after the user's folder is written and before the request, so it proves that this folder
  // survives as well.
  const auto picture = tree_picture(world_.home());
  const auto seen = plan();
  EXPECT_EQ(seen.applications[0].application.content_relation, ContentRelation::different);

  // The request covers both agents. One occupied target refuses it as a whole, even though Codex's
  // place is free.
  auto refused = send(request(SkillApplicationCommand::enable, 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            SkillsActionError::unavailable(
                "target_occupied", "claude-code: application action is unavailable: unavailable"));
  EXPECT_EQ(journal_rows(), 0);
  // Codex, after the refused agent, was not touched either.
  EXPECT_EQ(tree_picture(world_.home()), picture);
}

TEST_F(SkillApplicationsTest, AManagedEntryKeepsItsNameWhenTheSkillIsRenamed) {
  ASSERT_TRUE(send(request(SkillApplicationCommand::enable, 1, "codex")).has_value());
  // Having no WHERE clause is harmless here, as pdf is the one skill in this world.
  world_.exec("UPDATE centers SET name = 'pdf-tools', normalized_name = 'pdf-tools'");
  pdf_.name = "pdf-tools";
  // This plan holds one agent, so Codex is at index 0 and not at 1 as in a plan for all. at()
  // throws if the plan came back empty.
  const auto line = plan("codex").applications.at(0).application;
  // The entry path follows the name under which the link was made, not the skill's new name.
  // Otherwise the existing link would be lost track of after a rename.
  EXPECT_EQ(line.entry_path, codex_entry("pdf"));
  EXPECT_EQ(line.state, AgentEntryStateKind::enabled);
}

TEST_F(SkillApplicationsTest, SingleCommandsPlanNowAndNameTheirOwnFailures) {
  // The caller gives neither a revision nor a request id: the command uses the state it finds and
  // makes its own id.
  auto done =
      run_skill_application_command(*service_, "c1", "codex", SkillApplicationCommand::enable);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(base::Uuid::parse(done->operation_id).has_value());
  EXPECT_EQ(base::Uuid::parse(done->operation_id)->version(), 4);
  // Parsing the id and printing it again gives the same text, so generated ids are in the standard
  // form. Ids sent by callers are kept as written instead.
  EXPECT_EQ(done->operation_id, base::Uuid::parse(done->operation_id)->to_string());
  EXPECT_TRUE(links_to(codex_entry(), pdf_.artifact_hash));

  EXPECT_EQ(run_skill_application_command(*service_, "c1", "no-such-agent",
                                          SkillApplicationCommand::enable)
                .error(),
            SkillsActionError::agent_not_found("no-such-agent"));
  EXPECT_EQ(
      run_skill_application_command(*service_, "nope", "codex", SkillApplicationCommand::enable)
          .error(),
      SkillsActionError::skill_not_found("nope"));
  // claude-code is still bound to the service, but its program is gone. That is why the answer
  // differs from the one for an agent id nobody knows.
  world_.remove_program("claude");
  EXPECT_EQ(
      run_skill_application_command(*service_, "c1", "claude-code", SkillApplicationCommand::enable)
          .error(),
      SkillsActionError::unavailable("no_detected_agents",
                                     "No requested Agent is available on this device"));
}

TEST_F(SkillApplicationsTest, TheOperationStatusReadsTheJournaledReceipt) {
  EXPECT_EQ(
      skill_application_operation_status(*service_, "op-1").error(),
      SkillsActionError::unavailable("invalid_application_request", "Operation ID must be a UUID"));
  // A well-formed id that was never used is no error: the call succeeds with an empty value. This
  // has to run before the enable below, which uses the same id.
  EXPECT_EQ(skill_application_operation_status(*service_, request_uuid(1)).value(), std::nullopt);
  ASSERT_TRUE(send(request(SkillApplicationCommand::enable, 1)).has_value());
  const auto receipt = skill_application_operation_status(*service_, request_uuid(1)).value();
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(
      *receipt,
      (ApplicationReceipt{
          request_uuid(1), "c1", {"claude-code", "codex"}, persistence::MutationState::completed}));
}

// The applied change stands even when the view after it cannot be built.
class AppliedChangeViewTest : public ::testing::Test {};

TEST_F(AppliedChangeViewTest, AChangeThatWasMadeIsReportedWithItsViewMarkedStale) {
  // Two ways the skill cannot be planned again once the store has made the change: the
  // adapter fails, or the agent's skill folder now has a name that is not UTF-8.
  const std::vector<std::function<void(testing::TestAgentProvider&)>> breakages = {
      [](auto& agent) { agent.fail_targets("extension_failed", "the extension trapped"); },
      [](auto& agent) { agent.set_root(".solo/\xff"); },
  };
  // Each breakage gets its own world, so the second pass starts with no link, no record and an
  // unused request id. The second breakage works because the byte 0xFF never occurs in valid
  // UTF-8.
  for (std::size_t i = 0; i < breakages.size(); ++i) {
    testing::CatalogWorld world;
    auto agent = std::make_shared<testing::TestAgentProvider>("solo", 0, ".solo/skills");
    world.install_program("solo");
    auto batch = std::make_shared<testing::ObservedBatchPort>(world.batch());
    auto service =
        SkillActionService::create(world.catalog(), batch, {testing::bound(agent, world.home())},
                                   world.detector({{"solo", "solo"}}), world.home())
            .value();
    const CenterSnapshot pdf = world.add_skill("c1", "pdf");
    // Planned while the agent still works, because after the hook has run the skill can no longer
    // be planned.
    const auto revision = plan_skill_application(service, pdf, list_detected_agents(service))
                              .value()
                              .master->revision;
    // The hook runs after the store has made the change. The request therefore succeeds, and only
    // building the view afterwards fails.
    batch->after_apply = [&] { breakages[i](*agent); };
    const SkillApplicationRequest request{"c1", SkillApplicationTarget::all_detected(),
                                          SkillApplicationCommand::enable, revision,
                                          request_uuid(1)};
    auto result = apply_skill_application_request(service, request);
    ASSERT_TRUE(result.has_value()) << i << ": " << result.error();
    EXPECT_EQ(result->operation_id, request_uuid(1));
    EXPECT_EQ(result->affected, std::vector<std::string>{"c1:solo"});
    EXPECT_TRUE(result->view_stale()) << i;
    // The link is on disk, so reporting an error would have told the caller that nothing had
    // happened.
    EXPECT_TRUE(fs::is_symlink(world.home() / ".solo/skills/pdf"));

    // Once the agent answers as before, the same request gives the view.
    auto healthy = std::make_shared<testing::TestAgentProvider>("solo", 0, ".solo/skills");
    // A second service on the same store, with a working agent of the same id. It takes the
    // world's plain batch port, so the breaking hook does not run again.
    auto recovered = SkillActionService::create(world.catalog(), world.batch(),
                                                {testing::bound(healthy, world.home())},
                                                world.detector({{"solo", "solo"}}), world.home())
                         .value();
    // The replay finds the journaled operation and builds its view from the present state, which
    // is why the view missing the first time is now there.
    auto replayed = apply_skill_application_request(recovered, request);
    ASSERT_TRUE(replayed.has_value()) << replayed.error();
    ASSERT_FALSE(replayed->view_stale());
    EXPECT_EQ(replayed->value->master->state, ApplicationAggregate::on);
  }
}

TEST_F(AppliedChangeViewTest, TheScopeCheckRefusesAnAgentWhoseDescriptorChanged) {
  testing::CatalogWorld world;
  auto agent = std::make_shared<testing::TestAgentProvider>("solo", 0, ".solo/skills");
  world.install_program("solo");
  auto batch = std::make_shared<testing::ObservedBatchPort>(world.batch());
  auto service =
      SkillActionService::create(world.catalog(), batch, {testing::bound(agent, world.home())},
                                 world.detector({{"solo", "solo"}}), world.home())
          .value();
  const CenterSnapshot pdf = world.add_skill("c1", "pdf");
  const auto revision =
      plan_skill_application(service, pdf, list_detected_agents(service)).value().master->revision;
  // The agent keeps its id, folder and program; its display name alone changes between planning
  // and applying. That is enough for the check to treat it as a different agent from the one
  // planned.
  batch->before_apply = [&] { agent->set_display_name("Solo 2"); };
  auto refused = apply_skill_application_request(
      service, {"c1", SkillApplicationTarget::agent("solo"), SkillApplicationCommand::enable,
                revision, request_uuid(1)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            SkillsActionError::failed("application_state_stale", "application_state_stale"));
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM mutations"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(world.home() / ".solo/skills/pdf")));
}

}  // namespace skill_applications_test
}  // namespace corvane::catalog
