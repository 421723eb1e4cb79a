// A subagent configuration change journaled end to end on a real store and agent folder, its
// replay, its roll-back when the service's re-check fails, and its recovery.
#include "corvane/lifecycle/native_config/subagent_configuration.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/native_config/native_config_writing.hpp"
#include "corvane/lifecycle/subagents/subagent_port.hpp"
#include "corvane/lifecycle/subagents/subagent_store.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "native_config_test_support.hpp"

namespace corvane::lifecycle::native_config {
namespace subagent_configuration_test {

using content_contracts::NativeConfigContent;

// The key of the mutation row that state() reads. A test that needs a second change in the same
// store must use another id.
constexpr const char* request_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a70";

// Runs the whole change against a real store and a real agent folder. Tests either go through
// store_configure_subagents, or stop partway with journaled_and_written() and let recovery take
// over.
class SubagentConfigurationTest : public test_support::AgentHomeTest {
 protected:
  void SetUp() override {
    AgentHomeTest::SetUp();
    // The store lies beside home_ and not in it, so its files cannot mix with the agent's, and
    // both go when base_ is removed.
    auto opened = persistence::StateStore::open(base_ / "store", platform::create_process_host());
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
    write(home_ / "a/role.md", "old role");
  }

  // The fingerprint is a parameter so that a test can send the same id for a different request.
  // The observed text is fixed rather than read from disk, so a replay sends exactly the first
  // request even after the file was edited.
  SubagentConfigurationRequest request(const std::string& fingerprint = "print") const {
    SubagentConfigurationRequest out;
    out.request_id = request_id;
    out.fingerprint = fingerprint;
    NativeFileChange change;
    change.home_path = home_;
    change.path = home_ / "a/role.md";
    change.before = NativeConfigContent::whole_text("old role");
    change.after = NativeConfigContent::whole_text("new role");
    change.observed = "old role";
    out.native_changes.push_back(change);
    return out;
  }

  // Tells the store which scope an unfinished journal row covers. Rows of another kind give an
  // empty optional, meaning no scope from this builder, while a payload that cannot be read is an
  // error and is passed on.
  static persistence::EntryScopeBuilder scopes() {
    return [](std::string_view kind, std::string_view payload)
               -> base::MessageResult<std::optional<persistence::MutationScope>> {
      if (kind != "configure_subagents") return std::optional<persistence::MutationScope>{};
      auto scope = pending_subagent_configuration_scope(payload);
      if (!scope) return std::unexpected(scope.error());
      return std::optional<persistence::MutationScope>(*scope);
    };
  }

  // Reads the row's state straight from the database, so the tests do not depend on what the code
  // under test reports.
  std::string state() {
    auto found = persistence::with_connection<persistence::TextFamily>(
        store_->database(), [&](persistence::Connection& connection) {
          return persistence::text_result(connection.query_optional(
              "SELECT state FROM mutations WHERE id = ?1",
              persistence::read_first_column<std::string>, std::string(request_id)));
        });
    // The first test asks whether the query worked, the second whether a row was found. Both a
    // failed query and a missing row come back as "none".
    return found && *found ? **found : std::string("none");
  }

  // The change's journal row inserted and its files written, as a change cut short before its
  // commit leaves them.
  persistence::SubagentConfigJournal journaled_and_written(
      const SubagentConfigurationRequest& change) {
    // The order matters: plan, insert the row, then write. Each save during the writing updates
    // the row of this request id, so the row has to exist before the first file is touched.
    auto journal = plan_native_config_edits(change);
    if (!journal) {
      ADD_FAILURE() << journal.error();
      return {};
    }
    EXPECT_TRUE(persistence::insert_subagent_mutation(*store_, change.request_id,
                                                      *json::to_record_text(*journal))
                    .has_value());
    auto persist = [&](const persistence::SubagentConfigJournal& current) {
      return persist_subagent_journal(*store_, change.request_id, current);
    };
    // Writing adds the identities of the staged files to the journal, so the journal returned
    // below is the written one and not just the plan.
    EXPECT_TRUE(write_native_config_files(*journal, persist).has_value());
    // The journal sits inside a result object, so it has to be moved out explicitly; returning it
    // plainly would copy it.
    return std::move(*journal);
  }

  std::optional<persistence::StateStore> store_;
};

// A re-check that agrees each time it is asked.
SubagentConfigurationHook passing() {
  return []() -> base::MessageResult<void> { return {}; };
}

TEST_F(SubagentConfigurationTest, ConfiguresOnceAndAnswersAReplayFromTheJournal) {
  auto outcome = store_configure_subagents(*store_, request(), passing(), scopes());
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->request_id, request_id);
  // Nothing is left for recovery: the working files were already cleaned up within the same call.
  EXPECT_FALSE(outcome->cleanup_pending);
  EXPECT_EQ(read(home_ / "a/role.md"), "new role");
  EXPECT_EQ(state(), "completed");

  // The edit makes a second write visible. If the replay applied the change again, the text would
  // be "new role" or the call would fail as stale.
  write(home_ / "a/role.md", "edited since");
  auto replay = store_configure_subagents(*store_, request(), passing(), scopes());
  ASSERT_TRUE(replay.has_value()) << replay.error();
  EXPECT_EQ(replay->request_id, request_id);
  EXPECT_EQ(read(home_ / "a/role.md"), "edited since");
  // The same id with another fingerprint is a different request, so it must not get the first
  // one's answer.
  auto other = store_configure_subagents(*store_, request("other"), passing(), scopes());
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "application_request_conflict");
}

TEST_F(SubagentConfigurationTest, ThePortConfiguresThroughTheStoreRunner) {
  StoreSubagentConfigurationRunner runner(*store_, scopes());
  // The port is given a pointer to the runner, so the runner has to live longer. Declared first,
  // it is destroyed last.
  StoreSubagentPort port(*store_, &runner);
  auto outcome = port.configure_subagents(request(), passing());
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->request_id, request_id);
  EXPECT_EQ(read(home_ / "a/role.md"), "new role");
  EXPECT_EQ(state(), "completed");

  // Reads through the port the file that the change has just written, so configuring and reading
  // are shown to agree on the path.
  auto text = port.read_native_config(home_, home_ / "a/role.md");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, std::optional<std::string>("new role"));
  auto replay = port.configure_subagents(request(), passing());
  ASSERT_TRUE(replay.has_value()) << replay.error();
  EXPECT_EQ(read(home_ / "a/role.md"), "new role");
}

TEST_F(SubagentConfigurationTest, AReCheckFailingAfterTheWritesRollsTheFilesBack) {
  int calls = 0;
  auto hook = [&]() -> base::MessageResult<void> {
    // The first call passes, so the change goes ahead and writes; the second call, made after the
    // writes, fails. The hook's own message must reach the caller unchanged.
    if (++calls == 2) return std::unexpected(std::string("subagent_member_unavailable"));
    return {};
  };
  auto outcome = store_configure_subagents(*store_, request(), hook, scopes());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "subagent_member_unavailable");
  EXPECT_EQ(read(home_ / "a/role.md"), "old role");
  EXPECT_EQ(state(), "rolled_back");
  for (const auto& entry : std::filesystem::directory_iterator(home_ / "a")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".corvane-")) << entry.path();
  }
  // A rolled-back id is used up: even with a hook that now passes, the answer is the recorded
  // roll-back. Trying again takes a new request id.
  auto replay = store_configure_subagents(*store_, request(), passing(), scopes());
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error(), "application_request_rolled_back");
}

TEST_F(SubagentConfigurationTest, RecoveryRollsBackPreparedRowsAndFinishesCommittedOnes) {
  // The returned journal is not needed, since recovery has to work from the row in the store
  // alone.
  journaled_and_written(request());
  ASSERT_EQ(read(home_ / "a/role.md"), "new role");
  // A row left prepared: its files go back.
  auto rolled = recover_subagent_configuration(*store_);
  ASSERT_TRUE(rolled.has_value()) << rolled.error();
  EXPECT_EQ(state(), "rolled_back");
  EXPECT_EQ(read(home_ / "a/role.md"), "old role");

  // A row committed before the process died: its files are finished.
  auto second = request();
  // The first id already belongs to a rolled-back row, so a second change needs its own. The file
  // is back at "old role", which is what this request says it observed.
  second.request_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a71";
  const auto planned = journaled_and_written(second);
  ASSERT_TRUE(commit_subagent_configuration(*store_, planned.mutation, second.request_id));
  // The payload is fixed here and asked about twice. The answer turns from true to false because
  // the working files on disk go, not because the payload changes.
  auto payload = json::to_record_text(planned);
  EXPECT_TRUE(*subagent_cleanup_pending(*payload));
  auto finished = recover_subagent_configuration(*store_);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(read(home_ / "a/role.md"), "new role");
  EXPECT_FALSE(*subagent_cleanup_pending(*payload));
  for (const auto& entry : std::filesystem::directory_iterator(home_ / "a")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".corvane-")) << entry.path();
  }
}

// The file written for the agent and its staging file are one file under two names until the
// change is finished. Edited in place between the commit and that finish (by hand, or by the
// agent), both names show the edit: finishing takes the staging name away and keeps the edit.
TEST_F(SubagentConfigurationTest, FinishingKeepsAnEditMadeInPlaceAfterTheCommit) {
  const auto journal = journaled_and_written(request());
  // Committed but not finished: from here on recovery must go forward and may not put the old text
  // back.
  ASSERT_TRUE(commit_subagent_configuration(*store_, journal.mutation, request_id));
  {
    // Append mode writes into the existing file instead of replacing it, so the staging name shows
    // the added line too. The block closes the stream, so the bytes are on disk before recovery
    // runs.
    std::ofstream append(home_ / "a/role.md", std::ios::app);
    append << "\nmy own line";
  }
  auto finished = recover_subagent_configuration(*store_);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(state(), "completed");
  EXPECT_EQ(read(home_ / "a/role.md"), "new role\nmy own line");
  for (const auto& entry : std::filesystem::directory_iterator(home_ / "a")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".corvane-")) << entry.path();
  }
  // The journal still names the working files, but none of them exists any more, so nothing is
  // pending.
  EXPECT_FALSE(*subagent_cleanup_pending(*json::to_record_text(journal)));
}

// A staging file that is no longer the written file's other name (the file at the path was
// replaced) and holds something else than what was staged is not Corvane's to remove.
TEST_F(SubagentConfigurationTest, FinishingLeavesAStagingFileThatIsNoLongerTheWrittenFile) {
  auto journal = plan_native_config_edits(request());
  ASSERT_TRUE(journal.has_value()) << journal.error();
  // No store row is involved: the journal lives only in this test, so saving it does nothing.
  auto persist = [&](const persistence::SubagentConfigJournal&) -> base::MessageResult<void> {
    return {};
  };
  ASSERT_TRUE(write_native_config_files(*journal, persist).has_value());
  const std::filesystem::path staging = journal->files.front().staging;
  {
    // The file at the path and the staging file are still one file here, so both now read "new
    // role and more".
    std::ofstream append(staging, std::ios::app);
    append << " and more";
  }
  // Removing this name leaves the staging name as the file's only one. The write that follows
  // makes a separate file, so neither identity nor text ties the staging file to the change any
  // more.
  std::filesystem::remove(home_ / "a/role.md");
  write(home_ / "a/role.md", "replaced by an editor");
  auto finished = finish_native_config_files(*journal);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(), k_recovery_conflict);
  EXPECT_EQ(read(staging), "new role and more");
  EXPECT_EQ(read(home_ / "a/role.md"), "replaced by an editor");
}

// Both requests are turned away before any file is touched, which the unchanged role file shows at
// the end.
TEST_F(SubagentConfigurationTest, RefusesABadRequestIdOrAnEmptyFingerprint) {
  auto bad = request();
  bad.request_id = "not-a-uuid";
  EXPECT_EQ(store_configure_subagents(*store_, bad, passing(), scopes()).error(),
            "invalid_application_request");
  EXPECT_EQ(store_configure_subagents(*store_, request(""), passing(), scopes()).error(),
            "invalid_application_request");
  EXPECT_EQ(read(home_ / "a/role.md"), "old role");
}

}  // namespace subagent_configuration_test
}  // namespace corvane::lifecycle::native_config
