#include "corvane/shell/application.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <memory>

#include "corvane/frontend/assets.hpp"
#include "corvane/platform/process/allocator.hpp"
#include "corvane/platform/window/global_shortcut.hpp"
#include "corvane/platform/window/main_loop.hpp"
#include "corvane/platform/window/single_instance.hpp"
#include "corvane/shell/desktop_folders.hpp"
#include "corvane/shell/desktop_shell.hpp"
#include "corvane/shell/dispatcher.hpp"
#include "corvane/shell/system/desktop_language.hpp"
#include "corvane/shell/system/gtk_desktop.hpp"

namespace corvane::shell {
namespace window = platform::window;
namespace {

constexpr const char* k_application_id = "app.corvane.desktop";

gboolean on_exit_signal(gpointer data) {
  static_cast<DesktopShell*>(data)->request_exit(std::nullopt);
  return G_SOURCE_CONTINUE;
}

std::filesystem::path instance_folder() {
  const char* runtime = g_get_user_runtime_dir();
  return std::filesystem::path(runtime != nullptr ? runtime : "/tmp");
}

}  // namespace

std::string content_security_policy() {
  std::string connect = "'self'";
  std::string script = "'self'";
  if (std::string origins = CORVANE_ANALYTICS_CONNECT_ORIGINS; !origins.empty()) {
    connect += " " + origins;
  }
  if (std::string origin = CORVANE_ANALYTICS_SCRIPT_ORIGIN; !origin.empty()) {
    script += " " + origin;
  }
  return "default-src 'self'; connect-src " + connect + "; img-src 'self'; script-src " + script +
         "; style-src 'self' 'unsafe-inline'";
}

int run_application(int argc, char** argv) {
  platform::limit_allocator_heaps();
  // A second launch hands over to the first before anything else starts.
  auto instance = window::SingleInstance::acquire(instance_folder(), k_application_id);
  if (!instance) {
    std::fprintf(stderr, "failed to build Corvane: %s\n", instance.error().message.c_str());
    return 1;
  }
  if (!(*instance)->is_primary()) {
    // A first instance that is quitting no longer answers: this launch then waits for it to
    // end and starts in its place.
    auto notified = (*instance)->notify_primary();
    if (!notified) {
      std::fprintf(stderr, "Corvane is already running: %s\n", notified.error().message.c_str());
      return 0;
    }
    if (*notified == window::SingleInstance::Launch::handed_over) return 0;
  }

  if (!frontend::find_asset("index.html")) {
    std::fprintf(stderr, "Creating the application context failed: the front end is missing\n");
    return 101;
  }
  if (auto opened = window::initialize_window_system(argc, argv); !opened) {
    std::fprintf(stderr, "failed to build Corvane: %s\n", opened.error().message.c_str());
    return 1;
  }

  ShellOptions options;
  for (int i = 0; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  options.system_language = system_language(process_environment);
  // A launch while this instance closes (it may wait minutes for a stalled transfer) then
  // waits for it to end and opens its own window, instead of handing over to it.
  options.on_closing = [&instance] { (*instance)->stop_listening(); };
  GtkDesktop desktop;
  DesktopShell shell(desktop, options);
  int setup_failed = 0;
  {
    CommandRuntime commands;
    CommandDispatcher dispatcher(shell, commands);
    desktop.attach(&shell, &dispatcher);

    if (auto listening = (*instance)->listen([&shell] { shell.on_second_instance(); });
        !listening) {
      std::fprintf(stderr, "failed to build Corvane: %s\n", listening.error().message.c_str());
      return 1;
    }
    g_unix_signal_add(SIGINT, on_exit_signal, &shell);
    g_unix_signal_add(SIGTERM, on_exit_signal, &shell);

    window::post_to_window_thread([&shell, &setup_failed] {
      auto folders = resolve_desktop_folders(process_environment);
      base::Result<void> setup = folders ? base::Result<void>{} : std::unexpected(folders.error());
      if (setup) {
        setup = shell.setup(
            make_production_runtime_factory(*folders, make_runtime_event_sinks(shell)),
            [&shell]() {
              return StartupEvidence::start(process_environment, CORVANE_VERSION,
                                            [&shell] { shell.request_exit(0); });
            },
            [&shell] {
              auto registered = window::register_global_shortcut(
                  "<Ctrl><Shift>B", [&shell] { shell.global_shortcut_handler(true); });
              if (!registered) {
                std::fprintf(stderr, "Corvane: %s\n", registered.error().message.c_str());
              }
            });
      }
      if (!setup) {
        std::fprintf(stderr, "Corvane could not start: %s\n", setup.error().message.c_str());
        setup_failed = 1;
        window::quit_window_loop(1);
      }
    });

    const int code = window::run_window_loop();
    // The command threads end before the shell and its windows go away. The windows leave the
    // screen now, and a launch from here on waits for this instance to end instead of asking
    // it for a window: the reads still under way may take a while to end.
    (*instance)->stop_listening();
    desktop.close_everything();
    window::flush_window_system();
    if (setup_failed) return 1;
    return code;
  }
}

}  // namespace corvane::shell
