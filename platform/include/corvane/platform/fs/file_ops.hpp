// Creating, renaming and replacing files and folders so that a crash leaves either the old or
// the new state, never a mix. Thread-safe; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "corvane/platform/fs/fs_error.hpp"

namespace corvane::platform {

// Creates one folder (no ancestors). An existing entry fails with EEXIST.
FsResult<void> make_directory(const std::filesystem::path& path, unsigned mode = 0755);
// Creates a folder and its missing ancestors; an existing folder is success, an existing
// non-folder fails.
FsResult<void> make_directories(const std::filesystem::path& path);
// The same, with every folder it made flushed and the folder that holds the first of them, so
// that the new names survive a power cut as the files later put in them do.
FsResult<void> make_directories_durably(const std::filesystem::path& path);

// Creates a new file (nothing may be at the path; a link there is not followed), writes all of
// `bytes`, flushes it to stable storage and closes it.
FsResult<void> create_new_file(const std::filesystem::path& path, std::string_view bytes,
                               unsigned mode = 0644);
// The same without the flush, for a writer of many files that flushes them all at once (with
// sync_entries or sync_file_system) before anything relies on them.
FsResult<void> create_new_file_unflushed(const std::filesystem::path& path, std::string_view bytes,
                                         unsigned mode = 0644);

// Creates one folder at `name`, relative to the folder open as `dir_fd` (its parent must exist),
// with `mode` less the umask. An existing entry fails with EEXIST.
FsResult<void> make_directory_at(int dir_fd, std::string_view name, unsigned mode);

// How a new file made by create_new_file_at_unflushed comes to have exactly its mode: `open`
// gives it the mode less the umask, or what a folder's default ACL lets through. `check` looks at
// the open file and sets the mode only when it came out otherwise; `as_created` trusts that it did
// not, for a writer of many files into one new tree whose first file came out right (its folders
// inherit the same default ACL, and the umask is the process's).
enum class NewFileMode { check, as_created };

// Creates the new file `name` (a single name) inside the folder open as `dir_fd` (nothing may be
// there; a link is not followed), writes all of `bytes` and closes it without a flush. With
// `check`, the answer tells whether the file had exactly `mode` as it was created.
FsResult<bool> create_new_file_at_unflushed(int dir_fd, std::string_view name,
                                            std::string_view bytes, unsigned mode, NewFileMode how);

// Flushes to stable storage everything written to the file system that holds `path` (syncfs).
FsResult<void> sync_file_system(const std::filesystem::path& path);

// An entry whose writes sync_entries makes durable: a file's data (with the size and blocks
// needed to read it back), or a folder's names.
struct SyncEntry {
  std::filesystem::path path;
  bool folder = false;
};

// Flushes each entry to stable storage, a file with fdatasync and a folder with fsync of the
// folder opened as one, on up to `threads` threads, each taking the next; it returns once every
// flush under way has ended, with the first failure or success. A link at an entry is not
// followed and fails. Only an entry that is not there (ENOENT when it is opened) is passed
// over: a writer that removed what it had written has nothing of it left to flush.
FsResult<void> sync_entries(std::span<const SyncEntry> entries, std::size_t threads);

// The same as sync_entries, through one syncfs of the file system that holds `path`, which
// costs less than many flushes where little else is unwritten. Once it has succeeded, every
// entry on that file system is on stable storage and is only opened, a file also waited for
// and asked for a writeback error of its own (sync_file_range), which another program's syncfs
// may have been told instead, with no second flush of the disk's cache; an entry on another
// file system is flushed as by sync_entries. Where the syncfs fails, every entry is flushed.
// For entries not written again since they were written out.
FsResult<void> sync_entries_through_file_system(const std::filesystem::path& path,
                                                std::span<const SyncEntry> entries,
                                                std::size_t threads);

// The bytes of file data the machine holds in memory without having written them yet (Dirty
// and Writeback of /proc/meminfo): about what a sync of a whole file system may wait for.
FsResult<std::uint64_t> unwritten_file_data();

// Replaces the file at `path` with `bytes`: a temporary file beside it (".tmp" and six random
// letters or digits) created exclusively, flushed, renamed over the path, and the folder flushed.
// Readers see the old or the new bytes; a failure removes the temporary file.
FsResult<void> replace_file_durably(const std::filesystem::path& path, std::string_view bytes,
                                    unsigned mode = 0600);

// Renames `from` to `to`, failing with EEXIST when anything is at `to`. Where the file system
// cannot rename without replacing (NFS, 9p, some FUSE ones), a file gets its new name as a
// second link first, and a folder is renamed once nothing is found at `to`.
FsResult<void> rename_no_replace(const std::filesystem::path& from,
                                 const std::filesystem::path& to);
// Renames `from` to `to`, replacing a file or an empty folder there.
FsResult<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries to stable storage, so that a rename into it survives a crash.
FsResult<void> sync_directory(const std::filesystem::path& path);

// A new private folder (0700) named `prefix` and six random characters inside `parent`.
FsResult<std::filesystem::path> make_private_temp_directory(const std::filesystem::path& parent,
                                                            std::string_view prefix);

// Removes the entry at `path` without following links: a link or file is unlinked, a folder is
// removed with everything below it, descending through folder descriptors opened without
// following links, so a link inside (or one swapped in meanwhile) is removed, never followed.
// A folder where another file system is mounted is never entered: the removal stops there with
// EXDEV, leaving it and the folders above it. A missing path is success.
FsResult<void> remove_tree(const std::filesystem::path& path);
// The same for a tree that is to go whatever its folders' modes say (a folder moved aside to be
// replaced, its content kept elsewhere): a folder of this user's own that cannot be listed or
// changed is given its owner's read, write and search bits first. Nothing else's mode changes.
FsResult<void> remove_tree_even_read_only(const std::filesystem::path& path);

// Removes a file or link (never a folder). A missing path fails with ENOENT.
FsResult<void> remove_file(const std::filesystem::path& path);
// Gives the file or folder at `path` the permission bits `mode` (a link there is not followed:
// it fails with ELOOP).
FsResult<void> set_mode(const std::filesystem::path& path, unsigned mode);
// Gives the file or folder open as `fd` the permission bits `mode`.
FsResult<void> set_mode_fd(int fd, unsigned mode);

// Removes an empty folder (never a link). A folder with anything in it fails with ENOTEMPTY,
// a missing path with ENOENT.
FsResult<void> remove_empty_directory(const std::filesystem::path& path);

// Gives the file at `existing` the second name `link` (a hard link); anything at `link` fails
// with EEXIST. A link at `existing` is linked itself, never followed.
FsResult<void> make_hard_link(const std::filesystem::path& existing,
                              const std::filesystem::path& link);

// Whether this process may create and remove names in the folder at `path` (write and search
// permission, and a file system not mounted read-only). A missing path fails with ENOENT.
FsResult<bool> directory_writable(const std::filesystem::path& path);

// The bytes this process may still write to the file system that holds `path` (the space left
// to unprivileged users). A missing path fails with ENOENT.
FsResult<std::uint64_t> available_space(const std::filesystem::path& path);

// The files and folders this process may still make on the file system that holds `path`
// (inodes, or a quota on their number, left to unprivileged users); none for a file system
// that does not count them (btrfs, some network file systems). A missing path fails with ENOENT.
FsResult<std::optional<std::uint64_t>> available_file_slots(const std::filesystem::path& path);

}  // namespace corvane::platform
