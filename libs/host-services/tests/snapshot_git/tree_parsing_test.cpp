/*
 * Feeds hand-built Git output to the snapshot parsers and checks both what they accept and which
 * error code they give for the rest. Tree listings are put together from NUL-terminated records,
 * while object headers, size lists and batch answers are written as plain strings around two fixed
 * ids. Limits are tested as pairs, one input exactly at the limit and one just past it, so an
 * off-by-one shows up on either side. The last test applies the same path and entry limits to a
 * snapshot about to be written.
 */
#include <gtest/gtest.h>

#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/host_services/snapshot_git/tree_reading.hpp"
#include "snapshot_test_support.hpp"

namespace corvane::host_services {
namespace tree_parsing_test {

using testing::code_of;

// Both ids are 40 lower-case hex digits, the form the parsers accept, and they differ so that a
// mix-up of objects is noticed.
const std::string k_id = std::string(39, 'a') + "1";
const std::string k_other_id = std::string(39, 'b') + "2";

// Builds one listing record: mode, type and id parted by single spaces, a tab, the path, and a
// closing NUL. The NUL is pushed as a character because a string literal appended as a C string
// would end before it.
std::string record(std::string_view mode, std::string_view type, std::string_view id,
                   std::string_view path) {
  std::string text = std::string(mode) + " " + std::string(type) + " " + std::string(id) + "\t";
  text += path;
  text.push_back('\0');
  return text;
}

std::string file_record(std::string_view path) { return record("100644", "blob", k_id, path); }

// Joins segments with slashes, so 3 gives "a/a/a". The first segment is there from the start,
// which is why the loop begins at 1; a count of 0 gives "a" as well.
std::string nested_path(std::size_t segments) {
  std::string path = "a";
  for (std::size_t i = 1; i < segments; ++i) path += "/a";
  return path;
}

class TreeParsingTest : public ::testing::Test {
 protected:
  SnapshotGitResult<std::vector<TreeFileEntry>> parse(std::string_view bytes) {
    return parse_tree_listing(bytes, checks_);
  }
  testing::TestFormatChecks checks_;
};

TEST_F(TreeParsingTest, FilesComeInListingOrderWithTheirFlagsAndDirectoriesYieldNothing) {
  // The two extra NULs form empty records between real ones, and the parser has to skip them. The
  // tree record is accepted because a file below "skills/" follows it.
  std::string listing = record("040000", "tree", k_other_id, "skills") +
                        record("100755", "blob", k_id, "skills/run.sh") + std::string(2, '\0') +
                        file_record("a.md");
  auto entries = parse(listing);
  ASSERT_TRUE(entries) << entries.error().text();
  EXPECT_EQ(*entries,
            (std::vector<TreeFileEntry>{{"skills/run.sh", k_id, true}, {"a.md", k_id, false}}));
}

struct ListingCase {
  const char* name;
  std::string listing;
  const char* result;
};

class ListingRuleTest : public TreeParsingTest,
                        public ::testing::WithParamInterface<ListingCase> {};

TEST_P(ListingRuleTest, RefusesWhatNoSnapshotTreeHolds) {
  EXPECT_EQ(code_of(parse(GetParam().listing)), GetParam().result);
}

// Each case breaks one rule. In DirectoryWithOnlyASiblingFile, "a.txt" and "ab/c" both begin with
// "a" but not with "a/", so a plain prefix comparison would wrongly take the directory for a
// filled one. An id of the wrong form gives the revision error and an unsafe path the snapshot
// error, so those cases also fix which code wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListingRuleTest,
    ::testing::Values(
        ListingCase{"SymbolicLink", record("120000", "blob", k_id, "link"),
                    "snapshot_git_tree_invalid"},
        ListingCase{"Submodule", record("160000", "commit", k_id, "module"),
                    "snapshot_git_tree_invalid"},
        ListingCase{"ModeAndTypeDisagree", record("100644", "tree", k_id, "x"),
                    "snapshot_git_tree_invalid"},
        ListingCase{"EmptyDirectory", record("040000", "tree", k_id, "empty"),
                    "snapshot_git_tree_invalid"},
        ListingCase{
            "DirectoryWithOnlyASiblingFile",
            record("040000", "tree", k_id, "a") + file_record("a.txt") + file_record("ab/c"),
            "snapshot_git_tree_invalid"},
        ListingCase{"RepeatedPath", file_record("x") + file_record("x"),
                    "snapshot_git_tree_invalid"},
        ListingCase{"PathAsFileAndDirectory",
                    record("040000", "tree", k_id, "x") + file_record("x/y") + file_record("x"),
                    "snapshot_git_tree_invalid"},
        ListingCase{"TwoFields", std::string("100644 blob\tx") + '\0', "snapshot_git_tree_invalid"},
        ListingCase{"DoubleSpace", std::string("100644  blob ") + k_id + "\tx" + '\0',
                    "snapshot_git_tree_invalid"},
        ListingCase{"NoTab", std::string("100644 blob ") + k_id + " x" + '\0',
                    "snapshot_git_tree_invalid"},
        ListingCase{"NotUtf8", file_record("caf\xe9"), "snapshot_git_tree_invalid"},
        ListingCase{"UpperCaseId", record("100644", "blob", std::string(40, 'A'), "x"),
                    "snapshot_git_revision_invalid"},
        ListingCase{"ZeroId", record("040000", "tree", std::string(40, '0'), "x"),
                    "snapshot_git_revision_invalid"},
        ListingCase{"UnsafePath", file_record("notes/.git/config"),
                    "invalid_snapshot: unsafe_path"},
        ListingCase{"ParentSegment", file_record("../x"), "invalid_snapshot: unsafe_path"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TreeParsingTest, PathsMayHoldUpTo128Segments) {
  EXPECT_TRUE(parse(file_record(nested_path(128))));
  EXPECT_EQ(code_of(parse(file_record(nested_path(129)))), "snapshot_git_resource_limit");
}

TEST_F(TreeParsingTest, ATreeMayHoldUpTo100000Paths) {
  // The directory counts towards the limit: 1 + 99,999 files makes exactly 100,000 paths, and
  // "one-more" is the first too many.
  std::string listing = record("040000", "tree", k_other_id, "d");
  for (int i = 0; i < 99'999; ++i) listing += file_record("d/f" + std::to_string(i));
  EXPECT_TRUE(parse(listing));
  listing += file_record("one-more");
  EXPECT_EQ(code_of(parse(listing)), "snapshot_git_resource_limit");
}

struct HeaderCase {
  std::string line;
  // Empty when the line has to be refused.
  std::optional<std::uint64_t> size;
};

// The size is an unsigned 64-bit number, so 18446744073709551615 is the largest that fits and the
// next one up must be refused rather than wrap to 0. A leading plus sign is allowed, but a sign
// alone, a minus sign or trailing text is not. A header for another id fails even when it is well
// formed.
TEST(ObjectHeaderTest, ReadsTheSizeOfTheExpectedBlob) {
  const std::vector<HeaderCase> cases = {
      {k_id + " blob 5", 5},
      {k_id + " blob +5", 5},
      {k_id + " blob 0", 0},
      {k_id + " blob 18446744073709551615", 18'446'744'073'709'551'615u},
      {k_id + " blob 18446744073709551616", std::nullopt},
      {k_id + " blob +", std::nullopt},
      {k_id + " blob ", std::nullopt},
      {k_id + " blob -5", std::nullopt},
      {k_id + " blob 1e3", std::nullopt},
      {k_id + " blob 5 extra", std::nullopt},
      {k_id + " tree 5", std::nullopt},
      {k_other_id + " blob 5", std::nullopt},
      {k_id + " missing", std::nullopt},
  };
  for (const auto& c : cases) {
    auto size = parse_object_header(c.line, k_id);
    if (c.size) {
      EXPECT_EQ(size, *c.size) << c.line;
    } else {
      EXPECT_EQ(code_of(size), "snapshot_git_tree_invalid") << c.line;
    }
  }
}

TEST(ObjectSizesTest, SizesAreSummedUpToTheSnapshotLimitBeforeAnyContentIsRead) {
  std::vector<TreeFileEntry> two = {{"a", k_id, false}, {"b", k_other_id, false}};
  // The first line ends in CR LF and the second in LF alone, so both endings are covered by each
  // sum.
  auto lines = [](std::uint64_t a, std::uint64_t b) {
    return k_id + " blob " + std::to_string(a) + "\r\n" + k_other_id + " blob " +
           std::to_string(b) + "\n";
  };
  // 268,435,455 + 1 is exactly 256 MiB and passes; one byte more does not.
  EXPECT_EQ(sum_object_sizes(lines(268'435'455, 1), two), 268'435'456u);
  EXPECT_EQ(code_of(sum_object_sizes(lines(268'435'455, 2), two)), "snapshot_git_resource_limit");
  // In 64 bits this sum wraps to 0, which would pass a check made only after adding.
  EXPECT_EQ(code_of(sum_object_sizes(lines(1, 18'446'744'073'709'551'615u), two)),
            "snapshot_git_resource_limit");
  EXPECT_EQ(code_of(sum_object_sizes(k_id + " blob 1\n" + k_other_id + " missing\n", two)),
            "snapshot_git_tree_invalid");
  // There must be one line for each entry: one too few, one too many and stray bytes after the
  // last are all refused.
  EXPECT_EQ(code_of(sum_object_sizes(k_id + " blob 1\n", two)), "snapshot_git_tree_invalid");
  EXPECT_EQ(code_of(sum_object_sizes(lines(1, 1) + "extra\n", two)), "snapshot_git_tree_invalid");
  EXPECT_EQ(code_of(sum_object_sizes(lines(1, 1) + "\xff", two)), "snapshot_git_tree_invalid");
  EXPECT_EQ(sum_object_sizes("", {}), 0u);
}

TEST(BatchObjectsTest, EveryObjectIsItsHeaderItsBytesAndALineFeed) {
  std::vector<TreeFileEntry> entries = {{"a", k_id, true}, {"b", k_other_id, false}};
  // "ab\n" is the three bytes of content, so the line feed after it is the separator and not part
  // of the file. The empty object has its separator directly after the header.
  std::string answer = k_id + " blob 3\nab\n\n" + k_other_id + " blob 0\n\n";
  auto files = parse_batch_objects(answer, entries);
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_EQ(*files, (SnapshotFileMap{{"a", {"ab\n", true}}, {"b", {"", false}}}));

  // The answer must be used up exactly: a leftover byte, a wrong separator or an absent second
  // object fails the whole parse.
  EXPECT_EQ(code_of(parse_batch_objects(answer + "x", entries)), "snapshot_git_tree_invalid");
  EXPECT_EQ(code_of(parse_batch_objects(k_id + " blob 3\nab\nX", entries)),
            "snapshot_git_tree_invalid");
  EXPECT_EQ(code_of(parse_batch_objects(k_id + " blob 3\nab\n\n", entries)),
            "snapshot_git_tree_invalid");
  EXPECT_EQ(code_of(parse_batch_objects(k_id + " missing\n", entries)),
            "snapshot_git_tree_invalid");
  // The size is held against the limit before the content is looked for.
  EXPECT_EQ(code_of(parse_batch_objects(k_id + " blob 268435457\n", entries)),
            "snapshot_git_resource_limit");
  // A size exactly at the limit passes that check, so the error now comes from the absent content.
  // The different code shows the order of the two checks.
  EXPECT_EQ(code_of(parse_batch_objects(k_id + " blob 268435456\n", entries)),
            "snapshot_git_tree_invalid");
  // The ids are asked for in entry order, which is also the order parse_batch_objects expects in
  // the answer.
  EXPECT_EQ(object_request_lines(entries), k_id + "\n" + k_other_id + "\n");
}

TEST(SnapshotTreeLimitsTest, PathsEntriesAndBytesOfASnapshotToWrite) {
  testing::TestFormatChecks checks;
  auto limits_of = [&](const SnapshotFileMap& files, SnapshotTreeLimits limits = {}) {
    return code_of(check_snapshot_tree_limits(files, checks, limits));
  };
  EXPECT_EQ(limits_of({{nested_path(128), {}}}), "ok");
  EXPECT_EQ(limits_of({{nested_path(129), {}}}), "snapshot_git_resource_limit");
  EXPECT_EQ(limits_of({{"a//b", {}}}), "invalid_snapshot: unsafe_path");

  // 99,999 files and their one directory are 100,000 entries.
  SnapshotFileMap many;
  for (int i = 0; i < 99'999; ++i) many.emplace("d/f" + std::to_string(i), SnapshotFile{});
  EXPECT_EQ(limits_of(many), "ok");
  // A file at the root adds no directory, so the count goes from 100,000 to 100,001.
  many.emplace("top", SnapshotFile{});
  EXPECT_EQ(limits_of(many), "snapshot_git_resource_limit");

  SnapshotTreeLimits small;
  // The byte limit is for all contents together: 5 + 5 = 10 passes, 5 + 6 = 11 does not.
  small.max_bytes = 10;
  EXPECT_EQ(limits_of({{"a", {"12345", false}}, {"b", {"67890", false}}}, small), "ok");
  EXPECT_EQ(limits_of({{"a", {"12345", false}}, {"b", {"678901", false}}}, small),
            "snapshot_git_resource_limit");
}

}  // namespace tree_parsing_test
}  // namespace corvane::host_services
