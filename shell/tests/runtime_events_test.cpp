/*
 * Checks which named events the sinks send through the shell to the platform, in what order and
 * with what JSON. The fixture joins a fake platform, a shell and the sinks made from it; a test
 * calls a sink and at once reads back what the platform recorded. Payloads are parsed where a few
 * keys matter and compared as whole text where the test fixes the exact form.
 */
#include "corvane/shell/runtime_events.hpp"

#include <gtest/gtest.h>

#include "corvane/json/reader.hpp"
#include "corvane/shell/desktop_shell.hpp"
#include "support/fake_platform.hpp"

namespace corvane::shell {
namespace runtime_events_test {

using testing::EmittedEvent;
using testing::FakePlatform;

class RuntimeEvents : public ::testing::Test {
 protected:
  // The same record for each state, except that only a running one is cancellable.
  persistence::SourceOperationRecord operation(persistence::SourceOperationState state) {
    persistence::SourceOperationRecord record;
    record.id = "op-1";
    record.kind = persistence::SourceOperationKind::add_source;
    record.state = state;
    record.provider_id = "local-directory";
    record.cancellable = state == persistence::SourceOperationState::running;
    return record;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& event : platform.events()) out.push_back(event.name);
    return out;
  }

  // The order of these three matters: the shell is built on the platform and the sinks on the
  // shell, and they are destroyed in reverse.
  FakePlatform platform;
  DesktopShell shell{platform, ShellOptions{}};
  RuntimeEventSinks sinks = make_runtime_event_sinks(shell);
};

TEST_F(RuntimeEvents, ARunningOperationIsProgressAndAnEndedOneIsCompletedThenInvalidated) {
  sinks.discovery->publish_status(operation(persistence::SourceOperationState::running));
  ASSERT_EQ(names(), std::vector<std::string>{"discovery://progress"});
  auto progress = json::parse_value(platform.events()[0].payload);
  ASSERT_TRUE(progress.has_value()) << platform.events()[0].payload;
  EXPECT_EQ(progress->find("phase")->as_string(), "started");
  EXPECT_EQ(progress->find("operation")->find("id")->as_string(), "op-1");
  EXPECT_EQ(progress->find("operation")->find("state")->as_string(), "running");

  // Drops the progress event so that the indexes below start at zero.
  platform.clear_events();
  for (auto state :
       {persistence::SourceOperationState::completed, persistence::SourceOperationState::partial,
        persistence::SourceOperationState::failed, persistence::SourceOperationState::cancelled}) {
    // Partial, failed and cancelled count as ended just like completed; the event name does not
    // tell them apart.
    sinks.discovery->publish_status(operation(state));
  }
  const auto events = platform.events();
  // Four ended states with two events each make eight: the pair for `completed` is at 0 and 1, the
  // one for `cancelled` at 6 and 7.
  ASSERT_EQ(events.size(), 8u);
  for (std::size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].name, "discovery://completed");
    // Here the operation is the payload itself, so `id` is at the top level; the progress payload
    // nests it under `operation`.
    EXPECT_EQ(json::parse_value(events[i].payload)->find("id")->as_string(), "op-1");
    EXPECT_EQ(events[i + 1],
              (EmittedEvent{"discovery://invalidated", R"({"query":"discovery_snapshot"})"}));
  }
}

TEST_F(RuntimeEvents, APreviewBatchReachesThePage) {
  discovery::PreviewEvent event;
  event.operation_id = "op-1";
  event.sequence = 3;
  event.provider_id = "local-directory";
  event.source.source_id = "source-1";
  event.source.items.push_back({"item-1", "pdf", "skill", "pdf", std::string("Reads PDFs.")});
  sinks.discovery->publish_preview(event);
  // Comparing the whole list also shows that a preview sends no invalidation along with it.
  ASSERT_EQ(names(), std::vector<std::string>{"discovery://preview"});
  auto payload = json::parse_value(platform.events()[0].payload);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->find("operationId")->as_string(), "op-1");
  EXPECT_EQ(payload->find("sequence")->as_unsigned(), 3u);
}

TEST_F(RuntimeEvents, ADescriptionAnnouncementNamesTheItemThenInvalidatesDiscovery) {
  sinks.descriptions->emit_description_translation_invalidated("draft", "item-1");
  EXPECT_EQ(platform.events(),
            (std::vector<EmittedEvent>{
                {"discovery://description-translation-invalidated",
                 R"({"operationId":"draft","itemId":"item-1"})"},
                {"discovery://invalidated", R"({"query":"discovery_snapshot"})"}}));
}

// The draft was saved whatever became of its announcement: one that fails on its way out is
// dropped, the invalidation after it still goes, and nothing reaches the operation that saved it.
TEST_F(RuntimeEvents, ADescriptionAnnouncementThatFailsStillInvalidatesDiscovery) {
  // Only the event of this name throws, so the invalidation that follows can still be recorded.
  platform.throw_on_event = "discovery://description-translation-invalidated";
  EXPECT_NO_THROW(sinks.descriptions->emit_description_translation_invalidated("draft", "item-1"));
  // The failed event leaves no record, so the list holds the invalidation alone.
  EXPECT_EQ(platform.events(), (std::vector<EmittedEvent>{{"discovery://invalidated",
                                                           R"({"query":"discovery_snapshot"})"}}));
}

}  // namespace runtime_events_test
}  // namespace corvane::shell
