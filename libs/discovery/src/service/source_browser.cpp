/*
 * Serves a stored source's remote address and a local directory with its files, each also in a
 * form that hands the result to an opener. The opening methods first check that their opener
 * exists and then go through the matching look-up, so they share its checks and errors. The
 * address look-up takes no guard or lock, whereas directory preparation holds both during the
 * provider call.
 */
#include <fmt/format.h>

#include <algorithm>

#include "corvane/discovery/records/stored_source_record.hpp"
#include "service/service_internals.hpp"

namespace corvane::discovery {
namespace {

using extension_runtime::SourceManagementCapability;

// An opener reports plain text; wrapping it as a provider error gives callers a fixed code beside
// that text.
SourceLifecycleError opener_failure(std::string_view code, std::string text) {
  return SourceLifecycleError::provider(
      SourceProviderError::with_message(code, std::move(text), true));
}

}  // namespace

std::expected<std::string, SourceLifecycleError> DiscoveryService::source_browser_address(
    std::string_view source_id) const {
  // Neither guard nor lock: the address may be asked while a refresh of the provider runs.
  const StoredSource source = CORVANE_TRY(find_present_source(source_id));
  const SourceProvider* provider = lifecycle_->providers->find(source.provider_id);
  if (provider == nullptr) {
    return std::unexpected(SourceLifecycleError::provider_unavailable(source.provider_id));
  }
  // The capability is tested before the provider is called, so a provider without remote addresses
  // is never asked for one.
  if (!detail::has_capability(provider->descriptor(), SourceManagementCapability::remote_address)) {
    return std::unexpected(SourceLifecycleError::operation_not_supported("RemoteAddress"));
  }
  auto address = provider->browser_address(build_saved_source(source));
  if (!address) return std::unexpected(SourceLifecycleError::provider(std::move(address.error())));
  return std::move(*address);
}

std::expected<void, SourceLifecycleError> DiscoveryService::open_source_browser(
    std::string_view source_id) const {
  if (!browser_opener_) {
    return std::unexpected(SourceLifecycleError::operation_not_supported("browser opening"));
  }
  const std::string address = CORVANE_TRY(source_browser_address(source_id));
  if (auto opened = browser_opener_->open(address); !opened) {
    return std::unexpected(opener_failure("source_browser_open_failed", std::move(opened.error())));
  }
  return {};
}

std::expected<PreparedDirectory, SourceLifecycleError> DiscoveryService::prepare_source_directory(
    std::string_view source_id, const std::optional<std::string>& item_id,
    const CancellationFlag& cancellation) const {
  const StoredSource source = CORVANE_TRY(find_present_source(source_id));
  std::optional<std::string> candidate_path;
  if (item_id) {
    // The item is searched only within this source. An unknown one gives source_not_found carrying
    // the item's id, not the source's.
    auto item = std::ranges::find(source.items, *item_id, &persistence::StoredItem::id);
    if (item == source.items.end()) {
      return std::unexpected(SourceLifecycleError::source_not_found(*item_id));
    }
    candidate_path = item->relative_path;
  }
  const SavedSourceRecord saved = build_saved_source(source);

  // The guard is taken before the lock and both are held until return, so the provider is looked
  // up, checked and called under them.
  auto guard = lock_provider_access(*lifecycle_->access_guards, source.provider_id);
  if (!guard) return std::unexpected(SourceLifecycleError::provider(std::move(guard.error())));
  auto lock = CORVANE_TRY(lifecycle_->providers->lock_provider(source.provider_id));
  const SourceProvider* provider = lifecycle_->providers->find(source.provider_id);
  if (provider == nullptr) {
    return std::unexpected(SourceLifecycleError::provider_unavailable(source.provider_id));
  }
  const SourceProviderDescriptor descriptor = provider->descriptor();
  // The error joins id and reason: provider "p" with the message "not installed" gives "p: not
  // installed".
  if (!descriptor.availability.available) {
    return std::unexpected(SourceLifecycleError::provider_unavailable(
        fmt::format("{}: {}", source.provider_id, descriptor.availability.message)));
  }
  if (!detail::has_capability(descriptor, SourceManagementCapability::local_directory)) {
    return std::unexpected(SourceLifecycleError::operation_not_supported("LocalDirectory"));
  }
  // Without an item the candidate path is empty and the request is for the source as a whole.
  auto path = provider->prepare_browse_directory(saved, candidate_path, cancellation);
  if (!path) return std::unexpected(SourceLifecycleError::provider(std::move(path.error())));
  // The provider prepares the files of the revision saved with the source.
  return PreparedDirectory{std::move(*path), source.revision};
}

std::expected<void, SourceLifecycleError> DiscoveryService::open_source_directory(
    std::string_view source_id, const CancellationFlag& cancellation) const {
  // Checked first, so the provider prepares no files when nothing could open them.
  if (!directory_opener_) {
    return std::unexpected(SourceLifecycleError::operation_not_supported("directory opening"));
  }
  const PreparedDirectory prepared =
      CORVANE_TRY(prepare_source_directory(source_id, std::nullopt, cancellation));
  if (auto opened = directory_opener_->open(prepared.path); !opened) {
    return std::unexpected(
        opener_failure("source_directory_open_failed", std::move(opened.error())));
  }
  return {};
}

}  // namespace corvane::discovery
