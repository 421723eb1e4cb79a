// The project walk of local sources over a generated tree, against the pair of commands that
// together do its work: Git's ignore-aware listing of the untracked files and a search for the
// manifests.
//
//   git ls-files --others --exclude-standard   (inside the tree)
//   find DIR -name SKILL.md
//
//   bench_source_scan [--dir=PATH] [--projects=N] [google-benchmark flags]
// Without --dir it builds N projects (default 100) of 1,000 files each (10 skill folders of
// 10 files, 300 source files, 300 files under node_modules and 300 under a generated folder,
// both excluded by the project's .gitignore, which also hides one more skill in each) in a
// temporary Git repository and removes it afterwards. Before timing, it checks that the walk
// finds exactly the skills that Git's listing shows. The ratio of the mean real times is
// printed last.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "corvane/source_providers/scan/skill_folder_scan.hpp"
#include "support/ratio_reporter.hpp"

namespace {

namespace sp = corvane::source_providers;

std::string g_dir;

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void build_tree(const std::filesystem::path& root, int projects) {
  std::system(("git init -q " + shell_quote(root.string())).c_str());
  for (int p = 0; p < projects; ++p) {
    const std::filesystem::path project = root / ("project" + std::to_string(p));
    write_file(project / ".gitignore", "node_modules/\n/generated\n*.tmp\n");
    for (int s = 0; s < 10; ++s) {
      const std::filesystem::path skill = project / "skills" / ("skill" + std::to_string(s));
      write_file(skill / "SKILL.md",
                 "---\nname: skill\ndescription: Skill " + std::to_string(s) + "\n---\nBody\n");
      for (int f = 0; f < 9; ++f) {
        write_file(skill / "reference" / ("part" + std::to_string(f) + ".md"), "text\n");
      }
    }
    for (int f = 0; f < 300; ++f) {
      const std::string folder = "m" + std::to_string(f % 30);
      write_file(project / "src" / folder / ("file" + std::to_string(f) + ".c"), "int x;\n");
      write_file(project / "node_modules" / folder / ("dep" + std::to_string(f) + ".js"), "x\n");
      write_file(project / "generated" / folder / ("out" + std::to_string(f) + ".o"), "x\n");
    }
    // Hidden from both by the ignore rules.
    write_file(project / "generated" / "hidden-skill" / "SKILL.md", "---\n---\n");
  }
}

std::set<std::string> git_skill_folders(const std::string& root) {
  std::set<std::string> folders;
  const std::string command =
      "git -C " + shell_quote(root) + " ls-files --others --exclude-standard";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return folders;
  std::string output;
  std::array<char, 65536> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  pclose(pipe);
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = output.substr(start, end - start);
    const std::string suffix = "/SKILL.md";
    if (line.size() > suffix.size() && line.ends_with(suffix)) {
      folders.insert(line.substr(0, line.size() - suffix.size()));
    }
  }
  return folders;
}

sp::CandidateSink accept_all() {
  return [](const sp::SkillFolderCandidate&)
             -> std::expected<void, corvane::content_contracts::SourceProviderError> { return {}; };
}

void BM_ProjectWalk(benchmark::State& state) {
  corvane::content_contracts::CancellationFlag flag;
  for (auto _ : state) {
    auto result = sp::scan_project_skills(g_dir, flag, accept_all());
    if (!result) {
      state.SkipWithError(result.error().describe().c_str());
      return;
    }
    benchmark::DoNotOptimize(result->candidates.data());
  }
}

void BM_GitListingAndFind(benchmark::State& state) {
  const std::string command = "git -C " + shell_quote(g_dir) +
                              " ls-files --others --exclude-standard >/dev/null && find " +
                              shell_quote(g_dir) + " -name SKILL.md >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("reference commands failed");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int projects = 100;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dir=", 6) == 0) {
      g_dir = argv[i] + 6;
    } else if (std::strncmp(argv[i], "--projects=", 11) == 0) {
      projects = std::stoi(argv[i] + 11);
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::filesystem::path generated;
  if (g_dir.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    generated = std::filesystem::canonical(mkdtemp(pattern.data()));
    build_tree(generated, projects);
    g_dir = generated.string();
    std::printf("built %d projects (%d files) in %s\n", projects, projects * 1001, g_dir.c_str());
  }

  corvane::content_contracts::CancellationFlag flag;
  auto walked = sp::scan_project_skills(g_dir, flag, accept_all());
  if (!walked) {
    std::fprintf(stderr, "walk failed: %s\n", walked.error().describe().c_str());
    return 1;
  }
  std::set<std::string> found;
  for (const auto& candidate : walked->candidates) found.insert(candidate.relative_path);
  const std::set<std::string> expected = git_skill_folders(g_dir);
  std::printf("skills: walk %zu, git %zu, %s\n", found.size(), expected.size(),
              found == expected ? "equal" : "DIFFERENT");
  if (found != expected) return 1;

  benchmark::RegisterBenchmark("source_scan/project_walk", BM_ProjectWalk)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("source_scan/git_ls_files_and_find", BM_GitListingAndFind)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  corvane::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("walk / (git ls-files + find)", "source_scan/project_walk",
                       "source_scan/git_ls_files_and_find");
  benchmark::Shutdown();
  if (!generated.empty()) std::filesystem::remove_all(generated);
  return 0;
}
