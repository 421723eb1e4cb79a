// The bundle read of a skill folder holding one large file, against the streamed hash of the
// same folder (which holds one 64 KiB buffer whatever the size):
//
//   bench_folder_read [--bytes=SIZE] [google-benchmark flags]
//
// Builds a folder of a SKILL.md and one file of SIZE random bytes (default 50 MB) in a temporary
// directory and removes it afterwards. Both reads run in the same process run with a warm page
// cache; the ratio of their mean real times is printed last. The bundle read also reports the
// bytes its file buffer holds per byte of the file ("held_per_byte").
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

void build_folder(const std::filesystem::path& root, std::uint64_t bytes) {
  std::ofstream(root / "SKILL.md") << "---\ndescription: benchmark\n---\n";
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> words(bytes / sizeof(std::uint64_t) + 1);
  for (auto& word : words) word = random();
  std::ofstream(root / "large.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(bytes));
}

void BM_ReadSkillContent(benchmark::State& state) {
  double held_per_byte = 0;
  for (auto _ : state) {
    auto bundle = cc::read_skill_content(g_dir, "", "bench", "bench");
    if (!bundle) {
      state.SkipWithError(bundle.error().describe().c_str());
      return;
    }
    std::uint64_t size = 0;
    std::uint64_t held = 0;
    for (const cc::ContentFile& file : bundle->files) {
      size += file.bytes.size();
      held += file.bytes.capacity();
    }
    held_per_byte = size == 0 ? 0 : static_cast<double>(held) / static_cast<double>(size);
    benchmark::DoNotOptimize(bundle->files.data());
  }
  state.counters["held_per_byte"] = held_per_byte;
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

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t bytes = 50'000'000;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--bytes=", 8) == 0) {
      bytes = std::stoull(argv[i] + 8);
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
  const std::filesystem::path generated = mkdtemp(pattern.data());
  build_folder(generated, bytes);
  g_dir = generated.string();
  std::printf("built one file of %llu bytes in %s\n", static_cast<unsigned long long>(bytes),
              g_dir.c_str());

  benchmark::RegisterBenchmark("folder_read/read_skill_content", BM_ReadSkillContent)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("folder_read/read_skill_directory", BM_ReadSkillDirectory)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  corvane::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("bundle / streamed", "folder_read/read_skill_content",
                       "folder_read/read_skill_directory");
  benchmark::Shutdown();
  std::filesystem::remove_all(generated);
  return 0;
}
