// The engine of agent text jobs: an operation asks the user's agent program to write a short
// text for each of its items (a candidate's translated description, a source's one-sentence
// summary). The operation is stored under a lease owned by this service, answered at once, and
// worked off in the background: each item runs the agent through the agent runner, its answer
// is checked and kept as a draft (or confirmed at once), and every change of an item is
// announced.
//
// Leases: an operation's lease lasts 10 s and is renewed 2 s after its start and every 2 s
// after that, times taken from the injected clock; a cancel request stored by any process is
// seen on the next renewal. A lease that cannot be renewed is lost: the operation's items that
// have not reached the runner end as cancelled, and every write the store would take from a
// worker after the lease ran out is refused, so a job whose lease was lost writes nothing. An
// operation whose owner stopped renewing (the process ended) is finished by the sweep of any
// service over the same store once its lease has run out, its open items failed as
// "translation_interrupted".
//
// Threads: one background thread keeps the leases of this service's running operations and
// sweeps every 2 s; a fixed pool of workers runs the items, so a large batch queues instead of
// starting a thread per item; the runner's own limit bounds the agent programs running at once.
//
// Thread-safety: every operation may be called from any thread. Destroying the service cancels
// what it still runs and waits for its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/agent_detection/agent_runner.hpp"
#include "corvane/base/clock.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/discovery/text_jobs/description_event_sink.hpp"
#include "corvane/discovery/text_jobs/description_job_error.hpp"
#include "corvane/discovery/text_jobs/description_job_store.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"

namespace corvane::discovery {

using base::AgentCliArgument;
using base::AgentInvocationDescriptor;
using persistence::CommitMode;

inline constexpr std::string_view k_target_language_english = "en";
inline constexpr std::string_view k_target_language_chinese = "zh-CN";
// Exactly "en" or "zh-CN".
bool is_target_language(std::string_view language);

// What one agent run may take and give.
inline constexpr std::uint64_t k_agent_text_timeout_ms = 120'000;
inline constexpr std::uint64_t k_agent_text_output_cap = 0x20000;
// The longest answer kept, before trimming.
inline constexpr std::size_t k_agent_text_max_bytes = 65536;

// Error codes of failed items besides the runner's own failure codes.
inline constexpr std::string_view k_item_invalid_output = "invalid_output";
inline constexpr std::string_view k_item_storage_failed = "storage_failed";
inline constexpr std::string_view k_item_cancelled = "cancelled";

inline constexpr std::string_view k_failed_to_spawn_thread = "failed to spawn thread";
inline constexpr std::string_view k_missing_job_port =
    "description jobs need a candidate lookup, a source listing, a store and a runner";

// The input and the prompt of a kind of job whose items are not candidates (source
// descriptions). Without one, items are candidates and their descriptions are translated.
class DescriptionJobAdapter {
 public:
  virtual ~DescriptionJobAdapter() = default;
  virtual std::expected<std::string, DescriptionJobError> load_input(
      std::string_view item_id) const = 0;
  virtual std::string build_prompt(std::string_view input_text,
                                   std::string_view target_language) const = 0;
};

struct DescriptionJobPorts {
  // Finds a present candidate of a present source.
  std::shared_ptr<const persistence::DecisionStore> candidates;
  // The present sources; one whose provider is unavailable gives its items no input.
  std::shared_ptr<const persistence::DiscoveryRepository> sources;
  std::shared_ptr<const DescriptionJobStore> store;
  std::shared_ptr<agent_detection::AgentRunner> runner;
  std::shared_ptr<DescriptionEventSink> events;
  // Optional.
  std::shared_ptr<const DescriptionJobAdapter> adapter;
};

struct DescriptionJobTiming {
  // How long the background thread sleeps at most before it looks at the clock again. The
  // lease schedule follows the clock; tests that move a clock by hand shorten this so a move is
  // noticed at once.
  std::chrono::milliseconds wake_interval{2000};
  // Workers running items; more than the runner's largest limit would only wait in its queue.
  std::size_t workers = agent_detection::k_max_agent_concurrency;
  std::uint64_t agent_timeout_ms = k_agent_text_timeout_ms;
};

class DescriptionJobService {
 public:
  // Starts the lease thread and the workers; "failed to spawn thread" when one cannot start.
  // Only the event sink and the adapter may be left out.
  static base::MessageResult<std::shared_ptr<DescriptionJobService>> create(
      DescriptionJobPorts ports, const base::Clock& clock = base::SystemClock::instance(),
      DescriptionJobTiming timing = {});

  DescriptionJobService(const DescriptionJobService&) = delete;
  DescriptionJobService& operator=(const DescriptionJobService&) = delete;
  ~DescriptionJobService();

  // Identifies this service as the owner of the operations it starts (a version 7 UUID).
  const std::string& owner_id() const { return owner_id_; }
  const DescriptionJobPorts& ports() const { return ports_; }
  std::int64_t now_ms() const;

  // Stores the operation and starts its items; answers the stored record. A start repeated
  // with the same id and request answers the stored operation and starts nothing.
  std::expected<DescriptionTranslationOperation, DescriptionJobError> start_operation(
      std::string_view operation_id, const std::vector<std::string>& item_ids,
      std::string_view target_language, std::string_view agent_id,
      const std::vector<AgentCliArgument>& arguments, CommitMode commit_mode);
  // True when a cancel request was stored; false when nothing was left to cancel.
  std::expected<bool, DescriptionJobError> cancel_operation(std::string_view operation_id);
  std::expected<std::optional<DescriptionTranslationOperation>, DescriptionJobError>
  operation_status(std::string_view operation_id) const;
  std::expected<std::vector<TranslationDraftState>, DescriptionJobError> list_draft_states() const;
  std::vector<AgentInvocationDescriptor> list_agents() const;
  bool check_agent_arguments(std::string_view agent_id,
                             const std::vector<AgentCliArgument>& arguments) const;
  // No agent job runs and this service neither runs nor keeps the lease of an operation.
  bool is_idle() const;
  // Cancels every operation of this service and every queued and running agent job.
  void shutdown();
  // Finishes the stored operations whose lease has run out.
  std::expected<void, DescriptionJobError> mark_interrupted_translations();
  // Tells the event sink, when there is one, that an item changed.
  void announce(std::string_view operation_id, std::string_view item_id);

 private:
  struct Registered {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::int64_t next_renewal_ms = 0;
  };
  struct PlannedItem;
  struct ItemJob;

  DescriptionJobService(DescriptionJobPorts ports, const base::Clock& clock,
                        DescriptionJobTiming timing);
  bool start_threads();
  void keep_leases();
  void renew_lease(const std::string& operation_id, const Registered& entry, std::int64_t pass_ms);
  void work();
  void run_item(const ItemJob& job);
  std::expected<PlannedItem, DescriptionJobError> plan_item(
      std::string_view operation_id, std::string_view item_id, std::string_view target_language,
      const std::vector<std::string>& usable_sources) const;
  std::expected<std::string, DescriptionJobError> translation_input(
      std::string_view item_id, const std::vector<std::string>& usable_sources) const;
  void record_reused(const DescriptionTranslationOperation& record, const PlannedItem& item);
  bool record_state(std::string_view operation_id, std::string_view item_id,
                    TranslationItemState state, std::optional<std::string> error_code);
  bool record_text(const ItemJob& job, std::string text, TranslationItemState state);

  DescriptionJobPorts ports_;
  const base::Clock& clock_;
  DescriptionJobTiming timing_;
  std::string owner_id_;

  // The operations this service runs and keeps the lease of, by id.
  mutable std::mutex registry_mutex_;
  std::map<std::string, Registered, std::less<>> registry_;

  std::mutex lease_mutex_;
  std::condition_variable lease_wake_;
  bool stopping_ = false;
  bool registry_changed_ = false;
  std::thread lease_thread_;

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<std::shared_ptr<const ItemJob>> queue_;
  // Request ids of the items queued or running on a worker.
  std::map<std::string, std::size_t> active_requests_;
  bool draining_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace corvane::discovery
