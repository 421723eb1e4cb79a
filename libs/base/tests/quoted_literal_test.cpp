/*
 * Checks the quoting of text as a literal, from empty input to control bytes and non-ASCII
 * characters, which pass through unescaped.
 */
#include "corvane/base/quoted_literal.hpp"

#include <gtest/gtest.h>

namespace corvane::base {
namespace quoted_literal_test {

TEST(QuotedLiteral, EscapesQuotesBackslashesAndControlBytesOnly) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  // The NUL row gives its length, since a view made from a plain literal would end at the NUL.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string_view("\0x", 2), R"("\0x")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"技能 é", "\"技能 é\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_literal(c.text), c.quoted) << c.quoted;
}

}  // namespace quoted_literal_test
}  // namespace corvane::base
