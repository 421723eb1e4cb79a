/*
 * Checks that a detected program behaves as its adapter expects, and runs jobs with it.
 * verify_agent_invocation runs the adapter's probe in a temporary folder, looks for fragments in
 * the output, runs a safety probe if the adapter gives one, and keeps the fragments found in a
 * ProbeCache under a key made of the program's identity. build_agent_job_command writes a plan's
 * files, runs its command and turns process errors into invocation error kinds. In both, PATH
 * comes from detection, and a plan that sets or removes PATH is refused.
 */
#include "corvane/agent_detection/agent_job.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "corvane/agent_detection/program_search.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/unique_fd.hpp"
#include "corvane/platform/process/process_command.hpp"
#include "text_util.hpp"

namespace corvane::agent_detection {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_probe_failed = "agent_probe_failed";

// ASCII case is ignored, so a plan that names "Path" is refused just like one that names "PATH".
bool is_path_name(std::string_view name) {
  return platform::env_key_eq_ignore_ascii_case(name, "PATH");
}

// Plain names only: no root, no ".." anywhere, no leading "."; "\" is a name character that
// other systems would split at, so it is refused too.
bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return false;
  }
  // `first` holds until a non-empty component has been passed, and `any` records that a real name
  // was seen. "a/./b.txt" passes, "./a" fails on its first part, and "a/../b" fails at "..".
  bool first = true;
  bool any = false;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part == "..") return false;
    if (part == "." && first) return false;
    if (!part.empty() && part != ".") any = true;
    if (!part.empty()) first = false;
    i = end + 1;
  }
  return any;
}

// Parent folders are not created, so "sub/a.txt" can be written only where "sub" already exists.
// The file is created readable and writable by its owner alone.
bool write_plan_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Never through a link: the folder is ours, and nothing in it may redirect a write. A later
  // file of the same name replaces an earlier one, as the plan lists them.
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  const bool written = platform::write_all_fd(fd.get(), contents).has_value();
  // release() hands the descriptor over so that UniqueFd does not close it a second time. The
  // close comes first in the expression, so it happens even after a failed write, and its result
  // counts because some write errors are reported only at close.
  return ::close(fd.release()) == 0 && written;
}

}  // namespace

// Returns a copy, so nothing points into the map once the lock is gone. No value means the program
// has not been verified under this key, while an empty set means it was verified and showed none
// of the optional fragments.
std::optional<std::set<std::string>> ProbeCache::find(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

// The lock is not held between find and store, so two threads may verify the same program at once.
// The later result then replaces the earlier one.
void ProbeCache::store(const std::string& key, std::set<std::string> fragments) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, std::move(fragments));
}

// A new size, modification time, real path or PATH gives a new key, so an updated program is
// verified again. Agent "demo" at /opt/demo/cli with 5120 bytes and no known time gives
// "demo:/opt/demo/cli:5120:none:" followed by the PATH.
std::string probe_key(std::string_view agent_id, const DetectedAgentProgram& program) {
  std::string modified = program.modified ? std::to_string(*program.modified) : "none";
  std::string key;
  key.append(agent_id).append(":").append(program.canonical_program).append(":");
  key.append(std::to_string(program.size)).append(":").append(modified).append(":");
  key.append(program.path_env);
  return key;
}

std::optional<JobFolder> JobFolder::create() {
  const char* tmpdir = std::getenv("TMPDIR");
  // TMPDIR counts only when it is absolute. An unset, empty or relative value falls back to /tmp.
  fs::path base = (tmpdir != nullptr && tmpdir[0] == '/') ? fs::path(tmpdir) : fs::path("/tmp");
  auto made = platform::make_private_temp_directory(base, ".tmp");
  if (!made) return std::nullopt;
  return JobFolder(std::move(*made));
}

// An object with an empty path owns no folder. Removal errors go into `ignored`, because a
// destructor must not let an exception out, and a folder that can't be removed simply stays.
JobFolder::~JobFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Returns an error code when the plan is refused and no value when it is acceptable, so a result
// that tests true means failure. A probe plan may not list files, since the safety probe runs
// without writing any.
std::optional<std::string> check_probe_plan(const base::AgentProcessPlan& plan,
                                            const std::string& program,
                                            const std::string& working_directory) {
  if (!search_paths_equal(plan.program.native(), program) ||
      !search_paths_equal(plan.current_directory.native(), working_directory) ||
      !plan.files.empty()) {
    return std::string(k_probe_failed);
  }
  for (const auto& [name, value] : plan.environment) {
    if (is_path_name(name)) return std::string(k_probe_failed);
  }
  for (const auto& name : plan.removed_environment) {
    if (is_path_name(name)) return std::string(k_probe_failed);
  }
  return std::nullopt;
}

base::MessageResult<std::set<std::string>> verify_agent_invocation(
    const platform::ProcessOwner& owner, ProbeCache& cache,
    const base::AgentInvocationProvider& provider, const DetectedAgentProgram& program) {
  auto fail = [](std::string_view code) { return std::unexpected(std::string(code)); };
  base::AgentInvocationDescriptor descriptor = provider.invocation_descriptor();
  std::string key = probe_key(descriptor.agent_id, program);
  // Only successes are stored. Each failure below returns before the store, so the next call runs
  // the probes again.
  if (auto cached = cache.find(key)) return *cached;

  base::AgentInvocationCompatibility compatibility = provider.invocation_compatibility();
  auto folder = JobFolder::create();
  if (!folder) return fail(k_probe_failed);
  std::string workspace = folder->path().string();

  platform::ProcessCommand probe(program.canonical_program);
  probe.args(compatibility.probe_arguments)
      .env("PATH", program.path_env)
      .current_dir(folder->path())
      .timeout(k_verification_timeout)
      .output_limit(k_verification_output_limit);
  auto output = platform::run_owned_process(owner, probe);
  if (!output || output->exit_code != 0) return fail(k_probe_failed);
  // Both streams are searched, since a program may print its help on either. The newline keeps the
  // end of one from joining the start of the other into a false match.
  std::string text = lossy_utf8(output->stdout) + "\n" + lossy_utf8(output->stderr);
  for (const auto& fragment : compatibility.required_probe_fragments) {
    if (text.find(fragment) == std::string::npos) return fail("agent_invocation_unsupported");
  }
  std::set<std::string> found;
  // A missing required fragment ends the check above, while a missing optional one is just not
  // listed. With "--quiet" and "--color" optional and only "--quiet" in the text, `found` is
  // {"--quiet"}, and that set is later handed to the adapter to shape its plan.
  for (const auto& fragment : compatibility.optional_probe_fragments) {
    if (text.find(fragment) != std::string::npos) found.insert(fragment);
  }

  // An adapter that returns no safety plan skips this step, and the fragments alone decide.
  auto plan = provider.safety_probe(program.canonical_program, workspace, found);
  if (plan) {
    if (check_probe_plan(*plan, program.canonical_program, workspace)) return fail(k_probe_failed);
    platform::ProcessCommand safety(plan->program);
    safety.args(plan->arguments)
        .env("PATH", program.path_env)
        .current_dir(plan->current_directory)
        .timeout(k_verification_timeout)
        .output_limit(k_verification_output_limit);
    // Applied after PATH is set. check_probe_plan has already refused any entry named PATH, so the
    // detected value stands.
    for (const auto& [name, value] : plan->environment) safety.env(name, value);
    for (const auto& name : plan->removed_environment) safety.env_remove(name);
    auto safety_output = platform::run_owned_process(owner, safety);
    if (!safety_output || safety_output->exit_code != 0) return fail(k_probe_failed);
    if (!provider.verify_safety_probe(safety_output->stdout)) {
      return fail("agent_safety_unverified");
    }
  }
  cache.store(key, found);
  return found;
}

// Stops at the first bad argument. The flag and its value are separate fields, so "--model" with
// the value "a=b" passes, while "--model=a", "-", "model" and an empty flag are refused. A NUL is
// refused because a program argument ends at its first NUL.
std::optional<base::AgentInvocationErrorKind> has_invalid_cli_argument(
    const std::vector<base::AgentCliArgument>& arguments, const std::set<std::string>& reserved) {
  for (const auto& argument : arguments) {
    const std::string& flag = argument.flag;
    bool invalid = flag.empty() || !flag.starts_with('-') || flag == "-" ||
                   flag.find('\0') != std::string::npos || flag.find('=') != std::string::npos ||
                   (argument.value && argument.value->find('\0') != std::string::npos) ||
                   reserved.contains(flag);
    if (invalid) return base::AgentInvocationErrorKind::invalid_arguments;
  }
  return std::nullopt;
}

std::expected<platform::ProcessOutput, base::AgentInvocationErrorKind> build_agent_job_command(
    const platform::ProcessOwner& owner, std::chrono::milliseconds timeout, std::size_t output_cap,
    const base::AgentProcessPlan& plan, const std::string& path_env,
    const platform::CancelFlag& cancel) {
  using Kind = base::AgentInvocationErrorKind;
  for (const auto& [name, value] : plan.environment) {
    if (is_path_name(name)) return std::unexpected(Kind::invalid_arguments);
  }
  for (const auto& name : plan.removed_environment) {
    if (is_path_name(name)) return std::unexpected(Kind::invalid_arguments);
  }
  // All paths are checked before the first file is written, so a plan with one bad path leaves
  // nothing behind.
  for (const auto& file : plan.files) {
    if (!is_plain_relative_path(file.relative_path.native())) {
      return std::unexpected(Kind::invalid_arguments);
    }
  }
  for (const auto& file : plan.files) {
    fs::path target = plan.current_directory / file.relative_path;
    if (!write_plan_file(target, file.contents)) return std::unexpected(Kind::start_failed);
  }

  platform::ProcessCommand command(plan.program);
  command.args(plan.arguments)
      .env("PATH", path_env)
      .current_dir(plan.current_directory)
      .timeout(timeout)
      .output_limit(output_cap);
  for (const auto& [name, value] : plan.environment) command.env(name, value);
  for (const auto& name : plan.removed_environment) command.env_remove(name);
  if (plan.stdin_bytes)
    command.stdin(std::string(plan.stdin_bytes->begin(), plan.stdin_bytes->end()));

  auto output = platform::run_owned_process(owner, command, cancel);
  // A non-zero exit code is still a result here. The caller gets the output and the code, and the
  // error kinds below cover only runs that gave no output object.
  if (output) return std::move(*output);
  const std::string& code = output.error().code;
  if (code == platform::k_process_cancelled) return std::unexpected(Kind::cancelled);
  if (code == platform::k_process_timed_out) return std::unexpected(Kind::timed_out);
  if (code == platform::k_process_start_failed ||
      code == platform::k_process_program_not_absolute) {
    return std::unexpected(Kind::start_failed);
  }
  if (code == platform::k_process_output_too_large) {
    return std::unexpected(Kind::output_too_large);
  }
  // Any process error not named above counts as a failure of the agent itself.
  return std::unexpected(Kind::agent_failed);
}

}  // namespace corvane::agent_detection
