// Backups through the page's commands on the application's runtime: a library with a skill
// taken in from a folder is backed up into a new folder, previewed on a second home and restored
// there with that home's own library backed up first; refusals answer the backup service's codes,
// and an import announces every view but the account's whether or not it went through.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"
#include "corvane/json/write.hpp"

namespace corvane::shell {
namespace backup_commands_test {

namespace fs = std::filesystem;
using bootstrap::testing::skill_text;
using bootstrap::testing::write_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::EmittedEvent;
using testing::format_call;

const std::vector<EmittedEvent> k_none;
const std::vector<EmittedEvent> k_after_import{
    testing::discovery_invalidated(),
    testing::skills_invalidated(),
    {"subagents://invalidated", R"({"query":"subagents_snapshot"})"},
    {"settings://invalidated", R"({"query":"settings_snapshot"})"},
    {"account://invalidated", R"({"query":"account_view"})"},
};

std::string folder_argument(const fs::path& parent, const std::string& name) {
  return R"({"folder":{"parent":)" + json_string(parent.string()) + R"(,"name":)" +
         json_string(name) + "}}";
}

std::string preview_argument(const fs::path& source) {
  return R"({"source":)" + json_string(source.string()) + R"(,"mappings":{}})";
}

std::string import_argument(const fs::path& source, const std::string& confirmation,
                            const std::string& protection) {
  return R"({"request":{"source":)" + json_string(source.string()) +
         R"(,"mappings":{},"confirmation":)" + json_string(confirmation) + R"(,"protection":)" +
         protection + "}}";
}

std::string local_backup(const fs::path& parent, const std::string& name) {
  return R"({"type":"localBackup","folder":{"parent":)" + json_string(parent.string()) +
         R"(,"name":)" + json_string(name) + "}}";
}

std::vector<std::string> skill_names(CommandHarness& harness) {
  CallRecord view = harness.call("skills_snapshot", "{}");
  EXPECT_TRUE(view.resolved) << format_call(view);
  std::vector<std::string> names;
  const json::Value value = view.value();
  for (const auto& skill : value.find("skills")->as_array()) {
    names.push_back(skill.find("name")->as_string());
  }
  return names;
}

class BackupCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    backups_ = first.world().home().parent_path() / "backups";
    fs::create_directories(backups_);
  }

  // The first home's library: one skill taken in from a folder of the home.
  void take_in_a_skill() {
    const fs::path folder = first.world().home() / "team/pdf-tools";
    write_file(folder / "SKILL.md", skill_text("pdf-tools", "Fills PDF forms."));
    write_file(folder / "scripts/fill.py", "print('fill')\n");
    CallRecord added =
        first.call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                     json_string(folder.string()) + "}}");
    ASSERT_TRUE(added.resolved) << format_call(added);
    CallRecord view = first.call("discovery_snapshot", "{}");
    const json::Value sources = view.value();
    std::string item;
    for (const auto& source : sources.find("sources")->as_array()) {
      if (source.find("provider_id")->as_string() != "local-directory") continue;
      item = source.find("items")->as_array().at(0).find("id")->as_string();
    }
    ASSERT_FALSE(item.empty()) << view.json;
    CallRecord decided =
        first.call("set_discovery_decisions", R"({"changes":[{"item_id":)" + json_string(item) +
                                                  R"(,"decision":"managed"}]})");
    ASSERT_TRUE(decided.resolved) << format_call(decided);
    ASSERT_EQ(skill_names(first), std::vector<std::string>{"pdf-tools"});
  }

  CommandHarness first;
  CommandHarness second;
  fs::path backups_;
};

TEST_F(BackupCommands, BeforeTheRuntimeIsBuiltNothingStarts) {
  for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"export_account_backup", folder_argument(backups_, "early")},
           {"preview_account_backup", preview_argument(backups_)},
           {"import_account_backup",
            import_argument(backups_, std::string(64, '0'), R"({"type":"directOverwrite"})")}}) {
    CallRecord early = first.call(name, arguments);
    EXPECT_FALSE(early.resolved) << name;
    EXPECT_EQ(early.code(), "runtime_initializing") << format_call(early);
    EXPECT_EQ(early.message(), "Runtime is not ready");
    EXPECT_EQ(early.events, k_none) << name;
  }
  EXPECT_FALSE(fs::exists(backups_ / "early"));
}

TEST_F(BackupCommands, ALibraryBackedUpIsRestoredOnASecondHome) {
  ASSERT_TRUE(first.build_runtime());
  take_in_a_skill();

  CallRecord exported = first.call("export_account_backup", folder_argument(backups_, "monday"));
  ASSERT_TRUE(exported.resolved) << format_call(exported);
  EXPECT_EQ(exported.events, k_none);
  const json::Value receipt = exported.value();
  EXPECT_GT(receipt.find("files")->as_unsigned(), 0u) << exported.json;
  EXPECT_GT(receipt.find("bytes")->as_unsigned(), 0u);
  EXPECT_EQ(receipt.find("treeSha256")->as_string().size(), 64u);
  const fs::path backup = backups_ / "monday";
  EXPECT_TRUE(fs::is_directory(backup));

  // The folder given as [parent, name] is the same folder; an existing one is refused as it is.
  CallRecord again =
      first.call("export_account_backup",
                 R"({"folder":[)" + json_string(backups_.string()) + R"(,"monday"]})");
  EXPECT_FALSE(again.resolved);
  EXPECT_EQ(again.code(), "snapshot_export_destination_exists") << format_call(again);
  EXPECT_EQ(again.events, k_none);
  CallRecord tuesday =
      first.call("export_account_backup",
                 R"({"folder":[)" + json_string(backups_.string()) + R"(,"tuesday"]})");
  ASSERT_TRUE(tuesday.resolved) << format_call(tuesday);
  EXPECT_EQ(tuesday.value().find("treeSha256")->as_string(),
            receipt.find("treeSha256")->as_string())
      << "the same library gives the same tree";

  // The second home looks at the backup first: the skill would be added, and nothing changes yet.
  ASSERT_TRUE(second.build_runtime());
  CallRecord preview = second.call("preview_account_backup", preview_argument(backup));
  ASSERT_TRUE(preview.resolved) << format_call(preview);
  EXPECT_EQ(preview.events, k_none);
  const json::Value shown = preview.value();
  const std::string confirmation = shown.find("confirmation")->as_string();
  EXPECT_EQ(confirmation.size(), 64u);
  bool adds_skill = false;
  for (const auto& change : shown.find("changes")->as_array()) {
    adds_skill = adds_skill || (change.find("kind")->as_string() == "skill" &&
                                change.find("action")->as_string() == "add" &&
                                change.find("afterName")->as_string() == "pdf-tools");
  }
  EXPECT_TRUE(adds_skill) << preview.json;
  ASSERT_EQ(shown.find("sources")->as_array().size(), 1u) << preview.json;
  EXPECT_EQ(shown.find("sources")->as_array()[0].find("name")->as_string(), "pdf-tools");
  EXPECT_TRUE(skill_names(second).empty());
  EXPECT_EQ(second.call("preview_account_backup", preview_argument(backup)).json, preview.json)
      << "a preview of the same state gives the same token";

  const fs::path kept = second.world().home().parent_path() / "kept";
  fs::create_directories(kept);
  CallRecord imported = second.call(
      "import_account_backup", import_argument(backup, confirmation, local_backup(kept, "before")));
  ASSERT_TRUE(imported.resolved) << format_call(imported);
  EXPECT_EQ(imported.events, k_after_import);
  const json::Value outcome = imported.value();
  EXPECT_TRUE(outcome.find("presentationProblem")->is_null()) << imported.json;
  EXPECT_EQ(outcome.find("protection")->find("type")->as_string(), "localBackup");
  EXPECT_FALSE(outcome.find("cleanupPending")->as_bool());
  EXPECT_TRUE(fs::is_directory(kept / "before")) << "the second home was backed up first";
  EXPECT_EQ(skill_names(second), std::vector<std::string>{"pdf-tools"});
}

TEST_F(BackupCommands, RefusedImportsStillAnnounceTheViews) {
  ASSERT_TRUE(first.build_runtime());
  CallRecord exported = first.call("export_account_backup", folder_argument(backups_, "empty"));
  ASSERT_TRUE(exported.resolved) << format_call(exported);
  const fs::path backup = backups_ / "empty";

  // A token that is not the preview's replaces nothing.
  CallRecord stale =
      first.call("import_account_backup",
                 import_argument(backup, std::string(64, 'a'), R"({"type":"directOverwrite"})"));
  EXPECT_FALSE(stale.resolved);
  EXPECT_EQ(stale.code(), "confirmation_required") << format_call(stale);
  EXPECT_EQ(stale.events, k_after_import);

  // A folder that is no backup is refused by its reader, in the preview and in the import.
  const fs::path stray = backups_ / "stray";
  write_file(stray / "notes.txt", "not a backup\n");
  CallRecord previewed = first.call("preview_account_backup", preview_argument(stray));
  EXPECT_FALSE(previewed.resolved);
  EXPECT_FALSE(previewed.code().empty()) << format_call(previewed);
  EXPECT_EQ(previewed.events, k_none);
  CallRecord refused =
      first.call("import_account_backup",
                 import_argument(stray, std::string(64, 'a'), R"({"type":"directOverwrite"})"));
  EXPECT_EQ(refused.code(), previewed.code()) << format_call(refused);
  EXPECT_EQ(refused.events, k_after_import);
}

TEST_F(BackupCommands, AnImportWhoseSettingsCannotBeAppliedStillSucceeds) {
  ASSERT_TRUE(first.build_runtime());
  take_in_a_skill();
  CallRecord exported = first.call("export_account_backup", folder_argument(backups_, "tray"));
  ASSERT_TRUE(exported.resolved) << format_call(exported);

  ASSERT_TRUE(second.build_runtime());
  CallRecord preview = second.call("preview_account_backup", preview_argument(backups_ / "tray"));
  ASSERT_TRUE(preview.resolved) << format_call(preview);
  // The desktop has no tray to show the imported settings on.
  second.platform().fail_tray = true;
  second.platform().tray.reset();
  CallRecord imported = second.call(
      "import_account_backup",
      import_argument(backups_ / "tray", preview.value().find("confirmation")->as_string(),
                      R"({"type":"directOverwrite"})"));
  ASSERT_TRUE(imported.resolved) << format_call(imported);
  EXPECT_EQ(imported.value().find("presentationProblem")->as_string(),
            "settings_system_unavailable");
  EXPECT_EQ(skill_names(second), std::vector<std::string>{"pdf-tools"});
}

}  // namespace backup_commands_test
}  // namespace corvane::shell
