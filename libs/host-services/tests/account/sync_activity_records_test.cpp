/*
 * Checks the JSON form of a sync activity in both directions: which texts the parser takes, which
 * it refuses, and the exact text the serializer writes. Most cases start from activity(), which
 * builds a whole record with its six keys in written order and lets a test swap in raw JSON for
 * the report, the problem or the failure count. reads() reduces parsing to accepted or refused,
 * and tests that care about the reason compare the error string instead.
 */
#include "corvane/host_services/account/sync_activity_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::host_services {
namespace sync_activity_records_test {

// Forty lowercase hex digits pass as a revision; forty zeros or forty uppercase letters are
// refused in ReportReadingRules.
const std::string k_revision(40, 'b');
const std::string k_acceptance =
    R"({"revision":")" + std::string(40, 'b') + R"(","snapshotDigest":"d"})";
// The keys stand in the order serialize_sync_owner writes them, because the first test compares
// this text for equality.
const std::string k_owner = R"({"accountId":")" + std::string(64, 'a') + R"(","deviceId":")" +
                            std::string(32, 'd') + R"(","serviceOrigin":"https://a.example"})";

// Arguments are pasted in as raw JSON, so a string value must bring its own quotes. `extra` lands
// right after the last value and needs a leading comma, as in `,"extra":1`.
std::string activity(const std::string& report = "null", const std::string& problem = "null",
                     const std::string& failures = "0", const std::string& extra = "") {
  return R"({"owner":)" + k_owner + R"(,"lastAttemptAt":10,"lastSuccessAt":null,"report":)" +
         report + R"(,"problem":)" + problem + R"(,"consecutiveFailures":)" + failures + extra +
         "}";
}

bool reads(const std::string& text) { return parse_sync_activity_json(text).has_value(); }

// Empty fields are written as null, not left out. Reading is looser: the short form omits
// lastSuccessAt, report and problem and shuffles the rest, yet gives an equal record.
TEST(SyncActivity, WritesEveryKeyAndReadsTheShortFormTheSame) {
  SnapshotSyncActivity record{
      SnapshotSyncOwner{std::string(64, 'a'), std::string(32, 'd'), "https://a.example"},
      10,
      std::nullopt,
      std::nullopt,
      std::nullopt,
      0};
  EXPECT_EQ(serialize_sync_activity(record), activity());
  auto short_form = parse_sync_activity_json(
      R"({"consecutiveFailures":0,"lastAttemptAt":10,"owner":)" + k_owner + "}");
  ASSERT_TRUE(short_form.has_value());
  EXPECT_EQ(*short_form, record);
  EXPECT_EQ(serialize_sync_owner(record.owner), k_owner);
  // The activity store's files are named by a hash of this text, so two calls for one owner must
  // give the same bytes.
  EXPECT_EQ(serialize_sync_owner(record.owner), serialize_sync_owner(record.owner));
}

// Each text must come back byte for byte, so the samples use the serializer's own key order. They
// cover five states, with conflicts once as an empty list and once with entries. The pointer
// escapes `~1` and `~0` must survive unchanged, and expectedLocalDigest may be any text.
TEST(SyncActivity, ReportsRoundTripWithTheStateFirst) {
  const std::string reports[] = {
      R"({"state":"confirmed","accepted":)" + k_acceptance + "}",
      R"({"state":"initialization_required","localRevision":")" + k_revision + R"(","remote":)" +
          k_acceptance + "}",
      R"({"state":"conflicts","localRevision":")" + k_revision + R"(","remote":)" + k_acceptance +
          R"(,"conflicts":[]})",
      R"({"state":"conflicts","localRevision":")" + k_revision + R"(","remote":)" + k_acceptance +
          R"(,"conflicts":[{"path":"sources/s/candidates/c.json","pointer":"/a~1b~0c","kind":)"
          R"("invalid_references"},{"path":"p","pointer":"","kind":"file"}]})",
      R"({"state":"apply_required","expectedLocalDigest":"anything","remote":)" + k_acceptance +
          "}",
      R"({"state":"confirmation_pending","candidate":")" + k_revision + R"("})",
  };
  for (const auto& report : reports) {
    // A problem and three failures go with every report, even a confirmed one: the parser does not
    // weigh these fields against each other.
    const std::string text = activity(report, R"({"code":"x","retryable":true})", "3");
    auto read = parse_sync_activity_json(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(serialize_sync_activity(*read), text);
  }
}

TEST(SyncActivity, ReportReadingRules) {
  // The state may follow the fields that depend on it, so the reader cannot rely on seeing it
  // first.
  const std::string last = R"({"accepted":)" + k_acceptance + R"(,"state":"confirmed"})";
  auto tag_last = parse_sync_activity_json(activity(last));
  ASSERT_TRUE(tag_last.has_value());
  EXPECT_EQ(tag_last->report->state_name(), "confirmed");
  // Keys of other states are ignored.
  EXPECT_TRUE(
      reads(activity(R"({"state":"confirmed","candidate":"zz","accepted":)" + k_acceptance + "}")));
  // A report may also be an array: the state name, then that state's fields by position. The same
  // array with one element more is refused below.
  EXPECT_TRUE(reads(activity(R"(["confirmation_pending",")" + k_revision + R"("])")));
  // Each entry spoils one thing: a missing field, a tag that is absent, miscased or not a string,
  // a revision that is all zeros, uppercase or null, or a container of the wrong type. A bad
  // candidate counts here because it belongs to the state; under "confirmed" above, "zz" was
  // ignored.
  for (const std::string& bad : {
           std::string(R"({"state":"confirmed"})"),
           R"({"state":"Confirmed","accepted":)" + k_acceptance + "}",
           R"({"accepted":)" + k_acceptance + "}",
           std::string(R"({"state":7})"),
           R"({"state":"confirmation_pending","candidate":")" + std::string(40, '0') + R"("})",
           R"({"state":"confirmation_pending","candidate":")" + std::string(40, 'B') + R"("})",
           std::string(R"({"state":"confirmation_pending","candidate":null})"),
           R"(["confirmation_pending",")" + k_revision + R"(",1])",
           R"({"state":"conflicts","localRevision":")" + k_revision + R"(","remote":)" +
               k_acceptance + R"(,"conflicts":null})",
           R"({"state":"conflicts","localRevision":")" + k_revision + R"(","remote":)" +
               k_acceptance + R"(,"conflicts":{}})",
           std::string("7"),
       }) {
    EXPECT_FALSE(reads(activity(bad))) << bad;
  }
}

TEST(SyncActivity, StrictDecoding) {
  // Whitespace after the record is fine, but a second JSON value is not.
  EXPECT_TRUE(reads(activity() + "\n"));
  EXPECT_FALSE(reads(activity() + " {}"));
  EXPECT_FALSE(reads(activity("null", "null", "0", R"(,"extra":1)")));
  EXPECT_FALSE(reads(activity("null", R"({"code":"x","retryable":true,"y":1})")));
  EXPECT_FALSE(reads(activity("null", R"({"code":"x"})")));
  // A replace of length 0 is an insertion, so the text stays well-formed JSON and only the unknown
  // key can cause the refusal.
  std::string owner_extra = activity();
  owner_extra.replace(owner_extra.find(R"("serviceOrigin")"), 0, R"("x":1,)");
  EXPECT_FALSE(reads(owner_extra));
  // The second accountId does not override the first; a repeated key makes the whole text invalid.
  std::string repeated = activity();
  repeated.replace(repeated.find(R"("deviceId")"), 0, R"("accountId":"a",)");
  EXPECT_EQ(parse_sync_activity_json(repeated).error(), "invalid_json");
  // The count is an unsigned 32-bit number: 4294967295 fits and one more does not. `1.0` and `1e0`
  // are refused although their value is whole.
  EXPECT_TRUE(reads(activity("null", "null", "4294967295")));
  for (const char* failures : {"4294967296", "-1", "1.0", "1e0", "null"}) {
    EXPECT_FALSE(reads(activity("null", "null", failures))) << failures;
  }
  const std::string text = activity();
  // The limit of 1048576 bytes is inclusive and counts whitespace. Padding with spaces keeps the
  // JSON valid, so length alone decides between the two cases.
  EXPECT_TRUE(reads(text + std::string(1048576 - text.size(), ' ')));
  EXPECT_EQ(parse_sync_activity_json(text + std::string(1048577 - text.size(), ' ')).error(),
            "metadata_too_large");
  // The array form needs exactly six values in key order. Unlike the object form, a missing last
  // value is not filled in, so five fail just as seven do.
  EXPECT_TRUE(reads(R"([)" + k_owner + R"(,10,null,null,null,0])"));
  EXPECT_FALSE(reads(R"([)" + k_owner + R"(,10,null,null,null])"));
  EXPECT_FALSE(reads(R"([)" + k_owner + R"(,10,null,null,null,0,0])"));
}

TEST(SyncActivity, ConflictKindsAndForms) {
  auto conflicts = [](const std::string& list) {
    return activity(R"({"state":"conflicts","localRevision":")" + k_revision + R"(","remote":)" +
                    k_acceptance + R"(,"conflicts":)" + list + "}");
  };
  // A conflict can be an object with keys in any order or an array of path, pointer and kind. The
  // kind can be a plain string or an object with one key whose value is null or empty; a value
  // with content, such as `true` or `{"a":1}`, is refused below.
  EXPECT_TRUE(reads(conflicts(R"([{"kind":"field","pointer":"/x","path":"p"}])")));
  EXPECT_TRUE(reads(conflicts(R"([["p","","invalid_references"]])")));
  EXPECT_TRUE(reads(conflicts(R"([{"path":"p","pointer":"","kind":{"file":null}}])")));
  EXPECT_TRUE(reads(conflicts(R"([{"path":"p","pointer":"","kind":{"file":{}}}])")));
  for (const char* bad : {R"([["p",""]])", R"([{"path":"p","pointer":""}])",
                          R"([{"path":"p","pointer":"","kind":"file","x":1}])",
                          R"([{"path":"p","pointer":"","kind":"File"}])",
                          R"([{"path":"p","pointer":"","kind":{"file":true}}])",
                          R"([{"path":"p","pointer":"","kind":{"file":{"a":1}}}])",
                          R"([{"path":null,"pointer":"","kind":"file"}])"}) {
    EXPECT_FALSE(reads(conflicts(bad))) << bad;
  }
  // The checks above only show acceptance; this one shows that the name reaches the right enum
  // value. std::get throws if the report holds another state, and the size assertion guards the
  // access to element 0.
  auto read = parse_sync_activity_json(conflicts(R"([["p","","object_deleted_and_edited"]])"));
  ASSERT_TRUE(read.has_value());
  const auto& list = std::get<SnapshotSyncReport::Conflicts>(read->report->state).conflicts;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, SnapshotConflictKind::object_deleted_and_edited);
}

}  // namespace sync_activity_records_test
}  // namespace corvane::host_services
