/*
 * Checks helpers that turn loosely typed input, such as strings, JSON values and SQLite columns,
 * into checked values, and fixes which inputs they refuse. The earlier tests call a single
 * function with no shared state. The last two fill an in-memory database and run queries through
 * query_text_list, which binds one text parameter and returns the first column as strings.
 */
#include "corvane/persistence/db/persistence_utilities.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "corvane/persistence/artifacts/content_bundle.hpp"

namespace corvane::persistence {
namespace persistence_utilities_test {

TEST(PersistenceUtilities, NewBundleSortsAndDeduplicatesFolders) {
  ContentBundle bundle =
      new_content_bundle("n", "o", {{"z", "1", false}, {"a", "2", true}}, {"b", "a", "b", "A"});
  // Order is by byte, so "A" (65) comes before "a" (97), and names differing only in case stay
  // separate; the repeated "b" is kept once. Files are not sorted: "z" stays in front of "a".
  EXPECT_EQ(bundle.directories, (std::vector<std::string>{"A", "a", "b"}));
  EXPECT_EQ(bundle.files[0].path, "z");
  EXPECT_EQ(bundle.name, "n");
  EXPECT_EQ(bundle.origin, "o");
}

TEST(PersistenceUtilities, PayloadJsonAllowsOnlyWhiteSpaceAroundTheValue) {
  EXPECT_TRUE(parse_payload_json(" {\"a\": 1}\n"));
  EXPECT_EQ(parse_payload_json("{\"a\": 1} x").error(), InvalidQueryError{});
  EXPECT_FALSE(parse_payload_json(""));
}

TEST(PersistenceUtilities, TerminalCheckStatesAreExact) {
  EXPECT_EQ(read_terminal_check_state("failed"), TerminalCheckState::failed);
  EXPECT_EQ(read_terminal_check_state("update_available"), TerminalCheckState::update_available);
  // Names match by exact text, including case, and an unknown name gives an error instead of a
  // default state.
  for (const char* bad : {"Failed", "no_source", "unchecked", ""}) {
    EXPECT_FALSE(read_terminal_check_state(bad)) << bad;
  }
}

TEST(PersistenceUtilities, ApplicationMutationFieldsAndSkippedKeys) {
  // The result is the position of the field, from 0 for center_id to 7 for entry_identity here. An
  // unknown key gives nullopt, which leaves it to the caller to pass over it.
  EXPECT_EQ(application_mutation_field("center_id"), 0u);
  EXPECT_EQ(application_mutation_field("entry_identity"), 7u);
  EXPECT_EQ(application_mutation_field("Center_id"), std::nullopt);
  EXPECT_EQ(application_mutation_field("extra"), std::nullopt);
}

TEST(PersistenceUtilities, GitRevisionsAreStringsOfTheRightForm) {
  EXPECT_EQ(deserialize_git_revision(json::Value(std::string(40, 'a'))), std::string(40, 'a'));
  EXPECT_TRUE(deserialize_git_revision(json::Value(std::string(64, '1'))));
  // A value of the wrong JSON type fails with a message about the type, before its form is
  // considered; a string of the wrong form gives the snapshot code below.
  auto number = deserialize_git_revision(json::Value(1));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message, "invalid type: integer `1`, expected a string");
  // Length and digits alone are not enough: forty zeros are refused too. Capital hex digits are
  // also refused.
  EXPECT_EQ(deserialize_git_revision(json::Value(std::string(40, '0'))).error().message,
            "snapshot_git_revision_invalid");
  EXPECT_FALSE(deserialize_git_revision(json::Value(std::string(40, 'A'))));
}

TEST(PersistenceUtilities, TextListQueriesNeedExactlyOneParameter) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  // The handle has an owner from here on, so an ASSERT that leaves the test early still closes the
  // database.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE managed_entries (center_id TEXT, agent_id TEXT, entry_path "
                         "TEXT); INSERT INTO managed_entries VALUES ('c', 'b', '/p/2'), ('c', "
                         "'a', '/p/1'), ('d', 'a', '/p/3');"
                         "CREATE TABLE agent_applications (center_id TEXT, agent_id TEXT);"
                         "INSERT INTO agent_applications VALUES ('c', 'z'), ('c', 'y');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The rows went in as /p/2 before /p/1, so the sorted answer comes from the query itself, and
  // the entry of center d is left out.
  EXPECT_EQ(query_text_list(raw, k_center_entry_paths_query, "c"),
            (std::vector<std::string>{"/p/1", "/p/2"}));
  EXPECT_EQ(query_text_list(raw, k_agents_applying_center_query, "c"),
            (std::vector<std::string>{"y", "z"}));
  // This query would run without a parameter, but passing a value that nothing uses is treated as
  // an error.
  EXPECT_EQ(query_text_list(raw, "SELECT entry_path FROM managed_entries", "c").error(),
            "Wrong number of parameters passed to query. Got 1, needed 0");
  EXPECT_FALSE(query_text_list(raw, "SELECT nope FROM nothing WHERE x = ?1", "c"));
}

TEST(PersistenceUtilities, TextListQueriesReadTheirColumnAsEveryQueryReadsText) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  ASSERT_EQ(
      sqlite3_exec(raw,
                   "CREATE TABLE managed_entries (center_id TEXT, agent_id TEXT, entry_path TEXT)",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  // Each insert puts something other than readable text into a TEXT column, which SQLite allows
  // for blobs and NULL. In x'2fff' the first byte is a slash and the second is invalid, hence
  // index 1 in the message.
  const std::pair<const char*, std::string_view> cases[] = {
      {"INSERT INTO managed_entries VALUES ('c', 'a', CAST(x'2fff' AS TEXT))",
       "Conversion error from type Text at index: 0, invalid utf-8 sequence from index 1"},
      {"INSERT INTO managed_entries VALUES ('c', 'a', NULL)",
       "Invalid column type Null at index: 0, name: entry_path"},
      {"INSERT INTO managed_entries VALUES ('c', 'a', x'2f')",
       "Invalid column type Blob at index: 0, name: entry_path"},
  };
  for (const auto& [insert, message] : cases) {
    // Emptying the table leaves one row per case, so the error can only come from the value just
    // inserted.
    ASSERT_EQ(sqlite3_exec(raw, "DELETE FROM managed_entries", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, insert, nullptr, nullptr, nullptr), SQLITE_OK) << insert;
    auto paths = query_text_list(raw, k_center_entry_paths_query, "c");
    ASSERT_FALSE(paths) << insert;
    EXPECT_EQ(paths.error(), message);
  }
}

}  // namespace persistence_utilities_test
}  // namespace corvane::persistence
