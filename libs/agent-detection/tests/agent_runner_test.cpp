/*
 * Tests the way of an agent job from request to outcome: checks on the request, verification of
 * the agent, the queue, the process itself, and cancelling. FakeProvider builds the plans and a
 * fake agent program writes "start" and "end" lines to a log, so order and overlap can be read
 * from it. Jobs that must overlap run through std::async, and helpers wait for the log or the job
 * table before the test goes on. Later fixtures call verification and the process step directly,
 * without a runner.
 */
#include "corvane/agent_detection/agent_runner.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_agent.hpp"

namespace corvane::agent_detection {

namespace agent_runner_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = base::AgentInvocationErrorKind;
using testing::FakeProvider;

class AgentRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program must exist before the first detection. "absent" gets a target but no program,
    // for the tests of unavailable agents.
    testing::write_fake_agent(temp_.path(), "fake");
    provider_ = std::make_shared<FakeProvider>("fake");
    detector_ = std::make_shared<ProbingAgentDetector>(
        temp_ / "home", std::vector<AgentProbeTarget>{{"fake", {"fake"}}, {"absent", {"absent"}}},
        host_, EnvironmentView::fixed({{"PATH", (temp_ / "bin").string()}}));
  }
  // `limit` is the number of jobs that may run at once. provider_ is shared with the runner, so
  // hooks set on it later still take effect.
  std::shared_ptr<AgentRunner> runner(std::size_t limit = 1) {
    auto absent = std::make_shared<FakeProvider>("absent");
    auto built = build_agent_runner({provider_, absent}, detector_, host_, limit);
    EXPECT_TRUE(built.has_value());
    return *built;
  }
  static base::AgentJobRequest request(std::string id, std::string prompt,
                                       std::string agent = "fake") {
    // The last two values are the time limit in milliseconds and the output limit in bytes.
    return {std::move(id), std::move(agent), std::move(prompt), 10000, 65536};
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(temp_ / "fake.log"));
    for (std::string line; std::getline(in, line);) {
      // Verification runs write to the same log; leaving them out keeps the expected lines down to
      // jobs.
      if (!line.starts_with("--probe")) lines.push_back(line);
    }
    return lines;
  }
  std::size_t probe_runs() {
    std::string log = testing::read_file(temp_ / "fake.log");
    std::size_t count = 0;
    for (std::size_t at = log.find("--probe"); at != std::string::npos;
         at = log.find("--probe", at + 1)) {
      ++count;
    }
    return count;
  }
  // Waits (bounded) until the log shows a job's start.
  void wait_for_start(const std::string& id) {
    for (int i = 0; i < 400; ++i) {
      for (const auto& line : log_lines()) {
        if (line == "start " + id) return;
      }
      std::this_thread::sleep_for(5ms);
    }
    FAIL() << "job " << id << " did not start";
  }
  // Waits (bounded) until the runner's table holds `count` jobs: a job is in it, and can be
  // cancelled, from the moment it is taken, before it reaches the queue.
  static void wait_for_jobs(AgentRunner& runner, std::size_t count) {
    for (int i = 0; i < 2000 && runner.job_count() < count; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(runner.job_count(), count);
  }

  platform::ProcessOwner host_ = platform::create_process_host();
  testing::TempFolder temp_;
  std::shared_ptr<FakeProvider> provider_;
  std::shared_ptr<ProbingAgentDetector> detector_;
};

TEST_F(AgentRunnerTest, RunsAJobThroughTheExtensionsPlanAndParser) {
  auto runner = this->runner();
  // The file's text ends up behind the prompt, and its line break is trimmed: "hello" and
  // "+file\n" give "answer:hello+file".
  provider_->job_plan_change = [](base::AgentProcessPlan& plan) {
    plan.files.push_back({"input.txt", testing::bytes("+file\n")});
  };
  auto outcome = runner->run_agent_job(request("r1", "hello"), {{"--verbose", std::nullopt}});
  ASSERT_TRUE(outcome.has_value()) << base::agent_invocation_error_code(outcome.error());
  EXPECT_EQ(outcome->text, "answer:hello+file");
  EXPECT_EQ(outcome->request_id, "r1");
  EXPECT_EQ(provider_->seen_fragments, (std::set<std::string>{"json"}));
  EXPECT_TRUE(runner->agent_jobs_idle());
}

TEST_F(AgentRunnerTest, JobsStartInArrivalOrderAtConcurrencyOne) {
  auto runner = this->runner(1);
  std::vector<std::future<AgentJobOutcome>> jobs;
  // Job a holds the one slot for 0.3 s, long enough for b and c to line up behind it.
  jobs.push_back(std::async(std::launch::async,
                            [&] { return runner->run_agent_job(request("a", "a 0.3"), {}); }));
  wait_for_start("a");
  std::size_t expected_jobs = 1;
  for (const char* id : {"b", "c"}) {
    // `id` is captured by value because the loop variable changes while the job still runs.
    jobs.push_back(std::async(std::launch::async, [&runner, id] {
      return runner->run_agent_job(request(id, std::string(id) + " 0.05"), {});
    }));
    // b must have arrived before c is sent.
    ++expected_jobs;
    while (runner->job_count() < expected_jobs) std::this_thread::sleep_for(1ms);
    // A job is counted before it is queued, so the count alone does not prove that b is in line;
    // the pause gives it time to get there.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(runner->agent_jobs_idle());
  for (auto& job : jobs) EXPECT_TRUE(job.get().has_value());
  // Each end comes before the next start, which shows both the order and that no two jobs
  // overlapped.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"start a", "end a", "start b", "end b", "start c", "end c"}));
  EXPECT_TRUE(runner->agent_jobs_idle());
}

TEST_F(AgentRunnerTest, AHigherLimitRunsJobsTogether) {
  auto runner = this->runner(2);
  auto a = std::async(std::launch::async,
                      [&] { return runner->run_agent_job(request("a", "a 0.3"), {}); });
  auto b = std::async(std::launch::async,
                      [&] { return runner->run_agent_job(request("b", "b 0.3"), {}); });
  EXPECT_TRUE(a.get().has_value());
  EXPECT_TRUE(b.get().has_value());
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 4u);
  // Both starts come before either end. Which job starts first is left open, so the ids are not
  // compared.
  EXPECT_TRUE(lines[0].starts_with("start") && lines[1].starts_with("start"));
}

TEST_F(AgentRunnerTest, RequestsWithOneIdShareOneRunAndItsOutcome) {
  auto runner = this->runner();
  auto first = std::async(std::launch::async,
                          [&] { return runner->run_agent_job(request("same", "x 0.2"), {}); });
  wait_for_start("x");
  // The id alone decides: the new prompt is dropped and the caller waits for the run already
  // going.
  auto joined = runner->run_agent_job(request("same", "ignored"), {});
  EXPECT_EQ(first.get(), joined);
  // The first run has finished by now, yet its kept outcome is returned before the unknown agent
  // is even looked at.
  auto later = runner->run_agent_job(request("same", "also ignored", "no-such-agent"), {});
  EXPECT_EQ(later, joined);
  EXPECT_EQ(log_lines().size(), 2u);  // one start, one end
}

TEST_F(AgentRunnerTest, RefusesBlankOrZeroRequestsWithoutRecordingThem) {
  auto runner = this->runner();
  // Blank means Unicode white space, so a tab or a no-break space does not count as content.
  std::vector<base::AgentJobRequest> bad{request(" ", "p"),
                                         request("r", "p", "\t"),
                                         request("r", " \n\u00A0"),
                                         {"r", "fake", "p", 0, 10},
                                         {"r", "fake", "p", 10, 0}};
  for (const auto& r : bad) {
    auto outcome = runner->run_agent_job(r, {});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Kind::invalid_arguments);
  }
  // Reusing "r" depends on this too: had a refusal been recorded, the later requests would have
  // joined it instead of being checked.
  EXPECT_EQ(runner->job_count(), 0u);
  EXPECT_TRUE(runner->agent_jobs_idle());
}

TEST_F(AgentRunnerTest, FailureCodesOfTheRun) {
  auto runner = this->runner();
  // Every case has its own id, because a repeated one would return the earlier outcome.
  // "no-adapter" has no provider, while "absent" has one but no program. Case 5 needs more than
  // its 300 ms, and case 6 answers with more than 3 bytes.
  struct Case {
    base::AgentJobRequest request;
    std::vector<base::AgentCliArgument> arguments;
    Kind kind;
  } cases[] = {
      {request("1", "p", "no-adapter"), {}, Kind::agent_unavailable},
      {request("2", "p", "absent"), {}, Kind::agent_unavailable},
      {request("3", "p"), {{"--model", "x"}}, Kind::invalid_arguments},
      {request("4", "p"), {{"bad", std::nullopt}}, Kind::invalid_arguments},
      {{"5", "fake", "p 5", 300, 1000}, {}, Kind::timed_out},
      {{"6", "fake", "p", 1000, 3}, {}, Kind::output_too_large},
  };
  for (const auto& c : cases) {
    auto outcome = runner->run_agent_job(c.request, c.arguments);
    ASSERT_FALSE(outcome.has_value()) << c.request.request_id;
    EXPECT_EQ(outcome.error(), c.kind) << c.request.request_id;
  }
  // /bin/sh exists and could run, but a plan must name the program that was detected for the
  // agent.
  provider_->job_plan_change = [](base::AgentProcessPlan& plan) { plan.program = "/bin/sh"; };
  EXPECT_EQ(runner->run_agent_job(request("7", "p"), {}).error(), Kind::invalid_arguments);
  EXPECT_EQ(runner->validate_agent_invocation_arguments("fake", {{"--model", std::nullopt}}),
            Kind::invalid_arguments);
  // Reserved flags are matched as a whole, so "--modelx" is not caught by "--model".
  EXPECT_EQ(runner->validate_agent_invocation_arguments("fake", {{"--modelx", "1"}}), std::nullopt);
  EXPECT_EQ(runner->validate_agent_invocation_arguments("nobody", {}), Kind::agent_unavailable);
}

TEST_F(AgentRunnerTest, CancellingAQueuedOrRunningJob) {
  // With one slot, the second job cannot start while "run" holds it.
  auto runner = this->runner(1);
  auto running = std::async(std::launch::async,
                            [&] { return runner->run_agent_job(request("run", "run 30"), {}); });
  wait_for_start("run");
  auto queued = std::async(std::launch::async,
                           [&] { return runner->run_agent_job(request("queued", "q"), {}); });
  wait_for_jobs(*runner, 2);
  // Cancelled while the first job still runs, so its outcome must arrive without waiting for a
  // free slot.
  EXPECT_TRUE(runner->cancel_agent_job("queued"));
  EXPECT_EQ(queued.get().error(), Kind::cancelled);
  EXPECT_FALSE(runner->cancel_agent_job("unknown"));

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(runner->cancel_agent_job("run"));
  EXPECT_EQ(running.get().error(), Kind::cancelled);
  // The running agent is stopped, not waited for (it would take 30 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  // No "end run" shows the agent was stopped midway, and no second "start" shows the queued job
  // did not reach a process.
  EXPECT_EQ(log_lines(), std::vector<std::string>{"start run"});
  // The running count went back to zero: a new job runs.
  EXPECT_TRUE(runner->run_agent_job(request("after", "after"), {}).has_value());
}

TEST_F(AgentRunnerTest, ShutdownCancelsEverythingAndRefusesNewJobs) {
  auto runner = this->runner(1);
  auto running = std::async(std::launch::async,
                            [&] { return runner->run_agent_job(request("run", "run 30"), {}); });
  wait_for_start("run");
  // Shares the id "run", so it adds no entry to the table. It ends as cancelled whether it joined
  // the running job in time or came after the shutdown.
  auto joined = std::async(std::launch::async,
                           [&] { return runner->run_agent_job(request("run", "run"), {}); });
  auto queued =
      std::async(std::launch::async, [&] { return runner->run_agent_job(request("q", "q"), {}); });
  // Two and not three: "run" and "q".
  wait_for_jobs(*runner, 2);
  runner->shutdown_agent_jobs();
  EXPECT_EQ(running.get().error(), Kind::cancelled);
  EXPECT_EQ(joined.get().error(), Kind::cancelled);
  EXPECT_EQ(queued.get().error(), Kind::cancelled);
  EXPECT_EQ(runner->run_agent_job(request("new", "n"), {}).error(), Kind::cancelled);
  EXPECT_TRUE(runner->agent_jobs_idle());
}

TEST_F(AgentRunnerTest, TheJobTableStaysBounded) {
  auto runner = this->runner();
  // Requests for an agent without a provider finish without starting a process, so the table fills
  // quickly. These failures are kept like other outcomes.
  for (std::size_t i = 0; i < k_retained_finished_jobs + 50; ++i) {
    runner->run_agent_job(request("job-" + std::to_string(i), "p", "no-adapter"), {});
  }
  EXPECT_EQ(runner->job_count(), k_retained_finished_jobs);
  // The newest outcomes are still there to join.
  std::string newest = "job-" + std::to_string(k_retained_finished_jobs + 49);
  // Cancelling returns true for a finished job still in the table, so it serves here as a lookup:
  // the newest entry is present, the oldest has been dropped.
  EXPECT_TRUE(runner->cancel_agent_job(newest));
  EXPECT_FALSE(runner->cancel_agent_job("job-0"));
}

TEST_F(AgentRunnerTest, BuildChecksTheLimitAndDuplicateAgents) {
  // The allowed range is 1 to 5; this loop takes the values just outside it and the next one its
  // two ends.
  for (std::size_t limit : {0u, 6u}) {
    EXPECT_FALSE(build_agent_runner({provider_}, detector_, host_, limit).has_value());
  }
  for (std::size_t limit : {1u, 5u}) {
    EXPECT_TRUE(build_agent_runner({provider_}, detector_, host_, limit).has_value());
  }
  // A different object with the same agent id. Two providers for one id would leave open which one
  // gets the job.
  auto twin = std::make_shared<FakeProvider>("fake");
  EXPECT_EQ(build_agent_runner({provider_, twin}, detector_, host_, 1).error(),
            Kind::invalid_arguments);
}

TEST_F(AgentRunnerTest, ListsAgentsWithTheReasonTheyCannotRun) {
  auto runner = this->runner();
  auto listed = runner->list_invocation_agents();
  ASSERT_EQ(listed.size(), 2u);
  // "absent" comes first although the runner was given "fake" before it, so the list is ordered by
  // agent id.
  EXPECT_EQ(listed[0].agent_id, "absent");
  EXPECT_FALSE(listed[0].available);
  EXPECT_EQ(listed[0].unavailable_reason, "agent_unavailable");
  EXPECT_TRUE(listed[1].available);
  EXPECT_EQ(probe_runs(), 1u);
  runner->list_invocation_agents();
  runner->run_agent_job(request("r", "p"), {});
  EXPECT_EQ(probe_runs(), 1u);  // verified once for this program
}

// Calls the verification directly. verify() uses one cache for the whole test, so a repeated call
// shows whether the previous result was kept.
class VerificationTest : public AgentRunnerTest {
 protected:
  base::MessageResult<std::set<std::string>> verify() {
    auto snapshot = detector_->detect();
    // Requires that the fake agent was found, since the program is read without a check.
    return verify_agent_invocation(host_, cache_, *provider_, *snapshot.at("fake").program);
  }
  ProbeCache cache_;
};

TEST_F(VerificationTest, CompatibilityProbeFragmentsDecide) {
  // The three lists are the arguments to run, text the output must contain, and text that is
  // merely reported when present. "stream" does not appear, so the first case returns just "Fake"
  // and "json". The second fails because case matters in required text, and a failing run gives
  // another code than a missing text.
  struct Case {
    base::AgentInvocationCompatibility compatibility;
    base::MessageResult<std::set<std::string>> expected;
  } cases[] = {
      {{{"--probe"}, {"Fake-Agent"}, {"stream", "json", "Fake"}},
       std::set<std::string>{"Fake", "json"}},
      {{{"--probe"}, {"fake-agent"}, {}}, std::unexpected("agent_invocation_unsupported")},
      {{{"--unknown"}, {}, {}}, std::unexpected("agent_probe_failed")},
      {{{"--version"}, {}, {}}, std::set<std::string>{}},
  };
  // Without the safety step the result depends on the compatibility run alone.
  provider_->with_safety_probe = false;
  for (const auto& c : cases) {
    provider_->compatibility = c.compatibility;
    // A new cache per case, so a success stored for one case cannot answer the next.
    ProbeCache fresh;
    auto snapshot = detector_->detect();
    EXPECT_EQ(verify_agent_invocation(host_, fresh, *provider_, *snapshot.at("fake").program),
              c.expected);
  }
}

TEST_F(VerificationTest, SafetyProbePlansAreCheckedAndJudged) {
  // The first five plans break a rule: extra files, setting or removing PATH in any letter case,
  // another folder, another program. They end as agent_probe_failed. The last plan is acceptable
  // and its probe runs, but the answer is judged unsafe and gives its own code.
  struct Case {
    std::function<void(base::AgentProcessPlan&)> change;
    std::string code;
  } cases[] = {
      {[](base::AgentProcessPlan& plan) {
         plan.files.push_back({"x", testing::bytes("y")});
       },
       "agent_probe_failed"},
      {[](base::AgentProcessPlan& plan) {
         plan.environment.push_back({"Path", "/x"});
       },
       "agent_probe_failed"},
      {[](base::AgentProcessPlan& plan) { plan.removed_environment.push_back("path"); },
       "agent_probe_failed"},
      {[](base::AgentProcessPlan& plan) { plan.current_directory += "/sub"; },
       "agent_probe_failed"},
      {[](base::AgentProcessPlan& plan) { plan.program = "/bin/echo"; }, "agent_probe_failed"},
      {[](base::AgentProcessPlan& plan) {
         plan.environment.push_back({"SAFETY_ANSWER", "unsafe"});
       },
       "agent_safety_unverified"},
  };
  for (const auto& c : cases) {
    provider_->safety_plan_change = c.change;
    auto result = verify();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.code);
  }
  // Clears the hook so that the unchanged plan is used for the two successful calls.
  provider_->safety_plan_change = nullptr;
  EXPECT_TRUE(verify().has_value());
  EXPECT_TRUE(verify().has_value());
  // Six failures each cost a run, so failures are not cached: 6 + 1 + 0 = 7.
  EXPECT_EQ(probe_runs(), 7u);  // six failed verifications, one success, then a cache hit
}

TEST(CliArgumentRulesTest, FlagsMustBeDashedPlainAndNotReserved) {
  std::set<std::string> reserved{"--model", "-p"};
  // "=" is allowed in a value but not in a flag, where it could carry a reserved flag's value past
  // the check. Reserved names match exactly and by case, so "--MODEL" and "--model-x" pass. The
  // strings with a zero byte are built with a length, as the literal alone would end at that byte.
  struct Case {
    base::AgentCliArgument argument;
    bool invalid;
  } cases[] = {
      {{"--verbose", std::nullopt}, false},
      {{"-v", ""}, false},
      {{"--opt", "a=b"}, false},
      {{"--MODEL", std::nullopt}, false},
      {{"--model-x", std::nullopt}, false},
      {{"", std::nullopt}, true},
      {{"-", std::nullopt}, true},
      {{"verbose", std::nullopt}, true},
      {{"--opt=1", std::nullopt}, true},
      {{"--opt=1", "2"}, true},
      {{std::string("--a\0b", 5), std::nullopt}, true},
      {{"--opt", std::string("a\0", 2)}, true},
      {{"--model", "x"}, true},
      {{"-p", std::nullopt}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_invalid_cli_argument({c.argument}, reserved).has_value(), c.invalid)
        << c.argument.flag;
  }
  EXPECT_FALSE(has_invalid_cli_argument({}, reserved).has_value());
}

// Runs plans straight through build_agent_job_command. folder_ lives as long as the test and is
// the working directory of the scripts, so relative names in them refer to files inside it.
class AgentJobCommandTest : public ::testing::Test {
 protected:
  base::AgentProcessPlan plan(std::string script) {
    return {"/bin/sh", folder_->path(), {"-c", std::move(script)}, {}, {}, std::nullopt, {}};
  }
  std::expected<platform::ProcessOutput, Kind> run(const base::AgentProcessPlan& plan,
                                                   std::chrono::milliseconds timeout = 5s) {
    // The tests fix the output limit at 4096 bytes and the PATH, and pass no cancel flag.
    return build_agent_job_command(owner_, timeout, 4096, plan, "/usr/bin:/bin", nullptr);
  }
  platform::ProcessOwner owner_ = platform::create_process_host();
  std::optional<JobFolder> folder_ = JobFolder::create();
};

TEST_F(AgentJobCommandTest, WritesFilesGivesStdinAndKeepsANonZeroExit) {
  // The output shows three things in order: the plan's file was written before the start, standard
  // input arrived and was closed so that "cat" ended, and PATH is the one passed by the caller.
  auto p = plan("cat note.txt; cat; printf '%s' \"$PATH\"; exit 2");
  p.files.push_back({"note.txt", testing::bytes("note;")});
  p.stdin_bytes = testing::bytes("input;");
  auto output = run(p);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->stdout, "note;input;/usr/bin:/bin");
  // A non-zero exit is still an output and not an error; judging it is left to the caller.
  EXPECT_EQ(output->exit_code, 2);
}

TEST_F(AgentJobCommandTest, RefusesUnsafePlansBeforeStarting) {
  // Names that could leave the folder or are not plain relative paths are refused as
  // invalid_arguments, as is touching PATH in any letter case. "sub/x" is a proper name, but its
  // folder does not exist, so writing it fails and gives start_failed, as does a program without
  // an absolute path.
  struct Case {
    std::function<void(base::AgentProcessPlan&)> change;
    Kind kind;
  } cases[] = {
      {[](base::AgentProcessPlan& p) {
         p.environment.push_back({"PATH", "/x"});
       },
       Kind::invalid_arguments},
      {[](base::AgentProcessPlan& p) { p.removed_environment.push_back("Path"); },
       Kind::invalid_arguments},
      {[](base::AgentProcessPlan& p) {
         p.files.push_back({"/etc/x", {}});
       },
       Kind::invalid_arguments},
      {[](base::AgentProcessPlan& p) {
         p.files.push_back({"a/../../x", {}});
       },
       Kind::invalid_arguments},
      {[](base::AgentProcessPlan& p) {
         p.files.push_back({"./x", {}});
       },
       Kind::invalid_arguments},
      {[](base::AgentProcessPlan& p) {
         p.files.push_back({"a\\b", {}});
       },
       Kind::invalid_arguments},
      {[](base::AgentProcessPlan& p) {
         p.files.push_back({"sub/x", {}});
       },
       Kind::start_failed},
      {[](base::AgentProcessPlan& p) { p.program = "sh"; }, Kind::start_failed},
  };
  // The script would create this file in its working directory, so its absence shows that no
  // process ran.
  fs::path marker = folder_->path() / "started";
  for (const auto& c : cases) {
    auto p = plan("touch started");
    c.change(p);
    auto output = run(p);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), c.kind);
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST_F(AgentJobCommandTest, MapsTimeOutAndCancel) {
  auto slow = plan("/bin/sleep 30");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(slow, 1500ms).error(), Kind::timed_out);
  // The lower bound makes sure the process got its whole time and was not given up early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  // The flag is already set before the start, so the result must be cancelled and not timed_out,
  // although the script would also exceed its 5 s.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(build_agent_job_command(owner_, 5s, 4096, slow, "/bin", cancel).error(),
            Kind::cancelled);
}

}  // namespace agent_runner_test
}  // namespace corvane::agent_detection
