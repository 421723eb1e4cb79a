// A fake agent for the runner tests: a shell script that answers like an agent's program, and an
// invocation provider that plans and reads its jobs the way an agent extension would.
#pragma once

#include <atomic>
#include <mutex>
#include <sstream>

#include "corvane/base/agent_invocation.hpp"
#include "test_support.hpp"

namespace corvane::agent_detection::testing {

// "--version" and "--probe" answer at once; "--prompt ID" logs its start and end around a pause
// taken from the file "pause" in the job folder's parent test folder.
inline std::filesystem::path write_fake_agent(const std::filesystem::path& folder,
                                              const std::string& name) {
  std::string log = (folder / (name + ".log")).string();
  return write_script(
      folder / "bin" / name,
      "case \"$1\" in\n"
      "  --version) echo 'fake 1.0' ;;\n"
      "  --probe) echo \"--probe $name\" >> '" +
          log +
          "'; echo 'Fake-Agent json' ;;\n"
          "  --safety) echo \"${SAFETY_ANSWER:-safe}\" ;;\n"
          "  --prompt) echo \"start $2\" >> '" +
          log +
          "'\n"
          "    [ -n \"$3\" ] && /bin/sleep \"$3\"\n"
          "    echo \"end $2\" >> '" +
          log +
          "'\n"
          "    printf 'answer:%s' \"$2\"\n"
          "    [ -f input.txt ] && read -r line < input.txt && printf '%s' \"$line\"\n"
          "    exit 0 ;;\n"
          "  *) exit 1 ;;\n"
          "esac");
}

class FakeProvider final : public base::AgentInvocationProvider {
 public:
  explicit FakeProvider(std::string agent_id) : agent_id_(std::move(agent_id)) {}

  base::AgentInvocationDescriptor invocation_descriptor() const override {
    return {agent_id_, "Fake " + agent_id_, true, std::nullopt, {base::AgentOutputFormat::text}};
  }
  base::AgentInvocationCompatibility invocation_compatibility() const override {
    std::lock_guard lock(mutex);
    return compatibility;
  }
  std::set<std::string> reserved_arguments() const override { return {"--prompt", "--model"}; }
  std::optional<base::AgentProcessPlan> safety_probe(const std::filesystem::path& executable,
                                                     const std::filesystem::path& workspace,
                                                     const std::set<std::string>&) const override {
    std::lock_guard lock(mutex);
    if (!with_safety_probe) return std::nullopt;
    base::AgentProcessPlan plan{executable, workspace, {"--safety"}, {}, {}, std::nullopt, {}};
    if (safety_plan_change) safety_plan_change(plan);
    return plan;
  }
  bool verify_safety_probe(std::string_view stdout_bytes) const override {
    return stdout_bytes == "safe\n";
  }
  std::expected<base::AgentProcessPlan, base::AgentInvocationErrorKind> invocation_plan(
      const std::filesystem::path& executable, const std::filesystem::path& workspace,
      const std::set<std::string>& fragments, const base::AgentJobRequest& request,
      const std::vector<base::AgentCliArgument>& arguments) const override {
    {
      // Two jobs running together ask for their plans at once.
      std::lock_guard lock(mutex);
      seen_fragments = fragments;
    }
    // "ID PAUSE" prompts become two arguments, so a job can be told to take its time.
    base::AgentProcessPlan plan{executable, workspace, {"--prompt"}, {}, {}, std::nullopt, {}};
    std::istringstream words(request.prompt);
    for (std::string word; words >> word;) plan.arguments.push_back(word);
    for (const auto& argument : arguments) plan.arguments.push_back(argument.flag);
    if (job_plan_change) job_plan_change(plan);
    return plan;
  }
  std::expected<base::AgentInvocationResult, base::AgentInvocationErrorKind> parse_result(
      const base::AgentJobRequest& request, bool success, std::string_view stdout_bytes,
      std::string_view) const override {
    if (!success) return std::unexpected(base::AgentInvocationErrorKind::agent_failed);
    return base::AgentInvocationResult{request.request_id, agent_id_, std::string(stdout_bytes),
                                       std::nullopt};
  }

  // The runner asks through a const provider; what a test sets or reads here is its own.
  mutable std::mutex mutex;
  base::AgentInvocationCompatibility compatibility{{"--probe"}, {"Fake-Agent"}, {"json", "stream"}};
  bool with_safety_probe = true;
  std::function<void(base::AgentProcessPlan&)> safety_plan_change;
  std::function<void(base::AgentProcessPlan&)> job_plan_change;
  mutable std::set<std::string> seen_fragments;

 private:
  std::string agent_id_;
};

}  // namespace corvane::agent_detection::testing
