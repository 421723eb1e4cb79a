/*
 * Wraps the GTK main loop: starting it, queueing steps onto it from other threads, and ending it
 * with an exit code. Quitting also closes the queue for good, as nothing sets g_accepting back to
 * true.
 */
#include "corvane/platform/window/main_loop.hpp"

#include <gtk/gtk.h>

#include <atomic>

#if defined(GDK_WINDOWING_WAYLAND)
#include <gdk/gdkwayland.h>
#endif

namespace corvane::platform::window {
namespace {

std::atomic<bool> g_accepting{true};
int g_exit_code = 0;

gboolean run_posted(gpointer data) {
  auto* step = static_cast<std::function<void()>*>(data);
  (*step)();
  return G_SOURCE_REMOVE;
}

// Runs when the source is destroyed, so the step is freed whether or not it ran.
void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

base::Result<void> initialize_window_system(int& argc, char**& argv) {
  if (!gtk_init_check(&argc, &argv)) {
    return base::make_error("display_unavailable", "cannot open a display");
  }
  return {};
}

// True means queued, not run: a step still waiting when the loop ends may never run. Default
// priority lets steps take turns with input events rather than wait for an idle loop.
bool post_to_window_thread(std::function<void()> step) {
  if (!g_accepting.load()) return false;
  // An idle source, not g_main_context_invoke: that would run the step at once when called
  // on the window thread, re-entering whatever posted it.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(step)),
                  drop_posted);
  return true;
}

int run_window_loop() {
  gtk_main();
  return g_exit_code;
}

void quit_window_loop(int exit_code) {
  // Stored before the loop is told to stop, since run_window_loop returns it once gtk_main ends.
  g_exit_code = exit_code;
  g_accepting = false;
  gtk_main_quit();
}

void flush_window_system() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

// False also when no display is open, or when GDK runs on X11 inside a Wayland session.
bool is_wayland_display() {
#if defined(GDK_WINDOWING_WAYLAND)
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
#else
  return false;
#endif
}

// Returns at once; the response destroys the dialog. The "%s" keeps percent signs in the text from
// being read as a format.
void show_information_box(const std::string& title, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
}

base::Result<void> open_with_default_program(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "cannot open the address";
    if (error) g_error_free(error);
    return base::make_error("open_failed", message);
  }
  return {};
}

}  // namespace corvane::platform::window
