// Fixtures of the snapshot Git tests: snapshot format checks that follow the path rule and the
// digest of the snapshot format closely enough for the repositories' behaviour, a valid
// binding, a private root folder, and a few direct Git calls for building what the system
// never writes itself (bad trees, symbolic references).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/host_services/private_files.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/platform/git/git_command.hpp"

namespace corvane::host_services::testing {

namespace fs = std::filesystem;

inline const fs::path k_git = "/usr/bin/git";

// The snapshot format's rules as far as these tests need them: the path rule without Unicode
// folding, a snapshot that is invalid when it holds a file named "INVALID", and the digest.
class TestFormatChecks final : public SnapshotFormatChecks {
 public:
  std::expected<void, SnapshotFormatError> validate_safe_relative_path(
      std::string_view path) const override {
    auto unsafe = std::unexpected(SnapshotFormatError::invalid("unsafe_path"));
    if (path.empty() || path.find('\\') != std::string_view::npos) return unsafe;
    std::size_t start = 0;
    for (;;) {
      std::size_t end = path.find('/', start);
      std::string_view segment =
          path.substr(start, end == std::string_view::npos ? end : end - start);
      if (segment.empty() || segment.size() > 255 || segment == "." || segment == "..") {
        return unsafe;
      }
      if (segment.back() == ' ' || segment.back() == '.') return unsafe;
      std::string lower(segment);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == ".git") return unsafe;
      for (unsigned char c : segment) {
        if (c < 0x20 || c == 0x7f ||
            std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos) {
          return unsafe;
        }
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return {};
  }

  std::expected<void, SnapshotFormatError> check_snapshot(
      const SnapshotFileMap& files) const override {
    if (files.contains("INVALID"))
      return std::unexpected(SnapshotFormatError::invalid("test_invalid"));
    return {};
  }

  std::string snapshot_digest(const SnapshotFileMap& files) const override {
    if (throw_on_digest.load()) throw std::runtime_error("digest failed");
    base::Sha256 hash;
    hash.update(std::string_view("account-snapshot-v1\0", 20));
    auto length = [&hash](std::uint64_t value) {
      std::string bytes(8, '\0');
      for (int i = 7; i >= 0; --i, value >>= 8)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
      hash.update(bytes);
    };
    for (const auto& [path, file] : files) {
      length(path.size());
      hash.update(path);
      hash.update(std::string_view(file.executable ? "\1" : "\0", 1));
      length(file.bytes.size());
      hash.update(file.bytes);
    }
    return hash.finish_hex();
  }

  mutable std::atomic<bool> throw_on_digest{false};
};

inline std::string account_id(char digit = 'a') { return std::string(64, digit); }

// A revision the test knows to be one (a commit it made, or a fixed text).
inline sync_contracts::GitRevision git_revision(const std::string& text) {
  return sync_contracts::GitRevision::parse(text).value();
}

inline SnapshotSyncBinding test_binding(std::uint64_t generation = 1, char digit = 'a') {
  std::string id = account_id(digit);
  return SnapshotSyncBinding{
      id, "https://sync.example.test",
      "https://git.example.test/m-" + id.substr(0, 32) + "/center-library.git", generation};
}

// An automatic synchronization's record of the test binding from `local` to `candidate`, of the
// device "eee…", with nothing else set.
inline SnapshotPendingSync pending_record(const std::string& local, const std::string& candidate) {
  return SnapshotPendingSync{1,
                             test_binding(),
                             std::string(32, 'e'),
                             std::nullopt,
                             git_revision(local),
                             git_revision(candidate),
                             std::nullopt,
                             std::nullopt,
                             std::nullopt};
}

// A small valid snapshot; `variant` changes its content.
inline SnapshotFileMap sample_files(const std::string& variant = "one") {
  return SnapshotFileMap{
      {"repository.json", {"{\"formatVersion\":1}\n", false}},
      {"skills/demo/SKILL.md", {"# Demo " + variant + "\n", false}},
      {"skills/demo/content/scripts/run.sh", {"#!/bin/sh\necho " + variant + "\n", true}},
  };
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A private data folder, removed after the test.
class DataFolder {
 public:
  DataFolder() {
    auto made = TempDirectory::create();
    EXPECT_TRUE(made);
    if (made) dir_.emplace(std::move(*made));
  }
  const fs::path& path() const { return dir_->path(); }

 private:
  std::optional<TempDirectory> dir_;
};

class SnapshotRepositoryTest : public ::testing::Test {
 protected:
  SnapshotGitResult<std::shared_ptr<LocalSnapshotRepository>> open(
      const SnapshotSyncBinding& binding = test_binding()) {
    return open_account_sync_repository(k_git, owner_, data_.path(), binding, checks_);
  }

  std::shared_ptr<LocalSnapshotRepository> open_ok(
      const SnapshotSyncBinding& binding = test_binding()) {
    auto repository = open(binding);
    EXPECT_TRUE(repository) << (repository ? "" : repository.error().text());
    return repository ? *repository : nullptr;
  }

  fs::path repository_path(const SnapshotSyncBinding& binding = test_binding()) const {
    return data_.path() / "account-sync" / (repository_key(binding) + ".git");
  }

  // Git straight on a repository folder, for what the system never does itself; it must exit
  // with 0.
  std::string git(const fs::path& repository, std::initializer_list<std::string> arguments,
                  std::string input = {}) {
    return git_args(repository, std::vector<std::string>(arguments), std::move(input));
  }

  std::string commit(LocalSnapshotRepository& repository, const SnapshotFileMap& files,
                     std::vector<std::string> parents = {}, std::string message = "Save",
                     std::int64_t time = 1'700'000'000) {
    auto written = repository.write_snapshot_commit(files, parents, {std::move(message), time});
    EXPECT_TRUE(written) << (written ? "" : written.error().text());
    return written.value_or("");
  }

  // A blob, a tree or a commit written straight into a repository; its id.
  std::string blob(const fs::path& repository, const std::string& bytes) {
    return git(repository, {"hash-object", "-w", "--stdin"}, bytes).substr(0, 40);
  }
  std::string tree(const fs::path& repository, const std::string& mktree_input) {
    return git(repository, {"mktree", "--missing"}, mktree_input).substr(0, 40);
  }
  std::string raw_commit(const fs::path& repository, const std::string& tree_id,
                         std::vector<std::string> parents = {}) {
    std::vector<std::string> arguments = {"commit-tree", tree_id};
    for (const auto& parent : parents) {
      arguments.push_back("-p");
      arguments.push_back(parent);
    }
    return git_args(repository, arguments, "raw\n").substr(0, 40);
  }
  std::string git_args(const fs::path& repository, const std::vector<std::string>& arguments,
                       std::string input = {}) {
    platform::ProcessCommand command(k_git);
    command.arg("--git-dir=" + repository.native()).args(arguments);
    command.env("GIT_CONFIG_NOSYSTEM", "1").env("GIT_CONFIG_GLOBAL", "/dev/null");
    for (const char* key : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) command.env(key, "Test");
    for (const char* key : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
      command.env(key, "test@example.invalid");
    }
    command.stdin(std::move(input));
    auto output = platform::run_owned_process(owner_, command);
    EXPECT_TRUE(output && output->exit_code == 0) << (output ? output->stderr : "");
    return output ? output->stdout : "";
  }

  DataFolder data_;
  platform::ProcessOwner owner_ = platform::create_process_host();
  std::shared_ptr<TestFormatChecks> checks_ = std::make_shared<TestFormatChecks>();
};

inline std::string error_text(const SnapshotGitError& error) { return error.text(); }

// The value of a result that must have succeeded.
template <typename T>
T value_of(SnapshotGitResult<T> result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().text());
  return result ? std::move(*result) : T{};
}

template <typename T>
std::string code_of(const SnapshotGitResult<T>& result) {
  return result ? std::string("ok") : result.error().text();
}

}  // namespace corvane::host_services::testing
