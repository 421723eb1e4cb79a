/*
 * Builds the two providers behind the discovery tests and the descriptors and records they hand
 * out. A scripted call runs its matching `on_` function object when the test has set one and
 * otherwise gives a fixed answer. For most operations that answer is an error, but a missing
 * listing or release handler counts as success. Single adds take the same path as batch adds, so
 * one handler serves both.
 */
#include "test_providers.hpp"

namespace corvane::discovery::testing {
namespace {

namespace ext = extension_runtime;
using source_providers::SourceProviderError;

// Shared answer for operations without a handler. The return type is the bare unexpected part and
// not a full result, so it converts to ProviderResult of whatever type the calling method returns.
std::unexpected<SourceProviderError> unscripted() {
  return std::unexpected(
      SourceProviderError::make("operation_not_supported", "not scripted in this test", false));
}

}  // namespace

// Asks inner_ anew on each call and changes the copy it gets back, so the other descriptor fields
// stay those of the real provider.
SourceProviderDescriptor AddableLocalDirectory::descriptor() const {
  SourceProviderDescriptor descriptor = inner_.descriptor();
  ext::SourceInputField path;
  path.key = "path";
  path.label = "Folder";
  path.required = true;
  // Replaces any form inner_ declared; nothing is merged. The inner braces are the field list,
  // here with one entry.
  descriptor.add_form = ext::SourceInputForm{{path}};
  return descriptor;
}

// The id doubles as display name: scripted_descriptor("ext") gives "ext" for both. The result is a
// plain value, so a test can change single fields before building a provider from it.
SourceProviderDescriptor scripted_descriptor(const std::string& id) {
  SourceProviderDescriptor descriptor;
  descriptor.id = id;
  descriptor.display_name = id;
  descriptor.availability = {true, {}, {}};
  descriptor.refresh_scopes = {ext::SourceRefreshScope::provider, ext::SourceRefreshScope::source};
  descriptor.discovery_scopes = {ext::SourceDiscoveryScope::all,
                                 ext::SourceDiscoveryScope::directory};
  descriptor.removable = true;
  descriptor.supported_kinds = {ext::ContentKind::skill};
  ext::SourceInputField url;
  url.key = "url";
  url.label = "Repository URL";
  url.required = true;
  // Unlike the "path" field above, this one is marked as multiple.
  url.cardinality = ext::SourceInputFieldCardinality::multiple;
  descriptor.add_form = ext::SourceInputForm{{url}};
  return descriptor;
}

json::Value versioned() { return json::Value(json::Object{{"version", json::Value(1)}}); }

// With key "repo" and paths {"skills/a", "skills/b"} the record is named "repo" and holds two
// candidates, "skills/a" and "skills/b", in that order. Paths are taken as given: duplicates stay,
// and an empty list gives a record without candidates.
ProviderSourceRecord provider_record(const std::string& key,
                                     const std::vector<std::string>& candidate_paths,
                                     const std::string& revision) {
  ProviderSourceRecord record;
  record.provider_key = key;
  record.name = key;
  record.locator = key;
  record.revision = revision;
  record.provider_state = versioned();
  record.metadata = versioned();
  for (const std::string& path : candidate_paths) {
    source_providers::ProviderCandidate candidate;
    candidate.name = path;
    candidate.relative_path = path;
    candidate.read_token = versioned();
    record.candidates.push_back(std::move(candidate));
  }
  return record;
}

// No handler means success holding an empty optional, that is, no listing and no error. The
// cancellation flag is not passed on.
ProviderResult<std::optional<SavedContentListing>> ScriptedProvider::saved_content_listing(
    const SavedSourceRecord& source, const CancellationFlag&) const {
  if (!on_listing) return std::optional<SavedContentListing>();
  return on_listing(source);
}

ProviderResult<std::string> ScriptedProvider::prepare_browse_directory(
    const SavedSourceRecord& source, const std::optional<std::string>& relative_path,
    const CancellationFlag&) const {
  if (!on_prepare) return unscripted();
  return on_prepare(source, relative_path);
}

ProviderResult<std::string> ScriptedProvider::browser_address(
    const SavedSourceRecord& source) const {
  if (!on_address) return unscripted();
  return on_address(source);
}

ProviderResult<std::optional<std::string>> ScriptedProvider::saved_readme_text(
    const SavedSourceRecord& source, const CancellationFlag&) const {
  if (!on_readme) return unscripted();
  return on_readme(source);
}

ProviderResult<RestoredSourceConfiguration> ScriptedProvider::restore_configuration(
    const SourceObject& object, const std::optional<std::string>& mapping) const {
  if (!on_restore) return unscripted();
  return on_restore(object, mapping);
}

// A missing handler answers with an error code of its own, so a test can tell it from the general
// "operation_not_supported".
ProviderResult<SourceObject> ScriptedProvider::export_configuration(
    const SavedSourceRecord& source) const {
  if (!on_export) {
    return std::unexpected(SourceProviderError::make("configuration_export_not_supported",
                                                     "no portable configuration", false));
  }
  return on_export(source);
}

// Wraps the input in a one-element list and goes through add_many, so on_add_many also decides
// single adds.
ProviderResult<ProviderSourceRecord> ScriptedProvider::add_with_progress(
    const SourceInput& input, SourceOperationContext& context) const {
  auto outcomes = add_many({input}, context);
  // An error of the whole call, including the one for a missing handler, is passed on before the
  // list is touched.
  if (!outcomes) return std::unexpected(std::move(outcomes.error()));
  // Relies on the handler having returned at least one entry for the one input; front() on an
  // empty list is undefined.
  return std::move(outcomes->front());
}

ProviderResult<AddManyOutcome> ScriptedProvider::add_many(const std::vector<SourceInput>& inputs,
                                                          SourceOperationContext& context) const {
  if (!on_add_many) return unscripted();
  return on_add_many(inputs, context);
}

ProviderResult<RefreshOutcome> ScriptedProvider::refresh_with_progress(
    const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
    SourceOperationContext& context) const {
  if (!on_refresh) return unscripted();
  return on_refresh(target, sources, context);
}

ProviderResult<DiscoveryOutcome> ScriptedProvider::discover_with_progress(
    const DiscoveryScope& scope, SourceOperationContext& context) const {
  if (!on_discover) return unscripted();
  return on_discover(scope, context);
}

ProviderResult<ContentBundle> ScriptedProvider::read(const CandidateReference& reference,
                                                     const CancellationFlag&) const {
  if (!on_read) return unscripted();
  return on_read(reference);
}

ProviderResult<CandidateCheckOutcome> ScriptedProvider::check(const CandidateCheckRequest& request,
                                                              const CancellationFlag&) const {
  if (!on_check) return unscripted();
  return on_check(request);
}

// An empty initialiser for a result of void is success, so a source can be released without any
// script.
ProviderResult<void> ScriptedProvider::release_source(const SavedSourceRecord& source) const {
  if (!on_release) return {};
  return on_release(source);
}

}  // namespace corvane::discovery::testing
