#include "corvane/snapshot_format/snapshot_digest.hpp"

#include <array>
#include <cstdint>

#include "corvane/base/sha256.hpp"

namespace corvane::snapshot_format {
namespace {

constexpr std::string_view k_digest_prefix("account-snapshot-v1\0", 20);

void update_length(base::Sha256& hash, std::uint64_t length) {
  std::array<std::uint8_t, 8> bytes{};
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length & 0xFF);
    length >>= 8;
  }
  hash.update(bytes);
}

}  // namespace

std::string snapshot_digest(const SnapshotFiles& files) {
  base::Sha256 hash;
  hash.update(k_digest_prefix);
  for (const auto& [path, file] : files) {
    update_length(hash, path.size());
    hash.update(path);
    const std::uint8_t executable = file.executable ? 1 : 0;
    hash.update(std::span<const std::uint8_t>(&executable, 1));
    update_length(hash, file.bytes.size());
    hash.update(file.bytes);
  }
  return hash.finish_hex();
}

}  // namespace corvane::snapshot_format
