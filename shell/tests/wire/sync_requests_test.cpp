/*
 * Checks the readers that turn parsed JSON into sync request structs: conflict resolutions, the
 * conflict request and the review request. Each refusal table feeds a JSON text to a reader
 * through refusal_of and compares the exact message, so a change of wording fails a row. The
 * accepting tests parse with value_of and compare the structs that come out. A struct may arrive
 * as an object or as an array in field order, and a tagged choice as an object with a type key or
 * as an array led by its tag. The macros that assemble the texts work on string literals and are
 * undefined at the end.
 */
#include "corvane/shell/wire/sync_requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace sync_requests_test {

namespace contracts = sync_contracts;
namespace sync = membership_sync;
using Choice = contracts::SnapshotConflictChoice;
using contracts::SnapshotConflict;
using contracts::SnapshotConflictKind;
using testing::Refusal;
using testing::refusal_of;
using testing::value_of;

// A valid conflict, used where a row tests something else. It is a macro and not a constant
// because the compiler joins adjacent string literals, raw and ordinary alike, which lets the rows
// paste it into the middle of a text.
#define CONFLICT R"({"path":"skills/a.json","pointer":"/name","kind":"field"})"
// One resolution list around a choice, and around a conflict.
#define CHOOSE(choice) "[{\"conflict\":" CONFLICT ",\"choice\":" choice "}]"
// The choice is fixed to a valid local one, so a refusal points at the conflict passed in. CHOOSE
// does the reverse with a fixed conflict.
#define AT(conflict) "[{\"conflict\":" conflict R"(,"choice":{"type":"local"}}])"
// A "fields" choice of one edit.
#define EDIT(edit) CHOOSE(R"({"type":"fields","edits":[)" edit "]}")

// The parameter pairs a JSON text with the message expected for it. The fixture adds nothing of
// its own; it gives the table a suite name, and each row runs and fails as a separate test.
class ConflictResolutionsRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ConflictResolutionsRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, conflict_resolutions_from_value), GetParam().message);
}

// The rows go from the outside in: list, conflict, choice, edits. A struct array that is too short
// names the struct and its size, while one that is too long gets "expected fewer elements in
// array". Inside a tagged choice the long form reads "expected 2 elements in sequence" instead,
// and the tag is not counted: ["json",1,2] has length 2. Of two faults the first one read is
// reported, so path 1 with pointer 2 complains about the integer 1. Duplicate keys are refused
// even deep inside a json value, as with the repeated "c".
INSTANTIATE_TEST_SUITE_P(
    Table, ConflictResolutionsRefusal,
    ::testing::Values(
        Refusal{R"({"conflict":1})", "invalid type: map, expected a sequence"},
        Refusal{"[5]", "invalid type: integer `5`, expected struct SnapshotConflictResolution"},
        Refusal{"[{\"conflict\":" CONFLICT "}]", "missing field `choice`"},
        Refusal{"[{\"conflict\":" CONFLICT R"(,"choice":{"type":"local"},"note":""}])",
                "unknown field `note`, expected `conflict` or `choice`"},
        Refusal{"[[" CONFLICT "]]",
                "invalid length 1, expected struct SnapshotConflictResolution with 2 elements"},
        Refusal{"[[" CONFLICT R"(,["local"],1]])",
                "invalid length 3, expected fewer elements in array"},
        // The conflict.
        Refusal{AT(R"({"path":"p","pointer":"","kind":"fields"})"),
                "unknown variant `fields`, expected one of `field`, `file`, "
                "`object_deleted_and_edited`, `invalid_references`"},
        Refusal{AT(R"({"path":"p","pointer":"","kind":{"file":null,"field":null}})"),
                "invalid value: map, expected map with a single key"},
        Refusal{AT(R"({"path":"p","pointer":"","kind":{}})"),
                "invalid value: map, expected map with a single key"},
        Refusal{AT(R"({"path":"p","pointer":"","kind":{"file":{}}})"),
                "invalid type: map, expected unit"},
        Refusal{AT(R"({"path":"p","pointer":"","kind":5})"),
                "invalid type: integer `5`, expected string or map"},
        Refusal{AT(R"({"path":"p","pointer":"","kind":"file","side":"local"})"),
                "unknown field `side`, expected one of `path`, `pointer`, `kind`"},
        Refusal{AT(R"({"path":"p","kind":"file"})"), "missing field `pointer`"},
        Refusal{AT(R"({"path":1,"pointer":2,"kind":"file"})"),
                "invalid type: integer `1`, expected a string"},
        Refusal{AT(R"(["p","/x"])"),
                "invalid length 2, expected struct SnapshotConflict with 3 elements"},
        Refusal{AT(R"(["p","/x","field","more"])"),
                "invalid length 4, expected fewer elements in array"},
        Refusal{AT(R"("p")"), "invalid type: string \"p\", expected struct SnapshotConflict"},
        // The choice.
        Refusal{CHOOSE(R"("local")"),
                "invalid type: string \"local\", expected internally tagged enum "
                "SnapshotConflictChoice"},
        Refusal{CHOOSE(R"({"value":1})"), "missing field `type`"},
        Refusal{CHOOSE(R"({"type":null})"), "invalid type: null, expected variant identifier"},
        Refusal{CHOOSE(R"({"type":"Local"})"),
                "unknown variant `Local`, expected one of `base`, `local`, `remote`, `json`, "
                "`delete`, `text`, `fields`"},
        Refusal{CHOOSE(R"({"type":"json"})"), "missing field `value`"},
        Refusal{CHOOSE(R"({"type":"json","value":1,"executable":true})"),
                "unknown field `executable`, expected `value`"},
        Refusal{CHOOSE(R"({"type":"json","value":{"a":1,"b":[{"c":1,"c":2}]}})"),
                "duplicate field `c`"},
        Refusal{CHOOSE(R"({"type":"text"})"), "missing field `value`"},
        Refusal{CHOOSE(R"({"type":"text","value":"x"})"), "missing field `executable`"},
        Refusal{CHOOSE(R"({"type":"text","value":"x","executable":"true"})"),
                "invalid type: string \"true\", expected a boolean"},
        Refusal{CHOOSE(R"({"type":"text","value":1,"executable":true})"),
                "invalid type: integer `1`, expected a string"},
        Refusal{CHOOSE(R"({"type":"text","value":"x","executable":true,"mode":1})"),
                "unknown field `mode`, expected `value` or `executable`"},
        Refusal{CHOOSE(R"({"type":"fields","edits":{}})"),
                "invalid type: map, expected a sequence"},
        Refusal{CHOOSE(R"({"type":"fields"})"), "missing field `edits`"},
        Refusal{CHOOSE(R"(["text","content"])"),
                "invalid length 1, expected struct variant SnapshotConflictChoice::Text with 2 "
                "elements"},
        Refusal{CHOOSE(R"(["json"])"),
                "invalid length 0, expected struct variant SnapshotConflictChoice::Json with 1 "
                "element"},
        Refusal{CHOOSE(R"(["fields"])"),
                "invalid length 0, expected struct variant SnapshotConflictChoice::Fields with 1 "
                "element"},
        Refusal{CHOOSE(R"(["json",1,2])"), "invalid length 2, expected 1 element in sequence"},
        Refusal{CHOOSE(R"(["text","x",true,3])"),
                "invalid length 3, expected 2 elements in sequence"},
        // Extra keys of a choice without fields are ignored, extra elements are not.
        Refusal{CHOOSE(R"(["local","x"])"), "invalid length 1, expected 0 elements in sequence"},
        Refusal{CHOOSE("[]"), "missing field `type`"},
        Refusal{CHOOSE(R"({"type":"local","type":"local"})"), "duplicate field `type`"},
        // The field edits and their changes.
        Refusal{EDIT("{\"location\":" CONFLICT "}"), "missing field `change`"},
        Refusal{EDIT("{\"location\":" CONFLICT R"(,"change":{"type":"remove"},"why":1})"),
                "unknown field `why`, expected `location` or `change`"},
        Refusal{EDIT("{\"location\":" CONFLICT R"(,"change":{"type":"set"}})"),
                "missing field `value`"},
        Refusal{EDIT("{\"location\":" CONFLICT R"(,"change":{"type":"set","value":1,"x":2}})"),
                "unknown field `x`, expected `value`"},
        Refusal{EDIT("{\"location\":" CONFLICT R"(,"change":{"type":"rename"}})"),
                "unknown variant `rename`, expected `set` or `remove`"},
        Refusal{EDIT("{\"location\":" CONFLICT R"(,"change":"remove"})"),
                "invalid type: string \"remove\", expected internally tagged enum "
                "SnapshotJsonChange"},
        Refusal{EDIT("{\"location\":" CONFLICT R"(,"change":["set"]})"),
                "invalid length 0, expected struct variant SnapshotJsonChange::Set with 1 "
                "element"},
        Refusal{EDIT("[" CONFLICT "]"),
                "invalid length 1, expected struct SnapshotConflictFieldEdit with 2 elements"},
        // Read from inside a variant, an edit and its location report surplus elements as a
        // variant's fields do.
        Refusal{EDIT("[" CONFLICT R"(,["remove"],1])"),
                "invalid length 3, expected 2 elements in sequence"},
        Refusal{EDIT(R"([["p","/x","field","more"],["remove"]])"),
                "invalid length 4, expected 3 elements in sequence"}));

// Eight entries cover the seven choices and the four conflict kinds between them, with object and
// array forms mixed at several levels. The checks below index into the result, so the order of the
// input has to survive.
TEST(ConflictResolutions, ReadEveryChoiceInTheGivenOrder) {
  // The first entry puts choice before conflict and gives local a surplus value, which is dropped
  // because local has no fields; "edits" on delete and "value" on remove pass for the same reason.
  // A kind may also be a map with one key and null, so {"file":null} means the same as "file". In
  // an array choice the tag comes first and the fields follow in order: ["text","x\n",true] is the
  // value and then the executable flag, and ["base"] is a tag with nothing after it.
  auto read = conflict_resolutions_from_value(value_of(
      "["
      R"({"choice":{"type":"local","value":1},"conflict":)" CONFLICT
      "},"
      R"({"conflict":["p","","field"],"choice":{"type":"json","value":null}},)"
      R"({"conflict":["p","/a",{"file":null}],"choice":["text","x\n",true]},)"
      R"({"conflict":["q","","object_deleted_and_edited"],"choice":{"type":"fields","edits":[]}},)"
      R"({"conflict":["r","","invalid_references"],"choice":{"type":"fields","edits":[)"
      R"({"location":["r","/x","field"],"change":{"type":"remove","value":5}},)"
      R"([["r","/y","field"],["set",{"b":1,"a":[true]}]]]}},)"
      R"({"conflict":["s","","file"],"choice":["base"]},)"
      R"({"conflict":["t","","file"],"choice":{"type":"remote"}},)"
      R"({"conflict":["u","","file"],"choice":{"type":"delete","edits":1}}])"));
  // An assertion rather than an expectation, because the lines below dereference the result and a
  // refused read has nothing to dereference. The reader's message is printed to show what it
  // objected to.
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // Stops the test before the fixed indexes 0 to 7 could run past a shorter list.
  ASSERT_EQ(read->size(), 8u);
  const auto& resolutions = *read;
  EXPECT_EQ(resolutions[0].conflict,
            (SnapshotConflict{"skills/a.json", "/name", SnapshotConflictKind::field}));
  EXPECT_EQ(resolutions[0].choice, (Choice{Choice::Local{}}));
  // An empty pointer is a pointer; a null value is a value.
  EXPECT_EQ(resolutions[1].conflict, (SnapshotConflict{"p", "", SnapshotConflictKind::field}));
  // A default json::Value equals the null that was sent. That is not the same as leaving the key
  // out, which the table above refuses with "missing field `value`".
  EXPECT_EQ(resolutions[1].choice, (Choice{Choice::Json{json::Value()}}));
  EXPECT_EQ(resolutions[2].conflict.kind, SnapshotConflictKind::file);
  // In the raw input literal \n is a JSON escape of two characters. Parsing turns it into one
  // newline, which is what \n means in this ordinary literal.
  EXPECT_EQ(resolutions[2].choice, (Choice{Choice::Text{"x\n", true}}));
  EXPECT_EQ(resolutions[3].conflict.kind, SnapshotConflictKind::object_deleted_and_edited);
  // An empty edits list is accepted and gives a Fields choice without edits, while a missing edits
  // key is refused.
  EXPECT_EQ(resolutions[3].choice, (Choice{Choice::Fields{}}));
  EXPECT_EQ(resolutions[4].conflict.kind, SnapshotConflictKind::invalid_references);
  // std::get throws when the choice holds another alternative, so a wrong kind ends the test here
  // instead of being read as edits.
  const auto& edits = std::get<Choice::Fields>(resolutions[4].choice.choice).edits;
  ASSERT_EQ(edits.size(), 2u);
  // The first edit is an object whose location is an array, and the second is an array throughout.
  // Both forms have to fill the same two members, location and change.
  EXPECT_EQ(edits[0].location, (SnapshotConflict{"r", "/x", SnapshotConflictKind::field}));
  EXPECT_EQ(edits[0].change,
            (contracts::SnapshotJsonChange{contracts::SnapshotJsonChange::Remove{}}));
  EXPECT_EQ(edits[1].location.pointer, "/y");
  // The request wrote "b" before "a" and the expected text has them the other way round. The two
  // must still compare equal, so the key order of the request does not affect the outcome.
  EXPECT_EQ(edits[1].change, (contracts::SnapshotJsonChange{contracts::SnapshotJsonChange::Set{
                                 value_of(R"({"a":[true],"b":1})")}}));
  EXPECT_EQ(resolutions[5].choice, (Choice{Choice::Base{}}));
  EXPECT_EQ(resolutions[6].choice, (Choice{Choice::Remote{}}));
  EXPECT_EQ(resolutions[7].choice, (Choice{Choice::Delete{}}));
  // A list without resolutions is valid input and not an error.
  EXPECT_EQ(conflict_resolutions_from_value(value_of("[]")).value().size(), 0u);
}

// Same scheme as the resolutions table, for the request that wraps such a list together with a
// confirmation and the source mappings.
class SyncConflictRequestRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SyncConflictRequestRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, sync_conflict_request_from_value), GetParam().message);
}

// An object lacking several keys is refused for the first one in field order: {"mappings":{}}
// lacks two and names confirmation. The array form is confirmation, resolutions, mappings, so in
// ["c",{},[]] the map at the second place is refused as not being a sequence. Lengths 2 and 4 show
// the two different messages for too short and too long. A mapping value is asked for as a "path
// string", not as "a string", and a key outside the three is refused even when all three are
// present.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncConflictRequestRefusal,
    ::testing::Values(
        Refusal{R"({"confirmation":"c","resolutions":[],"mappings":{},"requestId":"q"})",
                "unknown field `requestId`, expected one of `confirmation`, `resolutions`, "
                "`mappings`"},
        Refusal{R"({"mappings":{}})", "missing field `confirmation`"},
        Refusal{R"({"confirmation":"c","mappings":{}})", "missing field `resolutions`"},
        Refusal{R"({"confirmation":"c","resolutions":[],"mappings":{"s":5}})",
                "invalid type: integer `5`, expected path string"},
        Refusal{R"({"confirmation":"c","resolutions":{},"mappings":{}})",
                "invalid type: map, expected a sequence"},
        // The mappings object before the resolutions.
        Refusal{R"(["c",{},[]])", "invalid type: map, expected a sequence"},
        Refusal{R"(["c",[]])",
                "invalid length 2, expected struct SnapshotSyncConflictRequest with 3 elements"},
        Refusal{R"(["c",[],{},1])", "invalid length 4, expected fewer elements in array"},
        Refusal{"7", "invalid type: integer `7`, expected struct SnapshotSyncConflictRequest"}));

// The object lists its keys out of field order and the array has no keys at all, yet both must
// give the same request. The nested choice follows suit, {"type":"remote"} in one and ["remote"]
// in the other.
TEST(SyncConflictRequest, ReadsBothFormsAlike) {
  const char* object =
      R"({"resolutions":)" CHOOSE(R"({"type":"remote"})") R"(,"mappings":{"s":"/x"},)"
                                                          R"("confirmation":"token"})";
  const char* array = R"(["token",)" CHOOSE(R"(["remote"])") R"(,{"s":"/x"}])";
  auto from_object = sync_conflict_request_from_value(value_of(object));
  ASSERT_TRUE(from_object.has_value()) << from_object.error().message;
  auto from_array = sync_conflict_request_from_value(value_of(array));
  ASSERT_TRUE(from_array.has_value()) << from_array.error().message;
  // Equality would also hold if both forms were misread in the same way, so the members of one of
  // them are then checked against literal values.
  EXPECT_EQ(*from_object, *from_array);
  EXPECT_EQ(from_object->confirmation, "token");
  EXPECT_EQ(from_object->mappings, (sync::SourceMappings{{"s", "/x"}}));
  ASSERT_EQ(from_object->resolutions.size(), 1u);
  EXPECT_EQ(from_object->resolutions[0].choice, (Choice{Choice::Remote{}}));
}

// Covers the review request, which carries a choice of protection where the conflict request has
// resolutions.
class SyncReviewRequestRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SyncReviewRequestRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, sync_review_request_from_value), GetParam().message);
}

// Pastes a protection into an otherwise valid request. The argument is plain text, so a row can
// close the protection itself and add a key to the request after it, as the first row does with
// "x":1.
#define REVIEW_WITH(protection) R"({"confirmation":"c","mappings":{},"protection":)" protection "}"

// Tags must match exactly, so cloud_version is unknown while cloudVersion is read. A protection
// has to be an object or an array; a bare string or null is refused even if the string is a valid
// tag. The folder in ["localBackup",["/p","n","x"]] is read from inside a tagged choice, so its
// surplus element gives "invalid length 3, expected 2 elements in sequence", while a fourth
// element of the request itself gives "expected fewer elements in array".
INSTANTIATE_TEST_SUITE_P(
    Table, SyncReviewRequestRefusal,
    ::testing::Values(
        Refusal{REVIEW_WITH(R"({"type":"cloudVersion"},"x":1)"),
                "unknown field `x`, expected one of `confirmation`, `mappings`, `protection`"},
        Refusal{R"({"mappings":{},"protection":{"type":"cloudVersion"}})",
                "missing field `confirmation`"},
        Refusal{REVIEW_WITH(R"({"type":"cloud_version"})"),
                "unknown variant `cloud_version`, expected one of `cloudVersion`, `localBackup`, "
                "`directOverwrite`"},
        Refusal{REVIEW_WITH(R"({"type":"localBackup"})"), "missing field `folder`"},
        Refusal{REVIEW_WITH(R"({"type":"localBackup","folder":{"parent":"/p","name":"n"},"x":1})"),
                "unknown field `x`, expected `folder`"},
        Refusal{REVIEW_WITH(R"({"type":"localBackup","folder":{"parent":"/p","name":1}})"),
                "invalid type: integer `1`, expected a string"},
        Refusal{REVIEW_WITH(R"(["localBackup"])"),
                "invalid length 0, expected struct variant "
                "SnapshotSyncProtectionChoice::LocalBackup with 1 element"},
        Refusal{REVIEW_WITH(R"(["localBackup",["/p","n","x"]])"),
                "invalid length 3, expected 2 elements in sequence"},
        Refusal{REVIEW_WITH(R"(["cloudVersion",{}])"),
                "invalid length 1, expected 0 elements in sequence"},
        Refusal{REVIEW_WITH(R"("cloudVersion")"),
                "invalid type: string \"cloudVersion\", expected internally tagged enum "
                "SnapshotSyncProtectionChoice"},
        Refusal{REVIEW_WITH("null"),
                "invalid type: null, expected internally tagged enum "
                "SnapshotSyncProtectionChoice"},
        Refusal{R"(["c",{}])",
                "invalid length 2, expected struct SnapshotSyncReviewRequest with 3 elements"},
        Refusal{R"(["c",{},["cloudVersion"],1])",
                "invalid length 4, expected fewer elements in array"},
        Refusal{"[]",
                "invalid length 0, expected struct SnapshotSyncReviewRequest with 3 elements"}));

// Checks that the protection is picked by its tag alone, whichever form it arrives in and whatever
// else stands beside the tag.
TEST(SyncReviewRequest, ReadsEveryProtection) {
  using Protection = sync::SnapshotSyncProtectionChoice;
  // The cloudVersion and directOverwrite protections have no fields, so a folder sent along is
  // dropped, even the incomplete {} of the first row, which localBackup could not use. The third
  // row puts folder before type: the tag need not come first in an object. In the array form the
  // folder is itself an array of parent and name.
  const std::pair<const char*, Protection> cases[] = {
      {R"({"type":"cloudVersion","folder":{}})", {Protection::CloudVersion{}}},
      {R"(["localBackup",["/home/u","before"]])", {Protection::LocalBackup{{"/home/u", "before"}}}},
      {R"({"folder":{"parent":"/p","name":"n"},"type":"localBackup"})",
       {Protection::LocalBackup{{"/p", "n"}}}},
      {R"({"type":"directOverwrite","folder":{"parent":"/p","name":"n"}})",
       {Protection::DirectOverwrite{}}},
  };
  for (const auto& [protection, expected] : cases) {
    // REVIEW_WITH cannot build this text, since it joins literals at compile time and protection
    // is a variable here.
    auto read = sync_review_request_from_value(value_of(
        std::string(R"({"confirmation":"c","mappings":{},"protection":)") + protection + "}"));
    // A refused row ends the whole test, whereas a mismatch below lets the loop go on. The input
    // text is streamed into the message because nothing else tells which row failed.
    ASSERT_TRUE(read.has_value()) << protection << ": " << read.error().message;
    EXPECT_EQ(read->protection, expected) << protection;
    EXPECT_EQ(read->confirmation, "c");
  }
  // The whole request in array form: confirmation, mappings, protection. The empty confirmation is
  // accepted, so the reader asks for a string to be there and not for it to be filled.
  auto array = sync_review_request_from_value(value_of(R"(["",{"a":"b"},["directOverwrite"]])"));
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(*array,
            (sync::SnapshotSyncReviewRequest{"", {{"a", "b"}}, {Protection::DirectOverwrite{}}}));
}

#undef REVIEW_WITH
#undef CONFLICT
#undef CHOOSE
#undef AT
#undef EDIT

}  // namespace sync_requests_test
}  // namespace corvane::shell::wire
