/*
 * Creates temporary files and directories that are removed with their owner, moves finished files
 * into place, and opens regular files for reading. A write goes to a random name in the target's
 * own directory first, then a rename gives it the final name, so the target never shows partial
 * content. In both owner types an empty path means there is nothing to remove; moves, successful
 * placement and release all rely on that.
 */
#include "corvane/host_services/private_files.hpp"

#include <array>
#include <cerrno>

#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/random/random_bytes.hpp"

namespace corvane::host_services {
namespace {

namespace fs = std::filesystem;
using platform::FsError;
using platform::FsResult;

constexpr std::string_view k_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

FsError with_path(FsError error, const fs::path& path) {
  error.message += ": " + path.native();
  return error;
}

// The directory is synced after the rename so that the new name itself reaches the disk. An error
// may come from that sync, so it does not prove that the target is untouched.
FsResult<void> place(const fs::path& from, const fs::path& to, bool replace) {
  auto moved = replace ? platform::rename_entry(from, to) : platform::rename_no_replace(from, to);
  if (!moved) return moved;
  // A bare file name has an empty parent, which stands for the current directory.
  fs::path parent = to.parent_path();
  return platform::sync_directory(parent.empty() ? fs::path(".") : parent);
}

}  // namespace

std::string random_temp_name(const TempNameForm& form) {
  std::string name = form.prefix;
  std::string random(form.random_characters, '\0');
  for (char& c : random) {
    // Rejection sampling keeps the 62 characters equally likely.
    std::uint8_t byte = 0;
    // 248 is 4 * 62, so each character has exactly four byte values: 247 gives index 61, while 250
    // is drawn again. A change to the alphabet's length needs a new bound here.
    do {
      platform::fill_random_bytes(std::span<std::uint8_t>(&byte, 1));
    } while (byte >= 248);
    c = k_alphabet[byte % k_alphabet.size()];
  }
  name += random;
  name += form.suffix;
  return name;
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from path has no guaranteed value; without the clear, both objects could remove the
  // same file.
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is removed before the other is taken over. The self check above keeps
    // an object from deleting its own file.
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() { release(); }

// Runs from the destructor, so a failed removal is ignored. Clearing the path makes a second call
// do nothing.
void TempFile::release() noexcept {
  if (path_.empty()) return;
  (void)platform::remove_file(path_);
  path_.clear();
}

FsResult<TempFile> new_temp_file_in(const fs::path& directory, std::string_view bytes,
                                    const TempNameForm& form) {
  // Without random characters each attempt would build the same name, so one is enough.
  const std::size_t attempts = form.random_characters == 0 ? 1 : k_temp_name_attempts;
  for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
    fs::path path = directory / random_temp_name(form);
    auto made = platform::create_new_file(path, bytes, 0600);
    if (made) return TempFile(std::move(path));
    // Only a taken name is worth another attempt; other errors end the loop at once.
    if (made.error().kind() != platform::FsErrorKind::already_exists) {
      // A half-written file of ours may be there (the name was free); it must not stay.
      (void)platform::remove_file(path);
      return platform::fs_failure(with_path(made.error(), path));
    }
  }
  return platform::fs_failure(
      with_path(FsError{EEXIST, std::string(k_too_many_temporary_files)}, directory));
}

FsResult<void> persist_replace(TempFile& file, const fs::path& target) {
  auto placed = place(file.path_, target, true);
  // Ownership ends only on success. After an error the path stays set, and the destructor still
  // tries to remove the temporary file.
  if (placed) file.path_.clear();
  return placed;
}

FsResult<void> persist_noclobber(TempFile& file, const fs::path& target) {
  auto placed = place(file.path_, target, false);
  if (placed) file.path_.clear();
  return placed;
}

FsResult<void> write_file_noclobber(const fs::path& target, std::string_view bytes) {
  fs::path parent = target.parent_path();
  // The temporary file sits beside the target because a rename cannot cross file systems. If
  // placing fails, its destructor cleans up on return.
  auto file = new_temp_file_in(parent.empty() ? fs::path(".") : parent, bytes);
  if (!file) return platform::fs_failure(file.error());
  return persist_noclobber(*file, target);
}

FsResult<TempDirectory> TempDirectory::create(const fs::path& parent) {
  fs::path folder = parent;
  // An empty parent selects the system's temporary directory.
  if (folder.empty()) {
    std::error_code error;
    folder = fs::temp_directory_path(error);
    if (error) return platform::fs_failure(platform::fs_error_from_errno(error.value()));
  }
  auto made = platform::make_private_temp_directory(folder, ".tmp");
  if (!made) return platform::fs_failure(made.error());
  return TempDirectory(std::move(*made));
}

TempDirectory::TempDirectory(TempDirectory&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

TempDirectory& TempDirectory::operator=(TempDirectory&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDirectory::~TempDirectory() { release(); }

void TempDirectory::release() noexcept {
  if (path_.empty()) return;
  (void)platform::remove_tree(path_);
  path_.clear();
}

FsResult<platform::UniqueFd> open_regular_file_for_read(const fs::path& path) {
  auto fd = platform::open_nofollow(path);
  if (!fd) {
    // ELOOP is how a refused symbolic link shows up; it gets the same message as a directory or
    // other non-regular entry.
    if (fd.error().code == ELOOP) {
      return platform::fs_failure(
          platform::fs_error_other(platform::k_regular_private_file_required));
    }
    return platform::fs_failure(fd.error());
  }
  // The type is read from the open descriptor, not the path, so renaming or replacing the entry
  // meanwhile cannot change what was checked.
  auto status = platform::status_of_fd(fd->get());
  if (!status) return platform::fs_failure(status.error());
  if (!status->is_regular_file()) {
    return platform::fs_failure(
        platform::fs_error_other(platform::k_regular_private_file_required));
  }
  return std::move(*fd);
}

}  // namespace corvane::host_services
