/*
 * Keeps the stored built-in skills source at the revision this code reports, and keeps events
 * about that source away from the shell. The refresh path reads the present sources, compares the
 * recorded revision with bundled_source_revision() and asks discovery for a refresh when they
 * differ. Events from other providers are rewritten for public view before they are passed on.
 */
#include "corvane/bootstrap/runtime/builtin_source.hpp"

#include <algorithm>

#include "corvane/base/sha256.hpp"
#include "corvane/base/try.hpp"
#include "corvane/bootstrap/public_records.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"

namespace corvane::bootstrap {
namespace {

std::expected<std::vector<persistence::StoredSource>, ServiceError> present_sources(
    const persistence::StateStore& store) {
  auto sources = persistence::list_present_sources(store);
  if (!sources) return std::unexpected(ServiceError::coded("state_failed", sources.error()));
  return std::move(*sources);
}

}  // namespace

std::string bundled_source_identity() {
  return content_contracts::source_id(k_bundled_skills_provider, k_bundled_source_key);
}

std::string bundled_source_revision() { return base::sha256_hex(""); }

ServiceError builtin_skills_managed_error() {
  return ServiceError::Source{discovery::builtin_skills_managed_error()};
}

// shell_ may be null, in which case the event is dropped. Records of other providers pass through
// redact_failures first, so the shell doesn't receive the raw record.
void BuiltinSourceEventFilter::publish_status(const discovery::SourceOperationRecord& record) {
  if (!shell_ || record.provider_id == k_bundled_skills_provider) return;
  shell_->publish_status(redact_failures(record));
}

void BuiltinSourceEventFilter::publish_preview(const discovery::PreviewEvent& event) {
  if (!shell_ || event.provider_id == k_bundled_skills_provider) return;
  shell_->publish_preview(publicize_preview_event(event));
}

std::expected<void, ServiceError> ensure_builtin_source_current(
    const discovery::DiscoveryService& discovery, const persistence::StateStore& store) {
  // The built-in provider comes with the provider registry; without it no built-in source can
  // be made or refreshed, and none is expected.
  if (discovery.lifecycle().providers->find(k_bundled_skills_provider) == nullptr) return {};
  auto sources = CORVANE_TRY(present_sources(store));
  auto builtin = std::ranges::find(sources, k_bundled_skills_provider,
                                   &persistence::StoredSource::provider_id);
  // A missing source and an outdated one both lead to a refresh. The end() test must come first,
  // since the revision is read through the iterator.
  if (builtin == sources.end() || builtin->revision != bundled_source_revision()) {
    auto refreshed = discovery.refresh_sources_with_defaults(
        {discovery::RefreshSelection::Provider{std::string(k_bundled_skills_provider)}},
        content_contracts::CancellationFlag{});
    if (!refreshed) return std::unexpected(ServiceError::source_operation(refreshed.error()));
  }
  // The list is discarded; this read only turns a store that can't be read into an error.
  CORVANE_TRY(present_sources(store));
  return {};
}

}  // namespace corvane::bootstrap
