// Restoring a saved agent original (the managed link replaced by the agent's own folder again)
// killed at the re-check after the copy was staged, or run to its end, is settled by the store's
// recovery run with its defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "../../db/temp_root.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/persistence/lifecycle/originals/original_restore.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "recovery_run_support.hpp"

namespace corvane::persistence::recovery_run {
namespace {

using namespace originals;

// Set only for the child; its value is the fixture root, a bar and the number of the check to stop
// at.
constexpr const char* k_variable = "CORVANE_RECOVERY_RUN_ORIGINAL";
// Both ids are fixed because two processes have to agree on them: the child loads the original and
// sends the request under them, and the parent then asks recovery about the same request.
constexpr const char* original_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* request_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a60";

// The hash depends on the body alone, since the rest is constant. That lets the child work out the
// library hash again from "library\n" without reading it from the store.
content_contracts::ContentBundle bundle(const std::string& body) {
  return new_content_bundle(
      "helper", "agent_original",
      {{"SKILL.md", "---\nname: helper\ndescription: d\n---\n" + body, false}}, {});
}

// A store with one center applied to one agent as a managed link, and one saved original of the
// agent's own folder that the link replaced.
struct Fixture {
  std::filesystem::path root;
  // Optional so that build can fill it late and run can close it while the child works on the same
  // root. The methods that dereference it need it to be open.
  std::optional<StateStore> store;
  CenterSnapshot center;
  OriginalContent original;
  // Counts how often the restore has asked whether the entry is still the managed link; the first
  // call gives 1.
  int checks = 0;
  // Stays empty in the test's process and is set only in the child, which uses it to stop.
  std::function<void(int)> on_check;

  std::filesystem::path home() const { return root / "home"; }
  std::filesystem::path entry() const { return home() / ".claude/skills/helper"; }
  std::filesystem::path artifact() const {
    return store->content_root() / "sha256" / center.artifact_hash;
  }

  // Binds both texts on every call, so a statement is expected to use ?1 and ?2, as those in build
  // do. Each call commits in a transaction of its own.
  MessageResult<void> sql(const std::string& text, const std::string& a = "",
                          const std::string& b = "") {
    return with_immediate_transaction<TextFamily>(
        store->database(), [&](Connection& connection) -> MessageResult<void> {
          auto done = text_result(connection.execute(text, a, b));
          if (!done) return std::unexpected(done.error());
          return {};
        });
  }

  // Returns void because the ASSERT macros leave the function they fail in, so the results go into
  // members. The order matters: content is published before the row and the link that point to it,
  // and the original is saved last.
  void build(const std::filesystem::path& base) {
    root = base;
    auto opened = StateStore::open(root / "store", platform::create_process_host());
    ASSERT_TRUE(opened.has_value());
    store.emplace(std::move(*opened));
    const auto library = bundle("library\n");
    // The artifact hash is computed from the real library bundle, so artifact() names the very
    // folder that publishing creates below.
    center = CenterSnapshot{"center-1", ContentKind::skill, "helper",
                            content_contracts::content_hash(library), std::nullopt};
    // Content enters the store in two moves: it is staged first, and the staged result is what
    // gets published.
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
    // The parents must exist first, because creating a symlink makes the link alone.
    std::filesystem::create_directories(entry().parent_path());
    std::filesystem::create_directory_symlink(artifact(), entry());
    // Records that the link at this path belongs to the center, which together with the two rows
    // above makes it an applied skill.
    ASSERT_TRUE(sql("INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, "
                    "expected_target_path, expected_artifact_hash) VALUES ('claude', 'helper', ?1, "
                    "?2, '', '')",
                    center.id, entry().string())
                    .has_value());

    // Its body differs from the library's, so the agent's folder and the linked artifact can be
    // told apart once one replaces the other.
    const auto own = bundle("the agent's own\n");
    original.id = original_id;
    original.center_id = center.id;
    original.name = "helper";
    // The last value is create_root; false fits because the skills folder was made with the link
    // above.
    original.entry =
        AgentEntryPlan{"claude", home(), home() / ".claude/skills", entry(), artifact(), false};
    original.content_hash = content_contracts::content_hash(own);
    // The folder comes before the content stored in it, and the database row comes after both, so
    // the row describes something already on disk.
    ASSERT_TRUE(create_original_directory(original, *store).has_value());
    ASSERT_TRUE(store_agent_original_content(original, *store, own).has_value());
    auto inserted = with_immediate_transaction<TextFamily>(
        store->database(), [&](Connection& connection) -> MessageResult<void> {
          return insert_original_content(connection, original);
        });
    ASSERT_TRUE(inserted.has_value());
  }

  // The callbacks hold this, so the fixture must stay alive and in place for as long as the
  // context is used.
  OriginalRestoreContext context() {
    OriginalRestoreContext out;
    out.load_center_with_origin =
        [this](std::string_view id) -> MessageResult<std::optional<CenterSnapshot>> {
      if (id != center.id) return std::optional<CenterSnapshot>{};
      // Asks the database only whether the center still exists and then answers with the snapshot
      // in memory. That snapshot must therefore match the row build inserted; a deleted row gives
      // an empty answer.
      auto present = with_connection<TextFamily>(store->database(), [&](Connection& connection) {
        return text_result(connection.query_optional("SELECT id FROM centers WHERE id = ?1",
                                                     read_first_column<std::string>,
                                                     std::string(id)));
      });
      if (!present) return std::unexpected(present.error());
      if (!*present) return std::optional<CenterSnapshot>{};
      return std::optional<CenterSnapshot>(center);
    };
    // Accepts any plan, which leaves the link check below as the only one of these callbacks that
    // looks at the entry.
    out.validate_agent_entry_plan = [](const CenterSnapshot&,
                                       const AgentEntryPlan&) -> MessageResult<void> { return {}; };
    out.entry_is_managed_link = [this](const CenterSnapshot&,
                                       const AgentEntryPlan& plan) -> MessageResult<bool> {
      // The hook runs before the link is read. A child stopped at check 2 has therefore had one
      // answer and not yet received the second.
      if (on_check) on_check(++checks);
      return entry_links_to(plan.entry_path, artifact());
    };
    out.pending_scope = recovery::default_entry_scope_builder();
    return out;
  }

  // Takes the identity of whatever is at the entry now and dereferences it without a test, so the
  // entry must exist and the request must be built before the restore changes it.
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

  std::string mutation_state(const std::string& id = request_id) {
    auto state = with_connection<TextFamily>(store->database(), [&](Connection& connection) {
      return text_result(connection.query_optional("SELECT state FROM mutations WHERE id = ?1",
                                                   read_first_column<std::string>, id));
    });
    return state && *state ? **state : std::string("none");
  }

  std::int64_t count(const std::string& table) {
    auto rows = with_connection<TextFamily>(store->database(), [&](Connection& connection) {
      return text_result(
          connection.query_row("SELECT COUNT(*) FROM " + table, read_first_column<std::int64_t>));
    });
    return rows.value_or(-1);
  }
};

// In the second process: "<root>|<check to stop at>" (0: none) restores the original.
[[maybe_unused]] const bool helper_ran = [] {
  // Evaluated during initialisation of the globals, before main. The child leaves through _exit
  // and never reaches the tests.
  const char* argument = std::getenv(k_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  const std::filesystem::path root = text.substr(0, text.find('|'));
  const int stop = std::stoi(text.substr(text.find('|') + 1));
  auto opened = StateStore::open(root / "store", platform::create_process_host());
  // Does not call build: the parent has already laid out the root, and this fixture only attaches
  // to it.
  Fixture fixture;
  fixture.root = root;
  if (opened) fixture.store.emplace(std::move(*opened));
  // The store is touched only if it opened; otherwise the error branch leads to the same "failed"
  // report as an original that cannot be loaded.
  auto loaded = opened ? load_original_content(*fixture.store, original_id)
                       : std::unexpected(std::string("no store"));
  if (!loaded) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  fixture.original = *loaded;
  // Has to repeat the values from build, since the snapshot is not read back. The same body gives
  // the same hash and so the same artifact folder.
  fixture.center =
      CenterSnapshot{"center-1", ContentKind::skill, "helper",
                     content_contracts::content_hash(bundle("library\n")), std::nullopt};
  fixture.on_check = [stop](int check) {
    // Checks start at 1, so a stop of 0 never matches and the restore runs through.
    if (check != stop) return;
    corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
    corvane::test_support::wait_for_release();
  };
  // The request is made here, while the managed link is still at the entry, so its expected
  // identity is that of the link.
  auto done =
      store_restore_agent_original(*fixture.store, fixture.context(), fixture.restore_request());
  corvane::test_support::say_ready(done ? "finished" : "failed");
  ::_exit(0);
}();

class OriginalRecoveryRunTest : public persistence::test_support::TempRootTest,
                                public ::testing::WithParamInterface<int> {
 protected:
  // Compares the agent's home, the published content and the saved originals. Staging elsewhere
  // under the content root is not among the folders named.
  static DiskListing listing(const Fixture& f) {
    return disk_listing(f.root, {f.home(), f.store->content_root() / "sha256",
                                 f.store->content_root().parent_path() / k_agent_originals_folder});
  }
  // Closes the store before the child opens it and opens it again afterwards. The center and the
  // original stay in the fixture, so listings and recovery can go on with the same object.
  static std::string run(Fixture& f, int stop) {
    f.store.reset();
    const std::string outcome =
        run_child_until_killed(k_variable, f.root.string() + "|" + std::to_string(stop));
    auto opened = StateStore::open(f.root / "store", platform::create_process_host());
    EXPECT_TRUE(opened.has_value());
    if (opened) f.store.emplace(std::move(*opened));
    return outcome;
  }
};

TEST_P(OriginalRecoveryRunTest, TheDefaultRunSettlesTheRestoreAtEitherEnd) {
  const DiskListing& after = reference_listing("restore_agent_original", [&] {
    Fixture reference;
    reference.build(root_ / "reference");
    EXPECT_EQ(run(reference, 0), "finished");
    return listing(reference);
  });

  Fixture crashed;
  crashed.build(root_ / "crashed");
  // Taken after build and before the child starts, so it shows the managed link still in place.
  const DiskListing before = listing(crashed);
  ASSERT_NE(before, after);
  // With 0 the child completes and recovery meets a finished restore; with 2 it is killed halfway.
  ASSERT_EQ(run(crashed, GetParam()), GetParam() == 0 ? "finished" : "killed");
  expect_recovery_run_settles(*crashed.store, request_id, before, after,
                              [&] { return listing(crashed); });
}

// 2: the re-check after the copy was staged beside the entry; 0: the restore ran to its end.
INSTANTIATE_TEST_SUITE_P(StagedOrFinished, OriginalRecoveryRunTest, ::testing::Values(2, 0),
                         [](const auto& info) {
                           // Gives the suffixes "check_2" and "finished"; test names may hold only
                           // letters, digits and underscores.
                           return info.param == 0 ? std::string("finished")
                                                  : "check_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace corvane::persistence::recovery_run
