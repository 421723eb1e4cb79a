/*
 * Collects the items found while scanning one source and hands them to a sink in batches. Pushing
 * an item sends the batch when it is the first of the source, when the batch is full or when its
 * oldest item has waited long enough. Since pushing is the only step that checks the age by
 * itself, time_until_due and is_due let the owner flush items left waiting when no more arrive.
 * Nothing here locks, so calls from several threads need outside ordering.
 */
#include "corvane/source_providers/progress/progress_batcher.hpp"

#include <utility>

namespace corvane::source_providers {

// The static clock lives until the program ends, so a batcher may keep a pointer to it.
const MonotonicClock& MonotonicClock::steady() {
  struct Steady final : MonotonicClock {
    time_point now() const override { return std::chrono::steady_clock::now(); }
  };
  static const Steady clock;
  return clock;
}

// The sink and the clock are held by pointer and not owned, so both must outlive the batcher.
ProgressBatcher::ProgressBatcher(ProgressSink& sink, std::string provider_key, std::string name,
                                 std::string locator, const MonotonicClock& clock)
    : sink_(&sink),
      clock_(&clock),
      provider_key_(std::move(provider_key)),
      name_(std::move(name)),
      locator_(std::move(locator)) {
  // A full batch never reallocates.
  pending_.reserve(k_progress_batch_max_items);
}

ProviderResult<void> ProgressBatcher::push_progress_item(std::string name,
                                                         std::string relative_path,
                                                         std::optional<std::string> description) {
  ++processed_;
  pending_.push_back(
      ProgressItem{std::move(name), std::move(relative_path), std::move(description)});
  const auto now = clock_->now();
  // The age runs from the oldest waiting item, so a steady trickle of new items cannot keep
  // postponing the flush.
  if (!oldest_pending_at_) oldest_pending_at_ = now;
  // The first item of a source goes out at once, so the user sees it without the delay.
  const bool flush = processed_ == 1 || pending_.size() >= k_progress_batch_max_items ||
                     now - *oldest_pending_at_ >= k_progress_flush_interval;
  if (!flush) return {};
  return flush_progress_batch(ProgressState::scanning, {});
}

ProviderResult<void> ProgressBatcher::flush_progress_batch(
    ProgressState state, std::vector<SourceProviderError> errors) {
  std::vector<ProgressItem> items;
  // Reserved before the swap, so pending_ receives this capacity in exchange for its items and the
  // next batch needs no reallocation either.
  items.reserve(k_progress_batch_max_items);
  items.swap(pending_);
  // processed_ is the running total for the source, not the size of this batch: after batches of 1
  // and 5 items it is 6.
  ProgressBatch batch{provider_key_,     name_,      locator_, std::move(items),
                      std::move(errors), processed_, state};
  auto reported = sink_->report(std::move(batch));
  if (!reported) return std::unexpected(std::move(reported.error()));
  oldest_pending_at_.reset();
  return {};
}

void ProgressBatcher::fail_progress_batch(SourceProviderError error) {
  // Items still waiting are dropped, so the closing batch carries the error and no items, though
  // its total still counts them.
  pending_.clear();
  const ProgressState state = error.code == content_contracts::k_cancelled_code
                                  ? ProgressState::cancelled
                                  : ProgressState::failed;
  std::vector<SourceProviderError> errors;
  errors.push_back(std::move(error));
  (void)flush_progress_batch(state, std::move(errors));
}

std::optional<std::chrono::nanoseconds> ProgressBatcher::time_until_due() const {
  if (pending_.empty() || !oldest_pending_at_) return std::nullopt;
  const auto age = clock_->now() - *oldest_pending_at_;
  // Clamped to exactly zero, which is_due compares against. Zero means a flush is due now, and
  // nullopt means nothing is waiting.
  if (age >= k_progress_flush_interval) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(k_progress_flush_interval - age);
}

bool ProgressBatcher::is_due() const {
  auto left = time_until_due();
  return left && *left == std::chrono::nanoseconds::zero();
}

ProgressBatcher new_progress_batcher(ProgressSink& sink, std::string provider_key, std::string name,
                                     std::string locator, const MonotonicClock& clock) {
  return ProgressBatcher(sink, std::move(provider_key), std::move(name), std::move(locator), clock);
}

}  // namespace corvane::source_providers
