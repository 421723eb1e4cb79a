/*
 * Seeds a sources row with raw SQL, then asks which portable configuration text a save of the same
 * source should store. The fixture writes the earlier document, builds the incoming record and
 * runs the decision under a locked connection. The answer is a document, no document, or an error
 * text. When both sides have a document, the stored locator wins, while version and configuration
 * come from the record. The last test covers the column parser without a database.
 */
#include "corvane/persistence/discovery/source_portable_configuration.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "corvane/persistence/records/portable_source_configuration.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::persistence {
namespace source_portable_configuration_test {

using content_contracts::PortableLocator;
using content_contracts::PortableSourceConfiguration;
using content_contracts::SourceObject;

PortableLocator home(std::string path) { return {PortableLocator::HomeRelative{std::move(path)}}; }

// An encoding error makes value() throw, so a bad expected document ends the test instead of being
// compared.
std::string encoded(const PortableSourceConfiguration& configuration) {
  return encode_portable_source_configuration(configuration).value();
}

class SourcePortableConfigurationTest : public test_support::StoreTest {
 protected:
  // The id and provider key are fixed, so a test that stores a second row must delete the first
  // one. An empty optional is bound as SQL NULL.
  void store_source(const std::optional<std::string>& document) {
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present, portable_configuration_json) "
        "VALUES ('s1', 'local', 'k', 'Source', '/src', 'r1', '{}', '{}', 'ready', 1, ?1)",
        document);
  }

  // The guard lives until the return, so the stored row is read while the connection is held.
  // Without a check argument an empty function is passed, and nothing but the stored document can
  // then refuse the save.
  base::MessageResult<std::optional<std::string>> saved(const SourceBeingSaved& source,
                                                        const SourceObjectCheck& check = {}) {
    auto guard = store().lock_connection();
    EXPECT_TRUE(guard.has_value());
    return portable_configuration_json_for_source(guard->connection(), source, check);
  }

  // Uses the id that store_source inserts, so the record meets the stored row whenever a test has
  // made one.
  static SourceBeingSaved record(PortableLocator locator, std::uint32_t version,
                                 std::optional<json::Object> configuration) {
    return {"s1", "local", "Source",
            PortableSourceFacts{std::move(locator), std::move(configuration), version}};
  }
};

TEST_F(SourcePortableConfigurationTest, RecordWithoutPortablePartKeepsWhatIsStored) {
  // The text is not JSON, so the success below shows that a stored document is not parsed when the
  // record carries no portable part. The empty result means there is no new document to write.
  store_source(std::string("not even json"));
  const auto result = saved(SourceBeingSaved{"s1", "local", "Source", std::nullopt});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, std::nullopt);
}

TEST_F(SourcePortableConfigurationTest, NewSourceStoresItsOwnConfigurationWithEmptyObjectForNone) {
  // The pass without a row must come first, because the row inserted for the second pass stays in
  // the table.
  for (const bool stored_null : {false, true}) {
    SCOPED_TRACE(stored_null ? "row with NULL column" : "no row yet");
    if (stored_null) store_source(std::nullopt);
    const auto result = saved(record(home("skills/mine"), 3, std::nullopt));
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->has_value());
    const auto back = parse_portable_source_configuration(**result).value();
    // The record had no configuration at all, yet the document holds an empty object, so a reader
    // does not have to handle a missing one.
    EXPECT_EQ(back, (PortableSourceConfiguration{3, home("skills/mine"), json::Object{}}));
    // Encoding the parsed value again must give the same bytes, which pins the returned text to
    // the encoder's own form.
    EXPECT_EQ(**result, encoded(back));
  }
}

TEST_F(SourcePortableConfigurationTest,
       StoredLocatorIsKeptWhileConfigurationAndVersionFollowRecord) {
  // Stored: version 1, first/place, {old: true}. Record: version 7, a remote locator, {branch:
  // main}. Result: version 7, first/place, {branch: main}. The key "old" is gone because the
  // configuration is replaced, not merged.
  store_source(encoded({1, home("first/place"), json::Object{{"old", json::Value(true)}}}));
  const auto result =
      saved(record(PortableLocator{PortableLocator::Remote{"https://example.test/repo.git"}}, 7,
                   json::Object{{"branch", json::Value("main")}}));
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(parse_portable_source_configuration(**result).value(),
            (PortableSourceConfiguration{7, home("first/place"),
                                         json::Object{{"branch", json::Value("main")}}}));
}

TEST_F(SourcePortableConfigurationTest, UnreadableStoredDocumentFailsTheSave) {
  // The unknown key case is well-formed JSON and still gives invalid_json, so that code covers
  // wrong shape as well as wrong syntax. The last document is 1024 * 1024 + 1 spaces, which is not
  // JSON either, so its error shows that size is judged before syntax.
  const struct {
    const char* name;
    std::string document;
    std::string error;
  } cases[] = {
      {"not json", "{oops", "invalid_snapshot: invalid_json"},
      {"unknown key",
       R"({"configurationVersion":1,"locator":{"type":"remote","address":"a"},"configuration":{},"extra":1})",
       "invalid_snapshot: invalid_json"},
      {"too large", std::string(1'048'577, ' '), "invalid_snapshot: metadata_too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row of the previous case has the same id and provider key and would clash with the next
    // insert.
    exec("DELETE FROM sources");
    store_source(c.document);
    const auto result = saved(record(home("x"), 1, std::nullopt));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(SourcePortableConfigurationTest, CheckSeesTheSourceObjectAndItsRefusalFailsTheSave) {
  std::optional<SourceObject> seen;
  const auto refuse = [&](const SourceObject& object) -> base::MessageResult<void> {
    // Copies the object before refusing, so the test can tell a refusal by this check from a
    // failure that came before it.
    seen = object;
    return std::unexpected(std::string("invalid source object: name"));
  };
  const auto result = saved(record(home("a"), 2, json::Object{{"k", json::Value(1)}}), refuse);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "invalid source object: name");
  ASSERT_TRUE(seen.has_value());
  // The check gets provider, name, version, locator and configuration. The record's id "s1" is not
  // part of what it sees.
  EXPECT_EQ(*seen,
            (SourceObject{"local", "Source", 2, home("a"), json::Object{{"k", json::Value(1)}}}));
}

TEST_F(SourcePortableConfigurationTest, DatabaseFailureIsSqliteMessage) {
  exec("DROP TABLE items");
  exec("DROP TABLE sources");
  const auto result = saved(record(home("a"), 1, std::nullopt));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("no such table: sources"), std::string::npos) << result.error();
  // The SQLite text comes through without the "state database failed" prefix that StateStoreError
  // texts carry.
  EXPECT_EQ(result.error().find("state database failed"), std::string::npos) << result.error();
}

TEST(ParsePortableConfiguration, NullColumnIsNoneAndDocumentsDecodeOrGiveDecoderText) {
  // A NULL column is a success holding no value, which callers must keep apart from an error.
  EXPECT_EQ(parse_portable_configuration(std::nullopt).value(), std::nullopt);
  const PortableSourceConfiguration configuration{4, home("p"), json::Object{}};
  EXPECT_EQ(parse_portable_configuration(encoded(configuration)).value(),
            std::optional(configuration));
  EXPECT_EQ(parse_portable_configuration(std::string("[]")).error(),
            "invalid_snapshot: invalid_json");
}

}  // namespace source_portable_configuration_test
}  // namespace corvane::persistence
