// A process killed at each journaled step of an ingest batch and of a managed removal: the next
// process's recovery run brings the store, the content folders and the version ledger to one of
// two ends (nothing changed, or the whole change made), leaves nothing listed as unfinished and
// nothing in the staging areas.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "../support/decision_fixture.hpp"
#include "../support/library_decorators.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/platform/process/run_owned_process.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::discovery {
namespace library_crash_test {

namespace fs = std::filesystem;
using persistence::Decision;

constexpr const char* crash_variable = "CORVANE_DISCOVERY_LIBRARY_CRASH";

// The content the child takes in for candidate `index`.
ContentBundle crash_bundle(const std::string& item_id, std::size_t index) {
  ContentBundle bundle;
  bundle.origin = item_id;
  bundle.name = "crash-" + std::to_string(index);
  bundle.directories = {"scripts"};
  bundle.files = {
      {"SKILL.md", "---\nname: crash-" + std::to_string(index) + "\n---\nBody\n", false},
      {"scripts/run.sh", "#!/bin/sh\necho " + std::to_string(index) + "\n", true},
  };
  return bundle;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

// In the second process: "<root>|<stop at>|ingest|<item ids>" takes the candidates in as one
// batch, "<root>|<stop at>|remove|<item id>" releases one; at the numbered call into the store it
// reports its pid and waits to be killed. A change that ends first reports how many calls it saw.
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(crash_variable);
  if (argument == nullptr) return false;
  const auto parts = split(argument, '|');
  const fs::path root = parts.at(0);
  const int stop_at = std::stoi(parts.at(1));
  auto store = persistence::StateStore::open(root, platform::create_process_host());
  auto lock = store ? store->acquire_mutation_lock()
                    : persistence::StoreResult<persistence::FileLockGuard>(
                          std::unexpected(persistence::StateStoreError::busy()));
  if (!lock) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  int seen = 0;
  testing::CallHook hook = [&](std::string_view) -> std::optional<std::string> {
    if (++seen == stop_at) {
      corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
      corvane::test_support::wait_for_release();
    }
    return std::nullopt;
  };
  lifecycle::ManagedLibraryPort port(
      *store,
      std::make_shared<testing::ObservedLibraryRepository>(
          std::make_shared<persistence::StateStoreLibraryRepository>(*store), hook),
      std::make_shared<testing::ObservedArtifactStore>(
          persistence::state_store_artifact_store(*store), hook),
      [] { return std::optional(testing::git_program()); });
  bool done = false;
  if (parts.at(2) == "ingest") {
    std::vector<ContentBundle> bundles;
    const auto ids = split(parts.at(3), ',');
    for (std::size_t i = 0; i < ids.size(); ++i) bundles.push_back(crash_bundle(ids[i], i));
    done = !port.ingest_batch(bundles).failure;
  } else {
    done = port.remove_managed_item(parts.at(3), UnmanagedDecision::ignored).has_value();
  }
  corvane::test_support::say_ready(done ? ("done:" + std::to_string(seen)).c_str() : "failed");
  ::_exit(0);
}();

class LibraryCrashTest : public testing::DecisionTest {
 protected:
  // A new store of its own for each interrupted run.
  void fresh_store() {
    service_.reset();
    roots_.push_back(std::make_unique<testing::TempDir>());
    parts_ = std::make_unique<testing::DiscoveryParts>(roots_.back()->path());
    build();
  }

  // Runs the change in a second process stopped at `step`; "done:<n>" when it ended first.
  std::string crash_at(const std::string& mode, const std::vector<std::string>& ids, int step) {
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    corvane::test_support::HelperChild child(
        crash_variable,
        roots_.back()->str() + "|" + std::to_string(step) + "|" + mode + "|" + joined);
    EXPECT_TRUE(child.started());
    const std::string ready = child.wait_ready(std::chrono::seconds(60));
    EXPECT_FALSE(ready.empty());
    EXPECT_NE(ready, "failed");
    if (ready.empty() || ready == "failed" || ready.starts_with("done:")) return ready;
    EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(ready)), SIGKILL), 0);
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), 128);
    return ready;
  }

  void recover() {
    auto recovered = lifecycle::recovery::recover_managed_state_with(parts_->store, {});
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_TRUE(unfinished().empty());
  }

  // The content store holds nothing but published artifacts and their modes.
  std::vector<std::string> published() {
    std::vector<std::string> hashes;
    const fs::path folder = parts_->store.content_root() / "sha256";
    if (!fs::exists(folder)) return hashes;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("v2-")) {
        hashes.push_back(entry.path().filename());
      }
    }
    std::ranges::sort(hashes);
    return hashes;
  }
  void expect_no_working_folders() {
    for (const char* folder : {".staging", ".removals", ".file-modes/.staging"}) {
      const fs::path path = parts_->store.content_root() / folder;
      if (fs::exists(path)) {
        EXPECT_TRUE(fs::is_empty(path)) << folder;
      }
    }
  }
  std::string skill_refs() {
    const fs::path repository = parts_->store.versions_repository();
    if (!fs::exists(repository)) return {};
    platform::ProcessCommand command = persistence::isolated_git_command(testing::git_program());
    command.arg("--git-dir=" + repository.native());
    command.args({"for-each-ref", "--format=%(refname)", "refs/skills/"});
    auto output = platform::run_owned_process(parts_->store.process_owner(), command);
    EXPECT_TRUE(output && output->exit_code == 0);
    return output ? output->stdout : std::string();
  }

  std::vector<std::unique_ptr<testing::TempDir>> roots_;
};

TEST_F(LibraryCrashTest, AnIngestBatchKilledAtAnyStepEndsNotStartedOrDone) {
  for (std::size_t size : {std::size_t{2}, lifecycle::k_flush_each_bundle_limit + 1}) {
    int steps = 0;
    for (int step = 1; steps == 0 && step < 80; ++step) {
      SCOPED_TRACE(::testing::Message() << size << " bundles, killed at call " << step);
      fresh_store();
      std::vector<std::string> names;
      for (std::size_t i = 0; i < size; ++i) names.push_back("s" + std::to_string(i));
      const std::string source = add_skills("batch-" + std::to_string(step), names);
      std::vector<std::string> ids;
      for (const auto& name : names) ids.push_back(item(source, name));

      const std::string ready = crash_at("ingest", ids, step);
      if (ready.starts_with("done:")) {
        steps = std::stoi(ready.substr(5));
        EXPECT_EQ(steps, step - 1);
        continue;
      }
      recover();
      // Staging comes before the journal: what a run killed earlier staged is named by no row,
      // and the recovery run sweeps it all the same.
      expect_no_working_folders();
      const bool taken_in = decision(ids[0]) == "managed";
      for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(decision(ids[i]), taken_in ? "managed" : "pending") << i;
        EXPECT_EQ(center_of(ids[i]).has_value(), taken_in) << i;
      }
      if (taken_in) {
        EXPECT_EQ(published().size(), size);
        EXPECT_EQ(count("SELECT count(*) FROM content_versions"), static_cast<int>(size));
        EXPECT_EQ(std::ranges::count(skill_refs(), '\n'), static_cast<long>(size));
      } else {
        EXPECT_TRUE(published().empty());
        EXPECT_EQ(count("SELECT count(*) FROM centers"), 0);
        EXPECT_EQ(skill_refs(), "");
      }
    }
    EXPECT_GT(steps, 5);
  }
}

TEST_F(LibraryCrashTest, AReleaseKilledAtAnyStepEndsNotStartedOrDone) {
  int steps = 0;
  for (int step = 1; steps == 0 && step < 40; ++step) {
    SCOPED_TRACE(::testing::Message() << "killed at call " << step);
    fresh_store();
    const std::string id = item(add_skills("release", {"writer"}), "writer");
    decide({{id, Decision::managed}});
    const CenterSnapshot center = *center_of(id);

    const std::string ready = crash_at("remove", {id}, step);
    if (ready.starts_with("done:")) {
      steps = std::stoi(ready.substr(5));
      EXPECT_EQ(steps, step - 1);
      continue;
    }
    recover();
    expect_no_working_folders();
    if (decision(id) == "managed") {
      EXPECT_EQ(center_of(id)->id, center.id);
      EXPECT_EQ(published(), std::vector<std::string>{center.artifact_hash});
    } else {
      EXPECT_EQ(decision(id), "ignored");
      EXPECT_FALSE(center_of(id));
      EXPECT_EQ(count("SELECT count(*) FROM centers"), 0);
      EXPECT_TRUE(published().empty());
    }
  }
  EXPECT_GT(steps, 4);
}

// The second candidate holds the content of the first's skill and joins it; killed at any step
// of the join, or of the later release of the joined candidate, recovery leaves the first
// origin's skill, content and version as they were, and the second either joined or outside.
TEST_F(LibraryCrashTest, AJoinAndTheReleaseOfTheJoinedOriginKilledAtAnyStepEndNotStartedOrDone) {
  for (const char* mode : {"ingest", "remove"}) {
    int steps = 0;
    for (int step = 1; steps == 0 && step < 60; ++step) {
      SCOPED_TRACE(::testing::Message() << mode << " killed at call " << step);
      fresh_store();
      const std::string first = item(add_skills("one", {"s0"}), "s0");
      const std::string second = item(add_skills("two", {"s0"}), "s0");
      auto center = parts_->managed_library->ingest(crash_bundle(first, 0));
      ASSERT_TRUE(center) << center.error().message();
      const bool releasing = std::string(mode) == "remove";
      if (releasing) {
        ASSERT_TRUE(parts_->managed_library->ingest(crash_bundle(second, 0)));
        ASSERT_EQ(center_of(second)->id, center->id);
      }

      const std::string ready = crash_at(mode, {second}, step);
      if (ready.starts_with("done:")) {
        steps = std::stoi(ready.substr(5));
        EXPECT_EQ(steps, step - 1);
        continue;
      }
      recover();
      expect_no_working_folders();
      EXPECT_EQ(center_of(first)->id, center->id);
      EXPECT_EQ(decision(first), "managed");
      EXPECT_EQ(published(), std::vector<std::string>{center->artifact_hash});
      EXPECT_EQ(count("SELECT count(*) FROM content_versions"), 1);
      EXPECT_EQ(std::ranges::count(skill_refs(), '\n'), 1);
      if (decision(second) == "managed") {
        EXPECT_EQ(center_of(second)->id, center->id);
      } else {
        EXPECT_EQ(decision(second), releasing ? "ignored" : "pending");
        EXPECT_FALSE(center_of(second));
      }
    }
    EXPECT_GT(steps, 3);
  }
}

}  // namespace library_crash_test
}  // namespace corvane::discovery
