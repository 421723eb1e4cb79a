/*
 * Hashes a snapshot as one SHA-256 stream: a fixed prefix, then for each file its path length,
 * path, executable flag, size and bytes. Callers of the digester must announce a file before its
 * bytes, pass exactly the announced size, and keep the files in map order to get the same digest
 * as snapshot_digest.
 */
#include "corvane/snapshot_format/snapshot_digest.hpp"

#include <array>
#include <cstdint>

#include "corvane/base/sha256.hpp"

namespace corvane::snapshot_format {
namespace {

// The explicit length keeps the closing NUL: 19 characters and one zero byte.
constexpr std::string_view k_digest_prefix("account-snapshot-v1\0", 20);

// Writes eight bytes, highest first, so 258 ends in 01 02 on every machine. The fixed width keeps
// neighbouring fields from running together.
void update_length(base::Sha256& hash, std::uint64_t length) {
  std::array<std::uint8_t, 8> bytes{};
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length & 0xFF);
    length >>= 8;
  }
  hash.update(bytes);
}

}  // namespace

SnapshotDigester::SnapshotDigester() { hash_.update(k_digest_prefix); }

void SnapshotDigester::begin_file(std::string_view path, bool executable, std::uint64_t size) {
  update_length(hash_, path.size());
  hash_.update(path);
  const std::uint8_t flag = executable ? 1 : 0;
  hash_.update(std::span<const std::uint8_t>(&flag, 1));
  update_length(hash_, size);
}

void SnapshotDigester::update(std::string_view bytes) { hash_.update(bytes); }

std::string SnapshotDigester::finish() { return hash_.finish_hex(); }

std::string snapshot_digest(const SnapshotFiles& files) {
  SnapshotDigester digester;
  for (const auto& [path, file] : files) {
    digester.begin_file(path, file.executable, file.bytes.size());
    digester.update(file.bytes);
  }
  return digester.finish();
}

}  // namespace corvane::snapshot_format
