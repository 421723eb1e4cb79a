// Importing a backup onto a device whose disk fills up part way, and exporting one into a folder
// on a full disk: what the user is told, and what is left of their agents' folders and library.
//
//   full_disk_campaign [skills=40] [import runs=14] [export runs=10] [disk MiB=48]
//
// Run by hand, as root: it mounts a tmpfs of the given size on a folder of its own (unmounted at
// the end, also when a run fails) and puts the importing device's data folder and home on it. The
// backup is the backup benchmarks' library (backup_fixture.hpp: the bench skills applied to Claude
// Code and Codex), exported once to the ordinary disk. The device's home holds skills and files of
// the user's own in both agents' folders, which the import meets beside the links it makes.
//
// One import on the empty disk measures how far the disk's use rises over an import (sampled
// while it runs) and how much stays. Then each import run starts from a new device, previews the
// backup, and fills the disk with a filler file so that only `room` bytes stay free: none or a
// few pages (full before the import starts), then rooms spread over the import's rise. After the
// import:
//   - a failure must say that the disk is full, in the message the page shows; a success must
//     hold exactly the backup;
//   - every file of the user's in the home is still there, byte for byte, and mode for mode;
//   - with the filler removed, the store opened again and its start-up recovery run, no journal
//     row is left "prepared" or "committed" (nor a completed one with leftovers), nothing named
//     ".corvane-*" is left in the home or the data folder, the store's staging and the imports'
//     progress logs are empty, and the library is the one before or the backup's;
//   - the import done again (a new preview) succeeds and holds the backup.
// Each export run exports the source library into a folder on the disk, filled the same way
// (calibrated by one export onto the empty disk): it must fail saying the disk is full, leave no
// folder a preview would read as a backup and nothing else beside the filler, and leave the
// source library unchanged; once the filler is removed the same export succeeds.
//
// Exit status 0 when every check of every run held; every run's findings are printed.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_fixture.hpp"
#include "corvane/bootstrap/public_error.hpp"
#include "corvane/bootstrap/service_error.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/membership_sync/backup/backup_snapshot.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/journal/journal_listings.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "support/snapshot_library.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// The tmpfs, unmounted when this goes out of scope, whatever happened.
class Mounted {
 public:
  static std::optional<Mounted> mount_tmpfs(const fs::path& at, int mib) {
    fs::create_directories(at);
    const std::string options = fmt::format("size={}m", mib);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      fmt::print(stderr, "mount of a tmpfs on {} failed: {}\n", at.native(), std::strerror(errno));
      return std::nullopt;
    }
    return Mounted(at);
  }
  Mounted(Mounted&& other) noexcept : at_(std::move(other.at_)) { other.at_.clear(); }
  Mounted(const Mounted&) = delete;
  ~Mounted() {
    if (!at_.empty() && ::umount2(at_.c_str(), MNT_DETACH) != 0) {
      fmt::print(stderr, "umount of {} failed: {}\n", at_.native(), std::strerror(errno));
    }
  }

 private:
  explicit Mounted(fs::path at) : at_(std::move(at)) {}
  fs::path at_;
};

struct Space {
  std::uint64_t used = 0;
  std::uint64_t free = 0;
};

Space space_of(const fs::path& disk) {
  struct statvfs s {};
  if (::statvfs(disk.c_str(), &s) != 0) return {};
  return {(s.f_blocks - s.f_bfree) * s.f_frsize, s.f_bavail * s.f_frsize};
}

// The disk's highest use while it lives, sampled on a thread of its own.
class UseSampler {
 public:
  explicit UseSampler(fs::path disk) : disk_(std::move(disk)), peak_(space_of(disk_).used) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        peak_.store(std::max(peak_.load(), space_of(disk_).used));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  std::uint64_t stop() {
    stop_.store(true);
    thread_.join();
    return std::max(peak_.load(), space_of(disk_).used);
  }

 private:
  fs::path disk_;
  std::atomic<std::uint64_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A filler file leaving `room` bytes free on `disk` (none when that much is not free anyway).
bool fill_leaving(const fs::path& disk, const fs::path& filler, std::uint64_t room) {
  const Space now = space_of(disk);
  if (now.free <= room) return true;
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto size = static_cast<off_t>(now.free - room);
  bool done = ::posix_fallocate(fd, 0, size) == 0;
  ::close(fd);
  // Pages the filler's own inode took.
  if (done && space_of(disk).free > room + 4096) {
    done = fill_leaving(disk, filler.string() + "-2", room);
  }
  return done;
}

void remove_fillers(const fs::path& disk) {
  for (const auto& entry : fs::directory_iterator(disk)) {
    if (entry.path().filename().string().starts_with("filler")) fs::remove(entry.path());
  }
}

struct OwnFile {
  fs::file_type type = fs::file_type::none;
  std::string bytes;  // a file's bytes, a link's target
  fs::perms perms = fs::perms::none;
  friend bool operator==(const OwnFile&, const OwnFile&) = default;
};
using Tree = std::map<fs::path, OwnFile>;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything under `root`, by relative path; links are not followed.
Tree tree_of(const fs::path& root) {
  Tree tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::end(it);
       it.increment(error)) {
    const auto status = it->symlink_status();
    OwnFile file{status.type(), {}, status.permissions()};
    if (status.type() == fs::file_type::regular) file.bytes = read_bytes(it->path());
    if (status.type() == fs::file_type::symlink) file.bytes = fs::read_symlink(it->path()).string();
    tree[it->path().lexically_relative(root)] = std::move(file);
  }
  return tree;
}

void write_file(const fs::path& path, const std::string& bytes, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(
      path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// The user's own skills and settings in both agents' folders.
void write_users_own(const fs::path& home) {
  std::string notes;
  for (int i = 0; i < 400; ++i) notes += fmt::format("note {}: keep this line as it is.\n", i);
  write_file(home / ".claude/skills/my-notes/SKILL.md",
             "---\nname: my-notes\ndescription: The user's own notes\n---\nMine.\n");
  write_file(home / ".claude/skills/my-notes/notes.txt", notes);
  write_file(home / ".claude/settings.json", "{\n  \"theme\": \"dark\"\n}\n");
  write_file(home / ".codex/skills/my-tool/SKILL.md",
             "---\nname: my-tool\ndescription: The user's own tool\n---\nRun it.\n");
  write_file(home / ".codex/skills/my-tool/run.sh", "#!/bin/sh\necho mine\n", true);
  write_file(home / ".codex/config.toml", "model = \"mine\"\n");
  write_file(home / "notes/todo.txt", notes.substr(0, 3000));
}

// What of `before` is not in `after` as it was, one line each.
std::vector<std::string> lost_from(const Tree& before, const Tree& after) {
  std::vector<std::string> lost;
  for (const auto& [path, file] : before) {
    auto found = after.find(path);
    if (found == after.end()) {
      lost.push_back(path.string() + " is gone");
    } else if (found->second != file) {
      lost.push_back(path.string() + " changed");
    }
  }
  return lost;
}

struct DeviceSide {
  fs::path root;
  bench::Device device;
  // Behind a pointer: the ports hold its address.
  std::unique_ptr<persistence::StateStore> store;
  std::optional<membership_sync::SnapshotSyncPorts> ports;
};

bool open_device(DeviceSide& side, const platform::ProcessOwner& host, std::string& failure) {
  side.ports.reset();
  side.store.reset();
  auto store = persistence::StateStore::open(side.root / "data", host);
  if (!store) return failure = "open: " + store.error().text(), false;
  side.store = std::make_unique<persistence::StateStore>(std::move(*store));
  auto ports = bench::device_ports(*side.store, side.device, host, true);
  if (!ports) return failure = "ports: " + ports.error(), false;
  side.ports.emplace(std::move(*ports));
  return true;
}

std::optional<DeviceSide> new_device(const fs::path& root, const platform::ProcessOwner& host,
                                     std::string& failure) {
  DeviceSide side{root, {root / "home", root / "bin", root / "runtime"}, {}, {}};
  fs::create_directories(side.device.home);
  write_users_own(side.device.home);
  if (!open_device(side, host, failure)) return std::nullopt;
  return side;
}

struct Preview {
  std::string token;
  std::string local_digest;
  std::string target_digest;
};

std::optional<Preview> preview(DeviceSide& side, const fs::path& backup, std::string& failure) {
  auto prepared = membership_sync::read_backup_snapshot(*side.ports, backup, {});
  if (!prepared) return failure = "preview: " + prepared.error().code(), std::nullopt;
  auto token = membership_sync::import_confirmation_of(*prepared);
  if (!token) return failure = "token: " + token.error().code(), std::nullopt;
  return Preview{*token, prepared->preview.local_digest, prepared->preview.target_digest};
}

membership_sync::BackupResult<membership_sync::SnapshotApplyResult> import_with(
    DeviceSide& side, const fs::path& backup, const std::string& token) {
  return membership_sync::import_backup_snapshot(
      *side.ports, {backup.string(),
                    {},
                    token,
                    {membership_sync::SnapshotBackupProtectionChoice::DirectOverwrite{}}});
}

bootstrap::PublicError public_of(const membership_sync::SnapshotBackupError& error) {
  return bootstrap::public_error(
      bootstrap::ServiceError(bootstrap::ServiceError::SnapshotBackup{error}));
}

// Whether the page's message tells the user that the disk is full.
bool says_disk_full(const bootstrap::PublicError& error) {
  for (const char* words : {"space", "disk is full", "no room"}) {
    if (error.message.find(words) != std::string::npos) return true;
  }
  return false;
}

// Names the store or the import leaves only while they work.
std::vector<std::string> leftovers(const fs::path& home, const fs::path& data) {
  std::vector<std::string> left;
  for (const fs::path& root : {home, data}) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::end(it);
         it.increment(error)) {
      if (it->path().filename().string().starts_with(".corvane-")) {
        left.push_back(it->path().lexically_relative(root.parent_path()).string());
      }
    }
  }
  for (const char* folder : {persistence::k_staging_folder, ".imports"}) {
    const fs::path path = data / "content" / folder;
    std::error_code error;
    if (fs::exists(path, error) && !fs::is_empty(path, error)) {
      for (const auto& entry : fs::directory_iterator(path, error)) {
        left.push_back(entry.path().lexically_relative(data.parent_path()).string());
      }
    }
  }
  return left;
}

// The device holds the backup: the library's digest is the target's and every managed entry
// is a link in place.
std::vector<std::string> holds_backup(DeviceSide& side, const fs::path& backup,
                                      const std::string& target_digest, int skills) {
  std::vector<std::string> wrong;
  std::string failure;
  auto now = preview(side, backup, failure);
  if (!now) return {failure};
  if (now->local_digest != target_digest) wrong.push_back("the library is not the backup's");
  auto links = bench::managed_links(*side.store);
  if (!links) return {links.error()};
  if (links->size() != static_cast<std::size_t>(2 * skills)) {
    wrong.push_back(fmt::format("{} managed entries, not {}", links->size(), 2 * skills));
  }
  for (const auto& [entry, target] : *links) {
    std::error_code error;
    if (!fs::is_symlink(entry, error) || fs::read_symlink(entry, error) != target ||
        !fs::exists(target / "SKILL.md", error)) {
      wrong.push_back(entry.string() + " is not its link");
      break;
    }
  }
  return wrong;
}

struct Findings {
  int runs = 0;
  int failed_checks = 0;
  void check(bool held, const std::string& what) {
    if (held) return;
    ++failed_checks;
    fmt::print("    FAULT: {}\n", what);
  }
  void check_none(const std::vector<std::string>& lines, const std::string& what) {
    for (const auto& line : lines) check(false, what + ": " + line);
  }
};

std::string mib(std::uint64_t bytes) { return fmt::format("{:.2f} MiB", bytes / 1048576.0); }

// The campaign in `work`; its exit status.
int campaign(const fs::path& work_folder, int skills, int import_runs, int export_runs,
             int disk_mib) {
  const fs::path* work = &work_folder;
  const platform::ProcessOwner host = platform::create_process_host();
  int status = 0;
  {
    // The source library and its backup, on the ordinary disk.
    auto source_store = persistence::StateStore::open(*work / "source", host);
    if (!source_store) return fmt::print(stderr, "{}\n", source_store.error().text()), 1;
    auto bytes = bench::build_bench_library(*source_store, skills);
    if (!bytes) return fmt::print(stderr, "{}\n", bytes.error()), 1;
    if (auto applied = bench::apply_to_two_agents(*source_store); !applied) {
      return fmt::print(stderr, "{}\n", applied.error()), 1;
    }
    const bench::Device source{*work / "home", *work / "bin", *work / "runtime"};
    fs::create_directories(source.home);
    auto source_ports = bench::device_ports(*source_store, source, host, false);
    if (!source_ports) return fmt::print(stderr, "{}\n", source_ports.error()), 1;
    if (auto receipt =
            membership_sync::export_backup_snapshot(*source_ports, {work->string(), "backup"});
        !receipt) {
      return fmt::print(stderr, "export: {}\n", receipt.error().code()), 1;
    }
    const fs::path backup = *work / "backup";

    const fs::path disk = *work / "disk";
    auto mounted = Mounted::mount_tmpfs(disk, disk_mib);
    if (!mounted) return 1;
    Findings findings;
    std::string failure;
    fmt::print("library: {} skills, {} of content, applied to Claude Code and Codex; disk {} MiB\n",
               skills, mib(*bytes), disk_mib);

    // One import on the empty disk: how far its use rises.
    std::uint64_t rise = 0;
    {
      auto side = new_device(disk / "calibration", host, failure);
      if (!side) return fmt::print(stderr, "{}\n", failure), 1;
      auto seen = preview(*side, backup, failure);
      if (!seen) return fmt::print(stderr, "{}\n", failure), 1;
      const Space before = space_of(disk);
      UseSampler sampler(disk);
      auto imported = import_with(*side, backup, seen->token);
      const std::uint64_t peak = sampler.stop();
      if (!imported)
        return fmt::print(stderr, "calibration import: {}\n", imported.error().code()), 1;
      rise = peak - before.used;
      fmt::print("import on the empty disk: its use rose by {} at most, {} stayed\n", mib(rise),
                 mib(space_of(disk).used - before.used));
      side->ports.reset();
      side->store.reset();
      (void)platform::remove_tree(side->root);
    }

    std::vector<std::uint64_t> rooms = {0, 4096, 16384};
    const int spread = std::max(import_runs - static_cast<int>(rooms.size()), 1);
    for (int i = 0; i < spread; ++i) rooms.push_back(rise * (2 * i + 1) / (2 * spread));
    for (std::size_t run = 0; run < rooms.size(); ++run) {
      ++findings.runs;
      const std::uint64_t room = rooms[run];
      fmt::print("import run {:2}: {} free\n", run, mib(room));
      auto side = new_device(disk / fmt::format("device-{}", run), host, failure);
      if (!side) return fmt::print(stderr, "{}\n", failure), 1;
      const Tree own = tree_of(side->device.home);
      auto seen = preview(*side, backup, failure);
      if (!seen) return fmt::print(stderr, "{}\n", failure), 1;
      if (!fill_leaving(disk, disk / "filler", room)) {
        return fmt::print(stderr, "the filler could not be written\n"), 1;
      }
      auto imported = import_with(*side, backup, seen->token);
      bool finished = imported.has_value();
      if (imported) {
        fmt::print("    the import finished\n");
      } else {
        const auto shown = public_of(imported.error());
        fmt::print("    failed: {} \"{}\"\n", shown.code, shown.message);
        findings.check(says_disk_full(shown), "the message does not say the disk is full");
      }
      findings.check_none(lost_from(own, tree_of(side->device.home)), "the user's file");

      remove_fillers(disk);
      if (!open_device(*side, host, failure)) {
        findings.check(false, "opened again: " + failure);
        continue;
      }
      if (auto recovered = lifecycle::recovery::recover_managed_state_with(*side->store, {});
          !recovered) {
        findings.check(false, "start-up recovery: " + recovered.error().text());
      }
      if (auto pending = persistence::list_pending_mutations(*side->store); !pending) {
        findings.check(false, "journal: " + pending.error().text());
      } else {
        for (const auto& row : *pending) {
          findings.check(false,
                         fmt::format("journal row {} {} left {}", row.kind, row.id, row.state));
        }
      }
      if (auto unfinished = persistence::list_unfinished_mutations(
              *side->store, lifecycle::recovery::default_cleanup_checks(*side->store));
          unfinished) {
        for (const auto& row : *unfinished) {
          findings.check(false, fmt::format("unfinished after recovery: {} {} {}", row.kind, row.id,
                                            row.state));
        }
      }
      findings.check_none(leftovers(side->device.home, side->root / "data"), "left after recovery");
      findings.check_none(lost_from(own, tree_of(side->device.home)),
                          "the user's file after recovery");
      if (auto now = preview(*side, backup, failure); !now) {
        findings.check(false, failure);
      } else {
        const bool before = now->local_digest == seen->local_digest;
        const bool backup_s = now->local_digest == seen->target_digest;
        findings.check(before || backup_s,
                       "the library is neither the one before nor the backup's");
        if (backup_s && !finished) fmt::print("    recovery finished the import\n");
        findings.check(!(before && finished),
                       "the import answered success but the library is the one before");
        if (backup_s) {
          findings.check_none(holds_backup(*side, backup, seen->target_digest, skills),
                              "after recovery");
        }
        // Done again with room.
        auto again = import_with(*side, backup, now->token);
        if (!again) {
          findings.check(false, "the import done again failed: " + again.error().code());
        } else {
          findings.check_none(holds_backup(*side, backup, seen->target_digest, skills),
                              "done again");
        }
        findings.check_none(lost_from(own, tree_of(side->device.home)),
                            "the user's file after the import done again");
        findings.check_none(leftovers(side->device.home, side->root / "data"),
                            "left after the import done again");
      }
      side->ports.reset();
      side->store.reset();
      (void)platform::remove_tree(side->root);
    }

    // Exports into a folder on the disk.
    auto source_local = [&]() -> std::string {
      auto prepared = membership_sync::read_backup_snapshot(*source_ports, backup, {});
      return prepared ? prepared->preview.local_digest : "unreadable: " + prepared.error().code();
    };
    const std::string source_before = source_local();
    const Tree source_tree = tree_of(*work / "source" / "content");
    const fs::path exports = disk / "exports";
    fs::create_directories(exports);
    std::uint64_t export_rise = 0;
    {
      const Space before = space_of(disk);
      UseSampler sampler(disk);
      auto receipt =
          membership_sync::export_backup_snapshot(*source_ports, {exports.string(), "calibration"});
      const std::uint64_t peak = sampler.stop();
      if (!receipt)
        return fmt::print(stderr, "calibration export: {}\n", receipt.error().code()), 1;
      export_rise = peak - before.used;
      fmt::print("export on the empty disk: its use rose by {} at most\n", mib(export_rise));
      (void)platform::remove_tree(exports / "calibration");
    }
    std::vector<std::uint64_t> export_rooms = {0, 4096};
    const int export_spread = std::max(export_runs - 2, 1);
    for (int i = 0; i < export_spread; ++i) {
      export_rooms.push_back(export_rise * (2 * i + 1) / (2 * export_spread));
    }
    for (std::size_t run = 0; run < export_rooms.size(); ++run) {
      ++findings.runs;
      const std::uint64_t room = export_rooms[run];
      fmt::print("export run {:2}: {} free\n", run, mib(room));
      const std::string name = fmt::format("backup-{}", run);
      if (!fill_leaving(disk, disk / "filler", room)) {
        return fmt::print(stderr, "the filler could not be written\n"), 1;
      }
      auto receipt =
          membership_sync::export_backup_snapshot(*source_ports, {exports.string(), name});
      if (receipt) {
        fmt::print("    the export finished\n");
      } else {
        const auto shown = public_of(receipt.error());
        fmt::print("    failed: {} \"{}\"\n", shown.code, shown.message);
        findings.check(says_disk_full(shown), "the message does not say the disk is full");
      }
      remove_fillers(disk);
      // What is left in the destination: only a whole backup, and only after a success.
      for (const auto& entry : fs::directory_iterator(exports)) {
        if (receipt && entry.path().filename() == name) continue;
        findings.check(false, "left in the destination: " + entry.path().filename().string());
        if (entry.path().filename() == name) {
          auto reader = new_device(*work / fmt::format("reader-{}", run), host, failure);
          if (reader && membership_sync::read_backup_snapshot(*reader->ports, entry.path(), {})) {
            findings.check(false, "a preview reads the partial folder as a backup");
          }
        }
      }
      findings.check(source_local() == source_before, "the source library changed");
      findings.check(tree_of(*work / "source" / "content") == source_tree,
                     "the source library's content changed");
      if (!receipt) {
        auto again = membership_sync::export_backup_snapshot(*source_ports,
                                                             {exports.string(), name + "-again"});
        findings.check(again.has_value(), "the export done again failed: " +
                                              (again ? std::string() : again.error().code()));
      }
      for (const auto& entry : fs::directory_iterator(exports))
        (void)platform::remove_tree(entry.path());
    }
    fmt::print("{} runs, {} failed checks\n", findings.runs, findings.failed_checks);
    status = findings.failed_checks == 0 ? 0 : 3;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const int skills = argc > 1 ? std::atoi(argv[1]) : 40;
  const int import_runs = argc > 2 ? std::atoi(argv[2]) : 14;
  const int export_runs = argc > 3 ? std::atoi(argv[3]) : 10;
  const int disk_mib = argc > 4 ? std::atoi(argv[4]) : 48;
  if (::geteuid() != 0) return fmt::print(stderr, "run as root: it mounts a tmpfs\n"), 2;
  auto work = platform::make_private_temp_directory(fs::temp_directory_path(), "corvane-full-");
  if (!work) return fmt::print(stderr, "no work folder: {}\n", work.error().message), 1;
  const int status = campaign(*work, skills, import_runs, export_runs, disk_mib);
  (void)platform::remove_tree(*work);
  return status;
}
