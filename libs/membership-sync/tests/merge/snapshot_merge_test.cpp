/*
 * Runs three-way merges of whole snapshots, of bare file maps and of sides with known tree ids,
 * and compares the files or conflicts that come out. The case tests build each side by applying an
 * edit to its own copy of one base library, commit it to Git and merge what is read back. The
 * table from merge_cases feeds two suites: one compares with the written result, the other takes
 * the file walk's result as the expected one for the merge by tree ids. merger_.calls shows
 * whether Git was asked, so it has to be reset between merges that are counted apart.
 */
#include "corvane/membership_sync/merge/snapshot_merge.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/snapshot_format/snapshot_json.hpp"
#include "git_snapshot_fixture.hpp"
#include "snapshot_builder.hpp"

namespace corvane::membership_sync::testing {
namespace snapshot_merge_test {

using namespace std::string_literals;

using Kind = SnapshotConflictKind;

// The library both sides start from.
SnapshotBuilder base_library() {
  // Made anew on each call, so an edit to one side cannot reach the other or the base.
  SnapshotBuilder b;
  b.skill("Alpha", {{"notes.md", {k_notes, false}}, {"run.sh", {"#!/bin/sh\necho hi\n", true}}});
  // Nothing refers to Beta, so a case can delete it without breaking a reference, and it has no
  // origin, so a case can give it one.
  b.skill("Beta");
  b.subagent("Helper", {"Alpha"}, "You help with alpha.");
  b.intent("agent.claude-code", "Alpha");
  b.preferences().theme = Theme::dark;
  const std::string source = b.source("team");
  b.origin("Alpha", source);
  return b;
}

using Edit = std::function<void(SnapshotBuilder&)>;

// Both edits start from their own base_library(). MergeCaseTest reads conflicts, in order, only
// when merged is unset; SideMergeTest uses just the name and the two edits, because it compares
// with the file walk.
struct MergeCase {
  // Becomes part of a GoogleTest name, so it must be unique within its suite and made of letters,
  // digits or underscores.
  std::string name;
  Edit local;
  Edit remote;
  // The merged library, from the base; unset when the merge ends in conflicts.
  std::optional<Edit> merged;
  std::vector<SnapshotConflict> conflicts;
};

std::string preferences_path() { return "settings/preferences.json"; }

// Called for MergeCaseTest and again by side_merge_cases, so a case added here also runs there
// once for each pairing.
std::vector<MergeCase> merge_cases() {
  const std::string alpha = object_directory("skills", "Alpha");
  const std::string beta = object_directory("skills", "Beta");
  const std::string helper = object_directory("subagents", "Helper");
  // The edit begins from k_notes and not from the notes in the builder, so of two such edits on
  // one builder only the later would last. The values are captured by copy because the edit runs
  // after this function has returned.
  auto edit_alpha_notes = [](int line, std::string text) {
    return [line, text](SnapshotBuilder& b) {
      b.skill_file("Alpha", "notes.md", with_line(k_notes, line, text));
    };
  };
  auto edit_beta = [](SnapshotBuilder& b) { b.skill_file("Beta", "SKILL.md", "# Beta, edited\n"); };
  // A subagent lives under a key made from its name, so a rename is a delete and an add. That is
  // why an edit to Helper on the other side meets a deletion.
  auto rename_helper = [](SnapshotBuilder& b) {
    b.without_subagent("Helper").subagent("Assistant", {"Alpha"}, "You help with alpha.");
  };
  // A conflict path ending in a slash names a whole object; a file path with an empty pointer
  // names the whole file. In the last case no file conflicts: one side drops Beta, the other adds
  // Reviewer, which uses it, and only the union is broken, so the conflict is invalid_references
  // at Beta's directory.
  return {
      {"BothSidesEditDifferentSkills",
       edit_alpha_notes(1, "first, local"),
       edit_beta,
       [=](SnapshotBuilder& b) {
         edit_alpha_notes(1, "first, local")(b);
         edit_beta(b);
       },
       {}},
      {"BothSidesEditDifferentLinesOfOneFile",
       edit_alpha_notes(1, "first, local"),
       edit_alpha_notes(10, "last, remote"),
       [](SnapshotBuilder& b) {
         b.skill_file("Alpha", "notes.md",
                      with_line(with_line(k_notes, 1, "first, local"), 10, "last, remote"));
       },
       {}},
      {"BothSidesEditOneLineDifferently",
       edit_alpha_notes(5, "local five"),
       edit_alpha_notes(5, "remote five"),
       std::nullopt,
       {{alpha + "content/notes.md", "", Kind::file}}},
      {"BothSidesEditDifferentFilesOfOneSkill",
       [](SnapshotBuilder& b) { b.skill_file("Alpha", "SKILL.md", "# Alpha, edited\n"); },
       edit_alpha_notes(3, "three, remote"),
       [=](SnapshotBuilder& b) {
         b.skill_file("Alpha", "SKILL.md", "# Alpha, edited\n");
         edit_alpha_notes(3, "three, remote")(b);
       },
       {}},
      // A Skill has at most one origin: each side's is valid, both together are not.
      {"OriginsGivenToOneSkillOnBothSides",
       [](SnapshotBuilder& b) { b.origin("Beta", b.source("mine")); },
       [](SnapshotBuilder& b) { b.origin("Beta", b.source("theirs")); },
       std::nullopt,
       {{beta + "object.json", "/origins", Kind::invalid_references}}},
      {"TheSameSubagentDescribedDifferently",
       [](SnapshotBuilder& b) { b.subagent("Helper", {"Alpha"}, "You help with alpha.", "Mine"); },
       [](SnapshotBuilder& b) {
         // The base has the default description "Helps", so both sides change that one field;
         // Skills and prompt are repeated to leave them as they were.
         b.subagent("Helper", {"Alpha"}, "You help with alpha.", "Theirs");
       },
       std::nullopt,
       {{helper + "object.json", "/description", Kind::field}}},
      {"SkillsOfOneSubagentChangedOnBothSides",
       [](SnapshotBuilder& b) {
         // The Skills merge as a set: the base holds Alpha, this side adds Beta, the other side
         // drops Alpha, and Beta alone remains.
         b.subagent("Helper", {"Alpha", "Beta"}, "You help with alpha.");
       },
       [](SnapshotBuilder& b) { b.subagent("Helper", {}, "You help with alpha."); },
       [](SnapshotBuilder& b) { b.subagent("Helper", {"Beta"}, "You help with alpha."); },
       {}},
      {"OneSideDeletesTheSkillTheOtherEdits",
       [](SnapshotBuilder& b) { b.without_skill("Beta"); },
       edit_beta,
       std::nullopt,
       {{beta, "", Kind::object_deleted_and_edited}}},
      {"OneSideDeletesAnUnchangedSkill",
       [](SnapshotBuilder& b) { b.without_skill("Beta"); },
       [](SnapshotBuilder&) {},
       [](SnapshotBuilder& b) { b.without_skill("Beta"); },
       {}},
      {"PreferencesChangedOnBothSides",
       [](SnapshotBuilder& b) { b.preferences().theme = Theme::light; },
       [](SnapshotBuilder& b) { b.preferences().language = Language::en; },
       [](SnapshotBuilder& b) {
         b.preferences().theme = Theme::light;
         b.preferences().language = Language::en;
       },
       {}},
      {"OnePreferenceChangedDifferently",
       [](SnapshotBuilder& b) { b.preferences().theme = Theme::light; },
       [](SnapshotBuilder& b) { b.preferences().theme = Theme::system; },
       std::nullopt,
       {{preferences_path(), "/theme", Kind::field}}},
      {"SubagentRenamedOnOneSide", rename_helper, [](SnapshotBuilder&) {}, rename_helper, {}},
      {"SubagentRenamedWhileTheOtherSideEditsIt",
       rename_helper,
       [](SnapshotBuilder& b) { b.subagent("Helper", {"Alpha"}, "You help with alpha, kindly."); },
       std::nullopt,
       {{helper, "", Kind::object_deleted_and_edited}}},
      {"SourcesAddedOnBothSides",
       [](SnapshotBuilder& b) { b.source("mine"); },
       [](SnapshotBuilder& b) { b.source("theirs"); },
       [](SnapshotBuilder& b) {
         b.source("mine");
         b.source("theirs");
       },
       {}},
      {"IntentsChangedOnBothSides",
       [](SnapshotBuilder& b) { b.intent("agent.claude-code", "Beta"); },
       [](SnapshotBuilder& b) {
         // Alpha turns from true to false in the agent where the other side adds Beta, and
         // agent.codex is new. A false intent is a value to merge, not a deletion.
         b.intent("agent.claude-code", "Alpha", false).intent("agent.codex", "Alpha", false);
       },
       [](SnapshotBuilder& b) {
         b.intent("agent.claude-code", "Beta").intent("agent.claude-code", "Alpha", false);
         b.intent("agent.codex", "Alpha", false);
       },
       {}},
      {"ASkillDeletedWhileTheOtherSideStartsUsingIt",
       [](SnapshotBuilder& b) { b.without_skill("Beta"); },
       [](SnapshotBuilder& b) { b.subagent("Reviewer", {"Beta"}); },
       std::nullopt,
       {{beta, "", Kind::invalid_references}}},
  };
}

class MergeCaseTest : public GitSnapshotTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeCaseTest, MergesTheThreeTreesOfTheRepository) {
  const MergeCase& c = GetParam();
  SnapshotBuilder local = base_library();
  SnapshotBuilder remote = base_library();
  c.local(local);
  c.remote(remote);
  // The base is committed first because both sides name it as their parent. What is merged is read
  // back from Git, so the test covers the maps the repository gives and not only those of the
  // builder.
  const std::string base_commit = commit(base_library().files());
  const SnapshotFiles base = tree(base_commit);
  const SnapshotFiles local_files = tree(commit(local.files(), {base_commit}, 1'700'000'100));
  const SnapshotFiles remote_files = tree(commit(remote.files(), {base_commit}, 1'700'000'200));

  auto outcome = merge_snapshots(base, local_files, remote_files, merger_);
  ASSERT_TRUE(outcome) << outcome.error().text();
  if (c.merged) {
    SnapshotBuilder expected = base_library();
    (*c.merged)(expected);
    auto* merged = std::get_if<SnapshotMergeOutcome::Merged>(&outcome->outcome);
    // The message is evaluated only when the assertion fails, so std::get never runs on a merged
    // outcome.
    ASSERT_NE(merged, nullptr)
        << std::get<SnapshotMergeOutcome::Conflicts>(outcome->outcome).conflicts.front().path;
    EXPECT_EQ(merged->files, expected.files());
    // What the merge gives is a snapshot the repository accepts as it stands.
    EXPECT_EQ(through_git(merged->files), merged->files);
  } else {
    auto* conflicts = std::get_if<SnapshotMergeOutcome::Conflicts>(&outcome->outcome);
    ASSERT_NE(conflicts, nullptr);
    EXPECT_EQ(conflicts->conflicts, c.conflicts);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeCaseTest, ::testing::ValuesIn(merge_cases()),
                         [](const auto& info) { return info.param.name; });

// Works below the snapshot model: merge_snapshot_files takes maps whose paths would not decode as
// a snapshot, such as the plain row names in the table test.
class FileMergeTest : public GitSnapshotTest {
 protected:
  SnapshotFileMerge merge(const SnapshotFiles& base, const SnapshotFiles& local,
                          const SnapshotFiles& remote) {
    // For merges that should succeed; on an error the test fails and an empty result comes back.
    // Tests that expect an error call merge_snapshot_files themselves.
    auto merged = merge_snapshot_files(base, local, remote, merger_);
    EXPECT_TRUE(merged) << (merged ? "" : merged.error().text());
    return merged ? std::move(*merged) : SnapshotFileMerge{};
  }
};

SnapshotFile text(std::string bytes, bool executable = false) {
  return SnapshotFile{std::move(bytes), executable};
}

TEST_F(FileMergeTest, SettlesEveryRowOfTheFileTableWithoutGit) {
  // One path per row of the decision table, all in one merge.
  const SnapshotFiles base = {{"both-deleted", text("b")},   {"local-deleted", text("b")},
                              {"remote-deleted", text("b")}, {"local-changed", text("b")},
                              {"remote-changed", text("b")}, {"same-change", text("b")}};
  const SnapshotFiles local = {{"local-added", text("l")},   {"remote-deleted", text("b")},
                               {"local-changed", text("l")}, {"remote-changed", text("b")},
                               {"same-change", text("x")},   {"both-added", text("same")}};
  const SnapshotFiles remote = {{"remote-added", text("r")},  {"local-deleted", text("b")},
                                {"local-changed", text("b")}, {"remote-changed", text("r")},
                                {"same-change", text("x")},   {"both-added", text("same")}};
  SnapshotFileMerge merged = merge(base, local, remote);
  EXPECT_TRUE(merged.conflicts.empty());
  // Of the nine paths, three are missing here: both-deleted, and local-deleted and remote-deleted,
  // where the side that still has the file left it as in the base. The other six take the one
  // change, or the change both sides agree on.
  const SnapshotFiles expected = {{"both-added", text("same")},  {"local-added", text("l")},
                                  {"local-changed", text("l")},  {"remote-added", text("r")},
                                  {"remote-changed", text("r")}, {"same-change", text("x")}};
  EXPECT_EQ(merged.files, expected);
  // No row has two different changes, so Git must not be asked.
  EXPECT_EQ(merger_.calls, 0);
}

TEST_F(FileMergeTest, ContentMergesByKindOfFile) {
  struct Case {
    std::string name;
    std::string path;
    std::optional<SnapshotFile> base, local, remote;
    std::optional<SnapshotFile> merged;  // none: a file conflict at the path
    // Left at 0 for cases that must be settled, merged or in conflict, before Git is asked.
    int git_calls = 0;
  };
  // Bytes and the executable flag merge apart: one side sets the flag on a, the other writes b,
  // and the result is b with the flag. Git is asked here only for text that exists on all three
  // sides and that both sides changed. Bytes with a zero or invalid UTF-8 conflict at once. JSON
  // under content/ is plain text, while a settings document merges by value and is written anew
  // with two-space indentation. The s suffix keeps the zero byte, where a plain literal would end.
  const std::vector<Case> cases = {
      {"FlagLocallyBytesRemotely", "library/skills/a/content/run.sh", text("a\n"),
       text("a\n", true), text("b\n"), text("b\n", true)},
      {"FlagRemotelyOverLocalBytes", "library/skills/a/content/run.sh", text("a\n"), text("b\n"),
       text("a\n", true), text("b\n", true)},
      {"TextChangedOnBothSidesCleanly", "library/skills/a/content/n.md", text("1\n2\n3\n4\n5\n"),
       text("one\n2\n3\n4\n5\n"), text("1\n2\n3\n4\nfive\n"), text("one\n2\n3\n4\nfive\n"), 1},
      {"TextChangedOnBothSidesInOnePlace", "library/skills/a/content/n.md", text("1\n"),
       text("2\n"), text("3\n"), std::nullopt, 1},
      {"ZeroByteChangedOnBothSides", "library/skills/a/content/blob", text("a\0"s), text("b\0"s),
       text("c\0"s), std::nullopt},
      {"InvalidUtf8ChangedOnBothSides", "library/skills/a/content/blob", text("a\xff"),
       text("b\xff"), text("c\xff"), std::nullopt},
      {"TextAddedDifferentlyOnBothSides", "library/skills/a/content/n.md", std::nullopt,
       text("l\n"), text("r\n"), std::nullopt},
      {"TextChangedWhileDeleted", "library/skills/a/content/n.md", text("b\n"), text("l\n"),
       std::nullopt, std::nullopt},
      {"JsonInsideContentIsText", "library/skills/a/content/data.json", text("{\"a\": 1}\n"),
       text("{\"a\": 2}\n"), text("{\"a\": 3}\n"), std::nullopt, 1},
      {"JsonAddedOnBothSidesMergesValues", "settings/agents/x/skill-intents.json", std::nullopt,
       text("{\"a\": true}\n"), text("{\"b\": false}\n"),
       text("{\n  \"a\": true,\n  \"b\": false\n}\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotFiles base, local, remote;
    if (c.base) base.emplace(c.path, *c.base);
    if (c.local) local.emplace(c.path, *c.local);
    if (c.remote) remote.emplace(c.path, *c.remote);
    // One fixture object serves the whole loop, so the count is reset for each case.
    merger_.calls = 0;
    SnapshotFileMerge merged = merge(base, local, remote);
    EXPECT_EQ(merger_.calls, c.git_calls);
    if (c.merged) {
      EXPECT_TRUE(merged.conflicts.empty());
      EXPECT_EQ(merged.files, (SnapshotFiles{{c.path, *c.merged}}));
    } else {
      EXPECT_TRUE(merged.files.empty());
      EXPECT_EQ(merged.conflicts, (std::vector<SnapshotConflict>{{c.path, "", Kind::file}}));
    }
  }
}

TEST_F(FileMergeTest, AFileConflictDoesNotHideFilesNamedAfterIt) {
  const std::string path = "library/skills/a/content/n.md";
  // The .bak file changes on the local side alone. Leaving out every path that begins with the
  // conflicting one would lose it as well, since n.md is a prefix of n.md.bak.
  const SnapshotFiles base = {{path, text("1\n")}, {path + ".bak", text("x\n")}};
  const SnapshotFiles local = {{path, text("2\n")}, {path + ".bak", text("y\n")}};
  const SnapshotFiles remote = {{path, text("3\n")}, {path + ".bak", text("x\n")}};
  SnapshotFileMerge merged = merge(base, local, remote);
  EXPECT_EQ(merged.conflicts, (std::vector<SnapshotConflict>{{path, "", Kind::file}}));
  EXPECT_EQ(merged.files, (SnapshotFiles{{path + ".bak", text("y\n")}}));
}

TEST_F(FileMergeTest, ObjectConflictsComeFirstAndHideTheWholeObject) {
  const SnapshotFiles base = {{"library/skills/a/object.json", text("{}\n")},
                              {"library/skills/a/content/x", text("1")},
                              {"library/skills/b/object.json", text("{}\n")},
                              {"library/skills/b/content/x", text("1")},
                              {"sources/s/source.json", text("{}\n")},
                              {"sources/s/candidates/c.json", text("{}\n")}};
  SnapshotFiles local = base;
  // Everything under b and s goes, so both objects are deleted locally. The remote adds a file to
  // b, which makes it a conflict, and leaves s alone.
  local.erase("library/skills/b/object.json");
  local.erase("library/skills/b/content/x");
  local.erase("sources/s/source.json");
  local.erase("sources/s/candidates/c.json");
  local["library/skills/a/content/x"] = text("2");
  SnapshotFiles remote = base;
  remote["library/skills/a/content/x"] = text("3");
  remote["library/skills/b/content/y"] = text("added");
  SnapshotFileMerge merged = merge(base, local, remote);
  // b comes before a although its path sorts later, because object conflicts are listed first. For
  // b neither the files the remote still has nor the added y appear in the result, while a loses
  // only content/x.
  EXPECT_EQ(merged.conflicts, (std::vector<SnapshotConflict>{
                                  {"library/skills/b/", "", Kind::object_deleted_and_edited},
                                  {"library/skills/a/content/x", "", Kind::file},
                              }));
  // The source was deleted locally and left alone remotely: it is simply gone.
  EXPECT_EQ(merged.files, (SnapshotFiles{{"library/skills/a/object.json", text("{}\n")}}));
}

TEST(ObjectDirectory, NamesTheDirectoriesOfObjectDocuments) {
  EXPECT_EQ(object_directory_of("library/skills/a/object.json"), "library/skills/a/");
  EXPECT_EQ(object_directory_of("library/deep/x/y/object.json"), "library/deep/x/y/");
  EXPECT_EQ(object_directory_of("sources/k/source.json"), "sources/k/");
  EXPECT_EQ(object_directory_of("library/skills/a/content/object.jsonx"), std::nullopt);
  EXPECT_EQ(object_directory_of("sources/k/candidates/c.json"), std::nullopt);
  EXPECT_EQ(object_directory_of("settings/object.json"), std::nullopt);
}

TEST_F(GitSnapshotTest, AMergedMapThatNoLongerDecodesIsOneWholeSnapshotConflict) {
  // One side adds a file under docs/, the other declares docs an empty directory: each side is a
  // valid snapshot, their union is not, and no reference is broken.
  SnapshotBuilder local = base_library();
  local.skill_file("Beta", "docs/guide.md", "guide\n");
  SnapshotBuilder remote = base_library();
  // Set through model() because the builder has no method for empty directories. The literal has
  // to equal name_key("Beta"), or at() throws.
  remote.model().skills.at("beta").empty_directories.empty_directories.insert("docs");
  auto outcome = merge_snapshots(base_library().files(), local.files(), remote.files(), merger_);
  ASSERT_TRUE(outcome) << outcome.error().text();
  // Path and pointer are both empty: the conflict stands for the whole snapshot and names no file
  // or object.
  EXPECT_EQ(*outcome, (SnapshotMergeOutcome{SnapshotMergeOutcome::Conflicts{
                          {SnapshotConflict{"", "", Kind::invalid_references}}}}));
}

TEST_F(GitSnapshotTest, SidesThatDoNotDecodeFailTheMerge) {
  const SnapshotFiles valid = base_library().files();
  SnapshotFiles stray = valid;
  stray.emplace("stray.txt", SnapshotFile{"x", false});
  // The stray file sits in the base, then in the local and then in the remote map: a base that
  // does not decode fails the merge just as a side does.
  for (int side = 0; side < 3; ++side) {
    auto outcome = merge_snapshots(side == 0 ? stray : valid, side == 1 ? stray : valid,
                                   side == 2 ? stray : valid, merger_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "invalid_snapshot: unknown_snapshot_file");
  }
}

TEST_F(FileMergeTest, JsonThatCannotBeReadOrWrittenFailsTheMerge) {
  const std::string path = "settings/preferences.json";
  // The remote repeats the key a, which strict reading refuses. The local document differs from
  // the base too, so the merge cannot just take one side's bytes and has to read the values.
  auto failed = merge_snapshot_files({{path, text("{\"a\": 1}\n")}}, {{path, text("{\"a\": 2}\n")}},
                                     {{path, text("{\"a\": 1, \"a\": 3}\n")}}, merger_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "invalid_snapshot: invalid_json");

  // Two halves of a document that are each under the limit and together over it.
  const std::string half(600'000, 'x');
  // The sides add different keys, so there is no conflict; each value has 600'000 characters and
  // the merged document more than 1'200'000, so the failure comes from the size of the result.
  failed = merge_snapshot_files({{path, text("{}\n")}}, {{path, text("{\"a\": \"" + half + "\"}")}},
                                {{path, text("{\"b\": \"" + half + "\"}")}}, merger_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "invalid_snapshot: metadata_too_large");
}

// The same three maps merge to the same bytes and conflicts, however the documents on disk
// lay out their keys and whitespace.
TEST_F(GitSnapshotTest, MergesDeterministicallyWhateverTheLayoutOfTheDocuments) {
  SnapshotBuilder local = base_library();
  local.preferences().theme = Theme::light;
  local.skill_file("Alpha", "notes.md", with_line(k_notes, 2, "local two"));
  SnapshotBuilder remote = base_library();
  remote.preferences().language = Language::zh_cn;
  remote.preferences().source_scan_concurrency = 4;
  remote.skill_file("Alpha", "notes.md", with_line(k_notes, 9, "remote nine"));
  const SnapshotFiles base = base_library().files();
  const SnapshotFiles local_files = local.files();
  SnapshotFiles relaid = remote.files();
  // Reverse the members of the remote preferences and indent with tabs.
  auto& preferences = relaid.at("settings/preferences.json").bytes;
  auto value = snapshot_format::read_snapshot_json(preferences).value();
  std::vector<json::Member> members(value.as_object().begin(), value.as_object().end());
  std::string reversed = "{\n";
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    // Only key order and whitespace change; keys and values are still written as JSON. The last
    // member gets no comma, because JSON allows none there.
    reversed += "\t" + json::to_compact_string(json::Value(it->key)) + " :" +
                json::to_compact_string(it->value) +
                (std::next(it) == members.rend() ? "\n" : ",\n");
  }
  preferences = reversed + "}";

  // The first two merges differ in the layout of the remote, the last two in nothing, so one pair
  // tests layout and the other repetition.
  auto first = merge_snapshots(base, local_files, remote.files(), merger_);
  auto second = merge_snapshots(base, local_files, relaid, merger_);
  auto third = merge_snapshots(base, local_files, relaid, merger_);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(*second, *third);
  // Equal conflicts would pass the comparisons too, so the merge must also have succeeded.
  ASSERT_TRUE(std::holds_alternative<SnapshotMergeOutcome::Merged>(first->outcome));
}

// ---- the merge by tree ids ----

// Cases where a shortcut by tree ids could go wrong, beyond the ones above.
std::vector<MergeCase> tree_merge_cases() {
  const std::string beta = object_directory("skills", "Beta");
  // The bytes are those of the base, so only the executable flag changes: Git records that in the
  // file's mode, while its blob stays the same.
  auto flip_run = [](SnapshotBuilder& b) {
    b.skill_file("Alpha", "run.sh", "#!/bin/sh\necho hi\n", false);
  };
  return {
      {"AFileTurnedIntoAFolder",
       [](SnapshotBuilder& b) {
         // The file goes first: a Git tree cannot hold notes.md both as a file and as a folder.
         b.model().skills.at(content_contracts::name_key("Alpha")).content.erase("notes.md");
         b.skill_file("Alpha", "notes.md/part.md", k_notes);
       },
       [](SnapshotBuilder& b) { b.skill_file("Beta", "SKILL.md", "# Beta, edited\n"); },
       [](SnapshotBuilder& b) {
         b.model().skills.at(content_contracts::name_key("Alpha")).content.erase("notes.md");
         b.skill_file("Alpha", "notes.md/part.md", k_notes);
         b.skill_file("Beta", "SKILL.md", "# Beta, edited\n");
       },
       {}},
      {"OnlyAModeChangedOnOneSideAndTheBytesOnTheOther",
       flip_run,
       [](SnapshotBuilder& b) { b.skill_file("Alpha", "run.sh", "#!/bin/sh\necho bye\n", true); },
       [](SnapshotBuilder& b) { b.skill_file("Alpha", "run.sh", "#!/bin/sh\necho bye\n", false); },
       {}},
      {"ModesChangedOnBothSidesTheSameWay", flip_run, flip_run, flip_run, {}},
      {"ASkillDeletedWhileTheOtherSideChangesOnlyAMode",
       [](SnapshotBuilder& b) { b.without_skill("Beta"); },
       [](SnapshotBuilder& b) {
         // The bytes repeat what skill() writes for Beta, so the flag is the only change; it is
         // still an edit that conflicts with the deletion.
         b.skill_file("Beta", "SKILL.md", "---\nname: Beta\n---\n# Beta\n", true);
       },
       std::nullopt,
       {{beta, "", Kind::object_deleted_and_edited}}},
  };
}

// Which sides of a case are the same library: the walk must not be skipped unless two trees
// are equal, and then must give exactly what it would have given.
enum class Pairing { distinct, local_is_remote, local_is_base, remote_is_base };

struct SideMergeCase {
  MergeCase merge;
  Pairing pairing;
};

std::vector<SideMergeCase> side_merge_cases() {
  std::vector<SideMergeCase> cases;
  std::vector<MergeCase> all = merge_cases();
  for (MergeCase& c : tree_merge_cases()) all.push_back(std::move(c));
  for (const MergeCase& c : all) {
    // Each case runs as written and then with two of its three trees made equal, in each possible
    // way.
    for (Pairing pairing : {Pairing::distinct, Pairing::local_is_remote, Pairing::local_is_base,
                            Pairing::remote_is_base}) {
      cases.push_back({c, pairing});
    }
  }
  return cases;
}

std::string pairing_name(Pairing pairing) {
  switch (pairing) {
    case Pairing::distinct:
      return "Distinct";
    case Pairing::local_is_remote:
      return "LocalIsRemote";
    case Pairing::local_is_base:
      return "LocalIsBase";
    case Pairing::remote_is_base:
      return "RemoteIsBase";
  }
  return "";
}

class SideMergeTest : public GitSnapshotTest,
                      public ::testing::WithParamInterface<SideMergeCase> {};

// The file walk's own outcome is the expected result, so the case's merged and conflicts fields
// are not read: a pairing replaces one side, and they may no longer fit.
TEST_P(SideMergeTest, GivesWhatTheFileWalkGivesAndSkipsItOnlyForEqualTrees) {
  const SideMergeCase& c = GetParam();
  SnapshotBuilder local = base_library();
  SnapshotBuilder remote = base_library();
  c.merge.local(local);
  c.merge.remote(remote);
  // Replaced after both edits have run, so LocalIsRemote drops the remote's edit and gives both
  // sides the local one.
  if (c.pairing == Pairing::local_is_remote) remote = local;
  if (c.pairing == Pairing::local_is_base) local = base_library();
  if (c.pairing == Pairing::remote_is_base) remote = base_library();
  // Each side as the pass holds it: read back from its commit, its tree id as Git names it.
  const std::string base_commit = commit(base_library().files());
  const std::string local_commit = commit(local.files(), {base_commit}, 1'700'000'100);
  const std::string remote_commit = commit(remote.files(), {base_commit}, 1'700'000'200);
  const SnapshotFiles base_files = tree(base_commit);
  const SnapshotFiles local_files = tree(local_commit);
  const SnapshotFiles remote_files = tree(remote_commit);
  auto side = [&](const SnapshotFiles& files, const std::string& revision) {
    // Holds a pointer to the files, so the map passed in must outlive the merge. A missing tree id
    // would quietly lead to the walk, which is why it is checked.
    SnapshotMergeSide known{&files, repository_->known_snapshot_tree(revision)};
    EXPECT_TRUE(known.tree);
    return known;
  };

  auto walked = merge_snapshots(base_files, local_files, remote_files, merger_);
  // Reads the count and sets it back to 0 in one step, so what follows counts only the merge by
  // trees.
  const int walk_calls = merger_.calls.exchange(0);
  auto by_trees =
      merge_snapshot_sides(side(base_files, base_commit), side(local_files, local_commit),
                           side(remote_files, remote_commit), merger_);
  ASSERT_TRUE(walked) << walked.error().text();
  ASSERT_TRUE(by_trees) << by_trees.error().text();
  EXPECT_EQ(by_trees->outcome, *walked);

  // A shortcut only where two trees are equal (a case whose edit leaves a side as the base had
  // it takes one as "distinct" too), and then the side it keeps holds the merge.
  const bool equal_trees =
      local_files == remote_files || base_files == remote_files || base_files == local_files;
  // Checked both ways: equal trees must take a shortcut and unequal ones must not.
  // OneSideDeletesAnUnchangedSkill has a remote equal to the base even as Distinct.
  EXPECT_EQ(by_trees->shortcut != SnapshotMergeShortcut::none, equal_trees);
  if (by_trees->shortcut != SnapshotMergeShortcut::none) {
    EXPECT_EQ(merger_.calls, 0);
    const SnapshotFiles& kept =
        by_trees->shortcut == SnapshotMergeShortcut::local ? local_files : remote_files;
    if (auto* merged = std::get_if<SnapshotMergeOutcome::Merged>(&walked->outcome)) {
      // With LocalIsBase, for example, only the remote can have changed anything, so the walk must
      // end in the remote's files.
      EXPECT_EQ(merged->files, kept);
    }
  } else {
    EXPECT_EQ(merger_.calls, walk_calls);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SideMergeTest, ::testing::ValuesIn(side_merge_cases()),
                         [](const auto& info) {
                           return info.param.merge.name + pairing_name(info.param.pairing);
                         });

// Sides with no tree id, or a base whose tree differs, always walk; a side that does not
// decode fails the same whether or not its tree equals another's.
TEST_F(GitSnapshotTest, SidesWithoutTreesWalkAndUndecodableSidesFailAsTheWalkDoes) {
  const SnapshotFiles base = base_library().files();
  SnapshotBuilder edited = base_library();
  edited.skill_file("Beta", "SKILL.md", "# Beta, edited\n");
  const SnapshotFiles local = edited.files();
  // Local and remote are the same map, but no tree id is given, so no shortcut may be taken.
  auto unknown = merge_snapshot_sides({&base}, {&local}, {&local}, merger_);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->shortcut, SnapshotMergeShortcut::none);
  EXPECT_EQ(unknown->outcome, merge_snapshots(base, local, local, merger_).value());

  SnapshotFiles stray = local;
  stray.emplace("stray.txt", SnapshotFile{"x", false});
  const std::optional<std::string> stray_tree = host_services::snapshot_tree_id(stray);
  for (int side = 0; side < 3; ++side) {
    const SnapshotMergeSide valid{&base, host_services::snapshot_tree_id(base)};
    const SnapshotMergeSide invalid{&stray, stray_tree};
    // The invalid side equals another in every arrangement but the first.
    auto outcome = merge_snapshot_sides(side == 0 ? invalid : valid, side == 1 ? invalid : invalid,
                                        side == 2 ? valid : invalid, merger_);
    ASSERT_FALSE(outcome);
    // The same error that merge_snapshots gives for such a side: equal tree ids must not let a
    // snapshot through undecoded.
    EXPECT_EQ(outcome.error().text(), "invalid_snapshot: unknown_snapshot_file");
  }
}

}  // namespace snapshot_merge_test
}  // namespace corvane::membership_sync::testing
