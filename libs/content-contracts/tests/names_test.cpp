/*
 * Checks three text functions against fixed UTF-8 inputs: name_key, which builds a key for
 * comparing names, normalize_name, which trims and composes, and unicode_lowercase. The inputs are
 * spelled as escaped bytes, so look-alike and invisible characters stay distinct in the source.
 * name_key merges spellings that normalize_name keeps apart, such as upper and lower case or the
 * fi ligature and its two letters.
 */
#include "corvane/content_contracts/names.hpp"

#include <gtest/gtest.h>

namespace corvane::content_contracts {
namespace names_test {

TEST(NameKey, FoldsCaseWidthSpaceAndIgnorables) {
  const NameKey key = name_key("skill");
  EXPECT_EQ(key, "skill");
  for (const char* name : {
           "Skill", " skill ", "SKILL",
           "\xEF\xBC\xB3\xEF\xBD\x8B\xEF\xBD\x89\xEF\xBD\x8C\xEF\xBD\x8C",
           "sk\xC2\xADill",              // soft hyphen
           "\xE3\x80\x80Skill\xC2\xA0",  // ideographic space and no-break space
           "ski\xE2\x80\x8Bll",          // zero-width space
       }) {
    EXPECT_EQ(name_key(name), key) << name;
  }
}

TEST(NameKey, UsesFullCaseFoldingAndCanonicalEquivalence) {
  // The literal is split because "e" is a hex digit: written in one piece, the escape for the
  // second byte of ß would swallow it.
  EXPECT_EQ(name_key("Stra\xC3\x9F"
                     "e"),
            name_key("STRASSE"));
  EXPECT_EQ(name_key("Stra\xC3\x9F"
                     "e"),
            "strasse");
  EXPECT_EQ(name_key("caf\xC3\xA9"), name_key("cafe\xCC\x81"));  // é vs e + U+0301
  EXPECT_EQ(name_key("\xEF\xAC\x81le"), "file");                 // ligature ﬁ
  EXPECT_EQ(name_key("\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91"),
            name_key("\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"));  // ΣΟΦΙΑ, σοφια
}

TEST(NameKey, IsEmptyForNamesWithoutUsableCharacters) {
  EXPECT_EQ(name_key(""), "");
  EXPECT_EQ(name_key(" \t\n\xE2\x80\x83"), "");
  EXPECT_EQ(name_key("\xC2\xAD\xE2\x80\x8B"), "");
}

TEST(NameKey, ReadsInvalidBytesAsReplacementCharacters) {
  // The byte FF never occurs in UTF-8. It becomes U+FFFD instead of being dropped, so this key
  // differs from that of plain "a".
  EXPECT_EQ(name_key("a\xff"), "a\xEF\xBF\xBD");
}

TEST(NormalizeName, TrimsAndComposesWithoutFoldingCase) {
  EXPECT_EQ(normalize_name("  SKILL "), "SKILL");
  EXPECT_NE(normalize_name("SKILL"), normalize_name("skill"));
  EXPECT_EQ(normalize_name("e\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(normalize_name(" \xE3\x80\x80 "), "");
  // Compatibility forms stay.
  EXPECT_EQ(normalize_name("\xEF\xAC\x81"), "\xEF\xAC\x81");
}

// Sigma takes its final form when a letter precedes it and none follows, looking past ignorable
// characters: in ΟΣ'Ο the search crosses the apostrophe and finds Ο, so the sigma stays medial.
TEST(UnicodeLowercase, MapsFullyWithTheFinalSigmaRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"Docs/README.md", "docs/readme.md"},
      {"\xC3\x84rger", "\xC3\xA4rger"},                            // Ä
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                     // İ → i + U+0307
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},                    // ΟΣ → ος (final)
      {"\xCE\x9F\xCE\xA3\xCE\x9F", "\xCE\xBF\xCF\x83\xCE\xBF"},    // ΟΣΟ → οσο
      {"\xCE\xA3", "\xCF\x83"},                                    // a lone Σ is not final
      {"\xCE\x9F\xCE\xA3/x", "\xCE\xBF\xCF\x82/x"},                // "/" ends the word
      {"\xCE\x9F\xCE\xA3'\xCE\x9F", "\xCE\xBF\xCF\x83'\xCE\xBF"},  // apostrophe is ignorable
      {"\xCE\x9F'\xCE\xA3", "\xCE\xBF'\xCF\x82"},
      {"Stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e"},                             // lowercase keeps ß
      {"\xE2\x85\xA0", "\xE2\x85\xB0"},  // Roman numeral one
      {"a\xffZ", "a\xffz"},              // undecodable bytes pass through
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(unicode_lowercase(input), expected) << input;
  }
}

}  // namespace names_test
}  // namespace corvane::content_contracts
