/*
 * Runs the git startup forwarder on its own thread over a scripted queue of events, then compares
 * everything the fake platform recorded with the exact expected sequence.
 */
#include "corvane/shell/git_startup_events.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "corvane/shell/desktop_shell.hpp"
#include "support/fake_platform.hpp"

namespace corvane::shell {
namespace git_startup_events_test {

using testing::EmittedEvent;

class QueuedEvents final : public GitStartupEventReceiver {
 public:
  explicit QueuedEvents(std::deque<GitStartupEvent> events) : events_(std::move(events)) {}
  // Never blocks: events come out in queue order, and once the queue is empty each further call
  // returns nullopt.
  std::optional<GitStartupEvent> receive() override {
    if (events_.empty()) return std::nullopt;  // the prerequisite dropped its end
    auto event = events_.front();
    events_.pop_front();
    return event;
  }

 private:
  std::deque<GitStartupEvent> events_;
};

TEST(GitStartupEvents, ForwardsEachEventAndInvalidatesOnlyWhenGitChanged) {
  testing::FakePlatform platform;
  DesktopShell shell(platform, ShellOptions{});
  QueuedEvents events(
      {{3, GitStartupEvent::Kind::progress, false}, {4, GitStartupEvent::Kind::completed, true}});
  // The lambda borrows locals by reference, so the join must come before they are read or
  // destroyed.
  std::thread forwarder([&] { git_startup_event_forwarder(shell, events); });
  forwarder.join();  // ends by itself when the channel closes
  // Order counts: revision 3 yields one message, while revision 4, with gitChanged true, yields
  // its own and then two invalidations.
  EXPECT_EQ(platform.events(),
            (std::vector<EmittedEvent>{
                {"startup://git", R"({"revision":3,"kind":"progress","gitChanged":false})"},
                {"startup://git", R"({"revision":4,"kind":"completed","gitChanged":true})"},
                {"discovery://invalidated", R"({"query":"discovery_snapshot"})"},
                {"skills://invalidated", R"({"query":"skills_snapshot"})"}}));
}

}  // namespace git_startup_events_test
}  // namespace corvane::shell
