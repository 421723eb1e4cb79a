/*
 * Covers records whose JSON shape differs from their struct: a removal journal that writes its
 * removal's fields at its own top level, and locators and config contents that carry a tag naming
 * their variant. Stored text is decoded directly, with `decode_message` giving the error text or
 * `ok`, whereas the `*_from_content` readers take a value that `buffered` has parsed first. The
 * two routes word some failures differently, so an expected message belongs to its route as well
 * as to its input. `expect_round_trip` ties a record to its exact stored text.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/json/write.hpp"
#include "corvane/persistence/records/native_config_content.hpp"
#include "corvane/persistence/records/portable_locator.hpp"
#include "corvane/persistence/records/prepared_removal.hpp"
#include "corvane/persistence/records/removal_journal.hpp"
#include "corvane/persistence/records/staged_artifact.hpp"
#include "record_test_support.hpp"

namespace corvane::persistence {
namespace tagged_and_flattened_records_test {

using testing::decode_message;
using testing::expect_round_trip;
using testing::message_of;

// The text is an owned string because several rows are joined at run time; a view would dangle
// once the temporary is gone. The messages are literals, so a view is enough for them.
struct Case {
  std::string text;
  std::string_view message;
};

BufferedContent buffered(std::string_view text) {
  auto value = json::parse_value(text, json::ValueOptions::buffered());
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Value());
}

StagedArtifact sample_artifact() {
  return StagedArtifact{"op1", "v2-h", "/s/content/.removals/op1", "/s/content/sha256/v2-h"};
}

TEST(StagedArtifactRecord, RoundTripAndBufferedForms) {
  expect_round_trip(sample_artifact(), R"({"operation_id":"op1","artifact_hash":"v2-h",)"
                                       R"("staged_path":"/s/content/.removals/op1",)"
                                       R"("final_path":"/s/content/sha256/v2-h"})");
  EXPECT_EQ(*staged_artifact_from_content(buffered(R"(["op1","v2-h","/s/content/.removals/op1",)"
                                                   R"("/s/content/sha256/v2-h"])")),
            sample_artifact());
  // On a buffered value, a short array names the struct and a long one counts the sequence. Text
  // decoding reports surplus elements as `trailing characters` instead, as the PreparedRemoval
  // rows show.
  EXPECT_EQ(message_of(staged_artifact_from_content(buffered(R"(["a","b","c"])"))),
            "invalid length 3, expected struct StagedArtifact with 4 elements");
  EXPECT_EQ(message_of(staged_artifact_from_content(buffered(R"(["a","b","c","d","e"])"))),
            "invalid length 5, expected 4 elements in sequence");
  EXPECT_EQ(message_of(staged_artifact_from_content(buffered("5"))),
            "invalid type: integer `5`, expected struct StagedArtifact");
  EXPECT_EQ(decode_message<StagedArtifact>(R"({"operation_id":"o","artifact_hash":"h"})"),
            "missing field `staged_path`");
}

TEST(RemovalJournalRecord, WrittenJournalsReadBack) {
  RemovalJournal journal{
      PreparedRemoval{"op1", "item1", UnmanagedDecision::ignored,
                      CenterSnapshot{"c1", ContentKind::skill, "pdf", "v2-h", "item1"},
                      sample_artifact()},
      {{"codex", false}, {"claude", true}}};
  // The removal's fields and `skill_intents` share one object, with no key for the removal itself.
  // The intents live in a std::map, so `claude` is written before `codex` although the journal was
  // built the other way round. Key styles differ by record: `artifactHash` in the center,
  // `artifact_hash` in the artifact.
  expect_round_trip(journal,
                    R"({"operation_id":"op1","item_id":"item1","decision":"ignored","center":)"
                    R"({"id":"c1","kind":"skill","name":"pdf","artifactHash":"v2-h",)"
                    R"("originItemId":"item1"},"artifact":{"operation_id":"op1",)"
                    R"("artifact_hash":"v2-h","staged_path":"/s/content/.removals/op1",)"
                    R"("final_path":"/s/content/sha256/v2-h"},)"
                    R"("skill_intents":{"claude":true,"codex":false}})");
  // Empty optionals are written as null, not left out, although the reader accepts both.
  RemovalJournal bare{PreparedRemoval{"op2", "item2", UnmanagedDecision::pending, {}, {}}, {}};
  expect_round_trip(bare, R"({"operation_id":"op2","item_id":"item2","decision":"pending",)"
                          R"("center":null,"artifact":null,"skill_intents":{}})");
  // The same payload read as a plain removal skips the intents.
  auto plain = decode_stored_record<PreparedRemoval>(*encode_stored_record(journal));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, journal.removal);
}

TEST(RemovalJournalRecord, FormsAndRefusals) {
  std::string deep = std::string(200, '[') + std::string(200, ']');
  // Kept without braces so that rows can append further keys or put the fields in brackets.
  const std::string base = R"("operation_id":"o","item_id":"i","decision":"pending")";
  // Unknown keys are skipped, but their values still count towards the nesting limit, so 200
  // arrays under `x` fail while a shallow object passes. A repeated known key is refused even when
  // both values agree. The bracketed row is not valid JSON inside, yet the message is about the
  // type: the opening bracket is refused before the content is read. Enum values may be a plain
  // name or an object with the name as its key, as in `{"ignored":{}}`.
  const Case cases[] = {
      {"{" + base + "}", "ok"},
      {"{" + base + R"(,"skill_intents":{"a":true},"skill_intents":{"a":true}})",
       "duplicate field `skill_intents`"},
      {"{" + base + R"(,"skill_intents":["a"]})", "invalid type: sequence, expected a map"},
      {"{" + base + R"(,"skill_intents":{"a":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {"[" + base + "]", "invalid type: sequence, expected struct RemovalJournal"},
      {"{" + base + R"(,"x":)" + deep + "}", "recursion limit exceeded"},
      {"{" + base + R"(,"x":{"y":[1,2]}})", "ok"},
      {R"({"operation_id":"o","item_id":"i","decision":"managed"})",
       "unknown variant `managed`, expected `pending` or `ignored`"},
      {R"({"operation_id":"o","decision":"pending"})", "missing field `item_id`"},
      {"{" + base + R"(,"item_id":"j"})", "duplicate field `item_id`"},
      {"{" + base + R"(,"center":{"id":"c","kind":{"skill":{}},"name":"n","artifactHash":"h"}})",
       "ok"},
      {"{" + base + R"(,"center":{"id":"c","kind":"skill","name":"n"}})",
       "missing field `artifactHash`"},
      {"{" + base + R"(,"decision":{"ignored":{}}})", "duplicate field `decision`"},
      {R"({"operation_id":"o","item_id":"i","decision":{"ignored":{}}})", "ok"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_message<RemovalJournal>(c.text), c.message) << c.text;
  // Inside the intents map, unlike among the record's own keys, a repeated key is allowed and the
  // last value wins: `b` is true, then false, and ends as false.
  auto intents = decode_stored_record<RemovalJournal>(
      "{" + base + R"(,"skill_intents":{"b":true,"a":false,"b":false}})");
  ASSERT_TRUE(intents.has_value());
  EXPECT_EQ(intents->skill_intents, (std::map<std::string, bool>{{"a", false}, {"b", false}}));
  // Errors found after the whole object carry the position of its end.
  auto late = decode_stored_record<RemovalJournal>(R"({"operation_id":"o"})");
  ASSERT_FALSE(late.has_value());
  // Column 20 is the closing brace: the opening brace, 14 characters of quoted key, the colon and
  // 3 characters of value fill columns 1 to 19.
  EXPECT_EQ(late.error().to_string(), "missing field `item_id` at line 1 column 20");
}

// In the array form `center` may be left out but `artifact` may not, so a removal needs all
// five values and a shorter one names the artifact's position.
TEST(PreparedRemovalRecord, ArrayFormNeedsTheArtifact) {
  // The reported length is the zero-based position of the first value that is required and absent.
  // With two values that is the decision, at 2. With three, the center at 3 is passed over and the
  // artifact at 4 is named, which is why three and four values give the same message. The object
  // form may omit both.
  const Case cases[] = {
      {R"(["o","i","ignored",null,null])", "ok"},
      {R"(["o","i","ignored"])",
       "invalid length 4, expected struct PreparedRemoval with 5 elements"},
      {R"(["o","i","ignored",null])",
       "invalid length 4, expected struct PreparedRemoval with 5 elements"},
      {R"(["o","i"])", "invalid length 2, expected struct PreparedRemoval with 5 elements"},
      {R"(["o","i","ignored",null,null,1])", "trailing characters"},
      {R"({"operation_id":"o","item_id":"i","decision":"pending"})", "ok"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_message<PreparedRemoval>(c.text), c.message) << c.text;
}

TEST(PortableLocatorRecord, VariantsFromObjectsAndArrays) {
  const std::pair<std::string_view, PortableLocator> good[] = {
      {R"({"path":"skills/a","type":"homeRelative"})", {PortableLocator::HomeRelative{"skills/a"}}},
      {R"({"type":"originalAbsolute","platform":"linux","path":"/x"})",
       {PortableLocator::OriginalAbsolute{"linux", "/x"}}},
      {R"(["remote","https://h/r.git"])", {PortableLocator::Remote{"https://h/r.git"}}},
      {R"(["originalAbsolute","windows","C:/x"])",
       {PortableLocator::OriginalAbsolute{"windows", "C:/x"}}},
      {R"(["providerResource","k"])", {PortableLocator::ProviderResource{"k"}}},
  };
  for (const auto& [text, expected] : good) {
    auto read = portable_locator_from_content(buffered(text));
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message;
    EXPECT_EQ(*read, expected) << text;
    // Feeds the written value straight back to the reader, so the two are checked against each
    // other without going through text.
    EXPECT_EQ(*portable_locator_from_content(portable_locator_to_value(*read)), expected);
  }
  // The tag is taken off before the array is counted: `["remote"]` has length 0 and
  // `["remote","a","b"]` has length 2. Unknown keys are refused here, and the message lists just
  // the fields of the chosen variant. A bare string is refused even if it names a variant.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"({"type":"remote","address":"a","x":1})", "unknown field `x`, expected `address`"},
      {R"({"type":"originalAbsolute"})", "missing field `platform`"},
      {R"({"type":"originalAbsolute","platform":"p","path":"x","y":1})",
       "unknown field `y`, expected `platform` or `path`"},
      {R"({"type":"homeRelative","path":5})", "invalid type: integer `5`, expected a string"},
      {R"({"path":"x"})", "missing field `type`"},
      {R"({"type":"home","path":"x"})",
       "unknown variant `home`, expected one of `homeRelative`, `originalAbsolute`, `remote`, "
       "`providerResource`"},
      {R"([])", "missing field `type`"},
      {R"([5,"x"])", "invalid type: integer `5`, expected variant identifier"},
      {R"(["remote"])",
       "invalid length 0, expected struct variant PortableLocator::Remote with 1 element"},
      {R"(["remote","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"("remote")",
       "invalid type: string \"remote\", expected internally tagged enum PortableLocator"},
  };
  for (const auto& [text, message] : bad) {
    EXPECT_EQ(message_of(portable_locator_from_content(buffered(text))), message) << text;
  }
}

TEST(NativeConfigContentRecord, WritesTagFirstAndReadsTagAnywhere) {
  auto text = content_contracts::NativeConfigContent::whole_text("model = 1\n");
  expect_round_trip(text, R"({"kind":"text","text":"model = 1\n"})");
  auto entry = content_contracts::NativeConfigContent::json_entry({"a", "b"}, json::Value(1));
  expect_round_trip(entry, R"({"kind":"json_entry","keys":["a","b"],"value":1})");
  content_contracts::NativeConfigFile file{"/h/.codex/agents.toml", text};
  expect_round_trip(file, R"({"path":"/h/.codex/agents.toml","content":)"
                          R"({"kind":"text","text":"model = 1\n"}})");

  // Unknown keys are ignored here, as the row with `other` shows, in contrast to the locator. A
  // repeated tag or field is still an error. The tag may come after the fields, so the variant
  // cannot be assumed known when the first key is read.
  const Case cases[] = {
      {R"({"text":"t","kind":"text"})", "ok"},
      {R"({"kind":"text","text":"t","other":[1]})", "ok"},
      {R"({"text":"t"})", "missing field `kind`"},
      {R"({"kind":"text","kind":"text","text":"t"})", "duplicate field `kind`"},
      {R"({"kind":"yaml","text":"t"})", "unknown variant `yaml`, expected `text` or `json_entry`"},
      {R"({"kind":5,"text":"t"})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":"text","text":"a","text":"b"})", "duplicate field `text`"},
      {R"("text")",
       "invalid type: string \"text\", expected internally tagged enum NativeConfigContent"},
      {R"(["text","whole file"])", "ok"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"json_entry","keys":"a","value":1})",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"kind":"json_entry"})", "missing field `keys`"},
      {"nulx", "expected ident"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<content_contracts::NativeConfigContent>(c.text), c.message) << c.text;
  }
  auto array =
      decode_stored_record<content_contracts::NativeConfigContent>(R"(["text","whole file"])");
  EXPECT_EQ(*array, content_contracts::NativeConfigContent::whole_text("whole file"));
  // Duplicates inside the free-form value are resolved, not refused: `b` is 1, then 3, and keeps
  // 3. `as_held` writes keys in the order the value has them, so `a` before `b` comes from the
  // decoded value and not from sorting in the writer.
  auto sorted = decode_stored_record<content_contracts::NativeConfigContent>(
      R"({"kind":"json_entry","keys":["k"],"value":{"b":1,"a":2,"b":3}})");
  ASSERT_TRUE(sorted.has_value());
  const auto& value = sorted->value;
  EXPECT_EQ(json::to_compact_string(value, json::KeyOrder::as_held), R"({"a":2,"b":3})");
}

// The enclosing object takes one level of the budget. With it, 126 arrays make 127 levels and
// pass, while 127 arrays make 128 and are refused. The empty `keys` array closes before `value`
// opens, so it adds nothing to the depth.
TEST(NativeConfigContentRecord, ValueNestingIsBoundByTheBudget) {
  auto nested = [](std::size_t arrays) {
    return R"({"kind":"json_entry","keys":[],"value":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}";
  };
  EXPECT_EQ(decode_message<content_contracts::NativeConfigContent>(nested(126)), "ok");
  EXPECT_EQ(decode_message<content_contracts::NativeConfigContent>(nested(127)),
            "recursion limit exceeded");
}

}  // namespace tagged_and_flattened_records_test
}  // namespace corvane::persistence
