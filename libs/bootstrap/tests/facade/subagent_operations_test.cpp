// The subagents page's operations through a real runtime: the real store, the built-in agent
// extensions over a fixture home, and Claude Code's program as a script that records its job.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "../support/runtime_world.hpp"
#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"

namespace corvane::bootstrap {
namespace subagent_operations_test {

using testing::read_file;
using testing::RuntimeWorld;
using testing::write_file;
namespace fs = std::filesystem;

// Runs the subagent calls of a runtime whose claude program is a shell script. Files in the jobs
// folder connect the two sides: the test writes the answer and an optional pause, and the script
// writes args.txt, which also shows that a job has begun. Create goes through a preview whose
// confirmation is sent with the command, while install is sent directly. A test that disables
// codex calls rebuild afterwards, so that a new runtime starts from the changed registry.
std::string new_id() { return base::Uuid::new_v4().to_string(); }

class SubagentOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder lies beside the home and not in it, so job files do not mix with the agents' own
    // files.
    jobs_ = world_.home().parent_path() / "jobs";
    fs::create_directories(jobs_);
    // Answers the compatibility probe; a job keeps its arguments, pauses while a "sleep" file
    // says so, then prints "output".
    std::string job =
        R"sh(  --help) echo 'Usage: claude [--output-format FORMAT] [--no-session-persistence]' ;;
  -p) /bin/cat > /dev/null
    printf '%s\n' "$@" > '{dir}/args.txt'
    [ -f '{dir}/sleep' ] && /bin/sleep "$(/bin/cat '{dir}/sleep')"
    /bin/cat '{dir}/output'
    exit 0 ;;
)sh";
    // Each search resumes where the last path was put in, and the loop ends when no marker is
    // left. The script has the markers in single quotes, so a path with spaces stays one word.
    for (auto at = job.find("{dir}"); at != std::string::npos; at = job.find("{dir}", at)) {
      // 5 is the length of "{dir}", so the braces go as well.
      job.replace(at, 5, jobs_.string());
    }
    world_.write_agent_program("claude", "2.1.300 (Claude Code)", job);
    // The default answer for every draft. A test that expects a draft gets the text of "result"
    // back.
    write_file(jobs_ / "output", R"({"is_error":false,"result":"Reviews pull requests."})");
    rebuild();
  }

  // Lets go of the old runtime before the next one is built over the same world. SetUp uses it for
  // the first build, where the reset does nothing.
  void rebuild() {
    runtime_.reset();
    auto built = world_.build();
    ASSERT_TRUE(built.has_value()) << built.error().code();
    runtime_ = std::move(*built);
    // Agents that are not loaded lead to a skip only when none is listed as inactive. After
    // disable_codex the list holds "codex", so the test goes on whatever the first check says.
    if (!testing::builtin_agents_loaded(*runtime_) &&
        runtime_->members().inactive_agent_ids.empty()) {
      GTEST_SKIP() << "built-in components not built";
    }
  }

  // Each request gets a new id and starts without a confirmation, which confirm fills in when one
  // is needed.
  subagents::SubagentRequest request(subagents::SubagentAction action) {
    return {std::move(action), std::nullopt, new_id()};
  }

  // Preview, then the command with the preview's confirmation.
  std::expected<subagents::SubagentCommandResult, ServiceError> confirm(
      subagents::SubagentAction action) {
    // The same request object, with the same id, serves the preview and the command, so the two
    // differ only in the confirmation.
    auto sent = request(std::move(action));
    auto preview = runtime_->preview_subagent(sent);
    // A refused preview is handed back as the result, and the command is not sent.
    if (!preview) return std::unexpected(preview.error());
    sent.confirmation = preview->confirmation;
    return runtime_->command_subagent(sent);
  }

  // Returns the operation id of the create, which the tests then use as the id of the new
  // subagent. It is empty when the create failed or gave no id.
  std::string create_reviewer() {
    auto created = confirm(subagents::CreateSubagent{"reviewer", "Reviews changes", "Review.", {}});
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().code());
    return created && created->operation_id ? *created->operation_id : std::string();
  }

  subagents::DescriptionDraftRequest draft(const std::string& agent_id) {
    return {new_id(),  agent_id, subagents::DescriptionDraftMode::fill, "reviewer", "",
            "Review.", {}};
  }

  // Works on the registry in the world's data folder and not through the runtime. The listing is
  // loaded first because the change has to be given the listing's revision.
  void disable_codex() {
    auto registry = extension_runtime::sync_bundled_extensions(world_.data());
    ASSERT_TRUE(registry.has_value());
    auto listing = extension_runtime::load_extension_listing(**registry);
    ASSERT_TRUE(listing.has_value());
    ASSERT_TRUE(
        extension_runtime::registry_set_enabled(**registry, "agent.codex", false, listing->revision)
            .has_value());
  }

  RuntimeWorld world_;
  fs::path jobs_;
  std::shared_ptr<DesktopRuntime> runtime_;
};

TEST_F(SubagentOperations, CreatesAndInstallsThroughTheFacade) {
  const std::string id = create_reviewer();
  ASSERT_FALSE(id.empty());
  auto installed = runtime_->command_subagent(request(subagents::InstallSubagent{"codex", id}));
  ASSERT_TRUE(installed.has_value()) << installed.error().code();
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);

  auto snapshot = runtime_->subagents_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_EQ(snapshot->subagents.size(), 1u);
  EXPECT_EQ(snapshot->subagents[0].agent_ids, std::vector<std::string>{"codex"});
  // The answer has two layers: the outer one says that the read worked, the inner one that an
  // operation with this id was found.
  auto operation = runtime_->subagent_operation(*installed->operation_id);
  ASSERT_TRUE(operation.has_value());
  EXPECT_TRUE(operation->has_value());
}

TEST_F(SubagentOperations, ActionsTouchingAnInactiveAgentAreRefusedBeforeTheService) {
  const std::string id = create_reviewer();
  ASSERT_TRUE(
      runtime_->command_subagent(request(subagents::InstallSubagent{"codex", id})).has_value());
  // The install has to come first, since the checks below show that an inactive agent refuses it.
  disable_codex();
  rebuild();
  // The exact list matters: codex is the only inactive agent, so the refusals below can only come
  // from it.
  ASSERT_EQ(runtime_->members().inactive_agent_ids, std::vector<std::string>{"codex"});

  // Generic, because the preview and the command return different result types. An assertion that
  // fails in here leaves only the lambda, so the remaining cases are still checked.
  auto expect_inactive = [](const auto& outcome, const char* what) {
    ASSERT_FALSE(outcome.has_value()) << what;
    EXPECT_EQ(outcome.error().code(), "agent_extension_inactive") << what;
  };
  const auto install = request(subagents::InstallSubagent{"codex", id});
  expect_inactive(runtime_->preview_subagent(install), "install preview");
  expect_inactive(runtime_->command_subagent(install), "install");
  expect_inactive(runtime_->command_subagent(request(subagents::UninstallSubagent{"codex", id})),
                  "uninstall");
  // Installed in the inactive agent, so saving or deleting it would touch that agent.
  expect_inactive(runtime_->preview_subagent(request(subagents::DeleteSubagent{id, 1})), "delete");
  expect_inactive(runtime_->command_subagent(
                      request(subagents::SaveSubagent{id, "reviewer", "Other", "Review.", {}, 1})),
                  "save");

  // Naming no agent, or no subagent the view holds, passes the guard.
  auto other = confirm(subagents::CreateSubagent{"writer", "Writes docs", "Write.", {}});
  EXPECT_TRUE(other.has_value()) << other.error().code();
  // A new id belongs to no stored subagent, so the request gets past the guard and meets the error
  // for a missing one.
  auto missing = runtime_->command_subagent(request(subagents::DeleteSubagent{new_id(), 1}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "subagent_not_found");
  // The agent's files stay as they were.
  EXPECT_FALSE(runtime_->subagents_snapshot()->subagents.empty());
}

TEST_F(SubagentOperations, ADraftGetsTheArgumentsSavedForItsAgent) {
  // Writes the settings row directly, without a change through the facade. One saved argument with
  // a flag and a value becomes two words on the command line.
  world_.exec("UPDATE desktop_preferences SET overrides_json = ?1 WHERE id = 1",
              std::string(R"({"agentInvocationArguments":{"claude-code":)"
                          R"([{"flag":"--model","value":"sonnet"}]}})"));
  auto drafted = runtime_->subagent_description_draft(draft("claude-code"));
  ASSERT_TRUE(drafted.has_value()) << drafted.error().code();
  EXPECT_EQ(*drafted, "Reviews pull requests.");
  // The script prints one argument per line, so this compares number and order: the program's own
  // four come first, then the saved flag and its value.
  EXPECT_EQ(read_file(jobs_ / "args.txt"),
            "-p\n--output-format\njson\n--no-session-persistence\n--model\nsonnet\n");

  // Without saved arguments the program gets none beyond its own.
  world_.exec("UPDATE desktop_preferences SET overrides_json = '{}' WHERE id = 1");
  ASSERT_TRUE(runtime_->subagent_description_draft(draft("claude-code")).has_value());
  // Each job overwrites args.txt, so nothing from the first draft can remain here.
  EXPECT_EQ(read_file(jobs_ / "args.txt"), "-p\n--output-format\njson\n--no-session-persistence\n");
}

TEST_F(SubagentOperations, ADraftForAnInactiveAgentFailsBeforeTheSettingsAreRead) {
  disable_codex();
  rebuild();
  // The settings are spoiled only after the rebuild, so the runtime itself starts with readable
  // ones. The unknown key is what makes the later read fail.
  world_.exec("UPDATE desktop_preferences SET overrides_json = ?1 WHERE id = 1",
              std::string(R"({"futureSetting":true})"));
  auto refused = runtime_->subagent_description_draft(draft("codex"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "agent_extension_inactive");
  // The same settings with an active agent do fail to read. This shows that the codex draft was
  // refused before they were looked at.
  auto unreadable = runtime_->subagent_description_draft(draft("claude-code"));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code(), "settings_read_failed");
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
}

TEST_F(SubagentOperations, AnExitCancelsARunningDraftAndThenCompletes) {
  // The pause of 30 seconds is longer than the 20 second waits below, so a draft that ends in time
  // was cancelled and did not simply finish.
  write_file(jobs_ / "sleep", "30");
  const auto request = draft("claude-code");
  // The draft call blocks until its job ends, so it runs on another thread. The lambda refers to
  // the local request, which outlives the future because it is declared first, and the future's
  // destructor waits for the thread.
  auto running =
      std::async(std::launch::async, [&] { return runtime_->subagent_description_draft(request); });
  // The job has started once its program has recorded its arguments.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(jobs_ / "args.txt") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(jobs_ / "args.txt"));
  // An id that belongs to no draft cancels nothing and answers false, and the running draft goes
  // on.
  EXPECT_FALSE(runtime_->cancel_subagent_description_draft(new_id()));

  runtime_->begin_shutdown();
  EXPECT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto outcome = running.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code(), "subagent_description_cancelled");
  // The runtime may come to rest a little after the draft has returned, so this polls for up to
  // 200 times 50 ms, which is 10 seconds.
  bool quiescent = false;
  for (int i = 0; i < 200 && !quiescent; ++i) {
    quiescent = runtime_->is_quiescent();
    if (!quiescent) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(quiescent);
  // Reads go on answering; changes are refused.
  EXPECT_TRUE(runtime_->subagents_snapshot().has_value());
  EXPECT_EQ(runtime_->subagent_description_draft(draft("claude-code")).error().code(),
            "runtime_closing");
  // this-> is needed because the local request hides the fixture's method of that name.
  EXPECT_EQ(runtime_->command_subagent(this->request(subagents::CreateSubagent{"x", "y", "z", {}}))
                .error()
                .code(),
            "runtime_closing");
}

TEST_F(SubagentOperations, CancellingARunningDraftByItsRequestId) {
  write_file(jobs_ / "sleep", "30");
  // Kept in a variable because its id, new for each draft, is what the cancel below has to name.
  const auto request = draft("claude-code");
  auto running =
      std::async(std::launch::async, [&] { return runtime_->subagent_description_draft(request); });
  // Cancelling before the job has started would test something else, so the loop waits for
  // args.txt first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(jobs_ / "args.txt") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // True means that a running draft with this id was found.
  EXPECT_TRUE(runtime_->cancel_subagent_description_draft(request.request_id));
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // get is reached only once the future is ready, so it cannot block here. It may be called only
  // once, so the result is checked in place.
  EXPECT_FALSE(running.get().has_value());
  EXPECT_FALSE(runtime_->subagent_description_agents().empty());
}

}  // namespace subagent_operations_test
}  // namespace corvane::bootstrap
