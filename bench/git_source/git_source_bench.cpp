// Adding a Git-backed source of 1,000 skills: a new cache fetched from a bare repository, the
// commit resolved, the tree listed while Git writes it and the manifests read in one batch,
// against the two commands that fetch and list the same repository:
//
//   git clone --bare file://REPO DIR
//   git -C DIR ls-tree -r HEAD
//
//   bench_git_source [--skills=N] [google-benchmark flags]
// It builds a bare repository of N skills (default 1,000) of five files each in a temporary
// folder, checks that the add finds every skill, times both sides with a new cache folder each
// round, and prints the ratio of the mean real times last. Both fetch through file:// so that
// neither takes Git's hard-link shortcut for local clones.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane/source_providers/git/git_access.hpp"
#include "support/ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;
namespace sp = corvane::source_providers;

// The trailing space matters: this is pasted in front of a command as shell variable assignments,
// which apply to that one command only. A string holding two commands joined by && would leave the
// second with the user's own Git settings, so callers pass one command at a time.
constexpr const char* k_isolated = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 ";

fs::path g_root;
// main sets this after the bare repository exists and before the first add; both timed sides read
// it.
std::string g_remote;
fs::path g_git;

// Closes the single-quoted string, adds an escaped quote and opens it again, since nothing can be
// escaped inside single quotes: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

bool run(const std::string& command) { return std::system((k_isolated + command).c_str()) == 0; }

// The steps are chained with && because each needs the one before: the files are staged, committed
// and only then cloned to the bare folder. A false result means that one of the Git commands did
// not exit with zero.
bool build_repository(const fs::path& work, const fs::path& bare, int skills) {
  for (int s = 0; s < skills; ++s) {
    const fs::path skill = work / "skills" / ("skill-" + std::to_string(s));
    write_file(skill / "SKILL.md", "---\nname: skill-" + std::to_string(s) +
                                       "\ndescription: Skill number " + std::to_string(s) +
                                       "\n---\nBody\n");
    for (int f = 0; f < 4; ++f) {
      // Since f stays below 10, s * 10 + f is different for each file: skill 12 gets 120 to 123.
      // No two parts have equal bytes, so Git can't store them as one blob.
      write_file(skill / "reference" / ("part" + std::to_string(f) + ".md"),
                 "text " + std::to_string(s * 10 + f) + "\n");
    }
  }
  const std::string w = shell_quote(work.string());
  // The commit carries its own name and email because the isolated environment hides the global
  // settings that would normally supply them.
  return run("git init -q " + w) && run("git -C " + w + " add -A") &&
         run("git -C " + w + " -c user.name=b -c user.email=b@b commit -qm skills") &&
         run("git clone -q --bare " + w + " " + shell_quote(bare.string()));
}

// Hands out the path that main put in g_git, read at each call, so main must settle that path
// before the first add.
class SystemGit final : public corvane::agent_detection::SystemGitLocator {
 public:
  corvane::agent_detection::GitResult current() override {
    return corvane::agent_detection::SystemGit{g_git.string(), "git"};
  }
  corvane::agent_detection::GitResult recheck() override { return current(); }
};

sp::GitAccessContext access_context(const fs::path& cache_root) {
  return sp::GitAccessContext{
      cache_root, std::make_shared<SystemGit>(), corvane::platform::create_process_host(), {}};
}

sp::GitAccessRequest request() {
  sp::GitAccessRequest request;
  request.provider_id = "github";
  request.provider_key = "bench/skills";
  request.name = "Bench";
  request.remote = g_remote;
  request.provider_state = corvane::json::Value(corvane::json::Object{});
  request.metadata = corvane::json::Value(corvane::json::Object{});
  return request;
}

// The sink and flag live on this stack frame and the context points to them, which works because
// the result is returned only after the sync has ended. Nothing here raises the flag, so an add
// runs to completion or to its own error.
sp::ProviderResult<sp::ProviderSourceRecord> add_source(const fs::path& cache_root) {
  sp::DiscardingProgressSink sink;
  corvane::content_contracts::CancellationFlag flag;
  sp::SourceOperationContext context{flag, &sink, 5};
  return sp::sync_git_access(access_context(cache_root), request(), context);
}

void BM_AddGitSource(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    const fs::path cache_root = g_root / ("cache-" + std::to_string(round++));
    auto record = add_source(cache_root);
    if (!record) {
      state.SkipWithError(record.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(record->candidates.data());
    // Removal is kept off the clock but can't be dropped. The library may call this function
    // several times while it settles the iteration count, and round restarts at 0 each time, so
    // cache-0 would otherwise be found already filled.
    state.PauseTiming();
    fs::remove_all(cache_root);
    state.ResumeTiming();
  }
}

void BM_CloneAndListTree(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    const fs::path clone = g_root / ("clone-" + std::to_string(round++));
    const std::string c = shell_quote(clone.string());
    // The listing runs only if the clone succeeded. Its output goes to /dev/null, so Git still
    // walks the whole tree but no terminal slows it down.
    if (!run("git clone -q --bare " + shell_quote(g_remote) + " " + c) ||
        !run("git -C " + c + " ls-tree -r HEAD >/dev/null")) {
      state.SkipWithError("reference commands failed");
      return;
    }
    state.PauseTiming();
    fs::remove_all(clone);
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char** argv) {
  int skills = 1000;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--skills=", 9) == 0) {
      skills = std::stoi(argv[i] + 9);
    } else {
      // Everything else is kept in order, including argv[0], which the benchmark library expects
      // as the program name.
      rest.push_back(argv[i]);
    }
  }
  // mkdtemp overwrites the six X characters in place, so it needs this writable string and not a
  // literal.
  std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
  g_root = fs::canonical(mkdtemp(pattern.data()));
  g_git = "/usr/bin/git";
  // Asks the shell which git it would run, so that the add uses the same program as the reference
  // commands. If there is no answer, the default path above stays.
  if (FILE* found = popen("command -v git", "r")) {
    char line[4096] = {};
    if (std::fgets(line, sizeof line, found) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (!text.empty()) g_git = text;
    }
    pclose(found);
  }
  const fs::path bare = g_root / "skills.git";
  if (!build_repository(g_root / "work", bare, skills)) {
    std::fprintf(stderr, "could not build the repository\n");
    return 1;
  }
  g_remote = "file://" + bare.string();

  // An untimed trial add: a wrong count ends the program here, before any time is measured for an
  // incomplete result.
  auto checked = add_source(g_root / "cache-check");
  if (!checked) {
    std::fprintf(stderr, "add failed: %s\n", checked.error().message.c_str());
    return 1;
  }
  std::printf("skills: %zu of %d found\n", checked->candidates.size(), skills);
  if (checked->candidates.size() != static_cast<std::size_t>(skills)) return 1;
  fs::remove_all(g_root / "cache-check");

  // Real time is used because much of the work happens in child processes, whose CPU time is not
  // part of this process's own.
  benchmark::RegisterBenchmark("git_source/add_source", BM_AddGitSource)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("git_source/clone_bare_and_ls_tree", BM_CloneAndListTree)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  corvane::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These names must equal the registered ones above, as the reporter is given nothing else to
  // find the two results by.
  reporter.print_ratio("add / (git clone --bare + git ls-tree -r)", "git_source/add_source",
                       "git_source/clone_bare_and_ls_tree");
  benchmark::Shutdown();
  fs::remove_all(g_root);
  return 0;
}
