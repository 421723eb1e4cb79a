/*
 * Pins the stored JSON of the smaller records that describe a center, an entry identity, an entry
 * creation, a same-content adoption and the logical modes. Round trips against golden text fix the
 * written form, and tables of inputs fix which object and array forms are read and how refusals
 * are worded, with "ok" meaning success. Center snapshots are also read from an already parsed
 * value, where some outcomes differ from reading text directly. Logical modes have their own read
 * and write functions and are stricter about unknown keys than the other records tested here.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/entry_creation.hpp"
#include "corvane/persistence/records/entry_identity.hpp"
#include "corvane/persistence/records/logical_modes.hpp"
#include "corvane/persistence/records/same_content_adoption.hpp"
#include "record_test_support.hpp"

namespace corvane::persistence {
namespace center_and_entry_records_test {

using testing::decode_message;
using testing::expect_round_trip;

// Both members are views because the rows are built from literals, which outlive the table. A row
// joined at run time would need an owning string.
struct Case {
  std::string_view text;
  std::string_view message;
};

CenterSnapshot sample_center() {
  return CenterSnapshot{"c1", ContentKind::skill, "pdf", "v2-ab", std::string("item-1")};
}

TEST(CenterSnapshotRecord, WritesGoldenTextAndReadsItBack) {
  expect_round_trip(sample_center(),
                    R"({"id":"c1","kind":"skill","name":"pdf","artifactHash":"v2-ab",)"
                    R"("originItemId":"item-1"})");
  // Clearing the origin has to produce an explicit null, so the key stays in the text.
  CenterSnapshot without = sample_center();
  without.origin_item_id.reset();
  expect_round_trip(without, R"({"id":"c1","kind":"skill","name":"pdf","artifactHash":"v2-ab",)"
                             R"("originItemId":null})");
}

TEST(CenterSnapshotRecord, FormsAndRefusals) {
  // Object keys may come in any order, unknown ones are skipped, and a missing originItemId counts
  // as unset. The array form is tighter: four elements are refused although the missing fifth is
  // that same optional value. Variant names are case-sensitive, and artifact_hash is just an
  // unknown key, not a second spelling of artifactHash. When both id and name are absent, id is
  // the one reported.
  const Case cases[] = {
      {R"({"originItemId":"item-1","x":[1,{"y":2}],"artifactHash":"v2-ab","name":"pdf",)"
       R"("kind":"skill","id":"c1"})",
       "ok"},
      {R"(["c1","skill","pdf","v2-ab","item-1"])", "ok"},
      {R"({"id":"c1","kind":{"skill":null},"name":"pdf","artifactHash":"v2-ab"})", "ok"},
      {R"({"id":"c1","kind":"skill","name":"pdf"})", "missing field `artifactHash`"},
      {R"({"kind":"skill","artifactHash":"v2-ab"})", "missing field `id`"},
      {R"({"id":"c1","kind":"Skill","name":"pdf","artifactHash":"v2-ab"})",
       "unknown variant `Skill`, expected `skill`"},
      {R"({"id":"c1","kind":"skill","name":"pdf","artifactHash":"v2-ab","artifact_hash":1})", "ok"},
      {R"({"id":"c1","kind":"skill","name":"pdf","artifactHash":"v2-ab","originItemId":null,)"
       R"("originItemId":null})",
       "duplicate field `originItemId`"},
      {R"(["c1","skill","pdf","v2-ab"])",
       "invalid length 4, expected struct CenterSnapshot with 5 elements"},
      {R"(["c1","skill","pdf","v2-ab",null,1])", "trailing characters"},
      {"null", "invalid type: null, expected struct CenterSnapshot"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_message<CenterSnapshot>(c.text), c.message) << c.text;
  // A null in the last place satisfies the length and reads as no origin.
  auto read = decode_stored_record<CenterSnapshot>(R"(["c1","skill","pdf","v2-ab",null])");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->origin_item_id.has_value());
}

TEST(CenterSnapshotRecord, BufferedContentAcceptsEmptyUnitBodyAndCountsSurplusElements) {
  // The parse result is dereferenced without a check, so the text given here must be valid JSON.
  // The refusals below then come from turning the value into a snapshot, not from parsing.
  auto content = [](std::string_view text) {
    return *json::parse_value(text, json::ValueOptions::buffered());
  };
  // An empty object is accepted as the body of skill on this route, next to the null body that the
  // text reader takes in the table above.
  EXPECT_TRUE(center_snapshot_from_content(
                  content(R"({"id":"c","kind":{"skill":{}},"name":"n","artifactHash":"h"})"))
                  .has_value());
  EXPECT_EQ(testing::message_of(center_snapshot_from_content(
                content(R"({"id":"c","kind":{},"name":"n","artifactHash":"h"})"))),
            "invalid value: map, expected map with a single key");
  // With the value already in memory the reader can count it, so six elements are reported as
  // length 6. The text reader stops after the fifth and reports the same surplus as trailing
  // characters.
  EXPECT_EQ(
      testing::message_of(center_snapshot_from_content(content(R"(["c","skill","n","h",null,1])"))),
      "invalid length 6, expected 5 elements in sequence");
  // Detecting this needs the buffered value to keep both id members. A parse that folded them into
  // one would hide the duplicate.
  EXPECT_EQ(testing::message_of(center_snapshot_from_content(
                content(R"({"id":"c","id":"d","kind":"skill","name":"n","artifactHash":"h"})"))),
            "duplicate field `id`");
  // The star unwraps the result, and the value inside is itself optional. A JSON null is therefore
  // a successful read of no snapshot, not an error.
  EXPECT_EQ(*optional_center_snapshot_from_content(json::Value(nullptr)), std::nullopt);
}

// Records without a birth time still have to load, as a two-member object or a two-element array,
// and leave the field unset. Inode has no such default, so [1] and an object holding just the
// device are refused. A negative device is refused because the field is unsigned.
TEST(EntryIdentityRecord, KeepsBirthTimeAndReadsOlderForms) {
  expect_round_trip(EntryIdentity{1, 2, 3}, R"({"device":1,"inode":2,"birth_time":3})");
  auto old = decode_stored_record<EntryIdentity>(R"({"device":1,"inode":2})");
  ASSERT_TRUE(old.has_value());
  EXPECT_FALSE(old->birth_time.has_value());
  EXPECT_TRUE(decode_stored_record<EntryIdentity>("[1,2]").has_value());
  EXPECT_EQ(decode_message<EntryIdentity>("[1]"),
            "invalid length 1, expected struct EntryIdentity with 3 elements");
  EXPECT_EQ(decode_message<EntryIdentity>(R"({"device":1})"), "missing field `inode`");
  EXPECT_EQ(decode_message<EntryIdentity>(R"({"device":-1,"inode":2})"),
            "invalid value: integer `-1`, expected u64");
}

// Has both the staged identity and the true flag set, so the round trip would notice if either
// were dropped or replaced by its default.
EntryCreation sample_creation() {
  return EntryCreation{"/h/.claude/skills/pdf", "/s/content/sha256/v2-ab",
                       "/h/.claude/skills/.pdf.staging", EntryIdentity{7, 8, 9}, true};
}

TEST(EntryCreationRecord, WritesGoldenTextAndReadsItBack) {
  expect_round_trip(sample_creation(),
                    R"({"entry":"/h/.claude/skills/pdf","target":"/s/content/sha256/v2-ab",)"
                    R"("staging":"/h/.claude/skills/.pdf.staging",)"
                    R"("staged":{"device":7,"inode":8,"birth_time":9},)"
                    R"("allow_occupied_before_publication":true})");
  // The opposite state: the identity becomes null and the flag is written as false, so neither key
  // disappears.
  EntryCreation unstaged = sample_creation();
  unstaged.staged.reset();
  unstaged.allow_occupied_before_publication = false;
  expect_round_trip(unstaged, R"({"entry":"/h/.claude/skills/pdf","target":"/s/content/sha256/)"
                              R"(v2-ab","staging":"/h/.claude/skills/.pdf.staging","staged":null,)"
                              R"("allow_occupied_before_publication":false})");
}

TEST(EntryCreationRecord, FormsDefaultsAndRefusals) {
  // The flag may be absent but not null, because a default covers a missing member and not a wrong
  // type. In the array form the staged element must be present, even as null, so four elements
  // pass and three do not.
  const Case cases[] = {
      {R"({"entry":"e","target":"t","staging":"s"})", "ok"},
      {R"({"entry":"e","target":"t","staging":"s","allow_occupied_before_publication":null})",
       "invalid type: null, expected a boolean"},
      {R"(["e","t","s",null])", "ok"},
      {R"(["e","t","s"])", "invalid length 3, expected struct EntryCreation with 5 elements"},
      {R"(["e","t","s",null,true,1])", "trailing characters"},
      {R"({"entry":1,"target":"t","staging":"s"})",
       "invalid type: integer `1`, expected path string"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_message<EntryCreation>(c.text), c.message) << c.text;
  // The fifth element is missing, so the flag falls back to false. The nested identity also lacks
  // its birth time, which shows that both defaults apply in one read.
  auto four = decode_stored_record<EntryCreation>(R"(["e","t","s",{"device":1,"inode":2}])");
  ASSERT_TRUE(four.has_value());
  EXPECT_FALSE(four->allow_occupied_before_publication);
  EXPECT_EQ(four->staged, (EntryIdentity{1, 2, std::nullopt}));
  // The id is the zero-based place in the written order: entry 0, target 1, staging 2, staged 3.
  // Lookup is case-sensitive, and an unknown name gives no id.
  EXPECT_EQ(EntryCreation::field_id("staged"), 3u);
  EXPECT_EQ(EntryCreation::field_id("Staged"), std::nullopt);
}

TEST(EntryCreationRecord, PathThatIsNotUnicodeCannotBeWritten) {
  EntryCreation creation = sample_creation();
  // A lone 0xFF byte cannot be part of valid UTF-8, so the writer has to return an error and no
  // text.
  creation.target = std::filesystem::path(std::string("/s/\xff"));
  auto text = encode_stored_record(creation);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

// The identity is an opaque string to this record. Writing escapes its inner quotes, reading
// restores the exact text, and an object in its place is refused instead of being converted.
TEST(SameContentAdoptionRecord, IdentityIsHeldAsText) {
  SameContentAdoption adoption{R"({"device":1,"inode":2,"birth_time":3})", "v2-cd"};
  auto text = encode_stored_record(adoption);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"entry_identity":"{\"device\":1,\"inode\":2,\"birth_time\":3}",)"
                   R"("content_hash":"v2-cd"})");
  auto back = decode_stored_record<SameContentAdoption>(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->entry_identity, adoption.entry_identity);
  EXPECT_EQ(back->content_hash, adoption.content_hash);
  EXPECT_EQ(decode_message<SameContentAdoption>(
                R"({"entry_identity":{"device":1,"inode":2},"content_hash":"h"})"),
            "invalid type: map, expected a string");
  EXPECT_EQ(decode_message<SameContentAdoption>(R"(["i"])"),
            "invalid length 1, expected struct SameContentAdoption with 2 elements");
}

// The appended newline checks that trailing whitespace after the document is accepted.
TEST(LogicalModesRecord, ReadsTheStoresDocumentAndRefusesUnknownKeys) {
  LogicalModes modes{1, {"bin/run", "a.sh"}};
  auto back = decode_logical_modes(write_logical_modes(modes) + "\n");
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, modes);
  // Unlike the records above, an unknown key is an error here. The number 4294967296 is one more
  // than the largest u32, so it is refused by type, while version 2 reads without complaint. A
  // caller that cares about the version has to compare it after decoding.
  const Case cases[] = {
      {R"({"formatVersion":1,"executableFiles":["a","a"]})", "ok"},
      {R"({"formatVersion":1,"executableFiles":[],"extra":1})",
       "unknown field `extra`, expected `formatVersion` or `executableFiles`"},
      {R"({"formatVersion":4294967296,"executableFiles":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"formatVersion":2,"executableFiles":[]})", "ok"},
      {R"({"executableFiles":[]})", "missing field `formatVersion`"},
      {R"([1])", "invalid length 1, expected struct LogicalModes with 2 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::message_of(decode_logical_modes(c.text)), c.message) << c.text;
  }
  // Repeated names are not an error, since the set folds them together. The list b, a, b becomes a
  // and b, so the original order and count are lost on reading.
  EXPECT_EQ(decode_logical_modes(R"({"formatVersion":1,"executableFiles":["b","a","b"]})")
                ->executable_files,
            (std::set<std::string>{"a", "b"}));
}

}  // namespace center_and_entry_records_test
}  // namespace corvane::persistence
