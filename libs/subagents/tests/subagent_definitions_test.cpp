// The pure rules of subagent definitions: their limits, names, revisions and members, what a
// change observes, the native entries installation changes touch, the empty role prompt's
// minimum version and the codes the store's ports are reported by.
#include "corvane/subagents/subagent_definitions.hpp"

#include <gtest/gtest.h>

#include "corvane/json/reader.hpp"
#include "corvane/subagents/empty_prompt_version.hpp"
#include "corvane/subagents/installation_file_changes.hpp"

namespace corvane::subagents {
namespace subagent_definitions_test {

using content_contracts::NativeConfigContent;
using content_contracts::NativeConfigFile;

// The names are in mixed case while members are stored as "pdf" and "lint", so a match has to go
// through the name's key.
const std::vector<CenterSnapshot> k_skills = {
    {"c-pdf", persistence::ContentKind::skill, "PDF", "v2-a", std::nullopt},
    {"c-lint", persistence::ContentKind::skill, "Lint", "v2-b", "item-1"},
};

// The description, prompt and single member are fixed, so a test can send the same values back and
// expect no change.
Subagent stored_subagent(std::string id, std::string name, std::uint64_t revision = 1) {
  return Subagent{std::move(id), std::move(name), "Reviews", "Prompt", revision, {{"pdf"}}};
}

// The home defaults to "/h", which the paths in these tests start with; a test about two homes
// passes another one.
SubagentInstallation installation(std::string subagent, std::string agent,
                                  std::vector<NativeConfigFile> files, std::string home = "/h") {
  return SubagentInstallation{std::move(subagent), std::move(agent), 1, std::move(home),
                              std::move(files)};
}

// The installation owns the whole file, in contrast to entry_file, where it owns one value inside
// a file it shares.
NativeConfigFile text_file(std::string path, std::string text) {
  return {std::move(path), NativeConfigContent::whole_text(std::move(text))};
}
// The keys are the path to the entry from the root of the JSON document. The value becomes a JSON
// string, so "1" is text and not a number.
NativeConfigFile entry_file(std::string path, std::vector<std::string> keys, std::string value) {
  return {std::move(path), NativeConfigContent::json_entry(std::move(keys), json::Value(value))};
}

// Passing no revision is what marks the change as a creation; a save of an existing subagent gives
// the revision it started from.
base::MessageResult<SubagentMutation> create(const SubagentsState& state, std::string_view name,
                                             std::string_view description = "Reviews",
                                             std::string_view prompt = "Prompt") {
  return apply_subagent_change(state, "new", name, description, prompt, {}, std::nullopt, k_skills);
}

// Gives success a word of its own, so that tables of cases can hold one expected string for either
// outcome.
std::string code_of(const base::MessageResult<SubagentMutation>& result) {
  return result ? std::string("ok") : result.error();
}

TEST(SubagentDefinitions, LimitsAreCountedInBytesAfterTrimming) {
  const SubagentsState empty;
  struct Case {
    std::string name;
    std::string subagent_name;
    std::string description;
    std::string prompt;
    std::string code;
  };
  const std::string longest_name(256, 'n');
  // Cases sit on both sides of a limit: 65536 bytes of description pass and 65537 do not, 1048576
  // bytes of prompt pass and one more does not. The 240-byte name is sent as 242 bytes and fits
  // after trimming. U+3000 is trimmed like a space. Strings with a NUL are built with their
  // length, as the literal alone would end at the NUL and look valid.
  const std::vector<Case> cases = {
      // A backup names the subagent's folder by its name, in at most 240 characters.
      {"240-byte name", " " + std::string(240, 'n') + "\t", "d", "p", "ok"},
      {"256-byte name, too long for a backup", " " + longest_name + "\t", "d", "p",
       "subagent_name_invalid"},
      {"257-byte name", longest_name + "n", "d", "p", "subagent_name_invalid"},
      {"blank name", " \u3000 ", "d", "p", "subagent_name_invalid"},
      {"name of removable characters", "\u200b", "d", "p", "subagent_name_invalid"},
      {"name with NUL", std::string("a\0b", 3), "d", "p", "subagent_name_invalid"},
      {"blank description", "a", "  ", "p", "subagent_description_required"},
      {"65537-byte description", "a", std::string(65537, 'd'), "p",
       "subagent_description_required"},
      {"65536-byte description", "a", std::string(65536, 'd'), "p", "ok"},
      {"1 MiB prompt", "a", "d", std::string(1048576, 'p'), "ok"},
      {"longer prompt", "a", "d", std::string(1048577, 'p'), "subagent_prompt_invalid"},
      {"prompt with NUL", "a", "d", std::string("x\0", 2), "subagent_prompt_invalid"},
      {"empty prompt", "a", "d", "", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_of(create(empty, c.subagent_name, c.description, c.prompt)), c.code) << c.name;
  }
  // The name and the description are trimmed, but the prompt is kept byte for byte, including its
  // outer spaces.
  auto created = create(empty, "  Reviewer ", " Reviews\n", "  as sent  ");
  ASSERT_TRUE(created.has_value());
  ASSERT_EQ(created->subagents.size(), 1u);
  const Subagent& stored = *created->subagents[0].after;
  EXPECT_EQ(stored.name, "Reviewer");
  EXPECT_EQ(stored.description, "Reviews");
  EXPECT_EQ(stored.role_prompt, "  as sent  ");
  EXPECT_EQ(stored.revision, 1u);
  // A change without a before is an insertion. Nothing stored was relied on either, so the
  // observed records and installation sets stay empty.
  EXPECT_FALSE(created->subagents[0].before.has_value());
  EXPECT_TRUE(created->observed_subagents.empty());
  EXPECT_TRUE(created->installation_sets.empty());
}

// A name a backup cannot carry would hold back every backup and synchronization of the library:
// refused when the subagent is made or renamed, as one an agent on some computer cannot keep.
TEST(SubagentDefinitions, ANameABackupCannotCarryIsRefused) {
  const SubagentsState empty;
  // Device names are refused in either case and with an extension, as "nul" and "aux.md" show. A
  // dot is refused at the end of a name, and ".git" as a whole.
  for (const char* name : {"Review: PR", "CON", "nul", "aux.md", "name.", ".git", "a*b", "a?b",
                           "x<y", "a|b", "a\"b", "a/b", "a\\b"}) {
    EXPECT_EQ(code_of(create(empty, name, "d", "p")), "subagent_name_invalid") << name;
  }
  // The near misses that must stay allowed: a space or hyphen inside, letters outside ASCII, and a
  // dot that is not at the end.
  for (const char* name : {"Review PR", "code-reviewer", "审阅者", "v1.2 reviewer"}) {
    EXPECT_EQ(code_of(create(empty, name, "d", "p")), "ok") << name;
  }
  // A name pasted with its accent apart from its letter is kept composed, as a backup names it.
  auto decomposed = create(empty, "cafe\u0301 reviewer", "d", "p");
  ASSERT_TRUE(decomposed.has_value());
  // The letter e followed by U+0301 becomes the single character U+00E9, so both spellings are
  // stored as the same name.
  EXPECT_EQ(decomposed->subagents[0].after->name, "caf\u00e9 reviewer");
  SubagentsState state;
  // The rename below sends revision 2, which matches this record, so the name is the one thing
  // that can be refused.
  state.subagents = {stored_subagent("a", "Reviewer", 2)};
  EXPECT_EQ(
      code_of(apply_subagent_change(state, "a", "Reviewer: PR", "Reviews", "P", {}, 2, k_skills)),
      "subagent_name_invalid");
}

TEST(SubagentDefinitions, NamesAreComparedByTheirKeys) {
  SubagentsState state;
  state.subagents = {stored_subagent("a", "Reviewer"), stored_subagent("b", "Writer")};
  // The key ignores case, and in the next line also the difference between full-width and ordinary
  // letters.
  EXPECT_EQ(code_of(create(state, "REVIEWER")), "subagent_name_conflict");
  EXPECT_EQ(code_of(create(state, "ｒｅｖｉｅｗｅｒ")), "subagent_name_conflict");
  // Keeping its own name is no conflict; taking another's is.
  EXPECT_EQ(code_of(apply_subagent_change(state, "a", "reviewer", "Reviews", "P", {}, 1, k_skills)),
            "ok");
  // The revision fits here as well, so the conflict comes from the other subagent's name alone.
  EXPECT_EQ(code_of(apply_subagent_change(state, "a", "writer", "Reviews", "P", {}, 1, k_skills)),
            "subagent_name_conflict");
}

TEST(SubagentDefinitions, RevisionsDecideWhetherAChangeFitsTheState) {
  SubagentsState state;
  state.subagents = {stored_subagent("a", "Reviewer", 4)};
  // The prompt differs from the stored one, so an accepted call is a real change, and the name
  // stays "Reviewer" whatever id is given.
  auto change = [&](std::string_view id, std::optional<std::uint64_t> revision) {
    return code_of(
        apply_subagent_change(state, id, "Reviewer", "Reviews", "Other", {}, revision, k_skills));
  };
  // The id exists but no revision is given, so a creation meets a record that is already there and
  // is refused as stale.
  EXPECT_EQ(change("a", std::nullopt), "subagent_state_stale");
  EXPECT_EQ(change("a", 3), "subagent_state_stale");
  // The name "Other" is free, so the check gets as far as the missing record. A save of a missing
  // subagent is stale, whereas a delete of one, below, is not found.
  EXPECT_EQ(code_of(apply_subagent_change(state, "gone", "Other", "Reviews", "P", {}, 1, k_skills)),
            "subagent_state_stale");
  // A name that another subagent holds is refused before the revision is looked at.
  EXPECT_EQ(change("gone", 1), "subagent_name_conflict");
  EXPECT_EQ(change("a", 4), "ok");
  EXPECT_EQ(code_of(delete_subagent_from_state(state, "a", 3)), "subagent_state_stale");
  EXPECT_EQ(code_of(delete_subagent_from_state(state, "gone", 1)), "subagent_not_found");

  // A save adds one to the revision, and the largest 64-bit value has no successor. The change is
  // refused, as wrapping round to 0 would make old revisions look current again.
  state.subagents[0].revision = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(change("a", std::numeric_limits<std::uint64_t>::max()), "subagent_state_invalid");
}

TEST(SubagentDefinitions, MembersAreTheDistinctSortedKeysOfLibrarySkills) {
  // Four spellings give two keys: "pdf " and " Pdf" become "pdf", "LINT" and "lint" become "lint".
  // The result is sorted, so "lint" comes first although it was sent second.
  const std::vector<std::string> names = {"pdf ", "LINT", " Pdf", "lint"};
  auto created = apply_subagent_change({}, "new", "R", "D", "P", names, std::nullopt, k_skills);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->subagents[0].after->members,
            (std::vector<content_contracts::SubagentSkillReference>{{"lint"}, {"pdf"}}));
  // One unknown name refuses the whole list; the known member beside it is not kept.
  const std::vector<std::string> unknown = {"pdf", "missing"};
  EXPECT_EQ(
      code_of(apply_subagent_change({}, "new", "R", "D", "P", unknown, std::nullopt, k_skills)),
      "subagent_member_unavailable");
}

TEST(SubagentDefinitions, ASaveThatChangesNothingOnlyObserves) {
  SubagentsState state;
  state.subagents = {stored_subagent("a", "Reviewer", 3)};
  // The installation of b stands between the two of a, so the expected set shows that selection
  // goes by subagent and keeps the order of the state.
  state.installations = {installation("a", "codex", {}), installation("b", "codex", {}),
                         installation("a", "claude-code", {})};
  const std::vector<std::string> members = {"PDF"};
  // " Reviewer" is trimmed and "PDF" is reduced to its key before the comparison, so both equal
  // what is stored.
  auto same =
      apply_subagent_change(state, "a", " Reviewer", "Reviews", "Prompt", members, 3, k_skills);
  ASSERT_TRUE(same.has_value());
  // With no subagent change the revision stays at 3. The record and its installations are still
  // reported, as the state this answer was based on.
  EXPECT_TRUE(same->subagents.empty());
  EXPECT_EQ(same->observed_subagents, std::vector<Subagent>{state.subagents[0]});
  EXPECT_EQ(same->installation_sets.at("a"),
            (std::vector<SubagentInstallation>{state.installations[0], state.installations[2]}));

  // A different prompt is enough to make a change: the old record goes in whole as before, and the
  // revision goes from 3 to 4.
  auto changed =
      apply_subagent_change(state, "a", "Reviewer", "Reviews", "New", members, 3, k_skills);
  ASSERT_TRUE(changed.has_value());
  ASSERT_EQ(changed->subagents.size(), 1u);
  EXPECT_EQ(changed->subagents[0].before, state.subagents[0]);
  EXPECT_EQ(changed->subagents[0].after->revision, 4u);
}

TEST(SubagentDefinitions, ADeleteUninstallsFromEveryAgent) {
  SubagentsState state;
  state.subagents = {stored_subagent("a", "Reviewer", 2)};
  state.installations = {installation("a", "claude-code", {}), installation("b", "codex", {}),
                         installation("a", "codex", {})};
  auto deleted = delete_subagent_from_state(state, "a", 2);
  ASSERT_TRUE(deleted.has_value());
  ASSERT_EQ(deleted->subagents.size(), 1u);
  EXPECT_FALSE(deleted->subagents[0].after.has_value());
  // The state holds three installations and two belong to a. The one of b is left out, so the
  // changes map to positions 0 and 2 of the state.
  ASSERT_EQ(deleted->installations.size(), 2u);
  EXPECT_EQ(deleted->installations[0].before, state.installations[0]);
  EXPECT_EQ(deleted->installations[1].before, state.installations[2]);
  EXPECT_FALSE(deleted->installations[1].after.has_value());

  EXPECT_EQ(find_subagent_installation(state, "a", "codex"), state.installations[2]);
  // Agent ids are compared exactly, unlike the names of subagents and skills.
  EXPECT_EQ(find_subagent_installation(state, "a", "Codex"), std::nullopt);
  EXPECT_EQ(find_subagent_record(state, "b").error(), "subagent_not_found");
  SubagentRequest install{InstallSubagent{"codex", "gone"}, std::nullopt, "r"};
  // The subagent is looked up in the state before anything is installed, so an unknown id is
  // refused with the same code as a lookup.
  EXPECT_EQ(apply_subagent_action_to_state(state, install, k_skills).error(), "subagent_not_found");
}

TEST(InstallationFileChanges, EntriesAreKeyedByFileAndKeyPath) {
  const SubagentInstallation old_a =
      installation("a", "openclaw",
                   {text_file("/h/w/a.md", "old"), entry_file("/h/c.json", {"agents", "a"}, "1")});
  // The path has a doubled slash on purpose. It must be taken as the same file as "/h/c.json" in
  // old_a, or the replacement would show up as a removal and an insertion.
  const SubagentInstallation new_a =
      installation("a", "openclaw",
                   {text_file("/h/w/a.md", "new"), entry_file("/h//c.json", {"agents", "a"}, "2")});
  const SubagentInstallation new_b =
      installation("b", "openclaw", {entry_file("/h/c.json", {"agents", "b"}, "3")});
  // The first change replaces an installation of a, the second adds one for b that shares the JSON
  // file under another key.
  const std::vector<SubagentInstallationChange> changes = {{old_a, new_a}, {std::nullopt, new_b}};
  auto entries = collect_installation_file_changes(changes);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  // Five files come down to three entries. Old and new "agents/a" merge into one, "agents/b" is
  // separate although it is in the same file, and the text file is the third.
  ASSERT_EQ(entries->size(), 3u);
  // Path order first, then the key paths; the spelling of a path does not make a new entry.
  EXPECT_EQ((*entries)[0].path, "/h/c.json");
  EXPECT_EQ((*entries)[0].before, old_a.files[1].content);
  EXPECT_EQ((*entries)[0].after, new_a.files[1].content);
  EXPECT_EQ((*entries)[1].after, new_b.files[0].content);
  EXPECT_FALSE((*entries)[1].before.has_value());
  EXPECT_EQ((*entries)[2].path, "/h/w/a.md");
  EXPECT_EQ((*entries)[2].home_path, "/h");
  // Collecting looks at the installations alone, so what the file holds at present is still unset.
  EXPECT_FALSE((*entries)[2].observed.has_value());

  // Both changes would write the same entries, and there is no rule for which of them wins, so the
  // whole set is refused.
  const std::vector<SubagentInstallationChange> same_file = {{std::nullopt, new_a},
                                                             {std::nullopt, new_a}};
  EXPECT_EQ(collect_installation_file_changes(same_file).error(), "subagent_state_invalid");
  const SubagentInstallation elsewhere =
      installation("b", "openclaw", {entry_file("/h/c.json", {"agents", "b"}, "3")}, "/other");
  // The same file is claimed under "/h" and under "/other". An entry carries one home path, so the
  // set cannot be expressed and is refused.
  const std::vector<SubagentInstallationChange> two_homes = {
      {old_a, std::nullopt}, {elsewhere, std::nullopt}, {std::nullopt, new_b}};
  EXPECT_EQ(collect_installation_file_changes(two_homes).error(), "subagent_state_invalid");
}

TEST(EmptyPromptVersion, AMinimumVersionIsReachedByTheFirstWordThatReads) {
  const extension_runtime::SubagentCapability with_minimum{true, "m", "r", "1.2.0"};
  const extension_runtime::SubagentCapability without_minimum{true, "m", "r", std::nullopt};
  // A minimum that does not itself read as a version. A program version must still be readable,
  // but any readable one is enough, as the last two cases show.
  const extension_runtime::SubagentCapability odd_minimum{true, "m", "r", "one"};
  struct Case {
    std::string prompt;
    // Points at one of the capabilities above, which have to live as long as the table.
    const extension_runtime::SubagentCapability* capability;
    std::optional<std::string> version;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {" ", &with_minimum, std::nullopt, true},     {"", &without_minimum, std::nullopt, true},
      {"", &with_minimum, std::nullopt, false},     {"", &with_minimum, "prog v1.3.0", true},
      {"", &with_minimum, "vv1.2.0", true},         {"", &with_minimum, "V1.3.0", false},
      {"", &with_minimum, "1.2.0-beta", false},     {"", &with_minimum, "1.1.9\u30001.3.0", false},
      {"", &with_minimum, "tool\u30001.3.0", true}, {"", &with_minimum, "", false},
      {"", &odd_minimum, "v0.0.1", true},           {"", &odd_minimum, "anything", false},
  };
  for (const Case& c : cases) {
    // The view refers to the string inside the table's case, so it stays valid during the call.
    auto checked = check_empty_prompt_version(
        c.prompt, *c.capability,
        c.version ? std::optional<std::string_view>(*c.version) : std::nullopt);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.version.value_or("(none)");
    if (!checked) {
      EXPECT_EQ(checked.error(), "subagent_empty_prompt_version_unsupported");
    }
  }
  // Build metadata breaks a tie: none ranks lowest, numbers below words.
  const extension_runtime::SubagentCapability built{true, "m", "r", "1.2.0+5"};
  EXPECT_FALSE(check_empty_prompt_version("", built, "1.2.0").has_value());
  EXPECT_FALSE(check_empty_prompt_version("", built, "1.2.0+4").has_value());
  // 10 is compared with 5 as a number; compared as text, "10" would come before "5" and be
  // refused.
  EXPECT_TRUE(check_empty_prompt_version("", built, "1.2.0+10").has_value());
  EXPECT_TRUE(check_empty_prompt_version("", built, "1.2.0+a").has_value());
}

TEST(SubagentCodes, StorePortCodesAreNormalized) {
  // A known code passes through as it is, and other text becomes "state_failed", so messages of
  // the store do not reach the caller. The match is on the whole string: "busy" is kept but "busy:
  // try again" is not. "subagent_storage_failed" is mapped in spite of its prefix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"subagent_storage_failed", "state_failed"},
      {"subagent_native_config_unsafe", "subagent_native_config_unsafe"},
      {"application_request_conflict", "application_request_conflict"},
      {"busy", "busy"},
      {"state_incomplete", "state_incomplete"},
      {"unsupported_state", "unsupported_state"},
      {"agent_root_unwritable", "agent_root_unwritable"},
      {"agent_root_unavailable", "agent_root_unavailable"},
      {"center_content_missing", "center_content_missing"},
      {"invalid_application_request", "invalid_application_request"},
      {"skill_metadata_unavailable", "state_failed"},
      {"busy: try again", "state_failed"},
      {"library repository failed: database lock is poisoned", "state_failed"},
      {"", "state_failed"},
  };
  for (const auto& [code, reported] : cases) {
    EXPECT_EQ(normalize_subagent_error_code(code), reported) << code;
  }
}

}  // namespace subagent_definitions_test
}  // namespace corvane::subagents
