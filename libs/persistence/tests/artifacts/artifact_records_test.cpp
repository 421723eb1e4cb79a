/*
 * Exercises the checks that stand between a journal record and the disk: operation ids, artifact
 * hashes, relative paths, staged and removal records, entry staging folders and recorded file
 * identities. Ids and hashes are checked as plain text, and a record then has to name the store's
 * own folders under the given root. The removal and identity tests work on real files in a
 * temporary folder, because their results depend on what the disk holds. Failures come back as
 * values, and the tests compare their wording, so rewording a message breaks them.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"

namespace corvane::persistence {
namespace artifact_records_test {

using testing::read_file;
using testing::TempDir;

const std::string k_hex64 = std::string(64, 'a');

TEST(ArtifactRecords, OperationIdAcceptsOnlyPlainAsciiNames) {
  EXPECT_TRUE(check_operation_id("Op_1-z"));
  // The empty text, dots, spaces, both kinds of slash and non-ASCII letters are refused. An id
  // becomes a folder name under `.staging` and `.entries`, so one that held a separator or ".."
  // would name some other folder.
  for (const char* bad : {"", "a.b", "a b", "a/b", "\xc3\xa9t\xc3\xa9", "..", "a\\b"}) {
    auto checked = check_operation_id(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message(), "artifact operation failed: unsafe operation identifier");
  }
}

TEST(ArtifactRecords, ArtifactHashAcceptsBothLowercaseFormsAndNothingElse) {
  EXPECT_TRUE(check_artifact_hash(k_hex64));
  // A hash is 64 lowercase hex digits, with or without "v2-" in front. Length alone does not
  // decide: "v2-" plus 61 digits and "../" plus 61 digits are both 64 characters long, like a
  // plain hash, and are still refused.
  EXPECT_TRUE(check_artifact_hash("v2-" + k_hex64));
  // Upper-case digits would pass the exact-text reference checks for a referenced hash and then
  // name its folder on a file system that folds case.
  for (const std::string& bad :
       {"V2-" + k_hex64, std::string(64, 'F'), "v2-" + std::string(32, 'a') + std::string(32, 'B'),
        std::string(63, 'a'), std::string(65, 'a'), "v2-" + std::string(63, 'a'),
        "v2-" + std::string(61, 'a'), std::string("v2"), "v2-" + std::string(63, 'a') + "g",
        "../" + std::string(61, 'a')}) {
    auto checked = check_artifact_hash(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message(), "artifact operation failed: invalid artifact hash");
  }
}

TEST(ArtifactRecords, ArtifactPathsMustBeRelativePlainNames) {
  // An inner "." and doubled or trailing separators are tolerated, whereas "./a" in the list below
  // is refused for its leading dot.
  for (const char* good : {"a", "a/b", "a//b/", "a/./b", "SKILL.md"}) {
    EXPECT_TRUE(validate_artifact_path(good)) << good;
  }
  for (const char* bad : {"", "/etc", "../x", "a/../b", "./a", "a\\b"}) {
    auto checked = validate_artifact_path(bad);
    ASSERT_FALSE(checked) << bad;
    // The message ends with the path as it was given, so for the empty path it ends in a space.
    EXPECT_EQ(checked.error().message(),
              std::string("artifact operation failed: unsafe artifact path ") + bad);
  }
  // The explicit length 3 keeps the zero byte inside the string. Built from the literal alone, the
  // text would stop at "a", which is a valid path.
  EXPECT_FALSE(validate_artifact_path(std::string("a\0b", 3)));
}

TEST(ArtifactRecords, RecordValidationTiesPathsToTheStoresOwnFolders) {
  const std::filesystem::path root = "/store/content";
  const std::string hash = "v2-" + k_hex64;
  // The baseline record: the staged path ends in the operation id and the final path in the hash.
  // The variants below are copies of it with one path changed, so a refusal can be traced to that
  // path.
  StagedArtifact good{"op", hash, root / ".staging" / "op", root / "sha256" / hash};
  EXPECT_TRUE(validate_staged_artifact(root, good));

  StagedArtifact trailing = good;
  // The doubled and trailing separators name the same folder. Comparing two
  // `std::filesystem::path` values would not be enough here, since a trailing slash adds an empty
  // last element and makes them unequal.
  trailing.staged_path = "/store//content/.staging/op/";
  EXPECT_TRUE(validate_staged_artifact(root, trailing));

  StagedArtifact cased = good;
  // Folder names are compared with their case, even where a file system would take `SHA256` and
  // `sha256` for one folder.
  cased.final_path = root / "SHA256" / hash;
  EXPECT_EQ(validate_staged_artifact(root, cased).error().message(),
            "artifact operation failed: artifact operation escapes private storage");

  StagedArtifact removal_path = good;
  removal_path.staged_path = root / ".removals" / "op";
  EXPECT_EQ(validate_staged_artifact(root, removal_path).error().message(),
            "artifact operation failed: artifact operation escapes private storage");
  // The two validators are not interchangeable: staging refuses a path under `.removals`, and
  // removal refuses the baseline record, whose path lies under `.staging`. Each has its own
  // message.
  EXPECT_EQ(validate_artifact_removal(root, good).error().message(),
            "artifact operation failed: artifact removal escapes private storage");

  StagedArtifact escaping = good;
  // Resolved by its components, this path is `/store/home`, outside the root, although its text
  // begins with the staging folder.
  escaping.staged_path = root / ".staging" / ".." / ".." / "home";
  EXPECT_FALSE(validate_staged_artifact(root, escaping));

  // Both the id and the hash are bad here. The id is reported, which fixes the order of the
  // checks.
  StagedArtifact both_bad{"a b", "zz", good.staged_path, good.final_path};
  EXPECT_EQ(validate_staged_artifact(root, both_bad).error().message(),
            "artifact operation failed: unsafe operation identifier");
}

TEST(ArtifactRecords, EntryStagingPathsAndTheirRemoval) {
  TempDir dir;
  EXPECT_EQ(entry_staging_path(dir.path(), "op", 0).filename(), "0");
  EXPECT_EQ(entry_staging_path(dir.path(), "op", 12), dir.path() / ".entries" / "op" / "12");
  // The result is the error, if there was one, so an empty optional means success. A staging
  // folder that was never made counts as removed.
  EXPECT_EQ(remove_entry_staging(dir.path(), "op"), std::nullopt);
  testing::write_file(entry_staging_path(dir.path(), "op", 3) / "SKILL.md", "x");
  EXPECT_EQ(remove_entry_staging(dir.path(), "op"), std::nullopt);
  // Removal takes the operation's whole folder, not just the numbered folder 3 that was filled.
  EXPECT_FALSE(std::filesystem::exists(dir / ".entries/op"));
}

// The operation id comes back from a journal row: one that climbs out of `.entries` must not
// take the store's artifacts, or anything beside the store, with it.
TEST(ArtifactRecords, EntryStagingRemovalRefusesAnIdThatLeavesItsFolder) {
  TempDir dir;
  const std::filesystem::path root = dir.path() / "content";
  testing::write_file(root / "sha256/abc/SKILL.md", "kept");
  testing::write_file(dir.path() / "state.db", "kept");
  // With `.entries` present, the bad ids would lead to real folders: ".." to the content root,
  // "../.." to the temporary folder around it, and the empty id to `.entries` itself. A refusal
  // can then not be mistaken for a path that was not found.
  std::filesystem::create_directories(root / ".entries/other");
  for (const char* id : {"..", "../..", "../sha256", "", "a/b"}) {
    EXPECT_EQ(remove_entry_staging(root, id),
              std::optional<std::string>("artifact operation failed: unsafe operation identifier"))
        << id;
  }
  EXPECT_EQ(read_file(root / "sha256/abc/SKILL.md"), "kept");
  EXPECT_EQ(read_file(dir.path() / "state.db"), "kept");
}

TEST(ArtifactRecords, RecordedIdentityMatchesOnlyTheSameObject) {
  TempDir dir;
  std::filesystem::create_directory(dir / "entry");
  // Nothing recorded and nothing on disk agree with each other, so this is a match.
  EXPECT_EQ(recorded_identity_matches(dir / "missing", std::nullopt), true);

  auto recorded = entry_identity_text_of_path(dir / "entry");
  ASSERT_TRUE(recorded);
  // The result holds either a bool or an error. Comparing it with `true` or `false` demands an
  // actual answer, while EXPECT_FALSE on the result itself, as used at the end of this test,
  // demands an error.
  EXPECT_EQ(recorded_identity_matches(dir / "entry", *recorded), true);

  // Replaced by a new folder of the same name: ext4 may hand it the same inode number.
  std::filesystem::remove(dir / "entry");
  std::filesystem::create_directory(dir / "entry");
  EXPECT_EQ(recorded_identity_matches(dir / "entry", *recorded), false);

  // Text left over after the record is an error, not a mismatch, although the folder at this path
  // is already a different one.
  auto trailing = recorded_identity_matches(dir / "entry", *recorded + " x");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().find("trailing characters"), std::string::npos);
  // An identity was recorded but the path is gone: this is an error, unlike the case above where
  // nothing had been recorded.
  EXPECT_FALSE(recorded_identity_matches(dir / "missing", *recorded));
}

TEST(ArtifactRecords, IdentityWithoutBirthTimeComparesDeviceAndInode) {
  TempDir dir;
  std::filesystem::create_directory(dir / "entry");
  auto identity = platform::read_file_identity(dir / "entry");
  ASSERT_TRUE(identity);
  // Doubled braces are how fmt writes a literal brace, so device 1 and inode 2 would give
  // {"device":1,"inode":2}.
  std::string legacy =
      fmt::format("{{\"device\":{},\"inode\":{}}}", identity->device, identity->inode);
  EXPECT_EQ(recorded_identity_matches(dir / "entry", legacy), true);
}

TEST(ArtifactRecords, RecordedIdentityTextIsReadByTheStoredRecordReader) {
  TempDir dir;
  std::filesystem::create_directory(dir / "entry");
  auto identity = platform::read_file_identity(dir / "entry");
  ASSERT_TRUE(identity);
  const auto device = identity->device;
  const auto inode = identity->inode;
  const auto birth = identity->birth_time_ns;

  struct Case {
    std::string text;
    std::string error;  // empty: reads and matches
  };
  // Objects are read in any field order with unknown fields skipped, and arrays by position with
  // the birth time optional. A null birth time counts as absent, but a null device does not.
  // Repeating a field is an error even when both values are equal.
  const std::vector<Case> cases = {
      {fmt::format(R"({{"inode":{},"device":{},"extra":[1,{{}}]}})", inode, device), ""},
      {fmt::format("[{},{}]", device, inode), ""},
      {fmt::format("[{},{},{}]", device, inode, birth), ""},
      {fmt::format(R"({{"device":{},"inode":{},"birth_time":null}})", device, inode), ""},
      {fmt::format(R"({{"device":null,"inode":{}}})", inode), "invalid type: null"},
      {fmt::format(R"({{"device":{}}})", device), "missing field `inode`"},
      {fmt::format(R"({{"device":-1,"inode":{}}})", inode), "invalid value: integer `-1`"},
      {fmt::format(R"({{"device":{0},"device":{0},"inode":{1}}})", device, inode), "duplicate"},
      {"\"entry\"", "invalid type: string"},
  };
  for (const Case& c : cases) {
    auto matched = recorded_identity_matches(dir / "entry", c.text);
    if (c.error.empty()) {
      EXPECT_EQ(matched, true) << c.text;
    } else {
      ASSERT_FALSE(matched) << c.text;
      // The expected text is only a part of the message, so the reader may add details such as a
      // position around it.
      EXPECT_NE(matched.error().find(c.error), std::string::npos)
          << c.text << ": " << matched.error();
    }
  }
}

}  // namespace artifact_records_test
}  // namespace corvane::persistence
