// The documents written for source extensions, byte for byte, and the strict readers of their
// answers with the readers' exact texts.
#include "corvane/source_providers/wasm_source/extension_records.hpp"

#include <gtest/gtest.h>

#include "corvane/json/reader.hpp"

namespace corvane::source_providers {
namespace extension_records_test {

// Unwraps the result without testing it, so `text` has to be valid JSON.
json::Value parse(std::string_view text) { return *json::parse_value(text); }

struct AnswerCase {
  std::string answer;
  std::string error;  // empty: accepted

  // GoogleTest finds this by argument-dependent lookup, so a failing case shows its answer text
  // instead of a dump of the object's bytes.
  friend void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.answer; }
};

class NormalizedInputReader : public ::testing::TestWithParam<AnswerCase> {};

// An empty `error` selects the accepting branch. Refusals are compared as whole texts, position
// included, so a change in wording or in how columns are counted shows up here.
TEST_P(NormalizedInputReader, ReadsStrictly) {
  auto read = deserialize_normalized_input(GetParam().answer);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(read) << read.error();
  } else {
    ASSERT_FALSE(read) << GetParam().answer;
    EXPECT_EQ(read.error(), GetParam().error);
  }
}

// Columns count from 1 and point at the character where reading stopped. In `{"providerKey":"k"}`
// the missing field is noticed at the closing brace, character 19. A repeated or unknown key is
// reported at its closing quote: the second `"providerKey"` spans 20 to 32, hence 32. A `null`
// spanning 37 to 40 gives 40, and empty input gives 0. An array that is too short is an invalid
// length, but a third element counts as trailing characters, reported where it starts.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizedInputReader,
    ::testing::Values(
        AnswerCase{R"({"providerKey":"k","canonicalInput":{}})", ""}, AnswerCase{R"(["k",{}])", ""},
        AnswerCase{R"({"canonicalInput":{"url":"a"},"providerKey":"k"})"
                   "\n",
                   ""},
        AnswerCase{R"({"providerKey":"k"})", "missing field `canonicalInput` at line 1 column 19"},
        AnswerCase{R"({"providerKey":"a","providerKey":"b","canonicalInput":{}})",
                   "duplicate field `providerKey` at line 1 column 32"},
        AnswerCase{R"({"providerKey":"k","note":1,"canonicalInput":{}})",
                   "unknown field `note`, expected `providerKey` or `canonicalInput` at line 1 "
                   "column 25"},
        AnswerCase{R"({"providerKey":"k","canonicalInput":{"url":1}})",
                   "invalid type: integer `1`, expected a string at line 1 column 44"},
        AnswerCase{R"({"providerKey":"k","canonicalInput":null})",
                   "invalid type: null, expected a map at line 1 column 40"},
        AnswerCase{"[]",
                   "invalid length 0, expected struct NormalizedInput with 2 elements at line 1 "
                   "column 2"},
        AnswerCase{R"(["k",{},"x"])", "trailing characters at line 1 column 9"},
        AnswerCase{R"({"providerKey":"k","canonicalInput":{}} {})",
                   "trailing characters at line 1 column 41"},
        AnswerCase{"", "EOF while parsing a value at line 1 column 0"},
        AnswerCase{"7",
                   "invalid type: integer `7`, expected struct NormalizedInput at line 1 "
                   "column 1"}));

// Repeats are refused among the record's own fields but accepted inside `canonicalInput`, where
// the last value wins. The parameterized cases run as `Cases/NormalizedInputReader`, so this plain
// test sharing the name belongs to a separate suite.
TEST(NormalizedInputReader, ARepeatedCanonicalKeyKeepsTheLaterValue) {
  auto read = deserialize_normalized_input(
      R"({"providerKey":"k","canonicalInput":{"url":"first","url":"second"}})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->canonical_input.at("url"), "second");
  EXPECT_EQ(read->provider_key, "k");
}

TEST(ReadPlanReader, ReadsSixTextsInEitherForm) {
  auto object = deserialize_read_plan(
      R"({"backend":"GIT","sourceId":"s","revision":"r","locator":"l","relativePath":"p","contentPath":"c"})");
  ASSERT_TRUE(object) << object.error();
  // Every field has a different value, so two swapped members would be caught. The backend keeps
  // the case it was written in: "GIT" here, "git" in the array below.
  EXPECT_EQ(*object, (ReadPlan{"GIT", "s", "r", "l", "p", "c"}));
  auto array = deserialize_read_plan(R"(["git","s","r","l","p","c"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->backend, "git");
  // The array form has no names to report, so a short one is refused by its count once the closing
  // bracket, character 23, is reached.
  EXPECT_EQ(deserialize_read_plan(R"(["git","s","r","l","p"])").error(),
            "invalid length 5, expected struct ReadPlan with 6 elements at line 1 column 23");
  EXPECT_EQ(
      deserialize_read_plan(
          R"({"backend":"git","sourceId":"s","revision":7,"locator":"l","relativePath":"p","contentPath":"c"})")
          .error(),
      "invalid type: integer `7`, expected a string at line 1 column 44");
  // The unknown key is refused at its closing quote, character 8, before the absence of the six
  // required fields is noticed.
  EXPECT_EQ(deserialize_read_plan(R"({"extra":1})").error(),
            "unknown field `extra`, expected one of `backend`, `sourceId`, `revision`, `locator`, "
            "`relativePath`, `contentPath` at line 1 column 8");
}

// The smallest accepted object: `remote`, `reference`, `subpath`, `root` and
// `configurationRestoredVersion` are left out, while `metadata` has to be present even though it
// may be null. Other tests splice text in before the final brace or append after it, so it must
// end with that brace and no whitespace.
const std::string k_plan =
    R"({"backend":"git","providerKey":"k","name":"n","locator":"l","providerState":{"version":1},"metadata":null})";

TEST(AccessPlanReader, OptionalMembersMayBeAbsentOrNull) {
  auto absent = deserialize_access_plan_answer(k_plan);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->remote);
  EXPECT_FALSE(absent->configuration_restored_version);
  EXPECT_TRUE(absent->metadata.is_null());
  auto nulls = deserialize_access_plan_answer(
      R"({"backend":"git","providerKey":"k","name":"n","locator":"l","remote":null,"reference":null,"subpath":null,"root":null,"providerState":{"version":1},"metadata":null,"configurationRestoredVersion":null})");
  ASSERT_TRUE(nulls) << nulls.error();
  // Whole-record equality shows that an explicit null and an absent member leave the same state,
  // so callers need not tell them apart.
  EXPECT_EQ(*nulls, *absent);
  // The array gives all eleven values in declaration order, with null holding the place of an
  // unset one. An empty provider key and an array as metadata pass: the reader checks types, not
  // meaning. The last number is the largest 32-bit unsigned value.
  auto array =
      deserialize_access_plan_answer(R"(["svn","","n","l","r",null,null,null,{},[],4294967295])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->backend, "svn");
  EXPECT_EQ(array->configuration_restored_version, 4294967295u);
}

TEST(AccessPlanReader, RefusesWhatIsNotAPlan) {
  // Inserts the member just before the closing brace, so `"name":"again"` turns
  // `..."metadata":null}` into `..."metadata":null,"name":"again"}`. The comma is supplied here;
  // callers pass the bare member.
  auto with = [](std::string member) {
    std::string plan = k_plan;
    plan.insert(plan.size() - 1, "," + member);
    return deserialize_access_plan_answer(plan);
  };
  EXPECT_TRUE(with(R"("configurationRestoredVersion":4294967295)"));
  // One past the 32-bit limit, a negative number and a fraction are refused rather than wrapped or
  // rounded. The last two entries are an unknown and a repeated field.
  for (std::string bad :
       {R"("configurationRestoredVersion":4294967296)", R"("configurationRestoredVersion":-1)",
        R"("configurationRestoredVersion":1.5)", R"("comment":"x")", R"("name":"again")"}) {
    EXPECT_FALSE(with(bad)) << bad;
  }
  EXPECT_TRUE(
      with(R"("comment":"x")")
          .error()
          .starts_with("unknown field `comment`, expected one of `backend`, `providerKey`, `name`, "
                       "`locator`, "
                       "`remote`, `reference`, `subpath`, `root`, `providerState`, `metadata`, "
                       "`configurationRestoredVersion`"));
  EXPECT_TRUE(with(R"("name":"again")").error().starts_with("duplicate field `name`"));
  // A null `metadata` is accepted above, but leaving it out is an error, unlike the optional
  // members.
  EXPECT_TRUE(
      deserialize_access_plan_answer(
          R"({"backend":"git","providerKey":"k","name":"n","locator":"l","providerState":{}})")
          .error()
          .starts_with("missing field `metadata`"));
  // Ten elements are refused although the missing eleventh is the optional version: in the array
  // form an unset value must be written as null.
  EXPECT_EQ(
      deserialize_access_plan_answer(R"(["git","k","n","l",null,null,null,null,{},{}])").error(),
      "invalid length 10, expected struct SourceAccessPlan with 11 elements at line 1 "
      "column 45");
  // The added space sits at size + 1, so the second document's opening brace is at size + 2. A
  // trailing newline, checked next, is plain whitespace and passes.
  EXPECT_EQ(deserialize_access_plan_answer(k_plan + " {}").error(),
            "trailing characters at line 1 column " + std::to_string(k_plan.size() + 2));
  EXPECT_TRUE(deserialize_access_plan_answer(k_plan + "\n"));
}

TEST(AccessPlanReader, LimitsTheNestingOfFreeValues) {
  // `levels` counts the whole nesting and must be at least 2, since a negative count would become
  // a huge string length. 127 gives 125 arrays inside the two objects and is the deepest accepted;
  // 128 gives 126 and is refused.
  auto nested = [](int levels) {
    // The plan is one level; the state's object is the second.
    std::string value = std::string(levels - 2, '[') + std::string(levels - 2, ']');
    return R"({"backend":"git","providerKey":"k","name":"n","locator":"l","providerState":{"v":)" +
           value + R"(},"metadata":null})";
  };
  EXPECT_TRUE(deserialize_access_plan_answer(nested(127)));
  auto deep = deserialize_access_plan_answer(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().starts_with("recursion limit exceeded")) << deep.error();
}

TEST(AccessPlanListReader, ReadsAnArrayOfPlans) {
  auto empty = deserialize_access_plan_list_answer("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto two = deserialize_access_plan_list_answer("[" + k_plan + "," + k_plan + "]");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->size(), 2u);
  // A lone plan is not taken as a list of one; the caller has to choose the reader that fits the
  // answer.
  EXPECT_TRUE(deserialize_access_plan_list_answer(k_plan).error().starts_with(
      "invalid type: map, expected a sequence"));
  EXPECT_TRUE(deserialize_access_plan_list_answer("[" + k_plan + ",]")
                  .error()
                  .starts_with("trailing comma"));
}

// The metadata keys are deliberately out of order, so the expected texts show whether they get
// sorted.
SavedSourceRecord saved_source(json::Value state) {
  return SavedSourceRecord{"id",
                           "key",
                           "Name",
                           "https://example.org/a/b",
                           "abc",
                           std::move(state),
                           parse(R"({"version":1,"b":2,"a":1})")};
}

// Two orders meet in this text. The record's own fields follow their declaration, while keys of
// free JSON values come out sorted: `version, b, a` is written as `a, b, version`. A
// default-constructed state is written as null, not dropped.
TEST(ExtensionDocuments, SavedSourceIsCompactInDeclarationOrder) {
  EXPECT_EQ(
      serialize_saved_source_for_extension(saved_source(json::Value())).value(),
      R"({"source_id":"id","provider_key":"key","name":"Name","locator":"https://example.org/a/b","revision":"abc","provider_state":null,"metadata":{"a":1,"b":2,"version":1}})");
}

TEST(ExtensionDocuments, CandidateEscapesItsTextsAndNullsAnAbsentHash) {
  CandidateReference candidate{saved_source(parse(R"({"version":1})")),
                               "item",
                               "q\"n\n\x01\xc3\xa9",
                               "a/b",
                               std::nullopt,
                               parse(R"({"version":1,"relativePath":"a/b"})")};
  // The quote, the newline and the control byte 0x01 are escaped, while the two UTF-8 bytes of the
  // accented letter pass through unchanged. They stand in an ordinary literal because a raw string
  // would not interpret `\xc3\xa9`.
  EXPECT_EQ(
      serialize_candidate_for_extension(candidate).value(),
      R"({"source":{"source_id":"id","provider_key":"key","name":"Name","locator":"https://example.org/a/b","revision":"abc","provider_state":{"version":1},"metadata":{"a":1,"b":2,"version":1}},"item_id":"item","name":"q\"n\n\u0001)"
      "\xc3\xa9"
      R"(","kind":"skill","relative_path":"a/b","expected_content_hash":null,"read_token":{"relativePath":"a/b","version":1}})");
  // A lone 0xff byte is not valid UTF-8, so serializing returns an error instead of writing broken
  // JSON.
  candidate.name = "\xff";
  EXPECT_FALSE(serialize_candidate_for_extension(candidate));
}

TEST(ExtensionDocuments, ScopeIsTheStringAllOrADirectoryObject) {
  EXPECT_EQ(serialize_discovery_scope(DiscoveryScope{DiscoveryScope::All{}}), R"("all")");
  // The folder is itself called "all", yet the object form keeps it distinct from the bare string
  // that stands for everything.
  EXPECT_EQ(serialize_discovery_scope(DiscoveryScope{DiscoveryScope::Directory{"/home/u/all"}}),
            R"({"directory":{"path":"/home/u/all"}})");
  EXPECT_EQ(serialize_source_input({{"url", "x"}, {"b", "y"}}).value(), R"({"b":"y","url":"x"})");
}

}  // namespace extension_records_test
}  // namespace corvane::source_providers
