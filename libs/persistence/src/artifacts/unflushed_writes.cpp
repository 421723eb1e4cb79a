// The record of the store's unflushed writes, and the flush of exactly those.
#include "corvane/persistence/artifacts/unflushed_writes.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::persistence {
namespace {

namespace fs = std::filesystem;

// Entries flushed per thread, and the most threads: a flush mostly waits for the disk, so more
// threads than processors help, and the file system commits their waits together.
constexpr std::size_t k_entries_per_thread = 8;
constexpr std::size_t k_most_threads = 16;
// Below this many entries their own flushes are as cheap as one syncfs.
constexpr std::size_t k_few_entries = 32;
// What the page cache holds unwritten for an entry beyond its file's bytes: its last page's
// slack and its share of the inode table and directory blocks (16,005 new files and folders of
// 78.7 MB of content left 143.5 MB dirty, about 4 KiB an entry).
constexpr std::uint64_t k_unwritten_per_entry = 4u << 10;
// Other programs' unwritten data one syncfs may wait for: a little in any case, and more the
// more entries it spares a flush of their own, each of which costs about as long as writing
// some tens of KiB (16 KiB an entry stays well below that).
constexpr std::uint64_t k_other_unwritten_limit = 4u << 20;
constexpr std::uint64_t k_other_unwritten_per_entry = 16u << 10;

// `path` with the leading `from` replaced by `to`, when `path` is `from` or below it.
bool rebase(fs::path& path, const fs::path& from, const fs::path& to) {
  const std::string& text = path.native();
  const std::string& prefix = from.native();
  if (!text.starts_with(prefix)) return false;
  if (text.size() == prefix.size()) {
    path = to;
    return true;
  }
  if (text[prefix.size()] != '/') return false;
  path = fs::path(to.native() + text.substr(prefix.size()));
  return true;
}

}  // namespace

void WrittenEntries::merge(WrittenEntries other) {
  if (files.empty()) {
    files = std::move(other.files);
  } else {
    files.insert(files.end(), std::make_move_iterator(other.files.begin()),
                 std::make_move_iterator(other.files.end()));
  }
  folders.merge(other.folders);
  bytes += other.bytes;
}

void UnflushedWrites::add(WrittenEntries written) {
  std::lock_guard lock(mutex_);
  entries_.merge(std::move(written));
}

void UnflushedWrites::moved(const fs::path& from, const fs::path& to) {
  std::lock_guard lock(mutex_);
  for (fs::path& file : entries_.files) rebase(file, from, to);
  std::set<fs::path> folders;
  for (auto node = entries_.folders.begin(); node != entries_.folders.end();) {
    fs::path folder = *node;
    if (rebase(folder, from, to)) {
      node = entries_.folders.erase(node);
      folders.insert(std::move(folder));
    } else {
      ++node;
    }
  }
  entries_.folders.merge(folders);
  entries_.folders.insert(from.parent_path());
  entries_.folders.insert(to.parent_path());
}

WrittenEntries UnflushedWrites::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(entries_, WrittenEntries{});
}

void UnflushedWrites::put_back(WrittenEntries written) {
  std::lock_guard lock(mutex_);
  written.merge(std::move(entries_));
  entries_ = std::move(written);
}

WrittenEntries UnflushedWrites::noted() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

bool whole_sync_pays(const WrittenEntries& written, std::uint64_t unwritten) {
  const std::uint64_t entries = written.files.size() + written.folders.size();
  if (entries < k_few_entries) return false;
  const std::uint64_t own = written.bytes + entries * k_unwritten_per_entry;
  return unwritten <= own + k_other_unwritten_limit + entries * k_other_unwritten_per_entry;
}

LibraryResult<void> flush_written_entries(const fs::path& content_root,
                                          const WrittenEntries& written, WholeSync whole) {
  if (written.empty()) return {};
  std::vector<platform::SyncEntry> entries;
  entries.reserve(written.files.size() + written.folders.size());
  for (const fs::path& file : written.files) entries.push_back({file, false});
  for (const fs::path& folder : written.folders) entries.push_back({folder, true});
  bool sync_whole = whole == WholeSync::always;
  if (whole == WholeSync::where_it_pays) {
    auto unwritten = platform::unwritten_file_data();
    sync_whole = unwritten && whole_sync_pays(written, *unwritten);
  }
  const std::size_t threads =
      std::clamp<std::size_t>(entries.size() / k_entries_per_thread, 1, k_most_threads);
  auto synced = sync_whole
                    ? platform::sync_entries_through_file_system(content_root, entries, threads)
                    : platform::sync_entries(entries, threads);
  if (!synced) return io_failure(synced.error());
  return {};
}

}  // namespace corvane::persistence
