// Helpers of the Git source tests: real repositories made with git (commits, SHA-256 object
// format, links, submodule entries, LFS pointers), a Git locator that answers the system's git,
// fake git programs for outputs real Git never prints, and a cache root with a process owner.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../test_support.hpp"
#include "corvane/agent_detection/system_git.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/source_providers/git/git_access.hpp"
#include "corvane/source_providers/git/git_repository_cache.hpp"

namespace corvane::source_providers::testing {

// The system's git, absolute.
inline std::filesystem::path system_git() {
  static const std::filesystem::path path = [] {
    auto found = run_command("command -v git");
    std::string text = found ? *found : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return std::filesystem::path(text.empty() ? "/usr/bin/git" : text);
  }();
  return path;
}

class FixedGitLocator final : public agent_detection::SystemGitLocator {
 public:
  explicit FixedGitLocator(std::filesystem::path program) : program_(std::move(program)) {}
  agent_detection::GitResult current() override {
    if (program_.empty()) {
      return std::unexpected(base::Error{"git_missing", "Git was not found on this computer"});
    }
    return agent_detection::SystemGit{program_.string(), "git version 2"};
  }
  agent_detection::GitResult recheck() override { return current(); }

 private:
  std::filesystem::path program_;
};

// A work repository made in the test. Every git call runs without the user's configuration.
class GitRepo {
 public:
  GitRepo(std::filesystem::path path, std::string_view object_format = "sha1")
      : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    git("init -q -b main --object-format=" + std::string(object_format));
  }

  const std::filesystem::path& path() const { return path_; }
  std::string url() const { return path_.string(); }

  // Runs git in the repository; fails the test when git fails.
  std::string git(const std::string& args) const {
    auto output = run_command(
        git_command(path_, "-c user.name=Test -c user.email=test@test " + args + " 2>/dev/null"));
    EXPECT_TRUE(output.has_value()) << args;
    return output.value_or("");
  }

  void write(const std::string& relative, const std::string& bytes, bool executable = false) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::remove(file);
    std::ofstream(file, std::ios::binary) << bytes;
    ::chmod(file.c_str(), executable ? 0755 : 0644);
  }
  void skill(const std::string& folder, const std::string& description = "A skill") const {
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    write(prefix + "SKILL.md", "---\nname: x\ndescription: " + description + "\n---\nBody\n");
  }
  void symlink(const std::string& target, const std::string& relative) const {
    std::filesystem::create_directories((path_ / relative).parent_path());
    std::filesystem::create_symlink(target, path_ / relative);
  }
  void remove(const std::string& relative) const { std::filesystem::remove_all(path_ / relative); }
  // A submodule entry (gitlink) pointing at `commit`, without a .gitmodules file.
  void submodule_entry(const std::string& relative, const std::string& commit) const {
    git("update-index --add --cacheinfo 160000," + commit + "," + relative);
  }

  // Commits everything (or only what is staged already) and answers the new commit id.
  std::string commit(const std::string& message = "change", bool add_all = true) const {
    if (add_all) git("add -A");
    git("commit -q --allow-empty -m " + shell_quote(message));
    return head();
  }
  std::string head() const {
    std::string id = git("rev-parse HEAD");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

 private:
  std::filesystem::path path_;
};

// An executable script standing in for git.
inline std::filesystem::path fake_git(const TempDir& dir, const std::string& name,
                                      const std::string& body) {
  const std::filesystem::path script = dir.write(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

// A cache root and the Git access of a provider over it.
struct GitCacheFixture {
  TempDir dir;
  platform::ProcessOwner owner = platform::create_process_host();
  std::filesystem::path cache_root = dir.path() / "git-cache";

  GitAccessContext context(std::filesystem::path program = system_git()) const {
    return GitAccessContext{
        cache_root, std::make_shared<FixedGitLocator>(std::move(program)), owner, {}};
  }
  std::filesystem::path cache_path(const std::string& name = "source") const {
    return cache_root / (name + ".git");
  }
  // Stage folders of any kind left in the cache root.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache_root, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("repository-stage-") || name.starts_with("browse-stage-")) {
        found.push_back(name);
      }
    }
    return found;
  }
};

inline std::string error_text(const SourceObservationError& error) { return error.describe(); }

}  // namespace corvane::source_providers::testing
