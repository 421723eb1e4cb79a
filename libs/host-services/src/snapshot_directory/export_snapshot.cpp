#include <cerrno>
#include <limits>
#include <set>
#include <string_view>
#include <system_error>

#include "corvane/base/sha256.hpp"
#include "corvane/host_services/account/export_manifest_records.hpp"
#include "corvane/host_services/snapshot_directory/snapshot_exporter.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "snapshot_directory/export_folder_reader.hpp"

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

ExportResult<> write_snapshot_files(const fs::path& snapshot_folder, const SnapshotFiles& files,
                                    const ExportProgress& progress) {
  std::uint64_t written = 0;
  // Each folder is made once, with its missing ancestors, before its first file.
  std::set<std::string, std::less<>> made;
  for (const auto& [relative, file] : files) {
    fs::path path = snapshot_folder;
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = relative.find('/', start);
      path /= relative.substr(start, slash == std::string::npos ? slash : slash - start);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    const fs::path parent = path.parent_path();
    if (parent.empty() || path == snapshot_folder) return invalid(export_codes::invalid_path);
    const std::size_t last_slash = relative.rfind('/');
    const std::string_view folder = last_slash == std::string::npos
                                        ? std::string_view()
                                        : std::string_view(relative).substr(0, last_slash);
    if (!made.contains(folder)) {
      if (!platform::make_directories(parent)) return failure(ExportKind::Storage);
      made.emplace(folder);
    }
    // The executable flag lives in the manifest only. The files are flushed together once all
    // are written.
    if (!platform::create_new_file_unflushed(path, file.bytes, 0644)) {
      return failure(ExportKind::Storage);
    }
    if (progress) progress(ExportPhase::write, ++written, files.size());
  }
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
  const fs::path trimmed = without_trailing_separators(destination);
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
  CORVANE_TRY(write_snapshot_files(snapshot_folder, files, progress));
  // A full disk is a storage failure, not a bad manifest.
  if (!platform::create_new_file_unflushed(staging.path() / std::string(k_export_manifest_file),
                                           *text, 0644) ||
      !platform::sync_file_system(staging.path())) {
    return failure(ExportKind::Storage);
  }

  // Compared file by file as it is read back, so the staged copy is never held beside `files`.
  const WrittenExport written{files, manifest};
  CORVANE_TRY(read_export_folder(staging.path(), &observer, &progress, &written));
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
  (void)platform::sync_directory(canonical_parent);
  return receipt;
}

}  // namespace

platform::FsResult<bool> path_is_same_file(int fd, const std::filesystem::path& path) {
  auto opened = platform::open_nofollow(path);
  if (!opened) return platform::fs_failure(opened.error());
  auto other = platform::status_of_fd(opened->get());
  if (!other) return platform::fs_failure(other.error());
  auto own = platform::status_of_fd(fd);
  if (!own) return platform::fs_failure(own.error());
  return own->identity == other->identity;
}

std::expected<SnapshotExportReceipt, SnapshotExportError> FolderSnapshotExporter::export_snapshot(
    const std::filesystem::path& destination, const SnapshotFiles& files,
    std::span<const std::filesystem::path> protected_folders,
    const ExportProgress& progress) const {
  return export_to_folder(destination, files, protected_folders, observer_, progress);
}

std::expected<SnapshotFiles, SnapshotExportError> FolderSnapshotExporter::read_export(
    const std::filesystem::path& folder, const ExportProgress& progress) const {
  return read_export_folder(folder, &observer_, &progress);
}

std::shared_ptr<const SnapshotExporter> new_snapshot_exporter() {
  return std::make_shared<const FolderSnapshotExporter>();
}

}  // namespace corvane::host_services
