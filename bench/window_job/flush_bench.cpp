// What making a take-in's artifacts durable costs, each way the store can do it: one syncfs of
// the whole file system after staging and again after publishing, against flushing exactly the
// files and folders that were written, the same after one syncfs, and the store's own choice
// between them. For the artifacts of 17 and 100 skills like the window job's, on the disk as
// it is and beside another program that is writing a few hundred MB to the same disk (a child
// `dd`, without a sync of its own).
//
//   bench_flush_choice [--folder=PATH] [--reps=5] [--writer-mb=400] [--skills=17,100]
//
// Each repetition stages the skills unflushed into a new content root, flushes, publishes them
// unflushed and flushes again; only the two flushes are timed. The ways take turns, in another
// order each repetition. The folder (a new one in the temporary folder by default) must be on
// the disk to measure.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/unflushed_writes.hpp"
#include "corvane/platform/fs/file_ops.hpp"

// Compares ways of flushing by running the same bundles through each of them. For every skill
// count, main builds the bundles once, then lets take_in stage, flush, publish and flush them in a
// content root that serves one way in one repetition and is removed afterwards. The returned
// Timing values are gathered by the way's position in k_ways, whose first entry is the base of the
// printed ratio. Where a Writer is used, it is started before take_in and destroyed before the
// root is removed, so its child has ended before the next turn. A failed step ends the program
// through check.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using corvane::persistence::ContentBundle;
using corvane::persistence::ContentRootArtifactStore;
using corvane::persistence::StagedArtifact;
using corvane::persistence::UnflushedWrites;
using corvane::persistence::WholeSync;
using Clock = std::chrono::steady_clock;

// Sizes of the files beside SKILL.md of the window job's seventeen kinds of skill.
const std::vector<std::vector<int>> k_kinds = {{6100, 2300, 1800, 9400, 14800, 11300},
                                               {5200, 8800, 11300},
                                               {7300, 3100, 2600, 3400, 6200},
                                               {4100, 21000, 5600, 11300},
                                               {4200, 3700},
                                               {4800, 1200, 1500, 900},
                                               {12400, 18600, 17100, 9800, 80},
                                               {8600, 3900, 2200, 4300},
                                               {},
                                               {3300},
                                               {700},
                                               {1400, 5200, 2900},
                                               {2100, 2600, 1900, 1500},
                                               {5600, 3800, 7200},
                                               {16200, 4100},
                                               {1700, 1100},
                                               {4400, 900, 10300}};

// The seed is part of the repeated line, so files of different seeds differ in content while each
// run produces the same bytes.
std::string text_of(std::size_t size, int seed) {
  std::string text;
  const std::string line =
      "skill " + std::to_string(seed) + ": check the output before each step.\n";
  while (text.size() < size) text += line;
  // Whole lines overshoot the size; the cut makes it exact, in mid-line if need be.
  text.resize(size);
  return text;
}

// Everything follows from the index, so runs are comparable. The kinds repeat after 17: skill 17
// has the file sizes of skill 0 beside its SKILL.md, but another name and other text. The text in
// SKILL.md is 2400 to 6599 bytes long; for index 17 it is 2400 + 6613 % 4200 = 4813.
ContentBundle skill(int index) {
  const auto& sizes = k_kinds[static_cast<std::size_t>(index) % k_kinds.size()];
  ContentBundle bundle;
  bundle.origin = "bench";
  bundle.name = "skill-" + std::to_string(index);
  bundle.directories = {"scripts", "reference"};
  bundle.files.push_back({"SKILL.md",
                          "---\nname: " + bundle.name + "\ndescription: A skill.\n---\n" +
                              text_of(2400 + static_cast<std::size_t>(index * 389 % 4200), index),
                          false});
  // Even positions become .py files under scripts, odd ones .md files under reference, so the
  // first kind's six files split three and three. A kind with no sizes yields SKILL.md alone, with
  // both directories still listed.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const bool script = i % 2 == 0;
    bundle.files.push_back(
        {(script ? "scripts/file-" : "reference/file-") + std::to_string(i) +
             (script ? ".py" : ".md"),
         text_of(static_cast<std::size_t>(sizes[i]), index * 10 + static_cast<int>(i)), script});
  }
  return bundle;
}

// The first three ways call the free functions of the persistence layer with a fixed policy;
// chosen goes through a ContentRootArtifactStore and leaves the policy to it.
enum class Way { syncfs, entries, syncfs_then_entries, chosen };
// The position here indexes the result vectors in main, and position 0 is the base of the ratios,
// so syncfs has to stay first. A new way needs an entry here as well as a name in name_of.
constexpr Way k_ways[] = {Way::syncfs, Way::entries, Way::syncfs_then_entries, Way::chosen};

const char* name_of(Way way) {
  switch (way) {
    case Way::syncfs:
      return "syncfs (before)";
    case Way::entries:
      return "the entries' own flushes";
    case Way::syncfs_then_entries:
      return "syncfs, then each file checked";
    case Way::chosen:
      return "the store's choice (now)";
  }
  // Reached only for a value outside the enumerators; leaving out a default lets compilers warn
  // when one is not handled.
  return "";
}

// Holds the two flush times alone; total therefore leaves out the work of staging and publishing.
struct Timing {
  double staged_ms = 0;
  double published_ms = 0;
  double total() const { return staged_ms + published_ms; }
};

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends the process instead of returning an error, so callers may use a checked result on the next
// line.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench_flush_choice: %s failed\n", what);
  std::exit(1);
}

// Stages, flushes, publishes and flushes `skills` skills the given way under `root`.
Timing take_in(const fs::path& root, const std::vector<ContentBundle>& skills, Way way) {
  Timing timing;
  std::vector<StagedArtifact> staged;
  if (way == Way::chosen) {
    ContentRootArtifactStore store(root, [](std::string_view) { return false; });
    for (std::size_t i = 0; i < skills.size(); ++i) {
      auto one = store.stage_artifact_unflushed("op" + std::to_string(i), skills[i]);
      check(one.has_value(), "staging");
      // Publishing needs these handles after the first flush, so they are collected for all skills
      // before any is published.
      staged.push_back(*one);
    }
    // The clock starts after the staging loop and is restarted after the publishing loop, which
    // keeps both loops out of the figures.
    auto start = Clock::now();
    check(store.flush_artifact_writes().has_value(), "flush");
    timing.staged_ms = since_ms(start);
    for (const auto& artifact : staged) {
      check(store.publish_staged_artifact_unflushed(artifact).has_value(), "publishing");
    }
    start = Clock::now();
    check(store.flush_artifact_writes().has_value(), "flush");
    timing.published_ms = since_ms(start);
    return timing;
  }
  UnflushedWrites writes;
  // A flush of the whole file system needs no list of what was written, so syncfs passes null; the
  // other ways have staging and publishing note their writes here.
  UnflushedWrites* noted = way == Way::syncfs ? nullptr : &writes;
  // Captures by reference, so the one lambda serves both flushes and the second sees what
  // publishing noted after the first.
  auto flush = [&] {
    if (way == Way::syncfs) return corvane::persistence::flush_content_root(root).has_value();
    return corvane::persistence::flush_written_entries(
               root, writes.take(), way == Way::entries ? WholeSync::never : WholeSync::always)
        .has_value();
  };
  // The index makes the operation names distinct within a root: op0, op1 and so on.
  for (std::size_t i = 0; i < skills.size(); ++i) {
    auto one = corvane::persistence::stage_artifact_unflushed(root, "op" + std::to_string(i),
                                                              skills[i], noted);
    check(one.has_value(), "staging");
    staged.push_back(*one);
  }
  auto start = Clock::now();
  check(flush(), "flush");
  timing.staged_ms = since_ms(start);
  for (const auto& artifact : staged) {
    check(
        corvane::persistence::publish_staged_artifact_unflushed(root, artifact, noted).has_value(),
        "publishing");
  }
  start = Clock::now();
  check(flush(), "flush");
  timing.published_ms = since_ms(start);
  return timing;
}

// A child `dd` writing `megabytes` MB of zeros to `file`, through the page cache.
class Writer {
 public:
  Writer(const fs::path& file, int megabytes) : file_(file) {
    std::vector<std::string> words = {"dd",
                                      "if=/dev/zero",
                                      "of=" + file.string(),
                                      "bs=1M",
                                      "count=" + std::to_string(megabytes),
                                      "status=none"};
    // These pointers refer into words, which must therefore be complete before this loop and stay
    // alive until the spawn. The closing null marks the end of the arguments.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // posix_spawnp returns an error number, not -1, so only 0 is success. It looks dd up in PATH.
    check(posix_spawnp(&child_, "dd", nullptr, nullptr, argv.data(), environ) == 0, "dd");
    // Under way: a quarter written before the take-in starts, the rest written beside it.
    const auto quarter = static_cast<std::uintmax_t>(megabytes) << 18;
    // Shifting by 18 gives a quarter of the MiB count in bytes: 400 becomes 104857600, or 100 MiB.
    // The wait also ends when the child exits, or after 20000 polls of at least 1 ms each, about
    // 20 seconds.
    for (int i = 0; i < 20000 && running(); ++i) {
      std::error_code ec;
      // Until dd has created the file, file_size fails and returns the largest possible value,
      // which would pass the comparison; the test of ec keeps the loop waiting.
      if (fs::file_size(file_, ec) >= quarter && !ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Writer() {
    // Skipped when running() has already reaped the child. Otherwise this blocks until dd has
    // written everything, so the file is removed only after its writer has ended.
    if (child_ > 0) {
      int status = 0;
      waitpid(child_, &status, 0);
    }
    std::error_code ec;
    fs::remove(file_, ec);
  }
  // A copy would wait for the same child and remove the same file a second time.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

 private:
  bool running() {
    int status = 0;
    // With WNOHANG, 0 means that the child still runs. Any other result means there is nothing
    // left to wait for, and child_ is cleared so that the destructor does not wait on a process
    // number that may be in use again.
    if (waitpid(child_, &status, WNOHANG) == 0) return true;
    child_ = -1;
    return false;
  }

  fs::path file_;
  pid_t child_ = -1;
};

// Sorts its own copy, so the caller's order stays. An even count averages the middle two: 1, 2, 3,
// 10 gives 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Accepts only the form name=value, and the first match wins. The character after the name must be
// '=', so "--repsx=3" does not match "--reps"; the size test comes first to keep that index in
// range.
std::optional<std::string> option(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
      return std::string(arg.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = std::atoi(option(argc, argv, "--reps").value_or("5").c_str());
  const int writer_mb = std::atoi(option(argc, argv, "--writer-mb").value_or("400").c_str());
  std::vector<int> counts;
  {
    std::string list = option(argc, argv, "--skills").value_or("17,100");
    // Each round takes the text up to the next comma, or to the end: "17,100" is cut at 2 and at
    // 6, then at becomes 7 and the loop stops.
    for (std::size_t at = 0; at <= list.size();) {
      std::size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      counts.push_back(std::atoi(list.substr(at, comma - at).c_str()));
      at = comma + 1;
    }
  }
  fs::path folder;
  if (auto given = option(argc, argv, "--folder")) {
    folder = *given;
  } else {
    auto made =
        corvane::platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-flush-");
    check(made.has_value(), "the scratch folder");
    folder = *made;
  }

  std::printf("flushing a take-in's artifacts in %s, %d repetitions (ms: median, min-max)\n",
              folder.c_str(), reps);
  for (bool beside_writer : {false, true}) {
    for (int count : counts) {
      std::vector<ContentBundle> skills;
      std::size_t files = 0;
      std::size_t bytes = 0;
      for (int i = 0; i < count; ++i) {
        skills.push_back(skill(i));
        files += skills.back().files.size();
        for (const auto& file : skills.back().files) bytes += file.bytes.size();
      }
      // One inner vector for each way, filled by w and not by turn, so the changing order does not
      // mix the ways.
      std::vector<std::vector<double>> totals(std::size(k_ways));
      std::vector<std::vector<double>> firsts(std::size(k_ways));
      std::vector<std::vector<double>> seconds(std::size(k_ways));
      std::vector<double> unwritten_mb;
      for (int rep = 0; rep < reps; ++rep) {
        for (std::size_t turn = 0; turn < std::size(k_ways); ++turn) {
          // Rotates the starting way: repetition 0 runs 0, 1, 2, 3 and repetition 1 runs 1, 2, 3,
          // 0, so no way always follows the same state of the disk. After four repetitions the
          // order recurs.
          const std::size_t w = (turn + static_cast<std::size_t>(rep)) % std::size(k_ways);
          const fs::path root =
              folder / ("content-" + std::to_string(rep) + "-" + std::to_string(w));
          std::optional<Writer> writer;
          // The constructor returns once the writer is under way, so the reading of unwritten data
          // below is taken with the writer's load already present.
          if (beside_writer) writer.emplace(folder / "writer.bin", writer_mb);
          if (auto unwritten = corvane::platform::unwritten_file_data()) {
            unwritten_mb.push_back(static_cast<double>(*unwritten) / (1 << 20));
          }
          const Timing timing = take_in(root, skills, k_ways[w]);
          // Waits for dd and deletes its file before the cleanup; otherwise its remaining writes
          // would run on into the next way's turn.
          writer.reset();
          check(corvane::platform::remove_tree(root).has_value(), "removing the content root");
          totals[w].push_back(timing.total());
          firsts[w].push_back(timing.staged_ms);
          seconds[w].push_back(timing.published_ms);
        }
      }
      std::printf("\n%d skills (%zu files, %.1f MiB), %s; unwritten data before: median %.0f MiB\n",
                  count, files, static_cast<double>(bytes) / (1 << 20),
                  beside_writer ? "beside a writer" : "the disk as it is", median(unwritten_mb));
      std::printf("%-28s %10s %18s %12s %12s %10s\n", "way", "both", "min-max", "staged",
                  "published", "ratio");
      // Index 0 is syncfs, whose own ratio is thus 1.00; a way below 1 spent less time flushing.
      const double before = median(totals[0]);
      for (std::size_t w = 0; w < std::size(k_ways); ++w) {
        const auto [low, high] = std::minmax_element(totals[w].begin(), totals[w].end());
        // Each median is taken by itself, so staged and published need not add up to both: staged
        // 1, 2, 9 with published 9, 2, 1 has medians of 2 and 2, yet the totals 10, 4, 10 have a
        // median of 10.
        std::printf("%-28s %10.1f %8.1f-%-9.1f %12.1f %12.1f %10.2f\n", name_of(k_ways[w]),
                    median(totals[w]), *low, *high, median(firsts[w]), median(seconds[w]),
                    median(totals[w]) / before);
      }
    }
  }
  // Only a folder made by this run is removed; one given with --folder stays, since it may hold
  // other things.
  if (!option(argc, argv, "--folder")) (void)corvane::platform::remove_tree(folder);
  return 0;
}
