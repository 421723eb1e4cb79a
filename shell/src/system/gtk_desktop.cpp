#include "corvane/shell/system/gtk_desktop.hpp"

#include <algorithm>
#include <optional>

#include "corvane/frontend/assets.hpp"
#include "corvane/platform/window/main_loop.hpp"
#include "corvane/shell/application.hpp"
#include "corvane/shell/json_text.hpp"
#include "corvane/shell/startup_evidence.hpp"

namespace corvane::shell {
namespace window = platform::window;
namespace {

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

// Answers a page's call on the window thread, in the envelope the page's bridge reads. The
// reply is touched, and let go, only there: once the loop no longer takes steps the page is
// going away with the process, and an unsent reply is left alone rather than released on the
// command's thread.
class PageResolver final : public CommandResolver {
 public:
  explicit PageResolver(std::unique_ptr<window::IpcReply> reply) : reply_(std::move(reply)) {}
  ~PageResolver() override {
    if (reply_) hand_over(reply_.release(), std::nullopt);
  }
  void resolve(std::string json) override { send("{\"ok\":true,\"value\":" + json + "}"); }
  void reject(std::string json) override { send("{\"ok\":false,\"error\":" + json + "}"); }

 private:
  void send(std::string envelope) {
    if (reply_) hand_over(reply_.release(), std::move(envelope));
  }
  // Answers with the envelope, or drops the reply unanswered (which refuses the call), on the
  // window thread.
  static void hand_over(window::IpcReply* reply, std::optional<std::string> envelope) {
    (void)window::post_to_window_thread([reply, envelope = std::move(envelope)]() mutable {
      std::unique_ptr<window::IpcReply> owned(reply);
      if (envelope) owned->answer(std::move(*envelope));
    });
  }
  std::unique_ptr<window::IpcReply> reply_;
};

}  // namespace

PageFiles embedded_front_end() {
  return [](std::string_view path) -> std::optional<window::PageFile> {
    auto asset = frontend::find_asset(path);
    if (!asset) return std::nullopt;
    return window::PageFile{std::move(asset->mime_type), std::move(asset->bytes)};
  };
}

GtkDesktop::GtkDesktop(PageFiles page_files) : page_files_(std::move(page_files)) {}

void GtkDesktop::attach(DesktopShell* shell, CommandDispatcher* dispatcher) {
  shell_ = shell;
  dispatcher_ = dispatcher;
}

void GtkDesktop::close_everything() {
  choosers_.clear();
  tray_.reset();
  main_window_.reset();
}

bool GtkDesktop::post(std::function<void()> step) {
  return window::post_to_window_thread(std::move(step));
}

bool GtkDesktop::emit(std::string_view event, std::string payload_json) {
  std::string script = "window.__corvaneEvent&&window.__corvaneEvent(" + json_string(event) + "," +
                       payload_json + ");";
  return post([this, script = std::move(script)] {
    if (main_window_) main_window_->run_script(script);
  });
}

base::Result<void> GtkDesktop::build_main_window() {
  window::WebWindowOptions options;
  options.title = "Corvane";
  options.width = 1495;
  options.height = 1052;
  options.min_width = 720;
  options.min_height = 480;
  options.content_security_policy = content_security_policy();
  options.allow_automation = automation_requested();
  options.page_files = page_files_;
  options.on_message = [this](std::string message, std::unique_ptr<window::IpcReply> reply) {
    on_page_message(std::move(message), std::move(reply));
  };
  options.on_close_request = [this] { shell_->handle_close_request(); };
  // A link the page opens in a new window reaches the default program as a secure web address
  // (a skill's document links to its pages), and otherwise only within the scope that
  // `open_address` keeps: no mail with an attachment or another recipient, no telephone number.
  options.may_open_outside = [this](std::string_view address) {
    return address.starts_with("https://") || address_scope_.allows(address);
  };
  options.on_destroyed = [this] {
    // Released later: the window is still inside its destroy signal.
    post([this] { main_window_.reset(); });
  };
  main_window_ = CORVANE_TRY(window::WebWindow::create(std::move(options)));
  return {};
}

bool GtkDesktop::show_main_window() { return main_window_ && main_window_->show(); }
bool GtkDesktop::unminimize_main_window() { return main_window_ && main_window_->unminimize(); }
bool GtkDesktop::focus_main_window() { return main_window_ && main_window_->focus(); }
bool GtkDesktop::hide_main_window() { return main_window_ && main_window_->hide(); }

std::optional<bool> GtkDesktop::main_window_visible() {
  if (!main_window_) return std::nullopt;
  return main_window_->is_visible();
}

std::optional<bool> GtkDesktop::main_window_has_focus() {
  if (!main_window_) return std::nullopt;
  return main_window_->has_focus();
}

void GtkDesktop::open_developer_tools() {
  if (main_window_) main_window_->open_developer_tools();
}

base::Result<void> GtkDesktop::open_address(const std::string& uri) {
  return window::open_with_default_program(uri);
}

bool GtkDesktop::show_message_box(std::string title, std::string text) {
  return post([title = std::move(title), text = std::move(text)] {
    window::show_information_box(title, text);
  });
}

void GtkDesktop::set_theme(WindowTheme theme) {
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

base::Result<void> GtkDesktop::set_tray_menu(const std::vector<TrayItem>& items) {
  if (!tray_) {
    tray_ = CORVANE_TRY(
        window::Tray::create("main-tray", tray_icon_pixels(), k_tray_icon_size,
                             [this](std::string id) { shell_->handle_tray_menu_event(id); }));
  }
  std::vector<window::TrayMenuItem> menu;
  for (const auto& item : items) menu.push_back({item.id, item.label});
  CORVANE_TRY(tray_->set_menu(menu));
  tray_->set_shown(true);
  tray_shown_ = true;
  return {};
}

void GtkDesktop::remove_tray() {
  if (tray_) tray_->set_shown(false);
  tray_shown_ = false;
}

void GtkDesktop::quit(int exit_code) {
  // The page's helper process ends with the application rather than seconds after it.
  if (main_window_) main_window_->end_page_process();
  window::quit_window_loop(exit_code);
}

void GtkDesktop::choose_files(const FileDialogRequest& request,
                              std::function<void(base::Result<std::vector<std::string>>)> answer) {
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

void GtkDesktop::on_page_message(std::string message, std::unique_ptr<window::IpcReply> reply) {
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
  if (dispatcher_ == nullptr || !dispatcher_->dispatch_command(call)) {
    call.resolver->reject(json_string(command_not_found_text(call.name)));
  }
}

}  // namespace corvane::shell
