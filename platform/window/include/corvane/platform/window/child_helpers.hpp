// Ending the helper processes a library started as children of this process (the web engine's
// WebKit… processes) when the application quits, so none of them outlives it.
#pragma once

#include <chrono>
#include <string_view>

namespace corvane::platform::window {

// Asks each child of this process whose name starts with `prefix` to end (SIGTERM), waits up
// to `grace` for all of them to have ended, then kills those still running and waits up to
// `grace` again. Only this process's own children are touched, and none is collected: the
// library that started them keeps its own bookkeeping of their exits.
void end_children_named(std::string_view prefix, std::chrono::milliseconds grace);

}  // namespace corvane::platform::window
