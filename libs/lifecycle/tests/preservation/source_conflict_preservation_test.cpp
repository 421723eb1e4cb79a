// Keeping the edits of a shared stored skill folder end to end: a real store, real links in the
// agents' skill folders, the real Git ledger, and a second process killed at each journaled step.
#include "corvane/lifecycle/preservation/source_conflict_preservation.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "corvane/lifecycle/content/content_change_commits.hpp"
#include "corvane/lifecycle/preservation/preservation_recovery.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "preservation_fixture.hpp"

namespace corvane::lifecycle::preservation {
namespace source_conflict_preservation_test {

using test_support::k_agents;
using test_support::k_centers;
using test_support::k_names;
using test_support::Library;

// The value has three parts, "root|step|time", for example "/tmp/a|staged|1". Without the variable
// the initializer below returns false and the process runs its tests as usual.
constexpr const char* crash_variable = "CORVANE_PRESERVATION_TEST_CRASH";

// In the second process: runs the preservation and, when it reaches the named step for the
// given time, reports its pid and waits to be killed.
[[maybe_unused]] const bool helper_ran = [] {
  // This runs during static initialization. Once the variable is set, every path below ends in
  // _exit, so the second process never starts the tests itself.
  const char* argument = std::getenv(crash_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  // The text is split at its first two bars, so the root must not contain one. In
  // "/tmp/a|staged|1" the bars are at 6 and 13, the step is the 6 characters from 7, "staged", and
  // the time is 1.
  const auto first = text.find('|');
  const auto second = text.find('|', first + 1);
  Library library;
  library.root = text.substr(0, first);
  const std::string step = text.substr(first + 1, second - first - 1);
  int remaining = std::stoi(text.substr(second + 1));
  // The store is only opened here, not built: the parent has built it under this root and later
  // compares it with what it observed before starting this process.
  auto opened =
      persistence::StateStore::open(library.root / "store", platform::create_process_host());
  if (!opened) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  library.store.emplace(std::move(*opened));
  // Both agents have to be active on this store object as well. With one left out the preservation
  // would come back blocked and never reach the step.
  library.store->with_active_agents({k_agents.begin(), k_agents.end()});
  PreservationContext context = Library::context();
  context.step_reached = [&](std::string_view reached) {
    // The count goes down only when the names match, since the second operand is evaluated last.
    // For "member_journaled" with time 2 the first call takes it from 2 to 1 and returns, and the
    // second takes it to 0 and stops here.
    if (reached != step || --remaining != 0) return;
    // The process now waits inside the callback, so the journal and the folders stay as they are
    // at this step until the parent kills it.
    corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
    corvane::test_support::wait_for_release();
    ::_exit(0);
  };
  (void)store_preserve_source_conflict(*library.store, library.request(), context);
  // Reached only when the step did not come up as often as asked. The parent fails on this word,
  // so a misspelt step or too high a count cannot pass as a recovered kill.
  corvane::test_support::say_ready("finished");
  ::_exit(0);
}();

// Holds one library built under the temporary root for tests that need a single run. Tests that
// loop over cases build a Library of their own in a subfolder, so that no case sees the traces of
// the one before.
class SourceConflictPreservationTest : public persistence::test_support::TempRootTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because build works under root_.
    persistence::test_support::TempRootTest::SetUp();
    library_.build(root_);
  }

  // A blocked run is a value too: the result is an error only for a message, and otherwise holds
  // either the outcome or PreservationBlocked. Tests that need to act in the middle of a run pass
  // a context with their own step_reached.
  base::MessageResult<PreservationResult> preserve(
      const SourceConflictPreservationRequest& request,
      const PreservationContext& context = Library::context()) {
    return store_preserve_source_conflict(*library_.store, request, context);
  }

  // The only journal row's id, state and payload.
  std::tuple<std::string, std::string, std::string> row() {
    // The guard lives until the return, so the rows are read under the connection lock.
    auto guard = library_.store->lock_connection();
    EXPECT_TRUE(guard.has_value());
    auto rows = guard->connection().query_all(
        "SELECT id, state, payload FROM mutations",
        persistence::read_columns_at<std::string, std::string, std::string>(0, 1, 2));
    EXPECT_TRUE(rows.has_value() && rows->size() == 1u);
    // ASSERT macros cannot be used in a function that returns a value. With no row, or with two,
    // the caller gets three empty strings after the failed expectation.
    if (!rows || rows->size() != 1u) return {};
    return (*rows)[0];
  }

  // Checks the whole state after a successful run: rows, links, ledger refs and content folders.
  // It expects the saved folder to be gone, so it does not fit a test in which another record
  // still names the saved hash.
  void expect_preserved(bool with_versions) {
    const std::string& edited = library_.edited_hash;
    EXPECT_EQ(library_.strings("SELECT artifact_hash FROM centers ORDER BY id"),
              (std::vector<std::string>{edited, edited}));
    // The rows alone would not show a link left on the old folder, so the links on disk are
    // checked separately.
    EXPECT_TRUE(library_.entries_link_to(edited));
    EXPECT_EQ(library_.one("SELECT CAST(COUNT(*) AS TEXT) FROM agent_applications WHERE "
                           "applied_artifact_hash = '" +
                           edited + "'"),
              "4");
    // Hash, target path and identity are tested in one condition, so an entry whose row was only
    // partly moved is not counted and the total falls below 4.
    EXPECT_EQ(
        library_.one(
            "SELECT CAST(COUNT(*) AS TEXT) FROM managed_entries WHERE expected_artifact_hash = '" +
            edited + "' AND expected_target_path = '" + library_.artifact(edited).string() +
            "' AND entry_identity_json IS "
            "NOT NULL"),
        "4");
    // The requested skill keeps the new check; the other sharer's check is gone.
    EXPECT_EQ(library_.strings("SELECT center_id || ' ' || checked_artifact_hash || ' ' || "
                               "checked_at FROM source_checks"),
              (std::vector<std::string>{"c-alpha " + edited + " 20"}));
    // One version for each of the two skills, or none when the run had no Git.
    EXPECT_EQ(library_.one("SELECT CAST(COUNT(*) AS TEXT) FROM content_versions WHERE reason = "
                           "'center_changes' AND artifact_hash = '" +
                           edited + "'"),
              with_versions ? "2" : "0");
    for (const std::string& center : k_centers) {
      // With -q, rev-parse prints nothing for a ref that does not exist, which gives the empty
      // string expected without versions.
      const std::string ref =
          library_.git({"rev-parse", "--verify", "-q", "refs/skills/" + center});
      if (with_versions) {
        // Git ends the revision with a newline, so the query appends char(10) to the stored one to
        // make the two texts equal.
        EXPECT_EQ(ref, library_.one("SELECT git_revision || char(10) FROM content_versions WHERE "
                                    "center_id = '" +
                                    center + "'"));
      } else {
        EXPECT_EQ(ref, "");
      }
    }
    EXPECT_TRUE(std::filesystem::is_directory(library_.artifact(edited)));
    // The saved folder goes once no record names its hash any more.
    EXPECT_FALSE(std::filesystem::exists(library_.artifact(library_.saved_hash)));
    EXPECT_TRUE(library_.working_names().empty());
    // The staging folder itself must still exist, because is_empty throws on a missing path. The
    // .entries folder, in contrast, must be gone altogether.
    EXPECT_TRUE(std::filesystem::is_empty(library_.store->content_root() / ".staging"));
    EXPECT_FALSE(std::filesystem::exists(library_.store->content_root() / ".entries"));
  }

  // The observation includes the journal rows, so a run that passes this check has not added even
  // a rolled back row.
  void expect_untouched(const test_support::Observed& before) {
    EXPECT_EQ(library_.observe(), before);
  }

  Library library_;
};

// Looks at one run from three sides: the returned outcome, the store with its folders, and the
// journal payload, which the operation id ties to the outcome.
TEST_F(SourceConflictPreservationTest, SkillsSharingTheEditedFolderMoveToItTogether) {
  auto result = preserve(library_.request());
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto* outcome = std::get_if<SourceConflictPreservationOutcome>(&*result);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->center_ids, k_centers);
  EXPECT_TRUE(outcome->versions_recorded);
  expect_preserved(true);
  auto [id, state, payload] = row();
  EXPECT_EQ(id, outcome->operation_id);
  EXPECT_EQ(state, "completed");

  // Replacement staging names count across both skills, in member order.
  auto journaled =
      persistence::decode_stored_record<persistence::SourceConflictPreservationMutation>(payload);
  ASSERT_TRUE(journaled.has_value());
  // No folder for the edited hash existed before this run, so the journal records that the
  // operation made it.
  EXPECT_TRUE(journaled->artifact_created);
  std::vector<std::string> staging;
  for (const persistence::ContentMutation& member : journaled->mutations) {
    for (const persistence::EntryTransition& transition : member.entries) {
      ASSERT_TRUE(transition.replacement.has_value());
      staging.push_back(transition.replacement->staging.filename().string());
    }
  }
  std::vector<std::string> expected;
  // One counter runs through both skills, giving the endings -0 to -3. If it started again at 0
  // for the second skill, the same names would come up twice.
  for (int n = 0; n < 4; ++n) expected.push_back(".corvane-" + id + "-" + std::to_string(n));
  EXPECT_EQ(staging, expected);
  // After a completed run the payload must not ask for any more cleanup.
  EXPECT_FALSE(*preserve_source_conflict_cleanup_pending(payload));

  // The edits are now an ordinary stored version of each skill.
  std::ifstream in(library_.artifact(library_.edited_hash) / "SKILL.md");
  std::string body(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(body.find("edited by the agent"), std::string::npos);
}

// An agent writes into the shared folder through its link after the edits were copied and
// before the links move: the file is in the folder the links lead to afterwards, as a change
// not kept, and the edited folder, which nothing lives on any more, is gone.
TEST_F(SourceConflictPreservationTest, AWriteThroughALinkWhileTheEditsAreKeptIsCarriedOver) {
  PreservationContext context = Library::context();
  const std::filesystem::path old_folder = library_.artifact(library_.saved_hash);
  // The callback runs inside the preservation. At "published" the new folder is in place while the
  // links still lead to the old one, so a file put into the old folder stands for a write through
  // a link.
  context.step_reached = [&](std::string_view step) {
    if (step != "published") return;
    std::ofstream(old_folder / "late.md", std::ios::binary) << "written while keeping\n";
  };
  auto result = preserve(library_.request(), context);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_NE(std::get_if<SourceConflictPreservationOutcome>(&*result), nullptr);
  expect_preserved(true);
  // The folder keeps the edited hash as its name although it now holds one file more than the
  // content that was hashed.
  std::ifstream in(library_.artifact(library_.edited_hash) / "late.md", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "written while keeping\n");
  EXPECT_FALSE(std::filesystem::exists(old_folder));
}

TEST_F(SourceConflictPreservationTest, WithoutGitNoVersionIsRecordedAndNoRefMoves) {
  auto request = library_.request();
  // Git is optional: the skills, links and checks still move to the edited content, and only the
  // version rows and the refs are left out.
  request.git_executable.reset();
  auto result = preserve(request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(std::get<SourceConflictPreservationOutcome>(*result).versions_recorded);
  expect_preserved(false);
}

// The preview's entry paths are the same paths however they are spelt: a trailing separator or
// an inner "." is no other entry.
TEST_F(SourceConflictPreservationTest, PreviewEntryPathsCompareByComponents) {
  auto request = library_.request();
  // Appending an empty path adds a trailing separator, so "/h/alpha" becomes "/h/alpha/". The next
  // loop turns "/h/beta" into "/h/./beta". A plain text comparison would take both for other
  // entries.
  for (std::filesystem::path& path : request.members[0].entry_paths) path /= "";
  for (std::filesystem::path& path : request.members[1].entry_paths)
    path = path.parent_path() / "." / path.filename();
  auto result = preserve(request);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_NE(std::get_if<SourceConflictPreservationOutcome>(&*result), nullptr);
  expect_preserved(true);
}

TEST_F(SourceConflictPreservationTest, WhatThePreviewSawMustStillHoldOrNothingIsWritten) {
  // A case changes either the request, so that it no longer fits the library, or the library after
  // the request was made. Both directions must end in the same stale error.
  struct Case {
    const char* what;
    std::function<void(Library&, SourceConflictPreservationRequest&)> change;
  };
  // In the case with one sharer named twice the member count stays at two, so comparing counts
  // alone would let it through.
  const std::vector<Case> cases = {
      {"a sharing skill left out",
       [](Library&, SourceConflictPreservationRequest& r) { r.members.pop_back(); }},
      {"one sharer named twice instead of both",
       [](Library&, SourceConflictPreservationRequest& r) { r.members[1] = r.members[0]; }},
      {"a member that does not share the folder",
       [](Library&, SourceConflictPreservationRequest& r) {
         // Both true sharers are still named here, so it is the extra member alone that makes the
         // request stale.
         r.members.push_back({"c-other", "other", {}});
       }},
      {"a member under another name",
       [](Library&, SourceConflictPreservationRequest& r) { r.members[1].name = "gamma"; }},
      {"an entry removed since the preview",
       [](Library&, SourceConflictPreservationRequest& r) { r.members[1].entry_paths.pop_back(); }},
      {"an entry added since the preview",
       [](Library& l, SourceConflictPreservationRequest& r) {
         r.members[0].entry_paths.push_back(l.home() / "extra");
       }},
      {"another artifact hash",
       [](Library&, SourceConflictPreservationRequest& r) {
         r.expected_artifact_hash = "v2-" + std::string(64, '0');
       }},
      {"a changed stored check",
       [](Library& l, SourceConflictPreservationRequest&) {
         // Only the time of the check changes, while its hash stays the same. A check that was
         // repeated with an equal result still counts as changed.
         l.exec("UPDATE source_checks SET checked_at = 11 WHERE center_id = 'c-alpha'");
       }},
      {"no stored check",
       [](Library& l, SourceConflictPreservationRequest&) {
         l.exec("DELETE FROM source_checks WHERE center_id = 'c-alpha'");
       }},
      {"another source revision",
       [](Library&, SourceConflictPreservationRequest& r) { r.source_revision = "rev-3"; }},
      {"another source content hash",
       [](Library&, SourceConflictPreservationRequest& r) {
         r.source_content_hash = "v2-" + std::string(64, 'f');
       }},
      {"the folder edited again since the preview",
       [](Library& l, SourceConflictPreservationRequest&) {
         // The appended line changes what the folder hashes to, while the request still names the
         // hash seen by the preview.
         std::ofstream(l.artifact(l.saved_hash) / "SKILL.md", std::ios::app) << "more\n";
       }},
      {"an unknown skill",
       [](Library&, SourceConflictPreservationRequest& r) { r.center_id = "c-missing"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Library library;
    const auto base = root_ / "case";
    // All cases share one folder. The Library of the previous case is destroyed at the end of its
    // iteration, before its files are removed here.
    std::filesystem::remove_all(base);
    library.build(base);
    auto request = library.request();
    c.change(library, request);
    // Observed after the change, so that the case's own edit does not count as something the
    // preservation wrote.
    const auto before = library.observe();
    auto result = store_preserve_source_conflict(*library.store, request, Library::context());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), k_source_conflict_stale);
    EXPECT_EQ(library.observe(), before);
    // The refusal comes before anything is journaled. A member found changed at commit time gives
    // the same error but leaves a rolled back row.
    EXPECT_EQ(library.one("SELECT CAST(COUNT(*) AS TEXT) FROM mutations"), "0");
  }
}

TEST_F(SourceConflictPreservationTest, AnInactiveAgentExtensionBlocksWithItsAgents) {
  // The skills have entries of codex too, so leaving it out of the active agents blocks the run
  // for both skills.
  library_.store->with_active_agents({"claude"});
  const auto before = library_.observe();
  auto result = preserve(library_.request());
  ASSERT_TRUE(result.has_value()) << result.error();
  // Only the inactive agent is named, not the active one that has entries as well.
  EXPECT_EQ(std::get<PreservationBlocked>(*result).agent_ids, std::vector<std::string>{"codex"});
  expect_untouched(before);
}

TEST_F(SourceConflictPreservationTest, AnUnfinishedChangeOfAMemberMustBeRecoveredFirst) {
  // An interrupted preservation of one of the sharers is still in the journal.
  persistence::SourceConflictPreservationMutation payload;
  // The journaled row covers c-beta alone, while the request is for c-alpha. The search for
  // unfinished changes therefore has to take in the sharers, not just the requested skill.
  payload.saved_artifact_hash = library_.saved_hash;
  payload.new_artifact_hash = library_.edited_hash;
  persistence::ContentMutation member;
  member.center = persistence::CenterSnapshot{
      "c-beta", persistence::ContentKind::skill, "beta", library_.saved_hash, {}};
  member.new_artifact_hash = library_.edited_hash;
  member.reason = "center_changes";
  payload.mutations.push_back(member);
  library_.exec(
      "INSERT INTO mutations (id, kind, state, payload) VALUES ('0190a1b2-c3d4-7e5f-8a9b-"
      "0c1d2e3f4a5b', 'preserve_source_conflict', 'prepared', ?1)",
      *persistence::encode_stored_record(payload));
  const auto before = library_.observe();
  auto result = preserve(library_.request());
  ASSERT_FALSE(result.has_value());
  // The waiting row is not recovered on the way: it stays "prepared", and the caller is told to
  // run the recovery first.
  EXPECT_EQ(result.error(), "application_recovery_required");
  expect_untouched(before);
}

// A commit that finds a member moved by someone else rolls everything back; a content folder
// that existed before the preservation stays, one it published itself goes.
TEST_F(SourceConflictPreservationTest, AFailedCommitRollsBackAndKeepsAFolderThatWasThereBefore) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "edited content already stored" : "edited content new");
    Library library;
    const auto base = root_ / (existed ? "existed" : "new");
    library.build(base);
    if (existed) {
      // This bundle has to hash to edited_hash. Otherwise it would be stored under another name,
      // and the last check of this test would fail for the existing folder.
      auto staged =
          persistence::stage_artifact(library.store->content_root(), "other",
                                      test_support::skill_bundle("edited by the agent\n"));
      ASSERT_TRUE(staged.has_value());
      ASSERT_TRUE(
          persistence::publish_staged_artifact(library.store->content_root(), *staged).has_value());
    }
    const auto before = library.observe();
    PreservationContext context = Library::context();
    context.step_reached = [&](std::string_view step) {
      // Links have already been switched when the row changes, so the failing commit has to bring
      // them back as well. The step comes up again for the second skill, where the same update
      // does no harm.
      if (step == "entries_switched") {
        library.exec("UPDATE centers SET artifact_hash = 'v2-" + std::string(64, '9') +
                     "' WHERE id = 'c-beta'");
      }
    };
    auto result = store_preserve_source_conflict(*library.store, library.request(), context);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), k_source_conflict_stale);
    // The foreign hash is replaced by hand, so that it does not show up as a difference in the
    // comparison below.
    library.exec("UPDATE centers SET artifact_hash = ?1 WHERE id = 'c-beta'", library.saved_hash);

    auto after = library.observe();
    // "rolled_back" has 11 characters, hence the last 11 of the row. The row is then dropped,
    // since the earlier observation was made before there was one.
    ASSERT_EQ(after.rows.back().substr(after.rows.back().size() - 11), "rolled_back");
    after.rows.pop_back();
    EXPECT_EQ(after, before);
    EXPECT_EQ(std::filesystem::is_directory(library.artifact(library.edited_hash)), existed);
  }
}

// Killed at every point where the journal holds a new state, the preservation is recovered to
// all before or all after, and recovering again changes nothing.
TEST_F(SourceConflictPreservationTest, AKilledPreservationIsRecoveredAtEveryJournaledStep) {
  // The time says which occurrence of the step to stop at. The last field says whether the payload
  // at that point already records links that were moved aside.
  struct Point {
    const char* step;
    int time;
    const char* recovered_to;
    bool entries_swapped;
  };
  // The commit alone decides the direction. At "entries_switched" 2 the links of both skills
  // already lead to the edited folder and recovery still takes them back, while at "committed" it
  // goes on to the end.
  const std::vector<Point> points = {
      {"journaled", 1, "rolled_back", false},        {"staged", 1, "rolled_back", false},
      {"published", 1, "rolled_back", false},        {"version_recorded", 1, "rolled_back", false},
      {"member_journaled", 1, "rolled_back", false}, {"member_journaled", 2, "rolled_back", false},
      {"entries_switched", 1, "rolled_back", true},  {"member_journaled", 4, "rolled_back", true},
      {"entries_switched", 2, "rolled_back", true},  {"committed", 1, "completed", true},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(std::string(point.step) + " #" + std::to_string(point.time));
    const auto base = root_ / (std::string(point.step) + std::to_string(point.time));
    Library library;
    library.build(base);
    const auto before = library.observe();
    {
      // The initializer at the top of this file takes this text apart again in the second process.
      corvane::test_support::HelperChild child(
          crash_variable, base.string() + "|" + point.step + "|" + std::to_string(point.time));
      ASSERT_TRUE(child.started());
      const std::string ready = child.wait_ready(std::chrono::seconds(30));
      ASSERT_FALSE(ready.empty());
      // Either word means that the process was not stopped at the step, and stol below would throw
      // on it.
      ASSERT_NE(ready, "failed");
      ASSERT_NE(ready, "finished");
      // SIGKILL cannot be caught, so no destructor or rollback runs in the second process and
      // recovery finds just what had been written by then.
      ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
      ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
    }
    library.open();
    // The fixture's row() reads from library_, not from the local library of this point, so the
    // row is fetched here by hand.
    auto [id, state, payload] = [&] {
      auto rows = library.strings("SELECT id FROM mutations");
      EXPECT_EQ(rows.size(), 1u);
      const std::string row_id = rows.empty() ? "" : rows[0];
      return std::tuple{row_id,
                        library.one("SELECT state FROM mutations WHERE id = '" + row_id + "'"),
                        library.one("SELECT payload FROM mutations WHERE id = '" + row_id + "'")};
    }();
    // Up to the commit the state stays "prepared", even with links already switched. How far the
    // run had come has to be read from the payload.
    EXPECT_EQ(state, std::string(point.recovered_to) == "completed" ? "committed" : "prepared");
    auto scope = pending_preserve_source_conflict_scope(payload);
    ASSERT_TRUE(scope.has_value()) << scope.error();
    // Both skills are in the scope at every point, the very first included, so the journal names
    // all members before any work is done on them.
    EXPECT_EQ(scope->center_ids, (std::set<std::string>{k_centers.begin(), k_centers.end()}));

    // Once entries were swapped, the old links wait parked beside them.
    auto parked = preservation_has_parked_entries(payload);
    ASSERT_TRUE(parked.has_value()) << parked.error();
    EXPECT_EQ(*parked, point.entries_swapped);

    auto recovered = recover_preserve_source_conflict(*library.store, id, state, payload);
    ASSERT_TRUE(recovered.has_value()) << recovered.error();
    const std::string final_state = library.one("SELECT state FROM mutations");
    EXPECT_EQ(final_state, point.recovered_to);
    if (final_state == "rolled_back") {
      auto after = library.observe();
      // The journal row is the one allowed trace. Everything else must equal the observation made
      // before the second process started.
      after.rows.pop_back();
      auto expected = before;
      EXPECT_EQ(after, expected);
    } else {
      EXPECT_TRUE(library.entries_link_to(library.edited_hash));
      EXPECT_EQ(library.strings("SELECT artifact_hash FROM centers ORDER BY id"),
                (std::vector<std::string>{library.edited_hash, library.edited_hash}));
      EXPECT_FALSE(std::filesystem::exists(library.artifact(library.saved_hash)));
      EXPECT_TRUE(library.working_names().empty());
      EXPECT_EQ(library.one("SELECT CAST(COUNT(*) AS TEXT) FROM content_versions"), "2");
    }

    // A second run over the finished row (completed rows are listed again) changes nothing.
    const auto settled = library.observe();
    const std::string listed_state = library.one("SELECT state FROM mutations");
    // A row that was rolled back is finished and is not handed to recovery a second time. For a
    // completed one the payload is read afresh, as the first recovery may have rewritten it.
    if (listed_state == "completed") {
      auto again = recover_preserve_source_conflict(*library.store, id, listed_state,
                                                    library.one("SELECT payload FROM mutations"));
      ASSERT_TRUE(again.has_value()) << again.error();
    }
    EXPECT_EQ(library.observe(), settled);
  }
}

// The process ended after the completion's file work but before the row said "completed".
TEST_F(SourceConflictPreservationTest, ACompletionCutShortBeforeItsStateIsFinishedAgain) {
  auto result = preserve(library_.request());
  ASSERT_TRUE(result.has_value()) << result.error();
  // Setting the state back after a full run gives the same situation without a kill: the old
  // folder and the parked links are gone, yet the row still asks for completion.
  library_.exec("UPDATE mutations SET state = 'committed'");
  const auto settled = library_.observe();
  auto [id, state, payload] = row();
  auto recovered = recover_preserve_source_conflict(*library_.store, id, state, payload);
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  auto after = library_.observe();
  EXPECT_EQ(after.rows.back(), id + " completed");
  // Only the state in the journal row may differ. Copying the old row over it lets the rest be
  // compared exactly.
  after.rows.back() = settled.rows.back();
  EXPECT_EQ(after, settled);
  expect_preserved(true);
}

TEST_F(SourceConflictPreservationTest, AStagingThatFailsIsRolledBackWithNothingLeft) {
  // The staging area cannot be made, so the edited content cannot be staged.
  const auto staging = library_.store->content_root() / ".staging";
  // The folder has to go first so that a plain file can take its name, and that file then keeps a
  // directory from being made there.
  std::filesystem::remove_all(staging);
  std::ofstream(staging) << "in the way";
  const auto before = library_.observe();
  auto result = preserve(library_.request());
  ASSERT_FALSE(result.has_value());
  auto after = library_.observe();
  auto [id, state, payload] = row();
  // The row was journaled before the staging began, so the failure leaves a rolled back row and
  // not an empty journal.
  EXPECT_EQ(state, "rolled_back");
  after.rows.pop_back();
  EXPECT_EQ(after, before);
}

TEST_F(SourceConflictPreservationTest, TheSavedFolderStaysWhileAnotherRecordStillNamesItsHash) {
  // Once both skills have moved, this version row is what still holds the saved folder.
  library_.exec(
      "INSERT INTO content_versions VALUES ('v-old', 'c-alpha', ?1, 'abc', 'center_changes', 1)",
      library_.saved_hash);
  auto result = preserve(library_.request());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(std::filesystem::is_directory(library_.artifact(library_.saved_hash)));
  EXPECT_TRUE(library_.entries_link_to(library_.edited_hash));
  // Recovery of the completed row keeps it too, and drops it once the record is gone.
  auto [id, state, payload] = row();
  // Both recoveries get the same state and payload, so the different results come from the records
  // in the store at the time, not from the journal.
  ASSERT_TRUE(recover_preserve_source_conflict(*library_.store, id, state, payload).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(library_.artifact(library_.saved_hash)));
  library_.exec("DELETE FROM content_versions WHERE id = 'v-old'");
  ASSERT_TRUE(recover_preserve_source_conflict(*library_.store, id, state, payload).has_value());
  EXPECT_FALSE(std::filesystem::exists(library_.artifact(library_.saved_hash)));
}

TEST_F(SourceConflictPreservationTest, TheNewCheckMustNameThePreservedContent) {
  auto request = library_.request();
  // Everything else in the request is valid: only the new check names the content from before the
  // edits, so storing it would tie the check to a folder the skill has left.
  request.new_check.checked_artifact_hash = library_.saved_hash;
  const auto before = library_.observe();
  auto result = preserve(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "source check is not bound to the preserved Artifact");
  auto after = library_.observe();
  // Unlike the stale requests, this one is refused after its row was journaled, so that row is
  // taken out before comparing.
  after.rows.pop_back();
  EXPECT_EQ(after, before);
}

TEST_F(SourceConflictPreservationTest, TheScopeAndParkedEntriesOfAPayloadAreReadFromItAlone) {
  // "{}" is valid JSON without the needed fields and "[1" is not complete JSON. Both must give an
  // error, since an empty scope would look like a change that touches no skill.
  EXPECT_FALSE(preservation_scope("{}").has_value());
  EXPECT_FALSE(preservation_has_parked_entries("[1").has_value());
  // Nothing was staged as "op-1". The paths follow from the root, the operation id and the hash
  // alone, and the validation below accepts them without a folder on disk.
  const persistence::StagedArtifact staged =
      staged_artifact_of(library_.store->content_root(), "op-1", library_.edited_hash);
  EXPECT_EQ(staged.staged_path, library_.store->content_root() / ".staging" / "op-1");
  EXPECT_EQ(staged.final_path, library_.artifact(library_.edited_hash));
  EXPECT_TRUE(
      persistence::validate_staged_artifact(library_.store->content_root(), staged).has_value());
}

}  // namespace source_conflict_preservation_test
}  // namespace corvane::lifecycle::preservation
