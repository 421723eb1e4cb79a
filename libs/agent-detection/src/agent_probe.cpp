/*
 * Finds an agent's program and confirms that it runs. probe_agent_executable goes through names
 * and folders and takes the first candidate that is executable, exits with 0 for "--version" or
 * "--help", and is still the same file afterwards. One time budget, counted from `started`, covers
 * all candidates and runs of a probe. Whatever can't be settled on the way turns a final "not
 * found" into "probe failed".
 */
#include "corvane/agent_detection/agent_probe.hpp"

#include <cerrno>

#include "corvane/agent_detection/program_search.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/process/run_owned_process.hpp"
#include "text_util.hpp"

namespace corvane::agent_detection {
namespace {

using Clock = std::chrono::steady_clock;

// The defaults describe a failed run. `completed` means the process ended by itself with some exit
// code, not that it succeeded, and `timed_out` is set only on runs that did not complete.
struct RunResult {
  bool completed = false;
  int exit_code = -1;
  std::string version;
  bool timed_out = false;
};

RunResult run_once(const platform::ProcessOwner& owner, const std::string& program,
                   const std::string& argument, const std::string& path_env,
                   Clock::time_point started) {
  auto left = k_probe_budget - (Clock::now() - started);
  if (left <= Clock::duration::zero()) return {};  // the budget is spent: a failed run
  platform::ProcessCommand command(program);
  command.arg(argument).env("PATH", path_env);
  // A run gets its own limit or the rest of the budget, whichever is shorter. With 1 s left and a
  // longer run limit, it gets 1 s.
  command.timeout(std::min<std::chrono::nanoseconds>(k_probe_run_timeout, left));
  command.output_limit(k_probe_run_output_limit);
  auto output = platform::run_owned_process(owner, command);
  if (!output) {
    RunResult failed;
    // Kept apart from other failures because confirm_program repeats a run only after a time-out.
    failed.timed_out = output.error().code == platform::k_process_timed_out;
    return failed;
  }
  RunResult result{true, output->exit_code, {}, false};
  result.version = lossy_trimmed(output->stdout);
  // Some programs print their version on stderr, which is used only when stdout is blank. Both may
  // be blank, and the version is then empty.
  if (result.version.empty()) result.version = lossy_trimmed(output->stderr);
  return result;
}

// Confirms the program by "--version" (one repeat after a time-out), else "--help".
std::optional<std::string> confirm_program(const platform::ProcessOwner& owner,
                                           const std::string& program, const std::string& path_env,
                                           Clock::time_point started) {
  RunResult version = run_once(owner, program, "--version", path_env, started);
  if (!version.completed && version.timed_out) {
    version = run_once(owner, program, "--version", path_env, started);
  }
  if (version.completed && version.exit_code == 0) return version.version;
  RunResult help = run_once(owner, program, "--help", path_env, started);
  // An empty string means confirmed with no version known, and no value means not confirmed. A
  // program that exits with 2 for "--version" and 0 for "--help" is therefore still accepted.
  if (help.completed && help.exit_code == 0) return std::string();
  return std::nullopt;
}

}  // namespace

// Without "/" or "." a name can't lead out of the folder it is joined to. "my-cli2" passes, while
// "my_cli" and "cli.js" do not.
bool is_usable_cli_candidate(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

InspectedFile inspect_candidate(const std::string& path) {
  // The entry itself first: most candidates are not there at all, which one look settles.
  auto entry = platform::inspect_entry(path);
  if (!entry) {
    // These two errors prove that nothing is there. Others, such as a folder that may not be read,
    // leave the question open.
    if (entry.error().code == ENOENT || entry.error().code == ENOTDIR) return {};
    return {InspectedFile::Kind::uncertain, 0, {}};
  }
  // A link is followed, so the size and time are those of its target and change when the target is
  // updated.
  auto status = entry->is_symlink() ? platform::resolve_entry(path) : std::move(entry);
  if (status) {
    if (!platform::is_executable_file(path)) return {};
    return {InspectedFile::Kind::present, status->size, status->modified_ns};
  }
  // A link whose target is gone may come back: not a settled "absent".
  return {InspectedFile::Kind::uncertain, 0, {}};
}

std::optional<std::string> canonical_program_path(const std::string& path) {
  auto resolved = platform::real_path(path);
  if (!resolved) return std::nullopt;
  return resolved->native();
}

AgentProgramStatus probe_agent_executable(const platform::ProcessOwner& host,
                                          const std::vector<std::string>& cli_candidates,
                                          const std::vector<std::string>& search_directories,
                                          const EnvironmentView& environment) {
  if (cli_candidates.empty()) return AgentProgramStatus::probe_failed();
  auto started = Clock::now();
  platform::ProcessOwner owner = platform::register_process_owner(host);
  bool uncertain = false;
  // The order of names outranks the order of folders: the first name in the last folder is tried
  // before the second name in the first folder.
  for (const auto& name : cli_candidates) {
    if (!is_usable_cli_candidate(name)) {
      // An unusable name does not stop the search, but it rules out a settled "not found".
      uncertain = true;
      continue;
    }
    for (const auto& directory : search_directories) {
      for (const auto& path : candidate_program_paths(directory, name)) {
        // A spent budget ends the whole search, since any further run would fail at once.
        if (Clock::now() - started >= k_probe_budget) return AgentProgramStatus::probe_failed();
        InspectedFile first = inspect_candidate(path);
        if (first.kind == InspectedFile::Kind::absent) continue;
        if (first.kind == InspectedFile::Kind::uncertain) {
          uncertain = true;
          continue;
        }
        auto canonical = canonical_program_path(path);
        if (!canonical) {
          uncertain = true;
          continue;
        }
        // Built from the path as found, not the canonical one, so the folder put first is the one
        // where the program was found, even if that is a link.
        std::string path_env = agent_program_path_env(path, search_directories, environment);
        auto version = confirm_program(owner, path, path_env, started);
        if (!version) {
          uncertain = true;
          continue;
        }
        // A program may replace itself while it runs, for example by updating. If it had 4096
        // bytes before and 5000 after, the version just read may belong to the old file, so the
        // candidate is not reported.
        InspectedFile after = inspect_candidate(path);
        auto canonical_after = canonical_program_path(path);
        if (after.kind != InspectedFile::Kind::present || after.size != first.size ||
            after.modified != first.modified || canonical_after != canonical) {
          uncertain = true;
          continue;
        }
        return AgentProgramStatus::found(DetectedAgentProgram{path, *canonical, std::move(*version),
                                                              std::move(path_env), first.size,
                                                              first.modified});
      }
    }
  }
  return uncertain ? AgentProgramStatus::probe_failed() : AgentProgramStatus::not_found();
}

}  // namespace corvane::agent_detection
