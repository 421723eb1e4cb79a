/*
 * Pins the stored form of the subagent configuration journal: a fingerprint, a mutation, the file
 * targets and the owned directories. Small builders make sample records, matching text builders
 * make their JSON, and the golden test compares the two in both directions. The other tests vary
 * one part at a time to fix which keys may be missing, which shapes are accepted and which error
 * is reported. Further cases cover paths that are not UTF-8 and the nesting limit that the whole
 * text shares. A change to a sample builder needs the same change in its text builder.
 */
#include "corvane/persistence/records/subagent_config_journal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record_test_support.hpp"

namespace corvane::persistence {
namespace subagent_config_journal_test {

using content_contracts::NativeConfigContent;
using content_contracts::NativeConfigFile;
using content_contracts::SubagentInstallation;
using content_contracts::SubagentInstallationChange;
using testing::decode_message;
using testing::expect_round_trip;
using testing::message_of;

// The text is an owned string because many cases are joined at run time and a view would outlive
// the temporary. The messages are literals, so a view is enough for them.
struct Case {
  std::string text;
  std::string_view message;
};

// Part of the staging and backup names in both the sample and the golden text, which therefore
// cannot drift apart in it.
constexpr std::string_view k_request = "0190e0b2-8c4f-7000-8000-0000000000aa";

// Just the agent varies; the id, revision 2, home and single file are fixed and must agree with
// installation_text.
SubagentInstallation installation(std::string agent) {
  return SubagentInstallation{
      "sa-1",
      std::move(agent),
      2,
      "/home/u",
      {NativeConfigFile{"/home/u/.codex/agents/r.md", NativeConfigContent::whole_text("r")}}};
}

// Just the revision varies, so a before and after pair differs in one number. The other values are
// repeated in subagent_text.
Subagent subagent(std::uint64_t revision) {
  return Subagent{"sa-1", "R", "d", "p", revision, {SubagentSkillReference{"pdf"}}};
}

// A change that installs one subagent: the second target writes a new file in a folder that
// does not exist yet, the first rewrites an existing file.
SubagentConfigJournal sample_journal() {
  SubagentConfigJournal journal;
  journal.fingerprint = std::string(64, 'f');
  journal.mutation.subagents = {SubagentChange{subagent(1), subagent(2)}};
  journal.mutation.installations = {
      SubagentInstallationChange{std::nullopt, installation("codex")}};
  journal.mutation.observed_subagents = {subagent(1)};
  // The sets are given with sa-1 first, yet the golden text has sa-0 first, because the map is
  // written in key order. The empty list under sa-1 is kept as an entry.
  journal.mutation.installation_sets = {{"sa-1", {}}, {"sa-0", {installation("claude")}}};
  // The values follow the order home, path, before, after, backup, staging, staged. Before and
  // after have the same type, so swapping them would still compile. The number in the -0- and -1-
  // names is the target's position in this list. The first target has a backup and identities, the
  // second has neither.
  journal.files = {
      FileTarget{"/home/u", "/home/u/.codex/config.json", std::string("{}"),
                 std::string("{\"a\":1}\n"),
                 EntryBackup{"/home/u/.codex/config.json",
                             "/home/u/.codex/.corvane-" + std::string(k_request) + "-0-disabled",
                             EntryIdentity{1, 2, 3}},
                 "/home/u/.codex/.corvane-" + std::string(k_request) + "-0-native",
                 EntryIdentity{1, 4, 5}},
      FileTarget{
          "/home/u", "/home/u/.codex/agents/r.md", std::nullopt, std::string("r"), std::nullopt,
          "/home/u/.codex/agents/.corvane-" + std::string(k_request) + "-1-native", std::nullopt},
  };
  // One directory has an identity and the other has none, so both forms of the pair are written.
  journal.directories = {OwnedDirectory{"/home/u/.codex/agents", EntryIdentity{1, 6, 7}},
                         OwnedDirectory{"/home/u/.codex/agents/x", std::nullopt}};
  return journal;
}

// JSON counterpart of subagent(), with the keys in the order the writer uses.
std::string subagent_text(std::uint64_t revision) {
  return R"({"id":"sa-1","name":"R","description":"d","rolePrompt":"p","revision":)" +
         std::to_string(revision) + R"(,"members":[{"nameKey":"pdf"}]})";
}

// JSON counterpart of installation(). The file content is tagged with its kind, here plain text.
std::string installation_text(std::string_view agent) {
  return R"({"subagentId":"sa-1","agentId":")" + std::string(agent) +
         R"(","revision":2,"homePath":"/home/u","files":[{"path":"/home/u/.codex/agents/r.md",)"
         R"("content":{"kind":"text","text":"r"}}]})";
}

TEST(SubagentConfigJournalRecord, WritesGoldenTextAndReadsItBack) {
  const std::string request(k_request);
  // Unset optionals appear as null and are not left out, and directories are pairs without keys.
  // The raw string keeps its backslashes, so the file content {"a":1} with its line end appears in
  // escaped JSON form.
  const std::string golden =
      R"({"fingerprint":")" + std::string(64, 'f') + R"(","mutation":{"subagents":[{"before":)" +
      subagent_text(1) + R"(,"after":)" + subagent_text(2) +
      R"(}],"installations":[{"before":null,"after":)" + installation_text("codex") +
      R"(}],"observed_subagents":[)" + subagent_text(1) + R"(],"installation_sets":{"sa-0":[)" +
      installation_text("claude") +
      R"(],"sa-1":[]}},"files":[{"home":"/home/u","path":"/home/u/.codex/config.json",)"
      R"("before":"{}","after":"{\"a\":1}\n","backup":{"entry":"/home/u/.codex/config.json",)"
      R"("backup":"/home/u/.codex/.corvane-)" +
      request +
      R"(-0-disabled","original":{"device":1,"inode":2,"birth_time":3}},)"
      R"("staging":"/home/u/.codex/.corvane-)" +
      request +
      R"(-0-native","staged":{"device":1,"inode":4,"birth_time":5}},)"
      R"({"home":"/home/u","path":"/home/u/.codex/agents/r.md","before":null,"after":"r",)"
      R"("backup":null,"staging":"/home/u/.codex/agents/.corvane-)" +
      request +
      R"(-1-native","staged":null}],"directories":[["/home/u/.codex/agents",)"
      R"({"device":1,"inode":6,"birth_time":7}],["/home/u/.codex/agents/x",null]]})";
  expect_round_trip(sample_journal(), golden);
}

TEST(SubagentConfigJournalRecord, ImportPublicationKeepsItsEmptyFingerprintAndCollections) {
  // A journal built with defaults still writes all four keys, with empty lists as [] and the empty
  // map as {}. Leaving one out would make the text unreadable, because the reader requires them.
  expect_round_trip(SubagentConfigJournal{},
                    R"({"fingerprint":"","mutation":{"subagents":[],"installations":[],)"
                    R"("observed_subagents":[],"installation_sets":{}},"files":[],)"
                    R"("directories":[]})");
  SubagentConfigJournal one_folder;
  one_folder.directories = {OwnedDirectory{"/h/a", std::nullopt}};
  auto text = encode_stored_record(one_folder);
  ASSERT_TRUE(text.has_value());
  // The missing identity still fills the second place of the pair with null, since a pair of one
  // is refused on reading.
  EXPECT_TRUE(text->ends_with(R"("directories":[["/h/a",null]]})")) << *text;
}

TEST(SubagentConfigJournalRecord, FileTargetOptionalsAndRequiredKeys) {
  // The keys are out of order, an unknown key is present and the four optional ones are missing;
  // all of this is accepted in object form.
  auto minimal = decode_stored_record<FileTarget>(
      R"({"staging":"/h/.corvane-r-0-native","path":"/h/c.json","home":"/h","note":[1]})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().to_string();
  EXPECT_FALSE(minimal->before || minimal->after || minimal->backup || minimal->staged);
  // Writing the value back gives the standard form: fixed key order, explicit nulls and no trace
  // of the unknown key.
  expect_round_trip(*minimal, R"({"home":"/h","path":"/h/c.json","before":null,"after":null,)"
                              R"("backup":null,"staging":"/h/.corvane-r-0-native","staged":null})");
  // Array form allows no gaps: six values fail although the seventh is optional, and it must be
  // given as null. In the case with a backup object, the missing field is the backup key inside
  // that object, not the optional key of the target itself.
  const Case cases[] = {
      {R"({"home":"/h","path":"/h/c"})", "missing field `staging`"},
      {R"({"path":"/h/c","staging":"/s"})", "missing field `home`"},
      {R"(["/h","/h/c",null,null,null,"/s"])",
       "invalid length 6, expected struct FileTarget with 7 elements"},
      {R"(["/h","/h/c",null,"x",null,"/s",null])", "ok"},
      {R"({"home":"/h","path":"/h/c","staging":"/s","backup":{"entry":"/h/c"}})",
       "missing field `backup`"},
      {R"({"home":"/h","path":"/h/c","staging":"/s","before":5})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<FileTarget>(c.text), c.message) << c.text;
  }
}

TEST(SubagentConfigJournalRecord, DirectoriesArePairsNotObjects) {
  // The text ends right before the directories value, so a case supplies that value and the final
  // brace.
  const std::string head =
      R"({"fingerprint":"f","mutation":{"subagents":[],"installations":[],)"
      R"("observed_subagents":[],"installation_sets":{}},"files":[],"directories":)";
  // A pair that is too short reports its length, here 1, while a third value is met as trailing
  // characters. In an identity the birth time may be missing but the inode may not.
  const Case cases[] = {
      {head + R"([["/h/a",null],["/h/a/b",{"device":1,"inode":2}]]})", "ok"},
      {head + R"([{"path":"/h/a","identity":null}]})",
       "invalid type: map, expected a tuple of size 2"},
      {head + R"([["/h/a"]]})", "invalid length 1, expected a tuple of size 2"},
      {head + R"([["/h/a",null,null]]})", "trailing characters"},
      {head + R"([["/h/a",{"device":1}]]})", "missing field `inode`"},
      {head + R"(null})", "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message<SubagentConfigJournal>(c.text), c.message) << c.text;
  }
  // Relies on the accepted case staying first in the table, because the table itself checks just
  // the message.
  auto read = decode_stored_record<SubagentConfigJournal>(cases[0].text);
  ASSERT_TRUE(read.has_value());
  // Stops the test before the indexing below if the count is wrong.
  ASSERT_EQ(read->directories.size(), 2U);
  EXPECT_EQ(read->directories[0], (OwnedDirectory{"/h/a", std::nullopt}));
  // The birth time left out of the text reads as unset, not as zero.
  EXPECT_EQ(read->directories[1], (OwnedDirectory{"/h/a/b", EntryIdentity{1, 2, std::nullopt}}));
}

TEST(SubagentConfigJournalRecord, MutationAndJournalPresenceAndForms) {
  // All four collections are required even when empty. An empty array is no substitute for an
  // empty map of installation sets, though the mutation as a whole may be written as an array.
  const Case mutation_cases[] = {
      {R"({"subagents":[],"installations":[],"observed_subagents":[]})",
       "missing field `installation_sets`"},
      {R"({"installations":[],"observed_subagents":[],"installation_sets":{}})",
       "missing field `subagents`"},
      {R"({"subagents":[],"installations":[],"observed_subagents":[],"installation_sets":[]})",
       "invalid type: sequence, expected a map"},
      {R"([[],[],[],{}])", "ok"},
      {R"([[],[],[]])", "invalid length 3, expected struct SubagentMutation with 4 elements"},
  };
  for (const Case& c : mutation_cases) {
    EXPECT_EQ(decode_message<SubagentMutation>(c.text), c.message) << c.text;
  }
  // A repeated key in the map is allowed and the later one wins: the first sa-1 has no
  // installations, the second has one, and the result is one entry of size 1. A repeated struct
  // key is an error instead, as the last journal case shows.
  auto repeated = decode_stored_record<SubagentMutation>(
      R"({"subagents":[],"installations":[],"observed_subagents":[],)"
      R"("installation_sets":{"sa-1":[],"sa-1":[)" +
      installation_text("codex") + "]}}");
  ASSERT_TRUE(repeated.has_value()) << repeated.error().to_string();
  ASSERT_EQ(repeated->installation_sets.size(), 1U);
  EXPECT_EQ(repeated->installation_sets.at("sa-1").size(), 1U);

  // A complete mutation, so that the failures below come from the journal's own keys.
  const std::string mutation = R"({"subagents":[],"installations":[],"observed_subagents":[],)"
                               R"("installation_sets":{}})";
  // The length message names the type Journal, not SubagentConfigJournal. An unknown key is
  // skipped along with its nested value. The repeated fingerprint is reported as soon as it is
  // met, before the check for missing keys, although the other three keys are absent too.
  const Case journal_cases[] = {
      {R"({"mutation":)" + mutation + R"(,"files":[],"directories":[]})",
       "missing field `fingerprint`"},
      {R"({"fingerprint":"f","files":[],"directories":[]})", "missing field `mutation`"},
      {R"({"fingerprint":"f","mutation":)" + mutation + R"(,"directories":[]})",
       "missing field `files`"},
      {R"({"fingerprint":"f","mutation":)" + mutation + R"(,"files":[]})",
       "missing field `directories`"},
      {R"({"fingerprint":"f","extra":{"deep":[[[]]]},"mutation":)" + mutation +
           R"(,"files":[],"directories":[]})",
       "ok"},
      {R"(["f",)" + mutation + R"(,[]])",
       "invalid length 3, expected struct Journal with 4 elements"},
      {R"(["f",)" + mutation + R"(,[],[]])", "ok"},
      {R"({"fingerprint":"f","fingerprint":"g"})", "duplicate field `fingerprint`"},
  };
  for (const Case& c : journal_cases) {
    EXPECT_EQ(decode_message<SubagentConfigJournal>(c.text), c.message) << c.text;
  }
}

TEST(SubagentConfigJournalRecord, RefusesToWriteAPathThatIsNotUtf8) {
  SubagentConfigJournal file = sample_journal();
  // Breaks one path deep in a file target; the byte 0xff cannot occur in UTF-8. The hex escape
  // ends at the hyphen, which is no hex digit.
  file.files[1].staging = "/home/u/\xff-native";
  EXPECT_EQ(message_of(encode_stored_record(file)), "path contains invalid UTF-8 characters");
  SubagentConfigJournal folder = sample_journal();
  // A fresh sample isolates the directory path. The byte 0xc3 starts a two-byte character, and
  // here the string ends before its second byte.
  folder.directories[1].path = "/home/u/\xc3";
  EXPECT_EQ(message_of(encode_stored_record(folder)), "path contains invalid UTF-8 characters");
}

// The deepest stored path: a JSON entry's value inside an installation change inside the
// journal. The whole text shares one nesting budget of 128, so the value may reach level 127.
std::string journal_with_entry_value(std::size_t depth) {
  // Builds nested empty arrays, one level per unit of depth: a depth of 2 gives [[]].
  const std::string value = std::string(depth, '[') + std::string(depth, ']');
  return R"({"fingerprint":"f","mutation":{"subagents":[],"installations":[{"before":null,)"
         R"("after":{"subagentId":"s","agentId":"a","revision":1,"homePath":"/h","files":[)"
         R"({"path":"/h/c.json","content":{"kind":"json_entry","keys":["k"],"value":)" +
         value +
         R"(}}]}}],"observed_subagents":[],"installation_sets":{}},"files":[],)"
         R"("directories":[]})";
}

TEST(SubagentConfigJournalRecord, NestedValuesShareTheJournalsNestingBudget) {
  // Levels above the value: journal, mutation, installations, change, after, files, file and
  // content make eight.
  EXPECT_EQ(decode_message<SubagentConfigJournal>(journal_with_entry_value(119)), "ok");
  // With the eight outer levels, 119 arrays reach level 127 and pass, while 120 reach 128 and
  // fail. A new level in the record layout would lower the depth left for the value.
  EXPECT_EQ(decode_message<SubagentConfigJournal>(journal_with_entry_value(120)),
            "recursion limit exceeded");
  // The value of an unknown key is skipped without using the nesting budget, so 200 levels pass
  // here where 120 fail in a decoded value.
  const std::string skipped = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(decode_message<SubagentConfigJournal>(
                R"({"fingerprint":"f","mutation":{"subagents":[],"installations":[],)"
                R"("observed_subagents":[],"installation_sets":{},"later":)" +
                skipped + R"(},"files":[],"directories":[]})"),
            "ok");
}

TEST(OwnedDirectoryRecord, ObjectFormRoundTripAndPresence) {
  // Alone, an owned directory is an object with named keys; inside a journal the same type is
  // written as a pair.
  expect_round_trip(OwnedDirectory{"/h/.codex", EntryIdentity{9, 8, 7}},
                    R"({"path":"/h/.codex","identity":{"device":9,"inode":8,"birth_time":7}})");
  expect_round_trip(OwnedDirectory{"/h/.codex", std::nullopt},
                    R"({"path":"/h/.codex","identity":null})");
  EXPECT_EQ(decode_message<OwnedDirectory>(R"({"path":"/h","x":1})"), "ok");
  // The path is required, while the case above shows that the identity may be missing. The array
  // form still needs both places.
  EXPECT_EQ(decode_message<OwnedDirectory>(R"({"identity":null})"), "missing field `path`");
  EXPECT_EQ(decode_message<OwnedDirectory>(R"(["/h"])"),
            "invalid length 1, expected struct OwnedDirectory with 2 elements");
}

}  // namespace subagent_config_journal_test
}  // namespace corvane::persistence
