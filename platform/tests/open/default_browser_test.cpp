/*
 * Checks that an address reaches the browser registered for https, on a fake desktop built from
 * files in a temporary folder. The launch runs in a child process, so the changed environment
 * stays out of the test process. The parent writes the address to a file and starts the child,
 * which launches and reports one line. The fake browser then leaves a file that the parent polls
 * for.
 */
#include "corvane/platform/open/default_browser.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::platform {
namespace default_browser_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* desktop_variable = "CORVANE_BROWSER_TEST_DESKTOP";

// A missing file reads as an empty string, so a comparison fails instead of throwing.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs in a child started by HelperChild: a desktop whose settings live in the folder named by
// the variable, asked to open the address in its file "address"; reports "ok" or the code.
[[maybe_unused]] const bool browser_helper_ran = [] {
  const char* folder = std::getenv(desktop_variable);
  if (folder == nullptr) return false;
  const fs::path root(folder);
  ::setenv("HOME", folder, 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
  ::unsetenv("DISPLAY");
  // The search folders must be redirected before this call; the system ones point to an empty
  // folder, so the machine's own browsers are not found.
  auto launched = launch_default_browser(read_text(root / "address"));
  test_support::say_ready(launched ? "ok" : launched.error().code.c_str());
  ::_exit(0);
}();

class DefaultBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-browser-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "data" / "applications");
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "none");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A browser that writes the address it was given into "opened".
  void install_browser() {
    const fs::path script = root_ / "browser.sh";
    // The text goes to a temporary name and is then renamed, so whoever sees "opened" sees it
    // complete. printf adds no newline, which keeps the comparison exact.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (root_ / "opened.tmp").native()
                          << "'\nmv '" << (root_ / "opened.tmp").native() << "' '"
                          << (root_ / "opened").native() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    // The launcher replaces %u with the address.
    std::ofstream(root_ / "data" / "applications" / "test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script.native()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n";
  }

  std::string launch(const std::string& address) {
    std::ofstream(root_ / "address", std::ios::binary) << address;
    test_support::HelperChild child(desktop_variable, root_.native());
    // The reported line is the verdict; the exit status is not looked at.
    std::string line = child.wait_ready(30s);
    child.wait_exit(10s);
    return line;
  }

  fs::path root_;
};

TEST_F(DefaultBrowserTest, TheDesktopsHandlerGetsTheAddressAsItsOnlyArgument) {
  install_browser();
  const std::string address = "https://www.example.test/en/account/device/?request=a b;$(x)";
  // The space, semicolon and $(x) would be split or expanded by a shell. The script records just
  // its first argument, so an address split at the space would end at "request=a".
  EXPECT_EQ(launch(address), "ok");
  // The browser runs on its own; the call did not wait for it.
  for (int i = 0; i < 3000 && !fs::exists(root_ / "opened"); ++i) std::this_thread::sleep_for(10ms);
  // After 3000 polls of 10ms, about 30s, without the file, this compares with an empty string and
  // fails.
  EXPECT_EQ(read_text(root_ / "opened"), address);
}

TEST_F(DefaultBrowserTest, NoHandlerIsReportedAsUnavailable) {
  // No browser was installed, so the folders hold neither a desktop entry nor a default for https.
  EXPECT_EQ(launch("https://www.example.test/"), "default_browser_unavailable");
}

}  // namespace default_browser_test
}  // namespace corvane::platform
