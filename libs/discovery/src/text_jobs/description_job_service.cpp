/*
 * Translates item descriptions in the background and keeps the progress in the store. Starting an
 * operation plans its items, stores it under a lease and queues one job for each item without a
 * remembered translation; worker threads take the jobs, call the agent runner and record the text.
 * A separate thread renews the leases, picks up cancel requests and closes operations whose lease
 * has expired. One cancel flag per operation is shared by its registry entry and its jobs. The
 * registry, the queue and the wake-up of the lease thread each have their own mutex.
 */
#include "corvane/discovery/text_jobs/description_job_service.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "corvane/base/utf8.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/discovery/translation/translation_prompt.hpp"

namespace corvane::discovery {
namespace {

using base::AgentInvocationErrorKind;
using persistence::description_lease_duration_ms;
using persistence::description_lease_renewal_interval_ms;

bool is_blank(std::string_view text) { return base::trim_unicode_white_space(text).empty(); }

// Lets item lists be compared as sets: {b, a, b} and {a, b} both become {a, b}. It also keeps a
// repeated item from being planned twice.
std::vector<std::string> sorted_unique(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<std::string> item_ids_of(const DescriptionTranslationOperation& operation) {
  std::vector<std::string> ids;
  ids.reserve(operation.items.size());
  for (const DescriptionTranslationItem& item : operation.items) ids.push_back(item.item_id);
  return sorted_unique(std::move(ids));
}

// Operation "op1" and item "x" give "op1:x". The same id names the job in the runner and in
// active_requests_, which is how a cancellation finds it.
std::string request_id_of(std::string_view operation_id, std::string_view item_id) {
  std::string id(operation_id);
  id.push_back(':');
  id.append(item_id);
  return id;
}

}  // namespace

bool is_target_language(std::string_view language) {
  return language == k_target_language_english || language == k_target_language_chinese;
}

// What is known about one item before the operation is stored. A set memory_text means a
// translation already exists and no job is queued; an empty expected_revision means the item had
// no stored state.
struct DescriptionJobService::PlannedItem {
  std::optional<std::uint64_t> expected_revision;
  std::string item_id;
  std::string request_id;
  std::string source_hash;
  std::string input_text;
  std::optional<std::string> memory_text;
};

// A worker's own copy of all it needs, because the job outlives the arguments of start_operation.
struct DescriptionJobService::ItemJob {
  std::optional<std::uint64_t> expected_revision;
  std::string operation_id;
  std::string item_id;
  std::string request_id;
  std::string target_language;
  std::string agent_id;
  std::string input_text;
  std::string source_hash;
  std::vector<AgentCliArgument> arguments;
  // The flag held by the operation's registry entry, so setting it once reaches all of the
  // operation's jobs.
  std::shared_ptr<std::atomic<bool>> cancel;
  CommitMode commit_mode = CommitMode::draft;
};

// Each instance gets a fresh owner id, which goes to the store with its lease calls and item
// writes and sets them apart from those of another instance.
DescriptionJobService::DescriptionJobService(DescriptionJobPorts ports, const base::Clock& clock,
                                             DescriptionJobTiming timing)
    : ports_(std::move(ports)),
      clock_(clock),
      timing_(timing),
      owner_id_(base::Uuid::new_v7(clock).to_string()) {
  // With no workers, queued jobs would never run and the destructor would wait for them without
  // end.
  timing_.workers = std::max<std::size_t>(timing_.workers, 1);
  // keep_leases clamps its wait between 1 and this value, and std::clamp needs an upper bound that
  // is not below the lower one.
  if (timing_.wake_interval.count() < 1) timing_.wake_interval = std::chrono::milliseconds(1);
}

base::MessageResult<std::shared_ptr<DescriptionJobService>> DescriptionJobService::create(
    DescriptionJobPorts ports, const base::Clock& clock, DescriptionJobTiming timing) {
  // These four ports are required. The adapter and the events port may be null and are tested
  // where they are used.
  if (!ports.candidates || !ports.sources || !ports.store || !ports.runner) {
    return std::unexpected(std::string(k_missing_job_port));
  }
  std::shared_ptr<DescriptionJobService> service(
      new DescriptionJobService(std::move(ports), clock, timing));
  // On failure the service is destroyed on return, and its destructor joins the threads that did
  // start.
  if (!service->start_threads()) return std::unexpected(std::string(k_failed_to_spawn_thread));
  return service;
}

bool DescriptionJobService::start_threads() {
  // std::thread reports a failed start by throwing; it becomes false here, and the threads started
  // so far stay in their members for the destructor to join.
  try {
    lease_thread_ = std::thread([this] { keep_leases(); });
    for (std::size_t i = 0; i < timing_.workers; ++i) {
      workers_.emplace_back([this] { work(); });
    }
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Stops in stages: first the lease thread, so that no renewal or sweep runs any more, then the
// operations through their flags, and last the workers once no request is active.
DescriptionJobService::~DescriptionJobService() {
  {
    std::lock_guard lock(lease_mutex_);
    // Set under the mutex of the wait, so the lease thread cannot miss it between testing its
    // condition and falling asleep.
    stopping_ = true;
  }
  lease_wake_.notify_all();
  if (lease_thread_.joinable()) lease_thread_.join();

  {
    std::lock_guard lock(registry_mutex_);
    for (auto& [id, entry] : registry_) entry.cancel->store(true);
  }
  // Queued items see their operation's cancel flag and end as cancelled. A worker may enter the
  // runner just after a cancellation looked for its job, so the running ones are cancelled
  // again until every worker is done.
  std::unique_lock lock(queue_mutex_);
  draining_ = true;
  queue_changed_.notify_all();
  while (!active_requests_.empty()) {
    std::vector<std::string> running;
    for (const auto& [request_id, count] : active_requests_) running.push_back(request_id);
    // Released during the runner calls, since a worker needs this mutex to take its finished
    // request off the list.
    lock.unlock();
    if (ports_.runner) {
      for (const std::string& request_id : running) ports_.runner->cancel_agent_job(request_id);
    }
    lock.lock();
    // Returns as soon as the last request is gone; otherwise the next round starts after 50 ms
    // with a fresh list.
    queue_changed_.wait_for(lock, std::chrono::milliseconds(50),
                            [&] { return active_requests_.empty(); });
  }
  lock.unlock();
  queue_changed_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

std::int64_t DescriptionJobService::now_ms() const {
  // A clock set before 1970 counts as 0, so stored times are not negative.
  return std::max<std::int64_t>(clock_.unix_millis(), 0);
}

// ---- Starting ----

std::expected<DescriptionTranslationOperation, DescriptionJobError>
DescriptionJobService::start_operation(std::string_view operation_id,
                                       const std::vector<std::string>& item_ids,
                                       std::string_view target_language, std::string_view agent_id,
                                       const std::vector<AgentCliArgument>& arguments,
                                       CommitMode commit_mode) {
  // The order of the steps matters: a known operation id is answered from the store, then agent,
  // sources and items are checked, and only then is the new operation stored and queued. A refused
  // item therefore leaves no operation behind.
  if (is_blank(operation_id) || item_ids.empty()) {
    return std::unexpected(DescriptionJobError::invalid_result);
  }
  const auto& operations = ports_.store->operations();
  auto existing = operations.load_description_operation(operation_id);
  if (!existing) return std::unexpected(DescriptionJobError::storage_failed);
  const std::vector<std::string> items = sorted_unique(item_ids);
  // Repeating a start is harmless: the same language, agent, commit mode and set of items returns
  // the stored operation, even if the agent is unavailable by now. A difference in one of them is
  // a mismatch. The agent arguments are not compared.
  if (*existing) {
    const DescriptionTranslationOperation& stored = **existing;
    if (stored.target_language == target_language && stored.agent_id == agent_id &&
        stored.commit_mode == commit_mode && item_ids_of(stored) == items) {
      return stored;
    }
    return std::unexpected(DescriptionJobError::request_mismatch);
  }
  if (!is_target_language(target_language)) {
    return std::unexpected(DescriptionJobError::invalid_result);
  }
  const auto agents = ports_.runner->list_invocation_agents();
  const bool agent_ready = std::ranges::any_of(agents, [&](const AgentInvocationDescriptor& agent) {
    return agent.agent_id == agent_id && agent.available;
  });
  if (!agent_ready) return std::unexpected(DescriptionJobError::agent_unavailable);

  auto sources = ports_.sources->list_present_sources();
  if (!sources) return std::unexpected(DescriptionJobError::storage_failed);
  std::vector<std::string> usable_sources;
  for (const persistence::StoredSource& source : *sources) {
    if (source.status != persistence::SourceStatus::provider_unavailable) {
      usable_sources.push_back(source.id);
    }
  }
  // translation_input searches this list with std::binary_search, which needs it sorted.
  std::sort(usable_sources.begin(), usable_sources.end());

  std::vector<PlannedItem> planned;
  planned.reserve(items.size());
  // All items are planned before the first is queued; one that cannot be planned ends the whole
  // start with its error.
  for (const std::string& item_id : items) {
    planned.push_back(
        CORVANE_TRY(plan_item(operation_id, item_id, target_language, usable_sources)));
  }
  // Operations with an expired lease are closed before the new one begins, and a failure to do so
  // ends the start.
  CORVANE_TRY(mark_interrupted_translations());

  DescriptionTranslationOperation record;
  record.operation_id = std::string(operation_id);
  record.target_language = std::string(target_language);
  record.agent_id = std::string(agent_id);
  record.commit_mode = commit_mode;
  for (const PlannedItem& item : planned) {
    record.items.push_back(
        {item.item_id, item.request_id, TranslationItemState::queued, std::nullopt});
  }

  const std::int64_t now = now_ms();
  auto begun = operations.begin_description_operation(record, owner_id_,
                                                      now + description_lease_duration_ms);
  if (!begun) {
    const DescriptionJobError error = classify_store_failure(begun.error());
    // Staleness is not passed on from a start; it is reported as storage_failed, while busy and
    // request_mismatch keep their own errors.
    return std::unexpected(error == DescriptionJobError::stale ? DescriptionJobError::storage_failed
                                                               : error);
  }
  // The store may answer with an operation instead of beginning this one. It is returned as it
  // stands, and nothing is registered or queued here.
  if (*begun) return std::move(**begun);

  // The flag is registered before the first job is queued, so a cancellation finds it as soon as a
  // worker can take the job. The first renewal falls due one renewal interval from now.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(registry_mutex_);
    registry_[record.operation_id] =
        Registered{cancel, now + description_lease_renewal_interval_ms};
  }
  {
    std::lock_guard lock(lease_mutex_);
    // Makes the wait condition of the lease thread true, so it takes the new renewal time into
    // account instead of sleeping on with the old one.
    registry_changed_ = true;
  }
  lease_wake_.notify_all();

  for (const PlannedItem& item : planned) {
    // Remembered text is recorded at once on the caller's thread, without a job or an agent call.
    if (item.memory_text) {
      record_reused(record, item);
      continue;
    }
    auto job = std::make_shared<ItemJob>();
    job->expected_revision = item.expected_revision;
    job->operation_id = record.operation_id;
    job->item_id = item.item_id;
    job->request_id = item.request_id;
    job->target_language = record.target_language;
    job->agent_id = record.agent_id;
    job->input_text = item.input_text;
    job->source_hash = item.source_hash;
    job->arguments = arguments;
    job->cancel = cancel;
    job->commit_mode = commit_mode;
    {
      std::lock_guard lock(queue_mutex_);
      // Counted under the same lock as the push, so the destructor and is_idle see the job from
      // queueing until its worker is done.
      ++active_requests_[job->request_id];
      queue_.push_back(std::move(job));
    }
    queue_changed_.notify_one();
  }
  // The returned record still shows every item as queued, also the reused ones; operation_status
  // reads the states stored since.
  return record;
}

std::expected<std::string, DescriptionJobError> DescriptionJobService::translation_input(
    std::string_view item_id, const std::vector<std::string>& usable_sources) const {
  auto candidate = ports_.candidates->load_candidate_item(item_id);
  if (!candidate) return std::unexpected(DescriptionJobError::storage_failed);
  if (!*candidate) return std::unexpected(DescriptionJobError::candidate_not_found);
  // The source is checked before the description, so an item with neither reports
  // source_unavailable.
  if (!std::binary_search(usable_sources.begin(), usable_sources.end(), (*candidate)->source_id)) {
    return std::unexpected(DescriptionJobError::source_unavailable);
  }
  const std::optional<std::string>& description = (*candidate)->description;
  // Trimming only serves the test for blank text; the description itself is returned and hashed as
  // stored.
  if (!description || is_blank(*description)) {
    return std::unexpected(DescriptionJobError::description_unavailable);
  }
  return *description;
}

// Gathers everything about one item without writing. The revision read here travels with the draft
// when the result is recorded, however long the agent takes.
std::expected<DescriptionJobService::PlannedItem, DescriptionJobError>
DescriptionJobService::plan_item(std::string_view operation_id, std::string_view item_id,
                                 std::string_view target_language,
                                 const std::vector<std::string>& usable_sources) const {
  PlannedItem item;
  item.item_id = std::string(item_id);
  item.request_id = request_id_of(operation_id, item_id);
  // An adapter supplies the input itself, so the checks of candidate, source and description apply
  // only without one.
  item.input_text = ports_.adapter ? CORVANE_TRY(ports_.adapter->load_input(item_id))
                                   : CORVANE_TRY(translation_input(item_id, usable_sources));
  item.source_hash = persistence::description_source_hash(item.input_text);
  // The full text is passed along with its hash, so the look-up does not have to rest on the hash
  // alone.
  auto memory = ports_.store->find_memory(item.source_hash, item.input_text, target_language);
  if (!memory) return std::unexpected(DescriptionJobError::storage_failed);
  item.memory_text = std::move(*memory);
  auto state = ports_.store->load_item_state(item_id);
  if (!state) return std::unexpected(DescriptionJobError::storage_failed);
  if (*state) item.expected_revision = (*state)->revision;
  return item;
}

void DescriptionJobService::record_reused(const DescriptionTranslationOperation& record,
                                          const PlannedItem& item) {
  // The draft carries the agent of the current request, although the text comes from memory and
  // this agent was not run.
  const DescriptionDraft draft{item.expected_revision, item.item_id,      item.source_hash,
                               record.target_language, *item.memory_text, record.agent_id};
  const std::int64_t now = now_ms();
  auto stored =
      record.commit_mode == CommitMode::direct
          ? ports_.store->record_confirmed_result(draft, item.input_text, record.operation_id,
                                                  TranslationItemState::reused, owner_id_, now)
          : ports_.store->record_draft_result(draft, record.operation_id,
                                              TranslationItemState::reused, owner_id_, now);
  // If the text cannot be stored, the item is marked as failed instead. Either write is announced;
  // if both are refused, nothing is.
  if (stored || record_state(record.operation_id, item.item_id, TranslationItemState::failed,
                             std::string(k_item_storage_failed))) {
    announce(record.operation_id, item.item_id);
  }
}

// ---- Items ----

void DescriptionJobService::work() {
  for (;;) {
    std::shared_ptr<const ItemJob> job;
    {
      std::unique_lock lock(queue_mutex_);
      queue_changed_.wait(lock, [&] { return draining_ || !queue_.empty(); });
      // Draining ends a worker only when the queue is empty. Jobs still queued are taken first, so
      // their items can get a final state.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the queue mutex, so other workers can take jobs during a long agent call.
    run_item(*job);
    {
      std::lock_guard lock(queue_mutex_);
      auto active = active_requests_.find(job->request_id);
      // The entry goes when its count reaches 0; with two jobs under one request id, the first to
      // finish leaves 1 and the request stays active.
      if (active != active_requests_.end() && --active->second == 0) {
        active_requests_.erase(active);
      }
    }
    // The destructor waits on the same condition variable as the workers, so waking a single
    // thread could pick the wrong one.
    queue_changed_.notify_all();
  }
}

// Takes one item from queued through running to its final state. An event follows a successful
// write only, so listeners that read the store find the new state there.
void DescriptionJobService::run_item(const ItemJob& job) {
  const auto finish = [&](TranslationItemState state, std::string_view code) {
    if (record_state(job.operation_id, job.item_id, state, std::string(code))) {
      announce(job.operation_id, job.item_id);
    }
  };
  // The flag is read only here, before the agent is called. Once the job is in the runner, a
  // cancellation has to reach it through cancel_agent_job.
  if (job.cancel->load()) {
    finish(TranslationItemState::cancelled, k_item_cancelled);
    return;
  }
  // A refusal here means the lease is gone (or the store is): the item is no longer ours.
  if (!record_state(job.operation_id, job.item_id, TranslationItemState::running, std::nullopt)) {
    return;
  }
  announce(job.operation_id, job.item_id);

  std::string prompt = ports_.adapter
                           ? ports_.adapter->build_prompt(job.input_text, job.target_language)
                           : translation_prompt(job.target_language, job.input_text);
  const base::AgentJobRequest request{job.request_id, job.agent_id, std::move(prompt),
                                      timing_.agent_timeout_ms, k_agent_text_output_cap};
  auto answer = ports_.runner->run_agent_job(request, job.arguments);
  if (!answer) {
    // A job the runner reports as cancelled ends as cancelled, not failed; both keep the runner's
    // error code.
    const bool cancelled = answer.error() == AgentInvocationErrorKind::cancelled;
    finish(cancelled ? TranslationItemState::cancelled : TranslationItemState::failed,
           base::agent_invocation_error_code(answer.error()));
    return;
  }
  const std::string& text = answer->text;
  // Text that is not UTF-8 would be kept as corrupt text and break every page that shows it.
  if (text.size() > k_agent_text_max_bytes || !base::is_valid_utf8(text) || is_blank(text)) {
    finish(TranslationItemState::failed, k_item_invalid_output);
    return;
  }
  if (record_text(job, std::string(base::trim_unicode_white_space(text)),
                  TranslationItemState::completed)) {
    announce(job.operation_id, job.item_id);
    return;
  }
  // Reached when the text was refused. This write can be refused too, for example after the lease
  // is lost, and then nothing is announced.
  finish(TranslationItemState::failed, k_item_storage_failed);
}

// Passes the owner id and the current time with the write and reduces a refusal to false, so
// callers cannot tell a lost lease from a store error.
bool DescriptionJobService::record_state(std::string_view operation_id, std::string_view item_id,
                                         TranslationItemState state,
                                         std::optional<std::string> error_code) {
  return ports_.store->operations()
      .record_description_item(operation_id, item_id, state, error_code, owner_id_, now_ms())
      .has_value();
}

bool DescriptionJobService::record_text(const ItemJob& job, std::string text,
                                        TranslationItemState state) {
  const DescriptionDraft draft{job.expected_revision, job.item_id,     job.source_hash,
                               job.target_language,   std::move(text), job.agent_id};
  const std::int64_t now = now_ms();
  // Direct mode records a confirmed result and hands over the input text as well; draft mode
  // records only the draft.
  if (job.commit_mode == CommitMode::direct) {
    return ports_.store
        ->record_confirmed_result(draft, job.input_text, job.operation_id, state, owner_id_, now)
        .has_value();
  }
  return ports_.store->record_draft_result(draft, job.operation_id, state, owner_id_, now)
      .has_value();
}

void DescriptionJobService::announce(std::string_view operation_id, std::string_view item_id) {
  if (ports_.events) ports_.events->emit_description_translation_invalidated(operation_id, item_id);
}

// ---- Leases ----

void DescriptionJobService::keep_leases() {
  // The first sweep comes one renewal interval after the thread starts, not at once.
  std::int64_t next_sweep_ms = now_ms() + description_lease_renewal_interval_ms;
  for (;;) {
    // Sleeps until the earlier of the next sweep and the first renewal due.
    std::int64_t due_ms = next_sweep_ms;
    {
      std::lock_guard lock(registry_mutex_);
      for (const auto& [id, entry] : registry_) due_ms = std::min(due_ms, entry.next_renewal_ms);
    }
    // With a wake interval of 1000 ms, a renewal due in 5000 ms gives a wait of 1000 ms, and one
    // overdue by 20 ms a wait of 1 ms. A pass that wakes too early finds nothing due and works out
    // the wait again.
    const auto wait = std::chrono::milliseconds(
        std::clamp<std::int64_t>(due_ms - now_ms(), 1, timing_.wake_interval.count()));
    {
      std::unique_lock lock(lease_mutex_);
      // Woken early by a new operation, the loop only works out its next due time again.
      lease_wake_.wait_for(lock, wait, [&] { return stopping_ || registry_changed_; });
      if (stopping_) return;
      registry_changed_ = false;
    }

    const std::int64_t now = now_ms();
    // Due entries are copied, because renew_lease calls the store and locks registry_mutex_
    // itself; calling it under that lock would deadlock.
    std::vector<std::pair<std::string, Registered>> due;
    {
      std::lock_guard lock(registry_mutex_);
      for (const auto& [id, entry] : registry_) {
        if (entry.next_renewal_ms <= now) due.emplace_back(id, entry);
      }
    }
    for (const auto& [id, entry] : due) renew_lease(id, entry, now);
    if (now >= next_sweep_ms) {
      // A failed sweep is tried again on the next one.
      (void)mark_interrupted_translations();
      next_sweep_ms = now + description_lease_renewal_interval_ms;
    }
  }
}

void DescriptionJobService::renew_lease(const std::string& operation_id, const Registered& entry,
                                        std::int64_t pass_ms) {
  const auto& operations = ports_.store->operations();
  const std::int64_t now = now_ms();
  auto renewed = operations.renew_description_lease(operation_id, owner_id_, now,
                                                    now + description_lease_duration_ms);
  // A renewal that fails with an error is treated like a lost lease.
  if (!renewed || !*renewed) {
    // Finished, or no longer ours: whatever has not reached the runner ends as cancelled, and
    // the store refuses every later write of its items.
    entry.cancel->store(true);
    std::lock_guard lock(registry_mutex_);
    auto found = registry_.find(operation_id);
    // The operation may have been registered anew since the copy was made. The shared flag
    // identifies the entry, so only the one this pass looked at is erased.
    if (found != registry_.end() && found->second.cancel == entry.cancel) registry_.erase(found);
    return;
  }
  auto requested = operations.description_cancel_requested(operation_id);
  // A cancel request that cannot be read counts as one.
  if (!requested || *requested) {
    // The entry stays registered after a cancel request: the lease is still needed while workers
    // record their items as cancelled. A later renewal that is refused removes it.
    entry.cancel->store(true);
    auto stored = operations.load_description_operation(operation_id);
    if (stored && *stored) {
      for (const DescriptionTranslationItem& item : (*stored)->items) {
        // Finished items need no call to the runner; the flag stops those still queued.
        if (persistence::is_open(item.state)) ports_.runner->cancel_agent_job(item.request_id);
      }
    }
  }
  std::lock_guard lock(registry_mutex_);
  auto found = registry_.find(operation_id);
  // With an interval of 300 ms, a pass at 1000 puts the next renewal at 1300, even if the store
  // took 50 ms.
  if (found != registry_.end() && found->second.cancel == entry.cancel) {
    // Counted from the pass, so a slow store does not stretch the schedule.
    found->second.next_renewal_ms = pass_ms + description_lease_renewal_interval_ms;
  }
}

std::expected<void, DescriptionJobError> DescriptionJobService::mark_interrupted_translations() {
  const auto& operations = ports_.store->operations();
  const std::int64_t now = now_ms();
  auto expired = operations.list_expired_description_operations(now);
  if (!expired) return std::unexpected(DescriptionJobError::storage_failed);
  for (DescriptionTranslationOperation& operation : *expired) {
    for (DescriptionTranslationItem& item : operation.items) {
      // Items that already ended keep their state and code; only open ones become failed as
      // interrupted.
      if (!persistence::is_open(item.state)) continue;
      item.state = TranslationItemState::failed;
      item.error_code = std::string(persistence::translation_interrupted_code);
    }
    auto finished = operations.expire_description_operation(operation, now);
    if (!finished) return std::unexpected(DescriptionJobError::storage_failed);
    // Only the sweep that closed the operation announces it.
    if (!*finished) continue;
    // Selecting by the code announces the items just marked and skips those that had ended
    // otherwise.
    for (const DescriptionTranslationItem& item : operation.items) {
      if (item.error_code == persistence::translation_interrupted_code) {
        announce(operation.operation_id, item.item_id);
      }
    }
  }
  return {};
}

// ---- The other operations ----

std::expected<bool, DescriptionJobError> DescriptionJobService::cancel_operation(
    std::string_view operation_id) {
  const auto& operations = ports_.store->operations();
  // The request is stored before the local registry is consulted, because the operation may belong
  // to another process.
  auto requested = operations.request_description_cancel(operation_id);
  if (!requested) return std::unexpected(DescriptionJobError::storage_failed);
  // The store did not take up the request, so no flag is set and the runner is not called.
  if (!*requested) return false;
  std::lock_guard lock(registry_mutex_);
  auto found = registry_.find(operation_id);
  if (found != registry_.end()) {
    // The flag ends items that have not reached the runner, and the calls below end those already
    // in it.
    found->second.cancel->store(true);
    auto stored = operations.load_description_operation(operation_id);
    if (!stored) return std::unexpected(DescriptionJobError::storage_failed);
    if (*stored) {
      for (const DescriptionTranslationItem& item : (*stored)->items) {
        ports_.runner->cancel_agent_job(item.request_id);
      }
    }
  }
  // Another process's operation sees the stored request on its own next renewal.
  return true;
}

std::expected<std::optional<DescriptionTranslationOperation>, DescriptionJobError>
DescriptionJobService::operation_status(std::string_view operation_id) const {
  // An id without a stored operation is not an error: the result then holds an empty optional.
  auto stored = ports_.store->operations().load_description_operation(operation_id);
  if (!stored) return std::unexpected(DescriptionJobError::storage_failed);
  return std::move(*stored);
}

std::expected<std::vector<TranslationDraftState>, DescriptionJobError>
DescriptionJobService::list_draft_states() const {
  auto states = ports_.store->list_draft_states();
  if (!states) return std::unexpected(DescriptionJobError::storage_failed);
  return std::move(*states);
}

std::vector<AgentInvocationDescriptor> DescriptionJobService::list_agents() const {
  return ports_.runner->list_invocation_agents();
}

bool DescriptionJobService::check_agent_arguments(
    std::string_view agent_id, const std::vector<AgentCliArgument>& arguments) const {
  return !ports_.runner->validate_agent_invocation_arguments(std::string(agent_id), arguments)
              .has_value();
}

bool DescriptionJobService::is_idle() const {
  // Idle needs a quiet runner, no queued or running request and an empty registry. An operation
  // leaves the registry only at a renewal the store refuses, so this can stay false for a while
  // after the last item has ended.
  if (!ports_.runner->agent_jobs_idle()) return false;
  {
    std::lock_guard lock(queue_mutex_);
    if (!active_requests_.empty()) return false;
  }
  std::lock_guard lock(registry_mutex_);
  return registry_.empty();
}

void DescriptionJobService::shutdown() {
  {
    std::lock_guard lock(registry_mutex_);
    // The flags are set before the runner shuts down, so jobs still queued end as cancelled
    // without calling it. The threads keep running until the destructor joins them.
    for (auto& [id, entry] : registry_) entry.cancel->store(true);
  }
  ports_.runner->shutdown_agent_jobs();
}

}  // namespace corvane::discovery
