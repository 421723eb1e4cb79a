/*
 * Checks a buffer of fixed capacity for secrets: appends are cut at the capacity, clearing zeros
 * in place and a move hands over the same memory. The clearing, moving and wiping cases keep the
 * data pointer from before the call, which tells zeroed memory from merely shortened contents and
 * a move from a copy.
 */
#include "corvane/platform/credentials/secret_buffer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::platform {
namespace secret_buffer_test {

bool all_zero(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

TEST(SecretBuffer, NeverGrowsPastItsCapacity) {
  SecretBuffer buffer(5);
  EXPECT_EQ(buffer.append("abc"), 3u);
  // Three of five bytes are taken, so only "de" fits, and the result tells how many bytes went in.
  EXPECT_EQ(buffer.append("defg"), 2u);
  EXPECT_TRUE(buffer.full());
  EXPECT_EQ(buffer.append("h"), 0u);
  EXPECT_EQ(buffer.view(), "abcde");
  EXPECT_EQ(buffer.capacity(), 5u);
}

TEST(SecretBuffer, ClearZerosTheWholeCapacityAndKeepsTheStorage) {
  SecretBuffer buffer(8);
  buffer.append("secret");
  const char* storage = buffer.view().data();
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.view().data(), storage);
  // All 8 bytes are read although the view is empty; the pointer still holds because clearing kept
  // the storage, as checked above.
  EXPECT_TRUE(all_zero(storage, 8));
}

TEST(SecretBuffer, MovingHandsOverTheStorageWithoutCopying) {
  SecretBuffer source = SecretBuffer::copy_of("token");
  const char* storage = source.view().data();
  SecretBuffer target(std::move(source));
  EXPECT_EQ(target.view(), "token");
  EXPECT_EQ(target.view().data(), storage);
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(source.capacity(), 0u);
}

TEST(SecretBuffer, WipeStringZerosItsAllocation) {
  std::string text(100, 'x');
  // Shrinking keeps the allocation and leaves old x bytes past the new end, which a wipe of size()
  // bytes alone would miss.
  text.resize(10);
  const char* storage = text.data();
  const std::size_t capacity = text.capacity();
  wipe_string(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.data(), storage);
  EXPECT_TRUE(all_zero(storage, capacity));
}

}  // namespace secret_buffer_test
}  // namespace corvane::platform
