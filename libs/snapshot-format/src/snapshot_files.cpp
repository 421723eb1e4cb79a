#include "corvane/snapshot_format/snapshot_files.hpp"

#include <atomic>

namespace corvane::snapshot_format {

const std::string& SnapshotBytes::empty_text() noexcept {
  static const std::string empty;
  return empty;
}

namespace {

// Whether `text` has no other owner. A copy let go of on another thread read the text before
// it let go, which the fence makes seen before this thread changes it.
bool sole_owner(const std::shared_ptr<std::string>& text) {
  if (text.use_count() > 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

}  // namespace

std::string& SnapshotBytes::edit() {
  if (!text_) {
    text_ = std::make_shared<std::string>();
  } else if (!sole_owner(text_)) {
    text_ = std::make_shared<std::string>(*text_);
  }
  return *text_;
}

std::string SnapshotBytes::release() && {
  if (!text_) return {};
  std::string text = sole_owner(text_) ? std::move(*text_) : *text_;
  text_.reset();
  return text;
}

// Paths that share a prefix stand together in byte order, so the walk starts at the first of
// them and ends at the first path past them.
std::vector<std::string> snapshot_paths_under(const SnapshotFiles& files, std::string_view prefix) {
  std::vector<std::string> paths;
  for (auto it = files.lower_bound(std::string(prefix));
       it != files.end() && it->first.starts_with(prefix); ++it) {
    paths.push_back(it->first);
  }
  return paths;
}

std::set<std::string> snapshot_child_names(const SnapshotFiles& files, std::string_view prefix) {
  std::set<std::string> names;
  for (auto it = files.lower_bound(std::string(prefix));
       it != files.end() && it->first.starts_with(prefix); ++it) {
    std::string_view rest = std::string_view(it->first).substr(prefix.size());
    std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos) names.emplace(rest.substr(0, slash));
  }
  return names;
}

}  // namespace corvane::snapshot_format
