// Exporting a library of skills to a backup folder and importing that folder into a new data
// folder, against `cp -r` of the same content folders.
//
//   bench_backup [skills=1000] [repetitions=3]
//
// One store is built with the snapshot benchmarks' library (support/snapshot_library.hpp), and
// its ports as the runtime assembles them (build_snapshot_sync_ports: the store, the built-in
// source providers, access guards in lock files, the export folders; no agents). Each
// repetition times, page cache warm:
//   - `cp -r <content root>/sha256 <new folder>`: the content folders copied, no sync;
//   - export_backup_snapshot into a new folder (capture, the tree written, read back and
//     checked file by file, moved into place);
//   - read_backup_snapshot of that folder on a new empty data folder (the preview);
//   - import_backup_snapshot of it with the preview's token and no local backup (read and
//     prepared again, the library replaced as one journaled change).
// Peak memory is this process's high-water mark over each operation (reset before), above its
// size just before; and cp's own peak (`/usr/bin/time -f %M`).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/membership_sync/backup/backup_snapshot.hpp"
#include "corvane/membership_sync/ports/build_sync_ports.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/lock/file_lock.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/source_providers/builtin_providers.hpp"
#include "support/process_memory.hpp"
#include "support/snapshot_library.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using bench::reset_peak;
using bench::status_kib;

namespace {

// Providers' access guards as lock files of one folder, as the runtime keeps them.
class FileGuards final : public discovery::ProviderAccessGuards {
 public:
  explicit FileGuards(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
  }
  std::expected<std::unique_ptr<discovery::ProviderAccessGuard>,
                content_contracts::SourceProviderError>
  lock_provider(const source_providers::SourceProviderId& id) override {
    return lock_provider_within(id, std::chrono::hours(1));
  }
  std::expected<std::unique_ptr<discovery::ProviderAccessGuard>,
                content_contracts::SourceProviderError>
  lock_provider_within(const source_providers::SourceProviderId& id,
                       std::chrono::milliseconds wait) override {
    auto lock =
        platform::acquire_file_lock(folder_ / discovery::provider_access_guard_file_name(id), wait);
    if (!lock) {
      return std::unexpected(
          content_contracts::SourceProviderError::make("source_io", "lock failed", true));
    }
    return std::make_unique<Held>(std::move(*lock));
  }

 private:
  struct Held final : discovery::ProviderAccessGuard {
    explicit Held(platform::FileLockGuard held) : lock(std::move(held)) {}
    platform::FileLockGuard lock;
  };
  fs::path folder_;
};

base::MessageResult<membership_sync::SnapshotSyncPorts> device_ports(
    const persistence::StateStore& store, const fs::path& home, const fs::path& runtime) {
  std::vector<discovery::ProviderBinding> bindings;
  for (auto& builtin : source_providers::build_builtin_source_providers(
           home, std::make_shared<const source_providers::AgentHistoryProviders>(), {}, {}, {})) {
    bindings.push_back({builtin.component_id, builtin.provider});
  }
  auto index = discovery::build_provider_index(std::move(bindings), nullptr);
  if (!index) return std::unexpected(std::string("provider index"));
  membership_sync::SnapshotSyncPortParts parts;
  parts.store = std::shared_ptr<const persistence::StateStore>(std::shared_ptr<void>(), &store);
  parts.providers = std::make_shared<const discovery::ProviderIndex>(std::move(*index));
  parts.access_guards = std::make_shared<FileGuards>(runtime);
  parts.home = home;
  auto ports = membership_sync::build_snapshot_sync_ports(std::move(parts));
  // The library's only source has its configuration stored; nothing is exported.
  ports.source_exporter = std::make_shared<bench::NoExporter>();
  return ports;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The high-water mark over `work` above the size just before it, in KiB.
template <typename Work>
long peak_over(Work&& work) {
  reset_peak();
  const long before = status_kib("VmRSS:");
  work();
  return status_kib("VmHWM:") - before;
}

}  // namespace

int main(int argc, char** argv) {
  const int skills = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  auto work = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-bench-");
  if (!work) return fmt::print(stderr, "no work folder: {}\n", work.error().message), 1;
  auto store = persistence::StateStore::open(*work / "store", platform::create_process_host());
  if (!store) return fmt::print(stderr, "{}\n", store.error().text()), 1;
  auto bytes = bench::build_bench_library(*store, skills);
  if (!bytes) return fmt::print(stderr, "{}\n", bytes.error()), 1;
  fs::create_directories(*work / "home");
  auto ports = device_ports(*store, *work / "home", *work / "runtime");
  if (!ports) return fmt::print(stderr, "{}\n", ports.error()), 1;

  std::vector<double> cp_times, export_times, preview_times, import_times;
  long export_peak = 0, preview_peak = 0, import_peak = 0, cp_peak = 0;
  std::uint64_t files = 0;
  for (int run = 0; run < repetitions; ++run) {
    const fs::path copied = *work / fmt::format("copied-{}", run);
    auto start = std::chrono::steady_clock::now();
    if (std::system(fmt::format("cp -r '{}' '{}'", (store->content_root() / "sha256").native(),
                                copied.native())
                        .c_str()) != 0) {
      return fmt::print(stderr, "cp failed\n"), 1;
    }
    cp_times.push_back(seconds_since(start));
    (void)platform::remove_tree(copied);
    // cp's own peak, measured apart: a child's peak as getrusage counts it includes the image it
    // was forked from.
    const fs::path measured = *work / "cp-peak";
    if (std::system(fmt::format("/usr/bin/time -f %M -o '{}' cp -r '{}' '{}'", measured.native(),
                                (store->content_root() / "sha256").native(), copied.native())
                        .c_str()) == 0) {
      std::ifstream in(measured);
      long kib = 0;
      if (in >> kib) cp_peak = std::max(cp_peak, kib);
    }
    (void)platform::remove_tree(copied);

    const std::string name = fmt::format("backup-{}", run);
    std::string failure;
    export_peak = std::max(
        export_peak, peak_over([&] {
          start = std::chrono::steady_clock::now();
          auto receipt = membership_sync::export_backup_snapshot(*ports, {work->string(), name});
          export_times.push_back(seconds_since(start));
          if (!receipt) failure = "export: " + receipt.error().code();
          if (receipt) files = receipt->files;
        }));
    if (!failure.empty()) return fmt::print(stderr, "{}\n", failure), 1;

    const fs::path device_root = *work / fmt::format("device-{}", run);
    auto device =
        persistence::StateStore::open(device_root / "data", platform::create_process_host());
    if (!device) return fmt::print(stderr, "{}\n", device.error().text()), 1;
    fs::create_directories(device_root / "home");
    auto device_side = device_ports(*device, device_root / "home", device_root / "runtime");
    if (!device_side) return fmt::print(stderr, "{}\n", device_side.error()), 1;

    std::string token;
    preview_peak = std::max(preview_peak, peak_over([&] {
                              start = std::chrono::steady_clock::now();
                              auto prepared = membership_sync::read_backup_snapshot(
                                  *device_side, *work / name, {});
                              preview_times.push_back(seconds_since(start));
                              if (!prepared) {
                                failure = "preview: " + prepared.error().code();
                                return;
                              }
                              token = *membership_sync::import_confirmation_of(*prepared);
                            }));
    if (!failure.empty()) return fmt::print(stderr, "{}\n", failure), 1;

    import_peak = std::max(
        import_peak, peak_over([&] {
          start = std::chrono::steady_clock::now();
          auto imported = membership_sync::import_backup_snapshot(
              *device_side, {(*work / name).string(),
                             {},
                             token,
                             {membership_sync::SnapshotBackupProtectionChoice::DirectOverwrite{}}});
          import_times.push_back(seconds_since(start));
          if (!imported) failure = "import: " + imported.error().code();
        }));
    if (!failure.empty()) return fmt::print(stderr, "{}\n", failure), 1;
    (void)platform::remove_tree(device_root);
    (void)platform::remove_tree(*work / name);
  }

  fmt::print(
      "skills: {}, content: {:.1f} MiB in {} files, backup of {} files, {} repetitions "
      "(medians)\n",
      skills, bench::mib(static_cast<long>(*bytes / 1024)), skills * 10, files, repetitions);
  fmt::print("cp -r:    {:8.3f} s\n", median(cp_times));
  fmt::print("export:   {:8.3f} s, ratio {:5.2f}, peak {:.1f} MiB above its start\n",
             median(export_times), median(export_times) / median(cp_times),
             bench::mib(export_peak));
  fmt::print("preview:  {:8.3f} s, ratio {:5.2f}, peak {:.1f} MiB above its start\n",
             median(preview_times), median(preview_times) / median(cp_times),
             bench::mib(preview_peak));
  fmt::print("import:   {:8.3f} s, ratio {:5.2f}, peak {:.1f} MiB above its start\n",
             median(import_times), median(import_times) / median(cp_times),
             bench::mib(import_peak));
  fmt::print("cp's peak: {:.1f} MiB\n", bench::mib(cp_peak));
  (void)platform::remove_tree(*work);
  return 0;
}
