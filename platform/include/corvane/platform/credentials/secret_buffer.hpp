// Memory for secrets (tokens, keys, reply bodies that carry them).
//
// A SecretBuffer allocates its storage once and never grows it, so no copy of a secret is left
// behind in a freed block by a reallocation; its whole capacity is overwritten with zeros when it
// is cleared, moved from or destroyed. Short secrets that records hold are `SecretText`s; for a
// secret that has to live in a plain std::string, `wipe_string` clears its whole allocation.
// Not thread-safe: one owner at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/platform/process/process_command.hpp"

namespace corvane::platform {

class SecretBuffer {
 public:
  SecretBuffer() = default;
  // An empty buffer that can take up to `capacity` bytes.
  explicit SecretBuffer(std::size_t capacity);
  // A buffer holding exactly `bytes`.
  static SecretBuffer copy_of(std::string_view bytes);

  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer();

  std::string_view view() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == capacity_; }

  // Appends as much of `bytes` as still fits and gives the number of bytes taken.
  std::size_t append(std::string_view bytes);
  // Zeros the whole capacity and leaves the buffer empty; the storage is kept.
  void clear();

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Secret texts compare by their bytes.
inline bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }

// Zeros every byte of `text`'s allocation (its capacity, not only its size) and empties it.
void wipe_string(std::string& text);

}  // namespace corvane::platform
