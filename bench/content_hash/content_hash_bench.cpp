// The skill folder reader's streaming hash over a large folder, against the shell pipeline
// that reads and hashes the same bytes:
//
//   find DIR -type f -print0 | sort -z | xargs -0 cat | sha256sum
//
//   bench_content_hash [--dir=PATH] [--files=N] [--bytes=TOTAL] [google-benchmark flags]
// Without --dir it builds a folder of N files (default 10,000) holding TOTAL bytes (default
// 200 MiB) in a temporary directory and removes it afterwards. Both sides run in the same
// process run with a warm page cache; the ratio of their mean real times is printed last.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "corvane/content_contracts/skill_folder_reader.hpp"
#include "support/ratio_reporter.hpp"

namespace {

namespace cc = corvane::content_contracts;

std::string g_dir;

// Files of varied sizes in 100 folders two levels deep, plus the manifest.
void build_tree(const std::filesystem::path& root, std::size_t files, std::uint64_t total) {
  std::mt19937_64 random(42);
  std::ofstream(root / "SKILL.md") << "---\ndescription: benchmark\n---\n";
  std::vector<std::uint64_t> sizes(files);
  std::uint64_t sum = 0;
  for (auto& size : sizes) sum += size = 1 + random() % 4096;
  std::vector<char> bytes;
  for (std::size_t i = 0; i < files; ++i) {
    std::uint64_t size = sizes[i] * total / sum;
    std::filesystem::path folder =
        root / ("group" + std::to_string(i % 10)) / ("part" + std::to_string((i / 10) % 10));
    std::filesystem::create_directories(folder);
    bytes.resize(size);
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(folder / ("file" + std::to_string(i) + ".bin"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void BM_ReadSkillDirectory(benchmark::State& state) {
  cc::CancellationFlag flag;
  for (auto _ : state) {
    auto hash = cc::read_skill_directory(g_dir, "", flag);
    if (!hash) {
      state.SkipWithError(hash.error().describe().c_str());
      return;
    }
    benchmark::DoNotOptimize(*hash);
  }
}

void BM_ShellPipeline(benchmark::State& state) {
  const std::string command = "find " + shell_quote(g_dir) +
                              " -type f -print0 | sort -z | xargs -0 cat | sha256sum >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("pipeline failed");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 10000;
  std::uint64_t total = 200ull << 20;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dir=", 6) == 0) {
      g_dir = argv[i] + 6;
    } else if (std::strncmp(argv[i], "--files=", 8) == 0) {
      files = std::stoul(argv[i] + 8);
    } else if (std::strncmp(argv[i], "--bytes=", 8) == 0) {
      total = std::stoull(argv[i] + 8);
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::filesystem::path generated;
  if (g_dir.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    generated = mkdtemp(pattern.data());
    build_tree(generated, files, total);
    g_dir = generated.string();
    std::printf("built %zu files, %llu bytes in %s\n", files,
                static_cast<unsigned long long>(total), g_dir.c_str());
  }
  // Warm the page cache so both sides read from memory.
  std::system(("cat $(find " + shell_quote(g_dir) + " -type f) >/dev/null 2>&1").c_str());

  benchmark::RegisterBenchmark("content_hash/read_skill_directory", BM_ReadSkillDirectory)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("content_hash/shell_pipeline", BM_ShellPipeline)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  corvane::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("reader / pipeline", "content_hash/read_skill_directory",
                       "content_hash/shell_pipeline");
  benchmark::Shutdown();
  if (!generated.empty()) std::filesystem::remove_all(generated);
  return 0;
}
