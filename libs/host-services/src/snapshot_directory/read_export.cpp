#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "corvane/base/sha256.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/host_services/account/export_manifest_records.hpp"
#include "corvane/host_services/snapshot_directory/snapshot_exporter.hpp"
#include "corvane/host_services/snapshot_git/limits.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/snapshot_format/safe_paths.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/sync_contracts/git_revision.hpp"
#include "snapshot_directory/export_folder_reader.hpp"

namespace corvane::host_services {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::EntryStatus;
using platform::UniqueFd;
using ExportKind = SnapshotExportError::Kind;

// What tells an entry apart from a replaced or rewritten one: kind, mode, size, times and
// identity.
using Stamp = EntryStatus;
using StampMap = std::map<std::string, Stamp>;

template <typename T = void>
using ExportResult = std::expected<T, SnapshotExportError>;

std::unexpected<SnapshotExportError> storage() {
  return std::unexpected(SnapshotExportError(ExportKind::Storage));
}
std::unexpected<SnapshotExportError> invalid(std::string_view code) {
  return std::unexpected(SnapshotExportError::invalid(code));
}

struct OpenEntry {
  UniqueFd fd;
  Stamp stamp;
};

enum class Expect { folder, file, either };

// An entry opened as itself, by its own status: anything that is neither a folder nor a regular
// file is unsafe; so is a folder where a file belongs and the other way round.
ExportResult<OpenEntry> checked_open(UniqueFd opened, Expect expect) {
  auto stamp = platform::status_of_fd(opened.get());
  if (!stamp) return storage();
  const bool folder = stamp->kind == EntryKind::directory;
  if ((!folder && stamp->kind != EntryKind::regular_file) ||
      (expect == Expect::folder && !folder) || (expect == Expect::file && folder)) {
    return invalid(export_codes::unsafe_entry);
  }
  return OpenEntry{std::move(opened), *stamp};
}

// The entry opened as itself. A link, or anything that is neither a folder nor a regular file,
// is unsafe whatever it points at; so is a folder where a file belongs and the other way round.
ExportResult<OpenEntry> checked_entry(const platform::FsResult<EntryStatus>& seen,
                                      platform::FsResult<UniqueFd> opened, Expect expect) {
  if (!seen) return storage();
  if (seen->kind == EntryKind::symlink || seen->kind == EntryKind::other) {
    return invalid(export_codes::unsafe_entry);
  }
  if (!opened) {
    // A link swapped in after the look above.
    if (opened.error().code == ELOOP) return invalid(export_codes::unsafe_entry);
    return storage();
  }
  return checked_open(std::move(*opened), expect);
}

// An entry that opens without following a link is judged by its own status, which is what a
// look at it beforehand would have said; only one that does not open is looked at, to tell a
// link or a special file from a failure. One call fewer for each entry of both passes.
ExportResult<OpenEntry> open_in(int dir_fd, const std::string& name, Expect expect) {
  auto opened = platform::open_at_nofollow(dir_fd, name);
  if (opened) return checked_open(std::move(*opened), expect);
  return checked_entry(platform::inspect_entry_at(dir_fd, name), std::move(opened), expect);
}

ExportResult<OpenEntry> open_path(const fs::path& path, Expect expect) {
  return checked_entry(platform::inspect_entry(path), platform::open_nofollow(path), expect);
}

ExportResult<Stamp> stamp_of(int fd) {
  auto stamp = platform::status_of_fd(fd);
  if (!stamp) return storage();
  return *stamp;
}

struct Walk {
  int pass = 1;
  // Pass 1 checks against the manifest and reads the files; pass 2 only stamps.
  const ExportManifest* manifest = nullptr;
  const std::set<std::string>* expected_folders = nullptr;
  // Pass 1 keeps every file read here, or, with `written`, compares it with that map's file
  // and keeps only the count: a staged export is checked without a second copy in memory.
  SnapshotFiles* files = nullptr;
  const WrittenExport* written = nullptr;
  std::size_t files_read = 0;
  StampMap stamps;
  const ExportObserver* observer = nullptr;
  const ExportProgress* progress = nullptr;
};

ExportResult<> read_listed_file(Walk& walk, const std::string& relative, const OpenEntry& entry) {
  auto listed = walk.manifest->files.find(relative);
  if (listed == walk.manifest->files.end()) return invalid(export_codes::unlisted_file);
  if (entry.stamp.size != listed->second.bytes) return invalid(export_codes::checksum_mismatch);
  // At most one byte past the listing is read: a file that grew is refused without being
  // taken into memory whole.
  auto bytes = platform::read_all_fd(entry.fd.get(), listed->second.bytes);
  if (!bytes) {
    if (bytes.error().code == EFBIG) return invalid(export_codes::checksum_mismatch);
    return storage();
  }
  // Bytes equal to those a staged file was written from have the digest its manifest entry was
  // built with; any other bytes are hashed.
  const snapshot_format::SnapshotFile* source = nullptr;
  const ExportFile* built = nullptr;
  if (walk.written != nullptr) {
    const auto file = walk.written->files.find(relative);
    if (file != walk.written->files.end() && file->second.bytes == *bytes) {
      source = &file->second;
      const auto listing = walk.written->manifest.files.find(relative);
      if (listing != walk.written->manifest.files.end()) built = &listing->second;
    }
  }
  const bool listed_digest = built != nullptr ? built->sha256 == listed->second.sha256
                                              : base::sha256_hex(*bytes) == listed->second.sha256;
  if (!listed_digest) return invalid(export_codes::checksum_mismatch);
  ++walk.files_read;
  if (walk.progress != nullptr && *walk.progress) {
    (*walk.progress)(walk.written != nullptr ? ExportPhase::verify : ExportPhase::read,
                     walk.files_read, walk.manifest->files.size());
  }
  if (walk.written != nullptr) {
    if (source == nullptr || source->executable != listed->second.executable) {
      return invalid(export_codes::verification_failed);
    }
    return {};
  }
  walk.files->emplace(relative,
                      snapshot_format::SnapshotFile{std::move(*bytes), listed->second.executable});
  return {};
}

ExportResult<> walk_folder(Walk& walk, int dir_fd, const std::string& relative) {
  const Stamp before = CORVANE_TRY(stamp_of(dir_fd));
  walk.stamps.emplace(relative, before);
  auto names = read_directory_entries(dir_fd);
  if (!names) return storage();
  for (const std::string& name : *names) {
    const std::string child = relative.empty() ? name : relative + "/" + name;
    OpenEntry entry = CORVANE_TRY(open_in(dir_fd, name, Expect::either));
    if (walk.observer != nullptr && walk.observer->entry_opened) {
      walk.observer->entry_opened(walk.pass, child);
    }
    const bool folder = entry.stamp.is_directory();
    if (walk.manifest != nullptr) {
      if (folder && !walk.expected_folders->contains(child)) {
        return invalid(export_codes::unlisted_directory);
      }
      if (!folder) CORVANE_TRY(read_listed_file(walk, child, entry));
    }
    if (CORVANE_TRY(stamp_of(entry.fd.get())) != entry.stamp) {
      return invalid(export_codes::changed_during_read);
    }
    if (folder) {
      CORVANE_TRY(walk_folder(walk, entry.fd.get(), child));
    } else {
      walk.stamps.emplace(child, entry.stamp);
    }
  }
  if (CORVANE_TRY(stamp_of(dir_fd)) != before) return invalid(export_codes::changed_during_read);
  return {};
}

ExportResult<ExportManifest> read_manifest(const OpenEntry& entry) {
  auto text = platform::read_all_fd(entry.fd.get(), k_export_manifest_limit);
  if (!text) {
    if (text.error().code == EFBIG) return invalid(export_codes::invalid_manifest);
    return storage();
  }
  auto manifest = parse_export_manifest(*text);
  if (!manifest) return invalid(export_codes::invalid_manifest);
  return std::move(*manifest);
}

ExportResult<std::set<std::string>> check_manifest(const ExportManifest& manifest) {
  if (manifest.format_version != k_export_format_version) {
    return invalid(export_codes::unsupported_format);
  }
  CORVANE_TRY(check_export_manifest_limits(manifest));
  std::set<std::string> folders;
  for (const auto& [path, file] : manifest.files) {
    if (auto safe = snapshot_format::validate_safe_relative_path(path); !safe) {
      return std::unexpected(SnapshotExportError::snapshot(std::move(safe.error())));
    }
    if (!sync_contracts::is_lower_hex(file.sha256, 64)) {
      return invalid(export_codes::invalid_checksum);
    }
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      folders.insert(path.substr(0, slash));
    }
  }
  return folders;
}

}  // namespace

std::expected<void, SnapshotExportError> check_export_manifest_limits(
    const ExportManifest& manifest) {
  // Files and the folders on their way, counted once each, as a snapshot repository counts
  // its tree.
  std::set<std::string_view> entries;
  std::uint64_t total = 0;
  for (const auto& [path, file] : manifest.files) {
    const std::string_view view(path);
    if (static_cast<std::size_t>(std::count(view.begin(), view.end(), '/')) + 1 >
        k_snapshot_max_path_segments) {
      return invalid(export_codes::size_overflow);
    }
    if (file.bytes > k_snapshot_max_bytes - total) return invalid(export_codes::size_overflow);
    total += file.bytes;
    entries.insert(view);
    for (std::size_t slash = view.find('/'); slash != std::string_view::npos;
         slash = view.find('/', slash + 1)) {
      entries.insert(view.substr(0, slash));
    }
    if (entries.size() > k_snapshot_max_entries) return invalid(export_codes::size_overflow);
  }
  return {};
}

platform::FsResult<std::vector<std::string>> read_directory_entries(int fd) {
  auto names = platform::list_directory_fd(fd);
  if (!names) return names;
  for (const std::string& name : *names) {
    if (!base::is_valid_utf8(name)) {
      return platform::fs_failure(platform::fs_error_from_errno(EILSEQ));
    }
  }
  return names;
}

std::expected<SnapshotFiles, SnapshotExportError> read_export_folder(
    const std::filesystem::path& folder, const ExportObserver* observer,
    const ExportProgress* progress, const WrittenExport* written) {
  const OpenEntry root = CORVANE_TRY(open_path(folder, Expect::folder));
  auto names = read_directory_entries(root.fd.get());
  if (!names) return storage();
  const std::set<std::string> found(names->begin(), names->end());
  if (names->size() != 2 || found != std::set<std::string>{std::string(k_export_manifest_file),
                                                           std::string(k_export_snapshot_folder)}) {
    return invalid(export_codes::invalid_root);
  }

  const std::string manifest_name(k_export_manifest_file);
  const OpenEntry manifest_entry = CORVANE_TRY(open_in(root.fd.get(), manifest_name, Expect::file));
  const ExportManifest manifest = CORVANE_TRY(read_manifest(manifest_entry));
  if (CORVANE_TRY(stamp_of(manifest_entry.fd.get())) != manifest_entry.stamp) {
    return invalid(export_codes::changed_during_read);
  }
  const std::set<std::string> expected_folders = CORVANE_TRY(check_manifest(manifest));

  const std::string snapshot_name(k_export_snapshot_folder);
  SnapshotFiles files;
  Walk first;
  first.manifest = &manifest;
  first.expected_folders = &expected_folders;
  first.files = &files;
  first.written = written;
  first.observer = observer;
  first.progress = progress;
  {
    const OpenEntry snapshot = CORVANE_TRY(open_in(root.fd.get(), snapshot_name, Expect::folder));
    CORVANE_TRY(walk_folder(first, snapshot.fd.get(), ""));
  }
  if (first.files_read != manifest.files.size()) return invalid(export_codes::file_missing);
  if (written != nullptr && written->files.size() != manifest.files.size()) {
    return invalid(export_codes::verification_failed);
  }

  Walk second;
  second.pass = 2;
  second.observer = observer;
  {
    const OpenEntry snapshot = CORVANE_TRY(open_in(root.fd.get(), snapshot_name, Expect::folder));
    CORVANE_TRY(walk_folder(second, snapshot.fd.get(), ""));
  }
  if (first.stamps != second.stamps) return invalid(export_codes::changed_during_read);

  // The manifest and the folder, by their handles and again by their paths.
  if (CORVANE_TRY(stamp_of(manifest_entry.fd.get())) != manifest_entry.stamp ||
      CORVANE_TRY(open_path(folder / manifest_name, Expect::file)).stamp != manifest_entry.stamp) {
    return invalid(export_codes::changed_during_read);
  }
  if (CORVANE_TRY(stamp_of(root.fd.get())) != root.stamp ||
      CORVANE_TRY(open_path(folder, Expect::folder)).stamp != root.stamp) {
    return invalid(export_codes::changed_during_read);
  }

  // A staged export equal to its files is the snapshot they were checked to be.
  if (written != nullptr) return files;
  if (auto checked = snapshot_format::check_snapshot_files(files); !checked) {
    return std::unexpected(SnapshotExportError::snapshot(std::move(checked.error())));
  }
  return files;
}

}  // namespace corvane::host_services
