/*
 * Turns platform directory calls into results that carry an IoError, and tracks the open folders
 * of a depth-first walk. DescriptorStack holds descriptors for depths 0 to 23 and uses one more
 * for the current folder below that. Each successful enter needs one leave, and current must be
 * asked again after either.
 */
#include "scan/tree_reader.hpp"

#include <algorithm>
#include <utility>

#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::source_providers::tree {

std::expected<platform::UniqueFd, IoError> open_directory_at(int dir_fd, const std::string& name) {
  auto fd = platform::open_directory_at_nofollow(dir_fd, name);
  if (!fd) return std::unexpected(IoError::from_errno(fd.error().code));
  return std::move(*fd);
}

std::expected<Kind, IoError> kind_at(int dir_fd, const std::string& name) {
  auto status = platform::inspect_entry_at(dir_fd, name);
  if (!status) return std::unexpected(IoError::from_errno(status.error().code));
  return status->kind;
}

std::expected<std::vector<Entry>, IoError> list_directory(int dir_fd) {
  auto listed = platform::list_directory_entries_fd(dir_fd);
  if (!listed) return std::unexpected(IoError::from_errno(listed.error().code));
  // find_entry searches this list by halves, so an unsorted list would make it miss manifests and
  // ignore files.
  std::sort(listed->begin(), listed->end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return std::move(*listed);
}

DescriptorStack::DescriptorStack(platform::UniqueFd root) { held_.push_back(std::move(root)); }

std::expected<int, IoError> DescriptorStack::current() {
  if (names_.size() < held_.size()) return held_[names_.size()].get();
  if (!deep_.valid()) {
    // Walk down again from the deepest folder held.
    const std::size_t from = held_.size() - 1;
    platform::UniqueFd fd;
    int parent = held_[from].get();
    // After leaving depth 25 for 24, held_ has 24 folders, so only names_[23] is reopened, from
    // held_[23].
    for (std::size_t i = from; i < names_.size(); ++i) {
      auto next = open_directory_at(parent, names_[i]);
      if (!next) return std::unexpected(next.error());
      // Closes the folder that was parent, so this must come after the open that used it.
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
  // Recorded only once the open has succeeded: a failed enter leaves the depth as it was and must
  // not be paired with leave.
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
