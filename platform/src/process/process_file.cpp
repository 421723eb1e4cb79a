#include "corvane/platform/process/process_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace corvane::platform {
namespace {

base::Error system_error(std::string_view what) {
  return base::Error{"process_io_failed", fmt::format("{}: {}", what, std::strerror(errno))};
}

// A capture file on a nearly full disk would take the start of a child's output and then refuse
// the rest: the child fails on its own output (Git then answers as if it were not there).
constexpr std::uint64_t k_capture_room_bytes = 16 * 1024 * 1024;
constexpr std::uint64_t k_capture_room_files = 16;

bool has_room_for_captures(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  const std::uint64_t bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  // A file system that counts no files (f_files 0) has no limit on them.
  const bool files = st.f_files == 0 || st.f_favail >= k_capture_room_files;
  return bytes >= k_capture_room_bytes && files;
}

}  // namespace

ProcessFile& ProcessFile::operator=(ProcessFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

ProcessFile::~ProcessFile() { close(); }

int ProcessFile::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void ProcessFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::filesystem::path ProcessFile::temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return (tmpdir != nullptr && tmpdir[0] == '/') ? tmpdir : "/tmp";
}

base::Result<ProcessFile> ProcessFile::anonymous() {
  const std::string folder = temporary_folder().string();
  int fd = has_room_for_captures(folder)
               ? ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)
               : -1;
  if (fd < 0) {
    // Some file systems (and a missing TMPDIR) have no unnamed files, and a full one has no
    // room for them; memory then holds them.
    fd = ::memfd_create("corvane-capture", MFD_CLOEXEC);
  }
  if (fd < 0) return std::unexpected(system_error("cannot create a capture file"));
  return ProcessFile(fd);
}

base::Result<ProcessFile> ProcessFile::duplicate_of(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return std::unexpected(system_error("cannot duplicate a file"));
  return ProcessFile(copy);
}

base::Result<std::uint64_t> ProcessFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(system_error("cannot read a file size"));
  return static_cast<std::uint64_t>(st.st_size);
}

base::Result<void> ProcessFile::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("cannot write a file"));
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

base::Result<void> ProcessFile::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) return std::unexpected(system_error("cannot rewind a file"));
  return {};
}

base::Result<std::string> ProcessFile::read_from_start(std::size_t limit) const {
  std::string bytes;
  std::size_t offset = 0;
  char buffer[65536];
  while (offset < limit) {
    std::size_t want = std::min(sizeof buffer, limit - offset);
    ssize_t got = ::pread(fd_, buffer, want, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("cannot read a file"));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace corvane::platform
