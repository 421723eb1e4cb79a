/*
 * Checks the rules that decide whether a skill name can be an entry, what state an entry is in and
 * what removing it would mean. They are fed plain values here, with no store, adapter or folder,
 * so a failure points at the rule itself. The parts build on one another: the name verdict and the
 * inspection go into an assessment, and the removal flag is derived from the assessment.
 */
#include "corvane/catalog/applications/entry_rules.hpp"

#include <gtest/gtest.h>

#include "corvane/catalog/applications/application_preflight.hpp"

namespace corvane::catalog {
namespace entry_rules_test {

using A = EntryAction;
using S = AgentEntryStateKind;

// A reserved device name counts up to the first dot and in any letter case, so "nul.tar.gz" and
// "Aux" are refused. Separators, wildcards, control characters, a trailing dot or space and bytes
// that are not UTF-8 are refused too.
TEST(ValidateEntryName, RefusesWhatCannotNameAFolderOnEveryDevice) {
  const char* unsafe[] = {"",           ".",
                          "..",         "CON",
                          "con.txt",    "Nul",
                          "COM1",       "con.md",
                          "Aux",        "lpt9",
                          "nul.tar.gz", "prn",
                          "pdf ",       "pdf.",
                          "a:b",        "a/b",
                          "a\\b",       "a<b",
                          "a>b",        "a\"b",
                          "a|b",        "a?b",
                          "a*b",        "a\tb",
                          "a\x7f",      "a\xc2\x85" /* U+0085 */,
                          "\xff\xfe"};
  for (const char* name : unsafe) EXPECT_FALSE(validate_entry_name(name)) << name;
  // Near misses that must stay usable: the reserved ports run from 1 to 9, so "COM0" and "com10"
  // pass, and "con-x" passes because no dot ends the name after "con". A leading dot, inner spaces
  // and accented letters are fine.
  const char* safe[] = {"COM0",      "com10",      "LPT0",      "console", ".hidden",
                        "pdf tools", "con-x",      "auxiliary", "nul_",    "\xc3\xa9t\xc3\xa9",
                        "a.b.c",     "COM\xc2\xb9"};
  for (const char* name : safe) EXPECT_TRUE(validate_entry_name(name)) << name;
}

// The same snapshot is refused as "AUX.md" and accepted once renamed, so the name alone decides.
TEST(RequireSafeEntryName, RefusesWithTheUnsafeNameCode) {
  CenterSnapshot center{"c1", persistence::ContentKind::skill, "AUX.md", "v2-x", std::nullopt};
  EXPECT_EQ(require_safe_entry_name(center).error(),
            SkillsActionError::unavailable("unsafe_skill_name",
                                           "Skill name cannot be used as an Agent entry"));
  center.name = "pdf";
  EXPECT_TRUE(require_safe_entry_name(center).has_value());
}

// The rows follow the order of precedence: availability first, then the name, then the record
// together with the inspection. The second row fails on both of the first two and must report
// "agent_unavailable".
TEST(AssessAgentEntry, FollowsTheEntryStateTable) {
  const std::optional<AgentApplicationRecord> record = AgentApplicationRecord{"c1", "codex", "h"};
  const std::optional<AgentApplicationRecord> none;
  const auto current = EntryInspection::managed_current();
  const auto missing = EntryInspection::absent();
  const auto outdated = EntryInspection::managed_stale();
  const auto broken = EntryInspection::managed_broken();
  // The kind of thing in the way does not change the verdict: a row with "directory" expects the
  // same as the row with "file".
  const auto occupied = EntryInspection::occupied("file");
  struct Case {
    std::optional<AgentApplicationRecord> application;
    EntryInspection inspection;
    bool available;
    bool safe;
    AgentEntryAssessment expected;
  };
  // Puts the state first for reading, though it is the last field of the assessment. The two flags
  // sit side by side and are easy to swap: relation says a record exists, present says a managed
  // entry was found for it, which holds only in the enabled, outdated and missing-target rows.
  auto row = [](S state, std::vector<A> actions, std::optional<std::string> reason, bool relation,
                bool present) {
    return AgentEntryAssessment{std::move(actions), std::move(reason), relation, present, state};
  };
  const Case cases[] = {
      {record, current, false, true, row(S::unavailable, {}, "agent_unavailable", true, false)},
      {none, current, false, false, row(S::unavailable, {}, "agent_unavailable", false, false)},
      {record, current, true, false, row(S::unavailable, {}, "unsafe_skill_name", true, false)},
      {record, current, true, true, row(S::enabled, {A::disable}, std::nullopt, true, true)},
      {record, missing, true, true,
       row(S::needs_attention, {A::enable, A::disable}, "entry_missing", true, false)},
      {record, outdated, true, true,
       row(S::needs_attention, {A::enable, A::disable}, "entry_outdated", true, true)},
      {record, broken, true, true,
       row(S::needs_attention, {A::enable, A::disable}, "entry_target_missing", true, true)},
      {record, occupied, true, true,
       row(S::unavailable, {A::disable, A::reveal}, "target_occupied", true, false)},
      {record, EntryInspection::occupied("directory"), true, true,
       row(S::unavailable, {A::disable, A::reveal}, "target_occupied", true, false)},
      // A link that leads to the skill but is not the one made: still occupied, and it says so.
      {record, EntryInspection::occupied_by_other_link(), true, true,
       row(S::unavailable, {A::disable, A::reveal}, "entry_identity_changed", true, false)},
      {none, EntryInspection::occupied_by_other_link(), true, true,
       row(S::unavailable, {A::reveal}, "target_occupied", false, false)},
      {none, missing, true, true, row(S::disabled, {A::enable}, std::nullopt, false, false)},
      // What looks like a managed entry is not this skill's without its record.
      {none, current, true, true,
       row(S::unavailable, {A::reveal}, "target_occupied", false, false)},
      {none, outdated, true, true,
       row(S::unavailable, {A::reveal}, "target_occupied", false, false)},
      {none, broken, true, true, row(S::unavailable, {A::reveal}, "target_occupied", false, false)},
      {none, occupied, true, true,
       row(S::unavailable, {A::reveal}, "target_occupied", false, false)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // A failure prints the index counted from 0, so "case 3" is the enabled row.
    EXPECT_EQ(assess_agent_entry(c.application, c.inspection, c.available, c.safe), c.expected)
        << "case " << i;
  }
}

// The result has three forms: no change without a relation, a reason text when the agent is
// unavailable and nothing can be said about its entry, and otherwise a bool telling whether there
// is an entry to remove.
TEST(RemovalFlagOfAssessment, RemovesTheEntryOnlyWhenItIsThere) {
  AgentEntryAssessment assessment;
  EXPECT_TRUE(std::holds_alternative<NoRemovalChange>(removal_flag_of_assessment(assessment)));
  assessment.relation_exists = true;
  assessment.reason_code = "agent_unavailable";
  EXPECT_EQ(std::get<std::string>(removal_flag_of_assessment(assessment)), "agent_unavailable");
  // The record exists but its entry is gone, so the flag is false: there is a relation to drop and
  // no entry to delete.
  assessment.reason_code = "entry_missing";
  EXPECT_EQ(std::get<bool>(removal_flag_of_assessment(assessment)), false);
  assessment.managed_entry_present = true;
  assessment.reason_code.reset();
  EXPECT_EQ(std::get<bool>(removal_flag_of_assessment(assessment)), true);
}

}  // namespace entry_rules_test
}  // namespace corvane::catalog
