// Product information and the feedback mail through the dispatcher: both answer without a
// runtime, and the mail opens in the interface language the settings and the page decide.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"
#include "corvane/shell/system/maintenance.hpp"

namespace corvane::shell {
namespace maintenance_commands_test {

using testing::CallRecord;
using testing::CommandHarness;

// The harness starts with no runtime built. The last call shows that this still holds after
// product information has answered, because skills_snapshot, which needs a runtime, is refused
// with runtime_initializing.
TEST(MaintenanceCommands, ProductInformationAnswersBeforeTheRuntimeExists) {
  CommandHarness harness;
  CallRecord information = harness.call("product_information", "{}");
  ASSERT_TRUE(information.resolved) << information.json;
  // The expected name, version and link are read from the same product configuration instead of
  // being written out here, so a new release does not break the test.
  auto configuration = read_product_configuration();
  ASSERT_TRUE(configuration.has_value());
  json::Value value = information.value();
  EXPECT_EQ(value.find("platform")->as_string(), "linux");
  EXPECT_EQ(value.find("name")->as_string(), configuration->name);
  EXPECT_EQ(value.find("version")->as_string(), configuration->version);
  EXPECT_TRUE(value.find("updateCheckAvailable")->as_bool());
  ASSERT_TRUE(configuration->feedback_link.has_value());
  EXPECT_EQ(value.find("links")->find("feedback")->as_string(), *configuration->feedback_link);
  EXPECT_TRUE(information.events.empty());
  EXPECT_EQ(harness.call("skills_snapshot", "{}").code(), "runtime_initializing");
}

TEST(MaintenanceCommands, TheFeedbackMailFollowsTheLanguageTheDesktopResolved) {
  CommandHarness harness;
  auto configuration = read_product_configuration();
  ASSERT_TRUE(configuration.has_value());
  const std::string link = *configuration->feedback_link;

  // "system" until the page reports one: the shell's own language, here Chinese.
  CallRecord opened = harness.call("open_maintenance", R"({"target":"feedback"})");
  ASSERT_TRUE(opened.resolved) << opened.json;
  EXPECT_EQ(opened.json, "null");
  ASSERT_EQ(harness.platform().opened.size(), 1u);
  // Only the start of the address is compared: the configured link and the first encoded bytes of
  // the subject. The rest of the mail can change without touching this test.
  EXPECT_TRUE(harness.platform().opened[0].starts_with(link + "?subject=%E3%80%90"))
      << harness.platform().opened[0];

  // Written straight into the state, which is the value a sync_desktop_language call would
  // otherwise set. No runtime is needed for it.
  harness.shell().state()->tray_language.value = "en";
  ASSERT_TRUE(harness.call("open_maintenance", R"({"target":"feedback"})").resolved);
  ASSERT_EQ(harness.platform().opened.size(), 2u);
  EXPECT_TRUE(harness.platform().opened[1].starts_with(link + "?subject=%5BFeedback%5D%20"))
      << harness.platform().opened[1];

  // The switch stays on for the rest of the test, so the count taken after this failure is the
  // baseline for the rejected target below.
  harness.platform().fail_open = true;
  CallRecord failed = harness.call("open_maintenance", R"({"target":"feedback"})");
  EXPECT_EQ(failed.code(), "maintenance_open_failed");
  const std::size_t tried = harness.platform().opened.size();

  // An unknown target is refused while the arguments are read. The answer is then a bare JSON
  // string, not an object with a code, which is why the text starts with an escaped quote.
  CallRecord other = harness.call("open_maintenance", R"({"target":"website"})");
  EXPECT_TRUE(other.json.starts_with("\"invalid args `target` for command `open_maintenance`"))
      << other.json;
  EXPECT_EQ(harness.platform().opened.size(), tried) << "nothing was opened";
}

}  // namespace maintenance_commands_test
}  // namespace corvane::shell
