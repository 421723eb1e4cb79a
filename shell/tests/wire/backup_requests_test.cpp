/*
 * Checks how JSON values are read into a backup import request, a backup folder and source
 * mappings. Two parameterised tables hold refused inputs with the exact message each must give,
 * and the plain tests cover what is accepted. Requests, folders and protections may come as an
 * object or as an array of their members in order, and both forms have to yield equal values.
 * `refusal_of` and `value_of` connect the JSON text to the reader under test.
 */
#include "corvane/shell/wire/backup_requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace backup_requests_test {

namespace sync = membership_sync;
using testing::Refusal;
using testing::refusal_of;
using testing::value_of;

// Each parameter pairs one JSON text with the whole message expected for it, so a case is added by
// adding a row to the table.
class BackupImportRequestRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BackupImportRequestRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, snapshot_backup_import_request_from_value),
            GetParam().message);
}

// Each macro is one complete member without a comma, joined to its neighbours by the compiler as
// adjacent string literals. A row can therefore drop, repeat or replace a single member and keep
// the rest valid.
#define SOURCE R"("source":"/b")"
#define MAPPINGS R"("mappings":{})"
#define CONFIRMATION R"("confirmation":"c")"
#define DIRECT R"("protection":{"type":"directOverwrite"})"
// Puts any JSON text in the place of the protection, be it an object, an array or a plain string,
// with the other three members correct.
#define WITH_PROTECTION(protection) \
  "{" SOURCE "," MAPPINGS "," CONFIRMATION R"(,"protection":)" protection "}"
// Unlike the macros for members, this is a bare value, so a row has to write the key `folder`
// itself.
#define FOLDER R"({"parent":"/p","name":"n"})"

// One message is given per input, even where several things are wrong. With both `source` and
// `confirmation` set to 5, "a string" rather than "path string" shows that the confirmation was
// read first. With `source` and `protection` both missing, the source is named. In a protection's
// array the lengths leave out the tag: `["localBackup",["/p","n"],"x"]` has length 2 and
// `["localBackup"]` has length 0.
INSTANTIATE_TEST_SUITE_P(
    Table, BackupImportRequestRefusal,
    ::testing::Values(
        // Two wrong values: `confirmation` sorts before `source`.
        Refusal{R"({"source":5,"confirmation":5,)" MAPPINGS "," DIRECT "}",
                "invalid type: integer `5`, expected a string"},
        Refusal{R"({"source":5,)" MAPPINGS "," CONFIRMATION "," DIRECT "}",
                "invalid type: integer `5`, expected path string"},
        Refusal{"{" MAPPINGS "," CONFIRMATION "}", "missing field `source`"},
        Refusal{"{" SOURCE "," MAPPINGS "," CONFIRMATION "}", "missing field `protection`"},
        Refusal{"{" SOURCE "," MAPPINGS "," CONFIRMATION "," DIRECT R"(,"requestId":"q"})",
                "unknown field `requestId`, expected one of `source`, `mappings`, "
                "`confirmation`, `protection`"},
        // The mappings: a map of paths, each key once.
        Refusal{"{" SOURCE R"(,"mappings":{"a":1},)" CONFIRMATION "," DIRECT "}",
                "invalid type: integer `1`, expected path string"},
        Refusal{"{" SOURCE R"(,"mappings":[],)" CONFIRMATION "," DIRECT "}",
                "invalid type: sequence, expected a map"},
        Refusal{"{" SOURCE R"(,"mappings":{"a":"/x","a":"/y"},)" CONFIRMATION "," DIRECT "}",
                "duplicate field `a`"},
        // The protection, tagged by `type` wherever it stands.
        Refusal{WITH_PROTECTION(R"({"type":"local_backup","folder":)" FOLDER "}"),
                "unknown variant `local_backup`, expected `localBackup` or `directOverwrite`"},
        Refusal{WITH_PROTECTION(R"({"type":"cloudVersion"})"),
                "unknown variant `cloudVersion`, expected `localBackup` or `directOverwrite`"},
        Refusal{WITH_PROTECTION(R"({"type":"localBackup"})"), "missing field `folder`"},
        Refusal{WITH_PROTECTION(R"({"folder":)" FOLDER R"(,"type":"localBackup","x":1})"),
                "unknown field `x`, expected `folder`"},
        Refusal{WITH_PROTECTION(R"({"folder":)" FOLDER "}"), "missing field `type`"},
        Refusal{WITH_PROTECTION(R"({"type":1})"),
                "invalid type: integer `1`, expected variant identifier"},
        Refusal{WITH_PROTECTION(R"("directOverwrite")"),
                "invalid type: string \"directOverwrite\", expected internally tagged enum "
                "SnapshotBackupProtectionChoice"},
        Refusal{WITH_PROTECTION("[]"), "missing field `type`"},
        Refusal{WITH_PROTECTION(R"(["localBackup"])"),
                "invalid length 0, expected struct variant "
                "SnapshotBackupProtectionChoice::LocalBackup with 1 element"},
        Refusal{WITH_PROTECTION(R"(["localBackup",["/p","n"],"x"])"),
                "invalid length 2, expected 1 element in sequence"},
        Refusal{WITH_PROTECTION(R"(["directOverwrite","x"])"),
                "invalid length 1, expected 0 elements in sequence"},
        // A folder inside the protection reports surplus elements as a variant's.
        Refusal{WITH_PROTECTION(R"(["localBackup",["/p","n","x"]])"),
                "invalid length 3, expected 2 elements in sequence"},
        Refusal{WITH_PROTECTION(R"({"type":"localBackup","folder":"/p/n"})"),
                "invalid type: string \"/p/n\", expected struct SnapshotBackupFolder"},
        Refusal{WITH_PROTECTION(R"({"type":"localBackup","folder":{"parent":"/p"}})"),
                "missing field `name`"},
        // The array form.
        Refusal{R"(["/b",{},"c"])",
                "invalid length 3, expected struct SnapshotBackupImportRequest with 4 elements"},
        Refusal{R"(["/b",{},"c",{"type":"directOverwrite"},1])",
                "invalid length 5, expected fewer elements in array"},
        // A wrong element before the end is told rather than the shortage.
        Refusal{R"(["/b",5])", "invalid type: integer `5`, expected a map"},
        Refusal{R"("/b")",
                "invalid type: string \"/b\", expected struct SnapshotBackupImportRequest"},
        Refusal{"null", "invalid type: null, expected struct SnapshotBackupImportRequest"},
        Refusal{"{" SOURCE "," SOURCE "," MAPPINGS "," CONFIRMATION "," DIRECT "}",
                "duplicate field `source`"}));

#undef WITH_PROTECTION

// The object form gives its members, its mappings and the folder's members in another order than
// the expected value, so equality shows that keys and not positions decide. In the array form
// position decides: source, mappings, confirmation, protection.
TEST(BackupImportRequest, ReadsBothFormsIntoTheImportsRequest) {
  const sync::SnapshotBackupImportRequest expected{
      "backups/old",
      {{"source-a", "/home/u/a"}, {"source-b", ""}},
      "",
      {sync::SnapshotBackupProtectionChoice::LocalBackup{{"relative", ""}}}};
  // Texts are taken as they are: a relative source, an empty token, folder or name.
  auto object = snapshot_backup_import_request_from_value(
      value_of(R"({"protection":{"folder":{"name":"","parent":"relative"},"type":"localBackup"},)"
               R"("confirmation":"","mappings":{"source-b":"","source-a":"/home/u/a"},)"
               R"("source":"backups/old"})"));
  // Asserted before the result is dereferenced, which would be undefined without a value. A
  // refusal prints the reader's message.
  ASSERT_TRUE(object.has_value()) << object.error().message;
  EXPECT_EQ(*object, expected);
  auto array = snapshot_backup_import_request_from_value(value_of(
      R"(["backups/old",{"source-a":"/home/u/a","source-b":""},"",["localBackup",["relative",""]]])"));
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(*array, expected);
}

// The object holds a folder without a name and a stray `x`, either of which is refused under
// `localBackup`. Here neither is looked at. The leniency is for the object form only: the table
// above refuses `["directOverwrite","x"]`.
TEST(BackupImportRequest, ADirectOverwriteIgnoresWhatStandsBesideItsType) {
  for (const char* protection :
       {R"({"type":"directOverwrite","folder":{"parent":"/p"},"x":1})", R"(["directOverwrite"])"}) {
    auto read = snapshot_backup_import_request_from_value(
        value_of(std::string(R"({"source":"/b","mappings":{},"confirmation":"c","protection":)") +
                 protection + "}"));
    ASSERT_TRUE(read.has_value()) << protection << ": " << read.error().message;
    EXPECT_TRUE(std::holds_alternative<sync::SnapshotBackupProtectionChoice::DirectOverwrite>(
        read->protection.choice))
        << protection;
  }
}

// Reads the folder as a value of its own. Its wording for surplus elements differs from that of a
// folder nested in a protection, so both tables need their rows.
class BackupFolderRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BackupFolderRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, snapshot_backup_folder_from_value), GetParam().message);
}

// An empty object names `parent`, the first member, although both are missing. With both members
// wrong the reading order decides instead, and `name` is told. A repeated key is refused rather
// than letting the last one win.
INSTANTIATE_TEST_SUITE_P(
    Table, BackupFolderRefusal,
    ::testing::Values(
        Refusal{"{}", "missing field `parent`"},
        Refusal{R"({"parent":"/p"})", "missing field `name`"},
        Refusal{R"({"parent":"/p","name":"n","force":true})",
                "unknown field `force`, expected `parent` or `name`"},
        // `name` sorts before `parent`.
        Refusal{R"({"parent":5,"name":5})", "invalid type: integer `5`, expected a string"},
        Refusal{R"({"parent":5,"name":"n"})", "invalid type: integer `5`, expected path string"},
        // As the argument of the export, surplus elements are an array's.
        Refusal{R"(["/p","n","x"])", "invalid length 3, expected fewer elements in array"},
        Refusal{R"(["/p"])",
                "invalid length 1, expected struct SnapshotBackupFolder with 2 elements"},
        Refusal{R"("/p/n")", "invalid type: string \"/p/n\", expected struct SnapshotBackupFolder"},
        Refusal{R"({"parent":"/p","name":"n","name":"m"})", "duplicate field `name`"}));

// The reader neither checks nor tidies paths: `..` passes as a name and the trailing slash of `a/`
// stays. The parentheses round the expected value keep the commas in its braces from splitting the
// macro's arguments.
TEST(BackupFolder, ReadsTheParentAndTheNameAsTheyAre) {
  EXPECT_EQ(snapshot_backup_folder_from_value(value_of(R"({"name":"..","parent":"a/"})")).value(),
            (sync::SnapshotBackupFolder{"a/", ".."}));
  EXPECT_EQ(snapshot_backup_folder_from_value(value_of(R"(["/home/u","backup 1"])")).value(),
            (sync::SnapshotBackupFolder{"/home/u", "backup 1"}));
}

// The input order b, a, empty comes back as empty, a, b. An empty key and an empty path are both
// accepted as texts, but null is no path and is refused.
TEST(SourceMappings, AreAMapOfPathsInKeyOrder) {
  auto read = source_mappings_from_value(value_of(R"({"b":"/x","a":"","":"rel"})"));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, (sync::SourceMappings{{"", "rel"}, {"a", ""}, {"b", "/x"}}));
  EXPECT_EQ(source_mappings_from_value(value_of("{}")).value(), sync::SourceMappings{});
  EXPECT_EQ(refusal_of(R"({"a":null})", source_mappings_from_value),
            "invalid type: null, expected path string");
  EXPECT_EQ(refusal_of(R"("a")", source_mappings_from_value),
            "invalid type: string \"a\", expected a map");
}

#undef SOURCE
#undef MAPPINGS
#undef CONFIRMATION
#undef DIRECT
#undef FOLDER

}  // namespace backup_requests_test
}  // namespace corvane::shell::wire
