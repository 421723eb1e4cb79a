// What the shell needs of the desktop: the window thread, the main window, the tray, native
// message boxes, events to the page and the end of the event loop.
//
// `post` and `emit` may be called from any thread; every other operation runs on the window
// thread only. The production implementation is the GTK window layer; tests use a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/error.hpp"

namespace corvane::shell {

struct TrayItem {
  std::string id;
  std::string label;
};

enum class WindowTheme { system, light, dark };

class DesktopPlatform {
 public:
  virtual ~DesktopPlatform() = default;

  // Runs `step` on the window thread later; false when the loop refuses it.
  virtual bool post(std::function<void()> step) = 0;
  // Sends an event with a JSON payload to every listener of the page; does not wait.
  virtual bool emit(std::string_view event, std::string payload_json) = 0;

  virtual bool main_window_exists() = 0;
  // Creates the hidden main window with its page.
  virtual base::Result<void> build_main_window() = 0;
  virtual bool show_main_window() = 0;
  virtual bool unminimize_main_window() = 0;
  virtual bool focus_main_window() = 0;
  virtual bool hide_main_window() = 0;
  // nullopt when the question cannot be answered.
  virtual std::optional<bool> main_window_visible() = 0;
  virtual std::optional<bool> main_window_has_focus() = 0;
  virtual void open_developer_tools() = 0;

  // Opens an address with the user's default program.
  virtual base::Result<void> open_address(const std::string& uri) = 0;

  // Shows an information box with one OK button later; the answer is discarded.
  virtual bool show_message_box(std::string title, std::string text) = 0;

  virtual void set_theme(WindowTheme theme) = 0;
  virtual bool tray_exists() = 0;
  // Creates the tray with these items, or gives an existing tray this menu.
  virtual base::Result<void> set_tray_menu(const std::vector<TrayItem>& items) = 0;
  virtual void remove_tray() = 0;

  // Ends the event loop; the process then ends with `exit_code`.
  virtual void quit(int exit_code) = 0;
};

}  // namespace corvane::shell
