// The provider index, its contract checks, and the provider and source listings over it.
#include "corvane/discovery/providers/provider_index.hpp"

#include <gtest/gtest.h>

#include "../support/discovery_fixture.hpp"

namespace corvane::discovery {
namespace provider_index_test {

namespace ext = extension_runtime;
using persistence::SourceStatus;
using testing::DiscoveryTest;
using testing::provider_record;
using testing::scripted_descriptor;
using testing::ScriptedProvider;

// Checks how a set of provider bindings becomes an index, and what the listings over such an index
// answer. The table cases hand their bindings to build_provider_index and expect either success or
// the exact text of one contract failure. The lock test uses a built index directly, holding one
// provider's lock while it asks for another. The listing test goes through the fixture instead:
// sources are seeded first, the service is built over the loaded providers, and its answers are
// compared with the descriptors and with what is stored.
std::shared_ptr<ScriptedProvider> provider_with_fields(const std::string& id,
                                                       std::vector<ext::SourceInputField> fields) {
  auto descriptor = scripted_descriptor(id);
  descriptor.add_form = ext::SourceInputForm{std::move(fields)};
  return std::make_shared<ScriptedProvider>(descriptor);
}

ext::SourceInputField field(const std::string& key, bool multiple = false) {
  ext::SourceInputField field;
  field.key = key;
  field.cardinality = multiple ? ext::SourceInputFieldCardinality::multiple
                               : ext::SourceInputFieldCardinality::single;
  return field;
}

struct IndexCase {
  const char* name;
  // A callable, not a ready list, so a row creates its providers only when the test body calls it.
  std::function<std::vector<ProviderBinding>()> bindings;
  // Empty when the build must succeed; otherwise the failure text without the common prefix, which
  // the test body puts in front.
  std::optional<std::string> failure;
};

class ProviderIndexBuildTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ProviderIndexBuildTest, TheFirstContractFailureStopsTheBuild) {
  auto index = build_provider_index(GetParam().bindings(), nullptr);
  if (!GetParam().failure) {
    // The streamed error() is evaluated only when the expectation fails, so it is never read from
    // a result that holds an index.
    EXPECT_TRUE(index.has_value()) << index.error().message();
    return;
  }
  // An ASSERT, because error() may be read only once the result is known to hold no value.
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().message(), "source provider contract failed: " + *GetParam().failure);
}

// The generator at the end turns each row's name into part of the gtest name, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderIndexBuildTest,
    ::testing::Values(
        IndexCase{"WrongBindingKey",
                  [] {
                    // The key must be "source-provider." followed by the whole provider id:
                    // local-directory needs source-provider.local-directory, so the shortened key
                    // fails.
                    return std::vector<ProviderBinding>{
                        {"source-provider.local", std::make_shared<ScriptedProvider>(
                                                      scripted_descriptor("local-directory"))}};
                  },
                  "provider local-directory is bound as source-provider.local, expected "
                  "source-provider.local-directory"},
        IndexCase{
            "DuplicateId",
            [] {
              auto provider = std::make_shared<ScriptedProvider>(scripted_descriptor("a"));
              return std::vector<ProviderBinding>{testing::bind(provider), testing::bind(provider)};
            },
            "duplicate source provider id: a"},
        IndexCase{"TwoMultipleFields",
                  [] {
                    // The limit counts multiple fields, not fields as such: x and y both multiple
                    // fail here, while the next row passes with x multiple and y single.
                    return std::vector<ProviderBinding>{testing::bind(
                        provider_with_fields("a", {field("x", true), field("y", true)}))};
                  },
                  "provider a declares more than one multiple source field"},
        IndexCase{"OneMultipleField",
                  [] {
                    return std::vector<ProviderBinding>{
                        testing::bind(provider_with_fields("a", {field("x", true), field("y")}))};
                  },
                  std::nullopt},
        IndexCase{"BlankKey",
                  [] {
                    return std::vector<ProviderBinding>{
                        testing::bind(provider_with_fields("a", {field("   ")}))};
                  },
                  "provider a has an invalid or duplicate source field key"},
        IndexCase{"RepeatedKey",
                  [] {
                    // Both fields are well formed on their own; the second "url" fails because the
                    // first has taken the key. Blank and repeated keys share one message.
                    return std::vector<ProviderBinding>{
                        testing::bind(provider_with_fields("a", {field("url"), field("url")}))};
                  },
                  "provider a has an invalid or duplicate source field key"},
        // Keys compare exactly: a key with blanks around it is another key.
        IndexCase{"KeysCompareExactly",
                  [] {
                    return std::vector<ProviderBinding>{
                        testing::bind(provider_with_fields("a", {field("url"), field(" url ")}))};
                  },
                  std::nullopt},
        IndexCase{"NoProvider", [] { return std::vector<ProviderBinding>{}; },
                  "at least one source provider is required"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProviderIndexTest, EveryProviderGetsItsOwnOperationLock) {
  auto index = build_provider_index(
      {testing::bind(std::make_shared<ScriptedProvider>(scripted_descriptor("a"))),
       testing::bind(std::make_shared<ScriptedProvider>(scripted_descriptor("b")))},
      nullptr);
  ASSERT_TRUE(index.has_value());
  // The result stays in scope to the end of the test, so the lock on a is still held when b is
  // asked for.
  auto a = index->lock_provider("a");
  ASSERT_TRUE(a.has_value());
  // Another provider is not held up by it.
  EXPECT_TRUE(index->lock_provider("b").has_value());
  // An id outside the index is answered with an error that names it.
  auto missing = index->lock_provider("c");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "source provider is not available: c");
}

class ProviderListingTest : public DiscoveryTest {};

TEST_F(ProviderListingTest, ProvidersThatSourcesNameButNobodyLoadsGetAPlaceholder) {
  auto descriptor = scripted_descriptor("disabled");
  // This provider is loaded but reports itself unavailable, unlike gone-extension, which is only
  // named by a source. The two must be told apart below.
  descriptor.availability = {false, "extension_disabled", "Extension is disabled"};
  const std::string gone = seed_source("gone-extension", provider_record("g", {"x"}));
  const std::string off = seed_source("disabled", provider_record("d", {"x"}));
  build({std::make_shared<ScriptedProvider>(descriptor)});

  auto providers = service().source_providers();
  ASSERT_TRUE(providers.has_value());
  std::vector<std::string> ids;
  for (const auto& provider : *providers) ids.push_back(provider.id);
  // The one loaded provider is listed with three that the fixture's build brings along. The
  // placeholder comes after all of them, although by id alone gone-extension would stand between
  // disabled and local-directory.
  EXPECT_EQ(ids, (std::vector<std::string>{"agent-filesystem", "disabled", "local-directory",
                                           "project-history", "gone-extension"}));
  // A loaded provider keeps its own descriptor even when unavailable; no placeholder replaces it.
  EXPECT_EQ(providers->at(1), descriptor);
  EXPECT_EQ(providers->back(), placeholder_descriptor("gone-extension"));
  const auto& placeholder = providers->back();
  EXPECT_EQ(placeholder.display_name, "gone-extension");
  EXPECT_TRUE(placeholder.tab_visible);
  EXPECT_EQ(placeholder.tab_order, 100);
  EXPECT_EQ(placeholder.availability,
            (ext::SourceProviderAvailability{false, "provider_unavailable",
                                             "Source provider is not loaded"}));
  EXPECT_TRUE(placeholder.removable);
  EXPECT_FALSE(placeholder.add_form.has_value());

  auto sources = service().list_sources_with_availability();
  ASSERT_TRUE(sources.has_value());
  for (const auto& source : *sources) {
    // Status and code are the same for both sources, so the descriptor's own extension_disabled
    // code does not reach them. Only the message tells the cases apart: the lookup error for the
    // provider that is not loaded, the descriptor's availability text for the disabled one.
    EXPECT_EQ(source.status, SourceStatus::provider_unavailable);
    EXPECT_EQ(source.last_error_code, "provider_unavailable");
    EXPECT_EQ(source.last_error_message, source.id == gone
                                             ? "source provider is not available: gone-extension"
                                             : "Extension is disabled");
  }
  // Only the answer says so; the store keeps the sources as they were.
  EXPECT_EQ(present_source(off)->status, SourceStatus::ready);
}

}  // namespace provider_index_test
}  // namespace corvane::discovery
