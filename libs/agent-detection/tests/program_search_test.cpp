/*
 * Checks how a home folder, a fixed environment view and nvm's folder on disk become the ordered
 * list of folders searched for agent programs. Most tests build a view, pass it to
 * `agent_search_directories` and compare the list, order included. The rest test the pieces around
 * that list: version keys, path comparison, the candidate path in a folder, and the PATH made for
 * a found program. Tests that need real files put them in a temporary folder of their own.
 */
#include "corvane/agent_detection/program_search.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace corvane::agent_detection {
namespace program_search_test {

namespace fs = std::filesystem;
using testing::TempFolder;

// `variables` stand for the environment variables and `system` for the system folders, which end
// up last in the list. Leaving `system` out keeps them from adding entries a test would have to
// account for.
EnvironmentView view(std::map<std::string, std::string, std::less<>> variables,
                     std::vector<std::string> system = {}) {
  return EnvironmentView::fixed(std::move(variables), std::move(system));
}

TEST(ProgramSearchTest, WithoutPathTheListStartsWithTheHomeFolders) {
  auto list = agent_search_directories("/home/ann", view({}, {"/usr/local/bin", "/usr/bin"}));
  EXPECT_EQ(list, (std::vector<std::string>{"/home/ann/.local/bin", "/home/ann/.npm-global/bin",
                                            "/home/ann/.bun/bin", "/usr/local/bin", "/usr/bin"}));
}

TEST(ProgramSearchTest, KeepsTheDocumentedOrderAndDropsDuplicatesAtTheirFirstPlace) {
  TempFolder temp;
  // Only the version folder is made, not a `bin` inside it, yet `bin` is expected in the list:
  // entries are listed without having to exist.
  fs::create_directories(temp / "nvm/versions/node/v20.1.0");
  auto list =
      agent_search_directories("/home/ann", view({{"PATH", "/opt/bin:.:bin::/usr/bin/:/opt/pnpm"},
                                                  {"NPM_CONFIG_PREFIX", "/opt/npm"},
                                                  {"NVM_DIR", (temp / "nvm").string()},
                                                  {"PNPM_HOME", "/opt/pnpm"}},
                                                 {"/usr/local/bin", "/usr/bin"}));
  // From PATH, `.`, `bin` and the empty entry drop out because they are not absolute. `/usr/bin/`
  // keeps its slash as written and still makes the later system folder `/usr/bin` a duplicate.
  // `/opt/pnpm` holds its place from PATH, so PNPM_HOME adds nothing more.
  EXPECT_EQ(list, (std::vector<std::string>{
                      "/opt/bin", "/usr/bin/", "/opt/pnpm", "/home/ann/.local/bin",
                      "/home/ann/.npm-global/bin", "/opt/npm/bin", "/home/ann/.bun/bin",
                      (temp / "nvm/versions/node/v20.1.0/bin").string(), "/usr/local/bin"}));
}

TEST(ProgramSearchTest, RelativeOrEmptyVariablesContributeNothing) {
  // The home is relative too, so even the fixed folders below it, such as `.local/bin`, must stay
  // out.
  auto list = agent_search_directories(
      "relative-home", view({{"PNPM_HOME", "pnpm"}, {"NVM_DIR", ""}, {"NPM_CONFIG_PREFIX", "x"}}));
  EXPECT_TRUE(list.empty());
}

TEST(ProgramSearchTest, ReadsTheNpmPrefixFromTheUsersNpmrc) {
  TempFolder home;
  // The prefix is on the second line, with spaces before the key and around the equals sign, and
  // `~` must become the home folder passed in, giving `npm-root/bin` below it.
  testing::write_file(home / ".npmrc", "registry=https://example.test/\n prefix = ~/npm-root\n");
  auto list = agent_search_directories(home.path(), view({}));
  EXPECT_NE(std::find(list.begin(), list.end(), (home / "npm-root/bin").string()), list.end());
}

// A ~/.npmrc that is no plain file (a named pipe nothing writes to, a link to a device that never
// ends) gives no prefix and never holds the search.
TEST(ProgramSearchTest, AnNpmrcThatIsNoPlainFileGivesNoPrefixAndNeverHolds) {
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "a named pipe" : "a link to /dev/zero");
    TempFolder home;
    if (pipe) {
      ASSERT_EQ(::mkfifo((home / ".npmrc").c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", home / ".npmrc");
    }
    auto list = agent_search_directories(home.path(), view({}));
    // The home folders must still be listed: an unusable `.npmrc` costs only the prefix, not the
    // rest of the list.
    EXPECT_NE(std::find(list.begin(), list.end(), (home / ".local/bin").string()), list.end());
    for (const std::string& entry : list) EXPECT_EQ(entry.find("npm-root"), std::string::npos);
  }
}

TEST(ProgramSearchTest, OrdersNvmVersionsNewestFirstAndSkipsWhatIsNotAVersionFolder) {
  TempFolder temp;
  fs::path node = temp / "versions/node";
  // The names tell number order from text order: as text, v8.17.0 would come first and v20.9.0
  // before v20.11.1. `vnext` and `node-v20` are folders but not version names.
  for (const char* name : {"v8.17.0", "v20.9.0", "v20.11.1", "v22.3.0", "vnext", "node-v20"}) {
    fs::create_directories(node / name);
  }
  fs::create_directories(temp / "elsewhere");
  // A link to a folder is skipped even though its name is a good version; the plain file `v19` is
  // skipped too.
  fs::create_directory_symlink(temp / "elsewhere", node / "v18.0.0");
  testing::write_file(node / "v19", "a file");
  // The relative home adds no folders, so the list holds nvm entries alone.
  auto list = agent_search_directories("relative", view({{"NVM_DIR", temp.path().string()}}));
  EXPECT_EQ(list, (std::vector<std::string>{
                      (node / "v22.3.0/bin").string(), (node / "v20.11.1/bin").string(),
                      (node / "v20.9.0/bin").string(), (node / "v8.17.0/bin").string()}));
}

TEST(ProgramSearchTest, KeepsOnlyTheThirtyTwoNewestNvmVersions) {
  TempFolder temp;
  fs::path node = temp / "versions/node";
  // Of v1 to v40, the 32 newest are v40 down to v9. The cut must come after sorting by number,
  // since as text v9 would rank above v40.
  for (int i = 1; i <= 40; ++i) fs::create_directories(node / ("v" + std::to_string(i) + ".0.0"));
  auto list = agent_search_directories("relative", view({{"NVM_DIR", temp.path().string()}}));
  ASSERT_EQ(list.size(), 32u);
  EXPECT_EQ(list.front(), (node / "v40.0.0/bin").string());
  EXPECT_EQ(list.back(), (node / "v9.0.0/bin").string());
}

TEST(ProgramSearchTest, VersionKeysReadNumbersAndCountTheRestAsZero) {
  using Key = std::vector<std::uint64_t>;
  EXPECT_EQ(nvm_version_key("v20.11.1"), (Key{20, 11, 1}));
  EXPECT_EQ(nvm_version_key("v18.19.0-rc"), (Key{18, 19, 0}));
  EXPECT_EQ(nvm_version_key("v21"), (Key{21}));
  // Both leading `v`s are dropped and `+3` reads as 3. The empty part between the dots counts as
  // 0, and so does the last part, which is too large for 64 bits.
  EXPECT_EQ(nvm_version_key("vv+3..99999999999999999999999"), (Key{3, 0, 0}));
  // Vectors compare element by element, and when one is a prefix of the other the longer is
  // greater: {20, 1, 0} ranks above {20, 1}.
  EXPECT_TRUE(nvm_version_key("v20.1.0") > nvm_version_key("v20.1"));
}

TEST(ProgramSearchTest, ComparesPathsByComponents) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"/opt/bin", "/opt/bin/", true},  {"/opt//bin", "/opt/./bin", true},
      {"/opt/bin", "/opt/Bin", false},  {"/opt/bin", "opt/bin", false},
      {"/opt/a\\b", "/opt/a/b", false},
  };
  // A trailing slash, a doubled slash and a `.` component make no difference. Letter case does,
  // and so does a missing leading slash; a backslash is an ordinary character in a name, not a
  // separator.
  for (const auto& c : cases) {
    EXPECT_EQ(search_paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(ProgramSearchTest, CandidateIsTheBareNameInTheFolder) {
  EXPECT_EQ(candidate_program_paths("/opt/bin", "claude"),
            std::vector<std::string>{"/opt/bin/claude"});
  EXPECT_EQ(candidate_program_paths("/opt/bin/", "claude"),
            std::vector<std::string>{"/opt/bin/claude"});
}

TEST(ProgramSearchTest, PathForAgentsStartsWithTheProgramsFolder) {
  auto environment = view({{"PATH", "/usr/bin:/late/added"}});
  std::vector<std::string> directories{"/usr/bin", "/opt/with:colon", "/home/ann/.local/bin"};
  // The program's own folder moves to the front and is not repeated. `/opt/with:colon` is left
  // out, because PATH separates entries with colons and would split it in two. `/late/added` is
  // not in `directories` and comes from the environment's PATH.
  EXPECT_EQ(agent_program_path_env("/home/ann/.local/bin/claude", directories, environment),
            "/home/ann/.local/bin:/usr/bin:/late/added");
}

}  // namespace program_search_test
}  // namespace corvane::agent_detection
