// The window thread: the GTK main loop that owns every window, the tray and menus.
//
// `post_to_window_thread` may be called from any thread (also the window thread itself); the
// step always runs later, in posting order among steps of one poster. Everything else here
// runs on the window thread.
#pragma once

#include <functional>
#include <string>

#include "corvane/base/error.hpp"

namespace corvane::platform::window {

// Opens the display; fails when there is none.
base::Result<void> initialize_window_system(int& argc, char**& argv);

bool post_to_window_thread(std::function<void()> step);

// Runs the loop until `quit_window_loop`; gives the code passed there.
int run_window_loop();
void quit_window_loop(int exit_code);
// Sends the display what it still waits for; after the loop has ended, a window closed then
// leaves the screen at once instead of when the process ends.
void flush_window_system();

// True on a Wayland display.
bool is_wayland_display();

// An information box with one OK button and no owner window, shown without waiting.
void show_information_box(const std::string& title, const std::string& text);

// Opens an address with the user's default program.
base::Result<void> open_with_default_program(const std::string& uri);

}  // namespace corvane::platform::window
