// The record of what the artifact store wrote without flushing: the files it staged, the
// folders it made and the folders that received or lost a name in a rename, so that one flush
// makes exactly those durable instead of the whole file system. Thread-safe: stagings on
// several threads note their writes at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "corvane/persistence/artifacts/library_error.hpp"

namespace corvane::persistence {

// Files and folders written and not yet flushed, and the bytes of the files.
struct WrittenEntries {
  std::vector<std::filesystem::path> files;
  std::set<std::filesystem::path> folders;
  std::uint64_t bytes = 0;

  bool empty() const { return files.empty() && folders.empty(); }
  // Adds what `other` holds.
  void merge(WrittenEntries other);
};

class UnflushedWrites {
 public:
  void add(WrittenEntries written);
  // A rename of `from` to `to`: what was noted at or below `from` is now below `to`, and both
  // folders that hold the names are noted.
  void moved(const std::filesystem::path& from, const std::filesystem::path& to);
  // What is noted now, and the record empty.
  WrittenEntries take();
  // What a failed flush took, noted again beside what came meanwhile, so that the next flush
  // tries it again.
  void put_back(WrittenEntries written);
  WrittenEntries noted() const;

 private:
  mutable std::mutex mutex_;
  WrittenEntries entries_;
};

// Whether a flush syncs the whole file system instead of flushing each entry: where it pays
// (the store's choice), never, or always (for tests and benchmarks of either way).
enum class WholeSync { where_it_pays, never, always };

// Makes `written` durable: each file's data and each folder's names, on up to 16 threads for a
// large set. Where the machine holds little unwritten data besides these, one syncfs of the
// file system that holds `content_root` does it instead, which costs less than many flushes,
// and each file is then only asked for a writeback error of its own
// (platform::sync_entries_through_file_system). Success means the same either way: every
// entry on stable storage. An entry removed since it was noted is passed over; any other
// failure is the answer.
LibraryResult<void> flush_written_entries(const std::filesystem::path& content_root,
                                          const WrittenEntries& written,
                                          WholeSync whole = WholeSync::where_it_pays);

// Whether one syncfs costs less than the entries' own flushes, given the unwritten bytes the
// machine holds (`unwritten`, page-cache pages): only where the entries are many and little
// else waits. The entries' own share of `unwritten` is more than their files' bytes (each file's
// last page, the inodes and folders they changed); what other programs hold may grow with the
// number of flushes the syncfs spares.
bool whole_sync_pays(const WrittenEntries& written, std::uint64_t unwritten);

}  // namespace corvane::persistence
