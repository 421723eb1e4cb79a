/*
 * Checks commit_account_import, which rewrites the library tables to a snapshot target inside one
 * transaction, together with the row readers and compact JSON writers around it. The fixture seeds
 * a device and a prepared mutation entry, then builds a commit whose target differs from the
 * device. Two digests help decide whether a commit goes through: reviewed_digest must match the
 * store before the rewrite, and target_digest must match it after. A test that changes the target
 * or the store and expects success therefore calls refresh_digests first. The refusal tests break
 * one condition at a time and check that the library stays as it was.
 */
#include "corvane/lifecycle/imports/account_import_rows.hpp"

#include <gtest/gtest.h>

#include "corvane/base/uuid.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/portable_source_configuration.hpp"
#include "import_test_support.hpp"

namespace corvane::lifecycle {
namespace account_import_rows_test {

// The SQL in journal_state() repeats this id as a literal, so the two have to change together.
constexpr const char* journal_id = "0190c3d2-0000-7000-8000-000000000001";

class AccountImportRowsTest : public test_support::ImportStoreTest {
 protected:
  void SetUp() override {
    ImportStoreTest::SetUp();
    // The device: skills Review and Old (applied, versioned, checked), subagent Helper using
    // Review, an agent intent, and a pending translation operation.
    run(R"sql(
      INSERT INTO centers(id, kind, name, normalized_name, artifact_hash)
        VALUES('center-review', 'skill', 'Review', 'review', 'v2-aaa');
      INSERT INTO centers(id, kind, name, normalized_name, artifact_hash)
        VALUES('center-old', 'skill', 'Old', 'old', 'v2-bbb');
      INSERT INTO agent_applications(center_id, agent_id, applied_artifact_hash)
        VALUES('center-old', 'codex', 'v2-bbb');
      INSERT INTO content_versions(id, center_id, artifact_hash, git_revision, reason, created_at)
        VALUES('version-old', 'center-old', 'v2-bbb', 'abc', 'ingest', 1);
      INSERT INTO source_checks(center_id, state, checked_artifact_hash, checked_at)
        VALUES('center-review', 'unchanged', 'v2-aaa', 1);
      INSERT INTO account_agents(agent_id) VALUES('codex');
      INSERT INTO agent_skill_intents(center_id, agent_id, enabled) VALUES('center-old', 'codex', 1);
      INSERT INTO subagents(id, name, normalized_name, description, role_prompt, revision)
        VALUES('subagent-helper', 'Helper', 'helper', 'helps', 'be kind', 3);
      INSERT INTO subagent_skills(subagent_id, skill_kind, skill_name_key)
        VALUES('subagent-helper', 'skill', 'review');
      INSERT INTO description_translation_operations(id, payload_json, owner_id, lease_until_ms,
        cancel_requested) VALUES('op', '{}', 'owner', 0, 0);
    )sql");
    ASSERT_TRUE(persistence::insert_import_mutation(*store_, journal_id, "{}"));

    // Equal to the seeded Helper row in every field and member. As the capture and the target both
    // hold it, the import sees the subagent as unchanged and revision 3 survives.
    helper_ = {"Helper", "helps", "be kind", {{"skill", "review"}}};
    commit_.local_capture.subagents["helper"] = helper_;
    // Old is absent from this target, and that absence alone makes the import delete it.
    commit_.target.skills["review"] = {"review", std::nullopt, {{"/src/a", "skill", "review"}}};
    commit_.target.skills["fresh"] = {
        "Fresh", SnapshotDescriptionTranslation{"新鲜", "zh-CN", std::string(64, 'c')}, {}};
    commit_.target.subagents["helper"] = helper_;
    commit_.target.agents["codex"].skill_intents = {{"review", true}, {"fresh", false}};
    // Each skill in the target needs a hash under its key, or the commit ends in state_failure.
    commit_.journal.hashes = {{"review", "v2-aaa"}, {"fresh", "v2-ccc"}};
    commit_.journal_entry_id = journal_id;
    commit_.currency_check = [] { return true; };
    commit_.steps = &steps_;
    commit_.clock = &clock_;
    // The fake steps hold a pointer to this commit's target; a test that copies the commit has to
    // give the copy steps of its own.
    steps_.target = &commit_.target;
    refresh_digests();
  }

  // reviewed_digest comes from the store and target_digest from the commit, so this has to run
  // after the last change to either. Leaving it out gives stale when the store moved and
  // state_failure when the target did.
  void refresh_digests() {
    commit_.target.reviewed_digest = current_digest();
    commit_.journal.target_digest =
        test_support::digest_of_target(commit_.target, commit_.journal.hashes);
  }

  std::string journal_state() {
    return text("SELECT state FROM mutations WHERE id = '0190c3d2-0000-7000-8000-000000000001'");
  }

  AccountImportResult<void> commit() { return commit_account_import(*store_, commit_); }

  SnapshotSubagent helper_;
  AccountImportCommit commit_;
  test_support::FakeCommitSteps steps_;
  base::ManualClock clock_{1720000000000};
};

TEST_F(AccountImportRowsTest, RewritesTheLibraryToTheSnapshotAndCommitsTheEntry) {
  // The commit() in the message runs only when the first one fails, so the counts at the end
  // belong to one run.
  ASSERT_TRUE(commit()) << commit().error().code();
  EXPECT_EQ(journal_state(), "committed");
  // Review keeps its id under the same key and takes the imported spelling of its name.
  EXPECT_EQ(text("SELECT name FROM centers WHERE id = 'center-review'"), "review");
  // Old is gone with what referenced it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM centers WHERE id = 'center-old'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_applications"), 0);
  // Fresh is new, under a time-ordered id, with its confirmed translation.
  const std::string fresh = text("SELECT id FROM centers WHERE normalized_name = 'fresh'");
  ASSERT_TRUE(base::Uuid::parse(fresh).has_value());
  EXPECT_EQ(fresh.size(), 36u);
  EXPECT_EQ(fresh[14], '7');
  EXPECT_EQ(fresh, base::Uuid::parse(fresh)->to_string());
  EXPECT_EQ(text("SELECT confirmed_text FROM center_description_translations"), "新鲜");
  // Origins, members, agents and intents are the snapshot's; checks and pending operations go.
  EXPECT_EQ(count("SELECT COUNT(*) FROM origins WHERE center_id = 'center-review'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subagent_skills"), 1);
  // An intent that is switched off is still stored as a row, with enabled = 0, and is not the same
  // as having no intent.
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_skill_intents WHERE enabled = 0"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM description_translation_operations"), 0);
  // The unchanged subagent keeps id and revision; unchanged preferences keep theirs.
  EXPECT_EQ(count("SELECT revision FROM subagents WHERE id = 'subagent-helper'"), 3);
  EXPECT_EQ(count("SELECT revision FROM desktop_preferences"), 0);
  // Entries were checked before and after the rewrite; the state captured twice.
  EXPECT_EQ(steps_.entry_checks, 2);
  EXPECT_EQ(steps_.captures, 2);
}

TEST_F(AccountImportRowsTest, AnEqualSnapshotKeepsEveryIdAndRevision) {
  AccountImportTarget& target = commit_.target;
  // Restates the seeded rows with their own spelling, hashes and intent, so the target digest
  // equals the current one. The subagent part is left from SetUp, where it already matches.
  target.skills.clear();
  target.skills["review"] = {"Review", std::nullopt, {}};
  target.skills["old"] = {"Old", std::nullopt, {}};
  target.agents.clear();
  target.agents["codex"].skill_intents = {{"old", true}};
  commit_.journal.hashes = {{"review", "v2-aaa"}, {"old", "v2-bbb"}};
  refresh_digests();
  const std::string before = current_digest();
  ASSERT_TRUE(commit());
  EXPECT_EQ(current_digest(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM centers WHERE id IN ('center-review', 'center-old')"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_versions"), 1);
  EXPECT_EQ(count("SELECT revision FROM subagents WHERE id = 'subagent-helper'"), 3);
  // source_checks is emptied even when nothing else changes. The digest stayed equal all the same,
  // so it does not cover this table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks"), 0);
}

TEST_F(AccountImportRowsTest, AChangedSubagentGetsTheNextRevisionAndANewOneRevisionOne) {
  // Only the prompt differs from the stored Helper, and that is enough to raise revision 3 to 4.
  // Writer has no stored row and starts at 1; its member names Fresh, which the target holds.
  commit_.target.subagents["helper"].role_prompt = "be brief";
  commit_.target.subagents["writer"] = {"Writer", "writes", "write", {{"skill", "fresh"}}};
  refresh_digests();
  ASSERT_TRUE(commit());
  EXPECT_EQ(count("SELECT revision FROM subagents WHERE id = 'subagent-helper'"), 4);
  EXPECT_EQ(count("SELECT revision FROM subagents WHERE normalized_name = 'writer'"), 1);
  EXPECT_EQ(text("SELECT id FROM subagents WHERE normalized_name = 'writer'")[14], '7');
}

TEST_F(AccountImportRowsTest, NewIdsDifferBetweenImports) {
  ASSERT_TRUE(commit());
  const std::string first = text("SELECT id FROM centers WHERE normalized_name = 'fresh'");
  // Rows that name a center go before the center itself. The entry is set back to prepared because
  // a commit accepts no other state, and the store has changed, so the digests are taken again.
  run("DELETE FROM origins; DELETE FROM agent_skill_intents; DELETE FROM centers WHERE "
      "normalized_name = 'fresh'; UPDATE mutations SET state = 'prepared'");
  refresh_digests();
  ASSERT_TRUE(commit());
  // clock_ is not moved between the two commits, so the ids have to differ in more than their time
  // part.
  EXPECT_NE(text("SELECT id FROM centers WHERE normalized_name = 'fresh'"), first);
}

// Each refusal rolls the whole transaction back: the rows and the entry stay as they were.
struct Refusal {
  const char* name;
  // Breaks one condition, either in the commit or, through the connection, in the store behind it.
  std::function<void(AccountImportCommit&, persistence::Connection&)> arrange;
  AccountImportError::Kind expected;
};

class AccountImportRefusalTest : public AccountImportRowsTest,
                                 public ::testing::WithParamInterface<Refusal> {};

TEST_P(AccountImportRefusalTest, WritesNothing) {
  // Taken before arrange, so what arrange writes to the store must lie outside the digest; the
  // saved originals and the entry's state both do.
  const std::string before = current_digest();
  {
    // The block ends this connection before commit() runs, so it cannot hold the store during the
    // transaction.
    auto connection = raw_connection();
    GetParam().arrange(commit_, connection);
  }
  auto result = commit();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), GetParam().expected) << result.error().code();
  EXPECT_EQ(current_digest(), before);
  // The seed has one source check and no origins, while a finished rewrite leaves none and one. A
  // changed count would mean that part of the rewrite was kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM source_checks"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM origins"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 0);
}

using K = AccountImportError::Kind;

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountImportRefusalTest,
    ::testing::Values(
        Refusal{"CurrencyCheckWithdrawn",
                [](AccountImportCommit& c, persistence::Connection&) {
                  c.currency_check = [] { return false; };
                },
                K::stale},
        Refusal{"LocalStateChangedSinceReview",
                [](AccountImportCommit& c, persistence::Connection&) {
                  c.target.reviewed_digest = "other";
                },
                K::stale},
        Refusal{"EntriesNoLongerMatch",
                [](AccountImportCommit& c, persistence::Connection&) {
                  static_cast<test_support::FakeCommitSteps*>(c.steps)->entries_result =
                      std::unexpected(AccountImportError(K::device_conflict));
                },
                K::device_conflict},
        Refusal{"MissingArtifactHash",
                [](AccountImportCommit& c, persistence::Connection&) {
                  c.journal.hashes.erase("fresh");
                },
                K::state_failure},
        Refusal{"IntentForASkillTheSnapshotLacks",
                [](AccountImportCommit& c, persistence::Connection&) {
                  c.target.agents["codex"].skill_intents["missing"] = true;
                },
                K::state_failure},
        Refusal{"MemberNamesNoImportedSkill",
                [](AccountImportCommit& c, persistence::Connection&) {
                  c.target.subagents["helper"].members.insert({"skill", "missing"});
                },
                K::state_failure},
        Refusal{"RowsDoNotReproduceTheSnapshot",
                [](AccountImportCommit& c, persistence::Connection&) {
                  // This shows only after the rows have been written and captured again, so a
                  // complete rewrite has to be undone here.
                  c.journal.target_digest = "other";
                },
                K::state_failure},
        Refusal{"DeletedSkillHasSavedOriginals",
                [](AccountImportCommit&, persistence::Connection& connection) {
                  // Old is absent from the target and would be deleted, but the originals saved
                  // for it hold the commit back.
                  ASSERT_TRUE(connection.execute(
                      "INSERT INTO agent_original_contents(id, center_id, agent_id, record_json) "
                      "VALUES('original', 'center-old', 'codex', '{}')"));
                },
                K::state_failure},
        Refusal{"EntryNoLongerPrepared",
                [](AccountImportCommit&, persistence::Connection& connection) {
                  ASSERT_TRUE(connection.execute("UPDATE mutations SET state = 'rolled_back'"));
                },
                K::state_failure},
        Refusal{"EntryOfAnotherId",
                [](AccountImportCommit& c, persistence::Connection&) {
                  c.journal_entry_id = "0190c3d2-0000-7000-8000-000000000009";
                },
                K::state_failure}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountImportRowsTest, ARefusedCommitLeavesTheEntryPrepared) {
  commit_.currency_check = [] { return false; };
  ASSERT_FALSE(commit());
  // The commit undoes its own writes but leaves the entry's state alone; marking it rolled_back is
  // for the driver or recovery.
  EXPECT_EQ(journal_state(), "prepared");
}

TEST_F(AccountImportRowsTest, AnEmptySnapshotEmptiesTheLibrary) {
  // Having no skills, subagents or agents is a valid target and not an error, and it clears
  // dependent rows such as members and intents too.
  commit_.target.skills.clear();
  commit_.target.subagents.clear();
  commit_.target.agents.clear();
  commit_.journal.hashes.clear();
  refresh_digests();
  ASSERT_TRUE(commit());
  for (const char* table : {"centers", "subagents", "subagent_skills", "origins", "account_agents",
                            "agent_skill_intents"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
}

TEST_F(AccountImportRowsTest, SingleRowReadsOfTheImportSteps) {
  auto connection = raw_connection();
  auto centers =
      connection.prepare("SELECT id FROM centers WHERE kind='skill' AND normalized_name=?1");
  ASSERT_TRUE(centers);
  EXPECT_EQ(*query_import_application_rows(*centers, "review"), "center-review");
  EXPECT_EQ(query_import_application_rows(*centers, "nothing").error().text(),
            "Query returned no rows");
  auto guard =
      connection.prepare("SELECT EXISTS(SELECT 1 FROM agent_original_contents WHERE center_id=?1)");
  ASSERT_TRUE(guard);
  // EXISTS yields one row with 0 or 1 in either case, so a missing original reads as false and not
  // as the no-rows error.
  EXPECT_FALSE(*query_import_guard(*guard, "center-old"));
  ASSERT_TRUE(connection.execute(
      "INSERT INTO agent_original_contents(id, center_id, agent_id, record_json) "
      "VALUES('original', 'center-old', 'codex', '{}')"));
  // The same prepared statement is run again after the insert, so the reader must leave it ready
  // for another run.
  EXPECT_TRUE(*query_import_guard(*guard, "center-old"));
  auto two = connection.prepare("SELECT ?1, ?2");
  ASSERT_TRUE(two);
  // One value is supplied for two placeholders. SQLite would read the unbound one as NULL, so the
  // reader has to give an error itself.
  EXPECT_FALSE(query_import_guard(*two, "x").has_value());
}

TEST(AccountImportRowSteps, WriteCompactJsonTexts) {
  // The third member is empty and is left out of the text instead of being written as null.
  EXPECT_EQ(*import_application_rows_step(persistence::EntryIdentity{7, 9, std::nullopt}),
            R"({"device":7,"inode":9})");
}

// A recreated source keeps its portable configuration in the compact record form: fields in
// declaration order, the locator's type first, the configuration's keys ascending. The column's
// reader takes it back as the same record.
TEST(AccountImportRowSteps, PortableConfigurationOfARecreatedSourceIsCompact) {
  using content_contracts::PortableLocator;
  using content_contracts::PortableSourceConfiguration;
  // Keys go in unsorted at both levels, so the sorted text shows the writer's own ordering:
  // subpath, reference, extra comes out as extra, reference, subpath, and b, a as a, b.
  json::Object git_configuration;
  git_configuration.push_back("subpath", "skills");
  git_configuration.push_back("reference", "HEAD");
  json::Object nested;
  nested.push_back("b", 2u);
  nested.push_back("a", 1u);
  git_configuration.push_back("extra", json::Value(std::move(nested)));
  // An empty configuration is written as {} and not dropped, each backslash of the Windows path is
  // doubled, and version 7 shows that the number is taken from the record.
  const struct {
    PortableSourceConfiguration configuration;
    std::string text;
  } cases[] = {
      {{1, PortableLocator{PortableLocator::HomeRelative{"Projects/skills"}}, {}},
       R"({"configurationVersion":1,"locator":{"type":"homeRelative","path":"Projects/skills"},)"
       R"("configuration":{}})"},
      {{1, PortableLocator{PortableLocator::OriginalAbsolute{"windows", R"(C:\Team\skills)"}}, {}},
       R"({"configurationVersion":1,"locator":{"type":"originalAbsolute","platform":"windows",)"
       R"("path":"C:\\Team\\skills"},"configuration":{}})"},
      {{1, PortableLocator{PortableLocator::Remote{"https://example.com/team.git"}},
        git_configuration},
       R"({"configurationVersion":1,"locator":{"type":"remote","address":)"
       R"("https://example.com/team.git"},"configuration":{"extra":{"a":1,"b":2},)"
       R"("reference":"HEAD","subpath":"skills"}})"},
      {{7, PortableLocator{PortableLocator::ProviderResource{"bundle"}}, {}},
       R"({"configurationVersion":7,"locator":{"type":"providerResource","key":"bundle"},)"
       R"("configuration":{}})"},
  };
  for (const auto& c : cases) {
    auto text = import_source_rows_step(c.configuration);
    ASSERT_TRUE(text.has_value()) << c.text;
    EXPECT_EQ(*text, c.text);
    auto read = persistence::parse_portable_source_configuration(*text);
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ(read->configuration_version, c.configuration.configuration_version);
    EXPECT_EQ(read->locator, c.configuration.locator);
    // The text has its keys sorted and the input does not, so the two are compared for equivalence
    // and not for order.
    EXPECT_TRUE(json::equivalent(json::Value(read->configuration),
                                 json::Value(c.configuration.configuration)))
        << c.text;
  }
}

}  // namespace account_import_rows_test
}  // namespace corvane::lifecycle

namespace corvane::lifecycle {
namespace account_import_rows_test {

using content_contracts::SubagentInstallation;
using content_contracts::SubagentInstallationChange;

// The device's subagent Helper is installed in codex; the import drops Helper and its
// installation.
class AccountImportNativeTest : public AccountImportRowsTest {
 protected:
  void SetUp() override {
    AccountImportRowsTest::SetUp();
    installed_ = SubagentInstallation{"subagent-helper", "codex", 3, "/home/u", {}};
    auto text = persistence::encode_stored_record(installed_);
    ASSERT_TRUE(text.has_value());
    auto connection = raw_connection();
    ASSERT_TRUE(connection.execute(
        "INSERT INTO subagent_installations(subagent_id, agent_id, configuration_json) "
        "VALUES('subagent-helper', 'codex', ?1)",
        *text));
    // `expected` lists what the store must hold when the commit starts, and `installations` what
    // to change. Here the change has a before and no after, which removes the row.
    persistence::NativeImport native;
    native.expected.subagents = {content_contracts::Subagent{
        "subagent-helper", "Helper", "helps", "be kind", 3, {{"review"}}}};
    native.expected.installations = {installed_};
    native.installations = {SubagentInstallationChange{installed_, std::nullopt}};
    commit_.journal.native = native;
    commit_.target.subagents.clear();
    refresh_digests();
  }

  SubagentInstallation installed_;
};

TEST_F(AccountImportNativeTest, RemovesTheInstallationsBeforeTheSubagents) {
  ASSERT_TRUE(commit()) << commit().error().code();
  EXPECT_EQ(count("SELECT COUNT(*) FROM subagent_installations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subagents"), 0);
  EXPECT_EQ(steps_.native_checks, 2);
}

TEST_F(AccountImportNativeTest, RewritesAnInstallationItReplaces) {
  // Puts back the subagent that SetUp took out, so the installation keeps an owner. The
  // installation change set after refresh_digests needs no new digest, because target_digest is
  // computed from the target and hashes alone.
  commit_.target.subagents["helper"] = helper_;
  refresh_digests();
  SubagentInstallation rewritten = installed_;
  rewritten.home_path = "/home/v";
  commit_.journal.native->installations = {SubagentInstallationChange{installed_, rewritten}};
  ASSERT_TRUE(commit()) << commit().error().code();
  EXPECT_EQ(text("SELECT configuration_json FROM subagent_installations"),
            *persistence::encode_stored_record(rewritten));
}

TEST_F(AccountImportNativeTest, RefusesWhenTheSubagentsOrTheirFilesMoved) {
  const std::string before = current_digest();
  struct Case {
    const char* name;
    std::function<void(AccountImportCommit&, test_support::FakeCommitSteps&)> arrange;
    AccountImportError::Kind expected;
  };
  // Rows that differ from the expected ones count as stale, a file that differs as
  // device_conflict, and a change with neither before nor after as state_failure, since it names
  // no installation.
  const std::vector<Case> cases = {
      {"another revision stored",
       [](auto& c, auto&) { c.journal.native->expected.subagents[0].revision = 2; },
       AccountImportError::Kind::stale},
      {"another installation list",
       [](auto& c, auto&) { c.journal.native->expected.installations.clear(); },
       AccountImportError::Kind::stale},
      {"native file edited",
       [](auto&, auto& steps) { steps.native_result = std::unexpected("changed"); },
       AccountImportError::Kind::device_conflict},
      {"installation change without before",
       [](auto& c, auto&) {
         c.journal.native->installations = {SubagentInstallationChange{std::nullopt, std::nullopt}};
       },
       AccountImportError::Kind::state_failure},
  };
  for (const auto& c : cases) {
    AccountImportCommit commit = commit_;
    test_support::FakeCommitSteps steps;
    // The copied commit still points at the fixture's steps, so both pointers are turned to this
    // case's pair. A failure set in one case then cannot reach the next.
    steps.target = &commit.target;
    commit.steps = &steps;
    c.arrange(commit, steps);
    auto result = commit_account_import(*store_, commit);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), c.expected) << c.name << ": " << result.error().code();
    EXPECT_EQ(current_digest(), before) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM subagent_installations"), 1) << c.name;
  }
}

persistence::SnapshotSyncBaseline baseline_at(std::uint64_t generation) {
  return persistence::SnapshotSyncBaseline{
      persistence::SnapshotSyncBinding{
          std::string(64, 'a'), "https://account.example",
          "https://git.example/m-" + std::string(32, 'a') + "/center-library.git", generation},
      {std::string(40, '1'), std::string(64, 'b')},
      std::string(64, 'c')};
}

TEST_F(AccountImportRowsTest, SavesTheSyncBaselineOnlyWithTheRows) {
  // The second member is the baseline the store should already hold; nullopt fits the empty table.
  commit_.sync_record = AccountImportSyncRecord{baseline_at(2), std::nullopt};
  commit_.currency_check = [] { return false; };
  ASSERT_FALSE(commit());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_baselines"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_generations"), 0);

  // The refused commit left the entry prepared and the digests valid, so the same commit can be
  // tried again as it is.
  commit_.currency_check = [] { return true; };
  ASSERT_TRUE(commit());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_baselines"), 1);
}

TEST_F(AccountImportRowsTest, AStaleBaselineFailsWithTheBaselineCode) {
  // Expects generation 1 to be stored while the table is empty, so the save fails as stale. The
  // rows are not committed either, as the entry's state shows.
  commit_.sync_record = AccountImportSyncRecord{baseline_at(2), baseline_at(1)};
  auto result = commit();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), AccountImportError::Kind::baseline);
  EXPECT_EQ(result.error().code(), "snapshot_baseline_stale");
  EXPECT_EQ(journal_state(), "prepared");
}

}  // namespace account_import_rows_test
}  // namespace corvane::lifecycle
