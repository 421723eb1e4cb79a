// Collects the skills found in one source and hands them to the operation's progress sink in
// batches: the first item at once, then every 50 items or once the oldest unsent item is 100 ms
// old, and a last batch with the final state when the source's scan ends.
//
// One batcher per observed source, used by one thread (the scan's collector); not shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/source_providers/progress/monotonic_clock.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

inline constexpr std::chrono::nanoseconds k_progress_flush_interval =
    std::chrono::milliseconds(100);

class ProgressBatcher {
 public:
  ProgressBatcher(ProgressSink& sink, std::string provider_key, std::string name,
                  std::string locator, const MonotonicClock& clock = MonotonicClock::steady());

  // Queues one found skill and flushes (state scanning) when the rules above say so; the sink's
  // error is answered.
  ProviderResult<void> push_progress_item(std::string name, std::string relative_path,
                                          std::optional<std::string> description);
  // Sends every pending item with `state` and `errors`. On a sink error the items are lost and
  // the time mark stays set.
  ProviderResult<void> flush_progress_batch(ProgressState state,
                                            std::vector<SourceProviderError> errors);
  // Drops what is pending and sends a last batch holding only `error`: state cancelled for the
  // code "cancelled", failed otherwise. A sink error here is ignored.
  void fail_progress_batch(SourceProviderError error);

  // When the oldest unsent item was queued; none after a successful flush.
  std::optional<MonotonicClock::time_point> oldest_pending_at() const { return oldest_pending_at_; }
  bool has_pending_items() const { return !pending_.empty(); }
  // Time left until the oldest pending item is due (zero when overdue); none without items.
  std::optional<std::chrono::nanoseconds> time_until_due() const;
  // True when items are pending and the oldest is at least 100 ms old.
  bool is_due() const;
  std::uint64_t processed() const { return processed_; }

 private:
  ProgressSink* sink_;
  const MonotonicClock* clock_;
  std::string provider_key_;
  std::string name_;
  std::string locator_;
  std::vector<ProgressItem> pending_;
  std::optional<MonotonicClock::time_point> oldest_pending_at_;
  std::uint64_t processed_ = 0;
};

ProgressBatcher new_progress_batcher(ProgressSink& sink, std::string provider_key, std::string name,
                                     std::string locator,
                                     const MonotonicClock& clock = MonotonicClock::steady());

}  // namespace corvane::source_providers
