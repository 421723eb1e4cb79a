// The web view window on a real (private) display: what the page may run and where it may go.
#include "corvane/platform/window/web_window.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/platform/window/file_chooser.hpp"
#include "corvane/platform/window/main_loop.hpp"

namespace corvane::platform::window {
namespace web_window_test {

// The external script sets the order of messages: it posts 'external', posts the answer when that
// call settles, tries the data: address at once and the https one 100 ms later, and reports its
// own location at 600 ms. That last report can come only if the page survived both navigations.
const std::map<std::string, PageFile> k_page = {
    {"index.html",
     {"text/html",
      "<!doctype html><html><head><script src=\"app.js\"></script>"
      "<script>window.webkit.messageHandlers.corvane.postMessage('inline')</script>"
      "</head><body>page</body></html>"}},
    {"app.js",
     {"text/javascript",
      "const post = (text) => window.webkit.messageHandlers.corvane.postMessage(text);\n"
      "post('external').then((answer) => {\n"
      "  post('answer:' + answer);\n"
      "  location.href = \"data:text/html,<script>window.webkit.messageHandlers.corvane."
      "postMessage('data')</script>\";\n"
      "  setTimeout(() => { location.href = 'https://example.invalid/'; }, 100);\n"
      "  setTimeout(() => post('still:' + location.href), 600);\n"
      "});\n"}},
};

class WebWindowTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, so all tests here share one
  // opened display. The two locals exist because the function takes references.
  static void SetUpTestSuite() {
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(initialize_window_system(argc, argv).has_value()) << "needs a display";
  }

  // Runs the loop until `count` messages arrived or the time is up.
  void pump(std::size_t count, std::chrono::seconds limit) {
    // `count` is the total in `messages` since the test began, not the number still to come, so a
    // second call in one test has to pass the larger total. The iterations do not block, which
    // lets the deadline be checked even when the loop has no event.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (messages.size() < count && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
    }
    // A little longer, so that messages that must not come have had their chance.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < settle) g_main_context_iteration(nullptr, FALSE);
  }

  // GoogleTest makes a new fixture object for each test, so this starts empty every time.
  std::vector<std::string> messages;
};

TEST_F(WebWindowTest, PageRunsOnlyItsOwnScriptsAndCannotLeaveItsOrigin) {
  WebWindowOptions options;
  options.title = "test";
  options.content_security_policy = "default-src 'self'; script-src 'self'";
  options.page_files = [](std::string_view path) -> std::optional<PageFile> {
    // The map's default ordering has no lookup by string_view, hence the temporary string.
    auto found = k_page.find(std::string(path));
    if (found == k_page.end()) return std::nullopt;
    return found->second;
  };
  options.on_message = [this](std::string message, std::unique_ptr<IpcReply> reply) {
    // Recorded before the reply is given, so a message stands in the list ahead of whatever the
    // page posts in response to its answer.
    messages.push_back(message);
    reply->answer("yes");
  };
  auto window = WebWindow::create(std::move(options));
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE((*window)->is_visible()) << "created hidden";
  (*window)->show();

  pump(3, std::chrono::seconds(60));
  // The whole list is compared, so one extra entry, such as 'inline' or 'data', fails the test
  // just as a missing one does.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"external", "answer:yes", "still:corvane://app/index.html"}))
      << "no inline script ran and both navigations were refused";
}

// An answer or an event that holds bytes that are not UTF-8 (a path under a folder named in
// another encoding) still reaches the page, with U+FFFD in their place: the page's call settles
// instead of waiting for an answer that never comes.
TEST_F(WebWindowTest, TextsThatAreNotUtf8ReachThePageWithReplacementCharacters) {
  WebWindowOptions options;
  options.title = "utf8";
  options.page_files = [](std::string_view path) -> std::optional<PageFile> {
    if (path == "index.html") {
      return PageFile{"text/html",
                      "<!doctype html><html><head><script src=\"app.js\"></script></head>"
                      "<body>page</body></html>"};
    }
    if (path != "app.js") return std::nullopt;
    // `shout` is put on `window` so that the script the test runs later can call it by name.
    return PageFile{"text/javascript",
                    "const post = (text) => window.corvaneBridge.post(text);\n"
                    "window.shout = (text) => post('event:' + text);\n"
                    "post('ask').then((answer) => post('answer:' + answer));\n"};
  };
  options.on_message = [this](std::string message, std::unique_ptr<IpcReply> reply) {
    messages.push_back(message);
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the b would be read as part of the escape. Only 'ask' gets the malformed answer; the
    // page ignores the answers to its other posts.
    reply->answer(message == "ask" ? std::string("a\xFF"
                                                 "b")
                                   : std::string("ok"));
  };
  auto window = WebWindow::create(std::move(options));
  ASSERT_TRUE(window.has_value());
  (*window)->show();
  // Waiting for both 'ask' and its answer shows that app.js has run, so `shout` exists before it
  // is called, and it fixes the event as the third message.
  pump(2, std::chrono::seconds(120));
  (*window)->run_script("window.shout(\"x\xC3\")");
  pump(3, std::chrono::seconds(60));
  // 0xFF can't occur in UTF-8, and 0xC3 opens a two-byte sequence that the closing quote cuts
  // short. Each becomes the three bytes EF BF BD, and the quote after 0xC3 has to survive or the
  // script would not parse.
  EXPECT_EQ(messages, (std::vector<std::string>{"ask",
                                                "answer:a\xEF\xBF\xBD"
                                                "b",
                                                "event:x\xEF\xBF\xBD"}));
}

TEST_F(WebWindowTest, OpensNoLargerThanTheScreen) {
  WebWindowOptions options;
  options.title = "large";
  // Both sizes exceed the 1280 by 1024 screen, so the window can't pass by keeping what was asked
  // for.
  options.width = 1495;
  options.height = 1052;
  options.min_width = 720;
  options.min_height = 640;
  options.page_files = [](std::string_view) -> std::optional<PageFile> { return std::nullopt; };
  options.on_message = [](std::string, std::unique_ptr<IpcReply> reply) { reply->refuse("no"); };
  auto window = WebWindow::create(std::move(options));
  ASSERT_TRUE(window.has_value());
  // The private X server of this test is 1280 by 1024 pixels.
  EXPECT_LE((*window)->initial_width() + 16, 1280);
  // With the margins the limits are 1264 wide and 960 high; the requested 1052 + 64 = 1116 would
  // fail.
  EXPECT_LE((*window)->initial_height() + 64, 1024);
  EXPECT_GE((*window)->initial_width(), 720);
}

TEST_F(WebWindowTest, FileChooserAnswersOnceAlsoWhenCancelled) {
  WebWindowOptions options;
  options.title = "chooser";
  options.page_files = [](std::string_view) -> std::optional<PageFile> { return std::nullopt; };
  options.on_message = [](std::string, std::unique_ptr<IpcReply> reply) { reply->refuse("no"); };
  auto window = WebWindow::create(std::move(options));
  ASSERT_TRUE(window.has_value());
  (*window)->show();
  int answers = 0;
  // A placeholder entry, so that an empty list at the end proves the callback delivered one. The
  // chooser is declared after both captured locals and is therefore destroyed before them.
  std::vector<std::string> paths{"unset"};
  FileChooserOptions chooser_options;
  chooser_options.mode = FileChooserOptions::Mode::open_folder;
  chooser_options.title = "Choose";
  chooser_options.default_path = "/tmp";
  auto chooser = FileChooser::show(**window, chooser_options, [&](std::vector<std::string> chosen) {
    ++answers;
    paths = std::move(chosen);
  });
  // Fifty non-blocking turns let the chooser start to appear; merely showing it must not produce
  // an answer.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(chooser->answered());
  // Two cancels and then the destruction give three occasions to answer, of which only one may
  // reach the callback.
  chooser->cancel();
  chooser->cancel();
  chooser.reset();
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(paths.empty());
}

// The page's links that open a new window: the top half of the page asks for a mail with an
// attachment, the bottom half for a plain mail.
constexpr const char* k_links_page =
    "<!doctype html><html><head><script src=\"ready.js\"></script></head>"
    "<body style=\"margin:0\">"
    "<a target=\"_blank\" href=\"mailto:help@example.com?attach=/etc/passwd\" "
    "style=\"display:block;height:50vh\">attach</a>"
    "<a target=\"_blank\" href=\"mailto:help@example.com\" "
    "style=\"display:block;height:50vh\">plain</a></body></html>";

// Gives an empty string for a file that doesn't exist as well as for an empty one, so a caller can
// poll for a file another process has yet to write.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(WebWindowTest, LinksToNewWindowsReachTheMailProgramOnlyWhenAdmitted) {
  // The desktop's mail program, for this test: it writes down each address it is given. The
  // test's run points the desktop's data and configuration folders at a folder of its own.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(data_home != nullptr && config_home != nullptr)
      << "run through ctest, which gives the test XDG folders of its own";
  namespace fs = std::filesystem;
  const fs::path marker = fs::path(data_home) / "mail-program-was-given";
  // A marker left by an earlier run would end the wait for the mail program at once and add its
  // old lines to the result.
  fs::remove(marker);
  fs::create_directories(fs::path(data_home) / "applications");
  fs::create_directories(config_home);
  // The temporary stream closes at the end of the statement, so the entry is on disk before the
  // window exists. In the command, 'mail' fills $0 and the address becomes $1; >> appends, so a
  // second launch would show as a second line.
  std::ofstream(fs::path(data_home) / "applications" / "corvane-test-mail.desktop")
      << "[Desktop Entry]\nType=Application\nName=Mail\nMimeType=x-scheme-handler/mailto;\n"
      << "Exec=sh -c 'echo \"$1\" >> " << marker.native() << "' mail %u\n";
  std::ofstream(fs::path(config_home) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/mailto=corvane-test-mail.desktop\n";

  WebWindowOptions options;
  options.title = "links-under-test";
  options.width = 400;
  options.height = 400;
  // The inline styles must be allowed for the links to take half the height each; otherwise the
  // clicks at 100 and 300 would not land on them.
  options.content_security_policy = "default-src 'self'; style-src 'unsafe-inline'";
  options.page_files = [](std::string_view path) -> std::optional<PageFile> {
    if (path == "ready.js") {
      return PageFile{"text/javascript",
                      "addEventListener('load', () => window.corvaneBridge.post('ready'));"};
    }
    if (path != "index.html") return std::nullopt;
    return PageFile{"text/html", k_links_page};
  };
  bool ready = false;
  options.on_message = [&ready](std::string message, std::unique_ptr<IpcReply> reply) {
    ready = ready || message == "ready";
    reply->answer("ok");
  };
  std::vector<std::string> asked;
  options.may_open_outside = [&asked](std::string_view address) {
    // Noted before the decision, so refused addresses are listed too. The comparison is exact: the
    // same mail address with an attachment added is not admitted.
    asked.emplace_back(address);
    return address == "mailto:help@example.com";
  };
  auto window = WebWindow::create(std::move(options));
  ASSERT_TRUE(window.has_value());
  (*window)->show();
  // One deadline covers the page load and both waits after the clicks, rather than each having its
  // own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
  }
  ASSERT_TRUE(ready) << "the page did not load";
  // A real click on each half, as the user's pointer makes it: the page counts it as the
  // user's own gesture.
  const auto click = [&](int y) {
    // The window is found by its title, which must match the one in the options, and the
    // coordinates are relative to it. The command blocks this thread, so the click is handled only
    // when the loop is turned again afterwards.
    const std::string command =
        "xdotool search --sync --name links-under-test mousemove "
        "--window %1 100 " +
        std::to_string(y) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  click(100);
  // The second click waits until the first link has been asked about, which fixes the order of the
  // two entries.
  while (asked.empty() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
  }
  click(300);
  // The mail program is a process of its own, so its file is the only sign that it ran.
  while (read_file(marker).empty() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"mailto:help@example.com?attach=/etc/passwd",
                                             "mailto:help@example.com"}));
  // echo ends its line with a newline; had the first link been opened as well, its address would
  // stand here too.
  EXPECT_EQ(read_file(marker), "mailto:help@example.com\n")
      << "the mail program got only the admitted address";
}

}  // namespace web_window_test
}  // namespace corvane::platform::window
