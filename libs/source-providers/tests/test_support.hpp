// Helpers of the source-provider tests: temporary folder trees, skill folders, running git, and
// a progress sink that records batches and can refuse one.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/platform/testing/permissions_bind.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers::testing {

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Runs a shell command; answers its standard output, or none when it failed.
inline std::optional<std::string> run_command(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), n);
  }
  const int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status)) return std::nullopt;
  // check-ignore answers 1 when nothing is ignored; that is still an answer.
  if (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1) return std::nullopt;
  return output;
}

// git without the user's or the system's configuration.
inline std::string git_command(const std::filesystem::path& repository, const std::string& args) {
  return "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C " +
         shell_quote(repository.string()) + " " + args;
}

using test_support::running_as_root;
using test_support::where_permissions_bind;

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-sp-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    // The walks report canonical paths; the temporary folder may lie behind a link.
    path_ = std::filesystem::canonical(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    // Give back permissions a test took away, so removal can descend.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(path_.c_str(), 0755);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  std::filesystem::path write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::filesystem::path mkdir(const std::string& relative) const {
    std::filesystem::create_directories(path_ / relative);
    return path_ / relative;
  }
  // A skill folder with a manifest carrying `description`, and one more file.
  std::filesystem::path skill(const std::string& relative,
                              const std::string& description = "A skill") const {
    const std::string prefix = relative.empty() ? std::string() : relative + "/";
    write(prefix + "SKILL.md", "---\nname: skill\ndescription: " + description + "\n---\nBody\n");
    write(prefix + "notes.txt", "notes\n");
    return relative.empty() ? path_ : path_ / relative;
  }
  void symlink(const std::string& target, const std::string& relative) const {
    std::filesystem::create_directories((path_ / relative).parent_path());
    std::filesystem::create_symlink(target, path_ / relative);
  }

 private:
  std::filesystem::path path_;
};

// The record as the store would hand it back to the provider `provider_id`.
inline SavedSourceRecord saved_record(std::string_view provider_id,
                                      const ProviderSourceRecord& record) {
  return SavedSourceRecord{content_contracts::source_id(provider_id, record.provider_key),
                           record.provider_key,
                           record.name,
                           record.locator,
                           record.revision,
                           record.provider_state,
                           record.metadata};
}

// Records every batch; refuses the batch with the given 1-based number (0: never).
class RecordingSink final : public ProgressSink {
 public:
  explicit RecordingSink(std::size_t fail_on = 0, std::string code = "invalid_provider_result")
      : fail_on_(fail_on), code_(std::move(code)) {}

  std::expected<void, SourceProviderError> report(ProgressBatch batch) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    batches_.push_back(std::move(batch));
    if (calls_ == fail_on_) {
      return std::unexpected(SourceProviderError::make(code_, "sink refused the batch", false));
    }
    return {};
  }

  std::vector<ProgressBatch> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t fail_on_;
  std::string code_;
  std::size_t calls_ = 0;
  std::vector<ProgressBatch> batches_;
};

}  // namespace corvane::source_providers::testing
