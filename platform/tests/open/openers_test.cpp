/*
 * Checks opening addresses and folders, and revealing items in a file manager, with shell scripts
 * in place of the desktop programs. The setup puts a succeeding xdg-open and a failing gdbus into
 * a private bin folder and looks the tools up there. Each script appends its arguments to a log of
 * its own, and the tests read these logs to see what ran and with what. Tests that need another
 * outcome rewrite a script under the same path.
 */
#include "corvane/platform/open/openers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace corvane::platform {
namespace openers_test {

namespace fs = std::filesystem;

// Fake desktop programs that record their arguments, one per line, and exit with a set status.
class OpenersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-open-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "bin");
    fake("xdg-open", 0);
    fake("gdbus", 1);
    // Has to follow the fakes, since the search finds programs that exist. The result holds paths,
    // so a script rewritten later takes effect without a new search.
    tools_ = find_opener_tools((root_ / "bin").string());
  }
  void TearDown() override { fs::remove_all(root_); }

  void fake(const std::string& name, int status) {
    fs::path program = root_ / "bin" / name;
    // Appending lets the log gather the arguments of several calls, and rewriting a program keeps
    // its log.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                           << (root_ / (name + ".log")).string() << "'\nexit " << status << "\n";
    ::chmod(program.c_str(), 0755);
  }
  // No log gives an empty list, which means the program never ran.
  std::vector<std::string> recorded(const std::string& name) {
    std::ifstream in(root_ / (name + ".log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path root_;
  std::optional<OpenerTools> tools_;
  ProcessOwner owner_ = create_process_host();
};

TEST_F(OpenersTest, FindsTheDesktopPrograms) {
  ASSERT_TRUE(tools_.has_value());
  EXPECT_EQ(tools_->opener, (root_ / "bin/xdg-open").string());
  EXPECT_TRUE(tools_->opener_args.empty());
  EXPECT_EQ(tools_->gdbus, (root_ / "bin/gdbus").string());
  fs::remove(root_ / "bin/xdg-open");
  fake("gio", 0);
  auto gio = find_opener_tools((root_ / "bin").string());
  ASSERT_TRUE(gio.has_value());
  // gio needs its subcommand before the target, so it travels in opener_args.
  EXPECT_EQ(gio->opener_args, std::vector<std::string>{"open"});
  EXPECT_FALSE(find_opener_tools((root_ / "nothing").string()).has_value());
}

TEST_F(OpenersTest, OpensOnlyHttpAddressesAsOneArgument) {
  struct Case {
    std::string address;
    bool accepted;
  } cases[] = {
      {"https://example.com/a?b=c&d=$(rm)", true},
      {"http://", true},
      {"HTTPS://example.com", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"--help", false},
      {"https://example.com/a b", false},
      {"https://example.com/\xC2\xA0x", false},
      {"https://example.com/\u3000", false},
      {std::string("https://example.com/\0x", 21), false},
      {"https://example.com/\xFF", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto result = open_browser_url(owner_, c.address, tools_);
    EXPECT_EQ(result.has_value(), c.accepted) << c.address;
    if (c.accepted) {
      expected.push_back(c.address);
    } else {
      EXPECT_EQ(result.error().code, "source_browser_url_invalid");
    }
  }
  // Equality shows both that refused addresses started nothing and that accepted ones arrived
  // unchanged, in order.
  EXPECT_EQ(recorded("xdg-open"), expected);
}

TEST_F(OpenersTest, OpensOnlyExistingFolders) {
  fs::create_directories(root_ / "a folder; with $x");
  std::ofstream(root_ / "file.txt") << "x";
  EXPECT_TRUE(open_directory_in_explorer(owner_, root_ / "a folder; with $x", tools_).has_value());
  // A file and a missing path give the same code.
  for (const fs::path& bad : {root_ / "file.txt", root_ / "missing"}) {
    auto result = open_directory_in_explorer(owner_, bad, tools_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "source_directory_missing");
  }
  EXPECT_EQ(recorded("xdg-open"), std::vector<std::string>{(root_ / "a folder; with $x").string()});
}

TEST_F(OpenersTest, ReportsAFailingOrMissingOpener) {
  fake("xdg-open", 4);
  auto failed = open_in_explorer(owner_, root_.string(), tools_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "native_location_open_failed");
  // Having no tools is reported apart from a tool that fails.
  auto none = open_in_explorer(owner_, root_.string(), std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code, "system_root_unavailable");
  // The item does not exist, so its parent folder goes to xdg-open, which now exits with 4.
  auto reveal = reveal_in_explorer(owner_, root_ / "x", tools_);
  ASSERT_FALSE(reveal.has_value());
  EXPECT_EQ(reveal.error().code, "reveal_failed");
}

// Without a desktop it knows, xdg-open runs the browser in the foreground until it closes: an
// opener still running after its launch window has started its program and is let go.
TEST_F(OpenersTest, AnOpenerThatStaysRunningHasOpenedItsTarget) {
  fs::path program = root_ / "bin" / "xdg-open";
  fs::path pid_file = root_ / "opener.pid";
  // exec keeps the process id, so the id written by the shell is that of the sleep that stays
  // running.
  std::ofstream(program) << "#!/bin/sh\necho $$ > '" << pid_file.string()
                         << "'\necho 'a browser writing to its terminal' >&2\nexec sleep 120\n";
  ::chmod(program.c_str(), 0755);
  ASSERT_TRUE(open_browser_url(owner_, "https://example.com/", tools_).has_value());
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  // An unread file leaves 0, and kill with 0 would signal the tests' own process group.
  ASSERT_GT(pid, 0);
  // Signal 0 only asks whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the program the opener runs is left running";
  ::kill(pid, SIGKILL);
  // The next run is not held back by the one let go.
  fake("xdg-open", 0);
  EXPECT_TRUE(open_in_explorer(owner_, root_.string(), tools_).has_value());
}

TEST_F(OpenersTest, RevealAsksTheFileManagerToSelectTheItem) {
  // Replaces the failing gdbus of the setup, so the fallback is not needed.
  fake("gdbus", 0);
  fs::path item = root_ / "skill 100%.md";
  std::ofstream(item) << "x";
  ASSERT_TRUE(reveal_in_explorer(owner_, item, tools_).has_value());
  auto call = recorded("gdbus");
  ASSERT_GE(call.size(), 2u);
  // The item goes in a bracketed, quoted list as the last argument but one, hence the size check
  // above.
  EXPECT_EQ(call.end()[-2], "['" + file_uri(item) + "']");
  EXPECT_NE(call.end()[-2].find("skill%20100%25.md"), std::string::npos);
  EXPECT_TRUE(recorded("xdg-open").empty());
}

TEST_F(OpenersTest, RevealFallsBackToTheParentFolder) {
  fs::path item = root_ / "present.md";
  std::ofstream(item) << "x";
  ASSERT_TRUE(reveal_in_explorer(owner_, item, tools_).has_value());  // file manager refused
  ASSERT_TRUE(reveal_in_explorer(owner_, root_ / "deleted.md", tools_).has_value());
  // One call records 12 arguments, one per line; asking for the deleted item too would have added
  // more.
  EXPECT_EQ(recorded("gdbus").size(), 12u);  // asked once, for the item that exists
  EXPECT_EQ(recorded("xdg-open"), (std::vector<std::string>{root_.string(), root_.string()}));
}

TEST(FileUriTest, EncodesEverythingButPlainCharacters) {
  // Slashes stay and the two bytes of é are encoded one by one. The quote must become %27, because
  // reveal puts the address between single quotes.
  EXPECT_EQ(file_uri("/a b/c'd,e/\xC3\xA9"), "file:///a%20b/c%27d%2Ce/%C3%A9");
}

}  // namespace openers_test
}  // namespace corvane::platform
