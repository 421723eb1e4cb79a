// A top-level window holding a web view that shows the application's own front end.
//
// The page is served from memory under a private URI scheme, with the content security
// policy as a response header; navigation to anything else is refused, and links meant for a
// new window on the web, mail or telephone go to the user's default program instead, when the
// owner's `may_open_outside` admits them. The page reaches the program only through one script
// message handler, and only while the view shows the application's own page; its scripts call
// `window.corvaneBridge.post(text)`, which the window gives the page before they run and which
// resolves with the answer's text (a long answer reaches it as a script the window runs in the
// page).
// Window thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/base/error.hpp"

namespace corvane::platform::window {

// The answer to one message of the page; used once, on the window thread. Dropping it
// unanswered rejects the page's promise.
class IpcReply {
 public:
  virtual ~IpcReply() = default;
  // Resolves the page's promise with this text.
  virtual void answer(std::string text) = 0;
  virtual void refuse(std::string message) = 0;
};

struct PageFile {
  std::string mime_type;
  std::string bytes;
};

struct WebWindowOptions {
  std::string title;
  // The wanted inner size; the window opens smaller when the screen's work area is smaller.
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::string scheme = "corvane";
  std::string start_page = "index.html";
  std::string content_security_policy;
  bool developer_extras = true;
  // Lets a WebDriver session drive this window's view (test runs only): the view is then
  // created as controlled by automation and handed to the session that asks for one.
  bool allow_automation = false;
  std::function<std::optional<PageFile>(std::string_view path)> page_files;
  // A message of the page's handler, as text.
  std::function<void(std::string message, std::unique_ptr<IpcReply> reply)> on_message;
  // The user asked to close the window; the window stays unless the callback acts.
  std::function<void()> on_close_request;
  // The window was destroyed by other means than `~WebWindow`.
  std::function<void()> on_destroyed;
  // Whether a link the page opens in a new window may go to the user's default program; every
  // such address is refused when unset. Only web, mail and telephone addresses are asked about.
  std::function<bool(std::string_view address)> may_open_outside;
};

class WebWindow {
 public:
  static base::Result<std::unique_ptr<WebWindow>> create(WebWindowOptions options);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  bool show();
  bool hide();
  // Ends the web engine's helper processes now (the page's web process, then the engine's
  // other children of this process, such as its network process) and waits a few seconds at
  // most for them to have ended, so they do not outlive the application while they wait to
  // notice that it is gone. The window shows nothing afterwards; for quitting.
  void end_page_process();
  bool unminimize();
  bool focus();
  bool is_visible() const;
  bool has_focus() const;
  void open_developer_tools();
  // Runs a script in the page; does not wait for it.
  void run_script(const std::string& script);
  // The origin the page is served from, "corvane://app".
  std::string origin() const;
  // The toolkit's top-level window (a GtkWindow), for dialogs owned by this window.
  void* toplevel_handle() const;
  // The inner size the window was given when it was created.
  int initial_width() const;
  int initial_height() const;

  struct Native;

 private:
  explicit WebWindow(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

// Sets the colour scheme of every window: nullopt follows the system.
void set_prefer_dark_theme(std::optional<bool> dark);

}  // namespace corvane::platform::window
