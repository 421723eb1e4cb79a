#include "corvane/platform/window/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace corvane::platform::window {

struct Tray::Native {
  AppIndicator* indicator = nullptr;
  GDBusConnection* bus = nullptr;
  std::function<void(std::string)> on_item;
  std::filesystem::path icon_folder;
};

namespace {

void on_menu_item(GtkMenuItem* item, gpointer data) {
  auto* native = static_cast<Tray::Native*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvane-id"));
  if (id != nullptr && native->on_item) native->on_item(id);
}

constexpr std::string_view k_icon_folder_prefix = "corvane-tray-";

}  // namespace

void remove_abandoned_tray_folders(const std::filesystem::path& runtime_dir) {
  std::error_code error;
  std::filesystem::directory_iterator entries(runtime_dir, error);
  if (error) return;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().native();
    if (!name.starts_with(k_icon_folder_prefix)) continue;
    const std::string_view digits = std::string_view(name).substr(k_icon_folder_prefix.size());
    if (digits.empty() || digits.size() > 9 ||
        !std::ranges::all_of(digits, [](unsigned char c) { return std::isdigit(c) != 0; })) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    // Only a process that is gone: one that runs, or that this user may not signal, keeps it.
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
    std::filesystem::remove_all(entry.path(), error);
  }
}

base::Result<std::unique_ptr<Tray>> Tray::create(const std::string& id,
                                                 const std::vector<unsigned char>& icon_rgba,
                                                 int icon_size,
                                                 std::function<void(std::string id)> on_item) {
  if (icon_rgba.size() != static_cast<std::size_t>(icon_size) * icon_size * 4) {
    return base::make_error("tray", "icon pixels do not match its size");
  }
  auto native = std::make_unique<Native>();
  native->on_item = std::move(on_item);
  // The indicator protocol takes icons by name from a folder, so the built-in pixels are
  // written to a private one.
  const std::filesystem::path runtime_dir(g_get_user_runtime_dir());
  // Only the session's own runtime folder holds this computer's processes alone: the folder GLib
  // falls back to without one may be a home shared with other computers.
  if (const char* session = std::getenv("XDG_RUNTIME_DIR");
      session != nullptr && *session != '\0' && runtime_dir == std::filesystem::path(session)) {
    remove_abandoned_tray_folders(runtime_dir);
  }
  native->icon_folder =
      runtime_dir / (std::string(k_icon_folder_prefix) + std::to_string(::getpid()));
  std::error_code error;
  std::filesystem::create_directories(native->icon_folder, error);
  if (error) return base::make_error("tray", error.message());
  std::filesystem::permissions(native->icon_folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon_size, icon_size,
                               icon_size * 4, nullptr, nullptr);
  const std::string icon_name = "corvane-" + id;
  const auto icon_path = native->icon_folder / (icon_name + ".png");
  GError* save_error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, icon_path.c_str(), "png", &save_error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = save_error ? save_error->message : "cannot write the tray icon";
    if (save_error) g_error_free(save_error);
    return base::make_error("tray", message);
  }

  // Without a panel that hosts indicators, the indicator shows a status icon instead and, each
  // time it updates it, looks for its icon folder among the default icon theme's folders. That
  // lookup runs past the end of the theme's list when the folder is not in it (the tray's crash
  // seen under the address checker, and in other applications' reports at the same
  // instruction); with the folder in the list already it stops where it finds it.
  if (GtkIconTheme* theme = gtk_icon_theme_get_default()) {
    gtk_icon_theme_append_search_path(theme, native->icon_folder.c_str());
  }

  // The indicator asks for the session bus on its own and also watches for the panel's tray
  // host; when it hears of the host before its own connection has come, it never registers and
  // the tray stays hidden. With the shared connection made first, its request is answered on
  // the next turn of the loop, before any answer from the bus can arrive.
  GError* bus_error = nullptr;
  native->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  if (bus_error != nullptr) g_error_free(bus_error);
  native->indicator = app_indicator_new_with_path(id.c_str(), icon_name.c_str(),
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                  native->icon_folder.c_str());
  if (native->indicator == nullptr) {
    if (native->bus != nullptr) g_object_unref(native->bus);
    return base::make_error("tray", "cannot create the tray");
  }
  app_indicator_set_status(native->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(new Tray(std::move(native)));
}

Tray::Tray(std::unique_ptr<Native> native) : native_(std::move(native)) {}

Tray::~Tray() {
  if (native_->indicator != nullptr) {
    app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(native_->indicator);
  }
  if (native_->bus != nullptr) g_object_unref(native_->bus);
  std::error_code error;
  std::filesystem::remove_all(native_->icon_folder, error);
}

void Tray::set_shown(bool shown) {
  app_indicator_set_status(native_->indicator,
                           shown ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

base::Result<void> Tray::set_menu(const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    g_object_set_data_full(G_OBJECT(widget), "corvane-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), native_.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  app_indicator_set_menu(native_->indicator, GTK_MENU(menu));
  return {};
}

}  // namespace corvane::platform::window
