/*
 * Pins down the exact compact JSON and the digests that identify a skill's application state and a
 * request to change it. Fixed records are written as JSON and hashed here, and a Python script
 * computes the same cases on its own, so a change in member order, escaping or layout shows up as
 * a difference. Further tests cover how a summary picks its state and command from the agents'
 * entries, that the order of agents counts, that paths which are not UTF-8 are refused, and that
 * each member of a request alters its digest.
 */
#include "corvane/catalog/digests/confirmation_digest.hpp"

#include <gtest/gtest.h>

#include <map>

#include "../support/python_vectors.hpp"

namespace corvane::catalog {
namespace confirmation_digest_test {

const std::string k_hash_a = "v2-" + std::string(64, 'a');

// The id is copied and not moved because it is needed again for the name key: "codex" gives
// "agents.codex".
AgentDescriptor descriptor(std::string id, std::string display, std::uint16_t order,
                           AgentAvailability availability, std::string skills_path,
                           std::optional<std::string> icon) {
  AgentDescriptor agent;
  agent.id = id;
  agent.display_name = std::move(display);
  agent.display_name_key = "agents." + id;
  agent.order = order;
  agent.availability = std::move(availability);
  agent.user_skills_path = std::move(skills_path);
  agent.can_create_root = true;
  agent.icon = std::move(icon);
  return agent;
}

AgentEntryState entry_state(AgentEntryStateKind kind, bool relation,
                            std::optional<std::string> reason, std::vector<EntryAction> actions,
                            std::optional<std::string> entry_path,
                            std::optional<ContentRelation> content = std::nullopt) {
  AgentEntryState state;
  state.state = kind;
  state.relation_exists = relation;
  state.reason_code = std::move(reason);
  state.actions = std::move(actions);
  // Without a path the member keeps its default, which is how the entry with the unusable skill
  // name is described.
  if (entry_path) state.entry_path = *entry_path;
  state.content_relation = content;
  return state;
}

// The same cases as digest_vectors.py.
struct Records {
  CenterSnapshot pdf{"c1", persistence::ContentKind::skill, "pdf", k_hash_a, std::nullopt};
  // The name gathers what JSON writers tend to treat differently: quote, backslash, slash, the
  // short escapes, other control characters, DEL, and two- and three-byte UTF-8. It also has the
  // last member filled, which pdf leaves empty.
  CenterSnapshot tricky{"c2", persistence::ContentKind::skill,
                        "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f \xc3\xa9 \xe2\x9c\x93", k_hash_a,
                        std::string("item-9")};
  AgentDescriptor claude = descriptor("claude-code", "Claude Code", 0, {},
                                      "/home/ada/.claude/skills", std::string("claude-code"));
  AgentDescriptor codex =
      descriptor("codex", "Codex", 1, {false, "invalid_home", "Agent home is gone"},
                 "/home/ada/.codex/skills", std::nullopt);
  AgentEntryState enabled = entry_state(AgentEntryStateKind::enabled, true, std::nullopt,
                                        {EntryAction::disable}, "/home/ada/.claude/skills/pdf");
  AgentEntryState same = entry_state(AgentEntryStateKind::disabled, false, std::nullopt,
                                     {EntryAction::enable, EntryAction::reveal},
                                     "/home/ada/.codex/skills/pdf", ContentRelation::same);
  AgentEntryState unsafe = entry_state(AgentEntryStateKind::unavailable, false,
                                       std::string("unsafe_skill_name"), {}, std::nullopt);
};

// Builds the text behind a revision by hand, as an array of the skill and its agent pairs:
// [center,pairs]. The writers append to out and do not replace it, which is what lets the brackets
// and the comma be added around them.
std::string skill_and_pairs(const CenterSnapshot& center, const AgentStatePairs& pairs) {
  std::string out = "[";
  EXPECT_TRUE(write_compact(out, center).has_value());
  out += ",";
  EXPECT_TRUE(write_agent_state_pairs(out, pairs).has_value());
  return out + "]";
}

template <typename T>
std::string compact(const T& record) {
  std::string out;
  EXPECT_TRUE(write_compact(out, record).has_value());
  return out;
}

TEST(ConfirmationDigest, AgreesWithAnIndependentComputation) {
  if (!testing::python_available()) GTEST_SKIP() << "python3 is not installed";
  std::map<std::string, std::vector<std::string>> expected;
  // The script prints two lines for each case, the JSON first and the digest second, each led by
  // the case's name. Only the first blank separates, so blanks inside the JSON survive.
  for (const std::string& line : testing::run_python_script("tests/digests/digest_vectors.py")) {
    const auto blank = line.find(' ');
    expected[line.substr(0, blank)].push_back(line.substr(blank + 1));
  }
  // Eight names, matching the eight cases below. A case added on one side only fails here or at
  // the size check in the loop.
  ASSERT_EQ(expected.size(), 8u);

  const Records r;
  SkillApplicationRequest all{"c1", SkillApplicationTarget::all_detected(),
                              SkillApplicationCommand::enable, std::string(64, 'r'),
                              "0190a1b2-c3d4-7e5f-8a9b-000000000001"};
  // The UUID is in capitals and braces on purpose. It goes into the JSON as the caller wrote it,
  // without being brought to a common form.
  SkillApplicationRequest one{"c1", SkillApplicationTarget::agent("codex"),
                              SkillApplicationCommand::disable, "r1",
                              "{0190A1B2-C3D4-7E5F-8A9B-000000000001}"};
  const AgentStatePairs two{{r.claude, r.enabled}, {r.codex, r.same}};
  const AgentStatePairs reordered{{r.codex, r.same}, {r.claude, r.enabled}};

  struct Case {
    std::string name;
    std::string json;
    std::string digest;
  };
  // The JSON is put together by the test while the digest comes from the function being tested.
  // Agreement with the script on both shows that the function hashes exactly that text.
  const std::vector<Case> cases = {
      {"center", compact(r.pdf), digest_of_compact_json(compact(r.pdf))},
      {"center_escapes", compact(r.tricky), digest_of_compact_json(compact(r.tricky))},
      {"summary_two_agents", skill_and_pairs(r.pdf, two),
       summarize_skill_application(r.pdf, two).value()->revision},
      {"summary_reordered", skill_and_pairs(r.pdf, reordered),
       summarize_skill_application(r.pdf, reordered).value()->revision},
      {"revision_one_agent", skill_and_pairs(r.pdf, {{r.claude, r.enabled}}),
       agent_application_revision(r.pdf, r.claude, r.enabled).value()},
      {"revision_unsafe_name", skill_and_pairs(r.tricky, {{r.codex, r.unsafe}}),
       agent_application_revision(r.tricky, r.codex, r.unsafe).value()},
      {"request_all_detected", compact(all), application_request_digest(all).value()},
      {"request_one_agent", compact(one), application_request_digest(one).value()},
  };
  for (const Case& c : cases) {
    // operator[] adds an empty list for an unknown name, so the size has to be checked before the
    // two elements are read.
    ASSERT_EQ(expected[c.name].size(), 2u) << c.name;
    EXPECT_EQ(c.json, expected[c.name][0]) << c.name;
    EXPECT_EQ(c.digest, expected[c.name][1]) << c.name;
  }
}

TEST(SummarizeSkillApplication, StateAndCommandFollowTheEnabledCount) {
  const Records r;
  const AgentEntryState disabled =
      entry_state(AgentEntryStateKind::disabled, false, std::nullopt, {EntryAction::enable},
                  "/home/ada/.codex/skills/pdf");
  // This entry exists and even offers disable, but it does not count as enabled. Paired with a
  // disabled one it gives zero of two, hence off.
  const AgentEntryState attention =
      entry_state(AgentEntryStateKind::needs_attention, true, std::string("entry_missing"),
                  {EntryAction::enable, EntryAction::disable}, "/x");
  struct Case {
    AgentStatePairs pairs;
    ApplicationAggregate state;
    SkillApplicationCommand command;
  };
  // One enabled of two is mixed, two of two or one of one is on, none of two is off. The command
  // is disable only when all are enabled; otherwise it is enable, which brings the remaining
  // agents along.
  const Case cases[] = {
      {{{r.claude, r.enabled}, {r.codex, disabled}},
       ApplicationAggregate::mixed,
       SkillApplicationCommand::enable},
      {{{r.claude, r.enabled}, {r.codex, r.enabled}},
       ApplicationAggregate::on,
       SkillApplicationCommand::disable},
      {{{r.claude, disabled}, {r.codex, attention}},
       ApplicationAggregate::off,
       SkillApplicationCommand::enable},
      {{{r.claude, r.enabled}}, ApplicationAggregate::on, SkillApplicationCommand::disable},
  };
  for (const Case& c : cases) {
    auto summary = summarize_skill_application(r.pdf, c.pairs).value();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->state, c.state);
    EXPECT_EQ(summary->command, c.command);
    EXPECT_EQ(summary->disabled_reason, std::nullopt);
    EXPECT_EQ(summary->revision.size(), 64u);
  }
  // With no agents there is nothing to apply: the call succeeds and holds no summary, so callers
  // must check for that before reading it.
  EXPECT_EQ(summarize_skill_application(r.pdf, {}).value(), std::nullopt);
}

TEST(SummarizeSkillApplication, OneAgentGivesThePerAgentRevisionAndOrderMatters) {
  const Records r;
  EXPECT_EQ(summarize_skill_application(r.pdf, {{r.claude, r.enabled}}).value()->revision,
            agent_application_revision(r.pdf, r.claude, r.enabled).value());
  // Same skill and same entries, only swapped. Whoever compares revisions must therefore list
  // agents in a steady order, or a revision changes though nothing else did.
  EXPECT_NE(summarize_skill_application(r.pdf, {{r.claude, r.enabled}, {r.codex, r.same}})
                .value()
                ->revision,
            summarize_skill_application(r.pdf, {{r.codex, r.same}, {r.claude, r.enabled}})
                .value()
                ->revision);
}

TEST(ConfirmationDigest, APathThatIsNotUtf8CannotBeHashed) {
  const Records r;
  AgentDescriptor agent = r.claude;
  // The byte 0xFF never occurs in UTF-8. This spoils the agent's path only, and the 0xFE below
  // spoils the entry's path only.
  agent.user_skills_path = "/home/\xff/skills";
  AgentEntryState state = r.enabled;
  state.entry_path = std::filesystem::path("/home/ada/.claude/skills/\xfe");
  // Each pair has one bad path and one good partner, so both paths are shown to be checked on
  // their own.
  for (const auto& [a, s] : AgentStatePairs{{agent, r.enabled}, {r.claude, state}}) {
    auto summary = summarize_skill_application(r.pdf, {{a, s}});
    ASSERT_FALSE(summary.has_value());
    // The bad bytes lead to an error and are not replaced, since replacing them could give two
    // different paths the same digest.
    EXPECT_EQ(summary.error(),
              SkillsActionError::state_failed("path contains invalid UTF-8 characters"));
    EXPECT_FALSE(agent_application_revision(r.pdf, a, s).has_value());
  }
}

TEST(ApplicationRequestDigest, EveryMemberTakesPart) {
  const SkillApplicationRequest base{"c1", SkillApplicationTarget::all_detected(),
                                     SkillApplicationCommand::enable, "rev",
                                     "0190a1b2-c3d4-7e5f-8a9b-000000000001"};
  const std::string digest = application_request_digest(base).value();
  // Five copies for the five members, each changed in one place only, so a digest that equals the
  // base points to the member that was left out. A new member of the request needs a further copy
  // here.
  std::vector<SkillApplicationRequest> changed(5, base);
  changed[0].center_id = "c2";
  changed[1].target = SkillApplicationTarget::agent("codex");
  changed[2].command = SkillApplicationCommand::disable;
  changed[3].revision = "rev2";
  changed[4].request_id = "0190a1b2c3d47e5f8a9b000000000001";  // the same UUID written otherwise
  for (const auto& request : changed) {
    EXPECT_NE(application_request_digest(request).value(), digest);
  }
}

}  // namespace confirmation_digest_test
}  // namespace corvane::catalog
