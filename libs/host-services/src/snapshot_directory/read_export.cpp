#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
#include "snapshot_directory/export_threads.hpp"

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

// The names in the open folder, through its own descriptor (which is used for nothing that its
// position matters to); a name that is not UTF-8 fails.
platform::FsResult<std::vector<std::string>> names_in(int fd) {
  auto names = platform::list_open_directory(fd);
  if (!names) return names;
  for (const std::string& name : *names) {
    if (!base::is_valid_utf8(name)) {
      return platform::fs_failure(platform::fs_error_from_errno(EILSEQ));
    }
  }
  return names;
}

// What every thread of one pass shares.
struct Pass {
  int number = 1;
  // Pass 1 checks against the manifest and reads the files; pass 2 only stamps.
  const ExportManifest* manifest = nullptr;
  const std::set<std::string>* expected_folders = nullptr;
  // With `written`, pass 1 compares every file with that map's file and keeps only the count:
  // a staged export is checked without a second copy in memory.
  const WrittenExport* written = nullptr;
  const ExportObserver* observer = nullptr;
  ProgressRelay* relay = nullptr;
};

// A folder below `snapshot` left to whichever thread takes it next, opened and checked; its place
// in the order a single thread would walk the tree decides which failure is reported.
struct Subtree {
  UniqueFd fd;
  std::string relative;
  std::uint64_t place = 0;
};

// The subtrees the calling thread hands out as it walks the top of the tree. Its own failure
// between handing out subtree k - 1 and k has the place 2k, subtree k the place 2k + 1.
class Subtrees {
 public:
  static constexpr std::size_t k_most_waiting = 32;

  explicit Subtrees(const ExportManifest& listing, std::size_t most_files)
      : listing_(listing), most_files_(most_files) {}

  // Whether the folder's listed files are few enough for one thread.
  bool small(const std::string& relative) const {
    const std::string prefix = relative + "/";
    std::size_t count = 0;
    for (auto it = listing_.files.lower_bound(prefix);
         it != listing_.files.end() && it->first.starts_with(prefix); ++it) {
      if (++count > most_files_) return false;
    }
    return true;
  }
  std::uint64_t place_now() const { return 2 * handed_out_; }
  // Each waiting subtree holds its folder open: past a few per thread, the calling thread walks
  // the next one itself, so a library of any size never runs out of descriptors.
  bool full() {
    std::lock_guard lock(mutex_);
    return queue_.size() >= k_most_waiting;
  }
  void hand_out(UniqueFd fd, std::string relative) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(Subtree{std::move(fd), std::move(relative), 2 * handed_out_ + 1});
    }
    ++handed_out_;
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  std::optional<Subtree> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    Subtree next = std::move(queue_.front());
    queue_.pop_front();
    return next;
  }

 private:
  const ExportManifest& listing_;
  std::size_t most_files_;
  std::uint64_t handed_out_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Subtree> queue_;
  bool closed_ = false;
};

// One thread's share of a pass.
struct Walk {
  explicit Walk(const Pass& of, bool calling_thread = true)
      : pass(of), on_calling_thread(calling_thread) {}

  const Pass& pass;
  bool on_calling_thread;
  // Only the calling thread's walk of the top of the tree hands out subtrees.
  Subtrees* subtrees = nullptr;
  const FirstFailure<SnapshotExportError>* first_failure = nullptr;
  bool stopped = false;
  // Pass 1 keeps every file read here, unless it compares them with `written`.
  SnapshotFiles files;
  std::size_t files_read = 0;
  StampMap stamps;
  // Files compared with `written` are read into this buffer, reused from file to file.
  std::unique_ptr<char[]> buffer;
  std::size_t buffer_size = 0;
};

void merge(Walk& into, Walk& from) {
  into.files.merge(from.files);
  into.files_read += from.files_read;
  into.stamps.merge(from.stamps);
}

// At most one byte past the listing is read: a file that grew is refused without being taken
// into memory whole. Empty when it grew.
ExportResult<std::optional<std::string_view>> read_into_buffer(Walk& walk, int fd,
                                                               std::uint64_t listed) {
  const std::size_t want = static_cast<std::size_t>(listed) + 1;
  if (walk.buffer_size < want) {
    walk.buffer = std::make_unique_for_overwrite<char[]>(want);
    walk.buffer_size = want;
  }
  auto got = platform::read_into_fd(fd, std::span<char>(walk.buffer.get(), want));
  if (!got) return storage();
  if (*got > listed) return std::optional<std::string_view>();
  return std::optional<std::string_view>(std::string_view(walk.buffer.get(), *got));
}

ExportResult<std::optional<std::string>> read_into_string(int fd, std::uint64_t listed) {
  std::string bytes;
  platform::FsResult<std::size_t> got = 0;
  bytes.resize_and_overwrite(static_cast<std::size_t>(listed) + 1,
                             [&](char* data, std::size_t size) {
                               got = platform::read_into_fd(fd, std::span<char>(data, size));
                               return got ? *got : 0;
                             });
  if (!got) return storage();
  if (*got > listed) return std::optional<std::string>();
  return std::optional<std::string>(std::move(bytes));
}

ExportResult<> read_listed_file(Walk& walk, const std::string& relative, const OpenEntry& entry) {
  const Pass& pass = walk.pass;
  auto listed = pass.manifest->files.find(relative);
  if (listed == pass.manifest->files.end()) return invalid(export_codes::unlisted_file);
  if (entry.stamp.size != listed->second.bytes) return invalid(export_codes::checksum_mismatch);
  std::optional<std::string> kept;
  std::string_view bytes;
  if (pass.written != nullptr) {
    auto read = CORVANE_TRY(read_into_buffer(walk, entry.fd.get(), listed->second.bytes));
    if (!read) return invalid(export_codes::checksum_mismatch);
    bytes = *read;
  } else {
    kept = CORVANE_TRY(read_into_string(entry.fd.get(), listed->second.bytes));
    if (!kept) return invalid(export_codes::checksum_mismatch);
    bytes = *kept;
  }
  // Bytes equal to those a staged file was written from have the digest its manifest entry was
  // built with; any other bytes are hashed.
  const snapshot_format::SnapshotFile* source = nullptr;
  const ExportFile* built = nullptr;
  if (pass.written != nullptr) {
    const auto file = pass.written->files.find(relative);
    if (file != pass.written->files.end() && file->second.bytes == bytes) {
      source = &file->second;
      const auto listing = pass.written->manifest.files.find(relative);
      if (listing != pass.written->manifest.files.end()) built = &listing->second;
    }
  }
  const bool listed_digest = built != nullptr ? built->sha256 == listed->second.sha256
                                              : base::sha256_hex(bytes) == listed->second.sha256;
  if (!listed_digest) return invalid(export_codes::checksum_mismatch);
  ++walk.files_read;
  if (pass.relay != nullptr) {
    pass.relay->advance();
    if (walk.on_calling_thread) pass.relay->tell();
  }
  if (pass.written != nullptr) {
    if (source == nullptr || source->executable != listed->second.executable) {
      return invalid(export_codes::verification_failed);
    }
    return {};
  }
  walk.files.emplace(relative,
                     snapshot_format::SnapshotFile{std::move(*kept), listed->second.executable});
  return {};
}

ExportResult<> walk_folder(Walk& walk, int dir_fd, const std::string& relative) {
  const Pass& pass = walk.pass;
  const Stamp before = CORVANE_TRY(stamp_of(dir_fd));
  walk.stamps.emplace(relative, before);
  auto names = names_in(dir_fd);
  if (!names) return storage();
  for (const std::string& name : *names) {
    if (walk.subtrees != nullptr && !walk.first_failure->matters(walk.subtrees->place_now())) {
      // A subtree handed out earlier failed: nothing from here on is reported.
      walk.stopped = true;
      return storage();
    }
    const std::string child = relative.empty() ? name : relative + "/" + name;
    OpenEntry entry = CORVANE_TRY(open_in(dir_fd, name, Expect::either));
    if (pass.observer != nullptr && pass.observer->entry_opened) {
      pass.observer->entry_opened(pass.number, child);
    }
    const bool folder = entry.stamp.is_directory();
    if (pass.manifest != nullptr) {
      if (folder && !pass.expected_folders->contains(child)) {
        return invalid(export_codes::unlisted_directory);
      }
      if (!folder) CORVANE_TRY(read_listed_file(walk, child, entry));
    }
    if (CORVANE_TRY(stamp_of(entry.fd.get())) != entry.stamp) {
      return invalid(export_codes::changed_during_read);
    }
    if (folder) {
      if (walk.subtrees != nullptr && walk.subtrees->small(child) && !walk.subtrees->full()) {
        walk.subtrees->hand_out(std::move(entry.fd), child);
      } else {
        CORVANE_TRY(walk_folder(walk, entry.fd.get(), child));
      }
    } else {
      walk.stamps.emplace(child, entry.stamp);
    }
  }
  if (CORVANE_TRY(stamp_of(dir_fd)) != before) return invalid(export_codes::changed_during_read);
  return {};
}

// One pass over `snapshot`: with several threads, the calling thread walks the top of the tree
// and hands out every folder of at most a sixteenth of the listed files to whichever thread is
// free, itself included once the top is done. The failure reported is the one a single thread
// walking in listing order would meet first; `into` holds every thread's stamps and files.
ExportResult<> run_pass(const Pass& pass, const ExportManifest& listing, int snapshot_fd,
                        Walk& into) {
  // A test that watches the entries as they are opened sees them in the walk's order.
  const bool watched = pass.observer != nullptr && pass.observer->entry_opened;
  const std::size_t threads = watched ? 1 : export_thread_count(listing.files.size());
  if (threads == 1) return walk_folder(into, snapshot_fd, "");

  Subtrees subtrees(listing, std::max<std::size_t>(1, listing.files.size() / 16));
  FirstFailure<SnapshotExportError> first_failure;
  std::mutex merging;
  run_on_threads(threads, [&](bool on_calling_thread) {
    Walk walk(pass, on_calling_thread);
    walk.first_failure = &first_failure;
    if (on_calling_thread) {
      // The other threads wait for subtrees until the walk of the top has ended, however it ends.
      struct Closing {
        Subtrees& subtrees;
        ~Closing() { subtrees.close(); }
      } closing{subtrees};
      walk.subtrees = &subtrees;
      auto walked = walk_folder(walk, snapshot_fd, "");
      if (!walked && !walk.stopped) first_failure.offer(subtrees.place_now(), walked.error());
      walk.subtrees = nullptr;
    }
    while (auto subtree = subtrees.take()) {
      if (!first_failure.matters(subtree->place)) continue;
      auto walked = walk_folder(walk, subtree->fd.get(), subtree->relative);
      if (!walked) first_failure.offer(subtree->place, walked.error());
    }
    std::lock_guard lock(merging);
    merge(into, walk);
  });
  if (auto& error = first_failure.error()) return std::unexpected(std::move(*error));
  return {};
}

// With `sha256`, the SHA-256 of the manifest's bytes goes there.
ExportResult<ExportManifest> read_manifest(const OpenEntry& entry, std::string* sha256) {
  auto text = platform::read_all_fd(entry.fd.get(), k_export_manifest_limit);
  if (!text) {
    if (text.error().code == EFBIG) return invalid(export_codes::invalid_manifest);
    return storage();
  }
  auto manifest = parse_export_manifest(*text);
  if (!manifest) return invalid(export_codes::invalid_manifest);
  if (sha256 != nullptr) *sha256 = base::sha256_hex(*text);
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

std::expected<SnapshotFiles, SnapshotExportError> read_export_folder(
    const std::filesystem::path& folder, const ExportObserver* observer,
    const ExportProgress* progress, const WrittenExport* written, std::string* manifest_sha256) {
  const OpenEntry root = CORVANE_TRY(open_path(folder, Expect::folder));
  auto names = names_in(root.fd.get());
  if (!names) return storage();
  const std::set<std::string> found(names->begin(), names->end());
  if (names->size() != 2 || found != std::set<std::string>{std::string(k_export_manifest_file),
                                                           std::string(k_export_snapshot_folder)}) {
    return invalid(export_codes::invalid_root);
  }

  const std::string manifest_name(k_export_manifest_file);
  const OpenEntry manifest_entry = CORVANE_TRY(open_in(root.fd.get(), manifest_name, Expect::file));
  std::string manifest_digest;
  const ExportManifest manifest = CORVANE_TRY(
      read_manifest(manifest_entry, manifest_sha256 != nullptr ? &manifest_digest : nullptr));
  if (CORVANE_TRY(stamp_of(manifest_entry.fd.get())) != manifest_entry.stamp) {
    return invalid(export_codes::changed_during_read);
  }
  const std::set<std::string> expected_folders = CORVANE_TRY(check_manifest(manifest));

  const std::string snapshot_name(k_export_snapshot_folder);
  ProgressRelay relay(progress, written != nullptr ? ExportPhase::verify : ExportPhase::read,
                      manifest.files.size());
  Pass pass1;
  pass1.manifest = &manifest;
  pass1.expected_folders = &expected_folders;
  pass1.written = written;
  pass1.observer = observer;
  pass1.relay = &relay;
  Walk first(pass1);
  {
    const OpenEntry snapshot = CORVANE_TRY(open_in(root.fd.get(), snapshot_name, Expect::folder));
    CORVANE_TRY(run_pass(pass1, manifest, snapshot.fd.get(), first));
  }
  relay.tell();
  if (first.files_read != manifest.files.size()) return invalid(export_codes::file_missing);
  if (written != nullptr && written->files.size() != manifest.files.size()) {
    return invalid(export_codes::verification_failed);
  }

  Pass pass2;
  pass2.number = 2;
  pass2.observer = observer;
  Walk second(pass2);
  {
    const OpenEntry snapshot = CORVANE_TRY(open_in(root.fd.get(), snapshot_name, Expect::folder));
    CORVANE_TRY(run_pass(pass2, manifest, snapshot.fd.get(), second));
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
  if (written != nullptr) return SnapshotFiles{};
  if (auto checked = snapshot_format::check_snapshot_files(first.files); !checked) {
    return std::unexpected(SnapshotExportError::snapshot(std::move(checked.error())));
  }
  if (manifest_sha256 != nullptr) *manifest_sha256 = std::move(manifest_digest);
  return std::move(first.files);
}

}  // namespace corvane::host_services
