// The file operations behind the small private records that the host services keep on disk:
// temporary files placed in one step (replacing the target, or only where there is none yet),
// private temporary folders, opening a record only when it is a regular file reached without
// a link, and reads that stop at a byte limit.
//
// Callers choose the limits and turn the I/O errors into their own codes. Nothing here takes a
// lock; every call blocks the calling thread. A TempFile or TempDirectory belongs to one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvane/platform/fs/fs_error.hpp"
#include "corvane/platform/fs/private_file.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::host_services {

inline constexpr std::size_t k_temp_name_attempts = 65536;
inline constexpr std::string_view k_too_many_temporary_files = "too many temporary files exist";

// How temporary names are made: the prefix, random characters from A-Z, a-z and 0-9, the suffix.
struct TempNameForm {
  std::string prefix = ".tmp";
  std::size_t random_characters = 6;
  std::string suffix;
};

// A name of the form; exposed for tests of the form itself.
std::string random_temp_name(const TempNameForm& form);

// A file created new beside its target and owned until it is placed: releasing an unplaced
// file deletes it (a failure to delete is ignored).
class TempFile {
 public:
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend platform::FsResult<TempFile> new_temp_file_in(const std::filesystem::path&,
                                                       std::string_view, const TempNameForm&);
  friend platform::FsResult<void> persist_replace(TempFile&, const std::filesystem::path&);
  friend platform::FsResult<void> persist_noclobber(TempFile&, const std::filesystem::path&);
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  void release() noexcept;

  std::filesystem::path path_;
};

// A new file in `directory` (relative to the working folder when relative), created only where
// no entry of that name exists and never through a link, mode 0600, holding all of `bytes` and
// flushed to disk. A name that exists already is drawn again, up to 65,536 times. The error
// message names the file.
platform::FsResult<TempFile> new_temp_file_in(const std::filesystem::path& directory,
                                              std::string_view bytes,
                                              const TempNameForm& form = {});

// Moves the file onto `target` in one step, replacing what is there, then flushes the folder.
// On failure the file stays with its owner.
platform::FsResult<void> persist_replace(TempFile& file, const std::filesystem::path& target);
// The same, failing with EEXIST when anything is at `target`.
platform::FsResult<void> persist_noclobber(TempFile& file, const std::filesystem::path& target);

// The whole atomic write that never replaces: a temporary file in the target's folder, written,
// flushed and moved where nothing is yet. A failure leaves the target as it was and removes the
// temporary file. (Replacing writes are `platform::replace_file_durably`.)
platform::FsResult<void> write_file_noclobber(const std::filesystem::path& target,
                                              std::string_view bytes);

// A private folder (0700) named by the form, in `parent` or else the system's temporary folder;
// removed with everything in it when released (failures ignored).
class TempDirectory {
 public:
  static platform::FsResult<TempDirectory> create(const std::filesystem::path& parent = {});

  TempDirectory(TempDirectory&& other) noexcept;
  TempDirectory& operator=(TempDirectory&& other) noexcept;
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  ~TempDirectory();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  void release() noexcept;

  std::filesystem::path path_;
};

// Opens `path` for reading only when it is a regular file: a link at its last component, a
// folder or any other kind fails with `platform::k_regular_private_file_required`. Nothing is
// created.
platform::FsResult<platform::UniqueFd> open_regular_file_for_read(
    const std::filesystem::path& path);

}  // namespace corvane::host_services
