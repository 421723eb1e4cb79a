// Providers of the discovery tests: the real local-directory provider given the one-field add
// form ("path") through which the tests add folders, and a scripted provider whose operations
// the test writes (an extension-like provider with member versions, a provider that fails,
// hangs or throws).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/source_providers/local/local_directory_provider.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::discovery::testing {

using source_providers::AddManyOutcome;
using source_providers::CancellationFlag;
using source_providers::CandidateCheckOutcome;
using source_providers::CandidateCheckRequest;
using source_providers::CandidateReference;
using source_providers::ContentBundle;
using source_providers::DiscoveryOutcome;
using source_providers::DiscoveryScope;
using source_providers::ProviderResult;
using source_providers::ProviderSourceRecord;
using source_providers::RefreshOutcome;
using source_providers::RestoredSourceConfiguration;
using source_providers::SavedContentListing;
using source_providers::SavedSourceRecord;
using source_providers::SourceInput;
using source_providers::SourceObject;
using source_providers::SourceOperationContext;
using source_providers::SourceProvider;
using source_providers::SourceProviderDescriptor;
using source_providers::SourceProviderError;

// The local-directory provider as it is, with an add form holding its "path" field.
class AddableLocalDirectory final : public SourceProvider {
 public:
  // Passes home straight to the wrapped provider and keeps no copy. Being explicit, it stops a
  // bare path from turning into a provider by accident.
  explicit AddableLocalDirectory(const std::filesystem::path& home) : inner_(home) {}

  // The one override that alters what inner_ returns; the others below hand over their arguments
  // and return its result unchanged.
  SourceProviderDescriptor descriptor() const override;
  // Each operation needs its own forward. One that is not overridden here, such as discovery or
  // the browse calls, runs the SourceProvider version and never reaches inner_.
  ProviderResult<std::optional<SavedContentListing>> saved_content_listing(
      const SavedSourceRecord& source, const CancellationFlag& cancellation) const override {
    return inner_.saved_content_listing(source, cancellation);
  }
  ProviderResult<RestoredSourceConfiguration> restore_configuration(
      const SourceObject& object, const std::optional<std::string>& mapping) const override {
    return inner_.restore_configuration(object, mapping);
  }
  ProviderResult<SourceObject> export_configuration(
      const SavedSourceRecord& source) const override {
    return inner_.export_configuration(source);
  }
  // Forwarded separately from add_many, so inner_ itself decides how a single add relates to a
  // batch.
  ProviderResult<ProviderSourceRecord> add_with_progress(
      const SourceInput& input, SourceOperationContext& context) const override {
    return inner_.add_with_progress(input, context);
  }
  ProviderResult<AddManyOutcome> add_many(const std::vector<SourceInput>& inputs,
                                          SourceOperationContext& context) const override {
    return inner_.add_many(inputs, context);
  }
  ProviderResult<RefreshOutcome> refresh_with_progress(
      const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
      SourceOperationContext& context) const override {
    return inner_.refresh_with_progress(target, sources, context);
  }
  ProviderResult<ContentBundle> read(const CandidateReference& reference,
                                     const CancellationFlag& cancellation) const override {
    return inner_.read(reference, cancellation);
  }
  ProviderResult<CandidateCheckOutcome> check(const CandidateCheckRequest& request,
                                              const CancellationFlag& cancellation) const override {
    return inner_.check(request, cancellation);
  }
  ProviderResult<void> release_source(const SavedSourceRecord& source) const override {
    return inner_.release_source(source);
  }

 private:
  // Held by value, so it lives exactly as long as the wrapper. The forwards are const and can
  // therefore call only its const methods.
  source_providers::LocalDirectoryProvider inner_;
};

// A descriptor with everything a provider can declare: available, provider and source refresh,
// both discovery scopes, removable, skills, an add form with a required "url" field.
SourceProviderDescriptor scripted_descriptor(const std::string& id);

// A versioned object {"version": 1}.
json::Value versioned();

// A record with its provider key as name and locator, revision "r1", versioned state and
// metadata, and one candidate per relative path.
ProviderSourceRecord provider_record(const std::string& key,
                                     const std::vector<std::string>& candidate_paths,
                                     const std::string& revision = "r1");

// Each operation checks its handler before calling it, because calling an empty std::function
// throws std::bad_function_call. Nothing here catches exceptions, so a handler that throws does so
// straight into the caller, and one that blocks holds the caller up. No lock guards the handlers:
// set them before other threads use the provider, since assigning one during a call is a data
// race.
class ScriptedProvider final : public SourceProvider {
 public:
  // Only the descriptor is required; all handlers start empty, so a new provider gives the fixed
  // answers until a test assigns some.
  explicit ScriptedProvider(SourceProviderDescriptor descriptor)
      : descriptor_(std::move(descriptor)) {}

  // Public like the handlers, so a test can change what the provider declares after building it.
  // Handlers do not follow from it: declaring a discovery scope, for example, does not make
  // discovery work without on_discover.
  SourceProviderDescriptor descriptor_;
  // Serves add_many and add_with_progress alike. For a single add it receives a list of one input
  // and must return at least one entry, as the first becomes the answer.
  std::function<ProviderResult<AddManyOutcome>(const std::vector<SourceInput>&,
                                               SourceOperationContext&)>
      on_add_many;
  // Receives the optional target, the saved sources and the context exactly as the caller passed
  // them; no filtering by target happens before the call.
  std::function<ProviderResult<RefreshOutcome>(const std::optional<std::string>&,
                                               const std::vector<SavedSourceRecord>&,
                                               SourceOperationContext&)>
      on_refresh;
  // Like the add and refresh handlers it gets the operation context by reference, so it works on
  // the caller's own object.
  std::function<ProviderResult<DiscoveryOutcome>(const DiscoveryScope&, SourceOperationContext&)>
      on_discover;
  // Can answer in three ways: an error, success without a listing, or success with one. Left
  // unset, it gives the second.
  std::function<ProviderResult<std::optional<SavedContentListing>>(const SavedSourceRecord&)>
      on_listing;
  // Takes no cancellation flag, and neither do the listing, check, prepare and readme handlers. A
  // handler that should stop early has to learn of it through something it captured.
  std::function<ProviderResult<ContentBundle>(const CandidateReference&)> on_read;
  std::function<ProviderResult<CandidateCheckOutcome>(const CandidateCheckRequest&)> on_check;
  // Set this to make a release fail or to record which sources were released; unset, each release
  // succeeds.
  std::function<ProviderResult<void>(const SavedSourceRecord&)> on_release;
  // Unset, export fails with "configuration_export_not_supported".
  std::function<ProviderResult<SourceObject>(const SavedSourceRecord&)> on_export;
  // The second argument is the optional mapping, passed through as it came, so the handler must
  // cope with an empty one if the test restores without it.
  std::function<ProviderResult<RestoredSourceConfiguration>(const SourceObject&,
                                                            const std::optional<std::string>&)>
      on_restore;
  std::function<ProviderResult<std::string>(const SavedSourceRecord&)> on_address;
  // The relative path is empty when the caller names none; the handler decides what directory that
  // means.
  std::function<ProviderResult<std::string>(const SavedSourceRecord&,
                                            const std::optional<std::string>&)>
      on_prepare;
  // An empty optional inside a success differs from an error. Unlike the listing, an unset handler
  // gives the error here, so a test that wants a source without a readme must return the empty
  // optional itself.
  std::function<ProviderResult<std::optional<std::string>>(const SavedSourceRecord&)> on_readme;

  // Returns a copy of the current value: a later change to descriptor_ shows in the next call but
  // not in copies already handed out.
  SourceProviderDescriptor descriptor() const override { return descriptor_; }
  ProviderResult<std::optional<SavedContentListing>> saved_content_listing(
      const SavedSourceRecord& source, const CancellationFlag& cancellation) const override;
  ProviderResult<std::string> prepare_browse_directory(
      const SavedSourceRecord& source, const std::optional<std::string>& relative_path,
      const CancellationFlag& cancellation) const override;
  ProviderResult<std::string> browser_address(const SavedSourceRecord& source) const override;
  ProviderResult<std::optional<std::string>> saved_readme_text(
      const SavedSourceRecord& source, const CancellationFlag& cancellation) const override;
  ProviderResult<RestoredSourceConfiguration> restore_configuration(
      const SourceObject& object, const std::optional<std::string>& mapping) const override;
  ProviderResult<SourceObject> export_configuration(const SavedSourceRecord& source) const override;
  // Has no handler of its own; it is answered through add_many.
  ProviderResult<ProviderSourceRecord> add_with_progress(
      const SourceInput& input, SourceOperationContext& context) const override;
  ProviderResult<AddManyOutcome> add_many(const std::vector<SourceInput>& inputs,
                                          SourceOperationContext& context) const override;
  ProviderResult<RefreshOutcome> refresh_with_progress(
      const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
      SourceOperationContext& context) const override;
  ProviderResult<DiscoveryOutcome> discover_with_progress(
      const DiscoveryScope& scope, SourceOperationContext& context) const override;
  ProviderResult<ContentBundle> read(const CandidateReference& reference,
                                     const CancellationFlag& cancellation) const override;
  ProviderResult<CandidateCheckOutcome> check(const CandidateCheckRequest& request,
                                              const CancellationFlag& cancellation) const override;
  ProviderResult<void> release_source(const SavedSourceRecord& source) const override;
};

}  // namespace corvane::discovery::testing
