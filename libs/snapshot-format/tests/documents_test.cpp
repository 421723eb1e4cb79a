/*
 * Checks library and source documents by reading JSON text into records and writing them back.
 * Each table row passes through read_snapshot_json, the reader for its type and a write function,
 * and the outcome is compared with the expected text in canonical form. Rows without an expected
 * text must fail to read, and some also pin part of the message. The tables cover the map form and
 * the array form of records, defaults, null against absent, number limits and unknown members. The
 * preferences test also looks at the record itself, to tell apart the states of a nested optional.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/snapshot_format/library_documents.hpp"
#include "corvane/snapshot_format/snapshot_json.hpp"
#include "corvane/snapshot_format/source_documents.hpp"

namespace corvane::snapshot_format {
namespace documents_test {

// Joins the two stages of a read. A parse failure is turned into a json::Error, so check_cases
// sees one error type whether the text or the document was at fault.
template <typename T>
json::Result<T> read_text(std::string_view text, json::Result<T> (*from)(const json::Value&)) {
  auto value = read_snapshot_json(text);
  if (!value) return std::unexpected(json::Error{value.error().text()});
  return from(*value);
}

// Both sides of a comparison go through this writer, so the order of members and the line breaks
// in an expected text do not matter. The order of array elements does, which is how the tables
// check that sets are sorted.
std::string canonical(const json::Value& value) { return *write_snapshot_json(value); }

// Compact JSON of a document as the canonical writer would lay it out, for short expectations.
std::string pretty(std::string_view compact) { return canonical(*read_snapshot_json(compact)); }

// Two texts make a row that must succeed, a text with nullptr one that must fail for whatever
// reason, and a third string narrows the failure to a message containing it.
struct Case {
  const char* text;
  // The canonical text written back from what was read, in compact form; null when the read
  // must fail.
  const char* written;
  // A part of the reader's message when the read fails (empty: any message).
  const char* message = "";
};

// T is named by the caller, while write can be a free function or the member_value adapter, as
// long as it turns a T into a json::Value.
template <typename T, typename Write>
void check_cases(const char* type, json::Result<T> (*from)(const json::Value&), Write write,
                 std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // Adds the type and the input to a failure report, since all rows share the same assertion
    // lines.
    SCOPED_TRACE(std::string(type) + " " + c.text);
    auto read = read_text<T>(c.text, from);
    if (c.written == nullptr) {
      // The assertion returns from the function when the read succeeded, so error() below is
      // reached only when there is an error. The streamed text is built only on that failure, when
      // *read does hold a record.
      ASSERT_FALSE(read) << canonical(write(*read));
      // An empty message is found at position 0 of every string, so rows without one accept any
      // error.
      EXPECT_NE(read.error().message.find(c.message), std::string::npos) << read.error().message;
      continue;
    }
    // Has to be an ASSERT because the next line dereferences the result. It also ends the table,
    // whereas the EXPECT below lets the remaining rows run.
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(canonical(write(*read)), pretty(c.written));
  }
}

// Gives a to_json_value member the shape of a free function, so that check_cases can call both
// kinds alike.
template <typename T>
json::Value member_value(const T& record) {
  return record.to_json_value();
}

// The version is an unsigned 32-bit integer: 4294967295 is accepted and 4294967296, one more, is
// refused. 1.0 fails although its value is whole, because it is written as a fraction. Member
// names match by case, so FormatVersion is unknown even beside a correct formatVersion.
TEST(LibraryDocuments, RepositoryFormat) {
  check_cases<RepositoryFormat>(
      "RepositoryFormat", &RepositoryFormat::from_json_value, member_value<RepositoryFormat>,
      {
          {R"({"formatVersion":1})", R"({"formatVersion":1})"},
          {R"({"formatVersion":2})", R"({"formatVersion":2})"},
          {R"({"formatVersion":4294967295})", R"({"formatVersion":4294967295})"},
          {R"([1])", R"({"formatVersion":1})"},
          {R"({"formatVersion":1.0})", nullptr},
          {R"({"formatVersion":-1})", nullptr},
          {R"({"formatVersion":4294967296})", nullptr},
          {R"({"formatVersion":"1"})", nullptr},
          {R"({})", nullptr, "missing field `formatVersion`"},
          {R"({"formatVersion":1,"FormatVersion":1})", nullptr, "unknown field `FormatVersion`"},
          {R"([])", nullptr, "invalid length 0, expected struct RepositoryFormat with 1 element"},
          {R"([1,2])", nullptr, "fewer elements in array"},
          {R"(1)", nullptr, "expected struct RepositoryFormat"},
      });
}

// Only name is required. A missing origins becomes an empty list that is always written, but a
// null origins is an error. A null descriptionTranslation, in contrast, counts as absent and is
// left out of the output.
TEST(LibraryDocuments, SkillObject) {
  // Origins are ordered by sourceKey, then kind, then relativePath: the triples t/a/a, s/b/a,
  // s/a/z come out as s/a/z, s/b/a, t/a/a. Equality is judged on the values read, so
  // ["s","skill","b"] collapses with the same origin given as a map. The array form of the whole
  // object runs name, origins, descriptionTranslation.
  check_cases<SkillObject>(
      "SkillObject", &SkillObject::from_json_value, member_value<SkillObject>,
      {
          {R"({"name":"a"})", R"({"name":"a","origins":[]})"},
          {R"({"name":"a","descriptionTranslation":null})", R"({"name":"a","origins":[]})"},
          {R"({"name":"a","descriptionTranslation":{"text":"t","targetLanguage":"en","sourceHash":"h"}})",
           R"({"descriptionTranslation":{"sourceHash":"h","targetLanguage":"en","text":"t"},"name":"a","origins":[]})"},
          {R"({"name":"a","descriptionTranslation":["t","en","h"]})",
           R"({"descriptionTranslation":{"sourceHash":"h","targetLanguage":"en","text":"t"},"name":"a","origins":[]})"},
          {R"({"name":"a","descriptionTranslation":"t"})", nullptr},
          {R"({"name":"a","descriptionTranslation":1})", nullptr},
          {R"({"name":"a","origins":null})", nullptr},
          {R"({"name":"a","origins":{}})", nullptr},
          {R"({"name":"a","origins":"x"})", nullptr},
          {R"({"name":"a","origins":[]})", R"({"name":"a","origins":[]})"},
          // Equal elements collapse; the set is written in field order whatever the array order.
          {R"({"name":"a","origins":[{"sourceKey":"s","kind":"skill","relativePath":"b"},
               {"sourceKey":"s","kind":"skill","relativePath":"a"},
               ["s","skill","b"]]})",
           R"({"name":"a","origins":[{"kind":"skill","relativePath":"a","sourceKey":"s"},
               {"kind":"skill","relativePath":"b","sourceKey":"s"}]})"},
          {R"({"name":"a","origins":[{"sourceKey":"t","kind":"a","relativePath":"a"},
               {"sourceKey":"s","kind":"b","relativePath":"a"},{"sourceKey":"s","kind":"a","relativePath":"z"}]})",
           R"({"name":"a","origins":[{"kind":"a","relativePath":"z","sourceKey":"s"},
               {"kind":"b","relativePath":"a","sourceKey":"s"},{"kind":"a","relativePath":"a","sourceKey":"t"}]})"},
          {R"({"name":"a","origins":[["s","skill"]]})", nullptr,
           "expected struct OriginReference with 3 elements"},
          {R"({"Name":"a"})", nullptr, "unknown field `Name`"},
          {R"({"name":null})", nullptr},
          {R"({"origins":[]})", nullptr, "missing field `name`"},
          {R"(["a"])", R"({"name":"a","origins":[]})"},
          {R"(["a",[["s","skill","p"]],null])",
           R"({"name":"a","origins":[{"kind":"skill","relativePath":"p","sourceKey":"s"}]})"},
          {R"([])", nullptr, "invalid length 0, expected struct SkillObject with 3 elements"},
          {R"(["a",[],null,1])", nullptr, "fewer elements in array"},
          {R"("a")", nullptr, "expected struct SkillObject"},
      });
}

TEST(LibraryDocuments, ContentLayoutSubagentAndNestedRecords) {
  // The directories form a sorted set: ["b","a","b"] becomes ["a","b"]. "B" stays ahead of "a", so
  // the order is not one that ignores case. The member has no default and must be present even
  // when the list is empty.
  check_cases<ContentLayout>(
      "ContentLayout", &ContentLayout::from_json_value, member_value<ContentLayout>,
      {
          {R"({"emptyDirectories":[]})", R"({"emptyDirectories":[]})"},
          {R"({"emptyDirectories":["b","a","b"]})", R"({"emptyDirectories":["a","b"]})"},
          {R"({"emptyDirectories":["B","a"]})", R"({"emptyDirectories":["B","a"]})"},
          {R"([["x"]])", R"({"emptyDirectories":["x"]})"},
          {R"({})", nullptr, "missing field `emptyDirectories`"},
          {R"({"emptyDirectories":[1]})", nullptr},
          {R"({"emptyDirectories":null})", nullptr},
          {R"([])", nullptr, "expected struct ContentLayout with 1 element"},
      });
  // Only skills may be left off, so ["n","d"] is complete and ["n"] is not. The length message
  // still gives the full count of 3 elements, including the one with a default. Skills given as
  // arrays and as maps fall into one sorted set without repeats.
  check_cases<SubagentObject>(
      "SubagentObject", &SubagentObject::from_json_value, member_value<SubagentObject>,
      {
          {R"({"name":"n","description":"d"})", R"({"description":"d","name":"n","skills":[]})"},
          {R"(["n","d"])", R"({"description":"d","name":"n","skills":[]})"},
          {R"(["n","d",[["skill","b"],{"kind":"skill","name":"a"},["skill","b"]]])",
           R"({"description":"d","name":"n","skills":[{"kind":"skill","name":"a"},{"kind":"skill","name":"b"}]})"},
          {R"(["n"])", nullptr, "invalid length 1, expected struct SubagentObject with 3 elements"},
          {R"({"name":"n"})", nullptr, "missing field `description`"},
          {R"({"name":"n","description":"d","skills":[{"name":"a"}]})", nullptr,
           "missing field `kind`"},
          {R"({"name":"n","description":"d","prompt":"p"})", nullptr, "unknown field `prompt`"},
      });
  // These rows all fail; successful translations are covered inside SkillObject and
  // CandidateObject. When several members are missing, the error names the first in declaration
  // order: {"sourceHash":"h"} lacks text and targetLanguage, and text is reported.
  check_cases<PortableTranslation>(
      "PortableTranslation", &PortableTranslation::from_json_value,
      member_value<PortableTranslation>,
      {
          {R"({"text":"t","targetLanguage":"en"})", nullptr, "missing field `sourceHash`"},
          {R"({"sourceHash":"h"})", nullptr, "missing field `text`"},
          {R"(["t","en"])", nullptr,
           "invalid length 2, expected struct PortableTranslation with 3 elements"},
      });
  // The array form is kind, then name. Neither has a default, so a reference with only one of them
  // is refused in both forms.
  check_cases<SkillReference>(
      "SkillReference", &SkillReference::from_json_value, member_value<SkillReference>,
      {
          {R"({"name":"x"})", nullptr, "missing field `kind`"},
          {R"(["skill","x"])", R"({"kind":"skill","name":"x"})"},
          {R"(["skill"])", nullptr, "struct SkillReference with 2 elements"},
      });
}

TEST(SourceDocuments, SourceObjectAndLocator) {
  // The array form runs providerId, name, configurationVersion, locator, configuration, and needs
  // exactly these five: four elements fail, and so does a sixth that is only null. A locator may
  // itself be an array inside it. Sorting the configuration reorders map members only, so the list
  // [1.5,-2,{...}] keeps its sequence.
  check_cases<SourceObject>(
      "SourceObject", &source_object_from_json_value, source_object_to_json_value,
      {
          {R"({"providerId":"p","name":"n","configurationVersion":4294967295,
               "locator":{"type":"remote","address":"https://h/r"},"configuration":{}})",
           R"({"configuration":{},"configurationVersion":4294967295,
               "locator":{"address":"https://h/r","type":"remote"},"name":"n","providerId":"p"})"},
          // Free-form configuration: kept as it is, sorted at every depth when written.
          {R"(["p","n",1,["homeRelative","skills"],{"z":[1.5,-2,{"b":null,"a":true}],"a":"x"}])",
           R"({"configuration":{"a":"x","z":[1.5,-2,{"a":true,"b":null}]},"configurationVersion":1,
               "locator":{"path":"skills","type":"homeRelative"},"name":"n","providerId":"p"})"},
          {R"({"providerId":"p","name":"n","configurationVersion":1,
               "locator":{"type":"remote","address":"a"},"configuration":{},"extra":1})",
           nullptr, "unknown field `extra`"},
          {R"(["p","n",4294967296,{"type":"remote","address":"a"},{}])", nullptr},
          {R"(["p","n",-1,{"type":"remote","address":"a"},{}])", nullptr},
          {R"(["p","n",1.0,{"type":"remote","address":"a"},{}])", nullptr},
          {R"(["p","n",1,{"type":"remote","address":"a"},[]])", nullptr},
          {R"(["p","n",1,{"type":"remote","address":"a"},{},null])", nullptr},
          {R"(["p","n",1,{"type":"remote","address":"a"}])", nullptr},
      });
  // A map may carry the tag before, between or after the other members, while an array must start
  // with it. Members are checked against the chosen kind, so path is unknown for a remote locator
  // although homeRelative has one. The tag itself is matched by case.
  check_cases<PortableLocator>(
      "PortableLocator", &portable_locator_from_json_value, portable_locator_to_json_value,
      {
          {R"({"type":"homeRelative","path":"a"})", R"({"path":"a","type":"homeRelative"})"},
          {R"({"path":"a","type":"homeRelative"})", R"({"path":"a","type":"homeRelative"})"},
          {R"({"platform":"linux","type":"originalAbsolute","path":"/x"})",
           R"({"path":"/x","platform":"linux","type":"originalAbsolute"})"},
          {R"(["originalAbsolute","windows","C:\\x"])",
           R"({"path":"C:\\x","platform":"windows","type":"originalAbsolute"})"},
          {R"(["providerResource","k"])", R"({"key":"k","type":"providerResource"})"},
          {R"({"type":"remote","address":"a","path":"p"})", nullptr, "unknown field `path`"},
          {R"({"type":"originalAbsolute","path":"/x"})", nullptr, "missing field `platform`"},
          {R"({"path":"a"})", nullptr, "missing field `type`"},
          {R"({"type":"HomeRelative","path":"a"})", nullptr, "unknown variant `HomeRelative`"},
          {R"({"type":1,"path":"a"})", nullptr},
          {R"({"type":"homeRelative","path":1})", nullptr},
          {R"(["remote"])", nullptr},
          {R"(["remote","a","b"])", nullptr},
          {R"("remote")", nullptr},
      });
}

TEST(SourceDocuments, CandidateObject) {
  // A decision may be a plain name or a map with that name as its single key and null as its
  // value; an empty map, two keys or a value of 1 are refused. The array form has seven places,
  // with the draft translation sixth and the confirmed one seventh, so a null in the sixth leads
  // to a confirmedTranslation alone. An eighth element fails even when it is null.
  check_cases<CandidateObject>(
      "CandidateObject", &CandidateObject::from_json_value, member_value<CandidateObject>,
      {
          {R"({"kind":"skill","name":"n","relativePath":"p","decision":"pending","description":null})",
           R"({"decision":"pending","kind":"skill","name":"n","relativePath":"p"})"},
          {R"({"kind":"skill","name":"n","relativePath":"p","decision":{"ignored":null}})",
           R"({"decision":"ignored","kind":"skill","name":"n","relativePath":"p"})"},
          {R"({"kind":"skill","name":"n","relativePath":"p","decision":{"ignored":1}})", nullptr},
          {R"({"kind":"skill","name":"n","relativePath":"p","decision":{}})", nullptr},
          {R"({"kind":"skill","name":"n","relativePath":"p","decision":{"ignored":null,"managed":null}})",
           nullptr},
          {R"({"kind":"skill","name":"n","relativePath":"p","decision":"Ignored"})", nullptr},
          {R"({"kind":"skill","name":"n","relativePath":"p","decision":"managed","x":1})", nullptr,
           "unknown field `x`"},
          {R"(["skill","n",null,"p","managed"])",
           R"({"decision":"managed","kind":"skill","name":"n","relativePath":"p"})"},
          {R"(["skill","n","d","p","managed",null,["t","manual","h"]])",
           R"({"confirmedTranslation":{"sourceHash":"h","targetLanguage":"manual","text":"t"},
               "decision":"managed","description":"d","kind":"skill","name":"n","relativePath":"p"})"},
          {R"(["skill","n",null,"p"])", nullptr},
          {R"(["skill","n",null,"p","managed",null,null,null])", nullptr},
      });
}

TEST(SourceDocuments, PreferencesKeepTheThreeStatesOfTheDefaultAgent) {
  // The two counts accept the whole range of an unsigned byte, 0 and 255 included, and refuse 256.
  // An array may stop after any element, yet a null cannot stand in for a skipped setting:
  // [false,null] fails at theme. Null is valid only in the sixth place, the default agent, where
  // it means that none is chosen.
  check_cases<PortablePreferences>(
      "PortablePreferences", &PortablePreferences::from_json_value,
      member_value<PortablePreferences>,
      {
          {R"({})", R"({"agentArgumentsConfigured":false})"},
          {R"({"defaultInvocationAgentId":null})",
           R"({"agentArgumentsConfigured":false,"defaultInvocationAgentId":null})"},
          {R"({"defaultInvocationAgentId":"agent.codex"})",
           R"({"agentArgumentsConfigured":false,"defaultInvocationAgentId":"agent.codex"})"},
          {R"({"defaultInvocationAgentId":1})", nullptr},
          {R"({"theme":"dark","language":"zh-CN","sourceScanConcurrency":0,"agentInvocationConcurrency":255})",
           R"({"agentArgumentsConfigured":false,"agentInvocationConcurrency":255,"language":"zh-CN",
               "sourceScanConcurrency":0,"theme":"dark"})"},
          {R"({"theme":{"light":null}})", R"({"agentArgumentsConfigured":false,"theme":"light"})"},
          {R"({"theme":null})", nullptr},
          {R"({"theme":"Dark"})", nullptr},
          {R"({"language":"zh-cn"})", nullptr},
          {R"({"agentArgumentsConfigured":null})", nullptr},
          {R"({"sourceScanConcurrency":256})", nullptr},
          {R"({"sourceScanConcurrency":2.5})", nullptr},
          {R"({"sourceScanConcurrency":null})", nullptr},
          {R"({"agentInvocationConcurrency":-1})", nullptr},
          {R"({"showTray":true})", nullptr, "unknown field `showTray`"},
          {R"([])", R"({"agentArgumentsConfigured":false})"},
          {R"([true,"system"])", R"({"agentArgumentsConfigured":true,"theme":"system"})"},
          {R"([false,"dark","en",1,2,null])",
           R"({"agentArgumentsConfigured":false,"agentInvocationConcurrency":2,
               "defaultInvocationAgentId":null,"language":"en","sourceScanConcurrency":1,"theme":"dark"})"},
          {R"([false,null])", nullptr},
          {R"([false,"dark","en",1,2,null,1])", nullptr},
      });
  // Looks at the nested optional directly, with one read for each state: absent, null and a name.
  auto missing = PortablePreferences::from_json_value(*read_snapshot_json("{}"));
  auto null = PortablePreferences::from_json_value(
      *read_snapshot_json(R"({"defaultInvocationAgentId":null})"));
  auto text = PortablePreferences::from_json_value(
      *read_snapshot_json(R"({"defaultInvocationAgentId":"a"})"));
  // Comparing with std::nullopt asks about the outer optional, so this holds only when the member
  // was not carried at all.
  EXPECT_EQ(missing->default_invocation_agent_id, std::nullopt);
  // Using std::in_place builds a filled outer optional around an empty inner one. Plain braces or
  // std::nullopt would build the absent state instead, and the check would no longer tell the two
  // apart.
  EXPECT_EQ(null->default_invocation_agent_id,
            std::optional<std::optional<std::string>>(std::in_place));
  EXPECT_EQ(text->default_invocation_agent_id, std::optional<std::optional<std::string>>("a"));
}

TEST(SourceDocuments, InvocationArgumentsSkipUnknownKeysAndIntentsAreBooleans) {
  // Unknown members are skipped inside an argument, nested content included, but refused on the
  // invocation around it: note is dropped and agent is an error. Repeated flags are kept, as
  // arguments are a list and not a set. In the array form the outermost brackets are the
  // invocation, the next pair its arguments, and the innermost a flag with an optional value.
  check_cases<Invocation>(
      "Invocation", &Invocation::from_json_value, member_value<Invocation>,
      {
          {R"({"arguments":[]})", R"({"arguments":[]})"},
          {R"({"arguments":[{"flag":"-a","value":null},{"flag":"-a"},{"flag":"-b","value":"v","note":{"x":[1]}}]})",
           R"({"arguments":[{"flag":"-a"},{"flag":"-a"},{"flag":"-b","value":"v"}]})"},
          {R"([[["-a"],["-b","v"],["-c",null]]])",
           R"({"arguments":[{"flag":"-a"},{"flag":"-b","value":"v"},{"flag":"-c"}]})"},
          {R"({"arguments":[["-a","v","w"]]})", nullptr},
          {R"({"arguments":[{"value":"v"}]})", nullptr, "missing field `flag`"},
          {R"({"arguments":null})", nullptr},
          {R"({})", nullptr, "missing field `arguments`"},
          {R"({"arguments":[],"agent":"x"})", nullptr, "unknown field `agent`"},
          {R"([[],1])", nullptr},
      });
  // Intents are a plain map, so even an empty array is refused, unlike the records above that
  // accept an array of their members. The values must be true or false; 1 and null are not
  // converted.
  check_cases<SkillIntents>("SkillIntents", &skill_intents_from_json_value,
                            skill_intents_to_json_value,
                            {
                                {R"({})", R"({})"},
                                {R"({"b":false,"a":true})", R"({"a":true,"b":false})"},
                                {R"({"a":1})", nullptr},
                                {R"({"a":null})", nullptr},
                                {R"([])", nullptr},
                                {R"([["a",true]])", nullptr},
                            });
}

}  // namespace documents_test
}  // namespace corvane::snapshot_format
