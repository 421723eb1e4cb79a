/*
 * Checks how typed records are read from JSON text or from an already parsed Value, and the exact
 * wording and position of the failures. The small structs each come with a read_json overload that
 * describes their fields through RecordReader or a variant reader, and the generic entry points
 * such as read_stored_record reach those overloads by type. Helpers like outcome then reduce a
 * read to "ok" or to the error text, which the tables compare literally. Columns count from one
 * and usually name the last character consumed, so changing an input string means counting its
 * expected column again.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane/json/record.hpp"

namespace corvane::json {
namespace record_reader_test {

// The defaulted comparison covers both members, which lets tests compare a whole optional identity
// at once.
struct EntryIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
};

// No test calls this by name. The templated readers find it through the type of out, so it has to
// stay in the namespace of that type. The chain also fixes the array form: in [5,6], device is 5
// and inode is 6.
Status read_json(Reader& reader, EntryIdentity& out) {
  return RecordReader("EntryIdentity")
      .required("device", out.device)
      .required("inode", out.inode)
      .read(reader);
}

struct ApplicationMutation {
  std::string center_id;
  std::string agent_id;
  std::string entry_name;
  std::filesystem::path entry_path;
  std::filesystem::path target_path;
  std::string artifact_hash;
  bool remove_entry = false;
  // Empty when the stored value is null, or when the array form stops before it.
  std::optional<EntryIdentity> entry_identity;
};

// The order of the calls is the element order of the array form. The defaulted field stands last,
// so an array may end one element early without shifting the positions of the others.
Status read_json(Reader& reader, ApplicationMutation& out) {
  return RecordReader("ApplicationMutation")
      .required("center_id", out.center_id)
      .required("agent_id", out.agent_id)
      .required("entry_name", out.entry_name)
      .required("entry_path", out.entry_path)
      .required("target_path", out.target_path)
      .required("artifact_hash", out.artifact_hash)
      .required("remove_entry", out.remove_entry)
      .optional_defaulted("entry_identity", out.entry_identity)
      .read(reader);
}

// Small record with a required string, an optional string and a required integer. The failure
// table reads it because these three kinds reach most of the error paths.
struct X {
  std::string a;
  std::optional<std::string> b;
  std::uint64_t c = 0;
};

// Without an UnknownFields argument, keys that are not listed are skipped. Here b may be absent
// from an object, but an array still needs a place for it, because c follows.
Status read_json(Reader& reader, X& out) {
  return RecordReader("X")
      .required("a", out.a)
      .optional("b", out.b)
      .required("c", out.c)
      .read(reader);
}

struct LogicalModes {
  std::uint32_t format_version = 0;
  std::vector<std::string> executable_files;
};

// UnknownFields::reject turns an unlisted key into an error. The JSON names are camel case, unlike
// the members, so the strings given here are what stored text must use.
Status read_json(Reader& reader, LogicalModes& out) {
  return RecordReader("LogicalModes", UnknownFields::reject)
      .required("formatVersion", out.format_version)
      .required("executableFiles", out.executable_files)
      .read(reader);
}

// Drops the value that was read and keeps the verdict: "ok", or the message with its line and
// column. Tests that care about field values call read_stored_record themselves.
template <typename T>
std::string outcome(std::string_view text) {
  auto result = read_stored_record<T>(text);
  return result ? "ok" : result.error().to_string();
}

const char* k_mutation =
    R"({"center_id":"c","agent_id":"a","entry_name":"n","entry_path":"/p","target_path":"/t",)"
    R"("artifact_hash":"h","remove_entry":true,"entry_identity":{"device":1,"inode":2}})";

TEST(RecordReader, ReadsObjectFormInAnyOrderAndWhitespace) {
  auto mutation = read_stored_record<ApplicationMutation>(k_mutation);
  ASSERT_TRUE(mutation) << mutation.error();
  EXPECT_EQ(mutation->entry_path, "/p");
  EXPECT_TRUE(mutation->remove_entry);
  EXPECT_EQ(mutation->entry_identity, (EntryIdentity{1, 2}));
  // The same fields in reverse order with uneven spacing and trailing whitespace. The null
  // identity must read as empty, not as an error.
  auto reordered = read_stored_record<ApplicationMutation>(
      " {\n \"entry_identity\" : null , \"remove_entry\":false,\"artifact_hash\":\"h\","
      "\"target_path\":\"/t\",\"entry_path\":\"/p\",\"entry_name\":\"n\",\"agent_id\":\"a\","
      "\"center_id\":\"c\"}\r\n\t");
  ASSERT_TRUE(reordered) << reordered.error();
  EXPECT_FALSE(reordered->entry_identity);
  EXPECT_EQ(reordered->center_id, "c");
}

TEST(RecordReader, ArrayFormTakesDefaultsAtTheEnd) {
  const char* eight = R"(["c","a","n","/p","/t","h",true,[5,6]])";
  auto full = read_stored_record<ApplicationMutation>(eight);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->entry_identity, (EntryIdentity{5, 6}));
  // Seven elements are enough, since the eighth has a default. Six are not, because remove_entry
  // is required; the message still counts 8, the full number of fields.
  auto seven = read_stored_record<ApplicationMutation>(R"(["c","a","n","/p","/t","h",true])");
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_FALSE(seven->entry_identity);
  EXPECT_EQ(outcome<ApplicationMutation>(R"(["c","a","n","/p","/t","h"])"),
            "invalid length 6, expected struct ApplicationMutation with 8 elements at line 1 "
            "column 27");
  // A ninth element is reported where it starts, at column 38, not at the closing bracket.
  EXPECT_EQ(outcome<ApplicationMutation>(R"(["c","a","n","/p","/t","h",true,null,1])"),
            "trailing characters at line 1 column 38");
}

// One row of a table: the input and the exact text that outcome must return for it.
struct Case {
  std::string text;
  std::string expected;
};

TEST(RecordReader, ReportsTheStoredRecordFailures) {
  // A duplicate is reported at the end of the second key, even if the first value was null or the
  // key is spelled with an escape. In {"a":"x","a": the second key covers columns 10 to 12, hence
  // column 12. A missing field is reported at the closing brace. Repeated unknown keys pass, yet
  // their values must still be valid JSON. For the u64 field, -1 is an integer out of range, while
  // -0, 1e3 and 2^64 count as floating point and so have the wrong type.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct X at line 1 column 1"},
      {"\"5\"", "invalid type: string \"5\", expected struct X at line 1 column 3"},
      {"null", "invalid type: null, expected struct X at line 1 column 4"},
      {R"({"a":"x","c":5} {})", "trailing characters at line 1 column 17"},
      {R"({"a":"x","c":5}x)", "trailing characters at line 1 column 16"},
      {R"({"a":"x","c":5} )", "ok"},
      {R"({"a":"x","a":"y","c":5})", "duplicate field `a` at line 1 column 12"},
      {R"({"a":"x","b":null,"b":null,"c":5})", "duplicate field `b` at line 1 column 21"},
      {R"({"a":"x","z":1,"z":[2],"c":5})", "ok"},
      {R"({"a":"x","\u0063":5})", "ok"},
      {R"({"a":"x","\u0061":"y","c":5})", "duplicate field `a` at line 1 column 17"},
      {R"({"c":5})", "missing field `a` at line 1 column 7"},
      {R"({"A":"x","c":5})", "missing field `a` at line 1 column 15"},
      {R"({"a":"x"})", "missing field `c` at line 1 column 9"},
      {R"(["x", null, 5])", "ok"},
      {R"(["x", null])", "invalid length 2, expected struct X with 3 elements at line 1 column 11"},
      {R"(["x", null, 5, 6])", "trailing characters at line 1 column 16"},
      {R"(["x", null, 5,])", "trailing comma at line 1 column 15"},
      {R"({"a":"x","c":5,})", "trailing comma at line 1 column 16"},
      {R"({"a":"x" "c":5})", "expected `,` or `}` at line 1 column 10"},
      {R"({"a":"x","c"5})", "expected `:` at line 1 column 13"},
      {R"({"a":"x",5:5})", "key must be a string at line 1 column 10"},
      {R"({"a":"x","c":5)", "EOF while parsing an object at line 1 column 14"},
      {R"({"a":"x","c":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 16"},
      {R"({"a":"x","c":5.0})",
       "invalid type: floating point `5.0`, expected u64 at line 1 column 16"},
      {R"({"a":"x","c":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {R"({"a":"x","c":-0})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 15"},
      {R"({"a":"x","c":18446744073709551615})", "ok"},
      {R"({"a":"x","c":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 33"},
      {R"({"a":"x","c":1e3})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 16"},
      {R"({"a":null,"c":5})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"a":"x","b":nul,"c":5})", "expected ident at line 1 column 17"},
      {R"({"a":"x","b":5,"c":5})",
       "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"a":"x","z":[1,2,{"q":[tru]}],"c":5})", "expected ident at line 1 column 28"},
      {R"({"a":"x","z":"unterminated)", "EOF while parsing a string at line 1 column 26"},
      {R"({"a":"x","z":01,"c":5})", "invalid number at line 1 column 15"},
      {"{\"a\":\"x\",\n\"c\":true}",
       "invalid type: boolean `true`, expected u64 at line 2 column 8"},
      {"\xEF\xBB\xBF{\"a\":\"x\",\"c\":5}", "expected value at line 1 column 1"},
  };
  // The input is streamed after the comparison, so a failing row can be told apart from the
  // others.
  for (const Case& c : cases) EXPECT_EQ(outcome<X>(c.text), c.expected) << c.text;
}

TEST(RecordReader, RejectsUnknownKeysWhereTheRecordSaysSo) {
  // The column is that of the unknown key's closing quote: "x" covers columns 41 to 43.
  EXPECT_EQ(outcome<LogicalModes>(R"({"formatVersion":1,"executableFiles":[],"x":1})"),
            "unknown field `x`, expected `formatVersion` or `executableFiles` at line 1 column 43");
  // 4294967296 is 2^32, one more than a u32 can hold, so the message speaks of a value, not of a
  // type.
  EXPECT_EQ(outcome<LogicalModes>(R"({"formatVersion":4294967296,"executableFiles":[]})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 27");
  // Null does not stand for an empty list; a required sequence has to be written as [].
  EXPECT_EQ(outcome<LogicalModes>(R"({"formatVersion":1,"executableFiles":null})"),
            "invalid type: null, expected a sequence at line 1 column 41");
  EXPECT_EQ(outcome<LogicalModes>(R"({"formatVersion":1,"executableFiles":["a",]})"),
            "trailing comma at line 1 column 43");
  EXPECT_EQ(outcome<LogicalModes>(R"({"formatVersion":1,"executableFiles":["a",1]})"),
            "invalid type: integer `1`, expected a string at line 1 column 43");
}

TEST(RecordReader, UnknownFieldListsEveryFieldInDeclarationOrder) {
  // Local structs suffice here because the chain writes straight into their members, and no
  // read_json overload is needed.
  struct Three {
    std::string a, b, c;
  } three;
  Reader reader(R"({"d":1})");
  auto result = RecordReader("Three", UnknownFields::reject)
                    .required("a", three.a)
                    .required("b", three.b)
                    .required("c", three.c)
                    .read(reader);
  ASSERT_FALSE(result);
  // The wording depends on how many names there are: "one of" with a list for three, "or" between
  // two, and the bare name for one.
  EXPECT_EQ(result.error().to_string(),
            "unknown field `d`, expected one of `a`, `b`, `c` at line 1 column 4");
  struct One {
    std::string a;
  } one;
  Reader single(R"({"d":1})");
  auto failed = RecordReader("One", UnknownFields::reject).required("a", one.a).read(single);
  // Compares message rather than to_string(), which leaves the position out.
  EXPECT_EQ(failed.error().message, "unknown field `d`, expected `a`");
}

// Builds balanced empty arrays, so depth 3 gives [[[]]]. The depth must not be negative: the cast
// to size_t would turn it into an enormous length.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(RecordReader, NestingBudgetCountsTheRecordAndSkipsUnknownValuesFreely) {
  struct Holder {
    Value value;
  };
  // Reads through a local Reader and RecordReader, so the nesting of the Value counts on top of
  // the record's own level.
  auto read_holder = [](std::string_view text) {
    Holder holder;
    Reader reader(text);
    auto ok = RecordReader("Holder").required("v", holder.value).read(reader);
    return ok ? std::string("ok") : ok.error().to_string();
  };
  // The record is the first level, so its value may nest 126 more.
  EXPECT_EQ(read_holder("{\"v\":" + nested_arrays(126) + "}"), "ok");
  // The prefix {"v": takes five columns, so the 127th bracket, the first beyond the budget, stands
  // at column 5 + 127 = 132.
  EXPECT_EQ(read_holder("{\"v\":" + nested_arrays(127) + "}"),
            "recursion limit exceeded at line 1 column 132");
  // A value under an unknown key is skipped without using the budget, so 200 levels pass where 127
  // fail in a known field.
  EXPECT_EQ(outcome<X>(R"({"a":"x","c":5,"z":)" + nested_arrays(200) + "}"), "ok");
  // Skipping still checks the syntax. The prefix is 19 columns and the brackets fill 200 more, so
  // the brace that stands where a value is due is at column 220.
  EXPECT_EQ(outcome<X>(R"({"a":"x","c":5,"z":)" + std::string(200, '[') + "}"),
            "expected value at line 1 column 220");
}

TEST(RecordReader, IntegerKindsAndTheirRanges) {
  // Both branches must have the same type for the lambda's return type to be deduced, hence
  // std::to_string next to the error text.
  auto u8 = [](std::string_view text) {
    Reader reader(text);
    auto value = reader.read_u8();
    return value ? std::to_string(*value) : value.error().to_string();
  };
  EXPECT_EQ(u8("255"), "255");
  // Exactly one above the maximum of 255. The error is placed at the last digit, column 3.
  EXPECT_EQ(u8("256"), "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(u8("-1"), "invalid value: integer `-1`, expected u8 at line 1 column 2");
  auto i64 = [](std::string_view text) {
    Reader reader(text);
    auto value = reader.read_i64();
    return value ? std::to_string(*value) : value.error().to_string();
  };
  EXPECT_EQ(i64("-9223372036854775808"), "-9223372036854775808");
  EXPECT_EQ(i64("9223372036854775807"), "9223372036854775807");
  // One above the i64 maximum still fits an unsigned 64-bit integer, so the message shows it as an
  // integer, not as floating point.
  EXPECT_EQ(i64("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(i64("1.0"), "invalid type: floating point `1.0`, expected i64 at line 1 column 3");
  EXPECT_EQ(i64("\"1\""), "invalid type: string \"1\", expected i64 at line 1 column 3");
  Reader count("-1");
  std::uint64_t n = 0;
  // read_usize fills an argument instead of returning the number, and its message says usize where
  // the other unsigned readers name their width.
  EXPECT_EQ(read_usize(count, n).error().message, "invalid value: integer `-1`, expected usize");
}

enum class Theme { system, light, dark };
// The table serves both directions: read_enum looks a name up, enum_name finds the name for a
// value. Its order is also the order of names in the error text, so moving a row changes the
// expected messages.
constexpr std::array<EnumName<Theme>, 3> k_themes{
    {{"system", Theme::system}, {"light", Theme::light}, {"dark", Theme::dark}}};

TEST(RecordReader, UnitEnumerationsReadNamesAndNullObjects) {
  auto theme = [](std::string_view text) {
    Reader reader(text);
    Theme out{};
    auto ok = read_enum<Theme>(reader, out, k_themes);
    // read_enum is called here with no record around it, so its error goes through fix_position
    // before printing; the expected texts below carry a line and column.
    if (!ok) return reader.fix_position(ok.error()).to_string();
    return std::string(enum_name<Theme>(out, k_themes));
  };
  EXPECT_EQ(theme("\"dark\""), "dark");
  EXPECT_EQ(theme("\"d\\u0061rk\""), "dark");
  // An object with the name as its one key and null as its value means the same as the plain
  // string. Another payload, a second key or an empty object is refused.
  EXPECT_EQ(theme("{\"light\":null}"), "light");
  EXPECT_EQ(theme("\"Dark\""),
            "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 6");
  EXPECT_EQ(theme("1"), "expected value at line 1 column 1");
  EXPECT_EQ(theme("{\"light\":1}"), "invalid type: integer `1`, expected unit at line 1 column 10");
  EXPECT_EQ(theme("{\"light\":null,\"dark\":null}"), "expected value at line 1 column 13");
  EXPECT_EQ(theme("{}"), "expected value at line 1 column 2");
}

// Holds the enumeration both inside a list and as a direct field, so that error positions can be
// checked in either place.
struct Themed {
  std::vector<Theme> themes;
  Theme last{};
};

// Gives the enumeration the same hook as the structs, which lets RecordReader read it as a field
// and as a list element.
Status read_json(Reader& reader, Theme& out) { return read_enum<Theme>(reader, out, k_themes); }

Status read_json(Reader& reader, Themed& out) {
  return RecordReader("Themed")
      .required("themes", out.themes)
      .required("last", out.last)
      .read(reader);
}

// An unknown spelling is reported where its string ends, even when the list or object around
// it closes right after.
TEST(RecordReader, UnknownVariantIsPlacedAtItsString) {
  // In the first row "Dark" covers columns 21 to 26. The second row adds a space before the brace
  // and must still say 26. In the object spelling, the position is the end of the key, not of its
  // null.
  const Case cases[] = {
      {R"({"themes":[],"last":"Dark"})",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 26"},
      {R"({"themes":[],"last":"Dark" })",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 26"},
      {R"({"themes":["dark","Dark","light"],"last":"dark"})",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 24"},
      {R"({"themes":["Dark"],"last":"dark"})",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 17"},
      {R"({"last":{"Dark":null},"themes":[]})",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 15"},
      {R"({"themes":[{"Dark":null}],"last":"dark"})",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 18"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Themed>(c.text), c.expected) << c.text;
}

TEST(RecordReader, VariantFromColumnTextHasNoPosition) {
  // The result of variant_from_text is an index into this array, so "completed" gives 2.
  // Reordering the names changes the meaning of the indexes.
  constexpr std::array<std::string_view, 4> states{"prepared", "committed", "completed",
                                                   "rolled_back"};
  EXPECT_EQ(variant_from_text("completed", states).value(), 2u);
  // A hyphen in place of the underscore is enough to fail. No reader is involved, so the text ends
  // without a line and column.
  EXPECT_EQ(variant_from_text("rolled-back", states).error().to_string(),
            "unknown variant `rolled-back`, expected one of `prepared`, `committed`, `completed`, "
            "`rolled_back`");
  EXPECT_FALSE(variant_from_text("Completed", states));
}

struct Plan {
  std::size_t variant = 0;
  EntryIdentity data;
};

TEST(RecordReader, ExternallyTaggedVariantsWithData) {
  // A unit variant carries no data, while a newtype variant wraps one payload. The returned index
  // is the position in this array.
  constexpr std::array<VariantSpec, 2> variants{
      {{"Noop", VariantKind::unit}, {"Disable", VariantKind::newtype}}};
  auto plan = [&](std::string_view text) {
    Reader reader(text);
    EntryIdentity data;
    // The callback reads the payload into data. It can ignore the index because Disable is the one
    // variant here that has a payload; after Noop, data keeps its zeros, which gives "0:0".
    auto index = read_tagged_variant(reader, variants,
                                     [&](Reader& inner, std::size_t) { return read(inner, data); });
    if (!index) return reader.fix_position(index.error()).to_string();
    return std::to_string(*index) + ":" + std::to_string(data.device);
  };
  EXPECT_EQ(plan("\"Noop\""), "0:0");
  EXPECT_EQ(plan("{\"Noop\":null}"), "0:0");
  EXPECT_EQ(plan("{\"Disable\":{\"device\":7,\"inode\":1}}"), "1:7");
  // A plain string cannot name a variant that needs data; the error stands at the closing quote,
  // column 9.
  EXPECT_EQ(plan("\"Disable\""),
            "invalid type: unit variant, expected newtype variant at line 1 column 9");
  EXPECT_EQ(plan("{\"Other\":1}"),
            "unknown variant `Other`, expected `Noop` or `Disable` at line 1 column 8");
}

TEST(RecordReader, ListsMapsSetsAndPairs) {
  // A pair is stored as an array of two, and null in the second place leaves the optional empty.
  auto pairs =
      read_stored_record<std::vector<std::pair<std::string, std::optional<EntryIdentity>>>>(
          R"([["/a",null],["/b",{"device":1,"inode":2}]])");
  ASSERT_TRUE(pairs) << pairs.error();
  EXPECT_FALSE((*pairs)[0].second);
  EXPECT_EQ((*pairs)[1].second, (EntryIdentity{1, 2}));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(
      (read_stored_record<std::pair<std::string, std::string>>(R"(["a"])").error().to_string()),
      "invalid length 1, expected a tuple of size 2 at line 1 column 5");
  EXPECT_EQ((read_stored_record<std::pair<std::string, std::string>>(R"(["a","b","c"])")
                 .error()
                 .to_string()),
            "trailing characters at line 1 column 10");
  // Map keys are not record fields: a repeated key is accepted and the later value stays, so b
  // ends up false.
  auto map = read_stored_record<std::map<std::string, bool>>(R"({"b":true,"a":false,"b":false})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 2u);
  EXPECT_FALSE(map->at("b"));
  // Repeated elements collapse in the set instead of raising an error.
  auto set = read_stored_record<std::set<std::string>>(R"(["b","a","b"])");
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(read_stored_record<std::vector<std::string>>("[]")->size(), 0u);
  EXPECT_EQ(read_stored_record<std::vector<EntryIdentity>>(R"([{"device":1}])").error().to_string(),
            "missing field `inode` at line 1 column 13");
  // The inner array is closed at column 4, after one of the two elements that EntryIdentity needs.
  EXPECT_EQ(read_stored_record<std::vector<EntryIdentity>>(R"([[1]])").error().to_string(),
            "invalid length 1, expected struct EntryIdentity with 2 elements at line 1 column 4");
}

TEST(RecordReader, AliasMatchesTheSameField) {
  // Declared outside the lambda, so the set carries over from one read to the next. The final
  // check therefore shows that an absent key leaves it empty, although an earlier read had stored
  // "a".
  std::set<std::string> hidden;
  auto read_hidden = [&](std::string_view text) {
    // alias applies to the field declared just before it, so it must directly follow defaulted.
    Reader reader(text);
    auto ok = RecordReader("PreferenceOverrides", UnknownFields::reject)
                  .defaulted("hiddenBuiltInSkillIds", hidden, {})
                  .alias("hiddenBuiltinSkillIds")
                  .read(reader);
    return ok ? std::string("ok") : ok.error().to_string();
  };
  EXPECT_EQ(read_hidden(R"({"hiddenBuiltinSkillIds":["a"]})"), "ok");
  EXPECT_EQ(hidden, (std::set<std::string>{"a"}));
  // The two spellings count as one field, and the error gives the declared name even though the
  // alias came second. The alias ends at column 51.
  EXPECT_EQ(read_hidden(R"({"hiddenBuiltInSkillIds":[],"hiddenBuiltinSkillIds":[]})"),
            "duplicate field `hiddenBuiltInSkillIds` at line 1 column 51");
  EXPECT_EQ(read_hidden("{}"), "ok");
  EXPECT_TRUE(hidden.empty());
}

TEST(RecordReader, ReadsFromAParsedValueWithoutPositions) {
  // Once parsed, a Value has no text to point into, so the messages below lack the line and column
  // that the same failures have when read from text.
  auto value = parse_value(R"({"c":5,"a":"x"})");
  ASSERT_TRUE(value);
  auto x = read_from_value<X>(*value);
  ASSERT_TRUE(x) << x.error();
  EXPECT_EQ(x->c, 5u);
  auto missing = read_from_value<X>(Value(Object{}));
  EXPECT_EQ(missing.error().to_string(), "missing field `a`");
  // Five elements for a record of three. The length in the message is the full five, and the
  // SurplusElements argument changes just the second half of the wording; read from text, such a
  // surplus gives "trailing characters".
  auto longer = parse_value(R"(["x", null, 5, 6, 7])");
  EXPECT_EQ(read_from_value<X>(*longer).error().to_string(),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(read_from_value<X>(*longer, SurplusElements::elements_in_sequence).error().to_string(),
            "invalid length 5, expected 3 elements in sequence");
  EXPECT_EQ(read_from_value<X>(Value(-1)).error().to_string(),
            "invalid type: integer `-1`, expected struct X");
}

}  // namespace record_reader_test
}  // namespace corvane::json

namespace corvane::json {
namespace record_reader_test {

// One flat struct for both variants: variant says which was read, and the string belonging to the
// other one stays empty.
struct Locator {
  std::size_t variant = 0;
  std::string path;
  std::string uri;
};

Status read_json(Reader& reader, Locator& out) {
  // The position of a name is the index passed to the callback, so index 0 must remain
  // homeRelative for the branch below to match.
  static constexpr std::array<std::string_view, 2> names{"homeRelative", "remote"};
  auto index = read_internally_tagged(
      reader, "PortableLocator", "type", names, [&](Reader& fields, std::size_t variant) -> Status {
        // The callback describes the fields other than the tag. The tag is taken out first: with
        // {"type":"homeRelative","path":"a"}, a record that rejects unknown keys and lists just
        // path still succeeds.
        if (variant == 0) {
          return RecordReader("HomeRelative", UnknownFields::reject)
              .required("path", out.path)
              .read(fields);
        }
        // This variant keeps the default handling, so extra keys next to uri are ignored, unlike
        // in the branch above.
        return RecordReader("Remote").required("uri", out.uri).read(fields);
      });
  if (!index) return std::unexpected(index.error());
  // Set after the read has succeeded; on failure the error is returned first and the index stays
  // untouched.
  out.variant = *index;
  return {};
}

// Joining path and uri is unambiguous because the index in front tells which of the two was
// filled.
std::string locator(std::string_view text) {
  auto read = read_stored_record<Locator>(text);
  if (!read) return read.error().to_string();
  return std::to_string(read->variant) + ":" + read->path + read->uri;
}

TEST(RecordReader, InternallyTaggedRecordsFindTheTagAnywhere) {
  EXPECT_EQ(locator(R"({"type":"homeRelative","path":"a"})"), "0:a");
  EXPECT_EQ(locator(R"({"path":"a","type":"homeRelative"})"), "0:a");
  // In the array form the tag is the first element and the variant's fields follow it.
  EXPECT_EQ(locator(R"(["remote","u"])"), "1:u");
  EXPECT_EQ(locator(R"({"path":"a"})"), "missing field `type` at line 1 column 12");
  // Failures inside such a record are placed at its closing brace or bracket. The duplicate is
  // reported at column 43, the end of the object, where an ordinary record would name the end of
  // the second key.
  EXPECT_EQ(locator(R"({"type":"remote","type":"remote","uri":"u"})"),
            "duplicate field `type` at line 1 column 43");
  EXPECT_EQ(locator(R"({"type":"local"})"),
            "unknown variant `local`, expected `homeRelative` or `remote` at line 1 column 16");
  EXPECT_EQ(locator(R"({"type":1})"),
            "invalid type: integer `1`, expected variant identifier at line 1 column 10");
  EXPECT_EQ(locator(R"({"type":"homeRelative","path":"a","x":1})"),
            "unknown field `x`, expected `path` at line 1 column 40");
  // The tag is not counted: after "remote" two elements remain where one is expected, which gives
  // length 2.
  EXPECT_EQ(locator(R"(["remote","u","v"])"),
            "invalid length 2, expected 1 element in sequence at line 1 column 18");
  EXPECT_EQ(locator("5"),
            "invalid type: integer `5`, expected internally tagged enum PortableLocator at line 1 "
            "column 1");
}

}  // namespace record_reader_test
}  // namespace corvane::json
