/*
 * Drives the project history provider through discovery, refresh, check and read. Discovery asks
 * the agents' indexes for folders, raises each to its project, scans that for skills and yields
 * records; later operations take such records back in saved form and work on the folder they name.
 * The first fixture therefore builds a home with real agent histories, while the second writes
 * saved records directly and gives the provider no indexes. An inactive index freezes the saved
 * sources that name it, which runs through both halves. A failure of one source is reported beside
 * the other results, whereas cancellation fails the whole call.
 */
#include "corvane/source_providers/history/project_history_provider.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/builtin_agents.hpp"
#include "../test_support.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"
#include "corvane/source_providers/history/history_refresh.hpp"

namespace corvane::source_providers {
namespace project_history_provider_test {

namespace fs = std::filesystem;
namespace er = extension_runtime;
using extension_runtime::HistoryIndexStatus;
using testing::RecordingSink;
using testing::saved_record;
using testing::ScriptedHistory;
using testing::TempDir;

// Enters into each source id together with the project's path, so the ids expected in these tests
// can be computed with it.
constexpr std::string_view k_provider = "project-history";

std::string compact(const json::Value& value) { return json::to_compact_string(value); }

std::shared_ptr<ScriptedHistory> index_of(const std::string& id, std::vector<fs::path> projects) {
  auto history = std::make_shared<ScriptedHistory>(id, "Agent " + id);
  history->answer(HistoryIndexStatus::available, std::move(projects));
  return history;
}

// Keeps the order of the records, so comparing with a list of paths also checks how they are
// sorted.
std::vector<std::string> keys_of(const DiscoveryOutcome& outcome) {
  std::vector<std::string> keys;
  for (const ProviderSourceRecord& record : outcome.records) keys.push_back(record.provider_key);
  return keys;
}

DiscoveryScope directory_scope(const fs::path& path) {
  return DiscoveryScope{DiscoveryScope::Directory{path.string()}};
}

// A fixture home in which two agents have been used: Claude Code through its history file,
// Codex through its state database.
class AgentHistories : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.mkdir("home");
    // The .git folder makes src/repo a project root, to which the folders named below it are
    // raised.
    dir_.mkdir("home/src/repo/.git");
    dir_.skill("home/src/repo/skills/alpha", "alpha skill");
    dir_.mkdir("home/src/repo/packages/web");
    // Has a .git of its own and is named by Codex, yet no separate record is expected for it: it
    // joins the enclosing src/repo.
    dir_.mkdir("home/src/repo/libs/inner/.git");
    // Gives src a second name. Claude Code's history names the repository as links/repo, which has
    // to end up as the same project as src/repo.
    dir_.symlink(home_.string() + "/src", "home/links");
    dir_.skill("home/notes/writing", "writing skill");
    // Not in a Git repository, and named by Claude Code alone. It is merged into notes, which
    // Codex names and which encloses it.
    dir_.mkdir("home/notes/deep");
    dir_.write("home/.claude/history.jsonl",
               "{\"display\":\"fix\",\"project\":\"" + home_.string() + "/links/repo\"}\n" +
                   "{\"display\":\"deep\",\"project\":\"" + home_.string() + "/notes/deep\"}\n");
    // Three threads with the working folders src/repo/packages/web, src/repo/libs/inner and notes.
    // Together with the two lines above that makes five named folders, which must come down to two
    // projects.
    testing::make_database(home_ / ".codex/state_5.sqlite",
                           "CREATE TABLE threads (id TEXT, cwd TEXT);"
                           "INSERT INTO threads VALUES ('1', '" +
                               home_.string() + "/src/repo/packages/web'), ('2', '" +
                               home_.string() + "/src/repo/libs/inner'), ('3', '" + home_.string() +
                               "/notes');");
  }

  TempDir dir_;
  fs::path home_;
  CancellationFlag flag_;
};

TEST_F(AgentHistories, DiscoveryRaisesFoldersToTheirGitRootAndMergesWhatNamesOneProject) {
  CORVANE_REQUIRE_BUILTIN_AGENT(claude, "claude-code", home_);
  CORVANE_REQUIRE_BUILTIN_AGENT(codex, "codex", home_);
  ProjectHistoryProvider provider(
      home_,
      testing::history_list({std::make_shared<er::adapter::ExtensionAgent>(std::move(*claude)),
                             std::make_shared<er::adapter::ExtensionAgent>(std::move(*codex))}),
      {}, {});
  RecordingSink sink;
  SourceOperationContext context{flag_, &sink, 2};
  auto outcome = provider.discover_with_progress(DiscoveryScope{}, context);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_TRUE(outcome->problems.empty());
  const std::string notes = (home_ / "notes").string();
  const std::string repo = (home_ / "src/repo").string();
  // Sorted by path: notes comes before src/repo.
  ASSERT_EQ(keys_of(*outcome), (std::vector<std::string>{notes, repo}));

  // Each project is expected to carry both agents, although none of the named folders is spelled
  // the same by the two. For notes, Claude Code gives notes/deep and Codex gives notes.
  const std::string both =
      R"({"locators":[{"id":"claude-code","name":"Claude Code"},{"id":"codex","name":"Codex"}],)"
      R"("version":1})";
  for (const ProviderSourceRecord& record : outcome->records) {
    EXPECT_EQ(record.locator, record.provider_key);
    EXPECT_EQ(compact(record.metadata), both) << record.provider_key;
    EXPECT_EQ(compact(record.provider_state), R"({"version":1})");
  }
  EXPECT_EQ(outcome->records[0].name, "notes");
  ASSERT_EQ(outcome->records[1].candidates.size(), 1u);
  EXPECT_EQ(outcome->records[1].candidates[0].relative_path, "skills/alpha");
  EXPECT_EQ(outcome->records[1].candidates[0].description, "alpha skill");
  EXPECT_FALSE(sink.batches().empty());

  // The same state discovered again gives the same records and revisions.
  auto again = provider.discover(DiscoveryScope{}, flag_);
  ASSERT_TRUE(again.has_value());
  // Compares whole records, so anything that varied between two runs over the same files would
  // show up here.
  EXPECT_EQ(again->records, outcome->records);
}

TEST_F(AgentHistories, DirectoryScopeProposesOnlyTheIndexedProjectsBelowIt) {
  dir_.mkdir("home/src2/other");
  dir_.mkdir("home/src/unnamed/.git");
  // src2 begins with the text "src" but is not inside it, so the scope must be compared by
  // components. The repository src/unnamed is inside but is named by no index; the scope narrows
  // what the indexes report and does not add to it.
  auto history = index_of("codex", {home_ / "src/repo", home_ / "src2/other", home_ / "notes"});
  ProjectHistoryProvider provider(home_, testing::history_list({history}), {}, {});
  auto outcome = provider.discover(directory_scope(home_ / "src"), flag_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(keys_of(*outcome), (std::vector<std::string>{(home_ / "src/repo").string()}));
}

TEST_F(AgentHistories, DirectoryScopeMustBeARealFolderOtherThanHome) {
  ProjectHistoryProvider provider(home_, testing::history_list({index_of("codex", {})}), {}, {});
  struct Case {
    std::string path;
    std::string code;
    std::string message;
  };
  // The home folder, a link, a relative path and a file are refused as input errors. A missing
  // folder is an I/O error instead, and its empty message here means that the text is not
  // compared.
  const std::vector<Case> cases = {
      {home_.string(), "invalid_input", "home is not a project scan root"},
      {home_.string() + "/links", "invalid_input", "scan root must be a real absolute directory"},
      {"src/repo", "invalid_input", "scan root must be a real absolute directory"},
      {home_.string() + "/notes/writing/SKILL.md", "invalid_input",
       "scan root must be a real absolute directory"},
      {home_.string() + "/missing", "source_io", ""},
  };
  for (const Case& c : cases) {
    auto outcome = provider.discover(DiscoveryScope{DiscoveryScope::Directory{c.path}}, flag_);
    ASSERT_FALSE(outcome.has_value()) << c.path;
    EXPECT_EQ(outcome.error().code, c.code) << c.path;
    if (!c.message.empty()) {
      EXPECT_EQ(outcome.error().message, c.message) << c.path;
    }
  }
  // The same provider accepts a real folder below home, so the refusals above come from the paths
  // and not from how it was set up.
  EXPECT_TRUE(provider.discover(directory_scope(home_ / "src/repo"), flag_).has_value());
}

TEST_F(AgentHistories, ProblemsOfIndexesNormalizationAndPathsComeInOrderAndDiscoveryGoesOn) {
  auto crashed = index_of("crash", {});
  crashed->fail();
  // The .git of this folder is a link rather than a real one, which makes raising it to a Git root
  // fail.
  dir_.symlink(home_.string() + "/src/repo/.git", "home/linked/.git");
  // The byte 0xff makes the folder's name invalid as UTF-8, so the path cannot be carried in a
  // record's text fields. This needs a file system that accepts any byte in names.
  const fs::path strange = dir_.mkdir("home/bad\xff");
  auto history = index_of("codex", {home_ / "src/repo", home_ / "linked", strange});
  ProjectHistoryProvider provider(home_, testing::history_list({crashed, history}), {}, {});
  auto outcome = provider.discover(DiscoveryScope{}, flag_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_EQ(outcome->problems.size(), 3u);
  // The order follows the stages of discovery: reading the indexes, finding the project roots,
  // then turning paths into text.
  EXPECT_EQ(outcome->problems[0].code, "history_index_unavailable");
  EXPECT_EQ(outcome->problems[1].code, "project_normalization_failed");
  // The source id is computed from the path that could not be normalized, which ties the problem
  // to that folder.
  EXPECT_EQ(outcome->problems[1].field,
            content_contracts::source_id(k_provider, (home_ / "linked").string()));
  EXPECT_EQ(outcome->problems[2].code, "unsupported_path");
  // The bad byte is shown as U+FFFD, whose UTF-8 form is EF BF BD, so that the message itself
  // stays valid text.
  EXPECT_EQ(outcome->problems[2].message,
            "project path is not UTF-8: " + home_.string() + "/bad\xEF\xBF\xBD");
  EXPECT_FALSE(outcome->problems[2].field.has_value());
  EXPECT_EQ(keys_of(*outcome), (std::vector<std::string>{(home_ / "src/repo").string()}));
}

TEST_F(AgentHistories, FrozenProjectKeysAreNotProposedAgain) {
  const std::string repo = (home_ / "src/repo").string();
  // The third argument lists inactive indexes and the last one the project keys already frozen.
  // The folder notes is named by the inactive codex as well and is still proposed, so it is the
  // key that keeps src/repo out, without any problem being reported.
  ProjectHistoryProvider provider(
      home_, testing::history_list({index_of("codex", {repo, home_ / "notes"})}), {"codex"},
      {repo});
  auto outcome = provider.discover(DiscoveryScope{}, flag_);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(keys_of(*outcome), (std::vector<std::string>{(home_ / "notes").string()}));
  EXPECT_TRUE(outcome->problems.empty());
}

TEST_F(AgentHistories, ASinkFailureDuringTheScanFailsDiscoveryAsCancelled) {
  ProjectHistoryProvider provider(
      home_, testing::history_list({index_of("codex", {home_ / "src/repo", home_ / "notes"})}), {},
      {});
  // Refuses the very first batch. The cancellation flag is not set in this test; the refusal alone
  // has to come back as "cancelled".
  RecordingSink sink(1);
  SourceOperationContext context{flag_, &sink, 1};
  auto outcome = provider.discover_with_progress(DiscoveryScope{}, context);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "cancelled");
}

TEST_F(AgentHistories, AddingIsRefusedForEveryInput) {
  // Needs no indexes, since the refusal does not depend on them.
  ProjectHistoryProvider provider(home_, nullptr, {}, {});
  auto context = SourceOperationContext::with_defaults(flag_);
  auto outcomes = provider.add_many({{{"path", "/a"}}, {}, {{"path", "/b"}}}, context);
  ASSERT_TRUE(outcomes.has_value());
  // One outcome for each input, the empty one included. The call as a whole succeeds and the
  // refusal sits in each outcome.
  ASSERT_EQ(outcomes->size(), 3u);
  for (const auto& outcome : *outcomes) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, "operation_not_supported");
    EXPECT_EQ(outcome.error().message,
              "project history sources are joined through source discovery");
  }
}

// Saved project-history sources, as discovery left them.
class SavedProjects : public ::testing::Test {
 protected:
  // Creates the folder and the record that would be saved for it, with the path as both key and
  // locator and the source id derived from the key. The second argument is the metadata as JSON
  // text, so tests can also pass malformed locators. A test that needs skills in the folder adds
  // them before or after through work_.
  SavedSourceRecord discovered(const std::string& relative, const std::string& locators) {
    const fs::path root = work_.mkdir(relative);
    SavedSourceRecord source;
    source.provider_key = root.string();
    source.source_id = content_contracts::source_id(k_provider, source.provider_key);
    source.name = root.filename().string();
    source.locator = source.provider_key;
    source.revision = "r";
    source.provider_state = json::Value(json::Object{{"version", json::Value(1u)}});
    auto metadata = json::parse_value(locators);
    EXPECT_TRUE(metadata.has_value()) << locators;
    source.metadata = metadata ? *metadata : json::Value();
    return source;
  }

  // Passes no indexes, because refresh, check and read work from the saved record and the folder.
  // The argument names the inactive indexes, which decide what is frozen.
  ProjectHistoryProvider provider(std::vector<std::string> inactive) {
    return ProjectHistoryProvider(home_.path(), nullptr, inactive, {});
  }

  TempDir home_;
  TempDir work_;
  CancellationFlag flag_;
};

TEST_F(SavedProjects, RefreshKeepsLocatorsAndIconFromTheSavedMetadata) {
  struct Case {
    std::string saved;
    std::string refreshed;
  };
  // A missing icon is written as null and missing locators as an empty list. Locators of the wrong
  // type are carried over unchanged rather than dropped.
  const std::vector<Case> cases = {
      {R"({"icon":"star","locators":[{"id":"codex","name":"Codex"}],"version":1})",
       R"({"icon":"star","locators":[{"id":"codex","name":"Codex"}],"version":1})"},
      {R"({"locators":[{"id":"codex","name":"Codex"}],"version":1})",
       R"({"icon":null,"locators":[{"id":"codex","name":"Codex"}],"version":1})"},
      {R"({"version":1})", R"({"icon":null,"locators":[],"version":1})"},
      {R"({"locators":"codex","version":1})", R"({"icon":null,"locators":"codex","version":1})"},
  };
  // The inactive id begins with "codex", the id saved in the cases. Ids must match whole, or these
  // sources would be frozen and the refresh refused.
  auto history = provider({"codex-old"});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SavedSourceRecord source = discovered("p" + std::to_string(i), cases[i].saved);
    auto outcome = history.refresh(source.source_id, {source}, flag_);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    ASSERT_EQ(outcome->records.size(), 1u);
    EXPECT_EQ(compact(outcome->records[0].metadata), cases[i].refreshed);
    EXPECT_EQ(outcome->coverage, (RefreshCoverage{RefreshCoverage::Only{{source.source_id}}}));
  }
}

TEST_F(SavedProjects, ASourceIsFrozenWhenAnyOfItsIndexesIsInactive) {
  const std::string two =
      R"({"locators":[{"id":"a","name":"A"},{"id":"b","name":"B"}],"version":1})";
  // One inactive index is enough, even though the other index of the source is still active.
  EXPECT_TRUE(history_source_frozen(discovered("x", two), {"b"}));
  EXPECT_FALSE(history_source_frozen(discovered("y", two), {"c"}));
  // Malformed locators freeze nothing. Here the value is a string in place of a list, although its
  // text equals the inactive id.
  EXPECT_FALSE(history_source_frozen(discovered("z", R"({"locators":"b","version":1})"), {"b"}));
  // The entry 7 is not an object, and the numeric id 3 does not match the text "3". Both are
  // passed over without an error.
  EXPECT_FALSE(
      history_source_frozen(discovered("w", R"({"locators":[7,{"id":3}],"version":1})"), {"3"}));
}

TEST_F(SavedProjects, FrozenSourcesKeepTheirStateAndRefuseEveryOperation) {
  auto history = provider({"codex"});
  SavedSourceRecord frozen =
      discovered("frozen", R"({"locators":[{"id":"codex","name":"Codex"}],"version":1})");
  // The same refusal is expected from all four operations, so code, message and the absent field
  // are checked in one place.
  auto expect_frozen = [](const SourceProviderError& error) {
    EXPECT_EQ(error.code, "agent_unavailable");
    EXPECT_EQ(error.message, "Agent extension is inactive; history source is frozen");
    EXPECT_FALSE(error.field.has_value());
  };
  // Nothing is looked at on disk: the folder is gone and the answers stay the same.
  fs::remove_all(frozen.locator);
  CandidateReference reference{frozen,     "item",       "skill",
                               "skills/a", std::nullopt, json::Value(json::Object{})};
  expect_frozen(history.read(reference, flag_).error());
  expect_frozen(history.check(CandidateCheckRequest{frozen, "skills/a"}, flag_).error());
  expect_frozen(history.release_source(frozen).error());
  expect_frozen(history.refresh(frozen.source_id, {frozen}, flag_).error());
}

TEST_F(SavedProjects, RefreshOfAllCoversEverySourceButTheFrozenOnes) {
  auto history = provider({"codex"});
  // Creates the folder first along with a skill in it; the record made from "first" below then
  // refers to the same folder.
  work_.skill("first/skills/a");
  SavedSourceRecord first = discovered(
      "first", R"({"locators":[{"id":"claude-code","name":"Claude Code"}],"version":1})");
  SavedSourceRecord second =
      discovered("second", R"({"locators":[{"id":"codex","name":"Codex"}],"version":1})");
  SavedSourceRecord third = discovered("third", R"({"version":1})");
  // Makes the third source fail on disk, so the run holds one source that succeeds, one that is
  // frozen and one that fails.
  fs::remove_all(third.locator);
  auto outcome = history.refresh(std::nullopt, {first, second, third}, flag_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  // The third source counts as covered although its refresh failed, because it was looked at. The
  // frozen second one was not, so it is left out of the coverage and appears just as an error.
  EXPECT_EQ(outcome->coverage,
            (RefreshCoverage{RefreshCoverage::Only{{first.source_id, third.source_id}}}));
  ASSERT_EQ(outcome->records.size(), 1u);
  EXPECT_EQ(outcome->records[0].provider_key, first.provider_key);
  ASSERT_EQ(outcome->errors.size(), 2u);
  // Errors follow the order of the sources passed in and carry the source's id as their field,
  // which is how a caller can assign them.
  EXPECT_EQ(outcome->errors[0].code, "agent_unavailable");
  EXPECT_EQ(outcome->errors[0].field, second.source_id);
  EXPECT_EQ(outcome->errors[1].code, "source_io");
  EXPECT_EQ(outcome->errors[1].field, third.source_id);

  // An id that is not among the given sources fails the call itself, unlike a known source whose
  // folder is gone.
  auto missing = history.refresh(std::string("no-such-id"), {first}, flag_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "source_not_found");
  EXPECT_EQ(missing.error().message, "project not found");
}

// A project gone since it was found fails as that source's own failure, as in a refresh of
// all, whether it was refreshed alone or with the others.
TEST_F(SavedProjects, AProjectRefreshedAloneThatIsGoneIsThatSourcesFailure) {
  auto history = provider({});
  SavedSourceRecord gone = discovered("gone", R"({"version":1})");
  fs::remove_all(gone.locator);
  auto outcome = history.refresh(gone.source_id, {gone}, flag_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->coverage, (RefreshCoverage{RefreshCoverage::Only{{gone.source_id}}}));
  EXPECT_TRUE(outcome->records.empty());
  ASSERT_EQ(outcome->errors.size(), 1u);
  EXPECT_EQ(outcome->errors[0].code, "source_io");
  EXPECT_EQ(outcome->errors[0].field, gone.source_id);

  // The folder is still gone, so both failures apply now. Cancellation has to win and fail the
  // call, or it would be recorded as an I/O failure of the source.
  flag_.cancel();
  auto cancelled = history.refresh(gone.source_id, {gone}, flag_);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code, "cancelled");
}

TEST_F(SavedProjects, ACancelledRefreshOfAllFailsInsteadOfListingFailures) {
  auto history = provider({});
  SavedSourceRecord one = discovered("one", R"({"version":1})");
  SavedSourceRecord two = discovered("two", R"({"version":1})");
  // Set before the refresh starts. Both folders exist, so cancellation is the sole reason for the
  // failure expected here.
  flag_.cancel();
  auto outcome = history.refresh(std::nullopt, {one, two}, flag_);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "cancelled");
}

TEST_F(SavedProjects, AProjectThatIsItselfASkillChecksAsPresent) {
  auto history = provider({});
  work_.skill("single", "the one skill");
  SavedSourceRecord source = discovered("single", R"({"version":1})");
  auto refreshed = history.refresh(source.source_id, {source}, flag_);
  ASSERT_TRUE(refreshed.has_value());
  ASSERT_EQ(refreshed->records[0].candidates.size(), 1u);
  // The skill lies at the project's root and has no path below it, so the folder's own name serves
  // as its label. The check and the read below pass that label back and have to find the root
  // again.
  EXPECT_EQ(refreshed->records[0].candidates[0].relative_path, "single");

  auto checked = history.check(CandidateCheckRequest{source, "single"}, flag_);
  ASSERT_TRUE(checked.has_value()) << checked.error().message;
  const auto* present = std::get_if<CandidateCheckOutcome::Present>(&checked->value);
  ASSERT_NE(present, nullptr);
  EXPECT_TRUE(present->candidate.content_hash.has_value());
  // Refresh and check must compute the same revision for an unchanged folder; otherwise a check
  // straight after a refresh would look like a change.
  EXPECT_EQ(present->source.revision, refreshed->records[0].revision);

  const ProviderCandidate& candidate = refreshed->records[0].candidates[0];
  // Hands over the read token from the refresh, as a caller would after choosing a candidate from
  // the record.
  auto content = history.read(CandidateReference{source, "item", candidate.name, "single",
                                                 std::nullopt, candidate.read_token},
                              flag_);
  ASSERT_TRUE(content.has_value()) << content.error().message;
  // The hash reported by the check has to be that of the very files a read returns, so that the
  // two can be compared later.
  EXPECT_EQ(content_contracts::content_hash(*content), present->candidate.content_hash);
}

}  // namespace project_history_provider_test
}  // namespace corvane::source_providers
