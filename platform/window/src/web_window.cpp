#include "corvane/platform/window/web_window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corvane/base/utf8.hpp"
#include "corvane/platform/window/child_helpers.hpp"
#include "corvane/platform/window/main_loop.hpp"
#include "corvane/platform/window/work_area.hpp"

namespace corvane::platform::window {

namespace {

constexpr const char* k_handler_name = "corvane";
constexpr const char* k_host = "app";

struct SchemeHandler {
  std::function<std::optional<PageFile>(std::string_view)> page_files;
  std::string content_security_policy;
};

// One scheme per web context; the handler of the latest window serves it.
std::shared_ptr<SchemeHandler>& scheme_handler() {
  static std::shared_ptr<SchemeHandler> handler;
  return handler;
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const auto& handler = scheme_handler();
  const char* path = webkit_uri_scheme_request_get_path(request);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const bool our_host = uri != nullptr && g_strcmp0(g_uri_get_host(uri), k_host) == 0;
  if (uri != nullptr) g_uri_unref(uri);
  std::optional<PageFile> file;
  if (handler && our_host && path != nullptr && path[0] == '/') {
    file = handler->page_files(std::string_view(path + 1));
  }
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::string(std::move(file->bytes));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
  // The stream borrows the bytes; they go with the stream.
  g_object_set_data_full(G_OBJECT(stream), "corvane-bytes", bytes,
                         [](gpointer data) { delete static_cast<std::string*>(data); });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, file->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              handler->content_security_policy.c_str());
  // The headers replace the response's own, so they carry the content type too.
  soup_message_headers_append(headers, "Content-Type", file->mime_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The context a reply's value is made in. A message's own value lives in the engine's shared
// context, which the engine lets go after a few seconds without messages; a reply that kept
// that context for a slow command would then hold its last reference and tear the engine's
// virtual machine down from inside our callback. This one belongs to the bridge and lives as
// long as the process, so no reply ever holds, or ends, a context of the engine's. Only
// immediate values (`true`) are made in it for the page's bridge; see `k_reply_value_bytes`.
JSCContext* reply_context() {
  static JSCContext* const context = jsc_context_new();
  return context;
}

// The engine's shared script context must not be torn down in this process either: its
// virtual machine dies freeing strings it no longer owns when the engine lets it go after ten
// seconds without use (seen under load in the account flows). So every shared context the
// bridge meets is kept for the life of the process, and while a window lives the engine is
// given a use of its context every few seconds (`k_context_use_seconds`), so that it keeps the
// one it has rather than making more.
void keep_engine_context(JSCContext* context) {
  static std::vector<JSCContext*> kept;
  if (context == nullptr || std::find(kept.begin(), kept.end(), context) != kept.end()) return;
  kept.push_back(JSC_CONTEXT(g_object_ref(context)));
}

constexpr guint k_context_use_seconds = 4;

void on_context_used(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) {
    keep_engine_context(jsc_value_get_context(value));
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
}

// The engine's own replies lose memory under them when text values are under way: with a few
// dozen of tens of kilobytes each, or a few of a megabyte, the process dies at once freeing a
// buffer twice, and with small ones the same fault came, rarely, after a few hundred calls in
// a long account flow under load (its allocator's panic on the window thread, reading the next
// message). Long scripts run in the page are carried safely. So every answer to the page's
// bridge goes to the page as a script that hands it to the bridge (see `k_bridge_script`), and
// the reply itself carries only `true`, which holds no text. A plain text message (not sent
// through the bridge, so with no page to address) still gets its answer as the reply's value,
// up to this size; beyond it, it is refused.
constexpr std::size_t k_reply_value_bytes = 4 * 1024;

// `text` as a JavaScript string literal.
// The page reads every script and text as UTF-8, and one that is not is dropped whole: a byte
// that is not (a path under a folder named in another encoding) goes as U+FFFD, so that the
// answer or event still arrives.
std::string page_text(std::string_view text) {
  return base::is_valid_utf8(text) ? std::string(text) : base::replace_invalid_utf8(text);
}

std::string script_string(std::string_view given) {
  const std::string text = page_text(given);
  std::string literal;
  literal.reserve(text.size() + text.size() / 16 + 2);
  literal += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char k_hex[] = "0123456789abcdef";
      literal += "\\u00";
      literal += k_hex[(c >> 4) & 0xF];
      literal += k_hex[c & 0xF];
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // The line and paragraph separators end a line in older script grammars.
      literal += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      literal += c;
    }
  }
  literal += '"';
  return literal;
}

// Which page a call came from and its number there, as the page's bridge sends them.
struct CallOrigin {
  std::string page;
  std::uint64_t call = 0;
};

// Holds only the engine's reply handle, and where to hand the answer: nothing of the page's
// JavaScript world.
class ScriptReply final : public IpcReply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, WebKitWebView* view, std::optional<CallOrigin> from)
      : reply_(webkit_script_message_reply_ref(reply)), view_(view), from_(std::move(from)) {
    // The view may go before the answer comes; then it is not there to run the script in.
    if (view_ != nullptr)
      g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  ~ScriptReply() override {
    if (reply_ != nullptr) refuse("the command was not answered");
    if (view_ != nullptr)
      g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  void answer(std::string text) override {
    if (reply_ == nullptr) return;
    if (!from_) {
      if (text.size() > k_reply_value_bytes) {
        refuse("the answer is too long for a message sent without the page's bridge");
        return;
      }
      return_value(jsc_value_new_string(reply_context(), page_text(text).c_str()));
      return;
    }
    if (view_ == nullptr) {
      refuse("the page went away");
      return;
    }
    // The page's bridge takes the answer only on the page that asked, so one that came in its
    // place in the meantime does not take it for one of its own calls.
    const std::string script = "window.__corvaneAnswer&&window.__corvaneAnswer(" +
                               script_string(from_->page) + "," + std::to_string(from_->call) +
                               "," + script_string(text) + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return_value(jsc_value_new_boolean(reply_context(), TRUE));
  }
  void refuse(std::string message) override {
    if (reply_ == nullptr) return;
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
    release();
  }

 private:
  void return_value(JSCValue* value) {
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    release();
  }
  void release() {
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }
  WebKitScriptMessageReply* reply_;
  WebKitWebView* view_;
  std::optional<CallOrigin> from_;
};

// The page's side of the bridge, given to the application's own page before its scripts run:
// `window.corvaneBridge.post(text)` resolves with the program's answer as text, whether the
// reply carried it or a script of the program's brought it, and rejects with the program's
// refusal.
constexpr const char* k_bridge_script = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.corvane;
  if (!handler) return;
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('');
  const waiting = new Map();
  let last = 0;
  Object.defineProperty(window, '__corvaneAnswer', {
    value: (from, call, text) => {
      const settle = from === page && waiting.get(call);
      if (!settle) return;
      waiting.delete(call);
      settle(text);
    },
  });
  const post = (text) => new Promise((resolve, reject) => {
    const call = ++last;
    waiting.set(call, resolve);
    handler.postMessage({ page, call, text: String(text) }).then((reply) => {
      if (typeof reply !== 'string') return;
      waiting.delete(call);
      resolve(reply);
    }, (error) => {
      waiting.delete(call);
      reject(error);
    });
  });
  Object.defineProperty(window, 'corvaneBridge', { value: Object.freeze({ post }) });
})();)JS";

// The call's text and where it came from, for a message the page's bridge sent; the text alone
// for a plain text message.
std::optional<std::pair<std::string, std::optional<CallOrigin>>> read_call(JSCValue* message) {
  const auto text_of = [](JSCValue* value) {
    char* text = jsc_value_to_string(value);
    std::string copy(text);
    g_free(text);
    return copy;
  };
  if (jsc_value_is_string(message)) return std::pair{text_of(message), std::nullopt};
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) return std::nullopt;
  JSCValue* page = jsc_value_object_get_property(message, "page");
  JSCValue* call = jsc_value_object_get_property(message, "call");
  JSCValue* text = jsc_value_object_get_property(message, "text");
  std::optional<std::pair<std::string, std::optional<CallOrigin>>> read;
  if (jsc_value_is_string(page) && jsc_value_is_number(call) && jsc_value_is_string(text)) {
    const double number = jsc_value_to_double(call);
    if (number >= 1 && number <= 9007199254740991.0) {
      read =
          std::pair{text_of(text), CallOrigin{text_of(page), static_cast<std::uint64_t>(number)}};
    }
  }
  g_object_unref(page);
  g_object_unref(call);
  g_object_unref(text);
  return read;
}

bool is_our_page(WebKitWebView* view, const std::string& origin) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(origin + "/");
}

// The web engine starts its helpers as children of this process, named WebKit…; each still
// running is asked to end, and quitting waits for them (a busy machine can take a while to
// end a process), so none is left behind the application.
void end_web_engine_children() { end_children_named("WebKit", std::chrono::seconds(2)); }

}  // namespace

struct WebWindow::Native {
  WebWindowOptions options;
  std::string origin;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  guint context_use = 0;  // the timer that uses the engine's script context
  bool destroying = false;
  Size size;
  // When the page's web process last ended by itself, within the last minute.
  std::vector<std::chrono::steady_clock::time_point> process_ends;
  // The window shows the page that says to start again instead of the application's own.
  bool page_stopped = false;
};

namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* native = static_cast<WebWindow::Native*>(data);
  keep_engine_context(jsc_value_get_context(message));
  auto call = read_call(message);
  auto answer =
      std::make_unique<ScriptReply>(reply, native->view, call ? call->second : std::nullopt);
  // Only the application's own page may call commands; a view that somehow shows anything
  // else gets nothing.
  if (!is_our_page(native->view, native->origin)) {
    answer->refuse("not allowed");
    return TRUE;
  }
  if (!call) {
    answer->refuse("a command must be sent as JSON text");
    return TRUE;
  }
  std::string copy = std::move(call->first);
  native->options.on_message(std::move(copy), std::move(answer));
  return TRUE;
}

bool opens_outside(const std::string& uri) {
  static const std::set<std::string> schemes{"http", "https", "mailto", "tel"};
  char* scheme = g_uri_parse_scheme(uri.c_str());
  const bool allowed = scheme != nullptr && schemes.contains(scheme);
  g_free(scheme);
  return allowed;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* native = static_cast<WebWindow::Native*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const bool plain_left_click = webkit_navigation_action_get_mouse_button(action) == 1 &&
                                  (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK)) == 0;
    if (plain_left_click && webkit_navigation_action_is_user_gesture(action) &&
        opens_outside(uri) && native->options.may_open_outside &&
        native->options.may_open_outside(uri)) {
      (void)open_with_default_program(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (std::string_view(uri).starts_with(native->origin + "/")) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The user's languages as the desktop lists them (LANGUAGE, then the locale), as language
// tags: the page reads them as its languages even where the C library lacks that locale.
std::vector<std::string> preferred_languages() {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string tag(*name);
    if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  return tags;
}

// The view that a WebDriver session drives: the window's own, which shows the real page.
WebKitWebView* view_for_automation = nullptr;

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  return view_for_automation;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "corvane");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  g_warning("the page %s could not load: %s", uri, error ? error->message : "unknown error");
  return FALSE;
}

// What the window shows once its page's web process has ended too often to be started again,
// in the window's light or dark theme (the theme chosen in Settings sets the view's).
constexpr const char* k_page_stopped_html =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Corvane</title>"
    "<meta name=\"color-scheme\" content=\"light dark\"><style>"
    "body { font: 15px sans-serif; margin: 48px; max-width: 640px; background: #f6f7f9;"
    " color: #1c2128 }"
    "@media (prefers-color-scheme: dark) { body { background: #15181c; color: #e6e8eb } }"
    "</style></head><body>"
    "<p>Corvane's window stopped working several times in a row. Quit Corvane from its icon "
    "in the tray (closing the window leaves it running) and start it again; your library and "
    "your agents' folders are as the last change left them.</p>"
    "<p lang=\"zh-CN\">Corvane 的窗口连续多次停止工作。请从托盘图标退出 Corvane"
    "（关闭窗口不会退出）并重新启动；"
    "你的技能库和智能体的文件夹仍保持最后一次更改后的状态。</p></body></html>";
constexpr std::size_t k_page_restarts_allowed = 3;
constexpr std::chrono::minutes k_page_restart_span{1};

// The page's web process ended without being asked to (it crashed, or the system ended it for
// the memory it held): the view would keep its last picture and take no input for good. The
// page is loaded again, which starts a new process; what the back end does goes on meanwhile,
// and the page reads its state anew. A page whose process keeps ending is not loaded again
// and again: after a few times within a minute the window says what to do instead.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* native = static_cast<WebWindow::Native*>(data);
  if (native->destroying || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  g_warning("the page's web process ended (%s)", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                     ? "over its memory limit"
                                                     : "it crashed");
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(native->process_ends,
                [&](const auto& ended) { return now - ended > k_page_restart_span; });
  native->process_ends.push_back(now);
  // The page that says to start again is shown again, never the blank page under it.
  if (native->page_stopped || native->process_ends.size() > k_page_restarts_allowed) {
    native->page_stopped = true;
    webkit_web_view_load_alternate_html(view, k_page_stopped_html, "about:blank", nullptr);
    return;
  }
  webkit_web_view_reload(view);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* native = static_cast<WebWindow::Native*>(data);
  if (native->options.on_close_request) native->options.on_close_request();
  return TRUE;  // the shell decides: hide, or exit through its own procedure
}

gboolean use_engine_context(gpointer data) {
  auto* native = static_cast<WebWindow::Native*>(data);
  if (native->view != nullptr) {
    webkit_web_view_evaluate_javascript(native->view, "0", 1, nullptr, nullptr, nullptr,
                                        on_context_used, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

void stop_using_engine_context(WebWindow::Native& native) {
  if (native.context_use != 0) g_source_remove(native.context_use);
  native.context_use = 0;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* native = static_cast<WebWindow::Native*>(data);
  stop_using_engine_context(*native);
  if (view_for_automation == native->view) view_for_automation = nullptr;
  native->window = nullptr;
  native->view = nullptr;
  if (!native->destroying && native->options.on_destroyed) native->options.on_destroyed();
}

}  // namespace

base::Result<std::unique_ptr<WebWindow>> WebWindow::create(WebWindowOptions options) {
  auto native = std::make_unique<Native>();
  native->origin = options.scheme + "://" + k_host;
  native->options = std::move(options);
  const auto& opts = native->options;

  WebKitWebContext* context = webkit_web_context_get_default();
  static bool automation_connected = false;
  if (opts.allow_automation && !automation_connected) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    automation_connected = true;
  }
  static bool languages_set = false;
  if (!languages_set) {
    std::vector<std::string> tags = preferred_languages();
    if (!tags.empty()) {
      std::vector<const gchar*> list;
      for (const auto& tag : tags) list.push_back(tag.c_str());
      list.push_back(nullptr);
      webkit_web_context_set_preferred_languages(context, list.data());
    }
    languages_set = true;
  }
  static bool scheme_registered = false;
  scheme_handler() =
      std::make_shared<SchemeHandler>(SchemeHandler{opts.page_files, opts.content_security_policy});
  if (!scheme_registered) {
    webkit_web_context_register_uri_scheme(context, opts.scheme.c_str(), serve_scheme_request,
                                           nullptr, nullptr);
    scheme_registered = true;
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, k_handler_name, nullptr)) {
    g_object_unref(content);
    return base::make_error("window", "cannot register the command handler");
  }
  g_signal_connect(content, "script-message-with-reply-received::corvane",
                   G_CALLBACK(on_script_message), native.get());
  WebKitUserScript* bridge =
      webkit_user_script_new(k_bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", opts.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  native->view = WEBKIT_WEB_VIEW(view_widget);
  if (opts.allow_automation) view_for_automation = native->view;
  WebKitSettings* settings = webkit_web_view_get_settings(native->view);
  webkit_settings_set_enable_developer_extras(settings, opts.developer_extras);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(native->view, "decide-policy", G_CALLBACK(on_decide_policy), native.get());
  g_signal_connect(native->view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(native->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   native.get());

  native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(native->window), opts.title.c_str());
  native->size = {opts.width, opts.height};
  if (auto area = current_work_area()) {
    native->size = fit_to_work_area(native->size, {opts.min_width, opts.min_height}, *area);
  }
  gtk_window_set_default_size(GTK_WINDOW(native->window), native->size.width, native->size.height);
  GdkGeometry hints{};
  // A screen smaller than the minimum still shows the whole window.
  hints.min_width = std::min(opts.min_width, native->size.width);
  hints.min_height = std::min(opts.min_height, native->size.height);
  gtk_window_set_geometry_hints(GTK_WINDOW(native->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(native->window), view_widget);
  g_signal_connect(native->window, "delete-event", G_CALLBACK(on_delete_event), native.get());
  g_signal_connect(native->window, "destroy", G_CALLBACK(on_window_destroyed), native.get());
  gtk_widget_show(view_widget);  // the window itself stays hidden until shown

  native->context_use =
      g_timeout_add_seconds(k_context_use_seconds, use_engine_context, native.get());
  webkit_web_view_load_uri(native->view, (native->origin + "/" + opts.start_page).c_str());
  return std::unique_ptr<WebWindow>(new WebWindow(std::move(native)));
}

WebWindow::WebWindow(std::unique_ptr<Native> native) : native_(std::move(native)) {}

WebWindow::~WebWindow() {
  stop_using_engine_context(*native_);
  native_->destroying = true;
  if (native_->window != nullptr) gtk_widget_destroy(native_->window);
}

void WebWindow::end_page_process() {
  if (native_->view != nullptr) webkit_web_view_terminate_web_process(native_->view);
  end_web_engine_children();
}

bool WebWindow::show() {
  if (native_->window == nullptr) return false;
  gtk_widget_show(native_->window);
  return true;
}

bool WebWindow::hide() {
  if (native_->window == nullptr) return false;
  gtk_widget_hide(native_->window);
  return true;
}

bool WebWindow::unminimize() {
  if (native_->window == nullptr) return false;
  gtk_window_deiconify(GTK_WINDOW(native_->window));
  return true;
}

bool WebWindow::focus() {
  if (native_->window == nullptr) return false;
  gtk_window_present(GTK_WINDOW(native_->window));
  return true;
}

bool WebWindow::is_visible() const {
  return native_->window != nullptr && gtk_widget_get_visible(native_->window);
}

bool WebWindow::has_focus() const {
  return native_->window != nullptr && gtk_window_is_active(GTK_WINDOW(native_->window));
}

void WebWindow::open_developer_tools() {
  if (native_->view == nullptr) return;
  webkit_web_inspector_show(webkit_web_view_get_inspector(native_->view));
}

void WebWindow::run_script(const std::string& given) {
  if (native_->view == nullptr) return;
  const std::string script = page_text(given);
  webkit_web_view_evaluate_javascript(native_->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::string WebWindow::origin() const { return native_->origin; }

void* WebWindow::toplevel_handle() const { return native_->window; }

int WebWindow::initial_width() const { return native_->size.width; }

int WebWindow::initial_height() const { return native_->size.height; }

void set_prefer_dark_theme(std::optional<bool> dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  static std::optional<gboolean> system_value;
  if (!system_value) {
    gboolean value = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &value, nullptr);
    system_value = value;
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme",
               dark ? static_cast<gboolean>(*dark) : *system_value, nullptr);
}

}  // namespace corvane::platform::window
