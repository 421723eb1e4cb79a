// A real account snapshot repository in a private folder and Git's own three-way text merge,
// for tests that keep snapshots as Git trees and merge what they read back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/host_services/private_files.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/host_services/snapshot_git/text_merge.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::membership_sync::testing {

// The repository and the merger both run this one binary, so a test needs Git installed at exactly
// this path.
inline const std::filesystem::path k_git = "/usr/bin/git";

inline host_services::SnapshotSyncBinding repository_binding(std::uint64_t generation = 1,
                                                             char account = 'a') {
  // The account is one character repeated 64 times, and the remote's name takes the first 32 of
  // them: 'b' gives another id and another remote, while a new generation changes the last field
  // alone.
  const std::string id(64, account);
  return {id, "https://sync.example.test",
          "https://git.example.test/m-" + id.substr(0, 32) + "/center-library.git", generation};
}

// Git's merge, counting its calls.
class CountingTextMerger final : public host_services::SnapshotTextMerger {
 public:
  CountingTextMerger(std::filesystem::path git, platform::ProcessOwner owner)
      : git_(std::move(git), std::move(owner)) {}
  std::expected<host_services::TextMergeOutcome, snapshot_format::SnapshotFormatError> merge_text(
      std::string_view base, std::string_view local, std::string_view remote) const override {
    // Counted before the call, so a merge that fails counts too.
    ++calls;
    return git_.merge_text(base, local, remote);
  }
  // Mutable because merge_text is const; tests read it and set it back to 0 between merges they
  // count apart.
  mutable std::atomic<int> calls{0};

 private:
  host_services::GitTextMerger git_;
};

class GitSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = host_services::TempDirectory::create();
    // A fatal failure here makes GoogleTest skip the test body, so tests may use data_ and
    // repository_ unchecked.
    ASSERT_TRUE(made);
    data_.emplace(std::move(*made));
    repository_ = open_repository(repository_binding());
    ASSERT_TRUE(repository_);
  }

  std::shared_ptr<host_services::LocalSnapshotRepository> open_repository(
      const host_services::SnapshotSyncBinding& binding) {
    auto opened = host_services::open_account_sync_repository(
        k_git, owner_, data_->path(), binding, host_services::snapshot_format_checks());
    // ASSERT_TRUE needs a function that returns void, so a failure is only recorded here; the
    // caller gets null and must check for it.
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    return opened ? *opened : nullptr;
  }

  // Writes the files as a commit (on `parents`) and gives its revision.
  std::string commit(const snapshot_format::SnapshotFiles& files,
                     std::vector<std::string> parents = {}, std::int64_t time = 1'700'000'000,
                     host_services::LocalSnapshotRepository* repository = nullptr) {
    auto& into = repository != nullptr ? *repository : *repository_;
    auto written = into.write_snapshot_commit(files, parents, {"Test snapshot", time});
    EXPECT_TRUE(written) << (written ? "" : written.error().text());
    return written ? *written : std::string();
  }

  // The files as the repository gives them back.
  snapshot_format::SnapshotFiles tree(const std::string& revision) {
    // Reads from the fixture's own repository, even if commit() wrote the revision into another
    // one.
    auto read = repository_->read_snapshot_tree(revision);
    EXPECT_TRUE(read) << (read ? "" : read.error().text());
    return read ? *read : snapshot_format::SnapshotFiles{};
  }

  snapshot_format::SnapshotFiles through_git(const snapshot_format::SnapshotFiles& files) {
    return tree(commit(files));
  }

  // Members are built in this order: owner_ must come before merger_, whose initializer reads it.
  // They go in reverse, so repository_ gives up its reference before data_ is destroyed.
  platform::ProcessOwner owner_ = platform::create_process_host();
  std::optional<host_services::TempDirectory> data_;
  std::shared_ptr<host_services::LocalSnapshotRepository> repository_;
  CountingTextMerger merger_{k_git, owner_};
};

}  // namespace corvane::membership_sync::testing
