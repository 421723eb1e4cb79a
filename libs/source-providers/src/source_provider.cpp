/*
 * Supplies the fallback behaviour of a source provider. The calls without progress build a default
 * context and forward to their progress-taking counterparts, so both forms share one path.
 * Optional features answer in one of two ways: reads that may have nothing to give succeed with an
 * empty optional, while actions that need real support fail with a not-supported code.
 */
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {
namespace {

SourceProviderError not_supported(std::string_view code, std::string_view message) {
  return SourceProviderError::make(code, message, false);
}

}  // namespace

// Drops the batch and reports success, so an operation never stops because nobody listens to its
// progress.
std::expected<void, SourceProviderError> DiscardingProgressSink::report(ProgressBatch /*batch*/) {
  return {};
}

SourceOperationContext SourceOperationContext::with_defaults(const CancellationFlag& cancellation) {
  // Every default context shares the one dropping sink: it holds no state.
  static DiscardingProgressSink sink;
  // The context keeps the sink's address, which stays valid after this returns because the sink is
  // static.
  return SourceOperationContext{cancellation, &sink, k_default_scan_concurrency};
}

ProviderResult<std::optional<SavedContentListing>> SourceProvider::saved_content_listing(
    const SavedSourceRecord& /*source*/, const CancellationFlag& /*cancellation*/) const {
  // Success with no value, so a caller can tell "no listing" from a listing that failed.
  return std::optional<SavedContentListing>{};
}

ProviderResult<std::string> SourceProvider::prepare_browse_directory(
    const SavedSourceRecord& /*source*/, const std::optional<std::string>& /*relative_path*/,
    const CancellationFlag& /*cancellation*/) const {
  // An error rather than an empty string, which a caller could take for a directory.
  return std::unexpected(
      not_supported("source_management_not_supported", "local source browsing is unavailable"));
}

ProviderResult<std::optional<std::string>> SourceProvider::saved_readme_text(
    const SavedSourceRecord& /*source*/, const CancellationFlag& /*cancellation*/) const {
  return std::optional<std::string>{};
}

ProviderResult<std::string> SourceProvider::browser_address(
    const SavedSourceRecord& /*source*/) const {
  return std::unexpected(
      not_supported("source_management_not_supported", "source browser address is unavailable"));
}

ProviderResult<ProviderSourceRecord> SourceProvider::add(
    const SourceInput& input, const CancellationFlag& cancellation) const {
  SourceOperationContext context = SourceOperationContext::with_defaults(cancellation);
  return add_with_progress(input, context);
}

ProviderResult<RefreshOutcome> SourceProvider::refresh(
    const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
    const CancellationFlag& cancellation) const {
  SourceOperationContext context = SourceOperationContext::with_defaults(cancellation);
  return refresh_with_progress(target, sources, context);
}

ProviderResult<DiscoveryOutcome> SourceProvider::discover(
    const DiscoveryScope& scope, const CancellationFlag& cancellation) const {
  // A named local, because the progress form takes the context by non-const reference; it lives
  // until that call returns.
  SourceOperationContext context = SourceOperationContext::with_defaults(cancellation);
  return discover_with_progress(scope, context);
}

ProviderResult<DiscoveryOutcome> SourceProvider::discover_with_progress(
    const DiscoveryScope& /*scope*/, SourceOperationContext& /*context*/) const {
  // Also what discover returns when discovery is not implemented, since it forwards here.
  return std::unexpected(
      not_supported("operation_not_supported", "source discovery is not supported"));
}

ProviderResult<void> SourceProvider::release_source(const SavedSourceRecord& /*source*/) const {
  // Succeeds without doing anything, so releasing a source that holds nothing is not an error.
  return {};
}

}  // namespace corvane::source_providers
