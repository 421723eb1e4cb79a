/*
 * Checks how source and candidate ids are derived, how relative paths are normalised, and a few
 * small helpers for digests, map differences and cancellation. A provider and key are first
 * reduced to a source class, then class and key give the source id, and that id with a normalised
 * path gives the candidate id. The recorded ids below are shared by several tests, so a change to
 * the derivation shows up both against them and against a separate Python computation. Path
 * failures come back as error text holding the path exactly as it was passed in.
 */
#include "corvane/content_contracts/identifiers.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "corvane/content_contracts/cancellation.hpp"
#include "corvane/content_contracts/source_provider_error.hpp"
#include "test_support.hpp"

namespace corvane::content_contracts {
namespace identifiers_test {

// Each doubled backslash is one byte of the key, so the text that goes into the id is 19 bytes
// long.
constexpr const char* k_windows_key = "C:\\Users\\dev\\skills";
constexpr const char* k_windows_key_id =
    "822c91ef15bed91dabbe20cfd434c22d07e1a430a4a9ba4f14a5b35e8b1450e1";
constexpr const char* k_relative_key_id =
    "e2bf3328c2229a976acc57d98673e1de0ffc5ec8d257e3f485debef6bea1bb02";
// Built on k_windows_key_id, so a change in how source ids are derived changes this value too.
constexpr const char* k_tools_pdf_id =
    "99e89cd62921fbe3bed1418d098e37c57470eafce22d481073f8ec67057dbe7f";

// The three local providers share one id for the same absolute folder because its class replaces
// the provider name. The relative key "skills" keeps its provider name as class and so has an id
// of its own.
TEST(SourceId, MatchesTheRecordedVectors) {
  EXPECT_EQ(std::string(k_windows_key).size(), 19u);
  EXPECT_EQ(source_id("local-directory", k_windows_key), k_windows_key_id);
  EXPECT_EQ(source_id("project-history", k_windows_key), k_windows_key_id);
  EXPECT_EQ(source_id("agent-filesystem", k_windows_key), k_windows_key_id);
  EXPECT_EQ(source_id("local-directory", "skills"), k_relative_key_id);
  auto id = candidate_id(k_windows_key_id, "tools/pdf");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, k_tools_pdf_id);
}

TEST(SourceId, AgreesWithAnIndependentComputation) {
  if (!testing::python_available()) GTEST_SKIP() << "python3 is not installed";
  // Groups are split by "--" and each yields one line, in order. The script is handed the class,
  // not the provider: the absolute keys go in as local-path, while source_id below works that out
  // from local-directory itself.
  const auto lines = testing::run_vectors(
      {"source-id", "local-path", k_windows_key, "--", "source-id", "local-directory", "skills",
       "--", "candidate-id", k_windows_key_id, "tools/pdf", "--", "source-id", "local-path",
       "/home/dev/skills", "--", "source-id", "bundled-skills", "bundle"});
  EXPECT_EQ(lines, (std::vector<std::string>{k_windows_key_id, k_relative_key_id, k_tools_pdf_id,
                                             source_id("local-directory", "/home/dev/skills"),
                                             source_id("bundled-skills", "bundle")}));
}

// A key counts as a local path only if it is fully anchored: a leading slash, a drive with a
// separator, or a server with a share. "C:skills" depends on the drive's current folder and
// "\\server\" has no share, so both keep the provider name. The provider must match exactly, which
// is why local-directory-2 and git keep theirs even for an absolute key.
TEST(SourceId, ClassifiesKeysOfTheLocalProviders) {
  struct Case {
    const char* provider;
    const char* key;
    const char* expected_class;
  };
  const Case cases[] = {
      {"local-directory", "/home/dev/skills", "local-path"},  // POSIX folders are absolute here
      {"project-history", "/home/dev/skills", "local-path"},
      {"agent-filesystem", "/home/dev/skills", "local-path"},
      {"local-directory", "//server/share", "local-path"},
      {"local-directory", "\\\\server\\share", "local-path"},
      {"local-directory", "\\\\?\\C:\\x", "local-path"},
      {"local-directory", "C:/x", "local-path"},
      {"local-directory", "C:skills", "local-directory"},
      {"local-directory", "\\skills", "local-directory"},
      {"local-directory", "\\\\server", "local-directory"},
      {"local-directory", "\\\\server\\", "local-directory"},
      {"local-directory", "skills", "local-directory"},
      {"local-directory", "", "local-directory"},
      {"local-directory-2", "/home/dev/skills", "local-directory-2"},
      {"git", "/home/dev/skills", "git"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(source_class(c.provider, c.key), c.expected_class) << c.provider << " " << c.key;
  }
  EXPECT_NE(source_id("local-directory-2", "/x"), source_id("local-directory", "/x"));
  EXPECT_EQ(source_id("project-history", "/x"), source_id("local-directory", "/x"));
}

TEST(CandidateId, NormalisesThePathFirst) {
  for (const char* path : {"tools//pdf", "tools/./pdf", "tools/pdf/"}) {
    // value_or turns a refusal into an empty id, so a failure is reported with its path instead of
    // reading a missing value.
    EXPECT_EQ(candidate_id(k_windows_key_id, path).value_or(""), k_tools_pdf_id) << path;
  }
  EXPECT_EQ(candidate_id(k_windows_key_id, "../pdf").error(),
            "unsafe source relative path: ../pdf");
}

// Empty and "." components after the first are dropped, so "a/./b" becomes "a/b". Dots inside a
// name are kept, and a colon is harmless unless it follows a single leading letter, as in a drive
// prefix.
TEST(NormalizeSourceRelativePath, KeepsOrCanonicalisesSafePaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/./b", "a/b"}, {"a//b", "a/b"}, {"a/b/", "a/b"},  {".hidden/x", ".hidden/x"},
      {"a..b", "a..b"}, {"a/.", "a"},    {"xy:z", "xy:z"}, {"1:x", "1:x"},
  };
  for (const auto& [input, expected] : cases) {
    auto result = normalize_source_relative_path(input);
    ASSERT_TRUE(result.has_value()) << input;
    EXPECT_EQ(*result, expected);
  }
}

// Any ".." is refused, even in "a/../b", which would stay inside the source. A leading "." is
// refused as well, although the same component is dropped further along.
TEST(NormalizeSourceRelativePath, RefusesUnsafePathsNamingThemAsGiven) {
  for (const char* input :
       {"", "./a", "a/../b", "..", "/a", "C:/a", "C:a", "x:y", "a\\b", ".", "a/..", "./", "//"}) {
    auto result = normalize_source_relative_path(input);
    ASSERT_FALSE(result.has_value()) << input;
    EXPECT_EQ(result.error(), std::string("unsafe source relative path: ") + input);
  }
  auto not_utf8 = normalize_source_relative_path("a/\xff/b");
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error(), "source relative path is not UTF-8: a/\xff/b");
  // The first offending component decides.
  EXPECT_EQ(normalize_source_relative_path("\xff/../x").error(),
            "source relative path is not UTF-8: \xff/../x");
  EXPECT_EQ(normalize_source_relative_path("../\xff").error(),
            "unsafe source relative path: ../\xff");
}

TEST(Sha256Text, IsLowercaseHexOfTheDigest) {
  auto digest = sha256_digest("");
  EXPECT_EQ(hex_digest_text(digest),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CountMapChanges, CountsAddedChangedAndRemovedKeys) {
  using Map = std::map<std::string, std::string>;
  using namespace std::string_literals;
  const Map three = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  EXPECT_EQ(count_map_changes(three, three), (MapChangeCounts{0, 0, 0}));
  EXPECT_EQ(count_map_changes({}, three), (MapChangeCounts{3, 0, 0}));
  EXPECT_EQ(count_map_changes(three, {}), (MapChangeCounts{0, 0, 3}));
  // Against three, "d" is new, "b" went from "1"-style value "2" to "22", and "c" is gone, giving
  // one of each in the order added, changed, removed.
  EXPECT_EQ(count_map_changes(three, Map{{"a", "1"}, {"b", "22"}, {"d", "4"}}),
            (MapChangeCounts{1, 1, 1}));
  // The second value is two bytes long, so values must be compared over their full length and not
  // up to a NUL.
  EXPECT_EQ(count_map_changes(Map{{"k", "v"}}, Map{{"k", "v\0"s}}), (MapChangeCounts{0, 1, 0}));
}

TEST(CancellationFlag, IsSharedByEveryCopyAndStaysCancelled) {
  CancellationFlag flag;
  CancellationFlag copy = flag;
  EXPECT_FALSE(copy.is_cancelled());
  // The lambda holds its own copy, and joining before the next check makes the cancellation
  // visible without a race.
  std::thread([flag] { flag.cancel(); }).join();
  EXPECT_TRUE(copy.is_cancelled());
  copy.cancel();
  EXPECT_TRUE(flag.is_cancelled());
  EXPECT_TRUE(flag.shares_state_with(copy));
  EXPECT_FALSE(flag.shares_state_with(CancellationFlag()));
}

TEST(CancelledProviderError, IsRetryableAndNotAWarning) {
  SourceProviderError error = cancelled_provider_error();
  EXPECT_EQ(error.code, "cancelled");
  EXPECT_EQ(error.message, "source operation cancelled");
  EXPECT_FALSE(error.field.has_value());
  EXPECT_TRUE(error.retryable);
  EXPECT_FALSE(error.warning_only);
  // The progress callback result must hold a value, since an error there would not mean "carry
  // on".
  EXPECT_TRUE(discard_progress(42).has_value());
}

}  // namespace identifiers_test
}  // namespace corvane::content_contracts
