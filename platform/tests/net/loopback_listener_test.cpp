#include "corvane/platform/net/loopback_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::platform {
namespace loopback_listener_test {

using namespace std::chrono_literals;

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// A connection the listener already queued; accept_pending may have to be asked again while
// the kernel finishes the handshake.
LoopbackConnection accept_one(LoopbackListener& listener) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    auto accepted = listener.accept_pending();
    EXPECT_TRUE(accepted);
    if (accepted && *accepted) return std::move(**accepted);
    ::usleep(1000);
  }
  ADD_FAILURE() << "no connection";
  std::abort();
}

TEST(LoopbackListenerTest, ListensOnTheLoopbackAddressWithAChosenPort) {
  auto listener = LoopbackListener::bind_any_port();
  ASSERT_TRUE(listener);
  EXPECT_NE(listener->port(), 0);
  // Nothing is waiting: the call answers at once.
  auto none = listener->accept_pending();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto other = LoopbackListener::bind_any_port();
  ASSERT_TRUE(other);
  EXPECT_NE(other->port(), listener->port());
}

TEST(LoopbackListenerTest, AConnectionIsReadAndWrittenWithItsTimeouts) {
  auto listener = LoopbackListener::bind_any_port();
  ASSERT_TRUE(listener);
  UniqueFd client = connect_to(listener->port());
  LoopbackConnection connection = accept_one(*listener);
  EXPECT_TRUE(connection.peer_is_loopback());
  ASSERT_TRUE(connection.set_blocking(50ms, 50ms));

  // Silent peer: the read gives up after its time-out instead of blocking.
  char buffer[16];
  auto silent = connection.read_some(buffer, sizeof buffer);
  EXPECT_FALSE(silent);

  ASSERT_EQ(::send(client.get(), "GET /", 5, 0), 5);
  auto got = connection.read_some(buffer, sizeof buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer, *got), "GET /");
  EXPECT_TRUE(connection.write_all("HTTP/1.1 400 Bad Request\r\n\r\n"));
  char answer[64];
  const ssize_t read = ::recv(client.get(), answer, sizeof answer, 0);
  EXPECT_EQ(std::string(answer, static_cast<std::size_t>(read)),
            "HTTP/1.1 400 Bad Request\r\n\r\n");

  client.reset();
  auto end = connection.read_some(buffer, sizeof buffer);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
  // Writing to a peer that is gone fails instead of raising SIGPIPE.
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) failed = !connection.write_all(std::string(4096, 'x'));
  EXPECT_TRUE(failed);
}

}  // namespace loopback_listener_test
}  // namespace corvane::platform
