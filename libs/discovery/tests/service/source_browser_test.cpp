// Opening a source in the browser and as a local folder, with recording openers.
#include <gtest/gtest.h>

#include "../support/discovery_fixture.hpp"

namespace corvane::discovery {
namespace source_browser_test {

using extension_runtime::SourceManagementCapability;
using source_providers::ProviderResult;
using source_providers::SavedSourceRecord;
using testing::DiscoveryTest;
using testing::provider_record;
using testing::RecordingOpener;
using testing::scripted_descriptor;
using testing::ScriptedProvider;

// Each test works on one source, which SetUp writes straight to the store. The service does not
// exist until a test calls build or build_with_openers, so service() must not be used before that.
class SourceBrowserTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    auto descriptor = scripted_descriptor("git-like");
    // Both capabilities are declared here; without them the service answers "source operation is
    // not supported", as the last test shows after resetting them.
    descriptor.management_capabilities = {
        {SourceManagementCapability::remote_address, SourceManagementCapability::local_directory}};
    provider_ = std::make_shared<ScriptedProvider>(descriptor);
    provider_->on_address = [](const SavedSourceRecord& source) -> ProviderResult<std::string> {
      return "https://example.test/" + source.provider_key;
    };
    // Records which path the service asked for and returns a made-up folder name built from the
    // source id. Nothing is created on disk, so a test can check the name but not read from it.
    provider_->on_prepare =
        [this](const SavedSourceRecord& source,
               const std::optional<std::string>& path) -> ProviderResult<std::string> {
      prepared_paths_.push_back(path);
      return "/cache/browse/" + source.source_id;
    };
    // Goes through the repository alone, which is why it can run before a service is built.
    // "abc123" comes back later as the revision of the prepared directory.
    source_ = seed_source("git-like", provider_record("repo", {"skills/a"}, "abc123"));
  }
  // May be called again within a test: the store and the seeded source stay, while the service and
  // both openers are replaced, so the recorded targets start empty again.
  void build_with_openers(std::optional<std::string> browser_failure = std::nullopt,
                          std::optional<std::string> directory_failure = std::nullopt) {
    build({provider_});
    browser_ = std::make_shared<RecordingOpener>(browser_failure);
    directory_ = std::make_shared<RecordingOpener>(directory_failure);
    // The with_ calls consume the service just built. The old object stays owned by service_ until
    // the new one is complete, and the assignment then destroys it.
    service_ = std::make_unique<DiscoveryService>(
        std::move(*service_).with_browser_opener(browser_).with_directory_opener(directory_));
  }
  // Takes the first item, so the source must have at least one; the sources seeded here have
  // exactly one path. An unknown source id gives an empty string.
  std::string item_of(const std::string& source_id) {
    for (const auto& source : present_sources()) {
      if (source.id == source_id) return source.items.front().id;
    }
    return {};
  }

  std::shared_ptr<ScriptedProvider> provider_;
  std::shared_ptr<RecordingOpener> browser_;
  std::shared_ptr<RecordingOpener> directory_;
  // One entry per prepare call, in call order; an empty optional means the whole source was asked
  // for.
  std::vector<std::optional<std::string>> prepared_paths_;
  std::string source_;
};

TEST_F(SourceBrowserTest, TheAddressIsOpenedInTheBrowserAndAnOpenerFailureIsRetryable) {
  build_with_openers();
  EXPECT_EQ(service().source_browser_address(source_).value_or(""), "https://example.test/repo");
  ASSERT_TRUE(service().open_source_browser(source_).has_value());
  // A single entry also shows that asking for the address above opened nothing.
  EXPECT_EQ(browser_->opened, std::vector<std::string>{"https://example.test/repo"});

  build_with_openers("source_browser_url_invalid");
  auto failed = service().open_source_browser(source_);
  ASSERT_FALSE(failed.has_value());
  ASSERT_NE(failed.error().provider_error(), nullptr);
  // The service sets the code and carries the opener's own message along as the detail; the last
  // argument marks the error as retryable.
  EXPECT_EQ(
      *failed.error().provider_error(),
      SourceProviderError::make("source_browser_open_failed", "source_browser_url_invalid", true));
}

// The source id does not exist, so getting "not supported" instead of "was not found" proves that
// the missing opener is noticed before the lookup.
TEST_F(SourceBrowserTest, WithoutOpenersNothingIsLookedUp) {
  build({provider_});
  EXPECT_EQ(service().open_source_browser("no-such-source").error().message(),
            "source operation is not supported: browser opening");
  EXPECT_EQ(service().open_source_directory("no-such-source", {}).error().message(),
            "source operation is not supported: directory opening");
}

TEST_F(SourceBrowserTest, ADirectoryIsPreparedAtTheSavedRevisionForTheSourceOrOneCandidate) {
  build_with_openers();
  auto whole = service().prepare_source_directory(source_, std::nullopt, {});
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(*whole, (PreparedDirectory{"/cache/browse/" + source_, "abc123"}));
  auto one = service().prepare_source_directory(source_, item_of(source_), {});
  ASSERT_TRUE(one.has_value());
  ASSERT_TRUE(service().open_source_directory(source_, {}).has_value());
  // Three preparations in order: the whole source, the one candidate by its relative path, and the
  // whole source again on behalf of open_source_directory.
  EXPECT_EQ(prepared_paths_, (std::vector<std::optional<std::string>>{
                                 std::nullopt, std::string("skills/a"), std::nullopt}));
  // Of those three, just the open call reaches the opener.
  EXPECT_EQ(directory_->opened, std::vector<std::string>{"/cache/browse/" + source_});

  const std::string other = seed_source("git-like", provider_record("other", {"b"}));
  // A candidate that exists but belongs to another source is refused, and the message names the
  // candidate's id, not the source's.
  auto foreign = service().prepare_source_directory(source_, item_of(other), {});
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().message(), "source was not found: " + item_of(other));

  // Preparing still succeeds here, so the error code asserted below can come from the opener
  // alone.
  build_with_openers(std::nullopt, "source_directory_missing");
  auto failed = service().open_source_directory(source_, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "source_directory_open_failed");
}

TEST_F(SourceBrowserTest, MissingCapabilitiesAndAvailabilityAreNamed) {
  // The three values are the available flag, a code and a message; the error text further down
  // ends with the message, not the code.
  provider_->descriptor_.availability = {false, "extension_disabled", "Extension is disabled"};
  build_with_openers();
  // The address does not look at availability.
  EXPECT_TRUE(service().source_browser_address(source_).has_value());
  EXPECT_EQ(service().prepare_source_directory(source_, std::nullopt, {}).error().message(),
            "source provider is not available: git-like: Extension is disabled");

  // Made available again, so that the missing capabilities are the one reason left for a refusal.
  provider_->descriptor_.availability = {true, {}, {}};
  provider_->descriptor_.management_capabilities.reset();
  build_with_openers();
  EXPECT_EQ(service().source_browser_address(source_).error().message(),
            "source operation is not supported: RemoteAddress");
  EXPECT_EQ(service().open_source_browser(source_).error().message(),
            "source operation is not supported: RemoteAddress");
  // The browser opener is present this time, so an empty record shows the capability was checked
  // before anything was opened.
  EXPECT_TRUE(browser_->opened.empty());
  EXPECT_EQ(service().prepare_source_directory(source_, std::nullopt, {}).error().message(),
            "source operation is not supported: LocalDirectory");

  // The record is stored although no provider is bound under this id. The source is therefore
  // found and the provider is what is missing, unlike the unknown id below.
  const std::string gone = seed_source("gone-extension", provider_record("g", {"x"}));
  EXPECT_EQ(service().source_browser_address(gone).error().message(),
            "source provider is not available: gone-extension");
  EXPECT_EQ(service().source_browser_address("f00d").error().message(),
            "source was not found: f00d");
}

}  // namespace source_browser_test
}  // namespace corvane::discovery
