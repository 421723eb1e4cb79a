// The desktop of the running application: the GTK window layer behind `DesktopPlatform` (the
// window thread, the main window with its page, the tray, message boxes, events to the page)
// and the hosts of the shell's own commands. The page's calls go to the dispatcher, answered in
// the envelope the page's bridge reads.
//
// `post` and `emit` may be called from any thread; everything else runs on the window thread.
// `attach` before the loop runs; `close_everything` after it ended, before the shell goes away.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/platform/window/file_chooser.hpp"
#include "corvane/platform/window/tray.hpp"
#include "corvane/platform/window/web_window.hpp"
#include "corvane/shell/desktop_platform.hpp"
#include "corvane/shell/desktop_shell.hpp"
#include "corvane/shell/dispatcher.hpp"
#include "corvane/shell/shell_commands.hpp"

namespace corvane::shell {

using PageFiles = std::function<std::optional<platform::window::PageFile>(std::string_view path)>;

// The embedded front end.
PageFiles embedded_front_end();

class GtkDesktop final : public DesktopPlatform, public ShellCommandHost {
 public:
  explicit GtkDesktop(PageFiles page_files = embedded_front_end());

  void attach(DesktopShell* shell, CommandDispatcher* dispatcher);
  void close_everything();

  bool post(std::function<void()> step) override;
  bool emit(std::string_view event, std::string payload_json) override;

  bool main_window_exists() override { return main_window_ != nullptr; }
  base::Result<void> build_main_window() override;
  bool show_main_window() override;
  bool unminimize_main_window() override;
  bool focus_main_window() override;
  bool hide_main_window() override;
  std::optional<bool> main_window_visible() override;
  std::optional<bool> main_window_has_focus() override;
  void open_developer_tools() override;

  base::Result<void> open_address(const std::string& uri) override;
  bool show_message_box(std::string title, std::string text) override;

  void set_theme(WindowTheme theme) override;
  bool tray_exists() override { return tray_ != nullptr && tray_shown_; }
  base::Result<void> set_tray_menu(const std::vector<TrayItem>& items) override;
  // The icon stays registered with the desktop, only hidden: an indicator made again under the
  // same name is not always seen by the panel.
  void remove_tray() override;

  void quit(int exit_code) override;

  void choose_files(const FileDialogRequest& request,
                    std::function<void(base::Result<std::vector<std::string>>)> answer) override;

  // The main window, while it exists.
  platform::window::WebWindow* main_window() const { return main_window_.get(); }

 private:
  void on_page_message(std::string message, std::unique_ptr<platform::window::IpcReply> reply);

  PageFiles page_files_;
  DesktopShell* shell_ = nullptr;
  CommandDispatcher* dispatcher_ = nullptr;
  std::unique_ptr<platform::window::WebWindow> main_window_;
  std::unique_ptr<platform::window::Tray> tray_;
  bool tray_shown_ = false;
  const AddressScope address_scope_ = AddressScope::for_this_build();
  std::uint64_t chooser_count_ = 0;
  std::map<std::uint64_t, std::unique_ptr<platform::window::FileChooser>> choosers_;
};

}  // namespace corvane::shell
