// The tray icon with its menu, through the StatusNotifier (AppIndicator) protocol of the
// desktop. Window thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/base/error.hpp"

namespace corvane::platform::window {

struct TrayMenuItem {
  std::string id;
  std::string label;
};

// Removes the icon folders ("corvane-tray-<pid>") that earlier processes left in `runtime_dir`
// when they ended without closing their tray: each one whose process is gone. A folder whose
// process still runs, a link, or any other name stays.
void remove_abandoned_tray_folders(const std::filesystem::path& runtime_dir);

class Tray {
 public:
  // `icon_rgba` is a square image of `icon_size` pixels, four bytes each.
  static base::Result<std::unique_ptr<Tray>> create(const std::string& id,
                                                    const std::vector<unsigned char>& icon_rgba,
                                                    int icon_size,
                                                    std::function<void(std::string id)> on_item);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  base::Result<void> set_menu(const std::vector<TrayMenuItem>& items);
  // Shown in the panel (active) or hidden (passive); a new tray is shown.
  void set_shown(bool shown);

  struct Native;

 private:
  explicit Tray(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace corvane::platform::window
