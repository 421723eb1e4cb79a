/*
 * Turns a provider's progress batches into one growing preview per operation and an event for each
 * accepted batch. report drives the path: the batch is checked and given its ids, merged into the
 * preview, and the resulting event is published. An operation needs begin before its batches are
 * accepted, and after end they are refused as cancelled.
 */
#include "operations/preview_registry.hpp"

#include <algorithm>
#include <limits>

#include "corvane/base/try.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/discovery/records/candidate_checks.hpp"

namespace corvane::discovery::detail {
namespace {

using source_providers::ProgressBatch;

std::unexpected<SourceProviderError> invalid_result(std::string_view message) {
  return std::unexpected(SourceProviderError::make(k_invalid_provider_result, message, false));
}

// One bad item refuses the whole batch. A description may be absent, but one that is present must
// not be blank or exceed the byte limit; an item count equal to the maximum still passes.
bool batch_is_valid(const ProgressBatch& batch) {
  if (batch.provider_key.empty() || is_blank_text(batch.name) || batch.locator.empty() ||
      batch.items.size() > source_providers::k_progress_batch_max_items) {
    return false;
  }
  return std::ranges::all_of(batch.items, [](const source_providers::ProgressItem& item) {
    return !is_blank_text(item.name) &&
           (!item.description || (item.description->size() <= k_description_max_bytes &&
                                  !is_blank_text(*item.description)));
  });
}

bool drops_items(PreviewPhase phase) {
  return phase == PreviewPhase::failed || phase == PreviewPhase::cancelled;
}

}  // namespace

std::expected<PreviewSource, SourceProviderError> convert_progress_batch(
    std::string_view provider_id, const ProgressBatch& batch) {
  if (!batch_is_valid(batch)) return invalid_result(k_invalid_progress_batch);
  PreviewSource source;
  source.source_id = content_contracts::source_id(provider_id, batch.provider_key);
  source.provider_key = batch.provider_key;
  source.name = batch.name;
  source.locator = batch.locator;
  // The cast goes by number, so the values of the two enums must stay in step.
  source.phase = static_cast<PreviewPhase>(batch.state);
  source.discovered = batch.processed;
  source.diagnostics = batch.errors;
  source.items.reserve(batch.items.size());
  for (const auto& item : batch.items) {
    auto path = content_contracts::normalize_source_relative_path(item.relative_path);
    if (!path) return invalid_result(path.error());
    // The id is built from the normalized path, and merge matches items by it, so the path must be
    // normalized first.
    auto id = content_contracts::candidate_id(source.source_id, *path);
    if (!id) return invalid_result(id.error());
    source.items.push_back(PreviewItem{std::move(*id), item.name, std::string(k_skill_kind),
                                       std::move(*path), item.description});
  }
  return source;
}

PoisonableMutex::Guard PreviewRegistry::lock() {
  PoisonableMutex::Guard guard = mutex_.lock();
  // Tested while the mutex is held, so no other thread using this method sees the map between its
  // clearing and the reset of the flag.
  if (mutex_.poisoned()) {
    previews_.clear();
    mutex_.clear_poison();
  }
  return guard;
}

void PreviewRegistry::begin(const std::string& operation_id, const std::string& provider_id) {
  auto guard = lock();
  previews_.insert_or_assign(operation_id, OperationPreview{operation_id, 0, provider_id, {}});
}

void PreviewRegistry::end(std::string_view operation_id) {
  auto guard = lock();
  if (auto it = previews_.find(operation_id); it != previews_.end()) previews_.erase(it);
}

std::optional<OperationPreview> PreviewRegistry::copy(std::string_view operation_id) {
  auto guard = lock();
  auto it = previews_.find(operation_id);
  if (it == previews_.end()) return std::nullopt;
  // Returned by value, so the caller can read it after the lock is released.
  return it->second;
}

std::expected<PreviewEvent, SourceProviderError> PreviewRegistry::merge(
    std::string_view operation_id, const PreviewSource& batch) {
  auto guard = lock();
  auto it = previews_.find(operation_id);
  if (it == previews_.end()) {
    return std::unexpected(SourceProviderError::make("cancelled", k_preview_inactive, true));
  }
  OperationPreview& preview = it->second;
  // Tested before the increment, because an unsigned counter would wrap to 0, the number of a
  // fresh preview. The sources are still untouched at this point.
  if (preview.sequence == std::numeric_limits<std::uint64_t>::max()) {
    return invalid_result("source preview sequence overflow");
  }
  ++preview.sequence;

  auto source = std::ranges::find(preview.sources, batch.source_id, &PreviewSource::source_id);
  if (source == preview.sources.end()) {
    PreviewSource fresh;
    fresh.source_id = batch.source_id;
    fresh.provider_key = batch.provider_key;
    fresh.name = batch.name;
    fresh.locator = batch.locator;
    fresh.phase = batch.phase;
    preview.sources.push_back(std::move(fresh));
    // push_back invalidates the old end iterator, so source is pointed at the new last element
    // before it is used below.
    source = std::prev(preview.sources.end());
  }
  source->name = batch.name;
  source->locator = batch.locator;
  source->phase = batch.phase;
  // The count and the diagnostics are replaced, not added up: reports of 10 and then 25 leave 25.
  source->discovered = batch.discovered;
  source->diagnostics = batch.diagnostics;
  if (drops_items(batch.phase)) {
    source->items.clear();
  } else {
    // Items build up across batches: with a and b held, a batch of b and c leaves a, the new b,
    // and c.
    for (const PreviewItem& item : batch.items) {
      auto existing = std::ranges::find(source->items, item.id, &PreviewItem::id);
      if (existing != source->items.end()) {
        *existing = item;
      } else {
        source->items.push_back(item);
      }
    }
    std::ranges::stable_sort(source->items, {}, &PreviewItem::relative_path);
  }
  // Sorting may move the elements, so source must not be used after this.
  std::ranges::stable_sort(preview.sources, {}, &PreviewSource::provider_key);
  // The event carries this batch alone, not the merged source.
  return PreviewEvent{preview.operation_id, preview.sequence, preview.provider_id, batch};
}

std::expected<void, SourceProviderError> OperationProgressContext::report(
    source_providers::ProgressBatch batch) {
  auto source = CORVANE_TRY(convert_progress_batch(provider_id_, batch));
  auto event = CORVANE_TRY(previews_->merge(operation_id_, source));
  events_->publish_preview(event);
  return {};
}

}  // namespace corvane::discovery::detail
