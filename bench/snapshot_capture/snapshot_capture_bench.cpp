// Capturing a library of skills into a snapshot, against `tar c` of the same content folders.
//
//   bench_snapshot_capture [skills=1000] [repetitions=3]
//
// One store is built with `skills` library skills (10 files of 1-16 KiB each, every third
// executable, in three folders) and one local source whose candidates are their origins. Each
// repetition times, with the page cache warm on both sides:
//   - capture_local_snapshot alone (rows, every artifact read back and hashed);
//   - the capture and then captured_snapshot_digest (a second, streamed pass over the content,
//     which is what writing the tree anywhere costs);
//   - `tar cf - -C <content root> sha256 | cat > /dev/null` (tar cannot skip the reads through a
//     pipe as it does when writing to /dev/null itself).
// Peak memory is this process's high-water mark over the capture and digest (reset before),
// and tar's largest child's maxrss.
//
// Then the import: the captured snapshot, loaded with its content, imported with import_snapshot
// into a new empty store each repetition (plan, journal, every artifact staged and published,
// the commit with its two captures, finish), against `tar xf` of the same content folders into
// a new folder. Its peak is this process's high-water mark over the import alone, above the
// size with the loaded snapshot in memory.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/lifecycle/imports/snapshot_import.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/snapshot/captured_snapshot_writer.hpp"
#include "corvane/persistence/snapshot/snapshot_state_port.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "support/process_memory.hpp"
#include "support/snapshot_library.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using bench::largest_child_kib;
using bench::reset_peak;
using bench::status_kib;

namespace {

using bench::build_bench_library;
using bench::NoAgents;
using bench::NoExporter;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int skills = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  auto work = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-bench-");
  if (!work) return fmt::print(stderr, "no work folder: {}\n", work.error().message), 1;
  auto store = persistence::StateStore::open(*work / "store", platform::create_process_host());
  if (!store) return fmt::print(stderr, "{}\n", store.error().text()), 1;
  auto bytes = build_bench_library(*store, skills);
  if (!bytes) return fmt::print(stderr, "{}\n", bytes.error()), 1;

  NoExporter exporter;
  const std::string tar =
      fmt::format("tar cf - -C '{}' sha256 | cat > /dev/null", store->content_root().native());
  std::vector<double> capture_only, capture_and_digest, tar_c;
  long peak_kib = 0;
  long base_kib = 0;
  std::string digest;
  for (int run = 0; run < repetitions; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(tar.c_str()) != 0) return fmt::print(stderr, "tar failed\n"), 1;
    tar_c.push_back(seconds_since(start));

    {
      start = std::chrono::steady_clock::now();
      auto alone = persistence::capture_local_snapshot(*store, exporter);
      capture_only.push_back(seconds_since(start));
      if (!alone) return fmt::print(stderr, "capture: {}\n", alone.error().code()), 1;
    }

    reset_peak();
    base_kib = status_kib("VmRSS:");
    start = std::chrono::steady_clock::now();
    auto captured = persistence::capture_local_snapshot(*store, exporter);
    if (!captured) return fmt::print(stderr, "capture: {}\n", captured.error().code()), 1;
    auto digested = persistence::captured_snapshot_digest(*captured);
    capture_and_digest.push_back(seconds_since(start));
    if (!digested) return fmt::print(stderr, "digest: {}\n", digested.error().code()), 1;
    peak_kib = std::max(peak_kib, status_kib("VmHWM:"));
    if (!digest.empty() && digest != *digested) return fmt::print(stderr, "digest moved\n"), 1;
    digest = *digested;
  }

  // Import into a new store each time, against `tar x` of the same content folders.
  const fs::path archive = *work / "content.tar";
  if (std::system(fmt::format("tar cf '{}' -C '{}' sha256", archive.native(),
                              store->content_root().native())
                      .c_str()) != 0) {
    return fmt::print(stderr, "tar failed\n"), 1;
  }
  std::vector<double> tar_x, import_times;
  long import_peak_kib = 0;
  long loaded_kib = 0;
  {
    auto captured = persistence::capture_local_snapshot(*store, exporter);
    if (!captured) return fmt::print(stderr, "capture: {}\n", captured.error().code()), 1;
    auto target = persistence::load_captured_snapshot(*captured);
    if (!target) return fmt::print(stderr, "load: {}\n", target.error().code()), 1;
    lifecycle::AccountImportRequest request;
    request.target = std::move(*target);
    for (const auto& [key, source] : request.target.sources) {
      json::Object state;
      state.push_back("version", json::Value(1));
      request.resolutions[key].value = lifecycle::RestoredSourceConfiguration{
          "/home/v/skills", "/home/v/skills", json::Value(state), json::Value(state)};
    }
    for (int run = 0; run < repetitions; ++run) {
      const fs::path unpacked = *work / fmt::format("unpacked-{}", run);
      fs::create_directories(unpacked);
      auto start = std::chrono::steady_clock::now();
      if (std::system(
              fmt::format("tar xf '{}' -C '{}'", archive.native(), unpacked.native()).c_str()) !=
          0) {
        return fmt::print(stderr, "tar x failed\n"), 1;
      }
      tar_x.push_back(seconds_since(start));
      (void)platform::remove_tree(unpacked);

      auto device = persistence::StateStore::open(*work / fmt::format("device-{}", run),
                                                  platform::create_process_host());
      if (!device) return fmt::print(stderr, "{}\n", device.error().text()), 1;
      auto empty = persistence::capture_local_snapshot(*device, exporter);
      if (!empty) return fmt::print(stderr, "capture: {}\n", empty.error().code()), 1;
      request.reviewed_local_digest = *persistence::captured_snapshot_digest(*empty);
      NoAgents agents(*work / "home");

      reset_peak();
      loaded_kib = status_kib("VmRSS:");
      start = std::chrono::steady_clock::now();
      auto imported = lifecycle::import_snapshot(*device, request, exporter, agents);
      import_times.push_back(seconds_since(start));
      import_peak_kib = std::max(import_peak_kib, status_kib("VmHWM:") - loaded_kib);
      if (!imported) return fmt::print(stderr, "import: {}\n", imported.error().code()), 1;
      if (imported->target_digest != digest) return fmt::print(stderr, "import digest\n"), 1;
      (void)platform::remove_tree(*work / fmt::format("device-{}", run));
    }
  }

  fmt::print("skills: {}, content: {:.1f} MiB in {} files, repetitions: {} (medians)\n", skills,
             bench::mib(static_cast<long>(*bytes / 1024)), skills * 10, repetitions);
  fmt::print("tar c:               {:8.3f} s\n", median(tar_c));
  fmt::print("capture:             {:8.3f} s, ratio {:5.2f}\n", median(capture_only),
             median(capture_only) / median(tar_c));
  fmt::print("capture and digest:  {:8.3f} s, ratio {:5.2f}\n", median(capture_and_digest),
             median(capture_and_digest) / median(tar_c));
  fmt::print(
      "peak memory: {:.1f} MiB ({:.1f} MiB above the {:.1f} MiB before the capture); "
      "tar's largest process {:.1f} MiB\n",
      bench::mib(peak_kib), bench::mib(peak_kib - base_kib), bench::mib(base_kib),
      bench::mib(largest_child_kib()));
  fmt::print("tar x:               {:8.3f} s\n", median(tar_x));
  fmt::print("import:              {:8.3f} s, ratio {:5.2f}\n", median(import_times),
             median(import_times) / median(tar_x));
  fmt::print("import peak: {:.1f} MiB above the {:.1f} MiB with the loaded snapshot\n",
             bench::mib(import_peak_kib), bench::mib(loaded_kib));
  fmt::print("digest: {}\n", digest);
  (void)platform::remove_tree(*work);
  return 0;
}
