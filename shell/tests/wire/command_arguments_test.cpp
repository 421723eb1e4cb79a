/*
 * Runs raw JSON arguments through command lookup, payload parsing and the command's own decoder,
 * then compares the outcome with an exact sentence. One helper reduces a decoder's result to a
 * string, the word ACCEPTED or the error text, so success and refusal are checked by the same
 * comparison. An error has two parts: a frame naming the argument and the command, and after the
 * colon the reason given by the reader of that argument. The tests share no state and may run in
 * any order.
 */
#include "corvane/shell/wire/command_arguments.hpp"

#include <gtest/gtest.h>

namespace corvane::shell::wire {
namespace command_arguments_test {

// The decoded value is dropped, so ACCEPTED shows that reading succeeded and says nothing about
// the values read. The command has to be a known name and the arguments have to get through
// parsing, because the text returned here comes from the decoder alone.
std::string refusal(std::string_view command, std::string_view arguments) {
  const CommandSpec* spec = find_command(command);
  EXPECT_NE(spec, nullptr) << command;
  auto payload = CommandPayload::parse(arguments);
  EXPECT_TRUE(payload.has_value()) << arguments;
  auto read = spec->decode(CommandArgs(command, *payload));
  return read ? std::string("ACCEPTED") : read.error();
}

TEST(CommandArguments, ARecordRefusalNamesTheArgumentAndTheCommand) {
  // The other four keys of the request are present and well formed, which leaves `requestId` as
  // the one possible reason.
  EXPECT_EQ(refusal("set_skill_applications",
                    R"({"request":{"centerId":"c","target":{"kind":"all_detected"},)"
                    R"("command":"enable","revision":"r"}})"),
            "invalid args `request` for command `set_skill_applications`: missing field "
            "`requestId`");
  // The reason names the type expected at the nested `action`, while the frame still names the
  // top-level argument `request`.
  EXPECT_EQ(refusal("command_subagent", R"({"request":{"requestId":"q","action":null}})"),
            "invalid args `request` for command `command_subagent`: invalid type: null, expected "
            "internally tagged enum SubagentAction");
  // The fault lies at key `a` of the first input, but the message carries no path to it: `inputs`
  // is the closest name a reader of the error gets.
  EXPECT_EQ(refusal("add_sources", R"({"providerId":"local-directory","inputs":[{"a":1}]})"),
            "invalid args `inputs` for command `add_sources`: invalid type: integer `1`, expected "
            "a string");
  // The permission names are listed in a fixed order that is not alphabetical, so adding or
  // reordering a permission changes this text.
  EXPECT_EQ(refusal("grant_extension", R"({"id":"x","granted":["cli_run"],"revision":1})"),
            "invalid args `granted` for command `grant_extension`: unknown variant `cli_run`, "
            "expected one of `file_sources`, `git_sources`, `history_files`, `history_sqlite`, "
            "`cli_probe`, `cli_invoke`");
}

// Each call leaves several arguments wrong at once, so the argument named in the refusal shows
// which was read first.
TEST(CommandArguments, ArgumentsAreReadInParameterOrder) {
  // `path` comes first in the parameters of the commit, although `granted` sorts before it.
  EXPECT_EQ(refusal("commit_extension_install", R"({"granted":5,"preview":5,"path":5})"),
            "invalid args `path` for command `commit_extension_install`: invalid type: integer "
            "`5`, expected path string");
  // With `path` now valid, the refusal moves on to `preview` and still does not mention `granted`,
  // which is just as wrong. Reading therefore goes `path`, `preview`, `granted` and stops at the
  // first fault.
  EXPECT_EQ(refusal("commit_extension_install", R"({"granted":5,"preview":5,"path":"/p"})"),
            "invalid args `preview` for command `commit_extension_install`: invalid type: "
            "integer `5`, expected struct InstallPreview");
}

// An argument given twice is read with its last value, never refused as repeated.
TEST(CommandArguments, AnArgumentGivenTwiceCountsWithItsLastValue) {
  // A complete, valid request, kept as text so that it can be pasted once or twice under the same
  // argument name.
  const std::string request =
      R"({"centerId":"c","target":{"kind":"all_detected"},"command":"enable","revision":"r",)"
      R"("requestId":"q"})";
  EXPECT_EQ(refusal("set_skill_applications", "{\"request\":" + request + "}"), "ACCEPTED");
  EXPECT_EQ(refusal("set_skill_applications",
                    "{\"request\":" + request + ",\"request\":" + request + "}"),
            "ACCEPTED");
  // The good request comes first and the 5 second. Were the first value kept, this would be
  // accepted; the refusal of `5` proves that the later one replaced it. This leniency concerns
  // argument names: a record such as a decision change refuses a repeated key of its own.
  EXPECT_EQ(refusal("set_skill_applications", "{\"request\":" + request + ",\"request\":5}"),
            "invalid args `request` for command `set_skill_applications`: invalid type: integer "
            "`5`, expected struct SkillApplicationRequest");
  EXPECT_EQ(refusal("skill_detail", R"({"centerId":"a","centerId":"a"})"), "ACCEPTED");
}

TEST(CommandArguments, TheAccountRecordsAreReadByTheirReaders) {
  // The keys of `mappings` are free, but the values must be path strings; a number is refused and
  // not converted to text.
  EXPECT_EQ(refusal("preview_account_backup", R"({"source":"/b","mappings":{"a":1}})"),
            "invalid args `mappings` for command `preview_account_backup`: invalid type: integer "
            "`1`, expected path string");
  // An empty list does not pass for an empty map, although neither holds an entry.
  EXPECT_EQ(refusal("preview_account_sync_review", R"({"mappings":[]})"),
            "invalid args `mappings` for command `preview_account_sync_review`: invalid type: "
            "sequence, expected a map");
  // The conflict is given here as a list of values where the page sends an object. The refusal
  // concerns the tag of the choice, `mine`, which is none of the seven known variants.
  EXPECT_EQ(refusal("preview_account_sync_conflicts",
                    R"({"resolutions":[{"conflict":["p","","file"],"choice":{"type":"mine"}}],)"
                    R"("mappings":{}})"),
            "invalid args `resolutions` for command `preview_account_sync_conflicts`: unknown "
            "variant `mine`, expected one of `base`, `local`, `remote`, `json`, `delete`, "
            "`text`, `fields`");
  // An empty record yields a single missing field, the first one the reader finds lacking, and no
  // list of all that is absent.
  EXPECT_EQ(refusal("apply_account_sync_conflicts", R"({"request":{}})"),
            "invalid args `request` for command `apply_account_sync_conflicts`: missing field "
            "`confirmation`");
  // The missing `type` belongs to the nested `protection` object, not to the request that the
  // frame names.
  EXPECT_EQ(refusal("apply_account_sync_review",
                    R"({"request":{"confirmation":"c","mappings":{},"protection":{}}})"),
            "invalid args `request` for command `apply_account_sync_review`: missing field "
            "`type`");
  // A folder has two values, the parent and the name, and may be given as a list in that order.
  // The third value `x` is one too many.
  EXPECT_EQ(refusal("export_account_backup", R"({"folder":["/p","n","x"]})"),
            "invalid args `folder` for command `export_account_backup`: invalid length 3, "
            "expected fewer elements in array");
  // `cloudVersion` is a valid protection for `apply_account_sync_review`, as the page's calls
  // below show, but an import takes just the two variants named here. The two commands must not
  // share one list of variants.
  EXPECT_EQ(refusal("import_account_backup",
                    R"({"request":{"source":"/b","mappings":{},"confirmation":"c",)"
                    R"("protection":{"type":"cloudVersion"}}})"),
            "invalid args `request` for command `import_account_backup`: unknown variant "
            "`cloudVersion`, expected `localBackup` or `directOverwrite`");
  // The revision is read before the request, and the cursor is a text.
  EXPECT_EQ(refusal("apply_account_history_restore", R"({"request":5,"revision":5})"),
            "invalid args `revision` for command `apply_account_history_restore`: invalid type: "
            "integer `5`, expected a string");
  // Null does not stand for a missing cursor. The page sends an empty string instead, which is
  // accepted in the next test.
  EXPECT_EQ(refusal("account_history_page", R"({"cursor":null})"),
            "invalid args `cursor` for command `account_history_page`: invalid type: null, "
            "expected a string");
}

// The arguments as the page's client sends them.
TEST(CommandArguments, ThePagesAccountCallsAreAccepted) {
  // Serves both as the conflict being resolved and as the location of an edit inside a `fields`
  // choice, since the two have the same shape.
  const std::string conflict = R"({"path":"skills/a.json","pointer":"/name","kind":"field"})";
  // Three resolutions, with the choices `local`, `text` and `fields`, the last holding one `set`
  // and one `remove` edit. They all name the same conflict, so the decoder does not refuse repeats
  // while reading.
  const std::string resolutions =
      R"([{"conflict":)" + conflict + R"(,"choice":{"type":"local"}},{"conflict":)" + conflict +
      R"(,"choice":{"type":"text","value":"x","executable":false}},{"conflict":)" + conflict +
      R"(,"choice":{"type":"fields","edits":[{"location":)" + conflict +
      R"(,"change":{"type":"set","value":{"a":[1]}}},{"location":)" + conflict +
      R"(,"change":{"type":"remove"}}]}}])";
  const std::string mappings = R"({"source-1":"/home/u/skills"})";
  // Pairs of command and arguments. The fragments above are spliced in unquoted, because they are
  // already JSON text.
  const std::pair<const char*, std::string> calls[] = {
      {"preview_account_sync_conflicts",
       R"({"resolutions":)" + resolutions + R"(,"mappings":)" + mappings + "}"},
      {"apply_account_sync_conflicts", R"({"request":{"confirmation":"c","resolutions":)" +
                                           resolutions + R"(,"mappings":)" + mappings + "}}"},
      {"preview_account_sync_review", R"({"mappings":{}})"},
      {"apply_account_sync_review",
       R"({"request":{"confirmation":"c","mappings":{},"protection":{"type":"cloudVersion"}}})"},
      {"account_history_page", R"({"cursor":""})"},
      {"preview_account_history_restore", R"({"revision":"r","mappings":)" + mappings + "}"},
      {"apply_account_history_restore",
       R"({"revision":"r","request":{"confirmation":"c","mappings":{},)"
       R"("protection":{"type":"localBackup","folder":{"parent":"/home/u","name":"b"}}}})"},
      {"export_account_backup", R"({"folder":{"parent":"/home/u","name":"corvane-backup"}})"},
      {"preview_account_backup", R"({"source":"/home/u/b","mappings":{}})"},
      {"import_account_backup",
       R"({"request":{"source":"/home/u/b","mappings":{},"confirmation":"c",)"
       R"("protection":{"type":"directOverwrite"}}})"},
  };
  for (const auto& [command, arguments] : calls) {
    // The command is added to the failure message because the rows share this one line and could
    // not be told apart otherwise.
    EXPECT_EQ(refusal(command, arguments), "ACCEPTED") << command;
  }
}

TEST(CommandArguments, AgentContentRequestsAreReadByTheirReaders) {
  EXPECT_EQ(refusal("resolve_agent_conflict", R"({"request":{}})"),
            "invalid args `request` for command `resolve_agent_conflict`: missing field "
            "`centerId`");
  // A string in place of the record is quoted in the message, and the expected type is the name of
  // the record.
  EXPECT_EQ(refusal("resolve_agent_conflict", R"({"request":"x"})"),
            "invalid args `request` for command `resolve_agent_conflict`: invalid type: string "
            "\"x\", expected struct AgentConflictRequest");
  // The record may also be given as a list of its values in order, without keys; here five strings
  // fill it.
  EXPECT_EQ(refusal("restore_agent_original", R"({"request":["c","a","o","k","q"]})"), "ACCEPTED");
  // This record refuses a key it does not know, whereas a decision change or an extension manifest
  // ignores one. Strictness belongs to the single reader.
  EXPECT_EQ(refusal("export_agent_original",
                    R"({"request":{"centerId":"c","originalId":"o","destination":"/d",)"
                    R"("requestId":"q","force":true}})"),
            "invalid args `request` for command `export_agent_original`: unknown field `force`, "
            "expected one of `centerId`, `originalId`, `destination`, `requestId`");
}

TEST(CommandArguments, ASettingsChangeIsReadByItsReader) {
  // The list form holds the setting's name first and its value second, matching the keys `setting`
  // and `value`.
  EXPECT_EQ(refusal("change_setting", R"({"change":["theme","dark"]})"), "ACCEPTED");
  EXPECT_EQ(refusal("change_setting", R"({"change":{"setting":"theme"}})"),
            "invalid args `change` for command `change_setting`: missing field `value`");
  // An argument that is absent altogether gets a different reason from a field missing inside a
  // record: it names the command again and speaks of a required key.
  EXPECT_EQ(refusal("change_setting", R"({})"),
            "invalid args `change` for command `change_setting`: command change_setting missing "
            "required key change");
}

}  // namespace command_arguments_test
}  // namespace corvane::shell::wire
