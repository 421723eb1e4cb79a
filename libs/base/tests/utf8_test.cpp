/*
 * Checks strict validation, encoding and decoding, repair of broken text, and white-space
 * trimming. Invalid input is spelled as raw byte escapes, so the expected offsets count bytes, not
 * characters. The encoding test feeds the encoder's output straight to the decoder, so the two
 * check each other.
 */
#include "corvane/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::base {
namespace utf8_test {

// `invalid_at` is the offset of the first bad sequence's lead byte, or no value when the bytes are
// valid.
struct Case {
  const char* name;
  std::string bytes;
  std::optional<std::size_t> invalid_at;
};

TEST(Utf8, ValidatesStrictly) {
  // Several rows sit just past a limit: ED A0 80 decodes to 0xD800, the first surrogate, and F4 90
  // 80 80 to 0x110000, one above the maximum. "ab" before the surrogate moves the expected offset
  // to 2.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"ascii", "hello", std::nullopt},
      {"two bytes", "\xc3\xa9", std::nullopt},
      {"three bytes", "\xe4\xb8\xad", std::nullopt},
      {"four bytes", "\xf0\x9f\x98\x80", std::nullopt},
      {"max scalar", "\xf4\x8f\xbf\xbf", std::nullopt},
      {"overlong slash", "a\xc0\xaf", 1},
      {"overlong nul", "\xc0\x80", 0},
      {"overlong three", "\xe0\x80\xaf", 0},
      {"overlong four", "\xf0\x80\x80\xaf", 0},
      {"high surrogate", "ab\xed\xa0\x80", 2},
      {"low surrogate", "\xed\xbf\xbf", 0},
      {"above max", "\xf4\x90\x80\x80", 0},
      {"truncated two", "x\xc3", 1},
      {"truncated four", "\xf0\x9f\x98", 0},
      {"lone continuation", "\x80", 0},
      {"bad lead", "\xff", 0},
      {"five byte lead", "\xf8\x88\x80\x80\x80", 0},
      {"continuation missing", "\xe4\xb8x", 0},
  };
  for (const auto& c : cases) {
    auto error = validate_utf8(c.bytes);
    if (c.invalid_at) {
      // Stops the test here, because the next line reads through `error`.
      ASSERT_TRUE(error.has_value()) << c.name;
      EXPECT_EQ(error->valid_up_to, *c.invalid_at) << c.name;
    } else {
      EXPECT_FALSE(error.has_value()) << c.name;
    }
  }
}

TEST(Utf8, EncodesAndDecodesEveryLength) {
  // One character for each length from one to four bytes, plus the highest code point.
  for (char32_t c : {U'A', U'\u00e9', U'\u4e2d', U'\U0001F600', U'\U0010FFFF'}) {
    std::string out;
    append_utf8(out, c);
    std::size_t position = 0;
    EXPECT_EQ(decode_utf8_at(out, position), c);
    // Shows that the decoder consumed exactly the bytes the encoder wrote.
    EXPECT_EQ(position, out.size());
  }
}

TEST(Utf8, ReplacesEachInvalidByteWithOneReplacementCharacter) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The literals are split before "b" because it is a hex digit and would otherwise be read as
  // part of the escape.
  for (const Case& c : std::initializer_list<Case>{
           {"plain", "plain"},
           {"\xe4\xb8\xad", "\xe4\xb8\xad"},
           {"a\xff"
            "b",
            "a\xef\xbf\xbd"
            "b"},
           // A truncated sequence and an overlong form: every byte of them is replaced.
           {"\xe4\xb8", "\xef\xbf\xbd\xef\xbf\xbd"},
           {"\xc0\xaf!", "\xef\xbf\xbd\xef\xbf\xbd!"},
       }) {
    EXPECT_EQ(replace_invalid_utf8(c.in), c.out) << c.in;
  }
}

TEST(Utf8, WhiteSpaceMembership) {
  for (char32_t c : {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2005, 0x200a,
                     0x2028, 0x2029, 0x202f, 0x205f, 0x3000}) {
    EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Not White_Space, though some look like it.
  for (char32_t c : {0x00, 0x08, 0x0e, 0x1f, 0x41, 0x180e, 0x200b, 0x200d, 0x2060, 0xfeff}) {
    EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  // Mixes one-, two- and three-byte white space at the two ends, so trimming must move by whole
  // characters.
  EXPECT_EQ(trim_unicode_white_space("\u3000 \tname\u00a0\n"), "name");
  // U+200B looks blank but is not in the accepted set, so it stays.
  EXPECT_EQ(trim_unicode_white_space("\u200bname"), "\u200bname");
  EXPECT_EQ(trim_unicode_white_space("  "), "");
  EXPECT_EQ(trim_start_unicode_white_space(" a "), "a ");
  EXPECT_EQ(trim_end_unicode_white_space(" a\u2029"), " a");
  // The last byte, AD, is a continuation byte; trimming from the end must judge the whole
  // character and keep it.
  EXPECT_EQ(trim_unicode_white_space("\u4e2d"), "\u4e2d");
}

}  // namespace utf8_test
}  // namespace corvane::base
