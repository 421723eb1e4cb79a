// Staging, publishing and discarding artifacts.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/artifacts/unflushed_writes.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/file_reading.hpp"
#include "corvane/platform/process/process_file.hpp"

namespace corvane::persistence {
namespace {

namespace fs = std::filesystem;

// "Exists" for the store: the metadata can be read, following links; any failure is absence.
bool exists_following(const fs::path& path) { return platform::resolve_entry(path).has_value(); }

bool is_directory_following(const fs::path& path) {
  auto status = platform::resolve_entry(path);
  return status && status->is_directory();
}

LibraryResult<void> io(platform::FsResult<void> result) {
  if (!result) return io_failure(result.error());
  return {};
}

fs::path published_modes_path(const fs::path& content_root, std::string_view hash) {
  return content_root / k_file_modes_folder / std::string(hash);
}

// A rename becomes durable only once the folder that holds the new name is flushed.
LibraryResult<void> sync_parent(const fs::path& path) {
  return io(platform::sync_directory(path.parent_path()));
}

// How a staging makes its writes durable: all at once, before anything depends on them. It notes
// what it wrote in `noted`, when it is given one, for flush_written_entries; without, the caller
// flushes the whole file system (flush_content_root).
struct Flush {
  WrittenEntries* noted = nullptr;

  static Flush later(WrittenEntries* noted) { return {noted}; }

  void file(const fs::path& path, std::uint64_t bytes) const {
    if (!noted) return;
    noted->files.push_back(path);
    noted->bytes += bytes;
  }
  void folder(const fs::path& path) const {
    if (noted) noted->folders.insert(path);
  }
};

platform::FsResult<void> create_file(const fs::path& path, std::string_view bytes, unsigned mode,
                                     const Flush& flush) {
  auto made = platform::create_new_file_unflushed(path, bytes, mode);
  if (made) flush.file(path, bytes.size());
  return made;
}

// The folder to flush for the name of the first folder make_folders made. Within the content
// root it is noted as it is, and a link there is the flush's to refuse. When the content root
// itself was made, that folder is the store's own (or one above it), which may be a link to a
// folder elsewhere (a data folder on another disk): it is noted as the folder the link leads to,
// since the flush opens no link.
LibraryResult<fs::path> holder_to_flush(const fs::path& holder, bool content_root_made) {
  if (!content_root_made) return holder;
  auto status = platform::inspect_entry(holder);
  if (!status || !status->is_symlink()) return holder;
  auto resolved = platform::real_path(holder);
  if (!resolved) return io_failure(resolved.error());
  return std::move(*resolved);
}

// make_directories of `folder` (at or below `content_root`), noting each folder it made and the
// folder that holds the first of them.
LibraryResult<void> make_folders(const fs::path& content_root, const fs::path& folder,
                                 const Flush& flush) {
  if (!flush.noted) return io(platform::make_directories(folder));
  const bool content_root_made = !platform::inspect_entry(content_root);
  std::vector<fs::path> missing;
  for (fs::path at = folder; at.has_relative_path() && !platform::inspect_entry(at);
       at = at.parent_path()) {
    missing.push_back(at);
  }
  CORVANE_TRY(io(platform::make_directories(folder)));
  for (const fs::path& made : missing) flush.folder(made);
  if (!missing.empty()) {
    flush.folder(CORVANE_TRY(holder_to_flush(missing.back().parent_path(), content_root_made)));
  }
  return {};
}

// make_directory, noting the new folder and the folder that holds its name.
LibraryResult<void> make_new_folder(const fs::path& folder, const Flush& flush) {
  CORVANE_TRY(io(platform::make_directory(folder)));
  flush.folder(folder);
  flush.folder(folder.parent_path());
  return {};
}

// The staged artifact's logical modes (which of its files are executable), in a new folder of
// their own.
LibraryResult<void> write_staged_modes(const fs::path& content_root, const fs::path& modes_folder,
                                       const ContentBundle& bundle, const Flush& flush) {
  LogicalModes modes;
  for (const auto& file : bundle.files) {
    if (file.executable) modes.executable_files.insert(file.path);
  }
  if (!modes_folder.has_parent_path()) return artifact_failure("missing modes parent");
  CORVANE_TRY(make_folders(content_root, modes_folder.parent_path(), flush));
  CORVANE_TRY(make_new_folder(modes_folder, flush));
  std::string document = write_logical_modes(modes);
  document += '\n';
  return io(create_file(modes_folder / k_modes_file_name, document, 0644, flush));
}

// The folders below a new staging folder, each made inside its open parent and kept open, so
// that a file is created inside its open folder rather than through its whole path: a large
// change stages thousands of files, each of which would look its path up from the root again.
// Every folder it makes is noted for the flush.
class StagedFolders {
 public:
  StagedFolders(const fs::path& staging, const Flush& flush) : staging_(staging), flush_(flush) {}

  LibraryResult<void> open_staging() {
    auto root = platform::open_directory_at_nofollow(AT_FDCWD, staging_);
    if (!root) return io_failure(root.error());
    root_ = std::move(*root);
    return {};
  }

  // The folder `relative` (checked by validate_artifact_path; empty for the staging folder
  // itself) open, made with the folders on its way where they are not there yet.
  LibraryResult<int> folder(std::string_view relative) {
    if (relative.empty()) return root_.get();
    if (const auto known = open_.find(relative); known != open_.end()) return known->second.get();
    const auto [parent, name] = CORVANE_TRY(place_of(relative));
    CORVANE_TRY(io(platform::make_directory_at(parent, name, 0777)));
    auto opened = platform::open_directory_at_nofollow(parent, std::string(name));
    if (!opened) return io_failure(opened.error());
    flush_.folder(staging_ / std::string(relative));
    const int fd = opened->get();
    open_.emplace(std::string(relative), std::move(*opened));
    return fd;
  }

  // Creates the file `relative` with exactly `mode`, unflushed, and notes it.
  LibraryResult<void> create_file(std::string_view relative, std::string_view bytes,
                                  unsigned mode) {
    const auto [parent, name] = CORVANE_TRY(place_of(relative));
    // The umask comes out alike for every file of one mode: once a file has come out with its
    // mode exactly, later files of that mode are trusted to.
    bool& exact = mode == 0755 ? executable_exact_ : plain_exact_;
    auto created = platform::create_new_file_at_unflushed(
        parent, name, bytes, mode,
        exact ? platform::NewFileMode::as_created : platform::NewFileMode::check);
    if (!created) return io_failure(created.error());
    if (*created) exact = true;
    flush_.file(staging_ / std::string(relative), bytes.size());
    return {};
  }

 private:
  // The open folder that holds `relative`, made where needed, and its last name there.
  LibraryResult<std::pair<int, std::string_view>> place_of(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return std::pair{root_.get(), relative};
    const int parent = CORVANE_TRY(folder(relative.substr(0, slash)));
    return std::pair{parent, relative.substr(slash + 1)};
  }

  const fs::path& staging_;
  const Flush& flush_;
  platform::UniqueFd root_;
  std::map<std::string, platform::UniqueFd, std::less<>> open_;
  bool plain_exact_ = false;
  bool executable_exact_ = false;
};

LibraryResult<void> write_staged_content(const fs::path& content_root, const fs::path& staging,
                                         const fs::path& modes_folder, const ContentBundle& bundle,
                                         const Flush& flush) {
  std::vector<std::string> directories = bundle.directories;
  std::sort(directories.begin(), directories.end());
  StagedFolders folders(staging, flush);
  CORVANE_TRY(folders.open_staging());
  for (const auto& directory : directories) {
    CORVANE_TRY(validate_artifact_path(directory));
    CORVANE_TRY(folders.folder(directory));
  }
  for (const auto& file : bundle.files) {
    CORVANE_TRY(validate_artifact_path(file.path));
    CORVANE_TRY(folders.create_file(file.path, file.bytes, file.executable ? 0755 : 0644));
  }
  return write_staged_modes(content_root, modes_folder, bundle, flush);
}

}  // namespace

LibraryResult<void> remove_tree_if_present(const fs::path& path) {
  return io(platform::remove_tree(path));
}

namespace {

LibraryResult<StagedArtifact> stage_artifact_with(const fs::path& content_root,
                                                  std::string_view operation_id,
                                                  const ContentBundle& bundle, const Flush& flush) {
  CORVANE_TRY(check_operation_id(operation_id));
  fs::path staging = content_root / k_staging_folder / std::string(operation_id);
  std::string hash = content_hash(bundle);
  fs::path final_path = artifact_path(content_root, hash);
  if (!staging.has_parent_path()) return artifact_failure("staging directory has no parent");
  CORVANE_TRY(make_folders(content_root, staging.parent_path(), flush));
  // Creating the folder itself, never an existing one, is what makes the staging this
  // operation's own: an existing folder fails here and is left untouched.
  CORVANE_TRY(make_new_folder(staging, flush));

  fs::path modes_folder = staged_modes_path(content_root, operation_id);
  auto written = write_staged_content(content_root, staging, modes_folder, bundle, flush);
  if (!written) {
    (void)platform::remove_tree(staging);
    (void)platform::remove_tree(modes_folder);
    return std::unexpected(written.error());
  }
  return StagedArtifact{std::string(operation_id), hash, staging, final_path};
}

}  // namespace

LibraryResult<StagedArtifact> stage_artifact(const fs::path& content_root,
                                             std::string_view operation_id,
                                             const ContentBundle& bundle) {
  // Written first and made durable together: one flush of what was written (on several threads,
  // or one syncfs where that costs less) instead of a sync after each file, which for a skill of
  // thousands of files took seconds. Durable on return all the same.
  WrittenEntries noted;
  auto staged = stage_artifact_with(content_root, operation_id, bundle, Flush::later(&noted));
  if (!staged) return staged;
  CORVANE_TRY(flush_written_entries(content_root, noted));
  return staged;
}

LibraryResult<StagedArtifact> stage_artifact_unflushed(const fs::path& content_root,
                                                       std::string_view operation_id,
                                                       const ContentBundle& bundle,
                                                       UnflushedWrites* writes) {
  if (!writes) {
    return stage_artifact_with(content_root, operation_id, bundle, Flush::later(nullptr));
  }
  // Noted whether or not the staging succeeds: a failed one leaves the folders it shares with
  // others, and what it removed again is passed over by the flush.
  WrittenEntries noted;
  auto staged = stage_artifact_with(content_root, operation_id, bundle, Flush::later(&noted));
  writes->add(std::move(noted));
  return staged;
}

base::MessageResult<std::optional<LogicalModes>> read_logical_modes(const fs::path& folder) {
  auto read = read_saved_metadata_file(folder, k_modes_file_name);
  if (!read) return std::unexpected(read.error().message);
  if (!*read) return std::nullopt;
  const LogicalModes& modes = **read;
  if (modes.format_version != 1) {
    return std::unexpected(std::string("unsupported logical artifact modes"));
  }
  for (const auto& path : modes.executable_files) {
    if (auto checked = validate_artifact_path(path); !checked) {
      return std::unexpected(checked.error().message());
    }
  }
  return *read;
}

namespace {

// The stored flags are the logical ones, and what was made executable since: a file listed
// executable stays so whatever its bits say, and a file someone made executable through an
// agent's link (a script added, a `chmod +x`) is executable too, so that keeping the change as a
// version keeps it runnable.
void take_logical_modes(const std::filesystem::path& content_root, std::string_view artifact_hash,
                        ContentObservation& observation) {
  if (observation.kind != ContentObservation::Kind::observed) return;
  auto modes = read_logical_modes(content_root / k_file_modes_folder / std::string(artifact_hash));
  if (!modes) {
    observation = ContentObservation::unreadable(modes.error());
    return;
  }
  for (auto& file : observation.bundle.files) {
    file.executable = file.executable || (*modes && (*modes)->executable_files.contains(file.path));
  }
}

}  // namespace

ContentObservation inspect_stored_artifact(const std::filesystem::path& content_root,
                                           std::string_view artifact_hash, std::string_view name,
                                           std::string_view origin, const ScanLimits& limits) {
  if (auto checked = check_artifact_hash(artifact_hash); !checked) {
    return ContentObservation::unreadable(checked.error().message());
  }
  ContentObservation observation =
      scan_artifact_health(artifact_path(content_root, artifact_hash), name, origin, limits);
  take_logical_modes(content_root, artifact_hash, observation);
  return observation;
}

DigestObservation inspect_stored_artifact_digests(const std::filesystem::path& content_root,
                                                  std::string_view artifact_hash,
                                                  const ScanLimits& limits) {
  if (auto checked = check_artifact_hash(artifact_hash); !checked) {
    return {ContentObservation::unreadable(checked.error().message()), {}};
  }
  DigestObservation scanned =
      scan_artifact_digests(artifact_path(content_root, artifact_hash), "", "", limits);
  take_logical_modes(content_root, artifact_hash, scanned.observation);
  if (scanned.observation.kind != ContentObservation::Kind::observed) scanned.digests.clear();
  return scanned;
}

void restore_recorded_execute_bits(const fs::path& content_root, std::string_view artifact_hash) {
  if (!check_artifact_hash(artifact_hash)) return;
  auto modes = read_logical_modes(published_modes_path(content_root, artifact_hash));
  if (!modes || !*modes) return;
  const fs::path folder = artifact_path(content_root, artifact_hash);
  for (const std::string& relative : (*modes)->executable_files) {
    // Walked down one name at a time without following a link: a link on the way, or in the
    // file's place, is the folder's own change, which reading it says; such a file, and one
    // that cannot be opened or changed, keeps the bits it has.
    auto file = platform::open_below_nofollow(folder, relative);
    if (!file) continue;
    auto status = platform::status_of_fd(file->get());
    if (!status || !status->is_regular_file() || (status->mode & 0111) == 0111) continue;
    // Its execute bits alone: whatever else its mode says stays.
    (void)platform::set_mode_fd(file->get(), (status->mode & 07777) | 0111);
  }
}

namespace {

// The record with the store's own spelling of its paths (held in `holding_folder` under its
// operation id, bound for its hash's folder), once it passed validation. Validation takes paths
// spelled otherwise (a trailing or doubled separator, a "." component), but the steps make a
// path's parent and rename onto the path: with a trailing separator that parent is the folder
// itself, which a rename then cannot fill and a repeated step takes for work done.
StagedArtifact own_spelling(const fs::path& content_root, const StagedArtifact& record,
                            std::string_view holding_folder) {
  return StagedArtifact{record.operation_id, record.artifact_hash,
                        content_root / holding_folder / record.operation_id,
                        artifact_path(content_root, record.artifact_hash)};
}

LibraryResult<StagedArtifact> own_staged_record(const fs::path& content_root,
                                                const StagedArtifact& record) {
  CORVANE_TRY(validate_staged_artifact(content_root, record));
  return own_spelling(content_root, record, k_staging_folder);
}

LibraryResult<StagedArtifact> own_removal_record(const fs::path& content_root,
                                                 const StagedArtifact& removal) {
  CORVANE_TRY(validate_artifact_removal(content_root, removal));
  return own_spelling(content_root, removal, k_removals_folder);
}

LibraryResult<void> publish_staged_artifact_with(const fs::path& content_root,
                                                 const StagedArtifact& given, bool deferred,
                                                 UnflushedWrites* writes) {
  const StagedArtifact record = CORVANE_TRY(own_staged_record(content_root, given));
  const fs::path published_modes = published_modes_path(content_root, record.artifact_hash);
  const fs::path staged_modes = staged_modes_path(content_root, record.operation_id);
  auto published = read_logical_modes(published_modes);
  if (!published) return artifact_failure(published.error());
  auto staged = read_logical_modes(staged_modes);
  if (!staged) return artifact_failure(staged.error());

  if (*published && *staged) {
    if (**published != **staged) {
      return artifact_failure("logical artifact modes are missing or inconsistent");
    }
    CORVANE_TRY(remove_tree_if_present(staged_modes));
  } else if (*staged) {
    CORVANE_TRY(io(platform::rename_no_replace(staged_modes, published_modes)));
    if (!deferred) CORVANE_TRY(sync_parent(published_modes));
    if (writes) writes->moved(staged_modes, published_modes);
  } else if (!is_directory_following(record.final_path)) {
    return artifact_failure("logical artifact modes are missing or inconsistent");
  }

  if (is_directory_following(record.final_path)) {
    if (exists_following(record.staged_path)) {
      CORVANE_TRY(remove_tree_if_present(record.staged_path));
    }
    return {};
  }
  if (!record.final_path.has_parent_path()) {
    return artifact_failure("artifact directory has no parent");
  }
  // The folders made on the way (`sha256` of a new store) hold the new name: they and the folder
  // holding the first of them are flushed with it, or later with the batch's other writes.
  WrittenEntries made;
  auto folders = make_folders(content_root, record.final_path.parent_path(), Flush::later(&made));
  if (writes) {
    writes->add(std::move(made));
    made = {};
  }
  CORVANE_TRY(std::move(folders));
  CORVANE_TRY(io(platform::rename_no_replace(record.staged_path, record.final_path)));
  if (writes) writes->moved(record.staged_path, record.final_path);
  if (deferred) return {};
  // Folders made here include the new name's own.
  if (made.folders.empty()) return sync_parent(record.final_path);
  return flush_written_entries(content_root, made);
}

}  // namespace

LibraryResult<void> publish_staged_artifact(const fs::path& content_root,
                                            const StagedArtifact& record) {
  return publish_staged_artifact_with(content_root, record, false, nullptr);
}

LibraryResult<void> publish_staged_artifact_unflushed(const fs::path& content_root,
                                                      const StagedArtifact& record,
                                                      UnflushedWrites* writes) {
  return publish_staged_artifact_with(content_root, record, true, writes);
}

LibraryResult<void> flush_content_root(const fs::path& content_root) {
  return io(platform::sync_file_system(content_root));
}

LibraryResult<void> discard_staged_modes(const fs::path& content_root,
                                         const StagedArtifact& record) {
  CORVANE_TRY(remove_tree_if_present(staged_modes_path(content_root, record.operation_id)));
  if (exists_following(record.final_path)) return {};
  return remove_artifact_modes(content_root, record.artifact_hash);
}

LibraryResult<void> discard_staged_artifact(const fs::path& content_root,
                                            const StagedArtifact& given) {
  const StagedArtifact record = CORVANE_TRY(own_staged_record(content_root, given));
  if (exists_following(record.staged_path)) {
    CORVANE_TRY(remove_tree_if_present(record.staged_path));
  }
  return discard_staged_modes(content_root, record);
}

LibraryResult<void> discard_staged_artifact_and_publication(const fs::path& content_root,
                                                            const StagedArtifact& given) {
  const StagedArtifact record = CORVANE_TRY(own_staged_record(content_root, given));
  if (exists_following(record.staged_path)) {
    CORVANE_TRY(remove_tree_if_present(record.staged_path));
  }
  if (exists_following(record.final_path)) {
    CORVANE_TRY(remove_tree_if_present(record.final_path));
  }
  return discard_staged_modes(content_root, record);
}

LibraryResult<void> remove_artifact_modes(const fs::path& content_root,
                                          std::string_view artifact_hash) {
  // Callers outside the store hand in hashes read back from journals: a path in a hash's place
  // would remove the store's other folders, or the store itself.
  CORVANE_TRY(check_artifact_hash(artifact_hash));
  return remove_tree_if_present(published_modes_path(content_root, artifact_hash));
}

LibraryResult<void> delete_stored_artifact(const fs::path& content_root,
                                           std::string_view artifact_hash) {
  CORVANE_TRY(check_artifact_hash(artifact_hash));
  fs::path artifact = artifact_path(content_root, artifact_hash);
  if (exists_following(artifact)) CORVANE_TRY(remove_tree_if_present(artifact));
  return remove_artifact_modes(content_root, artifact_hash);
}

LibraryResult<StagedArtifactLocation> locate_staged_artifact(const fs::path& content_root,
                                                             const StagedArtifact& given) {
  const StagedArtifact record = CORVANE_TRY(own_staged_record(content_root, given));
  if (is_directory_following(record.final_path)) return StagedArtifactLocation::published;
  if (is_directory_following(record.staged_path)) return StagedArtifactLocation::staged;
  return StagedArtifactLocation::absent;
}

// --- removal staging ----------------------------------------------------------------------

LibraryResult<StagedArtifact> new_artifact_removal(const fs::path& content_root,
                                                   std::string_view operation_id,
                                                   std::string_view artifact_hash) {
  CORVANE_TRY(check_operation_id(operation_id));
  CORVANE_TRY(check_artifact_hash(artifact_hash));
  return StagedArtifact{std::string(operation_id), std::string(artifact_hash),
                        content_root / k_removals_folder / std::string(operation_id),
                        artifact_path(content_root, artifact_hash)};
}

namespace {

// Moves a stored folder between the store's folders (into the removal area and back): the
// folders made for its new place, the folder it leaves and the one it enters are all flushed,
// so a power cut leaves it in one of the two places.
LibraryResult<void> move_durably(const fs::path& content_root, const fs::path& from,
                                 const fs::path& to) {
  WrittenEntries touched;
  CORVANE_TRY(make_folders(content_root, to.parent_path(), Flush::later(&touched)));
  CORVANE_TRY(io(platform::rename_no_replace(from, to)));
  touched.folders.insert(from.parent_path());
  touched.folders.insert(to.parent_path());
  return flush_written_entries(content_root, touched);
}

}  // namespace

LibraryResult<void> move_artifact_to_removal(const fs::path& content_root,
                                             const StagedArtifact& given) {
  const StagedArtifact removal = CORVANE_TRY(own_removal_record(content_root, given));
  if (is_directory_following(removal.staged_path)) return {};
  if (!is_directory_following(removal.final_path)) {
    return artifact_failure("managed artifact is missing");
  }
  if (!removal.staged_path.has_parent_path()) {
    return artifact_failure("removal staging directory has no parent");
  }
  return move_durably(content_root, removal.final_path, removal.staged_path);
}

LibraryResult<void> restore_artifact_from_removal(const fs::path& content_root,
                                                  const StagedArtifact& given) {
  const StagedArtifact removal = CORVANE_TRY(own_removal_record(content_root, given));
  const bool removal_present = exists_following(removal.staged_path);
  if (exists_following(removal.final_path)) {
    if (removal_present) CORVANE_TRY(remove_tree_if_present(removal.staged_path));
    return {};
  }
  if (!removal_present) return artifact_failure("managed artifact cannot be restored");
  if (!removal.final_path.has_parent_path()) {
    return artifact_failure("artifact directory has no parent");
  }
  return move_durably(content_root, removal.staged_path, removal.final_path);
}

LibraryResult<void> purge_artifact_removal(const fs::path& content_root,
                                           const StagedArtifact& given) {
  const StagedArtifact removal = CORVANE_TRY(own_removal_record(content_root, given));
  if (exists_following(removal.staged_path)) {
    CORVANE_TRY(remove_tree_if_present(removal.staged_path));
  }
  if (exists_following(removal.final_path)) return {};
  return remove_artifact_modes(content_root, removal.artifact_hash);
}

// --- the store over one content root --------------------------------------------------------

LibraryResult<StagedArtifact> ContentRootArtifactStore::stage_artifact(
    std::string_view operation_id, const ContentBundle& bundle) {
  return persistence::stage_artifact(content_root_, operation_id, bundle);
}

LibraryResult<void> ContentRootArtifactStore::publish_staged_artifact(
    const StagedArtifact& record) {
  return persistence::publish_staged_artifact(content_root_, record);
}

LibraryResult<void> ContentRootArtifactStore::discard_staged_artifact(
    const StagedArtifact& record) {
  return persistence::discard_staged_artifact(content_root_, record);
}

LibraryResult<void> ContentRootArtifactStore::release_staged_artifact(
    const StagedArtifact& record) {
  bool referenced = CORVANE_TRY(referenced_(record.artifact_hash));
  if (referenced) {
    if (exists_following(record.staged_path)) {
      return persistence::discard_staged_artifact(content_root_, record);
    }
    return {};
  }
  return persistence::discard_staged_artifact_and_publication(content_root_, record);
}

LibraryResult<StagedArtifactLocation> ContentRootArtifactStore::locate_staged_artifact(
    const StagedArtifact& record) {
  return persistence::locate_staged_artifact(content_root_, record);
}

LibraryResult<void> ContentRootArtifactStore::release_stored_artifact_if_unreferenced(
    std::string_view artifact_hash) {
  CORVANE_TRY(check_artifact_hash(artifact_hash));
  bool referenced = CORVANE_TRY(referenced_(artifact_hash));
  if (referenced) return {};
  return persistence::delete_stored_artifact(content_root_, artifact_hash);
}

LibraryResult<StagedArtifact> ContentRootArtifactStore::new_artifact_removal(
    std::string_view operation_id, std::string_view artifact_hash) {
  return persistence::new_artifact_removal(content_root_, operation_id, artifact_hash);
}

LibraryResult<void> ContentRootArtifactStore::move_artifact_to_removal(
    const StagedArtifact& removal) {
  return persistence::move_artifact_to_removal(content_root_, removal);
}

LibraryResult<void> ContentRootArtifactStore::restore_artifact_from_removal(
    const StagedArtifact& removal) {
  return persistence::restore_artifact_from_removal(content_root_, removal);
}

LibraryResult<void> ContentRootArtifactStore::purge_artifact_removal(
    const StagedArtifact& removal) {
  return persistence::purge_artifact_removal(content_root_, removal);
}

LibraryResult<StagedArtifact> ContentRootArtifactStore::stage_artifact_unflushed(
    std::string_view operation_id, const ContentBundle& bundle) {
  return persistence::stage_artifact_unflushed(content_root_, operation_id, bundle, &unflushed_);
}

LibraryResult<void> ContentRootArtifactStore::publish_staged_artifact_unflushed(
    const StagedArtifact& record) {
  return persistence::publish_staged_artifact_unflushed(content_root_, record, &unflushed_);
}

LibraryResult<void> ContentRootArtifactStore::flush_artifact_writes() {
  WrittenEntries written = unflushed_.take();
  auto flushed = flush_written_entries(content_root_, written);
  if (!flushed) unflushed_.put_back(std::move(written));
  return flushed;
}

WrittenEntries ContentRootArtifactStore::unflushed_writes() const { return unflushed_.noted(); }

LibraryResult<void> ContentRootArtifactStore::check_space_for_intake(const IntakeExtent& extent) {
  return persistence::check_space_for_intake(content_root_, extent);
}

std::uint64_t ContentRootArtifactStore::intake_space_needed(const IntakeExtent& extent) {
  return persistence::intake_space_needed(content_root_, extent);
}

std::optional<std::uint64_t> ContentRootArtifactStore::intake_files_short(
    const IntakeExtent& extent) {
  return persistence::intake_files_short(content_root_, extent);
}

namespace {

// "512 bytes", "3 KiB", "12 MiB", "1.5 GiB": rounded up, so a need never reads smaller.
std::string amount_text(std::uint64_t bytes) {
  constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
  if (bytes < kib) return std::to_string(bytes) + " bytes";
  if (bytes < mib) return std::to_string((bytes + kib - 1) / kib) + " KiB";
  if (bytes < gib) return std::to_string((bytes + mib - 1) / mib) + " MiB";
  const std::uint64_t tenths = (bytes * 10 + gib - 1) / gib;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GiB";
}

}  // namespace

namespace {

// The allocation unit of ext4, XFS, btrfs and tmpfs: a file's last block and a folder take one.
constexpr std::uint64_t k_block = 4096;
// A Git object's share of the ledger's pack and of its stream beyond its bytes: object header
// and deflate framing, its line in its tree (a name of up to 255 bytes), its index line.
constexpr std::uint64_t k_ledger_object = 512;
// Git unpacks an import of fewer objects than this into one file each, in up to 256 folders.
constexpr std::uint64_t k_loose_object_limit = 100;
// What each bundle adds beside its tree: the modes folder and file, its version ref, and its
// rows in the state database.
constexpr std::uint64_t k_bundle_overhead = 4 * k_block;
// The files and folders each bundle adds beside its tree: the modes folder and file, its version
// ref and that ref's lock while it is written.
constexpr std::uint64_t k_bundle_files = 4;
// The working files beside them: the staging folders, the state database's journal, the ledger's
// stream and pack with its index, Git's lock and temporary files.
constexpr std::uint64_t k_intake_working_files = 16;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// The folder the content root will be in: it may not exist before the first intake, and its
// nearest existing folder is on the same file system.
fs::path existing_folder_of(const fs::path& content_root) {
  fs::path folder = content_root;
  while (!platform::inspect_entry(folder) && folder.has_parent_path() &&
         folder.parent_path() != folder) {
    folder = folder.parent_path();
  }
  return folder;
}

}  // namespace

IntakeExtent intake_extent(const std::vector<ContentBundle>& bundles, std::size_t first) {
  IntakeExtent extent;
  for (std::size_t i = first; i < bundles.size(); ++i) {
    const ContentBundle& bundle = bundles[i];
    // Every folder a path passes through is made, whether the bundle names it or not.
    std::set<std::string_view> folders;
    auto add_folders_of = [&](std::string_view path, bool is_folder) {
      if (is_folder) folders.insert(path);
      for (auto slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/')) {
        path = path.substr(0, slash);
        folders.insert(path);
      }
    };
    for (const auto& directory : bundle.directories) add_folders_of(directory, true);
    for (const auto& file : bundle.files) {
      extent.bytes = saturating_add(extent.bytes, file.bytes.size());
      add_folders_of(file.path, false);
    }
    extent.files += bundle.files.size();
    extent.folders += folders.size() + 1;
  }
  extent.bundles = bundles.size() - std::min(first, bundles.size());
  return extent;
}

std::uint64_t intake_space_needed(const IntakeExtent& extent, bool stream_on_same_disk) {
  const std::uint64_t entries = saturating_add(extent.files, extent.folders);
  const std::uint64_t staged = saturating_add(extent.bytes, saturating_multiply(entries, k_block));
  // A blob, a tree per folder and a commit per bundle. Deflate grows data it cannot compress by
  // a few bytes in 16 KiB, which a thousandth covers; a small import's loose objects each take
  // a block and may each open a folder.
  const std::uint64_t objects = saturating_add(entries, extent.bundles);
  const std::uint64_t loose = std::min(objects, k_loose_object_limit) * 2 * k_block;
  const std::uint64_t ledger =
      saturating_add(saturating_add(extent.bytes, extent.bytes / 1024 + 2 * k_block),
                     saturating_add(saturating_multiply(objects, k_ledger_object), loose));
  const std::uint64_t stream =
      stream_on_same_disk
          ? saturating_add(extent.bytes, saturating_multiply(objects, k_ledger_object))
          : 0;
  return saturating_add(
      saturating_add(staged, ledger),
      saturating_add(stream, saturating_multiply(extent.bundles, k_bundle_overhead)));
}

std::uint64_t intake_space_needed(const fs::path& content_root, const IntakeExtent& extent) {
  auto library = platform::inspect_entry(existing_folder_of(content_root));
  auto temporary = platform::inspect_entry(platform::ProcessFile::temporary_folder());
  // When either cannot be read, the stream counts: asking too much is the safe side.
  const bool same_disk =
      !library || !temporary || library->identity.device == temporary->identity.device;
  return intake_space_needed(extent, same_disk);
}

std::uint64_t intake_files_needed(const IntakeExtent& extent) {
  const std::uint64_t entries = saturating_add(extent.files, extent.folders);
  const std::uint64_t objects = saturating_add(entries, extent.bundles);
  // Loose objects are a file each, in as many folders at most; a pack is a few files.
  const std::uint64_t ledger = objects < k_loose_object_limit ? 2 * objects : 4;
  return saturating_add(
      saturating_add(entries, saturating_multiply(extent.bundles, k_bundle_files)),
      saturating_add(ledger, k_intake_working_files));
}

namespace {

// How far the disk that holds `folder` is short of an intake's file slots: the slots it needs
// and those it has, when it has fewer.
struct FileSlotShortage {
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
};

platform::FsResult<std::optional<FileSlotShortage>> file_slots_short(const fs::path& folder,
                                                                     const IntakeExtent& extent) {
  auto slots = platform::available_file_slots(folder);
  if (!slots) return std::unexpected(slots.error());
  const std::uint64_t needed = intake_files_needed(extent);
  if (!*slots || **slots >= needed) return std::optional<FileSlotShortage>();
  return std::optional(FileSlotShortage{needed, **slots});
}

}  // namespace

std::optional<std::uint64_t> intake_files_short(const fs::path& content_root,
                                                const IntakeExtent& extent) {
  const fs::path folder = existing_folder_of(content_root);
  auto available = platform::available_space(folder);
  if (!available || *available < intake_space_needed(content_root, extent)) return std::nullopt;
  auto short_of = file_slots_short(folder, extent);
  if (!short_of || !*short_of) return std::nullopt;
  return (*short_of)->needed;
}

LibraryResult<void> check_space_for_intake(const fs::path& content_root,
                                           const IntakeExtent& extent) {
  const fs::path folder = existing_folder_of(content_root);
  auto available = platform::available_space(folder);
  if (!available) return io_failure(available.error());
  const std::uint64_t needed = intake_space_needed(content_root, extent);
  if (*available < needed) {
    return std::unexpected(LibraryError::io(content_contracts::IoError{
        ENOSPC, "not enough free space for this intake: it needs about " + amount_text(needed) +
                    " free in " + folder.string() + ", and " + amount_text(*available) +
                    " are free"}));
  }
  auto short_of = file_slots_short(folder, extent);
  if (!short_of) return io_failure(short_of.error());
  if (!*short_of) return {};
  return std::unexpected(LibraryError::io(content_contracts::IoError{
      ENOSPC, "no room for more files for this intake: it makes up to " +
                  std::to_string((*short_of)->needed) + " files and folders in " + folder.string() +
                  ", and " + std::to_string((*short_of)->available) + " more can be made there"}));
}

}  // namespace corvane::persistence
