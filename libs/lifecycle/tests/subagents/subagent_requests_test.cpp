/*
 * Checks how a repeated subagent request is answered from the mutation journal. The fixture writes
 * an entry under a fixed request id, and the port then judges it by kind, fingerprint and state:
 * find_subagent_request says whether the caller may treat the request as a replay, and
 * completed_subagent_request reports its outcome with the subagents and agents it touched. Later
 * tests use the same port for a poisoned lock and for native config files, where failures come
 * back as short codes.
 */
#include "corvane/lifecycle/subagents/subagent_requests.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "corvane/lifecycle/subagents/subagent_port.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/testing/temp_root.hpp"

namespace corvane::lifecycle {
namespace subagent_requests_test {

using content_contracts::NativeConfigContent;
using content_contracts::Subagent;
using content_contracts::SubagentInstallation;
using content_contracts::SubagentInstallationChange;

// Shared by the tests, so a second entry in the same store needs an id of its own.
constexpr const char* request_id = "0190c3d2-0000-7000-8000-0000000000b1";

class SubagentRequestsTest : public persistence::test_support::TempRootTest {
 protected:
  void SetUp() override {
    persistence::test_support::TempRootTest::SetUp();
    auto opened = persistence::StateStore::open(root_, platform::create_process_host());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The store has to be in place first, because the port is built on it.
    store_.emplace(std::move(*opened));
    port_.emplace(*store_);
  }

  // A configure_subagents entry of `fingerprint` in `state`.
  void journal(std::string_view fingerprint, std::string_view state) {
    persistence::SubagentConfigJournal journal;
    journal.fingerprint = std::string(fingerprint);
    Subagent helper{"s-helper", "Helper", "d", "p", 1, {}};
    // One subagent is created and one deleted, told apart by which side of the change is empty.
    // The observed one below is in neither, so the outcome must gather ids from all the lists.
    journal.mutation.subagents = {
        persistence::SubagentChange{std::nullopt, helper},
        persistence::SubagentChange{Subagent{"s-old", "Old", "d", "p", 2, {}}, std::nullopt}};
    journal.mutation.observed_subagents = {Subagent{"s-seen", "Seen", "d", "p", 1, {}}};
    SubagentInstallation codex{"s-helper", "codex", 1, "/home/u", {}};
    SubagentInstallation claude{"s-old", "claude", 2, "/home/u", {}};
    // The same pattern for installations: codex is added and claude is removed, so one agent is
    // found just on the new side and the other just on the old side.
    journal.mutation.installations = {SubagentInstallationChange{std::nullopt, codex},
                                      SubagentInstallationChange{claude, std::nullopt}};
    auto payload = persistence::encode_stored_record(journal);
    ASSERT_TRUE(payload.has_value());
    // A new entry starts as prepared, so that state needs no further step. The other states are
    // set below, and a name not handled there would leave the entry prepared.
    ASSERT_TRUE(persistence::insert_subagent_mutation(*store_, request_id, *payload));
    if (state == "committed" || state == "rolled_back") set_state(state);
    if (state == "completed") {
      ASSERT_TRUE(persistence::update_native_mutation_state(*store_, request_id, state));
    }
  }

  void set_state(std::string_view state) {
    auto connection = raw_connection();
    // Has no WHERE clause and so changes all entries, which is fine while journal() has written a
    // single one.
    ASSERT_TRUE(connection.execute("UPDATE mutations SET state = ?1", std::string(state)));
  }

  std::string rows() {
    auto connection = raw_connection();
    // group_concat gives NULL for an empty table, hence the optional. Joining the columns into one
    // text lets a test compare the whole journal before and after a call.
    auto text = connection.query_row(
        "SELECT group_concat(id || kind || state || payload, '|') FROM mutations",
        persistence::read_first_column<std::optional<std::string>>);
    return text.value_or(std::nullopt).value_or("");
  }

  // Declared before port_, so it is destroyed after the port that was built on it.
  std::optional<persistence::StateStore> store_;
  std::optional<StoreSubagentPort> port_;
};

TEST_F(SubagentRequestsTest, ANewRequestIdHasNoReplay) {
  // Both calls succeed and hold nothing: an unknown id is a normal answer and no error.
  EXPECT_EQ(*port_->find_subagent_request(request_id, "f"), std::nullopt);
  EXPECT_EQ(*port_->completed_subagent_request(request_id), std::nullopt);
}

TEST_F(SubagentRequestsTest, AnswersAReplayFromTheJournalByState) {
  // An empty replay_error means that the replay is accepted and returns the request id.
  struct Case {
    const char* state;
    std::optional<std::string> replay_error;
    persistence::MutationState outcome_state;
    bool cleanup_pending;
  };
  // A committed entry is reported as completed with cleanup still pending, since the change itself
  // has taken effect. Prepared and rolled-back entries refuse the replay, yet their outcome can
  // still be read.
  const std::vector<Case> cases = {
      {"prepared", "application_recovery_required", persistence::MutationState::prepared, false},
      {"committed", std::nullopt, persistence::MutationState::completed, true},
      {"completed", std::nullopt, persistence::MutationState::completed, false},
      {"rolled_back", "application_request_rolled_back", persistence::MutationState::rolled_back,
       false},
  };
  for (const auto& c : cases) {
    // Starts again with a new store for each case, because journal() inserts the same request id
    // every time.
    TearDown();
    SetUp();
    journal("fingerprint-1", c.state);
    const std::string before = rows();
    auto replay = port_->find_subagent_request(request_id, "fingerprint-1");
    if (c.replay_error) {
      ASSERT_FALSE(replay.has_value()) << c.state;
      EXPECT_EQ(replay.error(), *c.replay_error) << c.state;
    } else {
      ASSERT_TRUE(replay.has_value()) << c.state << ": " << replay.error();
      EXPECT_EQ(*replay, request_id);
    }
    auto outcome = port_->completed_subagent_request(request_id);
    ASSERT_TRUE(outcome.has_value() && outcome->has_value()) << c.state;
    EXPECT_EQ((*outcome)->state, c.outcome_state) << c.state;
    EXPECT_EQ((*outcome)->cleanup_pending, c.cleanup_pending) << c.state;
    EXPECT_EQ((*outcome)->request_id, request_id);
    // s-helper and s-old occur both in the subagent changes and in the installations, and the set
    // holds each once. s-seen comes from the observed list alone.
    EXPECT_EQ((*outcome)->subagent_ids, (std::set<std::string>{"s-helper", "s-old", "s-seen"}));
    EXPECT_EQ((*outcome)->agent_ids, (std::set<std::string>{"claude", "codex"}));
    // A replay only reads.
    EXPECT_EQ(rows(), before) << c.state;
  }
}

TEST_F(SubagentRequestsTest, RefusesAnotherRequestUnderTheSameId) {
  journal("fingerprint-1", "completed");
  EXPECT_EQ(port_->find_subagent_request(request_id, "fingerprint-2").error(),
            "application_request_conflict");
  // An empty fingerprint is compared like any other and does not act as a wildcard.
  EXPECT_EQ(port_->find_subagent_request(request_id, "").error(), "application_request_conflict");
}

TEST_F(SubagentRequestsTest, AnIdOfAnotherKindOrAnUnreadablePayloadIsRefused) {
  // The kind decides here: an id used for another kind of mutation is a conflict in both calls.
  ASSERT_TRUE(persistence::insert_application_mutation(*store_, request_id,
                                                       "set_skill_applications", "{}"));
  EXPECT_EQ(port_->find_subagent_request(request_id, "f").error(), "application_request_conflict");
  EXPECT_EQ(port_->completed_subagent_request(request_id).error(), "application_request_conflict");

  // The kind is right this time and the payload is valid JSON, but an array where an object is
  // needed, so no fingerprint can be read from it.
  ASSERT_TRUE(
      persistence::insert_subagent_mutation(*store_, "0190c3d2-0000-7000-8000-0000000000b2", "[]"));
  EXPECT_EQ(port_->find_subagent_request("0190c3d2-0000-7000-8000-0000000000b2", "f").error(),
            "subagent_state_invalid");
}

TEST_F(SubagentRequestsTest, APoisonedLockFailsTheReadsWithTheirOwnTexts) {
  {
    // The inner block releases the guard before the port needs the lock. The poison stays on the
    // lock after that.
    auto guard = store_->lock_connection();
    ASSERT_TRUE(guard.has_value());
    guard->poison();
  }
  // The request lookup reduces the failure to one code, while loading the subagents passes on the
  // repository's text with the cause.
  EXPECT_EQ(port_->find_subagent_request(request_id, "f").error(), "subagent_storage_failed");
  EXPECT_EQ(port_->load_subagents().error(),
            "library repository failed: database lock is poisoned");
}

TEST_F(SubagentRequestsTest, NativeFileChecksReportTheirCodes) {
  const auto home = root_ / "home";
  std::filesystem::create_directories(home / ".codex");
  // Placed in a folder below the home, because a file directly in the home is refused. The array
  // and the 1.0 serve the content checks further down.
  std::ofstream(home / ".codex" / "config.json") << R"({"agents": ["x"], "n": 1.0})";
  std::filesystem::create_symlink(home / ".codex" / "config.json", home / ".codex" / "link.json");

  auto text = port_->read_native_config(home, home / ".codex" / "config.json");
  ASSERT_TRUE(text.has_value() && text->has_value());
  EXPECT_EQ(*port_->read_native_config(home, home / ".codex" / "missing.json"), std::nullopt);
  EXPECT_EQ(port_->read_native_config(home, home / ".codex" / "link.json").error(),
            "subagent_native_config_unsafe");

  // The path would have to pass through the agents array, so both checks answer invalid and not
  // false.
  const auto through_array = NativeConfigContent::json_entry({"agents", "helper"}, json::Value(1));
  EXPECT_EQ(port_->native_config_content_matches(*text, through_array).error(),
            "subagent_native_config_invalid");
  EXPECT_EQ(port_->native_config_content_present(*text, through_array).error(),
            "subagent_native_config_invalid");
  // The file holds 1.0 and the expected value is the integer 1: the entry is present but does not
  // match.
  const auto one = NativeConfigContent::json_entry({"n"}, json::Value(1));
  EXPECT_FALSE(*port_->native_config_content_matches(*text, one));
  EXPECT_TRUE(*port_->native_config_content_present(*text, one));
  EXPECT_FALSE(*port_->native_config_content_present(std::nullopt, one));
}

}  // namespace subagent_requests_test
}  // namespace corvane::lifecycle
