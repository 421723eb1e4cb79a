/*
 * Checks SHA-256 against known digests, fed whole, in chunks and in two parts, and then the hex
 * helpers. The digests are compared as lowercase hex, so the hashing tests depend on that encoding
 * as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/base/hex.hpp"
#include "corvane/base/sha256.hpp"

namespace corvane::base {
namespace sha256_test {

// The first entry of the table must stay the empty message, because the reset test takes its
// digest by index.
struct Vector {
  std::string input;
  std::string digest;
};

// FIPS 180-2 and well-known vectors.
const Vector k_vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"The quick brown fox jumps over the lazy dog",
     "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
};

TEST(Sha256, KnownVectors) {
  for (const auto& vector : k_vectors) {
    EXPECT_EQ(sha256_hex(vector.input), vector.digest) << vector.input;
  }
}

TEST(Sha256, MillionAs) {
  Sha256 hasher;
  std::string chunk(1000, 'a');
  // 1,000 chunks of 1,000 bytes make the million; 1,000 is not a multiple of the 64-byte block, so
  // chunks straddle block boundaries.
  for (int i = 0; i < 1000; ++i) hasher.update(chunk);
  EXPECT_EQ(hasher.finish_hex(),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, IncrementalEqualsOneShotAtEverySplit) {
  const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq-and-more-bytes";
  const std::string expected = sha256_hex(message);
  // Including both ends of the range also covers an empty first part and an empty second part.
  for (std::size_t split = 0; split <= message.size(); ++split) {
    Sha256 hasher;
    hasher.update(std::string_view(message).substr(0, split));
    hasher.update(std::string_view(message).substr(split));
    EXPECT_EQ(hasher.finish_hex(), expected) << split;
  }
}

TEST(Sha256, FinishResetsForTheNextMessage) {
  Sha256 hasher;
  hasher.update("abc");
  hasher.finish();
  // With nothing added since the first finish, the digest must be that of the empty message;
  // leftover state from "abc" would change it.
  EXPECT_EQ(hasher.finish_hex(), k_vectors[0].digest);
}

TEST(Hex, RoundTripAndRefusals) {
  auto bytes = from_hex("00ff10AbcD");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(to_hex(*bytes), "00ff10abcd");
  EXPECT_FALSE(from_hex("abc").has_value());
  EXPECT_FALSE(from_hex("zz").has_value());
  EXPECT_TRUE(is_lower_hex("00ff", 4));
  EXPECT_FALSE(is_lower_hex("00FF", 4));
  // The length is an exact count of characters, so four valid digits fail against six.
  EXPECT_FALSE(is_lower_hex("00ff", 6));
}

}  // namespace sha256_test
}  // namespace corvane::base
