// The main job a user runs, end to end: add a local folder of skills as a source, manage every
// skill into the library, and apply every one to Claude Code and Codex. It goes through the
// page's command path (each call the JSON message the page posts, parsed and dispatched as the
// window does) on the application's runtime over a real data folder and a fixture home, against
// a shell script that makes the same end state with `cp -r` and `ln -s`.
//
//   bench_end_to_end [--skills=100] [--files=8] [--in-process] [google-benchmark flags]
//
// Each repetition runs in a process of its own from fresh folders; the runtime is built before
// the clock starts, as it is once the window has opened. Reported per run: the job's wall time,
// its steps' times ("add_s", "manage_s", "apply_s", "refresh_s"), the process's resident memory
// when it started ("start_mib"), once the runtime was built ("base_mib") and at its peak during
// the job ("peak_mib"), and the largest process the job started ("child_peak_mib", Git). The
// ratios of the mean wall times and the peaks are printed last. `--in-process` runs the command
// path's job once in this process and prints its figures, for a heap profiler that does not
// follow a forked child (heaptrack, valgrind's massif).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane/base/uuid.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"
#include "corvane/platform/process/allocator.hpp"
#include "corvane/shell/command_args.hpp"
#include "corvane/shell/command_runtime.hpp"
#include "corvane/shell/desktop_folders.hpp"
#include "corvane/shell/desktop_shell.hpp"
#include "corvane/shell/dispatcher.hpp"
#include "corvane/shell/runtime_events.hpp"
#include "fake_platform.hpp"
#include "support/process_memory.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using bench::largest_child_kib;
using bench::mib;
using bench::reset_peak;
using bench::status_kib;

int g_skills = 100;
int g_files = 8;

// The agents the fixture home has: program, version answer, skills folder below the home.
struct FixtureAgent {
  const char* program;
  const char* version;
  const char* skills;
};
constexpr FixtureAgent k_agents[] = {
    {"claude", "2.1.300 (Claude Code)", ".claude/skills"},
    {"codex", "1.0.0", ".codex/skills"},
};

// `files` files of 1 to 4 KiB of text in three folders, every third one executable.
void write_skill(const fs::path& folder, int index, int files) {
  fs::create_directories(folder / "scripts");
  fs::create_directories(folder / "docs/reference");
  for (int f = 0; f < files; ++f) {
    std::string path;
    if (f == 0) {
      path = "SKILL.md";
    } else if (f % 3 == 0) {
      path = fmt::format("scripts/tool-{}.sh", f);
    } else if (f % 3 == 1) {
      path = fmt::format("docs/page-{}.md", f);
    } else {
      path = fmt::format("docs/reference/ref-{}.txt", f);
    }
    std::string bytes =
        f == 0 ? fmt::format("---\nname: skill-{}\ndescription: Does skill {} things.\n---\n",
                             index, index)
               : std::string();
    const std::size_t size = 1024 + static_cast<std::size_t>((index * 131 + f * 977) % 3072);
    const std::string line = fmt::format("skill {} file {}: some representative text.\n", index, f);
    while (bytes.size() < size) bytes += line;
    std::ofstream(folder / path, std::ios::binary) << bytes;
    if (f != 0 && f % 3 == 0) {
      fs::permissions(folder / path, fs::perms::owner_exec, fs::perm_options::add);
    }
  }
}

// A fresh work folder with the source folder of skills, an empty data folder and a home whose
// agents are only the fixture's, their programs first on the search path.
struct Fixture {
  fs::path root;
  fs::path source() const { return root / "source"; }
  fs::path data() const { return root / "data"; }
  fs::path home() const { return root / "home"; }
  fs::path bin() const { return root / "bin"; }

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    for (int i = 0; i < g_skills; ++i) {
      write_skill(source() / fmt::format("skill-{}", i), i, g_files);
    }
    fs::create_directories(data());
    fs::create_directories(home());
    fs::create_directories(bin());
    for (const auto& agent : k_agents) {
      const fs::path program = bin() / agent.program;
      std::ofstream(program) << "#!/bin/sh\ncase \"$1\" in\n  --version) echo '" << agent.version
                             << "' ;;\n  *) exit 0 ;;\nesac\n";
      fs::permissions(program, fs::perms::owner_all);
    }
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
};

std::string json_text(std::string_view text);

// The answer of one call as the page receives it.
struct Answer {
  bool resolved = false;
  std::string json;
};

class PromiseResolver final : public shell::CommandResolver {
 public:
  explicit PromiseResolver(std::shared_ptr<std::promise<Answer>> slot) : slot_(std::move(slot)) {}
  void resolve(std::string json) override { slot_->set_value({true, std::move(json)}); }
  void reject(std::string json) override { slot_->set_value({false, std::move(json)}); }

 private:
  std::shared_ptr<std::promise<Answer>> slot_;
};

// The window's side of the command path: each call a posted message, answered once.
class Page {
 public:
  explicit Page(const Fixture& fixture) {
    shell::ShellOptions options;
    shell_ = std::make_unique<shell::DesktopShell>(platform_, options);
    // The runtime's events reach the page as in the application.
    auto factory = shell::make_production_runtime_factory(
        shell::DesktopFolders{fixture.data(), fixture.home()},
        shell::make_runtime_event_sinks(*shell_));
    if (!shell_->setup(std::move(factory), nullptr, nullptr)) failure_ = "the shell did not set up";
    dispatcher_ = std::make_unique<shell::CommandDispatcher>(*shell_, *tasks_);
  }
  ~Page() {
    dispatcher_.reset();
    tasks_.reset();
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Builds the runtime as the page's first request does.
  bool open() {
    if (!failure_.empty()) return false;
    auto built = shell_->state()->runtime->ensure_runtime();
    if (!built) failure_ = "the runtime did not build: " + built.error().message;
    return built.has_value();
  }

  // Posts `{"command": name, "args": args}` and waits for its answer; the result value when it
  // resolved, nothing (with the failure kept) when it did not.
  std::optional<json::Value> call(std::string_view name, std::string args) {
    const std::string message = fmt::format(R"({{"command":{},"args":{}}})", json_text(name), args);
    auto page_call = shell::PageCall::parse(message);
    if (!page_call) return fail(name, page_call.error());
    auto slot = std::make_shared<std::promise<Answer>>();
    auto answered = slot->get_future();
    shell::CommandCall call{std::move(page_call->command), std::move(page_call->payload),
                            std::make_unique<PromiseResolver>(slot)};
    if (!dispatcher_->dispatch_command(call)) return fail(name, "no such command");
    // Stands in for the window thread while the call runs.
    while (answered.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      platform_.run_posted();
    }
    Answer answer = answered.get();
    if (!answer.resolved) return fail(name, answer.json);
    auto value = json::parse_value(answer.json);
    if (!value) return fail(name, "the answer is not JSON: " + answer.json);
    return std::move(*value);
  }

  const std::string& failure() const { return failure_; }

 private:
  std::nullopt_t fail(std::string_view name, std::string text) {
    failure_ = fmt::format("{}: {}", name, text);
    return std::nullopt;
  }

  shell::testing::FakePlatform platform_;
  std::unique_ptr<shell::DesktopShell> shell_;
  std::unique_ptr<shell::CommandRuntime> tasks_ = std::make_unique<shell::CommandRuntime>(4);
  std::unique_ptr<shell::CommandDispatcher> dispatcher_;
  std::string failure_;
};

std::string json_text(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

std::string text_of(const json::Value* value) {
  return value && value->is_string() ? value->as_string() : std::string();
}

// Seconds spent in each step of the job.
struct Phases {
  double add = 0;
  double manage = 0;
  double apply = 0;
  double refresh = 0;
};

double seconds_since(std::chrono::steady_clock::time_point& start) {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - start).count();
  start = now;
  return seconds;
}

// The job as the page runs it: the add form, the candidates managed in one decision batch, then
// every skill applied to every detected agent, one request per skill, and the list read again
// once the batch has ended.
bool run_job(Page& page, const Fixture& fixture, Phases& phases) {
  auto clock = std::chrono::steady_clock::now();
  auto source_id = page.call(
      "add_source", fmt::format(R"({{"providerId":"local-directory","input":{{"path":{}}}}})",
                                json_text(fixture.source().string())));
  if (!source_id) return false;
  phases.add += seconds_since(clock);

  auto discovery = page.call("discovery_snapshot", "{}");
  if (!discovery) return false;
  std::string changes = "[";
  int candidates = 0;
  if (const json::Value* sources = member(*discovery, "sources"); sources && sources->is_array()) {
    for (const json::Value& source : sources->as_array()) {
      if (text_of(member(source, "id")) != text_of(&*source_id)) continue;
      const json::Value* items = member(source, "items");
      if (!items || !items->is_array()) continue;
      for (const json::Value& item : items->as_array()) {
        if (text_of(member(item, "decision")) != "pending") continue;
        if (candidates++ > 0) changes += ",";
        changes += fmt::format(R"({{"item_id":{},"decision":"managed"}})",
                               json_text(text_of(member(item, "id"))));
      }
    }
  }
  changes += "]";
  if (candidates != g_skills) {
    std::fprintf(stderr, "the source offered %d candidates, not %d\n", candidates, g_skills);
    return false;
  }
  auto preview =
      page.call("preview_discovery_decisions", fmt::format(R"({{"changes":{}}})", changes));
  if (!preview) return false;
  if (!page.call("set_discovery_decisions",
                 fmt::format(R"({{"changes":{},"confirmation":{}}})", changes,
                             json_text(text_of(member(*preview, "confirmation")))))) {
    return false;
  }
  phases.manage += seconds_since(clock);

  auto skills = page.call("skills_snapshot", "{}");
  if (!skills) return false;
  const json::Value* listed = member(*skills, "skills");
  if (!listed || !listed->is_array()) return false;
  for (const json::Value& skill : listed->as_array()) {
    const json::Value* master = member(skill, "master");
    const std::string revision = master ? text_of(member(*master, "revision")) : std::string();
    const std::string request = fmt::format(
        R"({{"request":{{"centerId":{},"target":{{"kind":"all_detected"}},"command":"enable","revision":{},"requestId":{}}}}})",
        json_text(text_of(member(skill, "id"))), json_text(revision),
        json_text(base::Uuid::new_v4().to_string()));
    if (!page.call("set_skill_applications", request)) return false;
  }
  phases.apply += seconds_since(clock);
  if (!page.call("skills_snapshot", "{}")) return false;
  phases.refresh += seconds_since(clock);
  return true;
}

// Both ends make the same state: every skill in the library and linked from each agent's folder.
std::string check_end_state(const Fixture& fixture) {
  for (const auto& agent : k_agents) {
    const fs::path folder = fixture.home() / agent.skills;
    for (int i = 0; i < g_skills; ++i) {
      const fs::path entry = folder / fmt::format("skill-{}", i);
      std::error_code error;
      if (!fs::is_symlink(entry, error)) return entry.string() + " is no link";
      std::ifstream manifest(entry / "SKILL.md");
      std::string first;
      std::getline(manifest, first);
      if (first != "---") return entry.string() + " has no SKILL.md";
    }
  }
  return {};
}

// Runs the reference script with `bash` under GNU time, which reports the peak resident size of
// bash and its children in KiB: bash started straight from this process would be charged this
// process's own peak.
std::optional<long> run_script(const std::string& script, const std::vector<std::string>& args,
                               const fs::path& report) {
  std::vector<std::string> words{"/usr/bin/time", "-f", "%M",   "-o",       report.string(),
                                 "/bin/bash",     "-c", script, "reference"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  long kib = 0;
  std::ifstream(report) >> kib;
  return kib;
}

constexpr const char* k_reference_script = R"(set -e
library=$1 source=$2 home=$3
mkdir -p "$library" "$home/.claude/skills" "$home/.codex/skills"
for folder in "$source"/*/; do
  folder=${folder%/}
  name=${folder##*/}
  cp -r "$folder" "$library/$name"
  ln -s "$library/$name" "$home/.claude/skills/$name"
  ln -s "$library/$name" "$home/.codex/skills/$name"
done
)";

// What one run of the job reports from its own process.
struct JobReport {
  bool done = false;
  double seconds = 0;
  Phases phases;
  double start_mib = 0;
  double base_mib = 0;
  double peak_mib = 0;
  double child_peak_mib = 0;
  char failure[1024] = {};
};

// One run in this process: fixture, runtime, the timed job, the check of its end state.
JobReport run_once() {
  // As the application's entry does before it starts a thread.
  platform::limit_allocator_heaps();
  JobReport report;
  auto keep_failure = [&report](const std::string& text) {
    std::snprintf(report.failure, sizeof report.failure, "%s", text.c_str());
  };
  Fixture fixture;
  ::setenv("PATH", (fixture.bin().string() + ":/usr/bin:/bin").c_str(), 1);
  report.start_mib = mib(status_kib("VmRSS:"));
  Page page(fixture);
  if (!page.open()) {
    keep_failure(page.failure());
    return report;
  }
  reset_peak();
  report.base_mib = mib(status_kib("VmRSS:"));
  const auto started = std::chrono::steady_clock::now();
  const bool done = run_job(page, fixture, report.phases);
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  report.peak_mib = mib(status_kib("VmHWM:"));
  report.child_peak_mib = mib(largest_child_kib());
  if (!done) {
    keep_failure(page.failure());
    return report;
  }
  if (auto wrong = check_end_state(fixture); !wrong.empty()) {
    keep_failure(wrong);
    return report;
  }
  report.done = true;
  return report;
}

// Each run in a child process of its own, so that its memory figures are those of a fresh
// application and nothing an earlier run kept counts against the next.
std::optional<JobReport> run_in_child() {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(pipe_ends[0]);
    const JobReport report = run_once();
    const ssize_t written = write(pipe_ends[1], &report, sizeof report);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
  }
  close(pipe_ends[1]);
  JobReport report;
  std::size_t got = 0;
  while (got < sizeof report) {
    const ssize_t n =
        read(pipe_ends[0], reinterpret_cast<char*>(&report) + got, sizeof report - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != sizeof report) return std::nullopt;
  return report;
}

void BM_Commands(benchmark::State& state) {
  JobReport last;
  for (auto _ : state) {
    auto report = run_in_child();
    if (!report) {
      state.SkipWithError("the run's process gave no report");
      return;
    }
    if (!report->done) {
      state.SkipWithError(report->failure);
      return;
    }
    state.SetIterationTime(report->seconds);
    last = *report;
  }
  state.counters["peak_mib"] = last.peak_mib;
  state.counters["base_mib"] = last.base_mib;
  state.counters["start_mib"] = last.start_mib;
  state.counters["child_peak_mib"] = last.child_peak_mib;
  state.counters["add_s"] = last.phases.add;
  state.counters["manage_s"] = last.phases.manage;
  state.counters["apply_s"] = last.phases.apply;
  state.counters["refresh_s"] = last.phases.refresh;
}

void BM_ShellScript(benchmark::State& state) {
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto fixture = std::make_unique<Fixture>();
    state.ResumeTiming();

    auto used = run_script(k_reference_script,
                           {(fixture->data() / "library").string(), fixture->source().string(),
                            fixture->home().string()},
                           fixture->root / "time.txt");

    state.PauseTiming();
    if (!used) {
      state.SkipWithError("the reference script failed");
      return;
    }
    peak = std::max(peak, mib(*used));
    if (auto wrong = check_end_state(*fixture); !wrong.empty()) {
      state.SkipWithError(wrong.c_str());
      return;
    }
    fixture.reset();
    state.ResumeTiming();
  }
  state.counters["peak_mib"] = peak;
}

// Keeps each benchmark's mean wall time and peak for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      Figures& figures = figures_[run.run_name.function_name];
      figures.seconds = run.GetAdjustedRealTime() / 1000.0;
      if (auto found = run.counters.find("peak_mib"); found != run.counters.end()) {
        figures.peak = std::max(figures.peak, found->second.value);
      }
    }
  }
  void print_ratios() const {
    auto commands = figures_.find("end_to_end/commands");
    auto script = figures_.find("end_to_end/shell_script");
    if (commands == figures_.end() || script == figures_.end() || script->second.seconds <= 0) {
      return;
    }
    std::printf(
        "\ncommands / script: %.2f of its time (%.3f s against %.3f s), peak %.1f MiB "
        "(script %.1f MiB)\n",
        commands->second.seconds / script->second.seconds, commands->second.seconds,
        script->second.seconds, commands->second.peak, script->second.peak);
  }

 private:
  struct Figures {
    double seconds = 0;
    double peak = 0;
  };
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  bool in_process = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--in-process") == 0) {
      in_process = true;
      continue;
    }
    if (std::strncmp(argv[i], "--skills=", 9) == 0) {
      g_skills = std::atoi(argv[i] + 9);
    } else if (std::strncmp(argv[i], "--files=", 8) == 0) {
      g_files = std::max(1, std::atoi(argv[i] + 8));
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::printf("%d skills of %d files each\n", g_skills, g_files);
  if (in_process) {
    const JobReport report = run_once();
    if (!report.done) {
      std::fprintf(stderr, "the job failed: %s\n", report.failure);
      return 1;
    }
    std::printf("%.3f s, peak %.1f MiB (runtime built %.1f MiB, started %.1f MiB)\n",
                report.seconds, report.peak_mib, report.base_mib, report.start_mib);
    return 0;
  }
  benchmark::RegisterBenchmark("end_to_end/commands", BM_Commands)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseManualTime();
  benchmark::RegisterBenchmark("end_to_end/shell_script", BM_ShellScript)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime();
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
