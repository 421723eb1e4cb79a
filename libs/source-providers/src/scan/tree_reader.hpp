// The file-system steps of the skill walks: listing a folder with the kinds of its entries,
// opening a folder inside another without following a link, and keeping the open folders of a
// depth-first walk bounded however deep the tree is.
//
// Not thread-safe per object; each walk owns its own.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "corvane/content_contracts/io_error.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::source_providers::tree {

using content_contracts::IoError;

using Kind = platform::EntryKind;
using Entry = platform::DirectoryEntry;

// Opens the folder `name` inside `dir_fd` (AT_FDCWD for a path); a link, like anything else that
// is not a folder, fails (ENOTDIR).
std::expected<platform::UniqueFd, IoError> open_directory_at(int dir_fd, const std::string& name);

// The entries of the open folder, sorted by name bytes, with their kinds (the file system's
// own where it gives one, else from the entry's status). Consumes nothing of `dir_fd`.
std::expected<std::vector<Entry>, IoError> list_directory(int dir_fd);

// The kind of `name` inside `dir_fd`, not following a link.
std::expected<Kind, IoError> kind_at(int dir_fd, const std::string& name);

// The open folders from the walk's root down to the folder being listed. Only the first
// `k_held_depth` stay open; deeper folders are reached again, name by name and never through a
// link, from the deepest one held.
class DescriptorStack {
 public:
  static constexpr std::size_t k_held_depth = 24;

  explicit DescriptorStack(platform::UniqueFd root);

  // The descriptor of the current folder, valid until the next enter or leave.
  std::expected<int, IoError> current();
  // Opens the child `name` of the current folder and makes it current.
  std::expected<void, IoError> enter(const std::string& name);
  // Makes the parent current again.
  void leave();
  std::size_t depth() const { return names_.size(); }

 private:
  std::vector<platform::UniqueFd> held_;  // held_[i] is the folder at depth i
  std::vector<std::string> names_;        // the components below the root
  platform::UniqueFd deep_;               // the current folder when it is deeper than held
};

}  // namespace corvane::source_providers::tree
