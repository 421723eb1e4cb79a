#include "corvane/platform/window/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

namespace corvane::platform::window {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-instance-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Runs the default main loop until `done` is ready (bounded).
  template <typename T>
  bool pump_until(std::future<T>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, FALSE);
      if (std::chrono::steady_clock::now() > limit) return false;
    }
    return true;
  }

  std::filesystem::path folder;
};

TEST_F(SingleInstanceTest, SecondLaunchAsksTheFirstToShowItself) {
  auto first = SingleInstance::acquire(folder, "app");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE((*first)->is_primary());
  int shown = 0;
  ASSERT_TRUE((*first)->listen([&] { ++shown; }).has_value());

  auto second = SingleInstance::acquire(folder, "app");
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE((*second)->is_primary()) << "the lock excludes a second holder";
  auto notified = std::async(std::launch::async, [&] { return (*second)->notify_primary(); });
  ASSERT_TRUE(pump_until(notified));
  EXPECT_TRUE(notified.get().has_value());
  EXPECT_EQ(shown, 1);
}

TEST_F(SingleInstanceTest, LockIsFreedWhenTheFirstInstanceEnds) {
  {
    auto first = SingleInstance::acquire(folder, "app");
    ASSERT_TRUE((*first)->is_primary());
    ASSERT_TRUE((*first)->listen([] {}).has_value());
  }
  auto again = SingleInstance::acquire(folder, "app");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE((*again)->is_primary());
  EXPECT_TRUE((*again)->listen([] {}).has_value()) << "a stale socket does not block listening";
}

TEST_F(SingleInstanceTest, OtherMessagesDoNotShowTheWindow) {
  auto first = SingleInstance::acquire(folder, "app");
  int shown = 0;
  ASSERT_TRUE((*first)->listen([&] { ++shown; }).has_value());
  auto sent = std::async(std::launch::async, [&] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder / "app.sock").native();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (connected) (void)send(fd, "hello", 5, MSG_NOSIGNAL);
    char reply[8];
    ssize_t got = connected ? recv(fd, reply, sizeof reply, 0) : -1;
    close(fd);
    return got;
  });
  ASSERT_TRUE(pump_until(sent));
  EXPECT_EQ(sent.get(), 0) << "closed without an acknowledgement";
  EXPECT_EQ(shown, 0);
}

}  // namespace
}  // namespace corvane::platform::window
