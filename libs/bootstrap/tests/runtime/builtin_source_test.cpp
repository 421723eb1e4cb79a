// Bringing the built-in skills source up to date as the runtime starts, through a real discovery
// service over the real store and source operation files. The built-in skills provider itself
// comes with the provider registry; a provider of its id that answers one fixed source stands in
// for it here.
#include "corvane/bootstrap/runtime/builtin_source.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "../support/temp_folder.hpp"
#include "corvane/bootstrap/cancellation/source_operation_ports.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/discovery/gate/provider_gate.hpp"
#include "corvane/lifecycle/ports/managed_library_port.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/journal/mutation_coordinator.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"

namespace corvane::bootstrap {
namespace builtin_source_test {

namespace sp = source_providers;
namespace ext = extension_runtime;

// Answers descriptor and refresh_with_progress; the other operations return a non-retryable error,
// so a path that strays into restoring, adding, reading or checking gets a failure and not made-up
// data.
class FixedBuiltinProvider final : public sp::SourceProvider {
 public:
  ext::SourceProviderDescriptor descriptor() const override {
    ext::SourceProviderDescriptor descriptor;
    // Must be the same constant that builtin_source() filters on, otherwise the row that a refresh
    // stores would not be found by the tests.
    descriptor.id = std::string(k_bundled_skills_provider);
    descriptor.display_name = "Built-in Skills";
    descriptor.availability = {true, {}, {}};
    descriptor.refresh_scopes = {ext::SourceRefreshScope::provider};
    descriptor.supported_kinds = {ext::ContentKind::skill};
    return descriptor;
  }
  sp::ProviderResult<sp::RestoredSourceConfiguration> restore_configuration(
      const sp::SourceObject&, const std::optional<std::string>&) const override {
    return std::unexpected(sp::SourceProviderError::make("operation_not_supported", "no", false));
  }
  sp::ProviderResult<sp::SourceObject> export_configuration(
      const sp::SavedSourceRecord&) const override {
    return std::unexpected(
        sp::SourceProviderError::make("configuration_export_not_supported", "no", false));
  }
  sp::ProviderResult<sp::ProviderSourceRecord> add_with_progress(
      const sp::SourceInput&, sp::SourceOperationContext&) const override {
    return std::unexpected(sp::SourceProviderError::make("operation_not_supported", "no", false));
  }
  sp::ProviderResult<sp::AddManyOutcome> add_many(const std::vector<sp::SourceInput>&,
                                                  sp::SourceOperationContext&) const override {
    return std::unexpected(sp::SourceProviderError::make("operation_not_supported", "no", false));
  }
  sp::ProviderResult<sp::RefreshOutcome> refresh_with_progress(
      const std::optional<std::string>&, const std::vector<sp::SavedSourceRecord>&,
      sp::SourceOperationContext&) const override {
    // Counts calls, not stored changes, so a test can tell a skipped refresh from one that ran and
    // changed nothing. The method is const, hence the mutable counter.
    ++refreshes;
    sp::RefreshOutcome outcome;
    outcome.coverage.value = sp::RefreshCoverage::AllExcept{};
    // The record carries whatever the revision field holds at the moment of the call. A test can
    // therefore assign the field between two calls and have the next refresh report a different
    // revision under the same source key.
    outcome.records.push_back({std::string(k_bundled_source_key),
                               "Built-in Skills",
                               "bundle",
                               revision,
                               {},
                               sp::versioned_object(),
                               sp::versioned_object()});
    return outcome;
  }
  sp::ProviderResult<sp::ContentBundle> read(const sp::CandidateReference&,
                                             const sp::CancellationFlag&) const override {
    return std::unexpected(sp::SourceProviderError::make("source_io", "no", false));
  }
  sp::ProviderResult<sp::CandidateCheckOutcome> check(const sp::CandidateCheckRequest&,
                                                      const sp::CancellationFlag&) const override {
    return std::unexpected(sp::SourceProviderError::make("source_io", "no", false));
  }

  // Starts out as the revision the runtime expects, so a refresh stores a source that counts as
  // current unless a test overwrites this first.
  std::string revision = bundled_source_revision();
  mutable std::atomic<int> refreshes{0};
};

class BuiltinSourceCurrent : public ::testing::Test {
 protected:
  // Calling open() here relies on folder_ being declared before store_: members are initialized in
  // declaration order, and open() reads the folder's path.
  BuiltinSourceCurrent() : store_(open()) {}

  // Throws on failure because the gtest ASSERT macros need a function returning void, and because
  // store_ cannot be initialized without a store.
  persistence::StateStore open() {
    auto store = persistence::StateStore::open(folder_.path(), platform::create_process_host());
    if (!store) throw std::runtime_error("store did not open");
    return std::move(*store);
  }

  // Wires a full service over store_. One repository object serves the provider index, the source
  // lifecycle and the decisions, so a refresh and the lookups that follow it work on the same
  // rows. With with_builtin false the index holds the "other" provider alone.
  discovery::DiscoveryService service(bool with_builtin) {
    auto repository = std::make_shared<persistence::StateStoreDiscoveryRepository>(store_);
    std::vector<discovery::ProviderBinding> bindings;
    // The binding shares provider_ with the fixture, which is how a test can change the revision
    // or read the refresh count after the service has been built.
    if (with_builtin) bindings.push_back({"source-provider.bundled-skills", provider_});
    // The index needs one provider at least.
    bindings.push_back({"source-provider.other", std::make_shared<Other>()});
    auto index = discovery::build_provider_index(std::move(bindings), repository);
    if (!index) throw std::runtime_error(index.error().message());
    // This one object is used twice, as the lifecycle's access guards and as the service's own
    // source operations, so both sides go through the same SourceOperationRuntime on the store's
    // folder.
    auto operations = std::make_shared<DiscoverySourceOperations>(
        std::make_shared<SourceOperationRuntime>(folder_.path()));
    auto library = std::make_shared<lifecycle::ManagedLibraryPort>(store_, lifecycle::GitLocator());
    auto lifecycle = std::make_shared<discovery::SourceLifecycle>();
    lifecycle->repository = repository;
    lifecycle->library = library;
    lifecycle->source_rows = std::make_shared<persistence::StateStoreSourceRemoval>(store_);
    // The index is moved out of its result, which is why the error check has to come first. It is
    // const from here on: a service keeps the providers it was built with.
    lifecycle->providers = std::make_shared<const discovery::ProviderIndex>(std::move(*index));
    lifecycle->access_guards = operations;
    auto decisions = std::make_shared<discovery::DecisionContext>();
    decisions->candidates = repository;
    decisions->library = library;
    // The reader is given the same lifecycle object, so candidate content is looked up through the
    // provider index set just above.
    decisions->content = std::make_shared<discovery::ProviderCandidateContentReader>(lifecycle);
    // The event filter gets a null sink, as there is no shell in these tests; what a refresh
    // publishes ends there.
    return discovery::DiscoveryService(
        {lifecycle, decisions, std::make_shared<persistence::StateStoreSourceOperationLog>(store_),
         std::make_shared<persistence::StateStoreCoordinator>(
             store_, lifecycle::recovery::default_entry_scope_builder()),
         operations, std::make_shared<BuiltinSourceEventFilter>(nullptr)});
  }

  // Reads the source rows back from the store instead of asking the service, so the tests check
  // what was really saved. Returns the first present source of the built-in provider, or nullopt
  // when there is none; a failed listing throws, so it cannot pass for "no source".
  std::optional<persistence::StoredSource> builtin_source() {
    auto sources = persistence::list_present_sources(store_);
    if (!sources) throw std::runtime_error(sources.error());
    for (auto& source : *sources) {
      if (source.provider_id == k_bundled_skills_provider) return source;
    }
    return std::nullopt;
  }

  // A second provider, so that an index without the built-in one can be built.
  class Other final : public sp::SourceProvider {
   public:
    ext::SourceProviderDescriptor descriptor() const override {
      ext::SourceProviderDescriptor descriptor;
      descriptor.id = "other";
      descriptor.display_name = "Other";
      descriptor.availability = {true, {}, {}};
      descriptor.supported_kinds = {ext::ContentKind::skill};
      return descriptor;
    }
    sp::ProviderResult<sp::RestoredSourceConfiguration> restore_configuration(
        const sp::SourceObject&, const std::optional<std::string>&) const override {
      return std::unexpected(sp::SourceProviderError::make("x", "x", false));
    }
    sp::ProviderResult<sp::SourceObject> export_configuration(
        const sp::SavedSourceRecord&) const override {
      return std::unexpected(sp::SourceProviderError::make("x", "x", false));
    }
    sp::ProviderResult<sp::ProviderSourceRecord> add_with_progress(
        const sp::SourceInput&, sp::SourceOperationContext&) const override {
      return std::unexpected(sp::SourceProviderError::make("x", "x", false));
    }
    sp::ProviderResult<sp::AddManyOutcome> add_many(const std::vector<sp::SourceInput>&,
                                                    sp::SourceOperationContext&) const override {
      return std::unexpected(sp::SourceProviderError::make("x", "x", false));
    }
    sp::ProviderResult<sp::RefreshOutcome> refresh_with_progress(
        const std::optional<std::string>&, const std::vector<sp::SavedSourceRecord>&,
        sp::SourceOperationContext&) const override {
      return std::unexpected(sp::SourceProviderError::make("x", "x", false));
    }
    sp::ProviderResult<sp::ContentBundle> read(const sp::CandidateReference&,
                                               const sp::CancellationFlag&) const override {
      return std::unexpected(sp::SourceProviderError::make("x", "x", false));
    }
    sp::ProviderResult<sp::CandidateCheckOutcome> check(
        const sp::CandidateCheckRequest&, const sp::CancellationFlag&) const override {
      return std::unexpected(sp::SourceProviderError::make("x", "x", false));
    }
  };

  // Keep folder_ ahead of store_. It is needed to open the store, and since members are destroyed
  // in reverse order the folder also outlives it.
  testing::TempFolder folder_;
  persistence::StateStore store_;
  std::shared_ptr<FixedBuiltinProvider> provider_ = std::make_shared<FixedBuiltinProvider>();
};

// Starts from an empty store, so the first call has to refresh once and save the row. The second
// call finds the stored revision equal to the expected one and leaves the provider alone: the
// count stays at 1.
TEST_F(BuiltinSourceCurrent, IsMadeWhenMissingAndLeftAloneWhenCurrent) {
  auto discovery = service(true);
  ASSERT_TRUE(ensure_builtin_source_current(discovery, store_).has_value());
  EXPECT_EQ(provider_->refreshes, 1);
  auto made = builtin_source();
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->id, bundled_source_identity());
  EXPECT_EQ(made->revision, bundled_source_revision());

  ASSERT_TRUE(ensure_builtin_source_current(discovery, store_).has_value());
  EXPECT_EQ(provider_->refreshes, 1);
}

TEST_F(BuiltinSourceCurrent, AnotherRevisionIsRefreshed) {
  // Sixty-four zeros differ from the expected revision, so the first call saves a source that is
  // already out of date. That call still succeeds; the revision the provider returned is not held
  // against it.
  provider_->revision = std::string(64, '0');
  auto discovery = service(true);
  ASSERT_TRUE(ensure_builtin_source_current(discovery, store_).has_value());
  // This changes the provider's next answer and not the stored row. The second call therefore
  // still sees the zeros in the store, refreshes again (count 2) and saves the expected revision.
  provider_->revision = bundled_source_revision();
  ASSERT_TRUE(ensure_builtin_source_current(discovery, store_).has_value());
  EXPECT_EQ(provider_->refreshes, 2);
  EXPECT_EQ(builtin_source()->revision, bundled_source_revision());
}

TEST_F(BuiltinSourceCurrent, WithoutTheBuiltInProviderNothingIsRefreshed) {
  // provider_ still exists but is not bound into the index, so its counter must stay at 0. A
  // missing built-in provider counts as success, and no source row is made for it.
  auto discovery = service(false);
  ASSERT_TRUE(ensure_builtin_source_current(discovery, store_).has_value());
  EXPECT_EQ(provider_->refreshes, 0);
  EXPECT_FALSE(builtin_source().has_value());
}

// Records what reaches the shell.
class RecordingSink final : public discovery::DiscoveryEventSink {
 public:
  // Stores a copy, so the caller may go on changing and reusing its record without altering what
  // was received.
  void publish_status(const discovery::SourceOperationRecord& record) override {
    statuses.push_back(record);
  }
  void publish_preview(const discovery::PreviewEvent& event) override { previews.push_back(event); }
  std::vector<discovery::SourceOperationRecord> statuses;
  std::vector<discovery::PreviewEvent> previews;
};

// Sends two statuses and two previews, of which one each belongs to the built-in source. One of
// each kind must arrive, with its internal texts removed or replaced.
TEST(BuiltinSourceEventFilter, KeepsTheBuiltInSourcesEventsAndInternalTextsFromTheShell) {
  auto sink = std::make_shared<RecordingSink>();
  BuiltinSourceEventFilter filter(sink);
  discovery::SourceOperationRecord record;
  record.id = "op-1";
  record.provider_id = "bundled-skills";
  filter.publish_status(record);
  // The id merely starts with the built-in one. It has to pass, which fixes the rule as a
  // comparison of the whole id and not of a prefix.
  record.provider_id = "bundled-skills-extra";
  record.message = "internal detail";
  record.diagnostics = {SourceProviderError::make("network", "curl said no", true)};
  filter.publish_status(record);

  discovery::PreviewEvent event;
  event.provider_id = "bundled-skills";
  filter.publish_preview(event);
  event.provider_id = "local-directory";
  // A code with no text of its own. The raw message must not get through, so the general sentence
  // takes its place, while "network" above has its own wording.
  event.source.diagnostics = {SourceProviderError::make("no_such_code", "raw", false)};
  filter.publish_preview(event);

  // An ASSERT, because the checks below index element 0 and must not run on an empty vector.
  ASSERT_EQ(sink->statuses.size(), 1u);
  EXPECT_EQ(sink->statuses[0].provider_id, "bundled-skills-extra");
  EXPECT_EQ(sink->statuses[0].message, std::nullopt);
  EXPECT_EQ(sink->statuses[0].diagnostics[0].message, "The source could not be reached.");
  // Just the wording is replaced: the retryable flag set on the "network" diagnostic has to
  // survive.
  EXPECT_TRUE(sink->statuses[0].diagnostics[0].retryable);
  ASSERT_EQ(sink->previews.size(), 1u);
  EXPECT_EQ(sink->previews[0].source.diagnostics[0].message,
            "The operation could not be completed.");
  // What the filter was given stays as it was.
  EXPECT_EQ(event.source.diagnostics[0].message, "raw");

  // A filter without a sink must accept both kinds of event and drop them. Both values used here
  // are of other providers, so the calls get past the built-in check and reach the point where the
  // sink would be used.
  BuiltinSourceEventFilter without_shell(nullptr);
  without_shell.publish_status(record);
  without_shell.publish_preview(event);
}

// Pins both values. The identity is derived from the provider id and the source key, and is the id
// under which the row is stored. The revision is what a stored row is compared with, so a new
// value makes existing stores refresh at their next start.
TEST(BuiltinSource, TheIdentityAndRevisionAreFixed) {
  EXPECT_EQ(bundled_source_identity(), content_contracts::source_id("bundled-skills", "bundle"));
  EXPECT_EQ(bundled_source_revision(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace builtin_source_test
}  // namespace corvane::bootstrap
