#include "corvane/platform/net/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::platform {
namespace {

std::unexpected<base::Error> socket_failure(const char* call, int error) {
  return std::unexpected(base::Error{std::string(k_loopback_socket_failed),
                                     std::string(call) + ": " + os_error_text(error)});
}

timeval to_timeval(std::chrono::milliseconds value) {
  timeval out{};
  out.tv_sec = static_cast<time_t>(value.count() / 1000);
  // tv_usec must stay below one million, so whole seconds are split off first: 1500 ms becomes 1 s
  // and 500000 us.
  out.tv_usec = static_cast<suseconds_t>((value.count() % 1000) * 1000);
  return out;
}

}  // namespace

bool LoopbackConnection::peer_is_loopback() const {
  if (peer_.ss_family == AF_INET) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(&peer_);
    return (ntohl(address->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer_.ss_family == AF_INET6) {
    const auto* address = reinterpret_cast<const sockaddr_in6*>(&peer_);
    return IN6_IS_ADDR_LOOPBACK(&address->sin6_addr);
  }
  return false;
}

base::Result<void> LoopbackConnection::set_blocking(std::chrono::milliseconds read_timeout,
                                                    std::chrono::milliseconds write_timeout) {
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return socket_failure("fcntl", errno);
  }
  const timeval read = to_timeval(read_timeout);
  const timeval write = to_timeval(write_timeout);
  // Each limit covers a single recv or send, not a whole exchange. When it runs out the call fails
  // with EAGAIN, which read_some returns as an error and write_all as false.
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &read, sizeof read) != 0 ||
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &write, sizeof write) != 0) {
    return socket_failure("setsockopt", errno);
  }
  return {};
}

base::Result<std::size_t> LoopbackConnection::read_some(char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), data, size, 0);
    // Zero is a result, not an error: the peer has finished sending.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return socket_failure("recv", errno);
  }
}

bool LoopbackConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // A peer that went away must not end the process with SIGPIPE.
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // send may take only part of the bytes: if 600 of 1000 went out, the next round sends the
    // other 400.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

base::Result<LoopbackListener> LoopbackListener::bind_any_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return socket_failure("socket", errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return socket_failure("bind", errno);
  }
  if (::listen(fd.get(), 16) != 0) return socket_failure("listen", errno);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return socket_failure("getsockname", errno);
  }
  return LoopbackListener(std::move(fd), ntohs(bound.sin_port));
}

base::Result<std::optional<LoopbackConnection>> LoopbackListener::accept_pending() {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // Accepted sockets do not inherit O_NONBLOCK on Linux; the connection sets its own mode.
  const int raw = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (raw < 0) {
    // No connection waiting, a signal, or a client that gave up before being accepted: the
    // listener still works, so the caller can just poll again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      return std::optional<LoopbackConnection>();
    }
    return socket_failure("accept4", errno);
  }
  return std::optional<LoopbackConnection>(LoopbackConnection(UniqueFd(raw), peer));
}

}  // namespace corvane::platform
