// The main job's CPU, call by call, on the page's command path: the same fixture, runtime and
// calls as bench/end_to_end (whose file this one builds on, so both drive the job the same
// way), with the process's user and system time taken around each call. It answers what the
// end-to-end wall time hides: what the first skills list and each `set_skill_applications`
// cost in CPU, apart from the syncs they wait on.
//
//   bench_job_cpu [--skills=100] [--files=8] [--runs=3] [--profile=first_list|apply]
//
// Under `valgrind --tool=callgrind`, the instructions of each call are dumped apart (a dump
// named after the call, and one named "between" for what ran since the last), so that a
// loaded machine still gives steady figures.
// Each run is a process of its own on fresh folders, the runtime built before the first call.
// Before each call the process asks for the file "/corvane-phase/<call>" (which never exists),
// and "/corvane-phase/end" after the last, so that a system call trace (`strace -f`) can be cut
// at the calls (trace_steps.py). With `--profile`, the
// process writes "enable" and "disable" to the control FIFO named by CORVANE_BENCH_PERF_CTL
// (waiting for the answer on CORVANE_BENCH_PERF_ACK) around that step only, for
// `perf record -D -1 --control fifo:<ctl>,<ack>`.
#define main end_to_end_bench_main
#include "end_to_end/end_to_end_bench.cpp"
#undef main

#include <fcntl.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <array>
#include <numeric>

namespace {

// CPU seconds of this process (all its threads; of which in user mode, that is outside the
// kernel's file system and sync work), of the calling thread alone (which only waits for the
// answer and runs what the window thread would) and of finished children.
struct CpuClock {
  double self = 0;
  double self_user = 0;
  double caller = 0;
  double children = 0;
  static CpuClock now() {
    auto seconds = [](const rusage& usage) {
      return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    auto user_seconds = [](const rusage& usage) {
      return static_cast<double>(usage.ru_utime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    };
    rusage self{};
    rusage caller{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_THREAD, &caller);
    getrusage(RUSAGE_CHILDREN, &children);
    return {seconds(self), user_seconds(self), seconds(caller), seconds(children)};
  }
};

// Wall, own CPU (of which in user mode, and of which the calling thread's) and children's CPU of
// one call, in ms.
struct Cost {
  double wall_ms = 0;
  double cpu_ms = 0;
  double user_cpu_ms = 0;
  double caller_cpu_ms = 0;
  double child_cpu_ms = 0;
};

// One run's costs, as a fixed record the child process writes to its parent.
struct CpuReport {
  bool done = false;
  Cost add;
  Cost discovery;
  Cost preview;
  Cost decisions;
  Cost first_list;
  Cost last_list;
  Cost list_again;
  int applications = 0;
  Cost application[1000];
  char failure[512] = {};
};

std::string g_profile;

// Writes one command to perf's control FIFO and waits for its "ack".
void perf_control(const char* command) {
  const char* ctl = std::getenv("CORVANE_BENCH_PERF_CTL");
  const char* ack = std::getenv("CORVANE_BENCH_PERF_ACK");
  if (ctl == nullptr) return;
  static int ctl_fd = ::open(ctl, O_WRONLY);
  static int ack_fd = ack != nullptr ? ::open(ack, O_RDONLY) : -1;
  const std::string line = std::string(command) + "\n";
  if (ctl_fd < 0 || ::write(ctl_fd, line.data(), line.size()) < 0) return;
  char answer[16];
  if (ack_fd >= 0) (void)::read(ack_fd, answer, sizeof answer);
}

// Runs one page call and charges it to `cost`; the trace marker goes out first.
template <typename Call>
auto measured(std::string_view step, Cost& cost, Call&& call) {
  (void)::access(fmt::format("/corvane-phase/{}", step).c_str(), F_OK);
  // Under callgrind, each call's instructions go to a dump of their own named after it.
  CALLGRIND_DUMP_STATS_AT("between");
  const bool profiled = g_profile == step;
  if (profiled) perf_control("enable");
  const auto started = std::chrono::steady_clock::now();
  const CpuClock before = CpuClock::now();
  auto result = call();
  const CpuClock after = CpuClock::now();
  if (profiled) perf_control("disable");
  const std::string dump_name(step);
  CALLGRIND_DUMP_STATS_AT(dump_name.c_str());
  cost.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  cost.cpu_ms = (after.self - before.self) * 1000.0;
  cost.user_cpu_ms = (after.self_user - before.self_user) * 1000.0;
  cost.caller_cpu_ms = (after.caller - before.caller) * 1000.0;
  cost.child_cpu_ms = (after.children - before.children) * 1000.0;
  return result;
}

// The calls of `run_job`, each one measured on its own.
bool run_measured_job(Page& page, const Fixture& fixture, CpuReport& report) {
  auto source_id = measured("add_source", report.add, [&] {
    return page.call("add_source",
                     fmt::format(R"({{"providerId":"local-directory","input":{{"path":{}}}}})",
                                 json_text(fixture.source().string())));
  });
  if (!source_id) return false;
  auto discovery = measured("discovery_snapshot", report.discovery,
                            [&] { return page.call("discovery_snapshot", "{}"); });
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
  if (candidates != g_skills) return false;
  auto preview = measured("preview_discovery_decisions", report.preview, [&] {
    return page.call("preview_discovery_decisions", fmt::format(R"({{"changes":{}}})", changes));
  });
  if (!preview) return false;
  if (!measured("set_discovery_decisions", report.decisions, [&] {
        return page.call("set_discovery_decisions",
                         fmt::format(R"({{"changes":{},"confirmation":{}}})", changes,
                                     json_text(text_of(member(*preview, "confirmation")))));
      })) {
    return false;
  }
  auto skills =
      measured("first_list", report.first_list, [&] { return page.call("skills_snapshot", "{}"); });
  if (!skills) return false;
  const json::Value* listed = member(*skills, "skills");
  if (!listed || !listed->is_array()) return false;
  for (const json::Value& skill : listed->as_array()) {
    if (report.applications >= static_cast<int>(std::size(report.application))) break;
    const json::Value* master = member(skill, "master");
    const std::string revision = master ? text_of(member(*master, "revision")) : std::string();
    const std::string request = fmt::format(
        R"({{"request":{{"centerId":{},"target":{{"kind":"all_detected"}},"command":"enable","revision":{},"requestId":{}}}}})",
        json_text(text_of(member(skill, "id"))), json_text(revision),
        json_text(base::Uuid::new_v4().to_string()));
    // The profiled application is the middle one, away from the first run's warm-up.
    const bool middle = report.applications == g_skills / 2;
    const std::string step = middle ? "apply" : "set_skill_applications";
    if (!measured(step, report.application[report.applications++],
                  [&] { return page.call("set_skill_applications", request); })) {
      return false;
    }
  }
  // The page reads the list again after other work; the second read is the one it mostly makes.
  const bool listed_again =
      measured("last_list", report.last_list,
               [&] { return page.call("skills_snapshot", "{}").has_value(); }) &&
      measured("list_again", report.list_again,
               [&] { return page.call("skills_snapshot", "{}").has_value(); });
  // What follows (the check of the end state, the fixture's removal) is no call's.
  (void)::access("/corvane-phase/end", F_OK);
  return listed_again;
}

CpuReport run_cpu_once() {
  platform::limit_allocator_heaps();
  CpuReport report;
  Fixture fixture;
  ::setenv("PATH", (fixture.bin().string() + ":/usr/bin:/bin").c_str(), 1);
  Page page(fixture);
  auto keep_failure = [&report](const std::string& text) {
    std::snprintf(report.failure, sizeof report.failure, "%s", text.c_str());
  };
  if (!page.open()) {
    keep_failure(page.failure());
    return report;
  }
  if (!run_measured_job(page, fixture, report)) {
    keep_failure(page.failure().empty() ? "the job did not run through" : page.failure());
    return report;
  }
  if (auto wrong = check_end_state(fixture); !wrong.empty()) {
    keep_failure(wrong);
    return report;
  }
  report.done = true;
  return report;
}

std::optional<CpuReport> run_cpu_in_child() {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(pipe_ends[0]);
    auto report = std::make_unique<CpuReport>(run_cpu_once());
    const char* bytes = reinterpret_cast<const char*>(report.get());
    std::size_t sent = 0;
    while (sent < sizeof *report) {
      const ssize_t n = write(pipe_ends[1], bytes + sent, sizeof *report - sent);
      if (n <= 0) _exit(1);
      sent += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipe_ends[1]);
  auto report = std::make_unique<CpuReport>();
  std::size_t got = 0;
  while (got < sizeof *report) {
    const ssize_t n =
        read(pipe_ends[0], reinterpret_cast<char*>(report.get()) + got, sizeof *report - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != sizeof *report) return std::nullopt;
  return *report;
}

void print_cost(const char* what, const Cost& cost) {
  std::printf("%-32s %9.1f %9.1f %9.1f %9.1f %9.1f\n", what, cost.wall_ms, cost.cpu_ms,
              cost.user_cpu_ms, cost.caller_cpu_ms, cost.child_cpu_ms);
}

// Median, mean and range of the applications' costs.
void print_applications(const CpuReport& report) {
  const int count = report.applications;
  if (count == 0) return;
  auto column = [&](auto field) {
    std::vector<double> values;
    for (int i = 0; i < count; ++i) values.push_back(report.application[i].*field);
    std::sort(values.begin(), values.end());
    const double sum = std::accumulate(values.begin(), values.end(), 0.0);
    return std::array<double, 4>{values[values.size() / 2], sum / count, values.front(),
                                 values.back()};
  };
  const auto wall = column(&Cost::wall_ms);
  const auto cpu = column(&Cost::cpu_ms);
  const auto user = column(&Cost::user_cpu_ms);
  const auto caller = column(&Cost::caller_cpu_ms);
  const auto child = column(&Cost::child_cpu_ms);
  std::printf("%-32s %9.1f %9.1f %9.1f %9.1f %9.1f\n", "set_skill_applications, median", wall[0],
              cpu[0], user[0], caller[0], child[0]);
  std::printf("%-32s %9.1f %9.1f %9.1f %9.1f %9.1f\n", "set_skill_applications, mean", wall[1],
              cpu[1], user[1], caller[1], child[1]);
  std::printf("%-32s %4.1f-%-4.1f %4.1f-%-4.1f %4.1f-%-4.1f\n", "set_skill_applications, range",
              wall[2], wall[3], cpu[2], cpu[3], user[2], user[3]);
  std::printf("%-32s %9.1f %9.1f %9.1f %9.1f %9.1f\n", "set_skill_applications, all",
              wall[1] * count, cpu[1] * count, user[1] * count, caller[1] * count,
              child[1] * count);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--skills=", 9) == 0) {
      g_skills = std::clamp(std::atoi(argv[i] + 9), 1, 1000);
    } else if (std::strncmp(argv[i], "--files=", 8) == 0) {
      g_files = std::max(1, std::atoi(argv[i] + 8));
    } else if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::strncmp(argv[i], "--profile=", 10) == 0) {
      g_profile = argv[i] + 10;
    } else {
      std::fprintf(stderr, "usage: %s [--skills=N] [--files=N] [--runs=N] [--profile=STEP]\n",
                   argv[0]);
      return 2;
    }
  }
  std::printf("%d skills of %d files each, %d runs\n", g_skills, g_files, runs);
  for (int run = 0; run < runs; ++run) {
    auto report = run_cpu_in_child();
    if (!report || !report->done) {
      std::fprintf(stderr, "run %d failed: %s\n", run + 1,
                   report ? report->failure : "the run's process gave no report");
      return 1;
    }
    std::printf("\nrun %d%-26s %9s %9s %9s %9s %9s\n", run + 1, "", "wall ms", "cpu ms", "user ms",
                "caller", "child ms");
    print_cost("add_source", report->add);
    print_cost("discovery_snapshot", report->discovery);
    print_cost("preview_discovery_decisions", report->preview);
    print_cost("set_discovery_decisions", report->decisions);
    print_cost("skills_snapshot, first list", report->first_list);
    print_applications(*report);
    print_cost("skills_snapshot, after", report->last_list);
    print_cost("skills_snapshot, again", report->list_again);
  }
  return 0;
}
