/*
 * Checks the JSON forms of the snapshot history: records that are stored and read back, and
 * replies of the service that are decoded strictly. The stored form gives acceptance times as
 * microseconds, the replies as text. Most cases take a valid text and spoil one thing, then expect
 * the reader to refuse it. Replies must also stay within a size limit.
 */
#include "corvane/host_services/account/history_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::host_services {
namespace history_records_test {

const std::string k_revision = "0123456789abcdef0123456789abcdef01234567";
const std::string k_digest(64, 'c');

// The object's members may come in any order, and time and size may be null. Writing leaves both
// out even when they were read: the 5 does not come back.
TEST(SnapshotAcceptance, ReadsItsWireFormAndWritesOnlyRevisionAndDigest) {
  auto read = json::read_stored_record<sync_contracts::SnapshotAcceptance>(
      R"({"acceptedAtUnixMicros":5,"physicalBytes":null,"snapshotDigest":")" + k_digest +
      R"(","revision":")" + k_revision + R"("})");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(json::to_record_text(*read).value(),
            R"({"revision":")" + k_revision + R"(","snapshotDigest":")" + k_digest + R"("})");
  // The positional form needs all four elements. The same array with one null fewer is refused
  // below, although that element may be null.
  EXPECT_TRUE(json::read_stored_record<sync_contracts::SnapshotAcceptance>(R"([")" + k_revision +
                                                                           R"(","d",null,null])")
                  .has_value());
  for (const std::string& bad :
       {R"([")" + k_revision + R"(","d",null])", R"({"revision":")" + k_revision + R"("})",
        R"({"revision":")" + k_revision + R"(","snapshotDigest":"d","extra":1})"}) {
    EXPECT_FALSE(json::read_stored_record<sync_contracts::SnapshotAcceptance>(bad).has_value())
        << bad;
  }
}

TEST(HistoryRecords, RevisionsMustBeGitObjectIds) {
  // An id has 40 or 64 lower-case hex digits and is not all zeros; 39 zeros and a 1 will do.
  // Lengths 39 and 41 fail, and so does a single capital letter.
  const std::pair<std::string, bool> cases[] = {
      {k_revision, true},
      {std::string(64, 'f'), true},
      {std::string(39, '0') + "1", true},
      {std::string(40, '0'), false},
      {std::string(64, '0'), false},
      {k_revision.substr(0, 39), false},
      {k_revision + "8", false},
      {"A" + k_revision.substr(1), false},
  };
  for (const auto& [revision, accepted] : cases) {
    const std::string text = R"({"revision":")" + revision +
                             R"(","snapshotDigest":"d",)"
                             R"("acceptedAtUnixMicros":1,"current":true})";
    auto read = json::read_stored_record<SnapshotHistoryVersion>(text);
    EXPECT_EQ(read.has_value(), accepted) << revision;
    // The second condition guards error(), which may be read only when there is no value.
    if (!accepted && !read.has_value()) {
      EXPECT_NE(read.error().message.find("snapshot_git_revision_invalid"), std::string::npos);
    }
  }
}

// The text is compared whole, so the order of the keys is part of the stored form; a new or moved
// member changes it.
TEST(HistoryRecords, VersionAndLookupWriteTheirKeysInOrder) {
  SnapshotHistoryLookup lookup{
      std::string(64, 'a'), 3,
      SnapshotHistoryVersion{k_revision, k_digest, 1700000000000000, true}};
  const std::string text = json::to_record_text(lookup).value();
  EXPECT_EQ(text, R"({"accountId":")" + std::string(64, 'a') +
                      R"(","generation":3,"version":{"revision":")" + k_revision +
                      R"(","snapshotDigest":")" + k_digest +
                      R"(","acceptedAtUnixMicros":1700000000000000,"current":true}})");
  EXPECT_EQ(json::read_stored_record<SnapshotHistoryLookup>(text).value(), lookup);
  // Unlike in the acceptance record, the time must be present here, and current may not be null.
  for (const std::string& bad :
       {R"({"revision":")" + k_revision +
            R"(","snapshotDigest":"d","acceptedAtUnixMicros":1,)"
            R"("current":null})",
        R"({"revision":")" + k_revision + R"(","snapshotDigest":"d","current":true})"}) {
    EXPECT_FALSE(json::read_stored_record<SnapshotHistoryVersion>(bad).has_value()) << bad;
  }
}

// The cursor is raw JSON, so a string brings its own quotes and null can be passed too. Extra
// lands in the page after the cursor, version_extra inside the single version; both begin with a
// comma.
std::string page_text(const std::string& next_cursor, const std::string& extra = "",
                      const std::string& version_extra = "") {
  return R"({"accountId":"a","generation":1,"versions":[{"revision":")" + k_revision +
         R"(","snapshotDigest":"d","acceptedAt":"2024-01-01T00:00:00Z","current":true)" +
         version_extra + R"(}],"nextCursor":)" + next_cursor + extra + "}";
}

TEST(HistoryReplies, PageAndLookupAreDecodedStrictly) {
  auto page = parse_history_page_json(page_text(R"("")"));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->versions.at(0).accepted_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ(page->next_cursor, "");
  // The cursor must be a string: the empty string is read, null is not.
  EXPECT_EQ(parse_history_page_json(page_text("null")).error(), "invalid_json");
  EXPECT_EQ(parse_history_page_json(page_text(R"("")", R"(,"more":1)")).error(), "invalid_json");
  EXPECT_EQ(parse_history_page_json(page_text(R"("")", "", R"(,"size":1)")).error(),
            "invalid_json");
  // The version already has "current", so this repeats a known member; the case before adds an
  // unknown one.
  EXPECT_EQ(parse_history_page_json(page_text(R"("")", "", R"(,"current":false)")).error(),
            "invalid_json");
  // Blank space may follow the page, but a second JSON value may not.
  EXPECT_EQ(parse_history_page_json(page_text(R"("")") + " {}").error(), "invalid_json");
  EXPECT_TRUE(parse_history_page_json(page_text(R"("")") + "\n").has_value());

  const std::string text = page_text(R"("")");
  // Blanks fill the page up to 1048576 bytes, so it stays valid JSON and size alone decides. One
  // more blank gives its own error, not invalid_json.
  const std::string exact = text + std::string(1048576 - text.size(), ' ');
  EXPECT_TRUE(parse_history_page_json(exact).has_value());
  EXPECT_EQ(parse_history_page_json(exact + " ").error(), "metadata_too_large");

  // The time "x" is accepted: decoding keeps the text and does not check that it is a date.
  auto lookup = parse_history_lookup_json(
      R"({"accountId":"a","generation":2,"version":{"revision":")" + k_revision +
      R"(","snapshotDigest":"d","acceptedAt":"x","current":false}})");
  ASSERT_TRUE(lookup.has_value());
  EXPECT_EQ(lookup->generation, 2u);
  EXPECT_EQ(parse_history_lookup_json(R"({"accountId":"a","generation":2})").error(),
            "invalid_json");
}

// A reply must be one complete record. Repeated, extra or missing members, trailing text, null and
// a negative generation all fail, while the positional [7] is read like the object.
TEST(RepositoryReplies, AreReadWhole) {
  EXPECT_EQ(parse_current_json(R"({"generation":7})")->generation, 7u);
  EXPECT_EQ(parse_current_json("[7]")->generation, 7u);
  for (const char* bad : {R"({"generation":7,"generation":7})", R"({"generation":7} x)",
                          R"({"generation":-1})", R"({"generation":null})", R"([7,8])", "{}"}) {
    EXPECT_FALSE(parse_current_json(bad).has_value()) << bad;
  }
  EXPECT_TRUE(parse_prepared_json(R"({"gitUri":"u","branch":"main","generation":1})").has_value());
  // Without the branch, the prepared reply is refused and no default is filled in.
  EXPECT_FALSE(parse_prepared_json(R"({"gitUri":"u","generation":1})").has_value());
  EXPECT_FALSE(
      parse_prepared_json(R"({"gitUri":"u","branch":"main","generation":1,"x":0})").has_value());
}

}  // namespace history_records_test
}  // namespace corvane::host_services
