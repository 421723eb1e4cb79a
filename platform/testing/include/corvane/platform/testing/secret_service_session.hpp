// A private Secret Service for tests: a D-Bus session bus of its own and a GNOME Keyring daemon
// on it whose login collection is created and unlocked with a test password, all in a temporary
// folder, so no test ever touches the user's keyring.
//
// `start()` sets DBUS_SESSION_BUS_ADDRESS of this process to the private bus; libsecret binds to
// the bus it first meets, so a process uses one session for its whole life (tests that need
// another one run in a child process). Both daemons are killed when the session is destroyed.
// Needs the test binary to link GIO (libsecret brings it). Not thread-safe.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::test_support {

class SecretServiceSession {
 public:
  SecretServiceSession() = default;
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;
  ~SecretServiceSession() { stop(); }

  // Starts both daemons; false (with `problem()` saying why) when either cannot be started.
  bool start() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-keyring-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return fail("no temporary folder");
    root_ = pattern;
    for (const char* name : {"home", "data", "config", "run"}) {
      std::filesystem::create_directories(root_ / name);
    }
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);

    const std::string dbus = find_program("dbus-daemon");
    const std::string keyring = find_program("gnome-keyring-daemon");
    if (dbus.empty()) return fail("dbus-daemon is not installed");
    if (keyring.empty()) return fail("gnome-keyring-daemon is not installed");

    address_ = "unix:path=" + (root_ / "bus").string();
    bus_pid_ = spawn({dbus, "--session", "--nofork", "--address=" + address_}, {}, false);
    if (bus_pid_ <= 0) return fail("dbus-daemon did not start");
    if (!wait_until([&] { return std::filesystem::exists(root_ / "bus"); })) {
      return fail("the private bus did not come up");
    }

    const std::vector<std::string> keyring_env = {
        "DBUS_SESSION_BUS_ADDRESS=" + address_,
        "HOME=" + (root_ / "home").string(),
        "XDG_DATA_HOME=" + (root_ / "data").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
    };
    keyring_pid_ =
        spawn({keyring, "--foreground", "--components=secrets", "--unlock"}, keyring_env, true);
    if (keyring_pid_ <= 0) return fail("gnome-keyring-daemon did not start");
    if (!wait_until([&] { return secrets_name_owned(); })) {
      return fail("the keyring did not take its name on the private bus");
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    return true;
  }

  const std::string& problem() const { return problem_; }
  const std::string& address() const { return address_; }

  void stop() {
    for (pid_t* pid : {&keyring_pid_, &bus_pid_}) {
      if (*pid > 0) {
        ::kill(*pid, SIGTERM);
        ::waitpid(*pid, nullptr, 0);
        *pid = -1;
      }
    }
    if (!root_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
      root_.clear();
    }
  }

 private:
  bool fail(std::string why) {
    problem_ = std::move(why);
    return false;
  }

  static std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
      std::size_t end = folders.find(':', start);
      if (end == std::string::npos) end = folders.size();
      std::filesystem::path candidate =
          std::filesystem::path(folders.substr(start, end - start)) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
      start = end + 1;
    }
    return {};
  }

  // Starts `argv` with this process's environment plus `extra`; the keyring reads its
  // password from its standard input, which is closed right after it is written.
  pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
              bool password_on_stdin) {
    std::vector<std::string> texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string key = text.substr(0, text.find('=') + 1);
      bool replaced = false;
      for (const auto& item : extra) replaced = replaced || item.rfind(key, 0) == 0;
      if (!replaced) texts.push_back(text);
    }
    for (const auto& item : extra) texts.push_back(item);
    std::vector<char*> env;
    for (auto& text : texts) env.push_back(text.data());
    env.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (auto& arg : args) arg_pointers.push_back(arg.data());
    arg_pointers.push_back(nullptr);

    int input[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (password_on_stdin && ::pipe2(input, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    }
    // The daemons' chatter would only clutter the test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(), env.data()) !=
        0) {
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (input[0] >= 0) {
      ::close(input[0]);
      if (pid > 0) (void)!::write(input[1], k_password, sizeof k_password - 1);
      ::close(input[1]);
    }
    return pid;
  }

  template <typename Condition>
  static bool wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Asked on a private connection, so the process's shared bus connection is not made yet.
  bool secrets_name_owned() const {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
      g_error_free(error);
      return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    bool owned = false;
    if (reply != nullptr) {
      gboolean value = FALSE;
      g_variant_get(reply, "(b)", &value);
      owned = value != FALSE;
      g_variant_unref(reply);
    } else {
      g_error_free(error);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return owned;
  }

  static constexpr char k_password[] = "corvane-test-keyring";

  std::filesystem::path root_;
  std::string address_;
  std::string problem_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace corvane::test_support
