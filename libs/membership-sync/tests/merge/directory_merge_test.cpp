// The merge by directory ids against the merge of the whole maps: the same outcome, the same
// failures and the same Git merges, whatever is known of the sides.
#include <gtest/gtest.h>

#include <functional>

#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/membership_sync/merge/snapshot_merge.hpp"
#include "corvane/membership_sync/state/tree_facts.hpp"
#include "git_snapshot_fixture.hpp"
#include "snapshot_builder.hpp"

namespace corvane::membership_sync::testing {
namespace directory_merge_test {

using Kind = SnapshotConflictKind;
using Edit = std::function<void(SnapshotBuilder&)>;

// The library every case starts from, `base` applied to it.
SnapshotBuilder library(const Edit& base) {
  // Builds a new library on each call, so the three sides of a case share no state.
  SnapshotBuilder b;
  b.skill("Alpha", {{"notes.md", {k_notes, false}}, {"run.sh", {"#!/bin/sh\necho hi\n", true}}});
  b.skill("Beta", {{"docs/guide.md", {k_notes, false}}});
  b.skill("Gamma");
  b.subagent("Helper", {"Alpha"}, "You help with alpha.");
  b.intent("agent.claude-code", "Alpha");
  b.preferences().theme = Theme::dark;
  b.origin("Alpha", b.source("team"));
  // Applied last, so a case can override or delete what the library has just set up.
  base(b);
  return b;
}

// The base edit goes into all three sides; local and remote are then applied on top of it, each to
// its own copy.
struct DirectoryCase {
  std::string name;
  Edit base, local, remote;
};

void nothing(SnapshotBuilder&) {}

// The captures are copies, so the returned edit may outlive the arguments. Beta keeps its long
// text in docs/guide.md, the other skill used with this helper in notes.md. One line of the same
// long text is replaced, so two such edits meet only if they name nearby lines.
Edit notes(const std::string& skill, int line, const std::string& text) {
  return [=](SnapshotBuilder& b) {
    b.skill_file(skill, skill == "Beta" ? "docs/guide.md" : "notes.md",
                 with_line(k_notes, line, text));
  };
}

// Runs both edits on one builder in the given order, so the second sees what the first did.
Edit both(Edit first, Edit second) {
  return [=](SnapshotBuilder& b) {
    first(b);
    second(b);
  };
}

std::vector<DirectoryCase> directory_cases() {
  const Edit add_delta = [](SnapshotBuilder& b) { b.skill("Delta"); };
  const Edit add_epsilon = [](SnapshotBuilder& b) {
    b.skill("Epsilon", {{"a.md", {"a\n", false}}});
  };
  const Edit without_beta = [](SnapshotBuilder& b) { b.without_skill("Beta"); };
  const Edit without_gamma = [](SnapshotBuilder& b) { b.without_skill("Gamma"); };
  const Edit beta_edited = [](SnapshotBuilder& b) {
    b.skill_file("Beta", "SKILL.md", "# Beta, edited\n");
  };
  const Edit reviewer_uses_beta = [](SnapshotBuilder& b) { b.subagent("Reviewer", {"Beta"}); };
  const Edit notes_to_folder = [](SnapshotBuilder& b) {
    // The file has to go first, since notes.md cannot be a file and at the same time the folder
    // that holds part.md.
    b.model().skills.at(content_contracts::name_key("Alpha")).content.erase("notes.md");
    b.skill_file("Alpha", "notes.md/part.md", k_notes);
  };
  // Serves as a base edit: it gives Helper a prompt of many lines, so that changes to separate
  // lines can be merged as text.
  const Edit long_prompt = [](SnapshotBuilder& b) { b.subagent("Helper", {"Alpha"}, k_notes); };
  // The explicit return type turns the lambda into an Edit at once. Calling subagent again with
  // the same name and skills changes only the prompt.
  auto prompt_line = [](int line, const std::string& text) -> Edit {
    return [=](SnapshotBuilder& b) {
      b.subagent("Helper", {"Alpha"}, with_line(k_notes, line, text));
    };
  };
  // Gives a content file the same name as the document that describes the skill, so a merge that
  // went by file name alone would confuse the two.
  const Edit object_in_content = [](SnapshotBuilder& b) {
    b.skill_file("Beta", "object.json", "{}\n");
  };
  return {
      {"OneSidedChangesInDifferentSkills", nothing, notes("Alpha", 1, "local"),
       notes("Beta", 2, "remote")},
      {"BothSidesInOneSkillOnDifferentFiles", nothing,
       [](SnapshotBuilder& b) { b.skill_file("Alpha", "SKILL.md", "# Alpha, edited\n"); },
       notes("Alpha", 3, "remote")},
      {"BothSidesInOneFileOnDifferentLines", nothing, notes("Alpha", 1, "local"),
       notes("Alpha", 10, "remote")},
      {"BothSidesInOneFileOnOneLine", nothing, notes("Alpha", 5, "local"),
       notes("Alpha", 5, "remote")},
      {"SkillsAddedOnBothSides", nothing, add_delta, add_epsilon},
      {"TheSameSkillAddedOnBothSides", nothing, add_epsilon, add_epsilon},
      {"SkillsDeletedOnBothSides", add_delta, both(without_beta, without_gamma),
       both(without_gamma, [](SnapshotBuilder& b) { b.without_skill("Delta"); })},
      {"ASkillAddedWhileAnotherIsDeleted", nothing, add_delta, without_gamma},
      {"ASkillDeletedWhileTheOtherSideEditsIt", nothing, without_beta, beta_edited},
      {"ASkillDeletedWhileTheOtherSideStartsUsingIt", nothing, without_beta, reviewer_uses_beta},
      {"AFileTurnedIntoAFolder", nothing, notes_to_folder, beta_edited},
      {"AFileTurnedIntoAFolderWhileTheOtherSideEditsIt", nothing, notes_to_folder,
       notes("Alpha", 4, "remote")},
      {"AFileTurnedIntoTheSameFolderOnBothSides", nothing, notes_to_folder, notes_to_folder},
      {"PreferencesOnBothSides", nothing,
       [](SnapshotBuilder& b) { b.preferences().theme = Theme::light; },
       [](SnapshotBuilder& b) { b.preferences().language = Language::en; }},
      {"ThemeChangedDifferentlyOnBothSides", nothing,
       [](SnapshotBuilder& b) { b.preferences().theme = Theme::light; },
       [](SnapshotBuilder& b) { b.preferences().theme = Theme::system; }},
      {"ASkillChangedTheSameWayOnBothChangedSides", nothing,
       both(beta_edited, notes("Alpha", 1, "local")),
       both(beta_edited, notes("Alpha", 10, "remote"))},
      {"ASkillAddedTheSameWayBesideATextMerge", nothing,
       both(add_epsilon, notes("Alpha", 1, "local")),
       both(add_epsilon, notes("Alpha", 10, "remote"))},
      {"ATextMergedByGitBesideABrokenReference", nothing,
       both(notes("Alpha", 1, "local"), without_beta),
       both(notes("Alpha", 10, "remote"), reviewer_uses_beta)},
      {"ATextInConflictBesideABrokenReference", nothing,
       both(notes("Alpha", 5, "local"), without_beta),
       both(notes("Alpha", 5, "remote"), reviewer_uses_beta)},
      {"APromptMergedByGit", long_prompt, prompt_line(1, "local"), prompt_line(10, "remote")},
      {"APromptInConflict", long_prompt, prompt_line(2, "local"), prompt_line(2, "remote")},
      {"AMergedMapThatNoLongerDecodes", nothing,
       [](SnapshotBuilder& b) { b.skill_file("Gamma", "docs/guide.md", "guide\n"); },
       [](SnapshotBuilder& b) {
         // Local puts a file into this same docs folder, so the merged map would call it empty
         // while it holds a guide.
         b.model().skills.at("gamma").empty_directories.empty_directories.insert("docs");
       }},
      {"AnObjectDocumentInsideASkillsContent", object_in_content, without_beta,
       [](SnapshotBuilder& b) { b.skill_file("Beta", "object.json", "{\"a\": 1}\n"); }},
      {"ModesChangedOnBothSidesTheSameWayBesideOtherChanges", nothing,
       both([](SnapshotBuilder& b) { b.skill_file("Alpha", "run.sh", "#!/bin/sh\necho hi\n"); },
            add_delta),
       both([](SnapshotBuilder& b) { b.skill_file("Alpha", "run.sh", "#!/bin/sh\necho hi\n"); },
            beta_edited)},
      {"IntentsAndSourcesOnBothSides", nothing,
       [](SnapshotBuilder& b) { b.intent("agent.codex", "Beta").source("mine"); },
       [](SnapshotBuilder& b) { b.intent("agent.claude-code", "Gamma").source("theirs"); }},
  };
}

// What is known of the sides besides their trees: nothing, that the base decodes (the others
// are checked through it), or that every side decodes.
enum class Known { nothing, base, all };

// The fixture supplies the repository, the commit and tree helpers and the text merger that counts
// its calls.
class DirectoryMergeTest : public GitSnapshotTest,
                           public ::testing::WithParamInterface<DirectoryCase> {};

// The merge of whole maps sets the expected outcome; the merge by ids is then run on the same
// commits with three degrees of knowledge about the sides.
TEST_P(DirectoryMergeTest, GivesExactlyWhatTheWholeMergeGives) {
  const DirectoryCase& c = GetParam();
  SnapshotBuilder local = library(c.base);
  SnapshotBuilder remote = library(c.base);
  c.local(local);
  c.remote(remote);
  const std::string base_commit = commit(library(c.base).files());
  // Both sides have the base as their parent and differ in time stamp.
  const std::string local_commit = commit(local.files(), {base_commit}, 1'700'000'100);
  const std::string remote_commit = commit(remote.files(), {base_commit}, 1'700'000'200);
  // The maps are read back from the commits, so the contents and the directory ids describe the
  // same stored trees.
  const SnapshotFiles base_files = tree(base_commit);
  const SnapshotFiles local_files = tree(local_commit);
  const SnapshotFiles remote_files = tree(remote_commit);

  auto whole = merge_snapshots(base_files, local_files, remote_files, merger_);
  ASSERT_TRUE(whole) << whole.error().text();
  // Reads the count and resets it in one step, so that the next merge is counted from zero.
  const int git_merges = merger_.calls.exchange(0);

  for (Known known : {Known::nothing, Known::base, Known::all}) {
    SCOPED_TRACE(static_cast<int>(known));
    // The side refers to the map it is given, which is why the three maps are named variables that
    // outlive the calls. The pointer is checked with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    auto side = [&](const SnapshotFiles& files, const std::string& revision, bool decodes) {
      SnapshotMergeSide merge_side = merge_side_of(*repository_, revision, files);
      EXPECT_NE(merge_side.directories, nullptr);
      merge_side.decodes = decodes;
      return merge_side;
    };
    // For nothing the three flags are false, false, false; for base true, false, false; for all
    // true, true, true. A flag may change how much is checked, never the outcome.
    auto by_ids =
        merge_snapshot_sides(side(base_files, base_commit, known != Known::nothing),
                             side(local_files, local_commit, known == Known::all),
                             side(remote_files, remote_commit, known == Known::all), merger_);
    ASSERT_TRUE(by_ids) << by_ids.error().text();
    EXPECT_EQ(by_ids->outcome, *whole);
    // Call counts are compared only where the merge took no shortcut, since a shortcut may settle
    // it without the work that the whole merge did.
    if (by_ids->shortcut == SnapshotMergeShortcut::none) {
      EXPECT_EQ(merger_.calls.exchange(0), git_merges);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectoryMergeTest, ::testing::ValuesIn(directory_cases()),
                         [](const auto& info) { return info.param.name; });

// The ids computed from a map, for maps that no repository would accept.
SnapshotMergeSide computed_side(const SnapshotFiles& files, bool decodes) {
  // Stores the address of the map, not a copy, so the caller must keep the map alive for as long
  // as the side is used.
  SnapshotMergeSide side{&files, host_services::snapshot_tree_id(files), decodes};
  // Shared and constant: a test that wants other ids has to copy the map and put a new one in its
  // place.
  side.directories = std::make_shared<const host_services::SnapshotDirectoryIds>(
      host_services::snapshot_directory_ids(files).value());
  return side;
}

// A side that is not known to decode is checked as the whole merge checks it, and fails with
// the same code, even where it shares all but one skill with a side known valid.
TEST_F(GitSnapshotTest, AnInvalidSideFailsAsInTheWholeMerge) {
  // Base and remote are the same valid map, so a failure can come only from the spoiled local
  // side.
  const SnapshotFiles base = library(nothing).files();
  // Changes the finished map directly, which allows states such as a missing manifest or a stray
  // file.
  struct Invalid {
    std::string name;
    std::function<void(SnapshotFiles&)> spoil;
  };
  const std::string beta = object_directory("skills", "Beta");
  // Several lambdas capture the Beta path by reference, so it has to be declared before this list
  // and outlive it.
  const std::vector<Invalid> cases = {
      {"AStrayFileAtTheRoot",
       [](SnapshotFiles& f) {
         f.emplace("stray.txt", SnapshotFile{"x", false});
       }},
      {"AStrayFileInASkillFolder",
       [&](SnapshotFiles& f) {
         f.emplace(beta + "notes.txt", SnapshotFile{"x", false});
       }},
      {"ASkillWithoutItsManifest", [&](SnapshotFiles& f) { f.erase(beta + "content/SKILL.md"); }},
      {"AnExecutableObjectDocument",
       [&](SnapshotFiles& f) { f.at(beta + "object.json").executable = true; }},
      {"ASubagentUsingAMissingSkill",
       [](SnapshotFiles& f) {
         // Reviewer's files come from a second library in which Beta still exists. Only they are
         // copied over, then Beta's files are erased, leaving a well-formed subagent whose
         // reference leads nowhere.
         SnapshotBuilder b = library(nothing);
         b.subagent("Reviewer", {"Beta"});
         SnapshotFiles with = b.files();
         const std::string reviewer = object_directory("subagents", "Reviewer");
         // The map is sorted by path, so the files of one directory lie next to each other: start
         // at the prefix and stop at the first path without it.
         for (auto it = with.lower_bound(reviewer);
              it != with.end() && it->first.starts_with(reviewer); ++it) {
           f.insert_or_assign(it->first, it->second);
         }
         std::erase_if(f,
                       [](const auto& e) { return e.first.starts_with("library/skills/beta/"); });
       }},
  };
  for (const Invalid& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils a fresh copy, so faults do not add up.
    SnapshotFiles invalid = base;
    c.spoil(invalid);
    auto whole = merge_snapshots(base, invalid, base, merger_);
    ASSERT_FALSE(whole);
    // Knowing that the base decodes must not vouch for the local side, which is passed as unknown
    // both times.
    for (bool base_known : {false, true}) {
      auto by_ids =
          merge_snapshot_sides(computed_side(base, base_known), computed_side(invalid, false),
                               computed_side(base, base_known), merger_);
      ASSERT_FALSE(by_ids);
      // Compares the whole error, not just its presence, so checking only the changed directories
      // must find the same fault.
      EXPECT_EQ(by_ids.error(), whole.error());
    }
  }
}

// Where two sides give a directory the same id, the merge takes it from them without looking:
// here the ids say that the local side left Beta as the base had it, so the remote side's Beta
// is taken whole and the local edit there is not seen.
TEST_F(GitSnapshotTest, SettlesADirectoryByItsIdsAlone) {
  const SnapshotFiles base = library(nothing).files();
  SnapshotBuilder local = library(nothing);
  // Local edits Beta's manifest and remote edits Beta's guide, two different files, so a merge
  // that looked inside the directory would keep both.
  local.skill_file("Beta", "SKILL.md", "# Beta, edited\n");
  notes("Alpha", 1, "local")(local);
  SnapshotBuilder remote = library(nothing);
  notes("Beta", 5, "remote")(remote);
  // Alpha is edited on both sides with truthful ids, as a counterpart that has to be merged line
  // by line.
  notes("Alpha", 10, "remote")(remote);
  const SnapshotFiles local_files = local.files();
  const SnapshotFiles remote_files = remote.files();
  const std::string beta = object_directory("skills", "Beta");
  // The ids are keyed by directory path without the final slash that object_directory adds.
  const std::string beta_id = beta.substr(0, beta.size() - 1);
  SnapshotMergeSide local_side = computed_side(local_files, true);
  // Works on a copy because the side's own map is constant. Only Beta's id is replaced with the
  // one from the base; the files still hold the local edit.
  auto ids = *local_side.directories;
  ids.at(beta_id) = host_services::snapshot_directory_ids(base)->at(beta_id);
  local_side.directories = std::make_shared<const host_services::SnapshotDirectoryIds>(ids);

  auto merged = merge_snapshot_sides(computed_side(base, true), local_side,
                                     computed_side(remote_files, true), merger_);
  ASSERT_TRUE(merged) << merged.error().text();
  // std::get throws if the outcome is a conflict, so this also requires a clean merge.
  const auto& files = std::get<SnapshotMergeOutcome::Merged>(merged->outcome.outcome).files;
  // Covers Beta's manifest as well, which remote left as it was: equality there shows that the
  // local edit was dropped.
  for (auto it = remote_files.lower_bound(beta);
       it != remote_files.end() && it->first.starts_with(beta); ++it) {
    EXPECT_EQ(files.at(it->first), it->second) << it->first;
  }
  const std::string alpha_notes = object_directory("skills", "Alpha") + "content/notes.md";
  EXPECT_EQ(files.at(alpha_notes).bytes, with_line(with_line(k_notes, 1, "local"), 10, "remote"));
}

// Git's merge, failing for the texts that hold "fail".
class FailingTextMerger final : public host_services::SnapshotTextMerger {
 public:
  // Keeps a reference only, so the wrapped merger must outlive this object.
  explicit FailingTextMerger(const host_services::SnapshotTextMerger& git) : git_(git) {}
  std::expected<host_services::TextMergeOutcome, snapshot_format::SnapshotFormatError> merge_text(
      std::string_view base, std::string_view local, std::string_view remote) const override {
    // Only the base text decides, so whether a merge fails does not depend on the edits.
    if (base.find("fail") != std::string_view::npos) {
      return std::unexpected(snapshot_format::SnapshotFormatError::text_merge_unavailable());
    }
    return git_.merge_text(base, local, remote);
  }

 private:
  const host_services::SnapshotTextMerger& git_;
};

// The texts Git merges side by side fail the merge as they would one after the other: the
// first failure in path order is the answer, a JSON document's as much as Git's.
TEST_F(GitSnapshotTest, TheFirstFailureInPathOrderIsTheAnswer) {
  const FailingTextMerger merger(merger_);
  const std::string skill = "library/skills/a/";
  auto text = [](std::string bytes) { return SnapshotFile{std::move(bytes), false}; };
  // Eight texts that need Git, the fifth of which fails, and a layout document merged as JSON
  // that cannot be read on the remote side.
  SnapshotFiles base, local, remote;
  // Both sides change each text, on lines far apart, so none can be settled without the text
  // merger. The marker is an extra first line, the same on all sides; index 4, the file n4.md,
  // gets the failing one.
  for (int i = 0; i < 8; ++i) {
    const std::string path = skill + "content/n" + std::to_string(i) + ".md";
    const std::string marker = i == 4 ? "fail\n" : "keep\n";
    base.emplace(path, text(marker + k_notes));
    local.emplace(path, text(marker + with_line(k_notes, 1, "local")));
    remote.emplace(path, text(marker + with_line(k_notes, 10, "remote")));
  }
  struct Case {
    std::string layout;  // where the unreadable document lies: before or after the texts
    std::string error;
  };
  // Paths sort by byte and a hyphen comes before a slash, so content-layout.json precedes
  // content/n0.md and its JSON error wins. z.json sorts after the texts, so the failure at n4.md
  // is met first.
  for (const Case& c : {Case{skill + "content-layout.json", "invalid_snapshot: invalid_json"},
                        Case{skill + "z.json", "snapshot_text_merge_unavailable"}}) {
    SCOPED_TRACE(c.layout);
    // Fresh copies keep the document of one case out of the next.
    SnapshotFiles b = base, l = local, r = remote;
    b.emplace(c.layout, text("{\"a\": 1}\n"));
    l.emplace(c.layout, text("{\"a\": 2}\n"));
    // The key a appears twice, which the JSON reader refuses. Local changed the document too, so
    // it cannot simply be taken from one side without reading it.
    r.emplace(c.layout, text("{\"a\": 1, \"a\": 3}\n"));
    auto whole = merge_snapshot_files(b, l, r, merger);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().text(), c.error);
    // The sides are passed as known to decode, so the merge goes straight to the files; these maps
    // hold no complete skill that a check could accept.
    auto by_ids = merge_snapshot_sides(computed_side(b, true), computed_side(l, true),
                                       computed_side(r, true), merger);
    ASSERT_FALSE(by_ids);
    EXPECT_EQ(by_ids.error().text(), c.error);
  }
}

}  // namespace directory_merge_test
}  // namespace corvane::membership_sync::testing
