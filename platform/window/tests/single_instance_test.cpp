#include "corvane/platform/window/single_instance.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace corvane::platform::window {
namespace single_instance_test {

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

  // A client of the socket that connects and says nothing; -1 when it could not connect
  // within a second (the listener takes no more waiting connections).
  int connect_silently() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "app.sock").native();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    do {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
      }
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < limit);
    return -1;
  }

  // Asks the first instance to show itself from a second one while the loop turns; the
  // answer, how long it took and the longest the loop went without a turn.
  struct Launch {
    base::Result<SingleInstance::Launch> answer;
    std::chrono::steady_clock::duration took{};
    std::chrono::steady_clock::duration longest_gap{};
  };
  Launch launch_while_turning() {
    struct Ticks {
      std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
      std::chrono::steady_clock::duration longest{};
    } ticks;
    const guint timer = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Ticks*>(data);
          const auto now = std::chrono::steady_clock::now();
          t->longest = std::max(t->longest, now - t->last);
          t->last = now;
          return G_SOURCE_CONTINUE;
        },
        &ticks);
    auto second = SingleInstance::acquire(folder, "app");
    Launch launch;
    const auto started = std::chrono::steady_clock::now();
    auto notified = std::async(std::launch::async, [&] { return (*second)->notify_primary(); });
    EXPECT_TRUE(pump_until(notified));
    launch.took = std::chrono::steady_clock::now() - started;
    launch.answer = notified.get();
    // The posted callback gets its turn.
    for (int i = 0; i < 50; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    g_source_remove(timer);
    launch.longest_gap = ticks.longest;
    return launch;
  }

  // Waits, the loop turning, for a later launch's answer: it handed over, and the first
  // instance was asked once to show its window.
  void expect_handed_over(std::future<base::Result<SingleInstance::Launch>>& notified,
                          const int& shown) {
    ASSERT_TRUE(pump_until(notified));
    const auto answer = notified.get();
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(*answer, SingleInstance::Launch::handed_over);
    for (int i = 0; i < 50 && shown == 0; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(shown, 1);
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
  const auto answer = notified.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, SingleInstance::Launch::handed_over);
  EXPECT_FALSE((*second)->is_primary());
  // The listener posts the request to the main loop, which may take its turn after the answer.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shown == 0 && std::chrono::steady_clock::now() < limit) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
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

// Local clients that connect and stay silent neither hold up the window thread nor keep a
// later launch waiting: the launch is answered at once and the loop keeps turning meanwhile.
TEST_F(SingleInstanceTest, SilentClientsDoNotKeepALaterLaunchWaiting) {
  auto first = SingleInstance::acquire(folder, "app");
  int shown = 0;
  ASSERT_TRUE((*first)->listen([&] { ++shown; }).has_value());
  std::vector<int> silent;
  for (int i = 0; i < 6; ++i) silent.push_back(connect_silently());
  for (int fd : silent) ASSERT_GE(fd, 0);
  const Launch launch = launch_while_turning();
  ASSERT_TRUE(launch.answer.has_value()) << launch.answer.error().message;
  EXPECT_EQ(*launch.answer, SingleInstance::Launch::handed_over);
  EXPECT_EQ(shown, 1);
  EXPECT_LT(launch.took, std::chrono::seconds(2)) << "the launch waited behind the silent clients";
  EXPECT_LT(launch.longest_gap, std::chrono::milliseconds(400)) << "the window thread was held up";

  // A silent client is let go of after a short time, without an answer.
  char byte = 0;
  const int fd = silent.front();
  timeval limit{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
  for (int each : silent) close(each);
}

// More silent clients than the listener follows at once: the oldest make room, and the launch
// after them is answered.
TEST_F(SingleInstanceTest, ACrowdOfSilentClientsDoesNotKeepALaunchOut) {
  auto first = SingleInstance::acquire(folder, "app");
  int shown = 0;
  ASSERT_TRUE((*first)->listen([&] { ++shown; }).has_value());
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(connect_silently());
  for (int fd : silent) EXPECT_GE(fd, 0);
  const Launch launch = launch_while_turning();
  EXPECT_TRUE(launch.answer.has_value()) << launch.answer.error().message;
  EXPECT_EQ(shown, 1);
  for (int fd : silent) {
    if (fd >= 0) close(fd);
  }
}

// The request may arrive in pieces; the launch is answered once it is whole.
TEST_F(SingleInstanceTest, ARequestSentInPiecesIsAnswered) {
  auto first = SingleInstance::acquire(folder, "app");
  int shown = 0;
  ASSERT_TRUE((*first)->listen([&] { ++shown; }).has_value());
  auto sent = std::async(std::launch::async, [&] {
    const int fd = connect_silently();
    if (fd < 0) return std::string("not connected");
    (void)send(fd, "sh", 2, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)send(fd, "ow\n", 3, MSG_NOSIGNAL);
    char reply[8] = {};
    const ssize_t got = recv(fd, reply, sizeof reply, 0);
    close(fd);
    return got > 0 ? std::string(reply, static_cast<std::size_t>(got)) : std::string();
  });
  ASSERT_TRUE(pump_until(sent));
  EXPECT_EQ(sent.get(), "ok\n");
  for (int i = 0; i < 50 && shown == 0; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(shown, 1);
}

// A runtime folder deeper than a socket address holds (a long home's cache folder when the
// desktop sets no runtime folder): the first instance still listens there, and a later launch
// finds it.
TEST_F(SingleInstanceTest, AFolderLongerThanASocketAddressStillHandsOver) {
  const auto deep =
      folder / std::string(60, 'a') / "Zoë O'Brien $(x) [王] 🙂" / std::string(60, 'b');
  ASSERT_GT(deep.native().size(), sizeof(sockaddr_un{}.sun_path));
  auto first = SingleInstance::acquire(deep, "app.corvane.desktop");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  int shown = 0;
  const auto listening = (*first)->listen([&] { ++shown; });
  ASSERT_TRUE(listening.has_value()) << listening.error().message;
  EXPECT_TRUE(std::filesystem::exists(deep / "app.corvane.desktop.sock"));

  auto second = SingleInstance::acquire(deep, "app.corvane.desktop");
  auto notified = std::async(std::launch::async, [&] { return (*second)->notify_primary(); });
  expect_handed_over(notified, shown);
  first->reset();
  EXPECT_FALSE(std::filesystem::exists(deep / "app.corvane.desktop.sock"));
}

// A launch while the first instance starts, before it listens, is answered once it does.
TEST_F(SingleInstanceTest, ALaunchWhileTheFirstStartsIsAnsweredOnceItListens) {
  auto first = SingleInstance::acquire(folder, "app");
  auto second = SingleInstance::acquire(folder, "app");
  auto notified = std::async(std::launch::async, [&] { return (*second)->notify_primary(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int shown = 0;
  ASSERT_TRUE((*first)->listen([&] { ++shown; }).has_value());
  expect_handed_over(notified, shown);
}

// An instance that is quitting answers no launch: a launch meanwhile waits for it to end and
// becomes the first instance itself, or gives up after its limit while the first still holds on.
TEST_F(SingleInstanceTest, ALaunchWhileTheFirstQuitsStartsOnceItHasEnded) {
  int shown = 0;
  auto first = SingleInstance::acquire(folder, "app");
  ASSERT_TRUE((*first)->listen([&] { ++shown; }).has_value());
  (*first)->stop_listening();
  EXPECT_FALSE(std::filesystem::exists(folder / "app.sock"));

  auto impatient = SingleInstance::acquire(folder, "app");
  const auto refused = (*impatient)->notify_primary(std::chrono::milliseconds(200));
  EXPECT_FALSE(refused.has_value()) << "the first instance still holds the lock";
  EXPECT_FALSE((*impatient)->is_primary());

  auto second = SingleInstance::acquire(folder, "app");
  auto notified = std::async(std::launch::async,
                             [&] { return (*second)->notify_primary(std::chrono::seconds(10)); });
  EXPECT_EQ(notified.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the launch waits while the first instance ends";
  first->reset();
  const auto answer = notified.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, SingleInstance::Launch::first);
  EXPECT_TRUE((*second)->is_primary());
  EXPECT_EQ(shown, 0);

  // It is the first instance now: it listens, and a later launch hands over to it.
  int shown_again = 0;
  ASSERT_TRUE((*second)->listen([&] { ++shown_again; }).has_value());
  auto third = SingleInstance::acquire(folder, "app");
  EXPECT_FALSE((*third)->is_primary());
  auto handed = std::async(std::launch::async, [&] { return (*third)->notify_primary(); });
  ASSERT_TRUE(pump_until(handed));
  const auto third_answer = handed.get();
  ASSERT_TRUE(third_answer.has_value()) << third_answer.error().message;
  EXPECT_EQ(*third_answer, SingleInstance::Launch::handed_over);
}

// An instance that ends with a launch's answer still queued on the loop does not run it.
TEST_F(SingleInstanceTest, AnAnswerQueuedWhenTheInstanceEndsIsDropped) {
  int shown = 0;
  {
    auto first = SingleInstance::acquire(folder, "app");
    ASSERT_TRUE((*first)->listen([&] { ++shown; }).has_value());
    auto second = SingleInstance::acquire(folder, "app");
    // The loop is not turned, so the answer stays queued.
    EXPECT_TRUE((*second)->notify_primary().has_value());
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(shown, 0);
}

}  // namespace single_instance_test
}  // namespace corvane::platform::window
