// Discovering sources with a provider that finds them by itself.
#include <gtest/gtest.h>

#include "../support/discovery_fixture.hpp"
#include "corvane/content_contracts/identifiers.hpp"

namespace corvane::discovery {
namespace discover_sources_test {

using persistence::SourceOperationKind;
using persistence::SourceOperationState;
using source_providers::DiscoveryOutcome;
using source_providers::DiscoveryScope;
using source_providers::ProviderResult;
using testing::DiscoveryTest;
using testing::provider_record;
using testing::scripted_descriptor;
using testing::ScriptedProvider;

// The scripted provider stands in for one that can discover sources. A test sets `on_discover` or
// narrows the descriptor first and then calls `build`, which hands the provider to the service
// under test.
class DiscoverSourcesTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    provider_ = std::make_shared<ScriptedProvider>(scripted_descriptor("history-like"));
  }
  // Source ids are derived from the provider id and the key, so a test can look up a source it
  // never seeded. The id here must match the one given to the descriptor in `SetUp`.
  std::string id_of(const std::string& key) {
    return content_contracts::source_id("history-like", key);
  }

  std::shared_ptr<ScriptedProvider> provider_;
};

TEST_F(DiscoverSourcesTest, OnlySourcesWithCandidatesOrAlreadyStoredAreRecorded) {
  const std::string stored_empty = seed_source("history-like", provider_record("stored", {"old"}));
  const std::string untouched = seed_source("history-like", provider_record("untouched", {"u"}));
  // Stays empty unless the provider is called, so it shows both that the call happened and which
  // scope arrived.
  std::optional<DiscoveryScope> asked;
  provider_->on_discover = [&](const DiscoveryScope& scope, auto&) {
    asked = scope;
    DiscoveryOutcome outcome;
    // Four records for three keys. "found" is new and has candidates, "stored" is already saved,
    // and "empty" is neither, so 4 are reported but only 2 are processed.
    outcome.records = {provider_record("found", {"a", "b"}), provider_record("empty", {}),
                       provider_record("stored", {}), provider_record("found", {"a"})};
    // A problem inside a successful outcome does not stop the discovery. It is counted as an error
    // and listed in the diagnostics while the records are still written.
    outcome.problems = {SourceProviderError::make("history_unreadable", "one index failed", true)};
    return outcome;
  };
  build({provider_});
  auto discovered =
      service().discover_sources({"history-like", std::string("/projects")}, token_, 5);
  ASSERT_TRUE(discovered.has_value()) << discovered.error().error.message();
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(std::get<DiscoveryScope::Directory>(asked->value).path, "/projects");
  EXPECT_EQ(discovered->reported, 4u);
  EXPECT_EQ(discovered->processed, 2u);
  EXPECT_EQ(discovered->errors, 1u);
  EXPECT_TRUE(discovered->updates.empty());
  ASSERT_EQ(discovered->diagnostics.size(), 1u);

  // The later record of a repeated source wins; the stored source lost its candidates.
  auto found = present_source(id_of("found"));
  ASSERT_TRUE(found.has_value());
  // The first "found" record had a and b, the later one only a. One item means the records replace
  // each other and are not merged.
  ASSERT_EQ(found->items.size(), 1u);
  EXPECT_FALSE(present_source(id_of("empty")).has_value());
  auto emptied = present_source(stored_empty);
  ASSERT_TRUE(emptied.has_value());
  EXPECT_TRUE(emptied->items.empty());
  // A discovery does not retire what it leaves out: this source was not reported at all and keeps
  // its item.
  EXPECT_EQ(present_source(untouched)->items.size(), 1u);

  const auto last = parts_->events->statuses().back();
  EXPECT_EQ(last.kind, SourceOperationKind::discover_sources);
  // Sources written and one problem reported.
  EXPECT_EQ(last.state, SourceOperationState::partial);
}

TEST_F(DiscoverSourcesTest, AScopeTheProviderLacksIsRefusedByItsName) {
  provider_->descriptor_.discovery_scopes = {extension_runtime::SourceDiscoveryScope::all};
  build({provider_});
  auto discovered = service().discover_sources({"history-like", std::string("/p")}, token_, 5);
  ASSERT_FALSE(discovered.has_value());
  // This refusal comes once the operation has an id, so the caller can still refer to it.
  EXPECT_TRUE(discovered.error().operation_id.has_value());
  EXPECT_EQ(discovered.error().error.message(),
            "source operation is not supported: provider history-like does not support "
            "Directory source discovery");
}

TEST_F(DiscoverSourcesTest, AProviderThatAnswersCancelledFailsTheDiscoveryWithThatError) {
  provider_->on_discover = [](const auto&, auto&) -> ProviderResult<DiscoveryOutcome> {
    return std::unexpected(content_contracts::cancelled_provider_error());
  };
  build({provider_});
  auto discovered = service().discover_sources({"history-like", std::nullopt}, token_, 5);
  ASSERT_FALSE(discovered.has_value());
  EXPECT_EQ(discovered.error().error.code(), "cancelled");
  // `token_` is untouched here. The cancelled error comes from the provider alone, so the
  // operation ends as failed and not as cancelled.
  EXPECT_EQ(parts_->events->statuses().back().state, SourceOperationState::failed);
}

TEST_F(DiscoverSourcesTest, AProviderWithoutDiscoveryAndAnUnknownProviderAreRefused) {
  // With no providers passed, local-directory is still registered. It is therefore refused for the
  // missing scope, whereas "no-such" below is not found at all.
  build();
  auto local = service().discover_sources({"local-directory", std::nullopt}, token_, 5);
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(local.error().error.message(),
            "source operation is not supported: provider local-directory does not support All "
            "source discovery");
  auto unknown = service().discover_sources({"no-such", std::nullopt}, token_, 5);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().error.message(), "source provider was not found: no-such");
}

}  // namespace discover_sources_test
}  // namespace corvane::discovery
