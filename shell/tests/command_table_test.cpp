/*
 * Pins the table of commands: how many there are, how names are looked up, which commands pass
 * without the runtime gate, and the order of arguments. The tests read the table through
 * command_table() and compare it with find_command, so rows and lookup cannot drift apart. Adding
 * or reclassifying a command means changing the counts or sets here as well.
 */
#include "corvane/shell/command_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane::shell {
namespace command_table_test {

TEST(CommandTable, Holds111UniqueNamesOf24SynchronousAnd87Asynchronous) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 111u);
  // A repeated name collapses in the set, so 111 entries prove the names unique; 111 - 24 leaves
  // 87.
  std::set<std::string_view> names;
  int synchronous = 0;
  for (const auto& spec : table) {
    names.insert(spec.name);
    if (spec.kind == CommandKind::synchronous) ++synchronous;
  }
  EXPECT_EQ(names.size(), 111u);
  EXPECT_EQ(synchronous, 24);
}

TEST(CommandTable, EveryNameRoutesToItsOwnRow) {
  for (const auto& spec : command_table()) {
    // The name is copied into a new string, so the lookup has to compare characters, not
    // addresses.
    const CommandSpec* found = find_command(std::string(spec.name));
    ASSERT_NE(found, nullptr) << spec.name;
    // Comparing addresses shows that the lookup returns the table's own row, not a copy or an
    // equal neighbour.
    EXPECT_EQ(found, &spec);
  }
}

TEST(CommandTable, NearMissNamesAreRefused) {
  const char* misses[] = {"Skill_detail", "SKILL_DETAIL", "skill_detail ", " skill_detail",
                          "skill",        "skill_detai",  "skill-detail",  "",
                          "skill_details"};
  for (const char* miss : misses) EXPECT_EQ(find_command(miss), nullptr) << miss;
  // The name has 12 characters; a length of 13 includes the zero byte, which a comparison of C
  // strings would overlook.
  EXPECT_EQ(find_command(std::string_view("skill_detail\0", 13)), nullptr);
}

TEST(CommandTable, OnlyTheListedCommandsSkipTheGate) {
  std::set<std::string_view> without_gate;
  std::set<std::string_view> building;
  for (const auto& spec : command_table()) {
    if (spec.runtime == RuntimeAccess::none) without_gate.insert(spec.name);
    if (spec.runtime == RuntimeAccess::builds) building.insert(spec.name);
  }
  // The sets must match exactly, so a command that newly skips the gate fails here until it is
  // listed.
  EXPECT_EQ(without_gate,
            (std::set<std::string_view>{"desktop_interface_ready", "desktop_interface_failed",
                                        "set_navigation_guard", "complete_navigation_leave",
                                        "open_update_website", "sync_desktop_language",
                                        "product_information", "open_maintenance"}));
  EXPECT_EQ(building, (std::set<std::string_view>{"ui_contributions", "initialize_settings"}));
}

TEST(CommandTable, ArgumentsAreReadInTableOrder) {
  const CommandSpec* spec = find_command("command_skill_application");
  ASSERT_NE(spec, nullptr);
  // This stops the test before the rows below index into the arguments.
  ASSERT_EQ(spec->args.size(), 3u);
  EXPECT_EQ(spec->args[0].key, "centerId");
  EXPECT_EQ(spec->args[1].key, "agentId");
  EXPECT_EQ(spec->args[2].key, "command");
  EXPECT_EQ(spec->args[2].type_name, "SkillApplicationCommand");
  EXPECT_EQ(find_command("grant_extension")->args[1].type, ArgType::text_list);
  EXPECT_EQ(find_command("save_source_description_draft")->args[3].type,
            ArgType::optional_whole_number);
}

}  // namespace command_table_test
}  // namespace corvane::shell
