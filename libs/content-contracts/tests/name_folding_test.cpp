#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/content_contracts/names.hpp"

namespace corvane::content_contracts {
namespace name_folding_test {

// Every text of one or two ASCII characters, then longer ones built from the characters the
// tables could treat apart (white space, controls, letters of both cases, punctuation) and
// text that is not ASCII, which takes the tables' path.
std::vector<std::string> folding_texts() {
  std::vector<std::string> texts{""};
  for (int a = 0; a < 0x80; ++a) {
    texts.emplace_back(1, static_cast<char>(a));
    for (int b = 0; b < 0x80; ++b) {
      texts.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
  }
  const std::vector<std::string> longer = {
      " \t\n\v\f\rSkill.MD\r\f\v\n\t ",
      "  ",
      "\x1F"
      "A"
      "\x1F",
      "docs/Guide-3.md",
      " Mixed Case/Path With Spaces ",
      "a\x7F"
      "B",
      std::string("A\0b", 3),
      "\xC3\x89t\xC3\xA9",
      " \xC2\xA0"
      "Caf\xC3\xA9\xC2\xA0 ",
      "\xEF\xAC\x81le",
      "A\xE2\x80\x8B"
      "B",
      "\xFF\xFEZ",
  };
  texts.insert(texts.end(), longer.begin(), longer.end());
  return texts;
}

TEST(NameFolding, TheAsciiPathAgreesWithTheTables) {
  for (const std::string& text : folding_texts()) {
    EXPECT_EQ(name_key(text), detail::name_key_by_tables(text)) << ::testing::PrintToString(text);
    EXPECT_EQ(normalize_name(text), detail::normalize_name_by_tables(text))
        << ::testing::PrintToString(text);
  }
}

}  // namespace name_folding_test
}  // namespace corvane::content_contracts
