#include "corvane/platform/window/single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::platform::window {
namespace {

constexpr std::string_view k_show_request = "show\n";
constexpr std::string_view k_acknowledgement = "ok\n";
// How long one later launch may take to say what it wants, and how many are listened to at
// once. A launch sends its request as soon as it is connected.
constexpr std::chrono::milliseconds k_peer_time_limit{500};
constexpr std::size_t k_pending_peer_limit = 32;

base::Error system_error(std::string_view what) {
  return base::Error{"single_instance", std::string(what) + ": " + std::strerror(errno)};
}

// The address of the socket file. A path longer than an address holds (a deep home, a long
// runtime folder) is reached through a descriptor of its folder instead, "/proc/self/fd/N/name",
// which names the same file; the descriptor stays open while the address is in use.
class SocketAddress {
 public:
  static base::Result<SocketAddress> of(const std::filesystem::path& path) {
    SocketAddress made;
    made.address_.sun_family = AF_UNIX;
    std::string shown = path.native();
    if (shown.size() >= sizeof made.address_.sun_path) {
      made.folder_fd_ = open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (made.folder_fd_ < 0)
        return std::unexpected(system_error("cannot open the instance folder"));
      shown = "/proc/self/fd/" + std::to_string(made.folder_fd_) + "/" + path.filename().native();
      if (shown.size() >= sizeof made.address_.sun_path) {
        return base::make_error("single_instance", "the socket path is too long");
      }
    }
    std::memcpy(made.address_.sun_path, shown.c_str(), shown.size());
    return made;
  }

  SocketAddress() = default;
  SocketAddress(SocketAddress&& other) noexcept
      : address_(other.address_), folder_fd_(std::exchange(other.folder_fd_, -1)) {}
  SocketAddress& operator=(SocketAddress&&) = delete;
  ~SocketAddress() {
    if (folder_fd_ >= 0) close(folder_fd_);
  }

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }

 private:
  sockaddr_un address_{};
  int folder_fd_ = -1;
};

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

}  // namespace

namespace single_instance_detail {

// What the main loop runs for a later launch. The listener's thread posts it; it is let go
// of on the main loop, where the instance also ends, so a post that is still queued when the
// instance goes finds it switched off instead of gone.
struct SecondInstanceCallback {
  std::function<void()> run;
  std::atomic<bool> live{true};
};

// A later launch being listened to: what it sent so far and until when it may take.
struct Peer {
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::string received;
};

}  // namespace single_instance_detail

using single_instance_detail::Peer;
using single_instance_detail::SecondInstanceCallback;

// Later launches are read on a thread of their own, never on the window thread: a local
// client that connects and stays silent holds only its own slot, for a short time, and the
// window goes on drawing and answering meanwhile.
struct SingleInstance::Listener {
  int listen_fd = -1;
  int wake_fd = -1;
  GMainContext* context = nullptr;
  std::shared_ptr<SecondInstanceCallback> callback;
  std::thread thread;

  void serve();
  // False when the system refused to hand over a waiting connection (out of descriptors).
  bool accept_peers(std::vector<Peer>& peers) const;
  void post_second_instance() const;
};

namespace {

gboolean run_second_instance(gpointer data) {
  auto* callback = static_cast<std::shared_ptr<SecondInstanceCallback>*>(data);
  if ((*callback)->live.load()) (*callback)->run();
  return G_SOURCE_REMOVE;
}

void release_second_instance(gpointer data) {
  delete static_cast<std::shared_ptr<SecondInstanceCallback>*>(data);
}

void close_peer(Peer& peer) {
  if (peer.fd >= 0) close(peer.fd);
  peer.fd = -1;
}

// Reads what `peer` has sent; true when the exchange is over (answered or refused).
bool read_peer(Peer& peer, bool& asked) {
  char buffer[16];
  const std::size_t room = k_show_request.size() + 1 - peer.received.size();
  const ssize_t got = recv(peer.fd, buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
  if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  if (got == 0) return true;
  peer.received.append(buffer, static_cast<std::size_t>(got));
  if (peer.received == k_show_request) {
    (void)send(peer.fd, k_acknowledgement.data(), k_acknowledgement.size(),
               MSG_NOSIGNAL | MSG_DONTWAIT);
    asked = true;
    return true;
  }
  // Anything that is not the start of the request ends the exchange at once.
  return !k_show_request.starts_with(peer.received);
}

}  // namespace

// Always as a source of the loop, which runs it on the loop's own thread (an invoke could run
// it right here while the loop is between two turns).
void SingleInstance::Listener::post_second_instance() const {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_second_instance,
                        new std::shared_ptr<SecondInstanceCallback>(callback),
                        release_second_instance);
  g_source_attach(source, context);
  g_source_unref(source);
}

bool SingleInstance::Listener::accept_peers(std::vector<Peer>& peers) const {
  for (;;) {
    const int peer = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const bool same_user = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
                           credentials.uid == getuid();
    if (!same_user) {
      close(peer);
      continue;
    }
    // Past the table's size the one waiting longest makes room: a crowd of silent clients
    // cannot keep out the launch that comes after them.
    if (peers.size() >= k_pending_peer_limit) {
      close_peer(peers.front());
      peers.erase(peers.begin());
    }
    peers.push_back(Peer{peer, std::chrono::steady_clock::now() + k_peer_time_limit, {}});
  }
}

void SingleInstance::Listener::serve() {
  using Clock = std::chrono::steady_clock;
  std::vector<Peer> peers;
  std::vector<pollfd> watched;
  // After a refused accept the listener rests a moment rather than spin on a connection it
  // cannot take.
  Clock::time_point listen_again = Clock::now();
  for (;;) {
    auto now = Clock::now();
    const bool listening = now >= listen_again;
    watched.clear();
    watched.push_back(pollfd{wake_fd, POLLIN, 0});
    watched.push_back(pollfd{listening ? listen_fd : -1, POLLIN, 0});
    Clock::time_point wake = listening ? Clock::time_point::max() : listen_again;
    for (const Peer& peer : peers) {
      watched.push_back(pollfd{peer.fd, POLLIN, 0});
      wake = std::min(wake, peer.deadline);
    }
    int wait = -1;
    if (wake != Clock::time_point::max()) {
      wait = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count()));
    }
    if (poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR) break;
    if (watched[0].revents != 0) break;
    now = Clock::now();
    std::vector<Peer> kept;
    kept.reserve(peers.size());
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      bool asked = false;
      bool over = watched[i + 2].revents != 0 && read_peer(peer, asked);
      if (!over && now >= peer.deadline) over = true;
      if (over) {
        close_peer(peer);
        if (asked) post_second_instance();
      } else {
        kept.push_back(std::move(peer));
      }
    }
    peers = std::move(kept);
    if (watched[1].revents != 0 && !accept_peers(peers)) {
      listen_again = now + std::chrono::milliseconds(100);
    }
  }
  for (Peer& peer : peers) close_peer(peer);
}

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
  return std::unique_ptr<SingleInstance>(
      new SingleInstance(folder / (name + ".sock"), lock_path, fd));
}

SingleInstance::SingleInstance(std::filesystem::path socket_path, std::filesystem::path lock_path,
                               int lock_fd)
    : socket_path_(std::move(socket_path)), lock_path_(std::move(lock_path)), lock_fd_(lock_fd) {}

SingleInstance::~SingleInstance() {
  stop_listening();
  if (lock_fd_ >= 0) close(lock_fd_);
}

void SingleInstance::stop_listening() {
  if (listener_) {
    const std::uint64_t one = 1;
    (void)!write(listener_->wake_fd, &one, sizeof one);
    if (listener_->thread.joinable()) listener_->thread.join();
    listener_->callback->live = false;
    close(listener_->wake_fd);
    listener_.reset();
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    unlink(socket_path_.c_str());
  }
}

namespace {

// One request to show the window; true when the running instance acknowledged it.
base::Result<bool> ask_to_show(const SocketAddress& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_error("cannot create a socket"));
  if (connect(fd, address.get(), address.size()) != 0) {
    close(fd);
    return false;
  }
  set_timeouts(fd, std::chrono::milliseconds(5000));
  char reply[8] = {};
  const bool sent = send(fd, k_show_request.data(), k_show_request.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(k_show_request.size());
  const ssize_t got = sent ? recv(fd, reply, sizeof reply, 0) : -1;
  close(fd);
  return got == static_cast<ssize_t>(k_acknowledgement.size()) &&
         std::string_view(reply, static_cast<std::size_t>(got)) == k_acknowledgement;
}

}  // namespace

base::Result<SingleInstance::Launch> SingleInstance::notify_primary(
    std::chrono::milliseconds ending_limit) {
  if (is_primary()) return Launch::first;
  auto address = SocketAddress::of(socket_path_);
  if (!address) return std::unexpected(address.error());
  const int fd = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error("cannot open the instance lock"));
  // The first instance listens a moment after it takes the lock, and stops listening as soon
  // as it begins to quit; either way this launch waits for one of the two.
  const auto deadline = std::chrono::steady_clock::now() + ending_limit;
  for (;;) {
    auto asked = ask_to_show(*address);
    if (!asked) {
      close(fd);
      return std::unexpected(asked.error());
    }
    if (*asked) {
      close(fd);
      return Launch::handed_over;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock_fd_ = fd;
      return Launch::first;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      auto failed = system_error("cannot lock the instance lock");
      close(fd);
      return std::unexpected(failed);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return base::make_error("single_instance", "the running instance did not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

base::Result<void> SingleInstance::listen(std::function<void()> on_second_instance) {
  if (!is_primary()) return base::make_error("single_instance", "not the first instance");
  auto address = SocketAddress::of(socket_path_);
  if (!address) return std::unexpected(address.error());
  // We hold the lock, so a socket left here belongs to an instance that has ended.
  unlink(socket_path_.c_str());
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return std::unexpected(system_error("cannot create a socket"));
  const mode_t previous = umask(0077);
  const int bound = bind(listen_fd_, address->get(), address->size());
  umask(previous);
  if (bound != 0 || ::listen(listen_fd_, 8) != 0) {
    return std::unexpected(system_error("cannot listen for later launches"));
  }
  auto listener = std::make_unique<Listener>();
  listener->listen_fd = listen_fd_;
  listener->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listener->wake_fd < 0) return std::unexpected(system_error("cannot create an event"));
  listener->context = g_main_context_default();
  listener->callback = std::make_shared<SecondInstanceCallback>();
  listener->callback->run = std::move(on_second_instance);
  try {
    listener->thread = std::thread([raw = listener.get()] { raw->serve(); });
  } catch (const std::system_error&) {
    close(listener->wake_fd);
    return base::make_error("single_instance", "cannot start listening for later launches");
  }
  listener_ = std::move(listener);
  return {};
}

}  // namespace corvane::platform::window
