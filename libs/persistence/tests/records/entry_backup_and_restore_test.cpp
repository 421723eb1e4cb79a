/*
 * Checks that the stored records EntryBackup, Replacement and Restore turn into the expected JSON
 * text and come back equal, and that malformed text is refused with a fixed message. A filled
 * record goes to expect_round_trip with its golden text, and a bad text goes to decode_message.
 * The Restore tests get their records from sample_restore, which fills one of two shapes, and
 * check parts of the text instead of a full golden string. Records can be read from objects with
 * named keys or from positional arrays, and the two forms differ in what may be left out.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "corvane/persistence/records/agent_original_restore_journal.hpp"
#include "corvane/persistence/records/entry_backup.hpp"
#include "record_test_support.hpp"

namespace corvane::persistence {
namespace entry_backup_and_restore_test {

using testing::decode_message;
using testing::expect_round_trip;

TEST(EntryBackup, RoundTripsWithAWideIdentity) {
  // Both numbers overflow narrower types: 0x80000001 is 2147483649, above the signed 32-bit
  // maximum, and 2^40 + 7 is 1099511627783, above any 32-bit value. The empty birth time leaves no
  // key at all in the text, rather than a null.
  EntryBackup backup{"/home/u/.codex/skills/pdf", "/home/u/.codex/skills/.corvane-op-0-disabled",
                     EntryIdentity{0x80000001u, (std::uint64_t{1} << 40) + 7, std::nullopt}};
  expect_round_trip(backup, R"({"entry":"/home/u/.codex/skills/pdf",)"
                            R"("backup":"/home/u/.codex/skills/.corvane-op-0-disabled",)"
                            R"("original":{"device":2147483649,"inode":1099511627783}})");
  EXPECT_EQ(decode_message<EntryBackup>(R"(["/a","/b"])"),
            "invalid length 2, expected struct EntryBackup with 3 elements");
  // Only the first 14 characters, the length of "invalid value:", are compared, so the wording
  // after the colon is not pinned. -1 is a well-formed integer that is out of range, which makes
  // it a value error and not a type error.
  EXPECT_EQ(decode_message<EntryBackup>(R"({"entry":"/a","backup":"/b","original":{"device":-1,)"
                                        R"("inode":2}})")
                .substr(0, 14),
            "invalid value:");
}

TEST(Replacement, TrailingFieldsMayBeMissingButWriteAlwaysCarriesSeven) {
  Replacement replacement{
      "/r/pdf",     "/store/sha256/v2-1", "/r/.corvane-op-3",         EntryIdentity{1, 2, 3},
      std::nullopt, std::nullopt,         "/r/.corvane-op-3.original"};
  expect_round_trip(replacement, R"({"entry":"/r/pdf","target":"/store/sha256/v2-1",)"
                                 R"("staging":"/r/.corvane-op-3","original":{"device":1,"inode":2,)"
                                 R"("birth_time":3},"staged":null,"anchor":null,)"
                                 R"("old_staging":"/r/.corvane-op-3.original"})");
  // A set staged identity without a birth time now sits beside an original that has one, so the
  // two must not share their presence state when read back.
  replacement.staged = EntryIdentity{4, 5, std::nullopt};
  auto text = encode_stored_record(replacement);
  ASSERT_TRUE(text.has_value());
  auto back = decode_stored_record<Replacement>(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, replacement);

  // The expected result when the last three fields are not given: they stay empty, whichever form
  // the text had.
  const Replacement four_only{
      "/e",         "/t",         "/s",        EntryIdentity{1, 2, std::nullopt},
      std::nullopt, std::nullopt, std::nullopt};
  auto from_object =
      decode_stored_record<Replacement>(R"({"entry":"/e","target":"/t","staging":"/s",)"
                                        R"("original":{"device":1,"inode":2}})");
  auto from_array = decode_stored_record<Replacement>(R"(["/e","/t","/s",{"device":1,"inode":2}])");
  ASSERT_TRUE(from_object.has_value()) << from_object.error().to_string();
  ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
  EXPECT_EQ(*from_object, four_only);
  EXPECT_EQ(*from_array, four_only);
  // Three values stop short of the required original. The message still counts all seven fields,
  // although four would have been enough.
  EXPECT_EQ(decode_message<Replacement>(R"(["/e","/t","/s"])"),
            "invalid length 3, expected struct Replacement with 7 elements");
}

AgentEntryPlan sample_plan() {
  return AgentEntryPlan{"codex",
                        "/home/u/.codex",
                        "/home/u/.codex/skills",
                        "/home/u/.codex/skills/pdf",
                        "/store/sha256/v2-1",
                        false};
}

// With export_copy the request names an export target and its parent, and there is no managed
// backup. Without it the staging root lies beside the live entry and managed_backup is set.
// staging_identity and publication stay empty in both shapes, and tests that need them fill them
// in.
Restore sample_restore(bool export_copy) {
  Restore restore;
  restore.request.original_id = "orig-1";
  restore.request.center = {"c1", ContentKind::skill, "pdf", "v2-1", std::nullopt};
  restore.request.entry = sample_plan();
  restore.request.expected_entry_identity = R"({"device":1,"inode":2})";
  restore.request.request_id = "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";
  restore.request.fingerprint = "fp";
  restore.original = {"orig-1", "c1", "pdf", sample_plan(), "v2-9", EntryIdentity{7, 8, 9}};
  if (export_copy) {
    restore.request.export_to = "/home/u/export/pdf";
    restore.request.export_parent_identity = R"({"device":1,"inode":5})";
    restore.staging_root = "/home/u/export/.corvane-restore-6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";
  } else {
    restore.staging_root =
        "/home/u/.codex/skills/.corvane-restore-6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";
    restore.managed_backup = EntryBackup{
        "/home/u/.codex/skills/pdf",
        "/home/u/.codex/skills/.corvane-6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f-0-disabled",
        EntryIdentity{1, 2, std::nullopt}};
  }
  return restore;
}

TEST(Restore, FreshlyJournaledPayloadsRoundTrip) {
  for (bool export_copy : {false, true}) {
    const Restore restore = sample_restore(export_copy);
    auto text = encode_stored_record(restore);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    // The comma after the first null shows that more fields follow staging_identity, and the brace
    // in the next pattern shows that publication closes the record.
    EXPECT_NE(text->find(R"("staging_identity":null,)"), std::string::npos);
    EXPECT_NE(text->find(R"("publication":null})"), std::string::npos);
    // The null must appear exactly when export_copy is true, so one comparison covers both passes
    // of the loop.
    EXPECT_EQ(text->find(R"("managed_backup":null)") != std::string::npos, export_copy);
    auto back = decode_stored_record<Restore>(*text);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, restore);
  }
}

TEST(Restore, PublishedPayloadRoundTripsByteForByte) {
  Restore restore = sample_restore(false);
  restore.staging_identity = EntryIdentity{3, 4, 5};
  restore.publication = EntryBackup{restore.staging_root / "copy", "/home/u/.codex/skills/pdf",
                                    EntryIdentity{3, 6, 5}};
  auto text = encode_stored_record(restore);
  ASSERT_TRUE(text.has_value());
  auto back = decode_stored_record<Restore>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, restore);
  // Equality of the records alone would not notice a change in key order or formatting, so the
  // text is written a second time and compared with the first.
  EXPECT_EQ(*encode_stored_record(*back), *text);
}

TEST(Restore, OptionalFieldsMayBeAbsentInObjectsButNotInArrays) {
  const Restore restore = sample_restore(true);
  std::string request = *encode_stored_record(restore.request);
  std::string original = *encode_stored_record(restore.original);
  const std::string root = R"("/home/u/export/.corvane-restore-x")";
  auto object = decode_stored_record<Restore>(R"({"request":)" + request + R"(,"original":)" +
                                              original + R"(,"staging_root":)" + root + "}");
  ASSERT_TRUE(object.has_value()) << object.error().to_string();
  // One engaged optional is enough to make the whole condition true and fail the check.
  EXPECT_FALSE(object->staging_identity || object->managed_backup || object->publication);
  // The array has nulls for two optional fields and is still refused, because the sixth position
  // is not there. An object may drop the same fields.
  EXPECT_EQ(decode_message<Restore>("[" + request + "," + original + "," + root + ",null,null]"),
            "invalid length 5, expected struct Restore with 6 elements");
  EXPECT_EQ(
      decode_message<Restore>(R"({"original":)" + original + R"(,"staging_root":)" + root + "}"),
      "missing field `request`");
}

}  // namespace entry_backup_and_restore_test
}  // namespace corvane::persistence
