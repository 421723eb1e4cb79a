/*
 * Checks the text that `ObjectWriter`, `to_record_text` and `write_list` produce for small structs
 * declared here. Each struct has a free writer function that chains field calls on an
 * `ObjectWriter` and ends with `finish`, whose `Status` carries any failure out of the chain.
 * Output is appended to a string owned by the caller, so nested records and lists can share one
 * buffer, and a test that reuses its buffer clears it first.
 */
#include "corvane/json/record_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "corvane/json/record.hpp"

namespace corvane::json {
namespace record_writer_test {

struct EntryIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// This overload is declared after the library header, so the templates there can find it only by
// argument-dependent lookup. It therefore has to stay in the namespace of `EntryIdentity`.
Status write_json(std::string& out, const EntryIdentity& identity) {
  return ObjectWriter(out).field("device", identity.device).field("inode", identity.inode).finish();
}

struct Journal {
  std::filesystem::path root;
  std::vector<std::pair<std::filesystem::path, std::optional<EntryIdentity>>> directories;
  std::optional<EntryIdentity> replacement;
  std::map<std::string, bool> skill_intents;
  std::set<std::string> seen;
  std::optional<std::string> revision;
  std::int64_t created_at = 0;
};

// The two optionals are treated differently: an unset `replacement` is written as null, while an
// unset `revision` leaves no key at all.
Status write_json(std::string& out, const Journal& journal) {
  return ObjectWriter(out)
      .field("root", journal.root)
      .field("directories", journal.directories)
      .field("replacement", journal.replacement)
      .field("skill_intents", journal.skill_intents)
      .field("seen", journal.seen)
      .field_if_present("revision", journal.revision)
      .field("created_at", journal.created_at)
      .finish();
}

// Pairs become two-element arrays, so the one directory reads `["/d",null]`. Map keys come out in
// byte order, which puts "B" (0x42) before "a" (0x61).
TEST(RecordWriter, WritesDeclarationOrderWithNullsAndSortedMaps) {
  Journal journal;
  journal.root = "/home/u/.claude/skills";
  journal.directories.push_back({"/d", std::nullopt});
  journal.skill_intents = {{"b", true}, {"B", false}, {"a", true}};
  journal.seen = {"z", "a"};
  // The smallest 64-bit value is built by subtraction because 9223372036854775808 does not fit a
  // signed 64-bit literal.
  journal.created_at = -9223372036854775807 - 1;
  auto text = to_record_text(journal);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            R"({"root":"/home/u/.claude/skills","directories":[["/d",null]],"replacement":null,)"
            R"("skill_intents":{"B":false,"a":true,"b":true},"seen":["a","z"],)"
            R"("created_at":-9223372036854775808})");
}

TEST(RecordWriter, LeavesOutAbsentFieldsOnlyWhereAsked) {
  std::string out;
  std::optional<std::string> theme;
  ASSERT_TRUE(ObjectWriter(out).field_if_present("theme", theme).finish());
  EXPECT_EQ(out, "{}");
  out.clear();
  theme = "dark";
  ASSERT_TRUE(ObjectWriter(out).field_if_present("theme", theme).finish());
  EXPECT_EQ(out, R"({"theme":"dark"})");
}

TEST(RecordWriter, RefusesAPathThatIsNotUnicode) {
  Journal journal;
  // The byte 0xFF cannot occur in UTF-8, so the path has no JSON string form and the whole record
  // is refused.
  journal.root = std::filesystem::path(std::string("/bad\xff", 5));
  auto text = to_record_text(journal);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().to_string(), "path contains invalid UTF-8 characters");
  journal.root = "/ok";
  // With `root` valid again, the failure has to come up from a path inside a pair inside a vector.
  journal.directories.push_back({std::filesystem::path(std::string("\xc0", 1)), std::nullopt});
  EXPECT_FALSE(to_record_text(journal));
}

TEST(RecordWriter, EscapesStringsAndEmbedsValuesSorted) {
  std::string out;
  auto value = parse_value(R"({"b":1,"a":[1.5e-7,-0]})");
  ASSERT_TRUE(value);
  ASSERT_TRUE(ObjectWriter(out)
                  .field("s", std::string("\"\\\n\x01/\xE4\xB8\xAD"))
                  .field("v", *value)
                  .null("n")
                  .finish());
  // Fields keep the order of the calls, but keys inside the embedded value are sorted. `-0` was
  // read as a double and so comes back as `-0.0`.
  EXPECT_EQ(out,
            "{\"s\":\"\\\"\\\\\\n\\u0001/\xE4\xB8\xAD\",\"v\":{\"a\":[1.5e-7,-0.0],\"b\":1},"
            "\"n\":null}");
}

struct Center {
  std::string id;
  std::filesystem::path entry;
};
struct Agent {
  std::string id;
};

// Two writers of one name, as the modules' `write_compact` overloads are.
Status write_compact(std::string& out, const Center& center) {
  return ObjectWriter(out).field("id", center.id).field("entry", center.entry).finish();
}
Status write_compact(std::string& out, const Agent& agent) {
  return ObjectWriter(out).field("agent", agent.id).finish();
}

TEST(RecordWriter, ListsRecordsWithTheirOwnWriter) {
  std::vector<Center> centers{{"a", "/x"}, {"b", "/y"}};
  std::vector<Agent> agents{{"codex"}};
  std::vector<Agent> none;
  std::string out;
  // `write_compact` names two functions, so the element type of each list has to select the
  // overload: `Center` for the first, `Agent` for the next two.
  ASSERT_TRUE(ObjectWriter(out)
                  .list("centers", centers, write_compact)
                  .list("agents", agents, write_compact)
                  .list("none", none, write_compact)
                  .list("names", agents,
                        [](std::string& text, const Agent& agent) -> Status {
                          write_string(text, agent.id);
                          return {};
                        })
                  .finish());
  EXPECT_EQ(out, R"({"centers":[{"id":"a","entry":"/x"},{"id":"b","entry":"/y"}],)"
                 R"("agents":[{"agent":"codex"}],"none":[],"names":["codex"]})");

  out.clear();
  ASSERT_TRUE(write_list(out, agents, write_compact));
  EXPECT_EQ(out, R"([{"agent":"codex"}])");
  out.clear();
  ASSERT_TRUE(write_list(out, std::span<const Center>(centers).subspan(1), write_compact));
  EXPECT_EQ(out, R"([{"id":"b","entry":"/y"}])");
  // A writer that cannot fail may return nothing.
  out.clear();
  // `write_list` adds only the brackets and commas; quoting is left to the element writer, so this
  // one yields bare names.
  ASSERT_TRUE(write_list(out, std::set<std::string>{"b", "a"},
                         [](std::string& text, const std::string& name) { text += name; }));
  EXPECT_EQ(out, "[a,b]");
}

TEST(RecordWriter, AListStopsAtTheFirstRecordThatCannotBeWritten) {
  std::vector<Center> centers{{"a", "/x"}, {"b", std::string("/\xff", 2)}, {"c", "/z"}};
  std::string out;
  // No call in the chain is checked on its own: the error from "b" has to survive the later
  // `field` call and come out of `finish`, and "c" must not be written.
  auto written = ObjectWriter(out).list("centers", centers, write_compact).field("n", 1).finish();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(out.find("\"c\""), std::string::npos);
}

TEST(RecordWriter, WrittenRecordReadsBack) {
  // The device is 2^64 - 1, which would turn negative if it passed through a signed type. A zero
  // inode is still written.
  EntryIdentity identity{18446744073709551615ull, 0};
  auto text = to_record_text(identity);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"device":18446744073709551615,"inode":0})");
}

}  // namespace record_writer_test
}  // namespace corvane::json
