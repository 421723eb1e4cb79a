// A tray host on the private session bus, as a desktop panel is one: it owns
// org.kde.StatusNotifierWatcher, takes the registrations of tray items, and reads an item's
// status and menu (com.canonical.dbusmenu) or clicks one of its entries, the way a panel does
// when the user picks it. It runs on its own connection and thread, so the application's window
// thread can answer it while a test waits.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::shell::testing {

struct TrayEntry {
  int id = 0;
  std::string label;
};

class StatusNotifierHost {
 public:
  StatusNotifierHost();
  ~StatusNotifierHost();
  StatusNotifierHost(const StatusNotifierHost&) = delete;
  StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

  // False when the session bus or the watcher's name could not be had.
  bool ready() const { return ready_; }

  // The item's "Status" ("Active", "Passive", ...), none when no item is registered or the
  // registered one is gone from the bus.
  std::optional<std::string> item_status();
  // The entries of the item's menu, in order; none when it has no readable menu.
  std::optional<std::vector<TrayEntry>> menu();
  // Clicks the entry whose label is `label`; false when there is none.
  bool click(const std::string& label);

  // Waits (bounded) until `check` holds; the last value is kept either way.
  template <typename Check>
  bool wait_until(Check check, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (check()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return check();
  }

 private:
  struct Registration {
    std::string bus_name;
    std::string object_path;
  };
  std::optional<Registration> registration();
  std::optional<GVariant*> item_property(const Registration& item, const char* name);
  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  bool ready_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::optional<Registration> registration_;
};

}  // namespace corvane::shell::testing
