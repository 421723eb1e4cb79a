// Finding the Git program the whole application runs.
//
// Candidates: every absolute PATH entry joined with "git", then "/usr/bin/git" and
// "/usr/local/bin/git". Each is run with "--version" (3 s, 8,192 bytes) and the first that
// prints a valid version line wins. The locator keeps the answer; only `recheck` replaces it.
//
// The locator is thread-safe; probes run on the calling thread, never under its lock.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/environment_view.hpp"
#include "corvane/base/error.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::agent_detection {

struct SystemGit {
  std::string path;     // absolute, canonical where it could be resolved
  std::string version;  // the whole trimmed version line, "git version ..."

  friend bool operator==(const SystemGit&, const SystemGit&) = default;
};

using GitResult = base::Result<SystemGit>;

class SystemGitLocator {
 public:
  virtual ~SystemGitLocator() = default;
  // The stored answer; runs no process, except that a Git missing when last looked is looked for
  // again where a file now stands at one of the places searched (at most every few seconds).
  virtual GitResult current() = 0;
  // Searches again and stores the new answer.
  virtual GitResult recheck() = 0;
};

inline const std::vector<std::string>& default_fixed_git_candidates() {
  static const std::vector<std::string> candidates{"/usr/bin/git", "/usr/local/bin/git"};
  return candidates;
}

std::vector<std::string> git_executable_candidates(
    const EnvironmentView& environment,
    const std::vector<std::string>& fixed = default_fixed_git_candidates());
std::vector<std::string> dedupe_git_candidates(std::vector<std::string> candidates);
GitResult probe_git_candidates(const platform::ProcessOwner& owner,
                               const std::vector<std::string>& candidates);
bool is_valid_git_version_line(std::string_view line);

class DiscoveredSystemGit final : public SystemGitLocator {
 public:
  // `look_again_after`: how long a missing Git is not looked for again by current().
  DiscoveredSystemGit(platform::ProcessOwner owner, EnvironmentView environment,
                      std::vector<std::string> fixed,
                      std::chrono::milliseconds look_again_after = std::chrono::seconds(5));
  GitResult current() override;
  GitResult recheck() override;

 private:
  platform::ProcessOwner owner_;
  EnvironmentView environment_;
  std::vector<std::string> fixed_;
  std::vector<std::string> discovered_candidates_;
  std::mutex mutex_;
  GitResult result_;
  // When a missing Git was last looked for by current().
  std::optional<std::chrono::steady_clock::time_point> last_look_;
  std::chrono::milliseconds look_again_after_;
};

// Discovery at start-up: probes with the root owner and never fails (a missing Git is stored).
std::shared_ptr<SystemGitLocator> discover_system_git(
    const platform::ProcessOwner& root, EnvironmentView environment = EnvironmentView::process(),
    std::vector<std::string> fixed = default_fixed_git_candidates());

}  // namespace corvane::agent_detection
