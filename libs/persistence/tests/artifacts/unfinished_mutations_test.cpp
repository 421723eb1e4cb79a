/*
 * Fills an in-memory journal table and checks which rows still count as unfinished. Rows go in
 * through the fixture, are read back with read_unfinished_mutation_rows and are then filtered by
 * keep_unfinished_mutations, which looks at kind, state and payload. The paths in the payloads
 * point into a temporary folder, so a completed row stays or goes by what is on disk when the
 * query runs. Tests therefore create or remove files first and query afterwards.
 */
#include "corvane/persistence/artifacts/unfinished_mutations.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "artifact_test_support.hpp"
#include "corvane/persistence/records/account_import_journal.hpp"

namespace corvane::persistence {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class UnfinishedMutations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_,
                           "CREATE TABLE mutations (id TEXT PRIMARY KEY, kind TEXT NOT NULL, "
                           "state TEXT NOT NULL, payload TEXT NOT NULL)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The lambda reads original_exists_ when it is called, so a test can flip the flag between two
    // queries without rebuilding the context.
    context_.agent_original_exists = [this](const json::Value&) -> MessageResult<bool> {
      return original_exists_;
    };
  }
  void TearDown() override { sqlite3_close(db_); }

  // The id is the table's primary key, so adding the same id twice fails the step below and with
  // it the test.
  void add(const std::string& id, const std::string& kind, const std::string& state,
           const std::string& payload) {
    sqlite3_stmt* raw = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db_, "INSERT INTO mutations VALUES (?1, ?2, ?3, ?4)", -1, &raw, nullptr),
        SQLITE_OK);
    // The pointers stand in column order, and ++i makes the first index 1 because SQLite numbers
    // parameters from 1. SQLITE_TRANSIENT has SQLite copy the text.
    for (int i = 0; const std::string* text : {&id, &kind, &state, &payload}) {
      sqlite3_bind_text(raw, ++i, text->c_str(), -1, SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(raw), SQLITE_DONE);
    sqlite3_finalize(raw);
  }

  // Ids keep the order of the rows read. The tests compare whole vectors, so a change of order
  // fails them too.
  std::vector<std::string> unfinished_ids() {
    auto rows = read_unfinished_mutation_rows(db_);
    EXPECT_TRUE(rows);
    std::vector<std::string> ids;
    for (const auto& row : keep_unfinished_mutations(*rows, context_)) ids.push_back(row.id);
    return ids;
  }

  // Callers paste the result into JSON text without escaping it, so a name must hold no quote or
  // backslash.
  std::string path(const std::string& name) const { return (dir_.path() / name).native(); }

  // The replacement is pasted as raw JSON, either null or an object; doubled braces are fmt's
  // escape for one. With "null" the entry becomes {"agent_id":"a","replacement":null}, which names
  // nothing that could be left over.
  std::string sync_payload(const std::string& replacement) const {
    return fmt::format(
        "{{\"center\":{{}},\"entries\":[{{\"agent_id\":\"a\",\"replacement\":{}}}]}}", replacement);
  }

  TempDir dir_;
  sqlite3* db_ = nullptr;
  bool original_exists_ = false;
  LeftoverContext context_;
};

TEST_F(UnfinishedMutations, EmptyJournalListsNothing) {
  EXPECT_TRUE(unfinished_ids().empty());
  EXPECT_TRUE(list_lifecycle_mutations(db_)->empty());
}

// The same state means different things by kind: "committed" ends the ingest in 02 but not the
// removal in 03. Row 07 stays although its payload is not JSON, since a prepared row is unfinished
// whatever it holds.
TEST_F(UnfinishedMutations, StatesAndKindsDecideWhatIsListed) {
  add("01", "ingest", "prepared", "{}");
  add("02", "ingest", "committed", "{}");
  add("03", "remove_skill", "committed", "{}");
  add("04", "remove_skill", "completed", "{}");
  add("05", "enable_skill", "completed", "{}");
  add("06", "sync_skill", "rolled_back", "{}");
  add("07", "sync_skill", "prepared", "not json");
  add("08", "sync_skill", "completed", sync_payload("null"));
  add("09", "remove_managed", "prepared", "{}");
  EXPECT_EQ(unfinished_ids(), (std::vector<std::string>{"01", "03", "07", "09"}));

  auto lifecycle = list_lifecycle_mutations(db_);
  ASSERT_TRUE(lifecycle);
  std::vector<std::string> ids;
  for (const auto& row : *lifecycle) ids.push_back(row.id);
  // A completed sync is handed to the lifecycle even with nothing left; a completed removal not.
  EXPECT_EQ(ids, (std::vector<std::string>{"03", "07", "08"}));
  // Index 2 is row 08, whose payload must arrive unchanged.
  EXPECT_EQ((*lifecycle)[2].payload, sync_payload("null"));
}

TEST_F(UnfinishedMutations, CompletedRowsStayWhileLeftoversRemain) {
  write_file(path("anchor"), "x");
  write_file(path("old-staging"), "x");
  // The path "s" is never created, so only the old staging can keep this row.
  add("a-old", "sync_skill", "completed",
      sync_payload(fmt::format("{{\"staging\":\"{}\",\"old_staging\":\"{}\"}}", path("s"),
                               path("old-staging"))));
  // The anchor is looked at only when there is no old staging.
  add("b-gone", "sync_skill", "completed",
      sync_payload(fmt::format("{{\"staging\":\"{}\",\"anchor\":\"{}\",\"old_staging\":\"{}\"}}",
                               path("s"), path("anchor"), path("gone"))));
  add("c-anchor", "restore_skill", "completed",
      sync_payload(
          fmt::format("{{\"staging\":\"{}\",\"anchor\":\"{}\"}}", path("s"), path("anchor"))));
  // No old staging and no anchor are named, and the staging is absent, so the row is dropped.
  add("d-neither", "sync_skill", "completed",
      sync_payload(fmt::format("{{\"staging\":\"{}\"}}", path("s"))));
  // A completed row whose payload has the wrong shape is kept: nobody can tell from it that
  // nothing is left.
  add("e-bad", "sync_skill", "completed", "{\"entries\": 5}");
  add("f-bad", "resolve_agent_conflict", "completed", "[]");
  EXPECT_EQ(unfinished_ids(), (std::vector<std::string>{"a-old", "c-anchor", "e-bad", "f-bad"}));
}

TEST_F(UnfinishedMutations, BatchTargetsCheckTheAgentRootFirst) {
  fs::create_directories(path("real-home"));
  fs::create_directory_symlink(path("real-home"), path("home"));
  // The staging does not exist and the replacement is null, so only the check of the home folder
  // can keep this row.
  const std::string target = fmt::format(
      "{{\"targets\":[{{\"entry\":{{\"home_path\":\"{}\",\"root_path\":\"{}\"}},"
      "\"creation\":{{\"staging\":\"{}\"}},\"replacement\":null}}]}}",
      path("home"), path("home") + "/skills", path("nothing"));
  add("batch", "set_skill_applications", "completed", target);
  // The home became a link since: the check fails, so the row stays.
  EXPECT_EQ(unfinished_ids(), (std::vector<std::string>{"batch"}));
  // This removes the link and not the folder behind it. With a real folder in its place the check
  // passes, and the missing staging lets the row go.
  fs::remove(path("home"));
  fs::create_directories(path("home"));
  EXPECT_TRUE(unfinished_ids().empty());
}

TEST_F(UnfinishedMutations, SubagentFilesAnswerOnlyYesOrNo) {
  write_file(path("backup"), "x");
  add("a", "configure_subagents", "completed",
      fmt::format("{{\"files\":[{{\"staging\":\"{}\",\"backup\":null}}]}}", path("none")));
  add("b", "configure_subagents", "completed",
      fmt::format("{{\"files\":[{{\"staging\":\"{}\",\"backup\":{{\"backup\":\"{}\"}}}}]}}",
                  path("none"), path("backup")));
  // An object without the expected list cannot be checked, so the row stays.
  add("c", "configure_subagents", "completed", "{\"nonsense\": true}");
  // Not-a-directory on the way is no "not found": for the staging it still counts as absent.
  write_file(path("file"), "x");
  // "file" is a regular file, so looking up "file/below" fails with ENOTDIR and not ENOENT.
  add("d", "configure_subagents", "completed",
      fmt::format("{{\"files\":[{{\"staging\":\"{}/below\"}}]}}", path("file")));
  EXPECT_EQ(unfinished_ids(), (std::vector<std::string>{"b", "c"}));
}

TEST_F(UnfinishedMutations, RestoresAskWhetherTheOriginalIsStillSaved) {
  // The staging root is absent and there is no managed backup, which leaves the answer to
  // agent_original_exists alone.
  add("r", "restore_agent_original", "completed",
      fmt::format("{{\"staging_root\":\"{}\",\"managed_backup\":null,\"original\":{{}}}}",
                  path("none")));
  EXPECT_TRUE(unfinished_ids().empty());
  original_exists_ = true;
  EXPECT_EQ(unfinished_ids(), (std::vector<std::string>{"r"}));
}

TEST_F(UnfinishedMutations, CompletedAccountImportsAreTestedInTheirStoredForm) {
  // The form the import journals: "entries" is an object of targets and folders, not a list.
  auto journal_text = [](const fs::path& staged) {
    AccountImportJournal journal;
    journal.target_digest = std::string(64, 'd');
    journal.artifacts.push_back(
        Artifact{"alpha", StagedArtifact{"op-0", std::string(64, 'a'), staged, "/s/final"}, false});
    // The payload comes from the journal's own encoder, so the test follows any change of the
    // stored form.
    auto text = encode_stored_record(journal);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  };
  // Only row a's staged folder exists. Row b names one that is absent and is dropped; row c has a
  // list for "entries" and is kept as unreadable.
  write_file(path("staged-artifact/SKILL.md"), "x");
  add("a", "import_account_snapshot", "completed", journal_text(path("staged-artifact")));
  add("b", "import_account_snapshot", "completed", journal_text(path("published-long-ago")));
  add("c", "import_account_snapshot", "completed", "{\"entries\":[{\"change\":\"Keep\"}]}");
  EXPECT_EQ(unfinished_ids(), (std::vector<std::string>{"a", "c"}));

  // Asked directly about a payload that is not JSON, the check returns an error and no yes or no.
  JournalRow bad{"d", "import_account_snapshot", "completed", "{]"};
  EXPECT_EQ(has_cleanup_leftovers(bad, context_).error(), "invalid account import journal");
}

}  // namespace
}  // namespace corvane::persistence
