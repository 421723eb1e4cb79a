// The compact forms a subagent confirmation is taken over, byte for byte, and the digest itself;
// the expected texts are written out by hand, so they check the writers rather than restate
// them.
#include "corvane/subagents/wire_forms.hpp"

#include <gtest/gtest.h>

#include "corvane/base/sha256.hpp"
#include "corvane/json/record.hpp"
#include "corvane/persistence/records/subagent_config_journal.hpp"
#include "corvane/subagents/subagent_commands.hpp"

namespace corvane::subagents {
namespace wire_forms_test {

using content_contracts::NativeConfigContent;
using content_contracts::NativeConfigFile;
using json::Object;
using json::Value;

// Appends to an empty string through whichever write_compact overload fits T. The check is EXPECT
// and not ASSERT because ASSERT needs a function returning void; after a failed write the text so
// far is still returned, and the caller's comparison then runs on it.
template <typename T>
std::string compact(const T& value) {
  std::string out;
  auto written = write_compact(out, value);
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().to_string());
  return out;
}

// An object value built with its keys out of order, holding a float and an integer of one value.
Value entry_value() {
  // Written out, this must read {"a":1,"m":[-2,true,null,"s"],"z":1.0}: the keys are sorted, the
  // array keeps its order, and the float keeps its ".0" so that it stays distinct from the integer
  // 1.
  return Value(
      Object{{"z", Value(1.0)},
             {"a", Value(1)},
             {"m", Value(json::Array{Value(-2), Value(true), Value(nullptr), Value("s")})}});
}

// Holds one file of each content kind, whole text first and JSON entry second. The order matters
// beyond the expected text, since the native file change below takes its content from files[1].
SubagentInstallation openclaw_installation() {
  return SubagentInstallation{
      "s1",
      "openclaw",
      2,
      "/h",
      {NativeConfigFile{"/h/w/AGENTS.md", NativeConfigContent::whole_text("Be \"strict\".")},
       NativeConfigFile{"/h/c.json", NativeConfigContent::json_entry({"agents", "entries", "s1"},
                                                                     entry_value())}}};
}

// Must be kept in step with openclaw_installation() and entry_value(). It is also spliced into the
// larger mutation text, so one edit here changes several expectations.
const char* const k_installation_text =
    R"({"subagentId":"s1","agentId":"openclaw","revision":2,"homePath":"/h","files":[)"
    R"({"path":"/h/w/AGENTS.md","content":{"kind":"text","text":"Be \"strict\"."}},)"
    R"({"path":"/h/c.json","content":{"kind":"json_entry","keys":["agents","entries","s1"],)"
    R"("value":{"a":1,"m":[-2,true,null,"s"],"z":1.0}}}]})";

Subagent reviewer() {
  return Subagent{"s1", "Rev\"iew\ter", "Prüft ✓", std::string("a\nb\\c\x01\x7f"), 3, {{"pdf"}}};
}

// The 0x7f byte sits in an ordinary literal between two raw ones, because a raw literal would keep
// the escape as four characters. The doubled braces of the member list in reviewer() come out as
// one object with a nameKey.
const char* const k_reviewer_text =
    R"({"id":"s1","name":"Rev\"iew\ter","description":"Prüft ✓","rolePrompt":"a\nb\\c\u0001)"
    "\x7f"
    R"(","revision":3,"members":[{"nameKey":"pdf"}]})";

// An unavailable agent without an icon. Tests copy it and alter single fields, so a change here
// reaches the item texts and the digest test too.
AgentDescriptor claude() {
  return AgentDescriptor{"claude-code",
                         "Claude Code",
                         "agents.claude-code",
                         10,
                         {false, "invalid_home", "Agent home directory is not absolute"},
                         "/h/.claude/skills",
                         true,
                         std::nullopt};
}

TEST(WireForms, RecordsAreWrittenByteForByte) {
  EXPECT_EQ(compact(reviewer()), k_reviewer_text);
  EXPECT_EQ(compact(openclaw_installation()), k_installation_text);

  // Each change below has one absent side, so that both a null "before" and a null "after" are
  // pinned.
  SubagentMutation mutation;
  mutation.subagents.push_back(SubagentChange{std::nullopt, reviewer()});
  mutation.installations.push_back(
      SubagentInstallationChange{openclaw_installation(), std::nullopt});
  // "b" is inserted before "a", yet the expected text has "a" first: the sets come out in key
  // order, and an empty set is kept as [] rather than dropped.
  mutation.installation_sets.emplace("b", std::vector<SubagentInstallation>{});
  mutation.installation_sets.emplace("a",
                                     std::vector<SubagentInstallation>{openclaw_installation()});
  // The leading std::string makes each + a string concatenation; two plain char pointers could not
  // be added.
  const std::string mutation_text = std::string(R"({"subagents":[{"before":null,"after":)") +
                                    k_reviewer_text + R"(}],"installations":[{"before":)" +
                                    k_installation_text +
                                    R"(,"after":null}],"observed_subagents":[],)"
                                    R"("installation_sets":{"a":[)" +
                                    k_installation_text + R"(],"b":[]}})";
  EXPECT_EQ(compact(mutation), mutation_text);
  // An empty mutation still names its four members, the sets as {} and the others as [].
  EXPECT_EQ(
      compact(SubagentMutation{}),
      R"({"subagents":[],"installations":[],"observed_subagents":[],"installation_sets":{}})");
  // The store reads the same text back as the same record.
  auto read = json::read_stored_record<persistence::SubagentMutation>(mutation_text);
  // ASSERT stops the test here, since the next line dereferences the result.
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(compact(*read), mutation_text);

  NativeFileChange change{"/h", "/h/c.json", std::nullopt, openclaw_installation().files[1].content,
                          std::nullopt};
  EXPECT_EQ(compact(change),
            R"({"home_path":"/h","path":"/h/c.json","before":null,"after":{"kind":"json_entry",)"
            R"("keys":["agents","entries","s1"],"value":{"a":1,"m":[-2,true,null,"s"],"z":1.0}},)"
            R"("observed":null})");
  // The same change turned round: now "before" is set and "after" is null. The observed "{}" is
  // file text, so it appears as a quoted string and not as a JSON object.
  change.before = NativeConfigContent::whole_text("t");
  change.after.reset();
  change.observed = "{}";
  EXPECT_EQ(compact(change),
            R"({"home_path":"/h","path":"/h/c.json","before":{"kind":"text","text":"t"},)"
            R"("after":null,"observed":"{}"})");

  const SubagentPreviewItem item{claude(), "s1", PreviewAction::uninstall, {"/h/a.md"}, {"d"}};
  EXPECT_EQ(compact(item),
            R"({"agent":{"id":"claude-code","displayName":"Claude Code",)"
            R"("displayNameKey":"agents.claude-code","order":10,"availability":{"state":)"
            R"("unavailable","code":"invalid_home","message":"Agent home directory is not )"
            R"(absolute"},"userSkillsPath":"/h/.claude/skills","canCreateRoot":true},)"
            R"("subagentId":"s1","action":"uninstall","paths":["/h/a.md"],"diagnostics":["d"]})");
  // With availability reset, only the state "available" is written, without code or message. The
  // icon appears as the last member when set and is left out entirely when absent, as the item
  // text above shows.
  AgentDescriptor with_icon = claude();
  with_icon.availability = {};
  with_icon.icon = "claude-code";
  EXPECT_EQ(compact(with_icon),
            R"({"id":"claude-code","displayName":"Claude Code","displayNameKey":)"
            R"("agents.claude-code","order":10,"availability":{"state":"available"},)"
            R"("userSkillsPath":"/h/.claude/skills","canCreateRoot":true,"icon":"claude-code"})");

  // Unlike the icon, an absent originItemId is written as null.
  EXPECT_EQ(
      compact(CenterSnapshot{"c1", persistence::ContentKind::skill, "PDF", "v2-a", std::nullopt}),
      R"({"id":"c1","kind":"skill","name":"PDF","artifactHash":"v2-a","originItemId":null})");
}

// Received values are not normalised: the name " R " keeps its spaces and the members "b", "A"
// keep their order. The delete revision is the largest 64-bit value; passing it through a double
// would round it to 18446744073709551616.
TEST(WireForms, ActionsAreWrittenAsReceived) {
  const std::vector<std::pair<SubagentAction, std::string>> cases = {
      {CreateSubagent{" R ", "D", "", {"b", "A"}},
       R"({"kind":"create","name":" R ","description":"D","rolePrompt":"","memberNames":["b","A"]})"},
      {SaveSubagent{"s", "R", "D", "P", {}, 7},
       R"({"kind":"save","subagentId":"s","name":"R","description":"D","rolePrompt":"P",)"
       R"("memberNames":[],"revision":7})"},
      {DeleteSubagent{"s", 18446744073709551615u},
       R"({"kind":"delete","subagentId":"s","revision":18446744073709551615})"},
      {InstallSubagent{"codex", "s"}, R"({"kind":"install","agentId":"codex","subagentId":"s"})"},
      {UninstallSubagent{"codex", "s"},
       R"({"kind":"uninstall","agentId":"codex","subagentId":"s"})"},
  };
  for (const auto& [action, text] : cases) {
    std::string out;
    serialize_subagent_action(action, out);
    EXPECT_EQ(out, text);
  }
}

TEST(WireForms, TheDigestCoversEveryPartOfThePlan) {
  const SubagentRequest request{InstallSubagent{"claude-code", "s1"}, std::nullopt, "r1"};
  SubagentMutation mutation;
  mutation.observed_subagents.push_back(reviewer());
  const std::vector<NativeFileChange> changes = {
      {"/h", "/h/a.md", std::nullopt, NativeConfigContent::whole_text("x"), std::nullopt}};
  const std::vector<SubagentPreviewItem> items = {
      {claude(), "s1", PreviewAction::install, {"/h/a.md"}, {}}};
  const std::vector<CenterSnapshot> skills = {
      {"c1", persistence::ContentKind::skill, "PDF", "v2-a", "i1"}};

  auto digest = subagent_request_digest(request, mutation, changes, items, skills);
  ASSERT_TRUE(digest.has_value());
  // The hashed text is one array of six elements: request id, action, mutation, file changes,
  // preview items and skills. The agent goes through compact() here because its text is already
  // pinned by hand in the records test.
  const std::string hashed =
      std::string(R"(["r1",{"kind":"install","agentId":"claude-code","subagentId":"s1"},)") +
      R"({"subagents":[],"installations":[],"observed_subagents":[)" + k_reviewer_text +
      R"(],"installation_sets":{}},[{"home_path":"/h","path":"/h/a.md","before":null,)"
      R"("after":{"kind":"text","text":"x"},"observed":null}],[{"agent":)" +
      compact(claude()) +
      R"(,"subagentId":"s1","action":"install","paths":["/h/a.md"],"diagnostics":[]}],)"
      R"([{"id":"c1","kind":"skill","name":"PDF","artifactHash":"v2-a","originItemId":"i1"}]])";
  EXPECT_EQ(*digest, base::sha256_hex(hashed));

  // Any change of what was shown gives another digest.
  std::vector<std::string> digests = {*digest};
  SubagentRequest other_id = request;
  other_id.request_id = "r2";
  digests.push_back(*subagent_request_digest(other_id, mutation, changes, items, skills));
  auto observed = changes;
  // An empty observed text differs from no observed text: it is written as "" instead of null.
  observed[0].observed = "";
  digests.push_back(*subagent_request_digest(request, mutation, observed, items, skills));
  auto moved = items;
  moved[0].agent.order = 11;
  digests.push_back(*subagent_request_digest(request, mutation, changes, moved, skills));
  auto renamed = skills;
  renamed[0].name = "Pdf";
  digests.push_back(*subagent_request_digest(request, mutation, changes, items, renamed));
  // std::unique only finds equal neighbours, hence the sort. It returns the end iterator exactly
  // when the five digests all differ.
  std::sort(digests.begin(), digests.end());
  EXPECT_EQ(std::unique(digests.begin(), digests.end()), digests.end());

  // A path that is not UTF-8 cannot be confirmed at all.
  auto unreadable = changes;
  // The byte 0xff never occurs in UTF-8. The second case puts a bad byte in an agent's skills
  // path, so the refusal is shown for the preview items as well as for the changes.
  unreadable[0].path = "/h/\xff.md";
  EXPECT_EQ(subagent_request_digest(request, mutation, unreadable, items, skills).error(),
            "subagent_state_invalid");
  auto foreign_home = items;
  foreign_home[0].agent.user_skills_path = "/h/\xfe";
  EXPECT_EQ(subagent_request_digest(request, mutation, changes, foreign_home, skills).error(),
            "subagent_state_invalid");
}

// The fingerprint hashes only id, action and confirmation, with null for a missing confirmation.
// The same request therefore has one fingerprint before it is confirmed and another afterwards.
TEST(WireForms, TheFingerprintIsTheRequestItself) {
  const SubagentRequest request{DeleteSubagent{"s1", 2}, std::nullopt, "r1"};
  EXPECT_EQ(*subagent_request_fingerprint(request),
            base::sha256_hex(R"(["r1",{"kind":"delete","subagentId":"s1","revision":2},null])"));
  SubagentRequest confirmed = request;
  confirmed.confirmation = "abc";
  EXPECT_EQ(*subagent_request_fingerprint(confirmed),
            base::sha256_hex(R"(["r1",{"kind":"delete","subagentId":"s1","revision":2},"abc"])"));
}

TEST(WireForms, FileListsAreEqualByPathComponentsAndJsonValues) {
  // Fixes the key path at "k", so files built here differ only in path or value.
  auto file = [](std::string path, Value value) {
    return NativeConfigFile{std::move(path),
                            NativeConfigContent::json_entry({"k"}, std::move(value))};
  };
  // These two differ only in the order their members were given, which must not count as a
  // difference.
  const Value sorted(Object{{"a", Value(1)}, {"z", Value(2)}});
  const Value unsorted(Object{{"z", Value(2)}, {"a", Value(1)}});
  const std::vector<NativeConfigFile> base = {file("/h/c.json", sorted),
                                              {"/h/a.md", NativeConfigContent::whole_text("t")}};
  struct Case {
    std::string name;
    std::vector<NativeConfigFile> other;
    bool equal;
  };
  // Repeated slashes, "." components and a trailing slash do not count in a path. Everything else
  // does: 1.0 is not 1, "K" is not "k", list order and length matter, and the text "t" is not a
  // JSON entry holding "t".
  const std::vector<Case> cases = {
      {"separators",
       {file("/h//./c.json", unsorted), {"/h/a.md/", NativeConfigContent::whole_text("t")}},
       true},
      {"float against integer",
       {file("/h/c.json", Value(Object{{"a", Value(1.0)}, {"z", Value(2)}})), base[1]},
       false},
      {"another order", {base[1], base[0]}, false},
      {"shorter", {base[0]}, false},
      {"text against entry",
       {base[0], {"/h/a.md", NativeConfigContent::json_entry({}, Value("t"))}},
       false},
      {"other key path",
       {{"/h/c.json", NativeConfigContent::json_entry({"K"}, sorted)}, base[1]},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(native_config_files_equal(base, c.other), c.equal) << c.name;
  }
}

}  // namespace wire_forms_test
}  // namespace corvane::subagents
