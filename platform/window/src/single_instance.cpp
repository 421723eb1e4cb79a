#include "corvane/platform/window/single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace corvane::platform::window {
namespace {

constexpr std::string_view k_show_request = "show\n";
constexpr std::string_view k_acknowledgement = "ok\n";

base::Error system_error(std::string_view what) {
  return base::Error{"single_instance", std::string(what) + ": " + std::strerror(errno)};
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return true;
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

}  // namespace

struct SingleInstance::Listener {
  std::function<void()> on_second_instance;
  int fd = -1;
};

namespace {

gboolean on_connection(gint fd, GIOCondition, gpointer data) {
  auto* listener = static_cast<SingleInstance::Listener*>(data);
  int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return G_SOURCE_CONTINUE;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  const bool same_user = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
                         credentials.uid == getuid();
  bool asked = false;
  if (same_user) {
    set_timeouts(peer, std::chrono::milliseconds(1000));
    char buffer[16] = {};
    ssize_t got = recv(peer, buffer, sizeof buffer, 0);
    asked = got == static_cast<ssize_t>(k_show_request.size()) &&
            std::string_view(buffer, static_cast<std::size_t>(got)) == k_show_request;
    if (asked) {
      (void)send(peer, k_acknowledgement.data(), k_acknowledgement.size(), MSG_NOSIGNAL);
    }
  }
  close(peer);
  if (asked) listener->on_second_instance();
  return G_SOURCE_CONTINUE;
}

}  // namespace

base::Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const auto lock_path = folder / (name + ".lock");
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error("cannot open the instance lock"));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int reason = errno;
    close(fd);
    if (reason != EWOULDBLOCK) {
      errno = reason;
      return std::unexpected(system_error("cannot lock the instance lock"));
    }
    fd = -1;
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(folder / (name + ".sock"), fd));
}

SingleInstance::SingleInstance(std::filesystem::path socket_path, int lock_fd)
    : socket_path_(std::move(socket_path)), lock_fd_(lock_fd) {}

SingleInstance::~SingleInstance() {
  if (watch_id_ != 0) g_source_remove(watch_id_);
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

base::Result<void> SingleInstance::notify_primary() {
  sockaddr_un address{};
  if (!fill_address(socket_path_, address)) {
    return base::make_error("single_instance", "the socket path is too long");
  }
  // The first instance may hold the lock a moment before it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_error("cannot create a socket"));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      set_timeouts(fd, std::chrono::milliseconds(5000));
      char reply[8] = {};
      const bool sent = send(fd, k_show_request.data(), k_show_request.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(k_show_request.size());
      const ssize_t got = sent ? recv(fd, reply, sizeof reply, 0) : -1;
      close(fd);
      if (got == static_cast<ssize_t>(k_acknowledgement.size()) &&
          std::string_view(reply, static_cast<std::size_t>(got)) == k_acknowledgement) {
        return {};
      }
      return base::make_error("single_instance", "the running instance did not answer");
    }
    close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(system_error("cannot reach the running instance"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

base::Result<void> SingleInstance::listen(std::function<void()> on_second_instance) {
  if (!is_primary()) return base::make_error("single_instance", "not the first instance");
  sockaddr_un address{};
  if (!fill_address(socket_path_, address)) {
    return base::make_error("single_instance", "the socket path is too long");
  }
  // We hold the lock, so a socket left here belongs to an instance that has ended.
  unlink(socket_path_.c_str());
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return std::unexpected(system_error("cannot create a socket"));
  const mode_t previous = umask(0077);
  const int bound = bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(previous);
  if (bound != 0 || ::listen(listen_fd_, 8) != 0) {
    return std::unexpected(system_error("cannot listen for later launches"));
  }
  listener_ = std::make_unique<Listener>(Listener{std::move(on_second_instance), listen_fd_});
  watch_id_ = g_unix_fd_add(listen_fd_, G_IO_IN, on_connection, listener_.get());
  return {};
}

}  // namespace corvane::platform::window
