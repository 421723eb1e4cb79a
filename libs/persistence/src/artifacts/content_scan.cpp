/*
 * Reads a folder tree into a content bundle, or into per-file digests, and reports it only if the
 * tree held still meanwhile. scan_tree opens the root once and walks it three times through that
 * handle: the first walk checks the bounds, the second fills the bundle, and the third collects
 * metadata stamps to compare with those of the second. It then reopens the path to see that it
 * still leads to the same folder. content_hash_of turns a digest scan into the content hash, and
 * read_saved_metadata_file applies the same order of stamping, reading and stamping again to a
 * single file.
 */
#include "corvane/persistence/artifacts/content_scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "corvane/base/utf8.hpp"
#include "corvane/persistence/records/logical_modes.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_reading.hpp"

namespace corvane::persistence {
namespace {

using platform::FsError;
using platform::FsResult;
using StampMap = std::map<std::string, MetadataStamp>;

// Bounds the read of a saved metadata file at 16 MiB, so that an oversized one is not loaded into
// memory.
constexpr std::uint64_t k_metadata_file_limit = 16ull * 1024 * 1024;
constexpr std::size_t k_digest_buffer_bytes = 64 * 1024;

FsError rule(const char* text) { return platform::fs_error_other(text); }

// Two stamps are compared whole to decide whether an entry changed. Device and inode tell a
// replaced entry from the same one, and the change time moves on a write or a mode change even
// when the modification time has been set back.
MetadataStamp stamp_of(const platform::EntryStatus& status) {
  MetadataStamp stamp;
  stamp.size = status.size;
  stamp.modified_ns = status.modified_ns;
  stamp.changed_ns = status.changed_ns;
  stamp.birth_ns = status.identity.birth_time_ns;
  stamp.mode = status.mode;
  stamp.device = status.identity.device;
  stamp.inode = status.identity.inode;
  stamp.is_directory = status.is_directory();
  stamp.is_link = status.is_symlink();
  return stamp;
}

FsResult<MetadataStamp> stamp_fd(int fd) {
  auto status = platform::status_of_fd(fd);
  if (!status) return std::unexpected(status.error());
  return stamp_of(*status);
}

// Opens a child of an open folder; a link there is a redirection, never followed.
FsResult<platform::UniqueFd> open_child(int dir_fd, const std::string& name) {
  auto child = platform::open_at_nofollow(dir_fd, name);
  // A no-follow open of a link fails with ELOOP, which is reported as redirected content rather
  // than as a bare system error.
  if (!child && child.error().code == ELOOP) return std::unexpected(rule(k_content_redirected));
  return child;
}

// Stamps a child that is already open. A descriptor that turns out to stand for a link gets the
// same refusal as a link in open_child.
FsResult<MetadataStamp> stamp_child(int fd) {
  auto stamp = stamp_fd(fd);
  if (!stamp) return stamp;
  if (stamp->is_link) return std::unexpected(rule(k_content_redirected));
  return stamp;
}

FsResult<void> same_or_changed(const MetadataStamp& before, const MetadataStamp& after) {
  if (before != after) return std::unexpected(rule(k_content_changed));
  return {};
}

// The walk that measures a tree (entries, depth, bytes) before the one that reads it, so content
// over the bounds is refused before any of it is read.
constexpr int k_measuring_pass = 0;

// The SHA-256 of the open file's bytes, read through one buffer; at most `limit` bytes.
FsResult<std::pair<base::Sha256Digest, std::uint64_t>> digest_fd(int fd, std::uint64_t limit,
                                                                 std::vector<char>& buffer) {
  base::Sha256 sha;
  std::uint64_t total = 0;
  for (;;) {
    auto read = platform::read_some_fd(fd, buffer);
    if (!read) return std::unexpected(read.error());
    if (*read == 0) break;
    total += *read;
    // Counted while reading, not taken from the stamped size, so a file that grows meanwhile still
    // cannot pass the bound. With a limit of 100, a total of 100 is accepted and 101 is refused.
    if (total > limit) return std::unexpected(rule(k_content_too_large));
    sha.update(std::string_view(buffer.data(), *read));
  }
  return std::pair{sha.finish(), total};
}

// One pass over the tree. With a bundle the walk reads or digests the files; without one it checks
// and stamps entries, and on the measuring pass also adds up file sizes. The entry and byte counts
// live in the object, so each pass needs a fresh one to start from zero.
class TreeWalk {
 public:
  TreeWalk(const ScanLimits& limits, ContentBundle* bundle, int pass,
           std::vector<base::Sha256Digest>* digests = nullptr)
      : limits_(limits), bundle_(bundle), digests_(digests), pass_(pass) {}

  // Keyed by the path below the root, with the root itself under the empty key, so the maps of two
  // passes can be compared directly.
  StampMap stamps;

  FsResult<void> walk(int dir_fd, const std::string& key, std::uint32_t depth) {
    // The root has depth 0. With max_depth 2, a folder three levels down is refused, while files
    // lying directly in a folder at depth 2 are still taken.
    if (depth > limits_.max_depth) return std::unexpected(rule(k_content_too_deep));
    auto first = stamp_fd(dir_fd);
    if (!first) return std::unexpected(first.error());
    stamps[key] = *first;
    // Listed through the walk's own handle of the folder, which nothing else reads from: a
    // second handle of it for each listing cost four more system calls per folder and pass.
    auto names = platform::list_open_directory(dir_fd);
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
      if (!base::is_valid_utf8(name)) return std::unexpected(rule(k_content_path_not_utf8));
      // The count runs over the whole tree, files and folders alike but not the root: with
      // max_entries 3, the fourth entry is refused.
      if (++entries_ > limits_.max_entries) {
        return std::unexpected(rule(k_content_too_many_entries));
      }
      std::string child_key = key.empty() ? name : key + "/" + name;
      auto child = open_child(dir_fd, name);
      if (!child) return std::unexpected(child.error());
      auto opened = stamp_child(child->get());
      if (!opened) return std::unexpected(opened.error());
      // Called once the child is opened and stamped but before it is read, so a change made to the
      // child during the callback shows in the second stamp below.
      if (limits_.observer) limits_.observer(pass_, child_key);
      const bool directory = opened->is_directory;
      if (!directory && (opened->mode & S_IFMT) != S_IFREG) {
        return std::unexpected(rule(k_content_special_file));
      }
      // A folder where another file system is mounted holds what is kept elsewhere, as a link
      // does: it is no part of the content.
      if (directory) {
        auto mounted = platform::is_mount_root_fd(dir_fd, child->get());
        if (!mounted) return std::unexpected(mounted.error());
        if (*mounted) return std::unexpected(rule(k_content_mounted));
      }
      if (pass_ == k_measuring_pass && !directory) {
        // bytes_ never exceeds the maximum, so the subtraction cannot wrap, whereas adding a huge
        // size to bytes_ could. With a maximum of 100 and 70 bytes counted, a file of 30 fits and
        // one of 31 is refused.
        if (opened->size > limits_.max_total_bytes - bytes_) {
          return std::unexpected(rule(k_content_too_large));
        }
        bytes_ += opened->size;
      }
      if (bundle_ != nullptr) {
        if (directory) {
          bundle_->directories.push_back(child_key);
        } else {
          // Checked again because the file may have grown since the measuring pass; bytes_ here
          // counts only what this pass has read.
          if (opened->size > limits_.max_total_bytes - bytes_) {
            return std::unexpected(rule(k_content_too_large));
          }
          // A file keeps its executable flag: a script in an agent's own folder must still
          // run once the folder has been saved and put back.
          const bool executable = (opened->mode & S_IXUSR) != 0;
          if (digests_ != nullptr) {
            if (buffer_.empty()) buffer_.resize(k_digest_buffer_bytes);
            auto digest = digest_fd(child->get(), limits_.max_total_bytes - bytes_, buffer_);
            if (!digest) return std::unexpected(digest.error());
            bytes_ += digest->second;
            // The digest and its file entry are appended together, so digests[i] belongs to
            // files[i]. content_hash_of relies on that pairing.
            digests_->push_back(digest->first);
            bundle_->files.push_back(ContentFile{child_key, {}, executable});
          } else {
            auto bytes = platform::read_all_fd(child->get(), limits_.max_total_bytes - bytes_);
            if (!bytes) {
              if (bytes.error().code == EFBIG) return std::unexpected(rule(k_content_too_large));
              return std::unexpected(bytes.error());
            }
            bytes_ += bytes->size();
            bundle_->files.push_back(ContentFile{child_key, std::move(*bytes), executable});
          }
        }
      }
      auto again = stamp_child(child->get());
      if (!again) return std::unexpected(again.error());
      // A file that changed while it was being read is caught here. For a folder this covers only
      // the time up to the descent, so it is stamped once more after its subtree has been walked.
      CORVANE_TRY(same_or_changed(*opened, *again));
      if (directory) {
        CORVANE_TRY(walk(child->get(), child_key, depth + 1));
        auto after = stamp_child(child->get());
        if (!after) return std::unexpected(after.error());
        CORVANE_TRY(same_or_changed(*opened, *after));
      } else {
        // Folders are not recorded here because their own walk call stores their stamp under the
        // same key.
        stamps[child_key] = *opened;
      }
    }
    // Adding, removing or renaming an entry alters the folder's own times, so this comparison
    // catches a listing that went out of date during the loop.
    auto last = stamp_fd(dir_fd);
    if (!last) return std::unexpected(last.error());
    return same_or_changed(*first, *last);
  }

 private:
  const ScanLimits& limits_;
  ContentBundle* bundle_;
  // With it, the reading pass keeps each file's digest here and leaves its bytes out.
  std::vector<base::Sha256Digest>* digests_;
  std::vector<char> buffer_;
  int pass_;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
};

ContentObservation scan_failure(const FsError& error) {
  return ContentObservation::unreadable(k_scan_failure_prefix + error.message);
}

// The scan of scan_artifact_health; with `digests`, each file's digest instead of its bytes.
ContentObservation scan_tree(const std::filesystem::path& folder, std::string_view name,
                             std::string_view origin, const ScanLimits& limits,
                             std::vector<base::Sha256Digest>* digests) {
  auto root = platform::open_nofollow(folder);
  if (!root) {
    // Only an absent root counts as missing. An entry that vanishes during a walk makes the scan
    // unreadable instead, since the content was there but could not be taken whole.
    if (root.error().is_not_found()) return ContentObservation::missing();
    if (root.error().code == ELOOP) return scan_failure(rule(k_content_not_regular_directory));
    return scan_failure(root.error());
  }
  auto root_stamp = stamp_fd(root->get());
  if (!root_stamp) return scan_failure(root_stamp.error());
  if (!root_stamp->is_directory) return scan_failure(rule(k_content_not_regular_directory));

  TreeWalk measure(limits, nullptr, k_measuring_pass);
  if (auto walked = measure.walk(root->get(), "", 0); !walked) {
    return scan_failure(walked.error());
  }
  ContentBundle bundle;
  bundle.name = std::string(name);
  bundle.origin = std::string(origin);
  TreeWalk first(limits, &bundle, 1, digests);
  if (auto walked = first.walk(root->get(), "", 0); !walked) return scan_failure(walked.error());
  TreeWalk second(limits, nullptr, 2);
  if (auto walked = second.walk(root->get(), "", 0); !walked) return scan_failure(walked.error());
  // A file altered after the reading pass had finished with it passes that pass's own checks, and
  // shows up here as a different stamp. Added and removed entries make the maps differ as well.
  if (first.stamps != second.stamps) return scan_failure(rule(k_content_changed));

  if (limits.observer) limits.observer(3, "");
  // The path may lead somewhere else now (a parent folder swapped meanwhile).
  auto reopened = platform::open_nofollow(folder);
  if (!reopened) {
    if (reopened.error().code == ELOOP) return scan_failure(rule(k_content_changed));
    return scan_failure(reopened.error());
  }
  auto reopened_stamp = stamp_fd(reopened->get());
  if (!reopened_stamp) return scan_failure(reopened_stamp.error());
  // The empty key holds the root's stamp from the reading pass. Since it includes device and
  // inode, another folder at the same path does not match even if its content is identical.
  if (*reopened_stamp != first.stamps[""]) return scan_failure(rule(k_content_changed));
  return ContentObservation::observed(std::move(bundle));
}

}  // namespace

ContentObservation scan_artifact_health(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view origin, const ScanLimits& limits) {
  return scan_tree(folder, name, origin, limits, nullptr);
}

// The bundle that comes back lists paths and executable flags but has empty file contents; the
// digests stand in for the bytes.
DigestObservation scan_artifact_digests(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view origin, const ScanLimits& limits) {
  DigestObservation result;
  result.observation = scan_tree(folder, name, origin, limits, &result.digests);
  // A scan can fail after some or all files were digested, for instance in the last pass, and such
  // digests must not be taken for a result.
  if (result.observation.kind != ContentObservation::Kind::observed) result.digests.clear();
  return result;
}

content_contracts::ContentHash content_hash_of(const DigestObservation& scanned) {
  const ContentBundle& outline = scanned.observation.bundle;
  // Indices are sorted instead of the files, so each path stays tied to its digest. Files b and a
  // at positions 0 and 1 give the order 1, 0, and digests[1] is then hashed with a. The scan must
  // have been observed, because otherwise the digests are cleared.
  std::vector<std::size_t> files(outline.files.size());
  for (std::size_t i = 0; i < files.size(); ++i) files[i] = i;
  std::ranges::stable_sort(files, {}, [&](std::size_t i) { return outline.files[i].path; });
  std::vector<std::string> directories = outline.directories;
  std::ranges::stable_sort(directories);
  content_contracts::ContentHasher hasher;
  for (const std::string& directory : directories) hasher.add_directory(directory);
  for (std::size_t i : files) {
    hasher.add_hashed_file(outline.files[i].path, outline.files[i].executable, scanned.digests[i]);
  }
  return hasher.finish();
}

// Only an absent folder yields an empty optional. If the folder exists but the file does not, the
// failed open is returned as an error.
std::expected<std::optional<LogicalModes>, FsError> read_saved_metadata_file(
    const std::filesystem::path& folder, std::string_view file_name) {
  auto folder_fd = platform::open_nofollow(folder);
  if (!folder_fd) {
    if (folder_fd.error().is_not_found()) return std::nullopt;
    if (folder_fd.error().code == ELOOP) return std::unexpected(rule(k_content_redirected));
    return std::unexpected(folder_fd.error());
  }
  auto folder_stamp = stamp_child(folder_fd->get());
  if (!folder_stamp) return std::unexpected(folder_stamp.error());
  if (!folder_stamp->is_directory) {
    return std::unexpected(rule("saved metadata parent is not a directory"));
  }
  auto file_fd = open_child(folder_fd->get(), std::string(file_name));
  if (!file_fd) return std::unexpected(file_fd.error());
  auto file_stamp = stamp_child(file_fd->get());
  if (!file_stamp) return std::unexpected(file_stamp.error());
  if (file_stamp->is_directory || (file_stamp->mode & S_IFMT) != S_IFREG) {
    return std::unexpected(rule("saved metadata is not a regular file"));
  }
  auto text = platform::read_all_fd(file_fd->get(), k_metadata_file_limit);
  if (!text) return std::unexpected(text.error());
  auto modes = decode_logical_modes(*text);
  if (!modes) return std::unexpected(platform::fs_error_other(modes.error().to_string()));

  // The stamps are compared only after decoding, so the parsed modes are handed out only if the
  // file, its folder and the folder's path all stayed the same during the read.
  auto file_again = stamp_child(file_fd->get());
  if (!file_again) return std::unexpected(file_again.error());
  if (*file_again != *file_stamp) return std::unexpected(rule(k_content_changed));
  auto folder_again = stamp_child(folder_fd->get());
  if (!folder_again) return std::unexpected(folder_again.error());
  if (*folder_again != *folder_stamp) return std::unexpected(rule(k_content_changed));
  // The open handle would go on showing the old folder if another were moved to its path, so the
  // path is opened anew and compared too.
  auto reopened = platform::open_nofollow(folder);
  if (!reopened) return std::unexpected(reopened.error());
  auto reopened_stamp = stamp_child(reopened->get());
  if (!reopened_stamp) return std::unexpected(reopened_stamp.error());
  if (*reopened_stamp != *folder_stamp) return std::unexpected(rule(k_content_changed));
  return std::optional<LogicalModes>(std::move(*modes));
}

}  // namespace corvane::persistence
