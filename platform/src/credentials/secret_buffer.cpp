/*
 * Keeps bytes in one heap block of a set capacity and wipes that whole capacity before the block
 * is released or replaced. Appending never reallocates, so no outgrown copy is left unwiped.
 */
#include "corvane/platform/credentials/secret_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "corvane/platform/process/process_command.hpp"

namespace corvane::platform {

SecretBuffer::SecretBuffer(std::size_t capacity)
    : data_(capacity > 0 ? std::make_unique<char[]>(capacity) : nullptr), capacity_(capacity) {}

SecretBuffer SecretBuffer::copy_of(std::string_view bytes) {
  SecretBuffer buffer(bytes.size());
  buffer.append(bytes);
  return buffer;
}

// Zeroing the source's size and capacity along with its pointer lets its destructor wipe zero
// bytes at null.
SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBuffer::~SecretBuffer() { clear(); }

std::size_t SecretBuffer::append(std::string_view bytes) {
  // With capacity 8 and 6 bytes held, appending 5 takes 2 and returns 2, which is how callers
  // notice truncation.
  const std::size_t taken = std::min(bytes.size(), capacity_ - size_);
  if (taken > 0) std::memcpy(data_.get() + size_, bytes.data(), taken);
  size_ += taken;
  return taken;
}

void SecretBuffer::clear() {
  wipe_bytes(data_.get(), capacity_);
  size_ = 0;
}

void wipe_string(std::string& text) {
  wipe_bytes(text.data(), text.capacity());
  text.clear();
}

}  // namespace corvane::platform
