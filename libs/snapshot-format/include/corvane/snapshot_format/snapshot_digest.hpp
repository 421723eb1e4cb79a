// The digest of a snapshot file tree: SHA-256 over "account-snapshot-v1", a zero byte, and for
// each file in path order its path length (u64, big-endian), path, executable byte (0 or 1),
// content length (u64, big-endian) and content; written as 64 lower-case hex digits.
// Every path, flag and byte counts; the tree is hashed in place. Pure function; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/base/sha256.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"

namespace corvane::snapshot_format {

std::string snapshot_digest(const SnapshotFiles& files);

// The same digest taken one file at a time, for trees too large to hold in memory. The caller
// gives the files in path order and, for each, pieces of content that add up to the size it
// announced; the digester keeps no file and checks neither.
class SnapshotDigester {
 public:
  SnapshotDigester();

  void begin_file(std::string_view path, bool executable, std::uint64_t size);
  void update(std::string_view bytes);
  std::string finish();

 private:
  base::Sha256 hash_;
};

}  // namespace corvane::snapshot_format
