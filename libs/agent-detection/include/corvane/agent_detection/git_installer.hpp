// Which Git installer the start-up step may offer, and the runner its processes use.
//
// Linux has no per-user installer the application could run, so the distribution advisor
// offers the distribution's own command ("sudo apt install git", ...) for the user to copy,
// after checking that its package manager answers "--version". Such a recommendation has no
// `program`: it is shown, never run by the application. Installers that the application may
// run (a recommendation with a `program`) come only from other advisors.
//
// The runner is thread-safe; the advisor is called by one operation at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/environment_view.hpp"
#include "corvane/base/error.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/platform/process/run_owned_process.hpp"

namespace corvane::agent_detection {

enum class GitInstallerKind {
  homebrew,
  xcode_command_line_tools,
  winget,
  apt,
  dnf,
  pacman,
  zypper
};

// "homebrew", "xcode-command-line-tools", "winget", "apt", "dnf", "pacman", "zypper".
std::string_view git_installer_kind_text(GitInstallerKind kind);

struct GitInstallRecommendation {
  std::string name;
  // Display text offered for copying; never parsed or run.
  std::string command;
  GitInstallerKind kind = GitInstallerKind::apt;
  // The verified program to run; empty when the application does not run this installer.
  std::string program;
  std::vector<std::string> arguments;
  // The installer only hands the work to the system and returns before Git is installed.
  bool awaits_system = false;

  friend bool operator==(const GitInstallRecommendation&,
                         const GitInstallRecommendation&) = default;
};

struct InstallerRunOutput {
  std::string stderr;
  int exit_code = 0;
};

inline constexpr std::size_t k_installer_output_limit = 32768;
inline constexpr std::chrono::seconds k_installer_timeout{900};

class GitInstallRunner {
 public:
  virtual ~GitInstallRunner() = default;
  // Errors carry the process runner's code.
  virtual base::Result<InstallerRunOutput> probe_program(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::nanoseconds timeout) = 0;
  virtual base::Result<InstallerRunOutput> run_installer(
      const GitInstallRecommendation& recommendation, const platform::CancelFlag& cancel) = 0;
  virtual bool has_retained_children() = 0;
};

// Runs everything under the Git prerequisite's own owner.
class OwnedGitInstallRunner final : public GitInstallRunner {
 public:
  explicit OwnedGitInstallRunner(platform::ProcessOwner owner) : owner_(std::move(owner)) {}
  base::Result<InstallerRunOutput> probe_program(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::nanoseconds timeout) override;
  base::Result<InstallerRunOutput> run_installer(const GitInstallRecommendation& recommendation,
                                                 const platform::CancelFlag& cancel) override;
  bool has_retained_children() override;

 private:
  platform::ProcessOwner owner_;
};

// True when the program answers "--version" with exit code 0 within 3 s.
bool probe_program_version(GitInstallRunner& runner, const std::string& program);

class GitInstallerAdvisor {
 public:
  virtual ~GitInstallerAdvisor() = default;
  // Best first; callers use the first entry.
  virtual std::vector<GitInstallRecommendation> recommend_git_installer(
      GitInstallRunner& runner) = 0;
};

// Reads /etc/os-release (ID and ID_LIKE) for the distribution's package manager and looks for
// it on PATH and in the system folders.
class DistributionGitInstallerAdvisor final : public GitInstallerAdvisor {
 public:
  explicit DistributionGitInstallerAdvisor(EnvironmentView environment = EnvironmentView::process(),
                                           std::filesystem::path os_release = "/etc/os-release");
  std::vector<GitInstallRecommendation> recommend_git_installer(GitInstallRunner& runner) override;

 private:
  EnvironmentView environment_;
  std::filesystem::path os_release_;
};

}  // namespace corvane::agent_detection
