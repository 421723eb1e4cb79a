/*
 * Drives the agent filesystem provider against a temporary home folder and checks which skill
 * folders become sources, what their records hold and how failures are told. A typical test
 * refreshes once, turns a returned record into a saved source, changes the disk or the set of
 * loaded agents, then refreshes, checks, reads or releases that source. The order matters: saved
 * sources come from the first refresh, so it has to run before folders are removed. Coverage is
 * the thread through the refresh tests, since a covered source that yields no record is retired
 * while an uncovered one keeps its old result.
 */
#include "corvane/source_providers/agents/agent_filesystem_provider.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/builtin_agents.hpp"
#include "../test_support.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/json/write.hpp"
#include "corvane/source_providers/scan/skill_folder_scan.hpp"

namespace corvane::source_providers {
namespace agent_filesystem_provider_test {

namespace fs = std::filesystem;
namespace er = extension_runtime;
using testing::saved_record;
using testing::TempDir;

// Goes into the saved records and into the source ids computed here. It has to match the name the
// provider uses for itself, or a refresh by source id would not find its source.
constexpr std::string_view k_provider = "agent-filesystem";

// Keeps the order of the candidates, so comparing the result with a list checks order as well as
// content.
std::vector<std::string> relative_paths(const ProviderSourceRecord& record) {
  std::vector<std::string> paths;
  for (const ProviderCandidate& candidate : record.candidates) {
    paths.push_back(candidate.relative_path);
  }
  return paths;
}

// A fixture home with Codex's and Claude Code's folders, the shared folder, and the real
// built-in Codex extension loaded over it.
class AgentFolders : public ::testing::Test {
 protected:
  // Lays out decoys beside the skills that should be found. `sessions/not-a-skill` and
  // `skills/plugins/bundled` must not show up under `.codex`, and `.system` and `plugins` must
  // come out as sources of their own instead of being counted twice.
  void SetUp() override {
    home_.skill(".codex/skills/own", "own skill");
    home_.skill(".codex/skills/.system/builtin");
    home_.skill(".codex/skills/plugins/bundled");
    home_.skill(".codex/sessions/not-a-skill");
    home_.skill(".codex/plugins/tool/skills/plug");
    home_.skill(".agents/skills/shared-one");
    codex_ = testing::builtin_agent("codex", home_.path());
  }

  // Builds a new provider at each call, so nothing carries over in memory from one refresh to the
  // next; what a test wants remembered it passes in as saved records. Without a loaded codex the
  // agent list is empty.
  AgentFilesystemProvider provider() const {
    std::vector<er::adapter::ExtensionAgent> agents;
    if (codex_) agents.push_back(*codex_);
    return AgentFilesystemProvider(home_.path(), std::move(agents));
  }

  // Finds a record by its key, which is the home path followed by the relative folder. The pointer
  // points into `outcome`, so the outcome must outlive it, and null means no such record was
  // returned.
  const ProviderSourceRecord* record_at(const RefreshOutcome& outcome,
                                        const std::string& relative) {
    for (const ProviderSourceRecord& record : outcome.records) {
      if (record.provider_key == home_.str() + relative) return &record;
    }
    return nullptr;
  }

  TempDir home_;
  // Empty when the built-in extension was not built, which is why the tests that need it skip
  // first.
  std::optional<er::adapter::ExtensionAgent> codex_;
  // Shared by the calls of one test. GoogleTest makes a new fixture for each test, so cancelling
  // it in one does not reach the others.
  CancellationFlag flag_;
};

TEST_F(AgentFolders, ACompleteRefreshAnswersEveryListedFolderThatExists) {
  if (!codex_) GTEST_SKIP() << "built-in codex was not built";
  auto outcome = provider().refresh(std::nullopt, {}, flag_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_TRUE(outcome->errors.empty());
  // An exception list with nothing in it means the whole provider was covered.
  EXPECT_EQ(outcome->coverage, (RefreshCoverage{RefreshCoverage::AllExcept{}}));
  std::vector<std::string> keys;
  for (const auto& record : outcome->records) keys.push_back(record.provider_key);
  // The order is part of the expectation: the codex folder, the shared folder, then the system and
  // plugin folders. The indexes 0 to 3 used below, and in later tests, rely on it.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      home_.str() + "/.codex", home_.str() + "/.agents/skills",
                      home_.str() + "/.codex/skills/.system", home_.str() + "/.codex/plugins"}));

  // The agent's whole folder yields only its own skills.
  EXPECT_EQ(relative_paths(outcome->records[0]), (std::vector<std::string>{"skills/own"}));
  EXPECT_EQ(relative_paths(outcome->records[2]), (std::vector<std::string>{"builtin"}));
  EXPECT_EQ(relative_paths(outcome->records[3]), (std::vector<std::string>{"tool/skills/plug"}));
  // The metadata is compared as text, so a changed key order fails just as a changed value does.
  // The shared folder belongs to no agent and so has a `nameKey` where the others have an
  // `agentId`.
  EXPECT_EQ(json::to_compact_string(outcome->records[0].metadata),
            R"({"agentId":"codex","agentSourceKind":"user","icon":"codex","version":1})");
  EXPECT_EQ(
      json::to_compact_string(outcome->records[1].metadata),
      R"({"agentSourceKind":"shared","icon":"folder","nameKey":"discovery.sharedSkillsDirectory","version":1})");
  EXPECT_EQ(
      json::to_compact_string(outcome->records[3].metadata),
      R"({"agentId":"codex","agentSourceKind":"official_plugin","icon":"codex","version":1})");
  EXPECT_EQ(outcome->records[1].name, "Shared skills directory");

  // Unchanged folders refresh to the same records.
  auto again = provider().refresh(std::nullopt, {}, flag_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->records, outcome->records);
}

// An agent's skill folder whose name cannot be kept is a problem of the refresh, with its
// reason and path, rather than a skill that silently is not there.
TEST_F(AgentFolders, ARefreshNamesEachSkillFolderLeftOutForItsName) {
  if (!codex_) GTEST_SKIP() << "built-in codex was not built";
  // The escaped literal gives a folder name with one real backslash, and the next one ends in the
  // byte 0xff, which is not valid UTF-8.
  home_.skill(".codex/skills/back\\slash");
  home_.skill(".agents/skills/bad\xff");
  auto outcome = provider().refresh(std::nullopt, {}, flag_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  std::vector<std::string> named;
  for (const SourceProviderError& problem : outcome->errors) {
    EXPECT_EQ(problem.code, k_unusable_skill_path_code);
    EXPECT_TRUE(problem.warning_only);
    named.push_back(problem.field.value_or(""));
  }
  // The problems name resolved paths, so the expected ones start from the canonical home, which
  // differs from the plain one when the temporary folder sits behind a symbolic link.
  const std::string home = fs::canonical(home_.path()).string();
  // The bad byte is reported as the three bytes EF BF BD, the UTF-8 replacement character, which
  // keeps the message valid text. The backslash is reported as it is.
  EXPECT_EQ(named, (std::vector<std::string>{home + "/.codex/skills/back\\slash",
                                             home + "/.agents/skills/bad\xef\xbf\xbd"}));
  EXPECT_EQ(relative_paths(*record_at(*outcome, "/.codex")),
            (std::vector<std::string>{"skills/own"}));
  // These problems are warnings: the good sibling skill is still returned and coverage stays
  // complete.
  EXPECT_EQ(outcome->coverage, (RefreshCoverage{RefreshCoverage::AllExcept{}}));
}

TEST_F(AgentFolders, AGoneFolderOfASavedSourceIsAnErrorAndStaysUncovered) {
  if (!codex_) GTEST_SKIP() << "built-in codex was not built";
  auto first = provider().refresh(std::nullopt, {}, flag_);
  ASSERT_TRUE(first.has_value());
  const SavedSourceRecord system =
      saved_record(k_provider, *record_at(*first, "/.codex/skills/.system"));
  const SavedSourceRecord plugins = saved_record(k_provider, *record_at(*first, "/.codex/plugins"));
  fs::remove_all(home_.path() / ".codex/skills/.system");
  // Codex stops listing its plugin folder once it is gone: that source counts as covered.
  fs::remove_all(home_.path() / ".codex/plugins");
  // `codex_` was loaded while the plugin folder still existed, yet that folder is no longer listed
  // here. The agent's folder list therefore follows the disk at refresh time. Two folders are
  // gone, but just the one still listed gives an error.
  auto outcome = provider().refresh(std::nullopt, {system, plugins}, flag_);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->errors.size(), 1u);
  EXPECT_EQ(outcome->errors[0].code, "source_io");
  EXPECT_EQ(outcome->errors[0].message, "Agent directory is unavailable");
  EXPECT_TRUE(outcome->errors[0].retryable);
  // With a saved source to match, the error field holds its source id and not its folder key.
  EXPECT_EQ(outcome->errors[0].field, system.source_id);
  EXPECT_EQ(outcome->coverage, (RefreshCoverage{RefreshCoverage::AllExcept{{system.source_id}}}));
  EXPECT_EQ(record_at(*outcome, "/.codex/plugins"), nullptr);

  // Refreshing it alone cannot retire it: it says its folder is unavailable.
  auto targeted = provider().refresh(plugins.source_id, {system, plugins}, flag_);
  ASSERT_TRUE(targeted.has_value());
  EXPECT_TRUE(targeted->records.empty());
  ASSERT_EQ(targeted->errors.size(), 1u);
  EXPECT_EQ(targeted->errors[0].code, "source_io");
  EXPECT_EQ(targeted->errors[0].message, "Agent directory is unavailable");
  EXPECT_EQ(targeted->errors[0].field, plugins.source_id);
  // The coverage names the requested source even though nothing was read, so the failure shows in
  // the error and the empty records.
  EXPECT_EQ(targeted->coverage, (RefreshCoverage{RefreshCoverage::Only{{plugins.source_id}}}));
}

// A saved source of a loaded agent whose folder is still on disk but that the agent no longer
// names (its folder list changed, or its extension may no longer read its folders): a refresh
// of the whole provider leaves it covered with nothing, which retires it; a refresh of it alone
// says its folder is unavailable, as for a listed folder that is gone, rather than answering
// nothing, which would keep its old result as if it had been read.
TEST_F(AgentFolders, ARefreshOfOneSourceWhoseFolderItsAgentNoLongerNamesSaysItIsUnavailable) {
  if (!codex_) GTEST_SKIP() << "built-in codex was not built";
  home_.skill(".codex-before/skills/kept", "kept skill");
  auto first = provider().refresh(std::nullopt, {}, flag_);
  ASSERT_TRUE(first.has_value());
  const SavedSourceRecord codex = saved_record(k_provider, *record_at(*first, "/.codex"));
  const SavedSourceRecord system =
      saved_record(k_provider, *record_at(*first, "/.codex/skills/.system"));
  // Starts from a copy of the codex record so that the source still belongs to the loaded agent.
  // The id is computed again from the new key; otherwise it would equal that of codex and the
  // refresh would answer for the wrong folder.
  SavedSourceRecord before = codex;
  before.provider_key = before.locator = home_.str() + "/.codex-before";
  before.source_id = content_contracts::source_id(k_provider, before.provider_key);
  // Rules out a vanished folder as the cause of the error expected below.
  ASSERT_TRUE(fs::is_directory(before.provider_key));
  fs::remove_all(home_.path() / ".codex/skills/.system");
  const std::vector<SavedSourceRecord> saved = {codex, system, before};

  auto whole = provider().refresh(std::nullopt, saved, flag_);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->coverage, (RefreshCoverage{RefreshCoverage::AllExcept{{system.source_id}}}));
  // Being dropped from the agent's list is not a problem of the whole refresh, so no error may
  // point at this source.
  for (const SourceProviderError& error : whole->errors) EXPECT_NE(error.field, before.source_id);

  // The rows refer to the saved records above without copying them. The last two rows expect the
  // same answer for different reasons: one folder is gone, the other is merely unlisted.
  const struct {
    const char* name;
    const SavedSourceRecord& source;
    bool answered;
  } cases[] = {
      {"listed and there", codex, true},
      {"listed and gone", system, false},
      {"no longer listed, still there", before, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    auto outcome = provider().refresh(each.source.source_id, saved, flag_);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->coverage, (RefreshCoverage{RefreshCoverage::Only{{each.source.source_id}}}));
    if (each.answered) {
      ASSERT_EQ(outcome->records.size(), 1u);
      EXPECT_EQ(outcome->records[0].provider_key, each.source.provider_key);
      EXPECT_TRUE(outcome->errors.empty());
      continue;
    }
    EXPECT_TRUE(outcome->records.empty());
    ASSERT_EQ(outcome->errors.size(), 1u);
    EXPECT_EQ(outcome->errors[0].code, "source_io");
    EXPECT_EQ(outcome->errors[0].message, "Agent directory is unavailable");
    EXPECT_TRUE(outcome->errors[0].retryable);
    EXPECT_FALSE(outcome->errors[0].warning_only);
    EXPECT_EQ(outcome->errors[0].field, each.source.source_id);
  }
}

TEST_F(AgentFolders, SourcesOfAnAgentThatIsNotLoadedAreFrozen) {
  if (!codex_) GTEST_SKIP() << "built-in codex was not built";
  auto first = provider().refresh(std::nullopt, {}, flag_);
  ASSERT_TRUE(first.has_value());
  const SavedSourceRecord codex = saved_record(k_provider, first->records[0]);
  const SavedSourceRecord shared = saved_record(k_provider, first->records[1]);

  // With no agents at all, the provider still serves the shared folder.
  AgentFilesystemProvider without_codex(home_.path(), {});
  auto outcome = without_codex.refresh(std::nullopt, {codex, shared}, flag_);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->errors.empty());
  // A full refresh leaves the frozen source out of its coverage without an error, so its old
  // result stays. Asking for that source directly, as below, is refused.
  EXPECT_EQ(outcome->coverage, (RefreshCoverage{RefreshCoverage::AllExcept{{codex.source_id}}}));
  ASSERT_EQ(outcome->records.size(), 1u);
  EXPECT_EQ(outcome->records[0].provider_key, shared.provider_key);

  auto expect_frozen = [](const SourceProviderError& error) {
    EXPECT_EQ(error.code, "agent_unavailable");
    EXPECT_EQ(error.message, "Agent extension is inactive; this source is frozen");
    EXPECT_FALSE(error.retryable);
  };
  // Comes from the refresh made while codex was loaded, so the path and read token are real and
  // the refusals below are due to the agent alone.
  const ProviderCandidate& own = first->records[0].candidates[0];
  expect_frozen(without_codex.refresh(codex.source_id, {codex}, flag_).error());
  expect_frozen(without_codex.check({codex, own.relative_path}, flag_).error());
  expect_frozen(
      without_codex
          .read({codex, "item", own.name, own.relative_path, std::nullopt, own.read_token}, flag_)
          .error());
  expect_frozen(without_codex.release_source(codex).error());
  EXPECT_TRUE(without_codex.release_source(shared).has_value());

  // The shared folder is never frozen.
  auto shared_check = without_codex.check({shared, "shared-one"}, flag_);
  ASSERT_TRUE(shared_check.has_value()) << shared_check.error().message;
  EXPECT_TRUE(std::holds_alternative<CandidateCheckOutcome::Present>(shared_check->value));
}

TEST_F(AgentFolders, CheckObservesTheListedFolderOfTheSource) {
  if (!codex_) GTEST_SKIP() << "built-in codex was not built";
  auto first = provider().refresh(std::nullopt, {}, flag_);
  ASSERT_TRUE(first.has_value());
  const SavedSourceRecord codex = saved_record(k_provider, first->records[0]);
  const ProviderCandidate& own = first->records[0].candidates[0];

  auto present = provider().check({codex, "skills/own"}, flag_);
  ASSERT_TRUE(present.has_value()) << present.error().message;
  const auto* found = std::get_if<CandidateCheckOutcome::Present>(&present->value);
  ASSERT_NE(found, nullptr);
  auto content = provider().read(
      {codex, "item", own.name, own.relative_path, std::nullopt, own.read_token}, flag_);
  ASSERT_TRUE(content.has_value()) << content.error().message;
  // Ties the two operations together: the hash that a check reports must be the hash of the
  // content that a read returns.
  EXPECT_EQ(found->candidate.content_hash, content_contracts::content_hash(*content));

  auto absent = provider().check({codex, "skills/gone"}, flag_);
  ASSERT_TRUE(absent.has_value());
  // A skill that is gone from a folder that can be read is a successful answer, not an error.
  EXPECT_TRUE(std::holds_alternative<CandidateCheckOutcome::Absent>(absent->value));

  // Changes the key and leaves the source id as it was, which shows that a check goes by the
  // folder key.
  SavedSourceRecord unlisted = codex;
  unlisted.provider_key = home_.str() + "/.codex/elsewhere";
  auto not_listed = provider().check({unlisted, "skills/own"}, flag_);
  ASSERT_FALSE(not_listed.has_value());
  EXPECT_EQ(not_listed.error().message, "Agent directory is unavailable");

  // A listed folder that is gone fails with what observing it says.
  const SavedSourceRecord system = saved_record(k_provider, first->records[2]);
  fs::remove_all(home_.path() / ".codex/skills/.system");
  auto gone = provider().check({system, "builtin"}, flag_);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, "source_io");
  // A check keeps the two cases apart, where a refresh of one source gives the same message for an
  // unlisted folder and for a listed one that is gone.
  EXPECT_NE(gone.error().message, "Agent directory is unavailable");
}

TEST_F(AgentFolders, RefreshErrorsAndRefusals) {
  auto unknown = provider().refresh(std::string("nothing"), {}, flag_);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "source_not_found");
  EXPECT_EQ(unknown.error().message, "Agent source not found");

  // Comes after the unknown source case because nothing here clears the flag again. The refusals
  // that follow run with it set and still give their own answers instead of `cancelled`.
  flag_.cancel();
  auto cancelled = provider().refresh(std::nullopt, {}, flag_);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code, "cancelled");

  auto context = SourceOperationContext::with_defaults(flag_);
  auto added = provider().add_many({{}, {{"path", "/x"}}, {}}, context);
  ASSERT_TRUE(added.has_value());
  // One outcome per request, even though the three requests differ and all are refused.
  ASSERT_EQ(added->size(), 3u);
  for (const auto& outcome : *added) {
    EXPECT_EQ(outcome.error().message, "Agent directories are discovered automatically");
  }
  EXPECT_EQ(provider().discover(DiscoveryScope{}, flag_).error().code, "operation_not_supported");
}

TEST(AgentFilesystemProvider, AnUnreadableListedFolderNamesItsKeyWhenNoSourceHasIt) {
  TempDir home;
  home.skill(".agents/skills/a");
  // The inner skill has to be written before the folder's permissions are taken away. The home
  // itself is opened to 0755 so that another, unprivileged user can get down to the locked folder.
  home.mkdir(".agents/skills/locked");
  home.skill(".agents/skills/locked/inner");
  ::chmod((home.path() / ".agents/skills/locked").c_str(), 0);
  ::chmod(home.path().c_str(), 0755);
  // Permission bits do not hold back root, so the helper may find no way to test them and return
  // an empty verdict, which skips the test; a false verdict fails it. One locked subfolder fails
  // the whole shared source, so even the readable skill `a` gives no record. No saved source was
  // passed in, so the error field falls back to the folder key.
  auto verdict = testing::where_permissions_bind(home.path(), [&] {
    AgentFilesystemProvider provider(home.path(), {});
    CancellationFlag flag;
    auto outcome = provider.refresh(std::nullopt, {}, flag);
    return outcome && outcome->records.empty() && outcome->errors.size() == 1 &&
           outcome->errors[0].code == "source_permission_denied" &&
           outcome->errors[0].field == home.str() + "/.agents/skills";
  });
  if (!verdict) GTEST_SKIP() << "no unprivileged user to test permissions with";
  EXPECT_TRUE(*verdict);
}

}  // namespace agent_filesystem_provider_test
}  // namespace corvane::source_providers
