#include "corvane/shell/application.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "corvane/frontend/assets.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/platform/window/file_chooser.hpp"
#include "corvane/platform/window/global_shortcut.hpp"
#include "corvane/platform/window/main_loop.hpp"
#include "corvane/platform/window/single_instance.hpp"
#include "corvane/platform/window/tray.hpp"
#include "corvane/platform/window/web_window.hpp"
#include "corvane/shell/desktop_folders.hpp"
#include "corvane/shell/desktop_shell.hpp"
#include "corvane/shell/dispatcher.hpp"
#include "corvane/shell/json_text.hpp"
#include "corvane/shell/shell_commands.hpp"

namespace corvane::shell {
namespace window = platform::window;
namespace {

constexpr const char* k_application_id = "app.corvane.desktop";

// Test runs in acceptance mode may let WebKitWebDriver drive the window; nothing else can.
bool automation_requested() {
  return process_environment("CORVANE_DESKTOP_ACCEPTANCE") == "1" &&
         process_environment("CORVANE_DESKTOP_AUTOMATION") == "1";
}
constexpr int k_tray_icon_size = 32;

std::vector<unsigned char> tray_icon_pixels() {
  // A rounded square in the accent colour with a light centre mark.
  std::vector<unsigned char> pixels(k_tray_icon_size * k_tray_icon_size * 4, 0);
  for (int y = 0; y < k_tray_icon_size; ++y) {
    for (int x = 0; x < k_tray_icon_size; ++x) {
      const int dx = std::max(0, std::max(5 - x, x - 26));
      const int dy = std::max(0, std::max(5 - y, y - 26));
      if (dx * dx + dy * dy > 25) continue;
      unsigned char* p = &pixels[(y * k_tray_icon_size + x) * 4];
      const bool mark = x >= 11 && x <= 20 && y >= 11 && y <= 20;
      p[0] = mark ? 0xf2 : 0x2f;
      p[1] = mark ? 0xc1 : 0x6f;
      p[2] = mark ? 0x4e : 0x5e;
      p[3] = 0xff;
    }
  }
  return pixels;
}

// Answers a page's call on the window thread, in the envelope the page's bridge reads.
class PageResolver final : public CommandResolver {
 public:
  explicit PageResolver(std::unique_ptr<window::IpcReply> reply) : reply_(std::move(reply)) {}
  ~PageResolver() override {
    // A reply can only be touched on the window thread; once the loop has ended the page is
    // going away with the process, so an unsent reply is left alone.
    if (reply_) {
      auto* reply = reply_.release();
      (void)window::post_to_window_thread([reply] { delete reply; });
    }
  }
  void resolve(std::string json) override { send("{\"ok\":true,\"value\":" + json + "}"); }
  void reject(std::string json) override { send("{\"ok\":false,\"error\":" + json + "}"); }

 private:
  void send(std::string envelope) {
    if (!reply_) return;
    std::shared_ptr<window::IpcReply> reply(reply_.release());
    window::post_to_window_thread(
        [reply, envelope = std::move(envelope)]() mutable { reply->answer(std::move(envelope)); });
  }
  std::unique_ptr<window::IpcReply> reply_;
};

class GtkDesktop final : public DesktopPlatform, public ShellCommandHost {
 public:
  void attach(DesktopShell* shell, CommandDispatcher* dispatcher) {
    shell_ = shell;
    dispatcher_ = dispatcher;
  }

  bool post(std::function<void()> step) override {
    return window::post_to_window_thread(std::move(step));
  }

  bool emit(std::string_view event, std::string payload_json) override {
    std::string script = "window.__corvaneEvent&&window.__corvaneEvent(" + json_string(event) +
                         "," + payload_json + ");";
    return post([this, script = std::move(script)] {
      if (main_window_) main_window_->run_script(script);
    });
  }

  bool main_window_exists() override { return main_window_ != nullptr; }

  base::Result<void> build_main_window() override {
    window::WebWindowOptions options;
    options.title = "Corvane";
    options.width = 1495;
    options.height = 1052;
    options.min_width = 720;
    options.min_height = 640;
    options.content_security_policy = content_security_policy();
    options.allow_automation = automation_requested();
    options.page_files = [](std::string_view path) -> std::optional<window::PageFile> {
      auto asset = frontend::find_asset(path);
      if (!asset) return std::nullopt;
      return window::PageFile{std::move(asset->mime_type), std::move(asset->bytes)};
    };
    options.on_message = [this](std::string message, std::unique_ptr<window::IpcReply> reply) {
      on_page_message(std::move(message), std::move(reply));
    };
    options.on_close_request = [this] { shell_->handle_close_request(); };
    options.on_destroyed = [this] {
      // Released later: the window is still inside its destroy signal.
      post([this] { main_window_.reset(); });
    };
    main_window_ = CORVANE_TRY(window::WebWindow::create(std::move(options)));
    return {};
  }

  bool show_main_window() override { return main_window_ && main_window_->show(); }
  bool unminimize_main_window() override { return main_window_ && main_window_->unminimize(); }
  bool focus_main_window() override { return main_window_ && main_window_->focus(); }
  bool hide_main_window() override { return main_window_ && main_window_->hide(); }
  std::optional<bool> main_window_visible() override {
    if (!main_window_) return std::nullopt;
    return main_window_->is_visible();
  }
  std::optional<bool> main_window_has_focus() override {
    if (!main_window_) return std::nullopt;
    return main_window_->has_focus();
  }
  void open_developer_tools() override {
    if (main_window_) main_window_->open_developer_tools();
  }

  base::Result<void> open_address(const std::string& uri) override {
    return window::open_with_default_program(uri);
  }

  bool show_message_box(std::string title, std::string text) override {
    return post([title = std::move(title), text = std::move(text)] {
      window::show_information_box(title, text);
    });
  }

  void set_theme(WindowTheme theme) override {
    switch (theme) {
      case WindowTheme::system:
        window::set_prefer_dark_theme(std::nullopt);
        break;
      case WindowTheme::light:
        window::set_prefer_dark_theme(false);
        break;
      case WindowTheme::dark:
        window::set_prefer_dark_theme(true);
        break;
    }
  }

  bool tray_exists() override { return tray_ != nullptr; }

  base::Result<void> set_tray_menu(const std::vector<TrayItem>& items) override {
    if (!tray_) {
      tray_ = CORVANE_TRY(
          window::Tray::create("main-tray", tray_icon_pixels(), k_tray_icon_size,
                               [this](std::string id) { shell_->handle_tray_menu_event(id); }));
    }
    std::vector<window::TrayMenuItem> menu;
    for (const auto& item : items) menu.push_back({item.id, item.label});
    return tray_->set_menu(menu);
  }

  void remove_tray() override { tray_.reset(); }

  void quit(int exit_code) override { window::quit_window_loop(exit_code); }

  void choose_files(const FileDialogRequest& request,
                    std::function<void(base::Result<std::vector<std::string>>)> answer) override {
    if (!main_window_) {
      answer(base::make_error("dialog_failed", "the main window is gone"));
      return;
    }
    window::FileChooserOptions options;
    options.mode = request.kind == FileDialogRequest::Kind::save
                       ? window::FileChooserOptions::Mode::save
                       : (request.directory ? window::FileChooserOptions::Mode::open_folder
                                            : window::FileChooserOptions::Mode::open_file);
    options.title = request.title;
    options.multiple = request.multiple;
    options.default_path = request.default_path;
    for (const auto& filter : request.filters) {
      options.filters.push_back({filter.name, filter.patterns});
    }
    const std::uint64_t id = ++chooser_count_;
    choosers_[id] = window::FileChooser::show(
        *main_window_, options,
        [this, id, answer = std::move(answer)](std::vector<std::string> paths) {
          answer(std::move(paths));
          // Let go of the chooser after its answer has returned.
          post([this, id] { choosers_.erase(id); });
        });
  }

  void close_everything() {
    choosers_.clear();
    tray_.reset();
    main_window_.reset();
  }

 private:
  void on_page_message(std::string message, std::unique_ptr<window::IpcReply> reply) {
    auto page_call = PageCall::parse(message);
    if (!page_call) {
      reply->refuse(page_call.error());
      return;
    }
    CommandCall call;
    call.name = std::move(page_call->command);
    call.payload = std::move(page_call->payload);
    call.resolver = std::make_unique<PageResolver>(std::move(reply));
    if (run_shell_command(call.name, call.payload, *this, address_scope_, call.resolver)) {
      return;
    }
    if (!dispatcher_->dispatch_command(call)) {
      call.resolver->reject(json_string(command_not_found_text(call.name)));
    }
  }

  DesktopShell* shell_ = nullptr;
  CommandDispatcher* dispatcher_ = nullptr;
  std::unique_ptr<window::WebWindow> main_window_;
  std::unique_ptr<window::Tray> tray_;
  const AddressScope address_scope_ = AddressScope::for_this_build();
  std::uint64_t chooser_count_ = 0;
  std::map<std::uint64_t, std::unique_ptr<window::FileChooser>> choosers_;
};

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
  // A second launch hands over to the first before anything else starts.
  auto instance = window::SingleInstance::acquire(instance_folder(), k_application_id);
  if (!instance) {
    std::fprintf(stderr, "failed to build Corvane: %s\n", instance.error().message.c_str());
    return 1;
  }
  if (!(*instance)->is_primary()) {
    if (auto notified = (*instance)->notify_primary(); !notified) {
      std::fprintf(stderr, "Corvane is already running: %s\n", notified.error().message.c_str());
    }
    return 0;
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
            make_production_runtime_factory(*folders),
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
    // The command threads end before the shell and its windows go away.
    desktop.close_everything();
    if (setup_failed) return 1;
    return code;
  }
}

}  // namespace corvane::shell
