/*
 * Binds a key combination for the whole desktop through keybinder and runs a callback on each
 * press; on Wayland it returns an error instead. The window system must be initialized first,
 * because the Wayland check looks at the default display.
 */
#include "corvane/platform/window/global_shortcut.hpp"

#include <keybinder.h>

#include "corvane/platform/window/main_loop.hpp"

namespace corvane::platform::window {
namespace {

void on_key(const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }

}  // namespace

base::Result<void> register_global_shortcut(const std::string& accelerator,
                                            std::function<void()> on_pressed) {
  if (is_wayland_display()) {
    return base::make_error("shortcut_unavailable", "global shortcuts are unavailable on Wayland");
  }
  static bool initialized = false;
  if (!initialized) {
    keybinder_init();
    initialized = true;
  }
  // Lives as long as the binding, which is the life of the process.
  auto* handler = new std::function<void()>(std::move(on_pressed));
  // A failed bind leaves the handler with no owner, so it is freed here.
  if (!keybinder_bind(accelerator.c_str(), on_key, handler)) {
    delete handler;
    return base::make_error("shortcut_unavailable", "the key combination is taken");
  }
  return {};
}

}  // namespace corvane::platform::window
