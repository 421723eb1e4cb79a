// A key combination registered for the whole desktop (X11). Wayland offers no such grab to
// applications, so there registration reports the shortcut as unavailable. Window thread only.
#pragma once

#include <functional>
#include <string>

#include "corvane/base/error.hpp"

namespace corvane::platform::window {

// `accelerator` in GTK form, e.g. "<Ctrl><Shift>B". `on_pressed` runs on the window thread
// when the keys are pressed.
base::Result<void> register_global_shortcut(const std::string& accelerator,
                                            std::function<void()> on_pressed);

}  // namespace corvane::platform::window
