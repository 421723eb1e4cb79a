/*
 * Checks how the data folder, the home folder and the Git lookup rule are worked out from
 * environment variables. Each test hands resolve_desktop_folders an in-memory lookup made by env,
 * so the process's own variables need not be changed. The cases cover acceptance runs, which must
 * name both folders themselves, and normal runs, which derive them from HOME or XDG_DATA_HOME.
 */
#include "corvane/shell/desktop_folders.hpp"

#include <gtest/gtest.h>

#include <map>

namespace corvane::shell {
namespace desktop_folders_test {

// The returned function owns the map, so it stays usable after the caller's argument is gone. A
// variable set to "" yields an empty string and an absent one yields nullopt; the acceptance tests
// depend on that difference.
EnvironmentLookup env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// The switch is present but empty and still counts. HOME is set as well, to show that the
// acceptance home wins over it.
TEST(DesktopFolders, AcceptanceModeIsOnWheneverTheVariableIsPresent) {
  auto folders = resolve_desktop_folders(env({{"CORVANE_DESKTOP_ACCEPTANCE", ""},
                                              {"CORVANE_DESKTOP_ACCEPTANCE_DATA_DIR", "/t/data"},
                                              {"CORVANE_DESKTOP_ACCEPTANCE_HOME", "/t/home"},
                                              {"HOME", "/home/user"}}));
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(folders->data, "/t/data");
  EXPECT_EQ(folders->home, "/t/home");
}

TEST(DesktopFolders, AcceptanceModeRefusesMissingOrRelativeFolders) {
  struct Case {
    std::map<std::string, std::string> values;
    const char* message;
  };
  // In the last row only the data folder is relative; one relative path is enough for a refusal.
  const Case cases[] = {
      {{{"CORVANE_DESKTOP_ACCEPTANCE", "1"}, {"CORVANE_DESKTOP_ACCEPTANCE_HOME", "/h"}},
       "acceptance data directory is missing"},
      {{{"CORVANE_DESKTOP_ACCEPTANCE", "1"}, {"CORVANE_DESKTOP_ACCEPTANCE_DATA_DIR", "/d"}},
       "acceptance home directory is missing"},
      {{{"CORVANE_DESKTOP_ACCEPTANCE", "1"},
        {"CORVANE_DESKTOP_ACCEPTANCE_DATA_DIR", "data"},
        {"CORVANE_DESKTOP_ACCEPTANCE_HOME", "/h"}},
       "acceptance paths must be absolute"},
  };
  for (const auto& c : cases) {
    auto folders = resolve_desktop_folders(env(c.values));
    ASSERT_FALSE(folders.has_value());
    EXPECT_EQ(folders.error().message, c.message);
  }
}

// Only an acceptance run may hide Git's fixed places from the application.
TEST(DesktopFolders, GitIsLookedForOnThePathAloneOnlyWhenAnAcceptanceRunAsks) {
  struct Case {
    std::map<std::string, std::string> values;
    bool path_only;
  };
  const std::map<std::string, std::string> folders{
      {"CORVANE_DESKTOP_ACCEPTANCE_DATA_DIR", "/t/data"},
      {"CORVANE_DESKTOP_ACCEPTANCE_HOME", "/t/home"},
      {"HOME", "/home/user"}};
  auto with = [&](std::map<std::string, std::string> extra) {
    // insert leaves existing keys alone, so a value given in extra would win over the common one.
    extra.insert(folders.begin(), folders.end());
    return extra;
  };
  // The answer is true only with both variables at exactly "1". An empty switch turns acceptance
  // mode on, yet does not hide Git's fixed places, and without the switch the request is ignored.
  const Case cases[] = {
      {with({{"CORVANE_DESKTOP_ACCEPTANCE", "1"}, {"CORVANE_DESKTOP_ACCEPTANCE_NO_GIT", "1"}}),
       true},
      {with({{"CORVANE_DESKTOP_ACCEPTANCE", "1"}}), false},
      {with({{"CORVANE_DESKTOP_ACCEPTANCE", "1"}, {"CORVANE_DESKTOP_ACCEPTANCE_NO_GIT", "yes"}}),
       false},
      {with({{"CORVANE_DESKTOP_ACCEPTANCE", ""}, {"CORVANE_DESKTOP_ACCEPTANCE_NO_GIT", "1"}}),
       false},
      {{{"HOME", "/home/user"}, {"CORVANE_DESKTOP_ACCEPTANCE_NO_GIT", "1"}}, false},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_desktop_folders(env(c.values));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->git_on_path_only, c.path_only);
  }
}

TEST(DesktopFolders, NormalModeUsesTheUserDataFolderAndHome) {
  auto folders = resolve_desktop_folders(env({{"HOME", "/home/user"}}));
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(folders->data, "/home/user/.local/share/corvane");
  EXPECT_EQ(folders->home, "/home/user");
  // XDG_DATA_HOME takes the place of .local/share under the home folder, and the application's
  // folder name is added in both cases: "/x" gives "/x/corvane".
  auto xdg = resolve_desktop_folders(env({{"HOME", "/home/user"}, {"XDG_DATA_HOME", "/x"}}));
  EXPECT_EQ(xdg->data, "/x/corvane");
}

}  // namespace desktop_folders_test
}  // namespace corvane::shell
