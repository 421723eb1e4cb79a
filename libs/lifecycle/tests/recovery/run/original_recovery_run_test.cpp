// Restoring a saved agent original (the managed link replaced by the agent's own folder again)
// killed at the re-check after the copy was staged, or run to its end, is settled by the store's
// recovery run with its defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "../../originals/original_restore_fixture.hpp"
#include "corvane/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/lifecycle/originals/original_restore.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "recovery_run_support.hpp"

namespace corvane::lifecycle::recovery_run {
namespace original_recovery_run_test {

using namespace originals;
using namespace originals::restore_fixture;

constexpr const char* k_variable = "CORVANE_RECOVERY_RUN_ORIGINAL";

// In the second process: "<root>|<check to stop at>" (0: none) restores the original.
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(k_variable);
  // When the variable is unset, this initializer yields false and the process goes on to run its
  // tests. When it is set, each path below ends in _exit during static initialization, so the
  // child never reaches main or a test.
  if (argument == nullptr) return false;
  const std::string text = argument;
  // The text is cut at its first bar: "/tmp/a|2" gives the root "/tmp/a" and stop 2, so the root
  // itself must not hold a bar.
  const std::filesystem::path root = text.substr(0, text.find('|'));
  const int stop = std::stoi(text.substr(text.find('|') + 1));
  auto opened = persistence::StateStore::open(root / "store", platform::create_process_host());
  Fixture fixture;
  fixture.root = root;
  // The move empties the store inside `opened`, not `opened` itself, so the check on the next line
  // still tells whether the open succeeded.
  if (opened) fixture.store.emplace(std::move(*opened));
  auto loaded = opened ? load_original_content(*fixture.store, original_id)
                       : std::unexpected(std::string("no store"));
  if (!loaded) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  // The child doesn't call build(): the parent already did, on the same root. What the restore
  // needs from the fixture is therefore filled in by hand here.
  fixture.original = *loaded;
  fixture.center = persistence::CenterSnapshot{
      "center-1", persistence::ContentKind::skill, "helper",
      content_contracts::content_hash(bundle("library\n")), std::nullopt};
  fixture.on_check = [stop](int check) {
    if (check != stop) return;
    // The pid goes out before the wait, so the parent's SIGKILL lands while the restore stands
    // still inside this check and the disk stays as it was at that point.
    corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
    corvane::test_support::wait_for_release();
  };
  auto done = store_restore_agent_original(*fixture.store,
                                           fixture.context(recovery::default_entry_scope_builder()),
                                           fixture.restore_request());
  corvane::test_support::say_ready(done ? "finished" : "failed");
  ::_exit(0);
}();

class OriginalRecoveryRunTest : public persistence::test_support::TempRootTest,
                                public ::testing::WithParamInterface<int> {
 protected:
  // Reads the content root through the open store, so it may only be called while f.store holds
  // one; run() reopens it for that reason.
  static DiskListing listing(const Fixture& f) {
    return disk_listing(f.root, {f.home(), f.store->content_root() / "sha256",
                                 f.store->content_root().parent_path() / k_agent_originals_folder});
  }
  static std::string run(Fixture& f, int stop) {
    // The parent lets go of its store before the child opens the same one, and opens it afresh
    // afterwards to see what the child left.
    f.store.reset();
    const std::string outcome =
        run_child_until_killed(k_variable, f.root.string() + "|" + std::to_string(stop));
    auto opened = persistence::StateStore::open(f.root / "store", platform::create_process_host());
    EXPECT_TRUE(opened.has_value());
    if (opened) f.store.emplace(std::move(*opened));
    return outcome;
  }
};

TEST_P(OriginalRecoveryRunTest, TheDefaultRunSettlesTheRestoreAtEitherEnd) {
  // The lambda runs only on the first call with this key in the process; a later parameter gets
  // the stored listing, which holds strings and so outlives the reference's folder.
  const DiskListing& after = reference_listing("restore_agent_original", [&] {
    Fixture reference;
    reference.build(root_ / "reference");
    EXPECT_EQ(run(reference, 0), "finished");
    return listing(reference);
  });

  Fixture crashed;
  crashed.build(root_ / "crashed");
  const DiskListing before = listing(crashed);
  // If the two listings were equal, the comparison after recovery would pass whichever end it
  // reached.
  ASSERT_NE(before, after);
  ASSERT_EQ(run(crashed, GetParam()), GetParam() == 0 ? "finished" : "killed");
  // The journal row is looked up by request_id. Without such a row the state reads "none", which
  // fails the helper's first assertion.
  expect_recovery_run_settles(*crashed.store, request_id, before, after,
                              [&] { return listing(crashed); });
}

// 2: the re-check after the copy was staged beside the entry; 0: the restore ran to its end.
INSTANTIATE_TEST_SUITE_P(StagedOrFinished, OriginalRecoveryRunTest, ::testing::Values(2, 0),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores here, and
                           // names must differ: 0 gives "finished", 2 gives "check_2".
                           return info.param == 0 ? std::string("finished")
                                                  : "check_" + std::to_string(info.param);
                         });

}  // namespace original_recovery_run_test
}  // namespace corvane::lifecycle::recovery_run
