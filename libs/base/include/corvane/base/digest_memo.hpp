// A small memo keyed by SHA-256 digests: what was worked out once for a text, kept for the texts
// met lately. Past its bound it starts again empty, so it never holds more than `bound` values.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "corvane/base/sha256.hpp"

namespace corvane::base {

template <typename Value>
class DigestMemo {
 public:
  explicit DigestMemo(std::size_t bound) : bound_(bound) {}

  std::optional<Value> find(const Sha256Digest& digest) const {
    std::lock_guard lock(mutex_);
    if (auto found = known_.find(digest); found != known_.end()) return found->second;
    return std::nullopt;
  }

  void keep(const Sha256Digest& digest, Value value) {
    std::lock_guard lock(mutex_);
    if (known_.size() >= bound_) known_.clear();
    known_.insert_or_assign(digest, std::move(value));
  }

 private:
  // A digest's first bytes are already uniform.
  struct Hash {
    std::size_t operator()(const Sha256Digest& digest) const noexcept {
      std::size_t value = 0;
      std::memcpy(&value, digest.data(), sizeof value);
      return value;
    }
  };

  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::unordered_map<Sha256Digest, Value, Hash> known_;
};

}  // namespace corvane::base
