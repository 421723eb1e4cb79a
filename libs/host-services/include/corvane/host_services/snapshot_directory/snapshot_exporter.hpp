// Export folders: a snapshot written as plain files into a new folder of the user's choosing,
// with the manifest `export.json` listing every file's length, SHA-256 and executable flag, and
// the verified reading of such a folder back into a snapshot.
//
// An export folder holds exactly `export.json` and `snapshot/` (one regular file per snapshot
// file, with the folders on the way and nothing else). Writing stages everything in a private
// ".snapshot-export-XXXXXX" folder beside the destination, reads it back, and moves it into
// place with a rename that never replaces anything; it refuses a destination that overlaps a
// folder the library manages, after resolving links and "..". Reading accepts a folder only
// when it is exactly what its manifest lists: every checksum matches, no link anywhere, no
// unlisted file or folder, and no entry changed while it was read (each entry is stamped twice
// and the tree walked twice; Linux cannot keep other programs from writing meanwhile, so this
// detects changes rather than preventing them).
//
// The exporter holds no state; any number of threads may use one at once. Every call blocks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/host_services/snapshot_directory/export_error.hpp"
#include "corvane/platform/fs/fs_error.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"
#include "corvane/sync_contracts/protection.hpp"

namespace corvane::host_services {

using snapshot_format::SnapshotFiles;
using sync_contracts::SnapshotExportReceipt;

inline constexpr std::string_view k_export_manifest_file = "export.json";
inline constexpr std::string_view k_export_snapshot_folder = "snapshot";
inline constexpr std::string_view k_export_staging_prefix = ".snapshot-export-";
// `export.json` is read only up to this size; a longer one is an invalid manifest.
inline constexpr std::uint64_t k_export_manifest_limit = 64ull * 1024 * 1024;

// The late steps of an export, after the staged folder was read back.
enum class ExportStep { check_parent, rename };

// Points at which tests change the file system while an export or a read runs; empty in
// production.
struct ExportObserver {
  // After an entry below `snapshot` was opened and stamped in reading pass 1 or 2.
  std::function<void(int pass, std::string_view relative_path)> entry_opened;
  // Just before the step, with the export's target path.
  std::function<void(ExportStep step, const std::filesystem::path& target)> before_step;
};

// How far a long export or read has got: files written, files read back before the staged
// folder is moved into place, or files read from an export folder, each of the manifest's
// total. Called on the exporting thread after each file; it must not call back into the
// exporter.
enum class ExportPhase { write, verify, read };
using ExportProgress =
    std::function<void(ExportPhase phase, std::uint64_t files_done, std::uint64_t files_total)>;

class SnapshotExporter {
 public:
  virtual ~SnapshotExporter() = default;

  // Writes `files` into the new folder `destination` (its parent must exist, it must not).
  // A destination inside, equal to or above one of `protected_folders` is DestinationManaged.
  // A snapshot larger than one may be (limits.hpp) is refused before anything is written
  // ("export_size_overflow"), as its reader would refuse it.
  virtual std::expected<SnapshotExportReceipt, SnapshotExportError> export_snapshot(
      const std::filesystem::path& destination, const SnapshotFiles& files,
      std::span<const std::filesystem::path> protected_folders,
      const ExportProgress& progress = {}) const = 0;

  // The snapshot of the export folder at `folder`, after every check passed. The manifest is
  // held to the snapshot limits before any listed file is opened. With `manifest_sha256`, the
  // SHA-256 of the manifest read goes there: it lists every file's SHA-256, size and flag, and
  // each file read was checked against it, so two reads with the same manifest read the same
  // snapshot.
  virtual std::expected<SnapshotFiles, SnapshotExportError> read_export(
      const std::filesystem::path& folder, const ExportProgress& progress = {},
      std::string* manifest_sha256 = nullptr) const = 0;
};

class FolderSnapshotExporter final : public SnapshotExporter {
 public:
  FolderSnapshotExporter() = default;
  explicit FolderSnapshotExporter(ExportObserver observer) : observer_(std::move(observer)) {}

  std::expected<SnapshotExportReceipt, SnapshotExportError> export_snapshot(
      const std::filesystem::path& destination, const SnapshotFiles& files,
      std::span<const std::filesystem::path> protected_folders,
      const ExportProgress& progress = {}) const override;
  std::expected<SnapshotFiles, SnapshotExportError> read_export(
      const std::filesystem::path& folder, const ExportProgress& progress = {},
      std::string* manifest_sha256 = nullptr) const override;

 private:
  ExportObserver observer_;
};

// The one exporter of a runtime.
std::shared_ptr<const SnapshotExporter> new_snapshot_exporter();

// Whether `path` (looked at without following a link at its end, and without opening it) is
// the object open as `fd`: same device, inode and birth time.
platform::FsResult<bool> path_is_same_file(int fd, const std::filesystem::path& path);

}  // namespace corvane::host_services
