// The web view window on a real (private) display: what the page may run and where it may go.
#include "corvane/platform/window/web_window.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "corvane/platform/window/file_chooser.hpp"
#include "corvane/platform/window/main_loop.hpp"

namespace corvane::platform::window {
namespace {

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
  static void SetUpTestSuite() {
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(initialize_window_system(argc, argv).has_value()) << "needs a display";
  }

  // Runs the loop until `count` messages arrived or the time is up.
  void pump(std::size_t count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (messages.size() < count && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
    }
    // A little longer, so that messages that must not come have had their chance.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < settle) g_main_context_iteration(nullptr, FALSE);
  }

  std::vector<std::string> messages;
};

TEST_F(WebWindowTest, PageRunsOnlyItsOwnScriptsAndCannotLeaveItsOrigin) {
  WebWindowOptions options;
  options.title = "test";
  options.content_security_policy = "default-src 'self'; script-src 'self'";
  options.page_files = [](std::string_view path) -> std::optional<PageFile> {
    auto found = k_page.find(std::string(path));
    if (found == k_page.end()) return std::nullopt;
    return found->second;
  };
  options.on_message = [this](std::string message, std::unique_ptr<IpcReply> reply) {
    messages.push_back(message);
    reply->answer("yes");
  };
  auto window = WebWindow::create(std::move(options));
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE((*window)->is_visible()) << "created hidden";
  (*window)->show();

  pump(3, std::chrono::seconds(60));
  EXPECT_EQ(messages,
            (std::vector<std::string>{"external", "answer:yes", "still:corvane://app/index.html"}))
      << "no inline script ran and both navigations were refused";
}

TEST_F(WebWindowTest, OpensNoLargerThanTheScreen) {
  WebWindowOptions options;
  options.title = "large";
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
  std::vector<std::string> paths{"unset"};
  FileChooserOptions chooser_options;
  chooser_options.mode = FileChooserOptions::Mode::open_folder;
  chooser_options.title = "Choose";
  chooser_options.default_path = "/tmp";
  auto chooser = FileChooser::show(**window, chooser_options, [&](std::vector<std::string> chosen) {
    ++answers;
    paths = std::move(chosen);
  });
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(chooser->answered());
  chooser->cancel();
  chooser->cancel();
  chooser.reset();
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(paths.empty());
}

}  // namespace
}  // namespace corvane::platform::window
