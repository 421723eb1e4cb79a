/*
 * Finds out which package manager can install Git on this distribution and runs probes and
 * installers as owned child processes. The advisor reads the distribution ids from the os-release
 * file, matches them against a table of managers, then looks for the manager's program in the PATH
 * folders and the system directories. A program counts only after it has answered a version probe
 * through the runner it is given. The runner reduces a finished process to its stderr and exit
 * code, which is what its callers judge by.
 */
#include "corvane/agent_detection/git_installer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "corvane/agent_detection/agent_probe.hpp"
#include "corvane/agent_detection/program_search.hpp"

namespace corvane::agent_detection {
namespace {

struct PackageManager {
  GitInstallerKind kind;
  std::string_view name;
  std::string_view program;
  std::string_view command;
  std::initializer_list<std::string_view> distributions;
};

// The first row whose distributions hold an id wins, so an id belongs in one row only. The command
// is text for the user to run and is not executed here.
const PackageManager k_package_managers[] = {
    {GitInstallerKind::apt,
     "APT",
     "apt",
     "sudo apt install git",
     {"debian", "ubuntu", "linuxmint", "pop", "raspbian", "elementary", "kali"}},
    {GitInstallerKind::dnf,
     "DNF",
     "dnf",
     "sudo dnf install git",
     {"fedora", "rhel", "centos", "rocky", "almalinux", "ol"}},
    {GitInstallerKind::pacman,
     "pacman",
     "pacman",
     "sudo pacman -S git",
     {"arch", "manjaro", "endeavouros"}},
    {GitInstallerKind::zypper,
     "zypper",
     "zypper",
     "sudo zypper install git",
     {"opensuse", "suse", "sles", "opensuse-leap", "opensuse-tumbleweed"}},
};

std::string unquote(std::string value) {
  // The size test keeps front and back off an empty value and leaves a lone quote as it is. A
  // quoted "ubuntu debian" has 15 characters, so 13 are kept from index 1.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The distribution ids, own id first, then the ones it is like.
std::vector<std::string> distribution_ids(const std::filesystem::path& os_release) {
  // A file that cannot be opened yields no lines, so the list stays empty and nothing is
  // recommended.
  std::ifstream in(os_release);
  std::string line, id, like;
  while (std::getline(in, line)) {
    if (line.starts_with("ID=")) id = unquote(line.substr(3));
    if (line.starts_with("ID_LIKE=")) like = unquote(line.substr(8));
  }
  std::vector<std::string> ids;
  if (!id.empty()) ids.push_back(id);
  std::size_t i = 0;
  while (i < like.size()) {
    std::size_t end = like.find(' ', i);
    if (end == std::string::npos) end = like.size();
    // Skips the empty pieces that repeated spaces make. With ID=linuxmint and ID_LIKE="ubuntu
    // debian" the result is linuxmint, ubuntu, debian.
    if (end > i) ids.push_back(like.substr(i, end - i));
    i = end + 1;
  }
  return ids;
}

base::Result<InstallerRunOutput> run_for_stderr(const platform::ProcessOwner& owner,
                                                const platform::ProcessCommand& command,
                                                const platform::CancelFlag& cancel) {
  auto output = platform::run_owned_process(owner, command, cancel);
  // An error here means the run itself failed; a process that ended with a nonzero code is still a
  // value, and the caller must look at exit_code.
  if (!output) return std::unexpected(output.error());
  return InstallerRunOutput{std::move(output->stderr), output->exit_code};
}

}  // namespace

std::string_view git_installer_kind_text(GitInstallerKind kind) {
  switch (kind) {
    case GitInstallerKind::homebrew:
      return "homebrew";
    case GitInstallerKind::xcode_command_line_tools:
      return "xcode-command-line-tools";
    case GitInstallerKind::winget:
      return "winget";
    case GitInstallerKind::apt:
      return "apt";
    case GitInstallerKind::dnf:
      return "dnf";
    case GitInstallerKind::pacman:
      return "pacman";
    case GitInstallerKind::zypper:
      return "zypper";
  }
  return "apt";
}

base::Result<InstallerRunOutput> OwnedGitInstallRunner::probe_program(
    const std::string& program, const std::vector<std::string>& args,
    std::chrono::nanoseconds timeout) {
  platform::ProcessCommand command(program);
  command.args(args).timeout(timeout).output_limit(k_installer_output_limit);
  // No cancel flag is passed, unlike in run_installer, so the timeout is the limit set on a probe.
  return run_for_stderr(owner_, command, nullptr);
}

base::Result<InstallerRunOutput> OwnedGitInstallRunner::run_installer(
    const GitInstallRecommendation& recommendation, const platform::CancelFlag& cancel) {
  platform::ProcessCommand command(recommendation.program);
  command.args(recommendation.arguments)
      .timeout(k_installer_timeout)
      .output_limit(k_installer_output_limit)
      .job_object(!recommendation.awaits_system);
  return run_for_stderr(owner_, command, cancel);
}

bool OwnedGitInstallRunner::has_retained_children() {
  return platform::has_retained_children(owner_);
}

// A run error and a nonzero exit code both count as not usable. Each call may take up to the
// three-second timeout.
bool probe_program_version(GitInstallRunner& runner, const std::string& program) {
  auto output = runner.probe_program(program, {"--version"}, std::chrono::seconds(3));
  return output.has_value() && output->exit_code == 0;
}

DistributionGitInstallerAdvisor::DistributionGitInstallerAdvisor(EnvironmentView environment,
                                                                 std::filesystem::path os_release)
    : environment_(std::move(environment)), os_release_(std::move(os_release)) {}

std::vector<GitInstallRecommendation> DistributionGitInstallerAdvisor::recommend_git_installer(
    GitInstallRunner& runner) {
  std::vector<std::string> folders;
  // PATH folders come first, so the user's own order decides before the system directories are
  // tried.
  if (auto path = environment_.get("PATH")) folders = split_search_path(*path);
  for (const auto& folder : environment_.system_directories()) folders.push_back(folder);

  for (const auto& id : distribution_ids(os_release_)) {
    for (const auto& manager : k_package_managers) {
      bool matches = false;
      for (std::string_view distribution : manager.distributions) {
        matches = matches || distribution == id;
      }
      if (!matches) continue;
      for (const auto& folder : folders) {
        std::string candidate = candidate_program_paths(folder, manager.program).front();
        // Cheap file check first, so that no process is started for a folder without the program.
        if (inspect_candidate(candidate).kind != InspectedFile::Kind::present) continue;
        std::string program = canonical_program_path(candidate).value_or(candidate);
        // A copy that does not run is passed over, and the next folder may still hold a working
        // one.
        if (!probe_program_version(runner, program)) continue;
        // The program field is not filled in; build_snapshot reads an empty program as a command
        // to show and copy, and keeps the install action off.
        GitInstallRecommendation recommendation;
        recommendation.name = manager.name;
        recommendation.command = manager.command;
        recommendation.kind = manager.kind;
        // Installing needs the administrator; the user runs the command, not the application.
        return {recommendation};
      }
      // The first id that matches a manager settles the choice: if that manager is not found, the
      // later, merely similar ids are not tried.
      return {};
    }
  }
  return {};
}

}  // namespace corvane::agent_detection
