// An open file descriptor owned by the process layer: the anonymous capture files that receive a
// child's output, the file a child reads as its standard input, and any file a caller hands in.
//
// Not thread-safe for concurrent moves; reads through `pread` may run from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/base/error.hpp"

namespace corvane::platform {

class ProcessFile {
 public:
  ProcessFile() = default;
  // Takes ownership of an open descriptor.
  explicit ProcessFile(int fd) : fd_(fd) {}
  ProcessFile(ProcessFile&& other) noexcept : fd_(other.release()) {}
  ProcessFile& operator=(ProcessFile&& other) noexcept;
  ProcessFile(const ProcessFile&) = delete;
  ProcessFile& operator=(const ProcessFile&) = delete;
  ~ProcessFile();

  // An anonymous file in the temporary folder ($TMPDIR, else /tmp) that the system deletes when
  // its last descriptor closes: `O_TMPFILE` where the file system has it, else `memfd_create`.
  static base::Result<ProcessFile> anonymous();
  // The folder `anonymous` puts its files in.
  static std::filesystem::path temporary_folder();
  // A new descriptor for the same open file (same offset), close-on-exec.
  static base::Result<ProcessFile> duplicate_of(int fd);

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release();
  void close();

  base::Result<std::uint64_t> size() const;
  // Writes every byte at the current offset.
  base::Result<void> write_all(const void* data, std::size_t size);
  base::Result<void> rewind();
  // Reads from offset 0, at most `limit` bytes.
  base::Result<std::string> read_from_start(std::size_t limit) const;

 private:
  int fd_ = -1;
};

}  // namespace corvane::platform
