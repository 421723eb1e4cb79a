// The memory baseline of the window benchmark: the least program that shows the application's
// embedded page in a WebKitGTK window, through the same window layer, scheme and security
// policy as the application, with no back end behind it (every call of the page is refused).
// What the application's processes hold beyond this program's is what the application adds.
//
//   bench_window_baseline
//
// WebKitWebDriver may drive it as it drives the application (`CORVANE_DESKTOP_AUTOMATION=1`);
// it ends when its window is closed or on SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "corvane/frontend/assets.hpp"
#include "corvane/platform/window/main_loop.hpp"
#include "corvane/platform/window/web_window.hpp"

namespace {

namespace window = corvane::platform::window;

// The application's policy when it is built without analytics origins.
constexpr const char* k_content_security_policy =
    "default-src 'self'; connect-src 'self'; img-src 'self'; script-src 'self'; "
    "style-src 'self' 'unsafe-inline'";

bool automation_requested() {
  const char* value = std::getenv("CORVANE_DESKTOP_AUTOMATION");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto opened = window::initialize_window_system(argc, argv); !opened) {
    std::fprintf(stderr, "no display: %s\n", opened.error().message.c_str());
    return 1;
  }
  std::signal(SIGTERM, [](int) { std::_Exit(0); });
  window::WebWindowOptions options;
  options.title = "Corvane baseline";
  options.width = 1495;
  options.height = 1052;
  options.min_width = 720;
  options.min_height = 640;
  options.content_security_policy = k_content_security_policy;
  options.allow_automation = automation_requested();
  options.page_files = [](std::string_view path) -> std::optional<window::PageFile> {
    auto asset = corvane::frontend::find_asset(path);
    if (!asset) return std::nullopt;
    return window::PageFile{std::move(asset->mime_type), std::move(asset->bytes)};
  };
  options.on_message = [](std::string, std::unique_ptr<window::IpcReply> reply) {
    reply->refuse("this window has no back end");
  };
  options.on_close_request = [] { window::quit_window_loop(0); };
  options.on_destroyed = [] { window::quit_window_loop(0); };
  auto created = window::WebWindow::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "the window could not be made: %s\n", created.error().message.c_str());
    return 1;
  }
  std::unique_ptr<window::WebWindow> main_window = std::move(*created);
  main_window->show();
  return window::run_window_loop();
}
