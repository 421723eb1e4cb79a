#include "scan/tree_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace corvane::source_providers::tree {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

Kind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::directory;
  if (S_ISREG(mode)) return Kind::regular_file;
  if (S_ISLNK(mode)) return Kind::symlink;
  return Kind::other;
}

}  // namespace

std::expected<platform::UniqueFd, IoError> open_directory_at(int dir_fd, const std::string& name) {
  int fd;
  do {
    fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return platform::UniqueFd(fd);
}

std::expected<Kind, IoError> kind_at(int dir_fd, const std::string& name) {
  struct stat status;
  if (::fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return kind_of_mode(status.st_mode);
}

std::expected<std::vector<Entry>, IoError> list_directory(int dir_fd) {
  // A descriptor of its own, so that the caller's one keeps its position and stays open.
  const int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return std::unexpected(IoError::from_errno(errno));
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    const int error = errno;
    ::close(copy);
    return std::unexpected(IoError::from_errno(error));
  }
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(IoError::from_errno(errno));
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    Kind kind = Kind::other;
    switch (entry->d_type) {
      case DT_DIR:
        kind = Kind::directory;
        break;
      case DT_REG:
        kind = Kind::regular_file;
        break;
      case DT_LNK:
        kind = Kind::symlink;
        break;
      case DT_UNKNOWN: {
        auto status = kind_at(dir_fd, name);
        if (!status) {
          if (status.error().is_not_found()) continue;  // gone since it was listed
          return std::unexpected(status.error());
        }
        kind = *status;
        break;
      }
      default:
        break;
    }
    entries.push_back(Entry{name, kind});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

DescriptorStack::DescriptorStack(platform::UniqueFd root) { held_.push_back(std::move(root)); }

std::expected<int, IoError> DescriptorStack::current() {
  if (names_.size() < held_.size()) return held_[names_.size()].get();
  if (!deep_.valid()) {
    // Walk down again from the deepest folder held.
    const std::size_t from = held_.size() - 1;
    platform::UniqueFd fd;
    int parent = held_[from].get();
    for (std::size_t i = from; i < names_.size(); ++i) {
      auto next = open_directory_at(parent, names_[i]);
      if (!next) return std::unexpected(next.error());
      fd = std::move(*next);
      parent = fd.get();
    }
    deep_ = std::move(fd);
  }
  return deep_.get();
}

std::expected<void, IoError> DescriptorStack::enter(const std::string& name) {
  auto parent = current();
  if (!parent) return std::unexpected(parent.error());
  auto child = open_directory_at(*parent, name);
  if (!child) return std::unexpected(child.error());
  names_.push_back(name);
  if (names_.size() < k_held_depth) {
    held_.push_back(std::move(*child));
  } else {
    deep_ = std::move(*child);
  }
  return {};
}

void DescriptorStack::leave() {
  if (names_.empty()) return;
  if (names_.size() < held_.size()) {
    held_.pop_back();
  } else {
    deep_.reset();
  }
  names_.pop_back();
}

}  // namespace corvane::source_providers::tree
