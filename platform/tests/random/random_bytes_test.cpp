#include "corvane/platform/random/random_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace corvane::platform {
namespace random_bytes_test {

TEST(RandomBytes, FillsEveryByteAndNeverRepeatsADraw) {
  // 64 bytes of a real draw are all zero, or equal to another draw, with probability 2^-512.
  std::array<std::uint8_t, 64> first{};
  std::array<std::uint8_t, 64> second{};
  fill_random_bytes(first);
  fill_random_bytes(second);
  EXPECT_NE(first, second);
  EXPECT_FALSE(std::all_of(first.begin(), first.end(), [](std::uint8_t b) { return b == 0; }));
  // A draw larger than one system call may give still fills to the end.
  std::vector<std::uint8_t> large(1 << 20, 0);
  fill_random_bytes(large);
  EXPECT_FALSE(std::all_of(large.end() - 64, large.end(), [](std::uint8_t b) { return b == 0; }));
  fill_random_bytes({});
}

}  // namespace random_bytes_test
}  // namespace corvane::platform
