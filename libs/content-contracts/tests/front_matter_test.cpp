#include "corvane/content_contracts/front_matter.hpp"

#include <gtest/gtest.h>

namespace corvane::content_contracts {
namespace front_matter_test {

std::optional<std::string> describe(const std::string& text) {
  return describe_skill_front_matter(text);
}

TEST(FrontMatter, FindsTheOpeningAndClosingLines) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"---\ndescription: Reads PDFs\n---\nbody", "Reads PDFs"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF---\ndescription: two marks\n---\n", "two marks"},
      {"\n---\ndescription: x\n---\n", std::nullopt},  // a blank first line
      {"--- \ndescription: x\n---\n", "x"},
      {"\t---\ndescription: x\n---\n", "x"},
      {"----\ndescription: x\n---\n", std::nullopt},
      {"---\ndescription: x\n...\nbody", "x"},
      {"---\ndescription: x\n", std::nullopt},  // never closed
      {"---\ndescription: x\n  ---  \n", "x"},
      {"---\r\ndescription: crlf\r\n---\r\nbody", "crlf"},
      {"---\ndescription: x\n---", "x"},
      {"---\ndescription: x\n---\r", "x"},  // trimmed, a closing line even with its CR
      {"", std::nullopt},
      {"description: x\n", std::nullopt},
      {"---\n---\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(describe(text), expected) << text;
  }
}

TEST(FrontMatter, EndsAtAnIndentedClosingLineEvenInsideABlockScalar) {
  // The block would go on, but the line of three hyphens ends the front matter first.
  EXPECT_EQ(describe("---\ndescription: |\n  first\n  ---\n  second\n---\n"), "first\n");
}

TEST(FrontMatter, AcceptsOnlyNonBlankStringScalars) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"description: ''", std::nullopt},
      {"description: '   '", std::nullopt},
      {"description: \"\\t\"", std::nullopt},
      {"description:", std::nullopt},
      {"description: 42", std::nullopt},
      {"description: -7", std::nullopt},
      {"description: 0x1F", std::nullopt},
      {"description: 0o17", std::nullopt},
      {"description: 1.5", std::nullopt},
      {"description: 1e3", std::nullopt},
      {"description: .inf", std::nullopt},
      {"description: .nan", std::nullopt},
      {"description: true", std::nullopt},
      {"description: False", std::nullopt},
      {"description: null", std::nullopt},
      {"description: ~", std::nullopt},
      {"description: [a, b]", std::nullopt},
      {"description: {a: b}", std::nullopt},
      {"other: x", std::nullopt},
      {"- description", std::nullopt},
      {"just text", std::nullopt},
      {"description: '42'", "42"},
      {"description: \"true\"", "true"},
      {"description: !!str 42", "42"},
      {"description: yes", "yes"},  // YAML 1.2: not a boolean
      {"description: 1.2.3", "1.2.3"},
      {"description: 0x", "0x"},
      {"description: Reads PDF files", "Reads PDF files"},
      {"description: |\n  line one\n  line two\n", "line one\nline two\n"},
      {"description: >\n  folded\n  text\n", "folded text\n"},
      {"description: \"  padded  \"", "  padded  "},
      {"name: x\ndescription: [unclosed", std::nullopt},
      {"description: a\ndescription: b", std::nullopt},  // refused or first: never a crash
  };
  for (const auto& [yaml, expected] : cases) {
    auto got = describe("---\n" + yaml + "\n---\n");
    if (yaml == "description: a\ndescription: b") {
      EXPECT_TRUE(!got || *got == "a" || *got == "b");
      continue;
    }
    EXPECT_EQ(got, expected) << yaml;
  }
}

// A quote opened and never closed leaves the YAML unreadable, however the rest of the block
// reads; the text up to the closing line is not a description.
TEST(FrontMatter, RefusesAQuotedScalarThatNeverCloses) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"description: 'Reads PDFs", std::nullopt},
      {"description: \"Reads PDFs", std::nullopt},
      {"description: 'Reads\n  PDFs", std::nullopt},
      {"description: \"Reads \\", std::nullopt},
      {"description: x\nname: 'open", std::nullopt},
      {"'open", std::nullopt},
      // Closed quotes, also across lines, still read.
      {"description: 'it''s'", "it's"},
      {"description: \"Reads\n  PDFs\"", "Reads PDFs"},
      {"name: \"a\nb\"\ndescription: x", "x"},
      {"description: |\n  kept\n", "kept\n"},
  };
  for (const auto& [yaml, expected] : cases) {
    EXPECT_EQ(describe("---\n" + yaml + "\n---\nbody\n"), expected) << yaml;
  }
}

TEST(FrontMatter, GivesTheNextLineAndNonBreakingSpaceEscapesAsUtf8) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(description: "a\_b")", "a\u00A0b"},
      {R"(description: "a\Nb")", "a\u0085b"},
      {R"(description: "\_\N")", std::nullopt},  // both are white space
      // The bytes of other characters are left as they are, even where they equal an escape's.
      {"description: \"\xC3\xA0\\_\xE2\x80\xA6\\N\"", "\u00E0\u00A0\u2026\u0085"},
      {"description: \"\xC2\xA0 and \xC2\x85\"", "\u00A0 and \u0085"},
      {R"(description: "a\xA0\u0085\L")", "a\u00A0\u0085\u2028"},
      // Outside double quotes a backslash is just a backslash.
      {R"(description: 'a\_b\N')", R"(a\_b\N)"},
      {R"(description: a\_b\N)", R"(a\_b\N)"},
      {"description: |\n  a\\_b\n", "a\\_b\n"},
  };
  for (const auto& [yaml, expected] : cases) {
    EXPECT_EQ(describe("---\n" + yaml + "\n---\n"), expected) << yaml;
  }
}

TEST(FrontMatter, RefusesFrontMatterHoldingCharactersYamlForbids) {
  using namespace std::string_literals;
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"description: a\0b"s, std::nullopt},
      {"description: \"a\0b\""s, std::nullopt},
      {"name: a\0b\ndescription: fine"s, std::nullopt},  // anywhere in the front matter
      {"description: a\x01z", std::nullopt},
      {"description: a\x0Bz", std::nullopt},
      {"description: a\x1Bz", std::nullopt},
      {"description: a\x7Fz", std::nullopt},
      {"description: a\xC2\x80z", std::nullopt},  // C1 controls
      {"description: a\xC2\x9Fz", std::nullopt},
      {"description: a\xEF\xBF\xBEz", std::nullopt},  // noncharacters U+FFFE, U+FFFF
      {"description: a\xEF\xBF\xBFz", std::nullopt},
      {"description: a\xFFz", std::nullopt},  // not UTF-8
      {"name: \xC3\ndescription: fine", std::nullopt},
      {"description: \"\xC3\\_\"", std::nullopt},  // no lead byte may borrow an escape's
      // What the printable set allows.
      {"description: \"a\tb\"", "a\tb"},
      {"description: a\xC2\x85z", "a\u0085z"},
      {"description: a\xEF\xBF\xBDz", "a\uFFFDz"},
      {"description: \xF0\x9F\x98\x80", "\U0001F600"},
      {"\xEF\xBB\xBF"
       "description: after a mark",
       "after a mark"},
      // An escape the file spells out is not a character of the file.
      {R"(description: "a\0b")", "a\0b"s},
  };
  for (const auto& [yaml, expected] : cases) {
    EXPECT_EQ(describe("---\n" + yaml + "\n---\n"), expected) << yaml;
  }
}

TEST(FrontMatter, LimitsTheDescriptionTo65536Bytes) {
  const std::string fits(65536, 'a');
  EXPECT_EQ(describe("---\ndescription: " + fits + "\n---\n"), fits);
  EXPECT_EQ(describe("---\ndescription: " + fits + "a\n---\n"), std::nullopt);
}

TEST(FrontMatter, CountsItsBoundsInclusivelyAndTheDescriptionAsUtf8) {
  const std::string head = "description: x\nfiller: '";
  const std::string tail = "'\n";
  const std::size_t fill = k_front_matter_max_bytes - head.size() - tail.size();
  EXPECT_EQ(describe("---\n" + head + std::string(fill, 'f') + tail + "---\n"), "x");
  EXPECT_EQ(describe("---\n" + head + std::string(fill + 1, 'f') + tail + "---\n"), std::nullopt);
  // An escaped non-breaking space counts as its two UTF-8 bytes.
  const std::string fits(k_description_max_bytes - 2, 'a');
  EXPECT_EQ(describe("---\ndescription: \"" + fits + "\\_\"\n---\n"), fits + "\u00A0");
  EXPECT_EQ(describe("---\ndescription: \"" + fits + "a\\_\"\n---\n"), std::nullopt);
}

TEST(FrontMatter, GivesUpOnOversizedOrHostileYaml) {
  std::string huge =
      "---\ndescription: x\nfiller: '" + std::string(2 * 1024 * 1024, 'f') + "'\n---\n";
  EXPECT_EQ(describe(huge), std::nullopt);
  std::string deep = "---\ndescription: x\nnested: " + std::string(100000, '[') + "\n---\n";
  EXPECT_EQ(describe(deep), std::nullopt);
  std::string aliases = "---\na: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'k'; ++level) {
    std::string previous(1, static_cast<char>(level - 1));
    aliases += std::string(1, level) + ": &" + std::string(1, level) + " [*" + previous + ", *" +
               previous + ", *" + previous + ", *" + previous + "]\n";
  }
  aliases += "description: survives\n---\n";
  EXPECT_EQ(describe(aliases), "survives");
}

}  // namespace front_matter_test
}  // namespace corvane::content_contracts

namespace corvane::content_contracts {
namespace front_matter_test {

// A hand-edited manifest whose front matter cannot be read is named with the line where
// reading stopped; one without front matter, or with a readable one, has no issue.
TEST(FrontMatterIssue, NamesTheLineWhereTheFrontMatterStopsBeingReadable) {
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"---\ndescription: Reads PDFs\n---\nbody", std::nullopt},
      {"---\nname: x\n---\n", std::nullopt},  // readable, only without a description
      {"---\n---\nbody", std::nullopt},       // empty front matter
      {"# Title\n\nno front matter", std::nullopt},
      {"", std::nullopt},
      {"---\nname: x\ndescription: [unclosed\n---\n", 4},  // YAML stops at the closing line
      {"---\nname: x\n  bad: indent: here\n---\n", 3},
      {"---\ndescription: x\n", 1},  // never closed
      {"---\n- a list\n- not a mapping\n---\n", 2},
      {std::string("---\ndescription: a\x01b\n---\n"), 0},  // a character YAML does not allow
      {"\xEF\xBB\xBF---\nkey: [open\n---\n", 3},
      {"---\ndescription: 'open\n---\n", 3},  // the quote runs into the closing line
  };
  for (const auto& [text, line] : cases) {
    const std::optional<FrontMatterIssue> issue = front_matter_issue(text);
    ASSERT_EQ(issue.has_value(), line.has_value()) << text;
    if (line) {
      EXPECT_EQ(issue->line, *line) << text;
    }
  }
}

}  // namespace front_matter_test
}  // namespace corvane::content_contracts
