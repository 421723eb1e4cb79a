// Exporting a library of skills applied to two agents to a backup folder and importing that
// folder into a new data folder, against `tar` doing the same to the content folders.
//
//   bench_backup [skills=1000] [repetitions=3]
//
// One store is built with the snapshot benchmarks' library (support/snapshot_library.hpp) with
// every skill applied to Claude Code and Codex, and its ports as the runtime assembles them
// (build_snapshot_sync_ports: the store, the built-in source providers, access guards in lock
// files, the export folders). The device it is imported on has the program's own Claude Code and
// Codex extensions, found by the real detector through two small scripts on its PATH. Each
// repetition, page cache warm:
//   - `tar cf` of the store's content folders (`content/sha256`) and one `sync -f` of the file
//     system: the reference for the export;
//   - export_backup_snapshot into a new folder (capture, the tree written, one file system
//     flush, read back and checked file by file, moved into place);
//   - read_backup_snapshot of that folder on a new empty data folder (the preview);
//   - import_backup_snapshot of it with the preview's token and no local backup (read and
//     prepared again, the library replaced as one journaled change: the content stored, a link
//     made for each skill in each agent's folder);
//   - `tar xf` of the archive into a new folder and the same links as the import made (the
//     device's managed entries, each pointing into the extracted folders): the reference for
//     the import.
// The import's time is also split: the agents' answers (agent_skill_target, each one run of the
// agent's extension; the span from the first to the last, as the agents answer side by side) and
// the rest, the import's own work.
// Bytes written are this process's (/proc/self/io: `wchar`, everything handed to write calls,
// and `write_bytes`, what reached the block layer) over each operation, against the content's
// bytes. Peak memory is this process's high-water mark over each operation (reset before),
// above its size just before.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_fixture.hpp"
#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/membership_sync/backup/backup_snapshot.hpp"
#include "corvane/membership_sync/ports/build_sync_ports.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/lock/file_lock.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/source_providers/builtin_providers.hpp"
#include "support/process_memory.hpp"
#include "support/snapshot_library.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using bench::apply_to_two_agents;
using bench::Device;
using bench::device_ports;
using bench::managed_links;
using bench::reset_peak;
using bench::status_kib;

namespace {

// The time the agents take to answer where a skill goes (one run of the agent's extension per
// answer): added up over every answer, and the span from the first answer's start to the last
// one's end, which is what the import spends on them where several agents answer at once.
struct AnswerTimes {
  std::mutex mutex;
  double summed = 0;
  std::optional<std::chrono::steady_clock::time_point> first, last;

  void add(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
    std::lock_guard lock(mutex);
    summed += std::chrono::duration<double>(end - start).count();
    if (!first || start < *first) first = start;
    if (!last || end > *last) last = end;
  }
  double span() {
    std::lock_guard lock(mutex);
    return first ? std::chrono::duration<double>(*last - *first).count() : 0.0;
  }
  void clear() {
    std::lock_guard lock(mutex);
    summed = 0;
    first.reset();
    last.reset();
  }
};

// The device's agent set as the ports open it, with its agents' answers timed, so the import's
// own work can be told apart from its agents'.
class TimedAgentSet final : public lifecycle::AgentSet {
 public:
  TimedAgentSet(std::unique_ptr<lifecycle::AgentSet> agents, AnswerTimes& times)
      : agents_(std::move(agents)), times_(times) {}
  const fs::path& home() const override { return agents_->home(); }
  std::vector<fs::path> agent_roots() const override { return agents_->agent_roots(); }
  lifecycle::AgentSetResult<persistence::AgentEntryPlan> agent_skill_target(
      std::string_view agent_id, std::string_view skill_name,
      const fs::path& artifact_path) const override {
    const auto start = std::chrono::steady_clock::now();
    auto plan = agents_->agent_skill_target(agent_id, skill_name, artifact_path);
    times_.add(start, std::chrono::steady_clock::now());
    return plan;
  }
  bool answers_agents_at_once() const override { return agents_->answers_agents_at_once(); }
  bool agents_unchanged() const override { return agents_->agents_unchanged(); }
  bool is_agent_available(std::string_view agent_id) const override {
    return agents_->is_agent_available(agent_id);
  }
  lifecycle::AgentSetResult<lifecycle::NativeSubagentPlan> agent_subagent_plan(
      std::string_view agent_id,
      const lifecycle::NativeSubagentDefinition& definition) const override {
    return agents_->agent_subagent_plan(agent_id, definition);
  }

 private:
  std::unique_ptr<lifecycle::AgentSet> agents_;
  AnswerTimes& times_;
};

class TimedAgentSetFactory final : public lifecycle::AgentSetFactory {
 public:
  TimedAgentSetFactory(std::shared_ptr<const lifecycle::AgentSetFactory> factory,
                       AnswerTimes& times)
      : factory_(std::move(factory)), times_(times) {}
  std::unique_ptr<lifecycle::AgentSet> open_agent_set() const override {
    return std::make_unique<TimedAgentSet>(factory_->open_agent_set(), times_);
  }

 private:
  std::shared_ptr<const lifecycle::AgentSetFactory> factory_;
  AnswerTimes& times_;
};

struct Io {
  long long wchar = 0;
  long long write_bytes = 0;
};

Io io_now() {
  std::ifstream in("/proc/self/io");
  Io io;
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") io.wchar = value;
    if (key == "write_bytes:") io.write_bytes = value;
  }
  return io;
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

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const int skills = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  auto work = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-bench-");
  if (!work) return fmt::print(stderr, "no work folder: {}\n", work.error().message), 1;
  const platform::ProcessOwner host = platform::create_process_host();
  auto store = persistence::StateStore::open(*work / "store", host);
  if (!store) return fmt::print(stderr, "{}\n", store.error().text()), 1;
  auto bytes = bench::build_bench_library(*store, skills);
  if (!bytes) return fmt::print(stderr, "{}\n", bytes.error()), 1;
  if (auto applied = apply_to_two_agents(*store); !applied) {
    return fmt::print(stderr, "{}\n", applied.error()), 1;
  }
  const Device source{*work / "home", *work / "bin", *work / "runtime"};
  fs::create_directories(source.home);
  auto ports = device_ports(*store, source, host, false);
  if (!ports) return fmt::print(stderr, "{}\n", ports.error()), 1;
  const fs::path content = store->content_root();

  std::vector<double> tar_c_times, export_times, preview_times, import_times, tar_x_times;
  // Of each import: the agents' answers, and the rest.
  std::vector<double> agent_times, agent_summed, own_times;
  std::vector<double> export_written, import_written, import_block;
  long export_peak = 0, preview_peak = 0, import_peak = 0;
  std::uint64_t files = 0;
  std::size_t links = 0;
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    const fs::path archive = *work / fmt::format("content-{}.tar", repetition);
    auto start = std::chrono::steady_clock::now();
    if (run(fmt::format("tar cf '{}' -C '{}' sha256 && sync -f '{}'", archive.native(),
                        content.native(), archive.native())) != 0) {
      return fmt::print(stderr, "tar cf failed\n"), 1;
    }
    tar_c_times.push_back(seconds_since(start));

    const std::string name = fmt::format("backup-{}", repetition);
    std::string failure;
    export_peak = std::max(
        export_peak, peak_over([&] {
          const Io before = io_now();
          start = std::chrono::steady_clock::now();
          auto receipt = membership_sync::export_backup_snapshot(*ports, {work->string(), name});
          export_times.push_back(seconds_since(start));
          export_written.push_back(static_cast<double>(io_now().wchar - before.wchar));
          if (!receipt) failure = "export: " + receipt.error().code();
          if (receipt) files = receipt->files;
        }));
    if (!failure.empty()) return fmt::print(stderr, "{}\n", failure), 1;

    const fs::path device_root = *work / fmt::format("device-{}", repetition);
    const Device device{device_root / "home", device_root / "bin", device_root / "runtime"};
    fs::create_directories(device.home);
    auto device_store = persistence::StateStore::open(device_root / "data", host);
    if (!device_store) return fmt::print(stderr, "{}\n", device_store.error().text()), 1;
    auto device_side = device_ports(*device_store, device, host, true);
    if (!device_side) return fmt::print(stderr, "{}\n", device_side.error()), 1;
    AnswerTimes answers;
    device_side->agent_set_factory =
        std::make_shared<TimedAgentSetFactory>(device_side->agent_set_factory, answers);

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

    answers.clear();
    import_peak = std::max(
        import_peak, peak_over([&] {
          const Io before = io_now();
          start = std::chrono::steady_clock::now();
          auto imported = membership_sync::import_backup_snapshot(
              *device_side, {(*work / name).string(),
                             {},
                             token,
                             {membership_sync::SnapshotBackupProtectionChoice::DirectOverwrite{}}});
          import_times.push_back(seconds_since(start));
          agent_times.push_back(answers.span());
          agent_summed.push_back(answers.summed);
          const Io after = io_now();
          import_written.push_back(static_cast<double>(after.wchar - before.wchar));
          import_block.push_back(static_cast<double>(after.write_bytes - before.write_bytes));
          if (!imported) failure = "import: " + imported.error().code();
        }));
    if (!failure.empty()) return fmt::print(stderr, "{}\n", failure), 1;

    // The same content folders and the same links, by tar and plain link calls.
    auto made = managed_links(*device_store);
    if (!made) return fmt::print(stderr, "{}\n", made.error()), 1;
    links = made->size();
    if (links != static_cast<std::size_t>(2 * skills)) {
      return fmt::print(stderr, "the import made {} links, not {}\n", links, 2 * skills), 1;
    }
    const fs::path plain = *work / fmt::format("plain-{}", repetition);
    fs::create_directories(plain / "content");
    start = std::chrono::steady_clock::now();
    if (run(fmt::format("tar xf '{}' -C '{}'", archive.native(), (plain / "content").native())) !=
        0) {
      return fmt::print(stderr, "tar xf failed\n"), 1;
    }
    for (const auto& [entry, target] : *made) {
      const fs::path link = plain / "home" / entry.lexically_relative(device.home);
      const fs::path artifact = plain / "content" / target.lexically_relative(content);
      if (!fs::exists(link.parent_path())) fs::create_directories(link.parent_path());
      if (!persistence::create_entry_link(artifact, link)) {
        return fmt::print(stderr, "link {} failed\n", link.native()), 1;
      }
    }
    tar_x_times.push_back(seconds_since(start));
    own_times.push_back(import_times.back() - agent_times.back());

    (void)platform::remove_tree(plain);
    (void)platform::remove_tree(device_root);
    (void)platform::remove_tree(*work / name);
    (void)platform::remove_tree(archive);
  }

  const double content_bytes = static_cast<double>(*bytes);
  const double tar_c = median(tar_c_times), tar_x = median(tar_x_times);
  const double exported = median(export_times), imported = median(import_times);
  fmt::print(
      "skills: {}, applied to 2 agents ({} links), content: {:.1f} MiB in {} files, backup of {} "
      "files, {} repetitions (medians)\n",
      skills, links, content_bytes / 1048576.0, skills * 10, files, repetitions);
  fmt::print("tar cf + sync -f:    {:8.3f} s\n", tar_c);
  fmt::print(
      "export:              {:8.3f} s, ratio {:5.2f}, {:.1f} MiB written ({:.2f}x the "
      "content), peak {:.1f} MiB above its start\n",
      exported, exported / tar_c, median(export_written) / 1048576.0,
      median(export_written) / content_bytes, bench::mib(export_peak));
  fmt::print("preview:             {:8.3f} s, peak {:.1f} MiB above its start\n",
             median(preview_times), bench::mib(preview_peak));
  fmt::print("tar xf + links:      {:8.3f} s\n", tar_x);
  fmt::print(
      "import:              {:8.3f} s, ratio {:5.2f}, {:.1f} MiB written ({:.2f}x the "
      "content; {:.1f} MiB to the block layer), peak {:.1f} MiB above its start\n",
      imported, imported / tar_x, median(import_written) / 1048576.0,
      median(import_written) / content_bytes, median(import_block) / 1048576.0,
      bench::mib(import_peak));
  const double agents = median(agent_times), own = median(own_times);
  fmt::print(
      "  of it, the agents' answers: {:8.3f} s ({} runs of their extensions, {:.3f} s added "
      "up)\n",
      agents, links, median(agent_summed));
  fmt::print("  the import's own work:      {:8.3f} s, ratio {:5.2f}\n", own, own / tar_x);
  fmt::print(
      "per skill:           export {:.2f} ms, import {:.2f} ms ({:.2f} ms without the "
      "agents' answers)\n",
      1000.0 * exported / skills, 1000.0 * imported / skills, 1000.0 * own / skills);
  (void)platform::remove_tree(*work);
  return 0;
}
