#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/host_services/account/export_manifest_records.hpp"
#include "corvane/host_services/snapshot_directory/snapshot_exporter.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "snapshot_directory/export_folder_reader.hpp"
#include "snapshot_directory/export_threads.hpp"

namespace corvane::host_services {
namespace {

namespace fs = std::filesystem;
using ExportKind = SnapshotExportError::Kind;

template <typename T = void>
using ExportResult = std::expected<T, SnapshotExportError>;

std::unexpected<SnapshotExportError> failure(ExportKind kind) {
  return std::unexpected(SnapshotExportError(kind));
}
std::unexpected<SnapshotExportError> invalid(std::string_view code) {
  return std::unexpected(SnapshotExportError::invalid(code));
}

// The path without trailing separators (a root stays itself).
fs::path without_trailing_separators(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// The path without trailing separators and trailing "." components: "x/." and "x/./" name x.
// A path of nothing else keeps its first "." (or its root) and so names no folder to create.
fs::path without_trailing_dots(const fs::path& path) {
  std::string text = without_trailing_separators(path).native();
  while (text.size() > 1 && text.ends_with("/.")) {
    text.resize(text.size() - 2);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty()) text = "/";
  }
  return fs::path(text);
}

bool is_plain_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

// The canonical form of the longest existing leading part of `path`, with the names that do not
// exist yet appended again in their order.
ExportResult<fs::path> resolve_existing_part(const fs::path& path) {
  fs::path current = without_trailing_separators(path);
  std::vector<fs::path> missing;
  for (;;) {
    std::error_code error;
    fs::path canonical = fs::canonical(current, error);
    if (!error) {
      for (auto name = missing.rbegin(); name != missing.rend(); ++name) canonical /= *name;
      return canonical;
    }
    if (error != std::errc::no_such_file_or_directory) return failure(ExportKind::Storage);
    fs::path name = current.filename();
    if (!is_plain_name(name)) return failure(ExportKind::Storage);
    missing.push_back(std::move(name));
    current = current.parent_path();
    if (current.empty()) current = ".";
  }
}

// A target that lies in, on or above a folder the library manages is refused, by path (after
// resolving links and "..") and by identity of the target's ancestors (a bind mount or another
// name of the same folder).
ExportResult<> check_protected_folders(const fs::path& target,
                                       std::span<const fs::path> protected_folders) {
  for (const fs::path& folder : protected_folders) {
    const fs::path resolved = CORVANE_TRY(resolve_existing_part(folder));
    if (platform::path_starts_with(target, resolved) ||
        platform::path_starts_with(resolved, target)) {
      return failure(ExportKind::DestinationManaged);
    }
    auto opened = platform::open_nofollow(resolved);
    if (!opened) {
      if (opened.error().is_not_found()) continue;
      return failure(ExportKind::Storage);
    }
    for (fs::path ancestor = target.parent_path();; ancestor = ancestor.parent_path()) {
      auto same = path_is_same_file(opened->get(), ancestor);
      if (!same) return failure(ExportKind::Storage);
      if (*same) return failure(ExportKind::DestinationManaged);
      if (ancestor == ancestor.root_path() || ancestor.empty()) break;
    }
  }
  return {};
}

// A backup's folder (one that holds its manifest file beside its snapshot folder) takes nothing
// more: a reader refuses every entry the backup did not write, so one made inside it, or
// deeper, would leave the earlier backup unreadable. Refused as a folder the library manages
// is. A file of that name alone (another program's export) is no backup.
ExportResult<> check_outside_backups(const fs::path& target) {
  for (fs::path ancestor = target.parent_path(); !ancestor.empty();
       ancestor = ancestor.parent_path()) {
    auto manifest = platform::inspect_entry(ancestor / std::string(k_export_manifest_file));
    auto snapshot = platform::inspect_entry(ancestor / std::string(k_export_snapshot_folder));
    if (manifest && manifest->is_regular_file() && snapshot && snapshot->is_directory()) {
      return failure(ExportKind::DestinationManaged);
    }
    if (ancestor == ancestor.root_path()) break;
  }
  return {};
}

// The staging folder, removed with its content unless it was moved into place.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (!path_.empty()) (void)platform::remove_tree(path_);
  }
  const fs::path& path() const { return path_; }
  void placed() { path_.clear(); }

 private:
  fs::path path_;
};

// A staged path's folders are the prefixes of its path that end before a "/".
std::string_view folder_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

// How many leading folders two paths share.
std::size_t shared_folders(std::string_view a, std::string_view b) {
  std::size_t shared = 0;
  const std::size_t length = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < length && a[i] == b[i]; ++i) {
    if (a[i] == '/') ++shared;
  }
  return shared;
}

bool plain_names(std::string_view relative) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view name = relative.substr(start, slash - start);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

using StagedFile = const std::pair<const std::string, snapshot_format::SnapshotFile>*;

// One thread's walk through consecutive staged files: the open folders from `snapshot` down to the
// current file's, so each file is created inside its open folder and each folder made inside its
// open parent, once, before its first file.
class FolderChain {
 public:
  FolderChain(int snapshot_fd, const std::set<std::string, std::less<>>& made_before)
      : snapshot_fd_(snapshot_fd), made_before_(made_before) {}

  // The open folder of `relative`'s file, made where it is new.
  platform::FsResult<int> enter(std::string_view relative) {
    const std::string_view folder = folder_of(relative);
    std::size_t depth = 0;
    while (depth < open_.size() && within(folder, open_[depth].path)) ++depth;
    open_.resize(depth);
    while (open_.empty() ? !folder.empty() : open_.back().path.size() < folder.size()) {
      const std::size_t start = open_.empty() ? 0 : open_.back().path.size() + 1;
      const std::size_t slash = folder.find('/', start);
      const std::string_view path = folder.substr(0, slash);
      const std::string name(path.substr(start));
      const int parent = open_.empty() ? snapshot_fd_ : open_.back().fd.get();
      // Mode 0777 less the umask, as every staged folder has always been made.
      if (!made_before_.contains(path)) {
        if (auto made = platform::make_directory_at(parent, name, 0777); !made) {
          return platform::fs_failure(made.error());
        }
      }
      auto opened = platform::open_directory_at_nofollow(parent, name);
      if (!opened) return platform::fs_failure(opened.error());
      open_.push_back(Open{path, std::move(*opened)});
    }
    return open_.empty() ? snapshot_fd_ : open_.back().fd.get();
  }

 private:
  struct Open {
    std::string_view path;
    platform::UniqueFd fd;
  };
  static bool within(std::string_view folder, std::string_view ancestor) {
    return folder.starts_with(ancestor) &&
           (folder.size() == ancestor.size() || folder[ancestor.size()] == '/');
  }

  int snapshot_fd_;
  const std::set<std::string, std::less<>>& made_before_;
  std::vector<Open> open_;
};

// Consecutive runs of the files in path order for the threads to take one by one, each ending
// where it shares the fewest folders with the next, so that few folders hold files of two runs.
std::vector<std::pair<std::size_t, std::size_t>> parts_of(const std::vector<StagedFile>& files,
                                                          std::size_t threads) {
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  const std::size_t count = files.size();
  const std::size_t size = threads == 1 ? count : std::max<std::size_t>(64, count / (threads * 8));
  for (std::size_t start = 0; start < count;) {
    std::size_t end = std::min(count, start + size);
    std::size_t best = end;
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    for (std::size_t b = end; b < count && b < end + size / 2; ++b) {
      const std::size_t shared = shared_folders(files[b - 1]->first, files[b]->first);
      if (shared < fewest) {
        fewest = shared;
        best = b;
        if (shared == 0) break;
      }
    }
    if (end < count) end = best;
    parts.emplace_back(start, end);
    start = end;
  }
  return parts;
}

ExportResult<> write_snapshot_files(int snapshot_fd, const SnapshotFiles& files,
                                    const ExportProgress& progress) {
  std::vector<StagedFile> staged;
  staged.reserve(files.size());
  for (const auto& entry : files) {
    if (!plain_names(entry.first)) return invalid(export_codes::invalid_path);
    staged.push_back(&entry);
  }
  const std::size_t threads = export_thread_count(staged.size());
  const auto parts = parts_of(staged, threads);
  // A folder holding files of two runs is made before the threads start; every other folder is
  // made by the one thread whose run holds all its files.
  std::set<std::string, std::less<>> made_before;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view last = staged[parts[i].first - 1]->first;
    const std::size_t shared = shared_folders(last, staged[parts[i].first]->first);
    for (std::size_t slash = 0, depth = 0; depth < shared; ++depth, ++slash) {
      slash = last.find('/', slash);
      made_before.emplace(last.substr(0, slash));
    }
  }
  for (const std::string& folder : made_before) {
    if (!platform::make_directory_at(snapshot_fd, folder, 0777))
      return failure(ExportKind::Storage);
  }

  FirstFailure<SnapshotExportError> first_failure;
  ProgressRelay relay(&progress, ExportPhase::write, staged.size());
  std::atomic<std::size_t> next_part = 0;
  run_on_threads(threads, [&](bool on_calling_thread) {
    FolderChain chain(snapshot_fd, made_before);
    // The mode comes out of the create alike for every file of the tree: once the first does,
    // no later one is changed again.
    auto mode = platform::NewFileMode::check;
    for (std::size_t part = next_part++; part < parts.size(); part = next_part++) {
      for (std::size_t i = parts[part].first; i < parts[part].second; ++i) {
        if (!first_failure.matters(i)) return;
        const std::string_view relative = staged[i]->first;
        auto folder = chain.enter(relative);
        // The executable flag lives in the manifest only. The files are flushed together once
        // all are written.
        auto created = folder ? platform::create_new_file_at_unflushed(
                                    *folder, relative.substr(relative.rfind('/') + 1),
                                    staged[i]->second.bytes, 0644, mode)
                              : platform::FsResult<bool>(platform::fs_failure(folder.error()));
        if (!created) {
          first_failure.offer(i, SnapshotExportError(ExportKind::Storage));
          return;
        }
        if (*created) mode = platform::NewFileMode::as_created;
        relay.advance();
        if (on_calling_thread) relay.tell();
      }
    }
  });
  if (auto& error = first_failure.error()) return std::unexpected(std::move(*error));
  relay.tell();
  return {};
}

ExportResult<SnapshotExportReceipt> receipt_of(const ExportManifest& manifest) {
  SnapshotExportReceipt receipt;
  receipt.files = manifest.files.size();
  for (const auto& [path, file] : manifest.files) {
    if (file.bytes > std::numeric_limits<std::uint64_t>::max() - receipt.bytes) {
      return invalid(export_codes::size_overflow);
    }
    receipt.bytes += file.bytes;
  }
  auto compact = export_manifest_compact_text(manifest);
  if (!compact) return invalid(export_codes::invalid_manifest);
  receipt.tree_sha256 = base::sha256_hex(*compact);
  return receipt;
}

ExportResult<SnapshotExportReceipt> export_to_folder(const fs::path& destination,
                                                     const SnapshotFiles& files,
                                                     std::span<const fs::path> protected_folders,
                                                     const ExportObserver& observer,
                                                     const ExportProgress& progress) {
  if (auto checked = snapshot_format::check_snapshot_files(files); !checked) {
    return std::unexpected(SnapshotExportError::snapshot(std::move(checked.error())));
  }
  const fs::path trimmed = without_trailing_dots(destination);
  const fs::path name = trimmed.filename();
  if (!is_plain_name(name)) return invalid(export_codes::invalid_destination);
  fs::path parent = trimmed.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code error;
  const fs::path canonical_parent = fs::canonical(parent, error);
  if (error) return failure(ExportKind::Storage);
  // Every later step works on this target, never on the path as it was given.
  const fs::path target = canonical_parent / name;

  CORVANE_TRY(check_protected_folders(target, protected_folders));
  CORVANE_TRY(check_outside_backups(target));
  if (platform::inspect_entry(target)) return failure(ExportKind::DestinationExists);

  // Nothing is written that the reader would refuse.
  const ExportManifest manifest = build_export_manifest(files);
  CORVANE_TRY(check_export_manifest_limits(manifest));
  auto text = export_manifest_text(manifest);
  if (!text || text->size() > k_export_manifest_limit) {
    return invalid(export_codes::invalid_manifest);
  }

  auto parent_handle = platform::open_nofollow(canonical_parent);
  if (!parent_handle) return failure(ExportKind::Storage);

  auto made = platform::make_private_temp_directory(canonical_parent, k_export_staging_prefix);
  if (!made) return failure(ExportKind::Storage);
  Staging staging(std::move(*made));

  const SnapshotExportReceipt receipt = CORVANE_TRY(receipt_of(manifest));
  const fs::path snapshot_folder = staging.path() / std::string(k_export_snapshot_folder);
  if (!platform::make_directory(snapshot_folder)) return failure(ExportKind::Storage);
  {
    auto snapshot_handle = platform::open_directory_at_nofollow(AT_FDCWD, snapshot_folder);
    if (!snapshot_handle) return failure(ExportKind::Storage);
    CORVANE_TRY(write_snapshot_files(snapshot_handle->get(), files, progress));
  }
  // A full disk is a storage failure, not a bad manifest.
  if (!platform::create_new_file_unflushed(staging.path() / std::string(k_export_manifest_file),
                                           *text, 0644)) {
    return failure(ExportKind::Storage);
  }

  // The staged copy goes to the disk while it is read back from memory: the reading needs no
  // flushed file, and nothing is moved into place before both have ended. A failed flush is a
  // storage failure whatever the reading found.
  bool synced = false;
  std::expected<SnapshotFiles, SnapshotExportError> checked;
  {
    const auto flush = [&] { synced = platform::sync_file_system(staging.path()).has_value(); };
    std::jthread flushing;
    try {
      flushing = std::jthread(flush);
    } catch (const std::system_error&) {
      flush();  // no thread to spare: one after the other
    }
    // Compared file by file as it is read back, so the staged copy is never held beside `files`.
    const WrittenExport written{files, manifest};
    checked = read_export_folder(staging.path(), &observer, &progress, &written);
  }
  if (!synced) return failure(ExportKind::Storage);
  if (!checked) return std::unexpected(std::move(checked).error());
  if (observer.before_step) observer.before_step(ExportStep::check_parent, target);
  auto same_parent = path_is_same_file(parent_handle->get(), canonical_parent);
  if (!same_parent) return failure(ExportKind::Storage);
  if (!*same_parent) return invalid(export_codes::parent_changed);
  CORVANE_TRY(check_protected_folders(target, protected_folders));

  if (observer.before_step) observer.before_step(ExportStep::rename, target);
  // Never onto anything, not even an empty folder that appeared meanwhile.
  if (auto moved = platform::rename_no_replace(staging.path(), target); !moved) {
    if (moved.error().kind() == platform::FsErrorKind::already_exists ||
        platform::inspect_entry(target)) {
      return failure(ExportKind::DestinationExists);
    }
    return failure(ExportKind::Storage);
  }
  staging.placed();
  // The backup's name is written too before it is reported written; a disk that will not say
  // so leaves the folder where it is, and the export failed.
  if (!platform::sync_directory(canonical_parent)) return failure(ExportKind::Storage);
  return receipt;
}

}  // namespace

platform::FsResult<bool> path_is_same_file(int fd, const std::filesystem::path& path) {
  // Read without opening the path: a folder the user may pass through but not list (0311)
  // has an identity all the same.
  auto other = platform::read_file_identity(path);
  if (!other) return platform::fs_failure(other.error());
  auto own = platform::status_of_fd(fd);
  if (!own) return platform::fs_failure(own.error());
  return own->identity == *other;
}

std::expected<SnapshotExportReceipt, SnapshotExportError> FolderSnapshotExporter::export_snapshot(
    const std::filesystem::path& destination, const SnapshotFiles& files,
    std::span<const std::filesystem::path> protected_folders,
    const ExportProgress& progress) const {
  return export_to_folder(destination, files, protected_folders, observer_, progress);
}

std::expected<SnapshotFiles, SnapshotExportError> FolderSnapshotExporter::read_export(
    const std::filesystem::path& folder, const ExportProgress& progress,
    std::string* manifest_sha256) const {
  return read_export_folder(folder, &observer_, &progress, nullptr, manifest_sha256);
}

std::shared_ptr<const SnapshotExporter> new_snapshot_exporter() {
  return std::make_shared<const FolderSnapshotExporter>();
}

}  // namespace corvane::host_services
