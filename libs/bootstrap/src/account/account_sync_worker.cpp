// The background account synchronisation: one thread per runtime that runs a synchronisation
// one second after it starts and then at the delay each pass answers, holding a lease for its
// life and the runtime only weakly between passes. Closing the application wakes it from its
// wait, and it leaves at once, so an exit never waits on it between passes.
#include <pthread.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/membership_sync/status/sync_status.hpp"

namespace corvane::bootstrap {
namespace {

namespace hs = host_services;

void run_account_sync_worker(const std::weak_ptr<const DesktopRuntime>& weak,
                             const std::shared_ptr<AccountSyncState>& state,
                             const std::shared_ptr<RuntimeNotifier>& notifier) {
  std::uint64_t delay = k_first_sync_delay;
  while (state->wait_next_pass(std::chrono::seconds(delay))) {
    const std::shared_ptr<const DesktopRuntime> runtime = weak.lock();
    if (!runtime) break;
    delay = runtime->background_account_sync(*notifier, delay);
  }
}

// For a start without the shell's notifier: the passes run, nobody is told.
struct SilentNotifier final : RuntimeNotifier {
  bool reapply_settings() override { return false; }
  void invalidate_all() override {}
};

std::uint64_t retry_delay(std::uint64_t previous) {
  const std::uint64_t doubled =
      previous > std::numeric_limits<std::uint64_t>::max() / 2 ? previous : previous * 2;
  return std::clamp(doubled, k_sync_delay, k_sync_retry_cap);
}

}  // namespace

bool start_account_sync_thread(std::function<void()> body) {
  try {
    std::thread thread([body = std::move(body)] {
      pthread_setname_np(pthread_self(), "account-sync");
      body();
    });
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::expected<void, ServiceError> DesktopRuntime::start_account_sync_worker(
    std::shared_ptr<RuntimeNotifier> notifier) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  const std::shared_ptr<AccountSyncState> state = members_.account_sync_state;
  if (state->started.exchange(true)) return {};
  if (!notifier) notifier = std::make_shared<SilentNotifier>();
  auto held = std::make_shared<std::optional<RuntimeLease>>(std::move(lease));
  std::weak_ptr<const DesktopRuntime> weak = weak_from_this();
  const bool started =
      members_.start_sync_thread([held, weak = std::move(weak), state, notifier]() mutable {
        RuntimeLease owned = std::move(**held);
        held->reset();
        {
          // What the passes use (the notifier holds the shell) goes before the lease: an exit
          // waits for the lease alone.
          auto owned_weak = std::move(weak);
          auto owned_state = std::move(state);
          auto owned_notifier = std::move(notifier);
          run_account_sync_worker(owned_weak, owned_state, owned_notifier);
        }
        owned.release();
      });
  if (!started) {
    // The body was dropped unrun, and its lease with it; a later call tries again.
    state->unavailable.store(true);
    state->started.store(false);
    return std::unexpected(ServiceError::coded(std::string(k_sync_worker_unavailable),
                                               std::string(k_sync_worker_unavailable_message)));
  }
  state->unavailable.store(false);
  return {};
}

std::uint64_t DesktopRuntime::background_account_sync(RuntimeNotifier& notifier,
                                                      std::uint64_t previous_delay) const {
  auto first = account_sync_context();
  if (!first || !*first) return k_sync_delay;
  const auto [result, ran] = synchronize_account_joined(JoinRule::any);
  auto second = account_sync_context();
  // A pass whose owner changed meanwhile tells nobody: the page shows another account now.
  if (second && *second && **second == **first) {
    // A joined pass was a command's, which applied and recorded its own outcome.
    if (ran && result && std::holds_alternative<hs::SnapshotSyncReport::Confirmed>(result->state) &&
        !notifier.reapply_settings()) {
      (void)membership_sync::record_background_sync_outcome(*members_.sync_activity, **first,
                                                            *result);
    }
    notifier.invalidate_all();
  }
  if (result) return k_sync_delay;
  if (result.error().is_retryable()) return retry_delay(previous_delay);
  return k_sync_failure_delay;
}

}  // namespace corvane::bootstrap
