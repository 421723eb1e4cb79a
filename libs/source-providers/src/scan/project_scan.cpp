/*
 * Scans several projects in parallel and returns one outcome for each project that finished, in
 * input order. Worker threads take jobs from a shared queue, scan a project and send each found
 * folder, then the final result, through a bounded channel. The calling thread runs the
 * coordinator, which alone touches the progress batchers and outcomes, so these need no lock.
 * Messages carry the project's index, which ties them to its batcher and outcome slot.
 * Cancellation or a closed channel makes the workers stop sending, and they are joined before the
 * outcomes are read.
 */
#include "corvane/source_providers/scan/project_scan.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/source_providers/progress/progress_batcher.hpp"
#include "corvane/source_providers/progress/scan_job_queue.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"
#include "corvane/source_providers/scan/local_path.hpp"
#include "corvane/source_providers/scan/skill_folder_scan.hpp"
#include "scan/scan_channel.hpp"

namespace corvane::source_providers {
namespace {

using content_contracts::CancellationFlag;
using content_contracts::map_source_io_error;

// Serves progress only; the outcome is built from the final result. One worker sends both in order
// through a first-in, first-out channel, so a project's folders arrive before its ProjectScanned.
struct CandidateFound {
  std::size_t index = 0;
  SkillFolderCandidate folder;
};

// The last message for a project and the only one the coordinator counts. canonical_root stays
// empty when the root could not be resolved.
struct ProjectScanned {
  std::size_t index = 0;
  ProjectScanItem item;
  std::optional<std::filesystem::path> canonical_root;
  std::expected<ProjectScanResult, SourceObservationError> result;
};

using ScanMessage = std::variant<CandidateFound, ProjectScanned>;
using Job = std::pair<std::size_t, ProjectScanItem>;

// How long a sender waits for room before it looks at the cancellation flag again.
constexpr std::chrono::milliseconds k_send_retry_wait(10);

std::expected<void, SourceProviderError> send_scan_message(BoundedChannel<ScanMessage>& channel,
                                                           const CancellationFlag& cancellation,
                                                           ScanMessage message) {
  // The flag is read before every attempt, so a sender facing a full channel notices cancellation
  // after about one wait. Trying again with the same message is valid because try_send moves it
  // only when it is sent.
  for (;;) {
    if (cancellation.is_cancelled()) {
      return std::unexpected(content_contracts::cancelled_provider_error());
    }
    switch (channel.try_send(message)) {
      case ChannelSend::sent:
        return {};
      case ChannelSend::full:
        channel.wait_writable(k_send_retry_wait);
        break;
      case ChannelSend::disconnected:
        // A receiver that has gone is reported as cancellation, so callers have one reason to
        // stop.
        return std::unexpected(content_contracts::cancelled_provider_error());
    }
  }
}

void project_scan_worker(ScanJobQueue<Job>& queue, BoundedChannel<ScanMessage>& channel) {
  const CancellationFlag& cancellation = queue.cancellation();
  while (auto job = queue.take_next_scan_job()) {
    const std::size_t index = job->first;
    // The result starts as cancelled only because it needs some value; both branches below replace
    // it.
    ProjectScanned scanned{index, std::move(job->second), std::nullopt,
                           std::unexpected(SourceObservationError::cancelled())};
    if (auto canonical = canonicalize_path(scanned.item.root); !canonical) {
      scanned.result = std::unexpected(SourceObservationError::io(canonical.error()));
    } else {
      scanned.canonical_root = std::move(*canonical);
      const CandidateSink sink = [&](const SkillFolderCandidate& folder) {
        // The folder is copied, because the sink gets it by const reference. A failed send is
        // handed back to the scan.
        return send_scan_message(channel, cancellation, CandidateFound{index, folder});
      };
      scanned.result = scan_project_skills(*scanned.canonical_root, cancellation, sink);
    }
    // A failed send means cancellation or a closed receiver, so taking further jobs would be
    // pointless.
    if (!send_scan_message(channel, cancellation, std::move(scanned))) return;
  }
}

// Joins every started worker when the scan ends, however it ends.
class WorkerPool {
 public:
  // Only a reference is kept, so the channel must outlive the pool.
  explicit WorkerPool(BoundedChannel<ScanMessage>& channel) : channel_(channel) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { join(); }

  void start(std::size_t count, ScanJobQueue<Job>& queue) {
    for (std::size_t i = 0; i < count; ++i) {
      // Counted before the thread exists, so the receiver cannot see zero senders while a worker
      // is still starting up.
      channel_.add_sender();
      try {
        threads_.emplace_back([this, &queue] {
          try {
            project_scan_worker(queue, channel_);
          } catch (...) {
            // The worker's current folder gets no outcome; the others go on.
          }
          // Runs after a normal end and after a caught exception alike. Without it the coordinator
          // would keep waiting for a worker that has gone.
          channel_.drop_sender();
        });
      } catch (const std::system_error&) {
        // No thread for this worker: go on with those that started.
        channel_.drop_sender();
        break;
      }
    }
  }

  void join() {
    // Workers still sending see the receiver gone and stop.
    channel_.close_receiver();
    // The receiver must be closed before this loop, or a worker facing a full channel would keep
    // retrying and the join would not return. A second call finds no threads and does nothing.
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    threads_.clear();
  }

 private:
  BoundedChannel<ScanMessage>& channel_;
  std::vector<std::thread> threads_;
};

std::string lossy_locator(const std::filesystem::path& root) { return display_path(root); }

ProviderSourceRecord build_record(const ProjectScanItem& item,
                                  const std::filesystem::path& canonical_root,
                                  const ProjectScanResult& scan) {
  ProviderSourceRecord record;
  record.provider_key = item.key;
  record.name = item.name;
  // The walk has found the canonical root to be UTF-8.
  record.locator = canonical_root.native();
  record.candidates.reserve(scan.candidates.size());
  for (const SkillFolderCandidate& folder : scan.candidates) {
    record.candidates.push_back(to_provider_candidate(folder));
  }
  // Hashes the candidates in the order the scan returned them, so the revision is only as stable
  // as that order.
  record.revision = candidate_set_revision(record.candidates);
  record.provider_state = versioned_object();
  record.metadata = item.metadata;
  return record;
}

// Used from one thread only. batchers_, outcomes_ and finished_ all have one slot per item, at the
// item's index.
class Coordinator {
 public:
  Coordinator(const std::vector<ProjectScanItem>& items, SourceOperationContext& context,
              const MonotonicClock& clock)
      : context_(context), outcomes_(items.size()), finished_(items.size(), false) {
    // A context put together by hand may lack a sink; its progress then goes nowhere.
    ProgressSink& sink = context.progress != nullptr ? *context.progress : discarding_;
    batchers_.reserve(items.size());
    for (const ProjectScanItem& item : items) {
      batchers_.emplace_back(sink, item.key, item.name, lossy_locator(item.root), clock);
    }
  }

  // Ends when every project has reported or when all senders have gone. The channel hands out its
  // queued messages before it reports disconnection, so results already sent are not lost.
  void run(BoundedChannel<ScanMessage>& channel) {
    std::size_t received = 0;
    while (received < outcomes_.size()) {
      std::optional<ScanMessage> message;
      const ChannelReceive status = channel.receive(message, receive_timeout());
      if (status == ChannelReceive::disconnected) break;
      if (status == ChannelReceive::message) {
        if (auto* found = std::get_if<CandidateFound>(&*message)) {
          on_candidate(*found);
        } else {
          on_scanned(std::get<ProjectScanned>(std::move(*message)));
          ++received;
        }
      }
      // Runs after a timeout as well as after a message, so waiting items go out even while the
      // workers are silent.
      flush_due();
    }
  }

  // Moves the outcomes out, so it is meant to be called once. Projects without an outcome are
  // skipped, which can make the list shorter than the input; match entries by their item, not by
  // position.
  std::vector<ProjectScanOutcome> take_outcomes() {
    std::vector<ProjectScanOutcome> ordered;
    for (auto& outcome : outcomes_) {
      if (outcome) ordered.push_back(std::move(*outcome));
    }
    return ordered;
  }

 private:
  std::chrono::nanoseconds receive_timeout() const {
    std::chrono::nanoseconds timeout = k_progress_flush_interval;
    for (std::size_t index : pending_) {
      // Wakes for the batch that is due first: with 30 ms and 10 ms left on two batchers and a
      // longer flush interval, the wait is 10 ms.
      if (auto left = batchers_[index].time_until_due()) timeout = std::min(timeout, *left);
    }
    return timeout;
  }

  // A sink that refuses a batch stops the whole scan.
  void cancel_with(std::size_t index, SourceProviderError error) {
    context_.cancellation.cancel();
    // Messages from this project may still be queued. The mark keeps them from reaching a batcher
    // that has already failed.
    finished_[index] = true;
    pending_.erase(index);
    batchers_[index].fail_progress_batch(std::move(error));
  }

  void flush_due() {
    for (auto it = pending_.begin(); it != pending_.end();) {
      const std::size_t index = *it;
      ProgressBatcher& batcher = batchers_[index];
      if (!batcher.is_due()) {
        ++it;
        continue;
      }
      // Erased before the flush, while the iterator is still valid; cancel_with then finds nothing
      // left to erase.
      it = pending_.erase(it);
      if (auto flushed = batcher.flush_progress_batch(ProgressState::scanning, {}); !flushed) {
        cancel_with(index, std::move(flushed.error()));
        // Resumes at the first waiting index above the failed one.
        it = pending_.lower_bound(index);
      }
    }
  }

  void on_candidate(CandidateFound& found) {
    // The project has already failed, so its remaining folders are dropped.
    if (finished_[found.index]) return;
    ProgressBatcher& batcher = batchers_[found.index];
    auto pushed = batcher.push_progress_item(std::move(found.folder.name),
                                             std::move(found.folder.relative_path),
                                             std::move(found.folder.description));
    if (!pushed) {
      cancel_with(found.index, std::move(pushed.error()));
      return;
    }
    // pending_ follows what the batcher still holds after the push, so that only batchers with
    // unsent items shorten the wait and get flushed.
    if (batcher.has_pending_items()) {
      pending_.insert(found.index);
    } else {
      pending_.erase(found.index);
    }
  }

  void on_scanned(ProjectScanned scanned) {
    const std::size_t index = scanned.index;
    ProgressBatcher& batcher = batchers_[index];
    pending_.erase(index);
    // Read before the mark is set below. It is false when a refused batch has already ended this
    // project's progress; the outcome is stored all the same.
    const bool report = !finished_[index];
    finished_[index] = true;
    if (!scanned.result || !scanned.canonical_root) {
      SourceObservationError error =
          scanned.result ? SourceObservationError::cancelled() : std::move(scanned.result.error());
      if (report) batcher.fail_progress_batch(map_source_io_error(error));
      outcomes_[index].emplace(ProjectScanOutcome{std::move(scanned.item), std::unexpected(error)});
      return;
    }
    if (report) {
      // The last flush sends the remaining items together with the scan's warnings and the
      // completed state.
      auto flushed =
          batcher.flush_progress_batch(ProgressState::completed, scanned.result->warnings);
      if (!flushed) {
        // A refused final message turns a successful scan into a failed outcome that carries the
        // sink's message.
        outcomes_[index].emplace(ProjectScanOutcome{
            std::move(scanned.item),
            std::unexpected(SourceObservationError::unsafe_content(flushed.error().message))});
        return;
      }
    }
    // Built first, because the item it reads is moved into the outcome on the next statement.
    ProviderSourceRecord record =
        build_record(scanned.item, *scanned.canonical_root, *scanned.result);
    outcomes_[index].emplace(ProjectScanOutcome{std::move(scanned.item), std::move(record)});
  }

  SourceOperationContext& context_;
  // Declared before batchers_, so it is constructed earlier and destroyed later than the batchers
  // that were given it as their sink.
  DiscardingProgressSink discarding_;
  std::vector<ProgressBatcher> batchers_;
  std::vector<std::optional<ProjectScanOutcome>> outcomes_;
  std::vector<bool> finished_;
  std::set<std::size_t> pending_;  // batchers holding unsent items
};

}  // namespace

// Blocks until the scan has ended and all workers are joined. options.clock is dereferenced unless
// `items` is empty, so it must be set.
std::vector<ProjectScanOutcome> observe_projects(const std::vector<ProjectScanItem>& items,
                                                 SourceOperationContext& context,
                                                 const ProjectScanOptions& options) {
  if (items.empty()) return {};
  std::vector<Job> jobs;
  jobs.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) jobs.emplace_back(i, items[i]);
  ScanJobQueue<Job> queue(std::move(jobs), context.cancellation);
  const std::size_t workers = scan_worker_count(queue, context.concurrency);

  Coordinator coordinator(items, context, *options.clock);
  // Room for two messages per worker, so 4 workers share 8 slots. A slow coordinator thus holds
  // the workers back instead of letting messages pile up.
  BoundedChannel<ScanMessage> channel(2 * workers);
  {
    // The inner scope joins the workers before the outcomes are taken, also when run throws. The
    // queue and the channel are declared outside it because the workers use both until then.
    WorkerPool pool(channel);
    pool.start(workers, queue);
    coordinator.run(channel);
  }
  return coordinator.take_outcomes();
}

std::expected<ProviderSourceRecord, SourceObservationError> observe_project(
    ProjectScanItem item, SourceOperationContext& context, const ProjectScanOptions& options) {
  std::vector<ProjectScanItem> items;
  items.push_back(std::move(item));
  auto outcomes = observe_projects(items, context, options);
  if (!outcomes.empty()) return std::move(outcomes.front().result);
  // No outcome means the scan was cancelled, no worker could start, or the worker stopped on an
  // exception. Only the first is told apart here; the rest share the general error below.
  if (context.cancellation.is_cancelled()) {
    return std::unexpected(SourceObservationError::cancelled());
  }
  return std::unexpected(
      SourceObservationError::unsafe_content(std::string(k_project_scan_without_result)));
}

}  // namespace corvane::source_providers
