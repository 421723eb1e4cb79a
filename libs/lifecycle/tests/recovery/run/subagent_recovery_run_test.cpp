// A subagent configuration killed once its native files are written, while the service checks
// the request again before the commit, is settled by the store's recovery run with its
// defaults; so is one that ran to its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "corvane/lifecycle/native_config/subagent_configuration.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "recovery_run_support.hpp"

namespace corvane::lifecycle::recovery_run {
namespace subagent_recovery_run_test {

namespace fs = std::filesystem;
using content_contracts::NativeConfigContent;

constexpr const char* k_variable = "CORVANE_RECOVERY_RUN_SUBAGENTS";
constexpr const char* k_request_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a71";

// An edited role file and a new one in a folder that does not exist yet.
SubagentConfigurationRequest request(const fs::path& home) {
  SubagentConfigurationRequest out;
  out.request_id = k_request_id;
  out.fingerprint = "print";
  auto add = [&](const std::string& relative, std::optional<NativeConfigContent> before,
                 NativeConfigContent after, std::optional<std::string> observed) {
    NativeFileChange change;
    change.home_path = home;
    change.path = home / relative;
    change.before = std::move(before);
    change.after = std::move(after);
    change.observed = std::move(observed);
    out.native_changes.push_back(std::move(change));
  };
  add("a/role.md", NativeConfigContent::whole_text("old role"),
      NativeConfigContent::whole_text("new role"), "old role");
  add("n/new.md", std::nullopt, NativeConfigContent::whole_text("brand new"), std::nullopt);
  return out;
}

// In the second process: "<base>|<hook call to stop at>" (0: none).
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(k_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  const fs::path base = text.substr(0, text.find('|'));
  const int stop = std::stoi(text.substr(text.find('|') + 1));
  auto store = persistence::StateStore::open(base / "store", platform::create_process_host());
  if (!store) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  int calls = 0;
  auto hook = [&]() -> base::MessageResult<void> {
    if (++calls == stop) {
      corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
      corvane::test_support::wait_for_release();
    }
    return {};
  };
  auto done = native_config::store_configure_subagents(*store, request(base / "home"), hook,
                                                       recovery::default_entry_scope_builder());
  corvane::test_support::say_ready(done && !done->cleanup_pending ? "finished" : "failed");
  ::_exit(0);
}();

class SubagentRecoveryRunTest : public persistence::test_support::TempRootTest {
 protected:
  void build(const fs::path& base) {
    fs::create_directories(base / "home/a");
    std::ofstream(base / "home/a/role.md", std::ios::binary) << "old role";
    auto opened = persistence::StateStore::open(base / "store", platform::create_process_host());
    ASSERT_TRUE(opened.has_value());
  }
  static DiskListing listing(const fs::path& base) { return disk_listing(base, {base / "home"}); }
  static std::string run(const fs::path& base, int stop) {
    return run_child_until_killed(k_variable, base.string() + "|" + std::to_string(stop));
  }
};

TEST_F(SubagentRecoveryRunTest, TheDefaultRunSettlesTheConfigurationAtEitherEnd) {
  build(root_ / "reference");
  ASSERT_EQ(run(root_ / "reference", 0), "finished");
  const DiskListing after = listing(root_ / "reference");

  // Stopped at the second check, after the files were written and before the commit.
  const fs::path crashed = root_ / "crashed";
  build(crashed);
  const DiskListing before = listing(crashed);
  ASSERT_NE(before, after);
  ASSERT_EQ(run(crashed, 2), "killed");
  auto store = persistence::StateStore::open(crashed / "store", platform::create_process_host());
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(journal_entry(*store, k_request_id).state, "prepared");
  expect_recovery_run_settles(*store, k_request_id, before, after,
                              [&] { return listing(crashed); });

  // A finished configuration is left as it is.
  auto finished =
      persistence::StateStore::open(root_ / "reference/store", platform::create_process_host());
  ASSERT_TRUE(finished.has_value());
  expect_recovery_run_settles(*finished, k_request_id, before, after,
                              [&] { return listing(root_ / "reference"); });
}

}  // namespace subagent_recovery_run_test
}  // namespace corvane::lifecycle::recovery_run
