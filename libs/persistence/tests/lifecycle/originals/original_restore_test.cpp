// Restoring and exporting saved agent originals end to end on a real store and agent folder.
#include "corvane/persistence/lifecycle/originals/original_restore.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "../../db/temp_root.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::persistence::originals {
namespace {

// Names the environment variable that turns a second start of this test binary into the crash
// helper. Its value is the temp root that already holds the parent's store.
constexpr const char* crash_variable = "CORVANE_ORIGINAL_RESTORE_TEST_CRASH";
constexpr const char* original_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
// The default request id. It also forms the staging folder's name, ".corvane-restore-" plus this
// id, so the tests that create that folder by hand must use the same value.
constexpr const char* request_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a60";

// Only the body varies, so equal bodies give equal content hashes. The helper process relies on
// this to rebuild the center from "library\n" without reading it from the store.
content_contracts::ContentBundle bundle(const std::string& body) {
  return new_content_bundle(
      "helper", "agent_original",
      {{"SKILL.md", "---\nname: helper\ndescription: d\n---\n" + body, false}}, {});
}

// A store with one center applied to one agent as a managed link, and one saved original of the
// agent's own folder that the link replaced.
struct Fixture {
  std::filesystem::path root;
  // Empty until build() or the helper process fills it. The methods below dereference it
  // unchecked, so nothing that needs the store may run earlier.
  std::optional<StateStore> store;
  CenterSnapshot center;
  OriginalContent original;
  int checks = 0;
  // Called from entry_is_managed_link with the 1-based number of the check. It lets a test step
  // into the middle of a restore.
  std::function<void(int)> on_check;

  std::filesystem::path home() const { return root / "home"; }
  std::filesystem::path entry() const { return home() / ".claude/skills/helper"; }
  // Where publishing puts the center's content: the folder named by its hash, under "sha256". The
  // agent's link targets exactly this path.
  std::filesystem::path artifact() const {
    return store->content_root() / "sha256" / center.artifact_hash;
  }

  // Runs one statement in its own immediate transaction. Both values are passed on every call, so
  // each statement given to it names both ?1 and ?2.
  MessageResult<void> sql(const std::string& text, const std::string& a = "",
                          const std::string& b = "") {
    return with_immediate_transaction<TextFamily>(
        store->database(), [&](Connection& connection) -> MessageResult<void> {
          auto done = text_result(connection.execute(text, a, b));
          if (!done) return std::unexpected(done.error());
          return {};
        });
  }

  // Returns void because the ASSERT macros need it; a failed one leaves only this method. As it is
  // the last call in SetUp, gtest then skips the test body.
  void build(const std::filesystem::path& base) {
    root = base;
    auto opened = StateStore::open(root / "store", platform::create_process_host());
    ASSERT_TRUE(opened.has_value());
    store.emplace(std::move(*opened));
    const auto library = bundle("library\n");
    center = CenterSnapshot{"center-1", ContentKind::skill, "helper",
                            content_contracts::content_hash(library), std::nullopt};
    // Staging and publishing come before the link is made, so the entry points at a real folder
    // from the start.
    auto staged = stage_artifact(store->content_root(), "setup", library);
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(publish_staged_artifact(store->content_root(), *staged).has_value());
    ASSERT_TRUE(sql("INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES "
                    "(?1, 'skill', 'helper', 'helper', ?2)",
                    center.id, center.artifact_hash)
                    .has_value());
    ASSERT_TRUE(sql("INSERT INTO agent_applications VALUES (?1, ?2, 'h')", center.id, "claude")
                    .has_value());
    ASSERT_TRUE(
        sql("INSERT INTO agent_skill_intents VALUES (?1, ?2, 1)", center.id, "claude").has_value());
    std::filesystem::create_directories(entry().parent_path());
    // The link holds the full artifact path, which entry_links_to later compares with artifact().
    std::filesystem::create_directory_symlink(artifact(), entry());
    ASSERT_TRUE(sql("INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
                    "expected_target_path, expected_artifact_hash) VALUES ('claude', 'helper', ?1, "
                    "?2, '', '')",
                    center.id, entry().string())
                    .has_value());

    // A different body from the library's, so reading SKILL.md back tells the agent's own copy
    // from the center's.
    const auto own = bundle("the agent's own\n");
    original.id = original_id;
    original.center_id = center.id;
    original.name = "helper";
    original.entry =
        AgentEntryPlan{"claude", home(), home() / ".claude/skills", entry(), artifact(), false};
    original.content_hash = content_contracts::content_hash(own);
    // The folder comes first, then its content, and the database row last, so a row exists only
    // once the files it describes are in place.
    ASSERT_TRUE(create_original_directory(original, *store).has_value());
    ASSERT_TRUE(store_agent_original_content(original, *store, own).has_value());
    auto inserted = with_immediate_transaction<TextFamily>(
        store->database(), [&](Connection& connection) -> MessageResult<void> {
          return insert_original_content(connection, original);
        });
    ASSERT_TRUE(inserted.has_value());
  }

  // Supplies the callbacks a restore or export asks about the center, the entry and pending work.
  // The lambdas hold this Fixture by pointer, so the context must not outlive it. They read
  // on_check when called, so a hook set after context() still takes effect.
  OriginalRestoreContext context() {
    OriginalRestoreContext out;
    out.load_center_with_origin =
        [this](std::string_view id) -> MessageResult<std::optional<CenterSnapshot>> {
      // An unknown id is an empty answer, not an error; errors are kept for a failed query.
      if (id != center.id) return std::optional<CenterSnapshot>{};
      // The row is only checked for presence, and the values returned come from the center in
      // memory. A changed column in the table would therefore not show up here.
      auto present = with_connection<TextFamily>(store->database(), [&](Connection& connection) {
        return text_result(connection.query_optional("SELECT id FROM centers WHERE id = ?1",
                                                     read_first_column<std::string>,
                                                     std::string(id)));
      });
      if (!present) return std::unexpected(present.error());
      if (!*present) return std::optional<CenterSnapshot>{};
      return std::optional<CenterSnapshot>(center);
    };
    // Accepts any plan, so these tests do not exercise plan validation.
    out.validate_agent_entry_plan = [](const CenterSnapshot&,
                                       const AgentEntryPlan&) -> MessageResult<void> { return {}; };
    out.entry_is_managed_link = [this](const CenterSnapshot&,
                                       const AgentEntryPlan& plan) -> MessageResult<bool> {
      // The hook runs before the link is read, so whatever it does on disk is seen by this same
      // check. The first call passes 1; without a hook the counter stays at 0.
      if (on_check) on_check(++checks);
      return entry_links_to(plan.entry_path, artifact());
    };
    out.pending_scope =
        [](std::string_view kind,
           std::string_view payload) -> std::expected<std::optional<MutationScope>, std::string> {
      // Other kinds of mutation, exports included, report no scope here. Only restore payloads are
      // parsed, and a payload that cannot be parsed comes back as an error.
      if (kind != "restore_agent_original") return std::optional<MutationScope>{};
      auto scope = pending_original_restore_scope(payload);
      if (!scope) return std::unexpected(scope.error());
      return std::optional<MutationScope>(*scope);
    };
    return out;
  }

  // Reads the entry's identity from disk at the moment of the call, so the entry must exist. A
  // test that swaps the entry must build its request first, or the request would already carry the
  // new identity.
  AgentOriginalRestoreRequest restore_request(const std::string& id = request_id) const {
    AgentOriginalRestoreRequest request;
    request.original_id = original_id;
    request.center = center;
    request.entry = original.entry;
    request.expected_entry_identity = *entry_identity_text_of_path(entry());
    request.request_id = id;
    request.fingerprint = "confirmed";
    return request;
  }

  // Gives "none" when there is no journal row and also when the query fails, so the tests that
  // expect "none" cannot tell the two apart.
  std::string mutation_state(const std::string& id = request_id) {
    auto state = with_connection<TextFamily>(store->database(), [&](Connection& connection) {
      return text_result(connection.query_optional("SELECT state FROM mutations WHERE id = ?1",
                                                   read_first_column<std::string>, id));
    });
    return state && *state ? **state : std::string("none");
  }

  // The argument is appended to the statement as it stands, so it may carry a condition, as in
  // "agent_skill_intents WHERE enabled = 0". A failed query gives -1, which no expected count
  // equals.
  std::int64_t count(const std::string& table) {
    auto rows = with_connection<TextFamily>(store->database(), [&](Connection& connection) {
      return text_result(
          connection.query_row("SELECT COUNT(*) FROM " + table, read_first_column<std::int64_t>));
    });
    return rows.value_or(-1);
  }
};

// A file that cannot be opened reads as an empty string, so comparing with the expected text also
// proves that the file exists.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks only at direct children for the ".corvane-" prefix. The folder must exist, because the
// iterator throws otherwise.
bool working_names_left(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".corvane-")) return true;
  }
  return false;
}

// In the second process: runs a restore and, at the re-check made after the copy was staged,
// reports and waits to be killed.
[[maybe_unused]] const bool helper_ran = [] {
  // This runs during static initialization. Without the variable it returns false and the tests go
  // on as usual; with it, each path ends in _exit, so the helper process runs no tests of its own.
  const char* argument = std::getenv(crash_variable);
  if (argument == nullptr) return false;
  auto opened =
      StateStore::open(std::filesystem::path(argument) / "store", platform::create_process_host());
  if (!opened) {
    // The parent waits for one report, so a failure must be reported too. The parent asserts that
    // the text is not "failed".
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  Fixture fixture;
  // The fixture is filled by hand because build() would insert the rows and create the link a
  // second time; here the parent has already done both.
  fixture.root = argument;
  fixture.store.emplace(std::move(*opened));
  auto loaded = load_original_content(*fixture.store, original_id);
  if (!loaded) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  fixture.original = *loaded;
  // Must match the center made in build(). The hash decides artifact(), and with another body the
  // managed-link check would look for the wrong target.
  fixture.center =
      CenterSnapshot{"center-1", ContentKind::skill, "helper",
                     content_contracts::content_hash(bundle("library\n")), std::nullopt};
  fixture.on_check = [](int check) {
    // Check 1 passes untouched. At check 2 the helper sends its own process id, so the parent can
    // kill exactly this process, and then blocks with the restore half done.
    if (check == 2) {
      corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
      corvane::test_support::wait_for_release();
    }
  };
  (void)store_restore_agent_original(*fixture.store, fixture.context(), fixture.restore_request());
  ::_exit(0);
}();

class OriginalRestoreTest : public test_support::TempRootTest {
 protected:
  void SetUp() override {
    // The base class goes first because build() needs the root_ it prepares.
    TempRootTest::SetUp();
    fixture_.build(root_);
  }
  // gtest creates a new test object for each test, so the store, the link and the check counter
  // start afresh every time.
  Fixture fixture_;
};

TEST_F(OriginalRestoreTest, RestorePutsTheOriginalBackAsAPlainFolderAndStopsTheApplication) {
  auto context = fixture_.context();
  auto outcome = store_restore_agent_original(*fixture_.store, context, fixture_.restore_request());
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(std::get<RestoreDone>(*outcome).request_id, request_id);
  // is_symlink does not follow links, so this looks at the entry itself. Reading SKILL.md alone
  // would also succeed through a link.
  EXPECT_FALSE(std::filesystem::is_symlink(fixture_.entry()));
  EXPECT_EQ(read_file(fixture_.entry() / "SKILL.md"),
            "---\nname: helper\ndescription: d\n---\nthe agent's own\n");
  EXPECT_FALSE(working_names_left(fixture_.entry().parent_path()));
  EXPECT_EQ(fixture_.count("agent_applications"), 0);
  EXPECT_EQ(fixture_.count("managed_entries"), 0);
  EXPECT_EQ(fixture_.count("agent_original_contents"), 0);
  // The intent row must survive in disabled form, while the application and managed entry rows are
  // gone.
  EXPECT_EQ(fixture_.count("agent_skill_intents WHERE enabled = 0"), 1);
  EXPECT_FALSE(*agent_original_exists(fixture_.original, *fixture_.store));
  EXPECT_EQ(fixture_.mutation_state(), "completed");
  // Only the agent's link was replaced; the center's published content has to stay.
  EXPECT_TRUE(std::filesystem::is_directory(fixture_.artifact()));

  // A replay answers at once; another fingerprint or another request for the same original is
  // refused.
  auto replay = store_restore_agent_original(*fixture_.store, context, fixture_.restore_request());
  // The entry is now a plain folder, so this request carries another entry identity than the
  // first. It still succeeds, which shows that a known id and fingerprint are enough for a replay.
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(std::get<RestoreDone>(*replay).request_id, request_id);
  auto other_print = fixture_.restore_request();
  other_print.fingerprint = "other";
  EXPECT_EQ(store_restore_agent_original(*fixture_.store, context, other_print).error(),
            "application_request_conflict");
  // With a new id there is no finished request to replay, and the first restore has used up the
  // saved original.
  auto again = fixture_.restore_request("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a61");
  EXPECT_EQ(store_restore_agent_original(*fixture_.store, context, again).error(),
            "original_content_unavailable");
}

TEST_F(OriginalRestoreTest, ARestoreWhoseEntryIsNoLongerTheManagedLinkIsStaleAndJournalsNothing) {
  auto context = fixture_.context();
  // Taken while the first link is still there, so both attempts below carry that link's identity.
  const auto request = fixture_.restore_request();
  std::filesystem::remove(fixture_.entry());
  // The new link has the same target, so the managed-link check alone would accept it. Only the
  // identity recorded in the request gives the swap away.
  std::filesystem::create_directory_symlink(fixture_.artifact(), fixture_.entry());
  auto relinked = store_restore_agent_original(*fixture_.store, context, request);
  ASSERT_FALSE(relinked.has_value());
  EXPECT_EQ(relinked.error(), "agent_conflict_stale");
  std::filesystem::remove(fixture_.entry());
  std::filesystem::create_directory(fixture_.entry());
  auto folder = store_restore_agent_original(*fixture_.store, context, request);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "agent_conflict_stale");
  // No journal row means both refusals came before the restore recorded anything, so there is
  // nothing to recover.
  EXPECT_EQ(fixture_.mutation_state(), "none");
  EXPECT_EQ(fixture_.count("agent_original_contents"), 1);
}

TEST_F(OriginalRestoreTest, ALeftoverStagingFolderNeedsRecoveryFirst) {
  // The name is built from the id of the request that follows, so the restore meets a folder
  // exactly where it would stage its own copy.
  std::filesystem::create_directory(fixture_.entry().parent_path() /
                                    (std::string(".corvane-restore-") + request_id));
  auto outcome =
      store_restore_agent_original(*fixture_.store, fixture_.context(), fixture_.restore_request());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "application_recovery_required");
  EXPECT_EQ(fixture_.mutation_state(), "none");
}

TEST_F(OriginalRestoreTest, ACommitThatFindsTheRowGoneRollsBackToTheManagedLink) {
  auto context = fixture_.context();
  // The row disappears while the copy is being written.
  fixture_.on_check = [this](int check) {
    // At the first check the row must still be there, or the restore would be refused before it
    // staged anything. Deleting at the second check leaves the loss to be found at commit.
    if (check == 2) {
      ASSERT_TRUE(
          fixture_.sql("DELETE FROM agent_original_contents WHERE id = ?1 OR ?2 = ''", original_id)
              .has_value());
    }
  };
  auto outcome = store_restore_agent_original(*fixture_.store, context, fixture_.restore_request());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "agent_conflict_stale");
  EXPECT_TRUE(std::filesystem::is_symlink(fixture_.entry()));
  EXPECT_FALSE(working_names_left(fixture_.entry().parent_path()));
  // Unlike the refusals that journal nothing, this restore was already recorded, so it ends as
  // "rolled_back" rather than "none".
  EXPECT_EQ(fixture_.mutation_state(), "rolled_back");
  EXPECT_EQ(fixture_.count("agent_applications"), 1);
}

TEST_F(OriginalRestoreTest, ExportWritesANewFolderAndLeavesTheAgentAsItWas) {
  std::filesystem::create_directory(root_ / "chosen");
  // The parent "chosen" exists and "helper-copy" does not; an export needs both.
  OriginalExportRequest request{fixture_.center.id, original_id, root_ / "chosen/helper-copy",
                                request_id, "confirmed"};
  auto context = fixture_.context();
  auto outcome = store_export_agent_original(*fixture_.store, context, request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(read_file(root_ / "chosen/helper-copy/SKILL.md"),
            "---\nname: helper\ndescription: d\n---\nthe agent's own\n");
  EXPECT_FALSE(working_names_left(root_ / "chosen"));
  EXPECT_TRUE(std::filesystem::is_symlink(fixture_.entry()));
  EXPECT_EQ(fixture_.count("agent_applications"), 1);
  // The agent keeps its link and application, but a finished export uses up the saved original
  // just as a restore does.
  EXPECT_EQ(fixture_.count("agent_original_contents"), 0);
  EXPECT_EQ(fixture_.mutation_state(), "completed");
  auto replay = store_export_agent_original(*fixture_.store, context, request);
  // The destination exists by now, which would refuse a new export. The same request succeeds
  // because it is answered as a replay.
  ASSERT_TRUE(replay.has_value());
}

TEST_F(OriginalRestoreTest, ExportRefusesTheStoreRelativeDotsAndExistingPaths) {
  std::filesystem::create_directory(root_ / "chosen");
  std::filesystem::create_directory(root_ / "chosen/taken");
  struct Case {
    std::filesystem::path destination;
    const char* code;
  };
  // The first two paths lie in the store, one directly and one through "..". The third is relative
  // and the fourth has no parent folder. Only the last, a taken name in a valid parent, gets the
  // "exists" code.
  const Case cases[] = {
      {root_ / "store/inside", "original_export_destination_invalid"},
      {root_ / "chosen/../store/inside", "original_export_destination_invalid"},
      {"relative/copy", "original_export_destination_invalid"},
      {root_ / "missing-parent/copy", "original_export_destination_invalid"},
      {root_ / "chosen/taken", "original_export_destination_exists"},
  };
  for (const auto& c : cases) {
    // The cases share one request id and fingerprint. That works because a refusal leaves no
    // journal row for the next case to run into, as the check at the end confirms.
    OriginalExportRequest request{fixture_.center.id, original_id, c.destination, request_id,
                                  "confirmed"};
    auto outcome = store_export_agent_original(*fixture_.store, fixture_.context(), request);
    ASSERT_FALSE(outcome.has_value()) << c.destination;
    EXPECT_EQ(outcome.error(), c.code) << c.destination;
  }
  // Through a link to the store, the resolved parent is the store itself.
  std::filesystem::create_directory_symlink(root_ / "store", root_ / "store-link");
  // By its text this path is not under root_/store, so comparing names without resolving the link
  // would let it through.
  OriginalExportRequest linked{fixture_.center.id, original_id, root_ / "store-link/copy",
                               request_id, "confirmed"};
  EXPECT_EQ(store_export_agent_original(*fixture_.store, fixture_.context(), linked).error(),
            "original_export_destination_invalid");
  EXPECT_EQ(fixture_.mutation_state(), "none");
  EXPECT_EQ(fixture_.count("agent_original_contents"), 1);
}

TEST_F(OriginalRestoreTest, AnInterruptedRestoreIsRolledBackByRecovery) {
  {
    // The helper gets this test's root and so works on the same store and agent folder that the
    // fixture has just built.
    corvane::test_support::HelperChild child(crash_variable, root_.string());
    ASSERT_TRUE(child.started());
    const std::string ready = child.wait_ready();
    ASSERT_FALSE(ready.empty());
    ASSERT_NE(ready, "failed");
    // SIGKILL cannot be caught, so no destructor or rollback runs in the helper. What it had
    // journaled and staged stays behind as after a real crash.
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
  }
  // These two checks prove that the interruption came at the right point: the journal row is
  // written and the staging folder exists. Without them, recovery could pass with nothing to undo.
  ASSERT_EQ(fixture_.mutation_state(), "prepared");
  ASSERT_TRUE(working_names_left(fixture_.entry().parent_path()));
  // Recovery works from the journaled payload, so the test reads back what the killed process
  // wrote instead of building one.
  auto payload = with_connection<TextFamily>(fixture_.store->database(), [&](Connection& c) {
    return text_result(c.query_row("SELECT payload FROM mutations WHERE id = ?1",
                                   read_first_column<std::string>, std::string(request_id)));
  });
  ASSERT_TRUE(payload.has_value());
  auto recovered = recover_original_restore(*fixture_.store, request_id, "prepared", *payload);
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(fixture_.mutation_state(), "rolled_back");
  EXPECT_TRUE(std::filesystem::is_symlink(fixture_.entry()));
  EXPECT_FALSE(working_names_left(fixture_.entry().parent_path()));
  // The row and the saved files both survive the rollback, so the original can still be restored
  // later.
  EXPECT_EQ(fixture_.count("agent_original_contents"), 1);
  EXPECT_TRUE(*agent_original_exists(fixture_.original, *fixture_.store));
}

TEST_F(OriginalRestoreTest, AStagingFolderMadeBeforeItsIdentityWasJournaledIsRemovedOnlyWhenEmpty) {
  // Built by hand with no staging identity set, which stands for a stop between creating the
  // folder and journaling its identity. Without that identity, only emptiness can justify removal.
  Restore restore;
  restore.request = fixture_.restore_request();
  restore.original = fixture_.original;
  restore.staging_root =
      fixture_.entry().parent_path() / (std::string(".corvane-restore-") + request_id);
  std::filesystem::create_directory(restore.staging_root);
  ASSERT_TRUE(remove_restore_staging(restore).has_value());
  EXPECT_FALSE(std::filesystem::exists(restore.staging_root));

  std::filesystem::create_directory(restore.staging_root);
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // removal is tried.
  std::ofstream(restore.staging_root / "someone's") << "x";
  auto kept = remove_restore_staging(restore);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), "application_recovery_required");
  // The refusal must also leave the content alone; an error returned after deleting the file would
  // not be enough.
  EXPECT_TRUE(std::filesystem::exists(restore.staging_root / "someone's"));
}

}  // namespace
}  // namespace corvane::persistence::originals
