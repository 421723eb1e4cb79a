#include "corvane/host_services/account/base64url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::host_services {
namespace base64url_test {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Url, EncodesWithTheUrlAlphabetAndNoPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg"},
      {"fo", "Zm8"},      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"\xfb\xff\xfe", "-__-"},
      {"\xff", "_w"},     {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(base64url_encode(bytes_of(plain)), text) << text;
    auto decoded = base64url_decode(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, bytes_of(plain)) << text;
  }
}

TEST(Base64Url, RefusesEveryNonCanonicalText) {
  // Padding, the standard alphabet's "+" and "/", a lone last character, and data-free bits
  // that are set ("Zh" would be "f" with a stray bit).
  for (const char* text : {"Zg==", "Zg=", "+/", "Z", "Zm9vY", "Zh", "Zm_", " Zg", "Zg\n"}) {
    EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  }
}

TEST(Base64Url, CanonicalTokenIsExactlyThirtyTwoBytes) {
  std::vector<std::uint8_t> thirty_two(32);
  for (std::size_t i = 0; i < thirty_two.size(); ++i)
    thirty_two[i] = static_cast<std::uint8_t>(i * 7);
  const std::string token = base64url_encode(thirty_two);
  ASSERT_EQ(token.size(), 43u);
  EXPECT_TRUE(is_canonical_token(token));

  std::string set_trailing_bits = token;
  // The 43rd character carries four data bits and two zero bits: "B" sets one of the latter.
  set_trailing_bits.back() = 'B';
  EXPECT_FALSE(is_canonical_token(set_trailing_bits));
  EXPECT_FALSE(is_canonical_token(token + "="));
  EXPECT_FALSE(is_canonical_token(token.substr(0, 42)));
  EXPECT_FALSE(is_canonical_token(base64url_encode(std::vector<std::uint8_t>(33))));
  std::string wrong_alphabet = token;
  wrong_alphabet[0] = '+';
  EXPECT_FALSE(is_canonical_token(wrong_alphabet));
}

}  // namespace base64url_test
}  // namespace corvane::host_services
