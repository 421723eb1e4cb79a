// The file-system steps of the skill folder reader that the platform layer does not take:
// metadata without following links or triggering automounts, opening beneath a folder without
// crossing a link, and a depth-first walk with a bound on open directory handles.
//
// Not thread-safe per object; independent objects may be used on any threads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/content_contracts/io_error.hpp"
#include "corvane/content_contracts/skill_folder_reader.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::content_contracts::file_tree {

inline constexpr std::size_t k_max_open_directories = 10;

using platform::UniqueFd;

struct EntryStat {
  FileFingerprint fingerprint;
  dev_t device = 0;
  ino_t inode = 0;
  bool is_regular = false;
  bool owner_executable = false;
};

// statx without following a final link, relative to `directory_fd` (AT_FDCWD for a path).
std::expected<EntryStat, IoError> stat_at(int directory_fd, const char* name);
std::expected<EntryStat, IoError> stat_path(const std::string& path);
std::expected<EntryStat, IoError> stat_open(int fd);

// Opens `relative` below the folder `base_fd` refusing every link on the way and any escape.
std::expected<UniqueFd, IoError> open_beneath(int base_fd, const std::string& relative, int flags);
// Opens a folder by absolute path, refusing a link as its last component.
std::expected<UniqueFd, IoError> open_directory(const std::string& path);

// realpath(3).
std::expected<std::string, IoError> canonicalize(const std::string& path);

struct WalkEntry {
  std::string absolute_path;
  std::string relative_path;  // raw bytes, "/"-joined; empty for the walked folder itself
  EntryStat stat;
};

struct WalkFailure {
  // An entry was replaced between its listing and its opening; nothing else has no I/O error.
  bool changed = false;
  IoError error;
};

// Depth first, each folder before its contents, siblings in listing order; links are reported,
// never followed.
class TreeWalker {
 public:
  explicit TreeWalker(std::string root);
  ~TreeWalker();
  TreeWalker(const TreeWalker&) = delete;
  TreeWalker& operator=(const TreeWalker&) = delete;

  // The next entry, nullopt after the last.
  std::expected<std::optional<WalkEntry>, WalkFailure> next();

  // Directory handles held now, for tests of the bound.
  std::size_t open_directories() const;
  // The walked folder, open once the walk has entered it (else -1); for opening entries beneath
  // it without a handle of one's own.
  int anchor() const { return anchor_.get(); }

 private:
  struct Pending {
    std::string name;
    EntryStat stat;
  };
  struct Frame {
    UniqueFd folder;  // closed once its remaining entries were buffered
    // The folder's records as the system listed them, read straight from its handle (a
    // directory stream over the handle would ask for its status and flags once more).
    std::unique_ptr<char[]> listing;
    std::size_t listed = 0;   // bytes of `listing` filled
    std::size_t read_at = 0;  // the next record in it
    std::vector<Pending> buffered;
    std::size_t next_buffered = 0;
    std::string relative_path;
  };

  std::expected<void, WalkFailure> descend(const WalkEntry& entry);
  std::expected<void, WalkFailure> buffer_oldest_open_frame();
  std::expected<std::optional<Pending>, WalkFailure> next_child(Frame& frame);
  std::string absolute(const std::string& relative) const;

  std::string root_;
  UniqueFd anchor_;  // the walked folder, for opening below a buffered frame
  std::vector<Frame> frames_;
  std::optional<WalkEntry> pending_descend_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace corvane::content_contracts::file_tree
