// A TCP listener on the IPv4 loopback address with a port the system chooses, for the one page
// a browser is sent back to on this machine (the sign-in callback).
//
// The listener never blocks: it is polled. A connection it hands out is switched to blocking
// mode with read and write time-outs, so a silent peer costs at most the time-out. Nothing here
// starts a thread. A listener and its connections belong to one thread at a time.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "corvane/base/error.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::platform {

inline constexpr std::string_view k_loopback_socket_failed = "loopback_socket_failed";

class LoopbackConnection {
 public:
  LoopbackConnection(UniqueFd fd, const sockaddr_storage& peer) : fd_(std::move(fd)), peer_(peer) {}

  // An IPv4 peer whose first octet is 127, or the IPv6 peer ::1.
  bool peer_is_loopback() const;

  // Blocking mode with the given read and write time-outs.
  base::Result<void> set_blocking(std::chrono::milliseconds read_timeout,
                                  std::chrono::milliseconds write_timeout);

  // One read of at most `size` bytes: how many came (0 at the end of the stream), or the error
  // (a time-out among them).
  base::Result<std::size_t> read_some(char* data, std::size_t size);

  // Writes all of `bytes`; false when a write failed or timed out.
  bool write_all(std::string_view bytes);

 private:
  UniqueFd fd_;
  sockaddr_storage peer_{};
};

class LoopbackListener {
 public:
  // Bound to 127.0.0.1 with port 0, listening, non-blocking.
  static base::Result<LoopbackListener> bind_any_port();

  std::uint16_t port() const { return port_; }

  // A connection that is waiting, or nullopt when none is (also when one was dropped before it
  // could be taken, or a signal interrupted the call).
  base::Result<std::optional<LoopbackConnection>> accept_pending();

 private:
  LoopbackListener(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}

  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::platform
