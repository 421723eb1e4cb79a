#include "corvane/shell/wire/command_arguments.hpp"

#include <gtest/gtest.h>

namespace corvane::shell::wire {
namespace {

std::string refusal(std::string_view command, std::string_view arguments) {
  const CommandSpec* spec = find_command(command);
  EXPECT_NE(spec, nullptr) << command;
  auto payload = CommandPayload::parse(arguments);
  EXPECT_TRUE(payload.has_value()) << arguments;
  auto read = spec->decode(CommandArgs(command, *payload));
  return read ? std::string("ACCEPTED") : read.error();
}

TEST(CommandArguments, ARecordRefusalNamesTheArgumentAndTheCommand) {
  EXPECT_EQ(refusal("set_skill_applications",
                    R"({"request":{"centerId":"c","target":{"kind":"all_detected"},)"
                    R"("command":"enable","revision":"r"}})"),
            "invalid args `request` for command `set_skill_applications`: missing field "
            "`requestId`");
  EXPECT_EQ(refusal("command_subagent", R"({"request":{"requestId":"q","action":null}})"),
            "invalid args `request` for command `command_subagent`: invalid type: null, expected "
            "internally tagged enum SubagentAction");
  EXPECT_EQ(refusal("add_sources", R"({"providerId":"local-directory","inputs":[{"a":1}]})"),
            "invalid args `inputs` for command `add_sources`: invalid type: integer `1`, expected "
            "a string");
  EXPECT_EQ(refusal("grant_extension", R"({"id":"x","granted":["cli_run"],"revision":1})"),
            "invalid args `granted` for command `grant_extension`: unknown variant `cli_run`, "
            "expected one of `file_sources`, `git_sources`, `history_files`, `history_sqlite`, "
            "`cli_probe`, `cli_invoke`");
}

TEST(CommandArguments, ArgumentsAreReadInParameterOrder) {
  // `path` comes first in the parameters of the commit, although `granted` sorts before it.
  EXPECT_EQ(refusal("commit_extension_install", R"({"granted":5,"preview":5,"path":5})"),
            "invalid args `path` for command `commit_extension_install`: invalid type: integer "
            "`5`, expected path string");
  EXPECT_EQ(refusal("commit_extension_install", R"({"granted":5,"preview":5,"path":"/p"})"),
            "invalid args `preview` for command `commit_extension_install`: invalid type: "
            "integer `5`, expected struct InstallPreview");
}

TEST(CommandArguments, AnArgumentGivenTwiceIsRefused) {
  const std::string request =
      R"({"centerId":"c","target":{"kind":"all_detected"},"command":"enable","revision":"r",)"
      R"("requestId":"q"})";
  EXPECT_EQ(refusal("set_skill_applications", "{\"request\":" + request + "}"), "ACCEPTED");
  EXPECT_EQ(refusal("set_skill_applications",
                    "{\"request\":" + request + ",\"request\":" + request + "}"),
            "invalid args `request` for command `set_skill_applications`: duplicate field "
            "`request`");
  EXPECT_EQ(refusal("skill_detail", R"({"centerId":"a","centerId":"a"})"),
            "invalid args `centerId` for command `skill_detail`: duplicate field `centerId`");
}

TEST(CommandArguments, TheRecordsWithoutAReaderYetAreCheckedForTheirShape) {
  EXPECT_EQ(refusal("apply_account_sync_conflicts", R"({"request":{}})"), "ACCEPTED");
  EXPECT_EQ(refusal("apply_account_sync_conflicts", R"({"request":"x"})"),
            "invalid args `request` for command `apply_account_sync_conflicts`: invalid type: "
            "string \"x\", expected struct SnapshotSyncConflictRequest");
}

TEST(CommandArguments, AgentContentRequestsAreReadByTheirReaders) {
  EXPECT_EQ(refusal("resolve_agent_conflict", R"({"request":{}})"),
            "invalid args `request` for command `resolve_agent_conflict`: missing field "
            "`centerId`");
  EXPECT_EQ(refusal("resolve_agent_conflict", R"({"request":"x"})"),
            "invalid args `request` for command `resolve_agent_conflict`: invalid type: string "
            "\"x\", expected struct AgentConflictRequest");
  EXPECT_EQ(refusal("restore_agent_original", R"({"request":["c","a","o","k","q"]})"), "ACCEPTED");
  EXPECT_EQ(refusal("export_agent_original",
                    R"({"request":{"centerId":"c","originalId":"o","destination":"/d",)"
                    R"("requestId":"q","force":true}})"),
            "invalid args `request` for command `export_agent_original`: unknown field `force`, "
            "expected one of `centerId`, `originalId`, `destination`, `requestId`");
}

TEST(CommandArguments, ASettingsChangeIsReadByItsReader) {
  EXPECT_EQ(refusal("change_setting", R"({"change":["theme","dark"]})"), "ACCEPTED");
  EXPECT_EQ(refusal("change_setting", R"({"change":{"setting":"theme"}})"),
            "invalid args `change` for command `change_setting`: missing field `value`");
  EXPECT_EQ(refusal("change_setting", R"({})"),
            "invalid args `change` for command `change_setting`: command change_setting missing "
            "required key change");
}

}  // namespace
}  // namespace corvane::shell::wire
