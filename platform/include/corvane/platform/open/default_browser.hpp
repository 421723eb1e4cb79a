// Handing a web address to the desktop's default browser through GIO.
//
// GIO finds the handler of the address's scheme from the desktop's own settings (mimeapps.list
// and the installed .desktop files) and starts it detached; the call returns as soon as the
// browser was started and never waits for it. Any thread; the address is passed as one
// argument, never through a shell.
#pragma once

#include <string_view>

#include "corvane/base/error.hpp"

namespace corvane::platform {

inline constexpr std::string_view k_default_browser_unavailable = "default_browser_unavailable";

// "default_browser_unavailable" when the address holds a NUL byte, no handler is set, or it
// could not be started.
base::Result<void> launch_default_browser(std::string_view address);

}  // namespace corvane::platform
