/*
 * Keeps the state of a source operation in files under one root, so that others can see it and ask
 * it to stop. A start claims the key's lock files, writes a running status and returns a handle
 * whose thread polls that status. A cancel only stores a request in the file; the polling thread
 * then sets the cancellation flag. The status lock covers each read and write of a status, while
 * the active lock, held as long as the handle lives, shows that the owner is still there. A handle
 * dropped unfinished records its operation as failed.
 */
#include "corvane/bootstrap/cancellation/source_operation_runtime.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "corvane/base/clock.hpp"
#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::bootstrap {
namespace {

namespace fs = std::filesystem;

// The listing cuts these off a file name to get the key back. The lock and active files share the
// prefix but end differently, which keeps them out of the listing.
constexpr std::string_view k_state_prefix = "refresh.";
constexpr std::string_view k_state_suffix = ".state";
// Pause between two looks at the status file, so a stored cancel request reaches the flag after
// about 20 ms plus the time of a listing.
constexpr std::chrono::milliseconds k_watch_interval{20};
// The status and provider locks are waited for without a deadline of their own: their holders
// never wait for anything while holding them.
constexpr std::chrono::nanoseconds k_wait_until_free = std::chrono::hours(24 * 365);

fs::path state_path(const fs::path& root, std::string_view key) {
  return root / (std::string(k_state_prefix) + std::string(key) + std::string(k_state_suffix));
}
fs::path state_lock_path(const fs::path& root, std::string_view key) {
  return root / ("refresh." + std::string(key) + ".lock");
}
fs::path active_path(const fs::path& root, std::string_view key) {
  return root / ("refresh." + std::string(key) + ".active");
}
fs::path provider_path(const fs::path& root, std::string_view key) {
  return root / ("provider." + std::string(key) + ".lock");
}

// The key becomes part of a file name: a slash would lead into another directory, and a zero byte
// would end the name early in system calls. An empty key passes.
bool is_plain_key(std::string_view key) {
  return key.find('/') == std::string_view::npos && key.find('\0') == std::string_view::npos;
}

std::string lock_error_text(const platform::FileLockError& error) {
  if (error.kind == platform::FileLockError::Kind::busy) return "lock is busy";
  return error.message;
}

// The held status lock of one key.
base::MessageResult<platform::FileLockGuard> lock_status(const fs::path& root,
                                                         std::string_view key) {
  auto guard = platform::acquire_file_lock(state_lock_path(root, key), k_wait_until_free);
  if (!guard) return std::unexpected(lock_error_text(guard.error()));
  return std::move(*guard);
}

// What a status file holds: nothing (missing or empty) or one status. Read under its lock.
base::MessageResult<std::optional<RefreshStatus>> read_status(const fs::path& root,
                                                              std::string_view key) {
  const fs::path path = state_path(root, key);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code error;
    // Looks at the entry itself without following a link, so a dangling link is an error rather
    // than a missing status.
    if (!fs::exists(fs::symlink_status(path, error))) return std::nullopt;
    return std::unexpected(platform::os_error_text(error ? error.value() : EIO));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(platform::os_error_text(EIO));
  if (bytes.empty()) return std::nullopt;
  auto status = RefreshStatus::read(bytes);
  if (!status) return std::unexpected(status.error().to_string());
  return std::move(*status);
}

base::MessageResult<void> write_status(const fs::path& root, std::string_view key,
                                       const RefreshStatus& status) {
  auto written = platform::replace_file_durably(state_path(root, key), status.to_json(), 0644);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

// Whether someone holds the key's active lock; an unopenable file counts as not held.
bool active_held(const fs::path& root, std::string_view key) {
  // The probe takes the lock for a moment when it is free. Callers therefore hold the status lock,
  // under which a start also claims the active lock; otherwise a start could meet the probe and
  // report a busy key that has no operation.
  auto probe = platform::try_acquire_file_lock(active_path(root, key));
  return probe && !probe->has_value();
}

SourceOperationStatus to_operation_status(const RefreshStatus& status) {
  return {status.id, status.state_value(), status.failures, status.cancellable,
          status.cancel_requested};
}

// A status file that could not be read, as the listing reports it.
RefreshStatus unreadable_status() {
  return RefreshStatus{
      "",    std::string(source_operation_state_text(SourceOperationState::Failed)),
      {},    false,
      false, {std::string(k_refresh_interrupted)}};
}

// The status of a busy key: the id of its running operation, or "unknown".
std::string busy_id_of(const fs::path& root, std::string_view key, bool require_active_probe) {
  auto lock = lock_status(root, key);
  if (!lock) return std::string(k_busy_id_unknown);
  auto status = read_status(root, key);
  if (!status || !status->has_value()) return std::string(k_busy_id_unknown);
  const RefreshStatus& found = **status;
  // A taken provider lock does not prove that an operation runs: lock_provider takes the same lock
  // without writing a status. The stored id may then be left from an earlier operation, so it is
  // named only if its status is running and its active lock is held.
  if (require_active_probe &&
      (found.state_value() != SourceOperationState::Running || !active_held(root, key))) {
    return std::string(k_busy_id_unknown);
  }
  return found.id;
}

std::string busy_text(std::string_view id) {
  return std::string(k_source_busy_prefix) + std::string(id);
}

// The listed status the lookups may choose: readable ones only, since an unreadable file has no
// id anyone could name.
std::optional<ListedSourceOperation> find_listed(std::vector<ListedSourceOperation> listed,
                                                 const std::optional<std::string>& operation_id) {
  std::erase_if(listed, [](const ListedSourceOperation& entry) { return !entry.readable; });
  if (operation_id) {
    for (auto& entry : listed) {
      if (entry.status.id == *operation_id) return std::move(entry);
    }
    return std::nullopt;
  }
  if (listed.empty()) return std::nullopt;
  // With no id given, the smallest id in text order wins, whatever its state. Generated ids are
  // version 7 UUIDs, which begin with their creation time, so among those the oldest comes first.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ListedSourceOperation& a, const ListedSourceOperation& b) {
                     return a.status.id < b.status.id;
                   });
  return std::move(listed.front());
}

}  // namespace

std::string_view source_operation_state_text(SourceOperationState state) {
  switch (state) {
    case SourceOperationState::Running:
      return "running";
    case SourceOperationState::Completed:
      return "completed";
    case SourceOperationState::Partial:
      return "partial";
    case SourceOperationState::Failed:
      return "failed";
    case SourceOperationState::Cancelled:
      return "cancelled";
  }
  return "running";
}

// Picks the code from the text alone: one that starts with the prefix busy_text puts in front
// becomes source_busy, the rest become state_failed.
SourceProviderError source_operation_error(std::string text) {
  const bool busy = std::string_view(text).starts_with(k_source_busy_prefix);
  return SourceProviderError::with_message(busy ? "source_busy" : "state_failed", std::move(text),
                                           true);
}

// The watcher's wake-up, so that releasing a handle does not wait out a whole interval.
struct SourceOperation::Watcher {
  std::mutex mutex;
  std::condition_variable wake;
};

SourceOperationRuntime::SourceOperationRuntime(std::filesystem::path store_root)
    : root_(std::move(store_root)) {}

// Takes each key's status lock in turn, so the result is not one snapshot of all keys. A status
// may change once its lock is released, which is why cancel reads it again.
base::MessageResult<std::vector<ListedSourceOperation>> SourceOperationRuntime::list_operations()
    const {
  std::vector<ListedSourceOperation> listed;
  std::error_code error;
  if (!fs::is_directory(root_, error)) return listed;
  fs::directory_iterator it(root_, error);
  if (error) return std::unexpected(platform::os_error_text(error.value()));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::unexpected(platform::os_error_text(error.value()));
    const std::string name = it->path().filename().string();
    // Keys are text; a name that is not UTF-8 was not made by an operation.
    if (!base::is_valid_utf8(name)) continue;
    // The length test keeps prefix and suffix from sharing a dot. The 13-character name
    // refresh.state passes both text tests, but the two parts need 8 + 6 = 14, and the subtraction
    // below would wrap around.
    if (name.size() < k_state_prefix.size() + k_state_suffix.size() ||
        !name.starts_with(k_state_prefix) || !name.ends_with(k_state_suffix)) {
      continue;
    }
    // For refresh.alpha.state, 19 characters long, this takes 19 - 8 - 6 = 5 characters from
    // position 8, the key alpha.
    std::string key = name.substr(k_state_prefix.size(),
                                  name.size() - k_state_prefix.size() - k_state_suffix.size());
    ListedSourceOperation entry{key, {}, true};
    // The lock stays held until the entry is complete, so the status and the active probe below
    // belong together. A failed lock is treated like an unreadable file.
    auto lock = lock_status(root_, key);
    auto status =
        lock ? read_status(root_, key)
             : base::MessageResult<std::optional<RefreshStatus>>(std::unexpected(lock.error()));
    if (status && !status->has_value()) continue;
    if (!status) {
      // One broken file must not hide every other operation: it is reported as interrupted.
      entry.readable = false;
      entry.status = unreadable_status();
    } else {
      entry.status = std::move(**status);
      // A running status whose active lock is free was left by an owner that ended without
      // recording a result. Only the returned copy is changed to failed; the file keeps its old
      // text.
      if (entry.status.state_value() == SourceOperationState::Running && !active_held(root_, key)) {
        entry.status.state = std::string(source_operation_state_text(SourceOperationState::Failed));
        entry.status.cancellable = false;
        entry.status.failures.emplace_back(k_refresh_interrupted);
      }
    }
    listed.push_back(std::move(entry));
  }
  return listed;
}

// Claims are taken in the order provider, status, active. Provider and active are only tried, so a
// key in use answers busy at once instead of waiting for its operation to end.
base::MessageResult<std::unique_ptr<SourceOperation>> SourceOperationRuntime::start_operation(
    CancellationFlag cancellation, const SourceOperationRequest& request) const {
  if (!is_plain_key(request.key)) return std::unexpected(std::string(k_invalid_operation_key));
  auto created = platform::make_directories(root_);
  if (!created) return std::unexpected(created.error().message);

  std::optional<platform::FileLockGuard> provider;
  if (request.lock_provider) {
    auto claim = platform::try_acquire_file_lock(provider_path(root_, request.key));
    if (!claim) return std::unexpected(lock_error_text(claim.error()));
    if (!claim->has_value())
      return std::unexpected(busy_text(busy_id_of(root_, request.key, true)));
    provider = std::move(**claim);
  }

  // Held until the running status is written, so a listing cannot find the key claimed while the
  // file still shows the previous operation.
  auto status_lock = lock_status(root_, request.key);
  if (!status_lock) return std::unexpected(status_lock.error());
  auto active = platform::try_acquire_file_lock(active_path(root_, request.key));
  if (!active) return std::unexpected(lock_error_text(active.error()));
  if (!active->has_value()) {
    auto status = read_status(root_, request.key);
    // An unreadable status under a held key names no operation; the key is simply busy.
    std::string id = status && status->has_value() ? (*status)->id : std::string(k_busy_id_unknown);
    return std::unexpected(busy_text(id));
  }

  // The flag is not cleared here: a close of the runtime that set it before the start must still
  // stop the operation. A flag made for the operation is clear anyway.
  std::string id = request.operation_id
                       ? *request.operation_id
                       : base::Uuid::new_v7(base::SystemClock::instance()).to_string();
  RefreshStatus running{id,
                        std::string(source_operation_state_text(SourceOperationState::Running)),
                        {request.target},
                        true,
                        false,
                        {}};
  // A status that was unreadable is simply replaced: the key is ours now.
  if (auto written = write_status(root_, request.key, running); !written) {
    return std::unexpected(written.error());
  }
  // Released before the handle and its thread exist, since the watcher's listing and the handle's
  // destructor take this lock themselves.
  status_lock->release();

  std::unique_ptr<SourceOperation> handle(new SourceOperation(
      root_, request.key, std::move(id), std::move(**active), std::move(provider), cancellation));
  auto watcher = std::make_shared<SourceOperation::Watcher>();
  try {
    // The thread works on copies and shared pointers, not on the handle. It looks at the status at
    // once, then again after each interval.
    handle->watcher_ = std::thread(
        [runtime = *this, id = handle->id_, stop = handle->stop_, flag = cancellation, watcher] {
          std::unique_lock lock(watcher->mutex);
          while (!stop->load()) {
            lock.unlock();
            // Runs without the mutex, so the destructor can take it to notify meanwhile. A failed
            // listing is passed over and tried again in the next round.
            auto listed = runtime.list_operations();
            if (listed) {
              auto found = find_listed(std::move(*listed), id);
              if (found && found->status.cancel_requested) flag.cancel();
            }
            lock.lock();
            watcher->wake.wait_for(lock, k_watch_interval, [&] { return stop->load(); });
          }
        });
  } catch (const std::system_error&) {
    // Dropping the handle records the operation as interrupted and frees the key.
    return std::unexpected(std::string("failed to spawn thread"));
  }
  handle->wake_ = watcher;
  return handle;
}

std::expected<std::unique_ptr<SourceOperation>, SourceProviderError> SourceOperationRuntime::start(
    CancellationFlag cancellation, const SourceOperationRequest& request) const {
  auto started = start_operation(std::move(cancellation), request);
  if (!started) return std::unexpected(source_operation_error(std::move(started.error())));
  return std::move(*started);
}

std::expected<std::optional<SourceOperationStatus>, SourceProviderError>
SourceOperationRuntime::status(const std::optional<std::string>& operation_id) const {
  auto listed = list_operations();
  if (!listed) return std::unexpected(source_operation_error(std::move(listed.error())));
  auto found = find_listed(std::move(*listed), operation_id);
  if (!found) return std::nullopt;
  return to_operation_status(found->status);
}

// Chooses from a listing, then checks the choice again under the status lock, because the
// operation may have ended or been replaced in between. Success means the request is stored, not
// that the operation has stopped.
std::expected<SourceOperationStatus, SourceProviderError> SourceOperationRuntime::cancel(
    const std::optional<std::string>& operation_id) const {
  auto fail = [](std::string_view text) {
    return std::unexpected(source_operation_error(std::string(text)));
  };
  auto listed = list_operations();
  if (!listed) return std::unexpected(source_operation_error(std::move(listed.error())));
  std::optional<ListedSourceOperation> chosen;
  if (operation_id) {
    chosen = find_listed(std::move(*listed), operation_id);
  } else {
    for (auto& entry : *listed) {
      // The listing has already turned abandoned operations into failed ones, so they do not count
      // here. With one running the id can be left out; with two the call refuses to choose.
      if (!entry.readable || entry.status.state_value() != SourceOperationState::Running) continue;
      if (chosen) return fail(k_multiple_operations_active);
      chosen = std::move(entry);
    }
  }
  if (!chosen) return fail(k_operation_not_found);

  auto lock = lock_status(root_, chosen->key);
  if (!lock) return fail(lock.error());
  auto current = read_status(root_, chosen->key);
  if (!current) return fail(current.error());
  // The file may by now belong to a later operation under the same key, which must not be stopped
  // by a request meant for another id.
  if (!current->has_value() || (*current)->id != chosen->status.id) {
    return fail(k_operation_no_longer_active);
  }
  RefreshStatus status = std::move(**current);
  if (!active_held(root_, chosen->key) || status.state_value() != SourceOperationState::Running) {
    return fail(k_operation_no_longer_active);
  }
  // Tested before cancellable, because a stored request also clears cancellable: a repeated cancel
  // answers with the same status instead of claiming that the commit has begun.
  if (status.cancel_requested) return to_operation_status(status);
  if (!status.cancellable) return fail(k_operation_committing);
  status.cancel_requested = true;
  status.cancellable = false;
  if (auto written = write_status(root_, chosen->key, status); !written) {
    return fail(written.error());
  }
  return to_operation_status(status);
}

std::expected<ProviderOperationGuard, SourceProviderError> SourceOperationRuntime::lock_provider(
    std::string_view provider_id) const {
  auto guard = CORVANE_TRY(lock_provider_within(
      provider_id, std::chrono::duration_cast<std::chrono::milliseconds>(k_wait_until_free)));
  if (!guard) {
    return std::unexpected(SourceProviderError::with_message(
        "source_io", "provider " + std::string(provider_id) + " operation lock failed: busy",
        true));
  }
  return std::move(*guard);
}

// An empty result means the lock was still held when the wait ran out; other failures are errors.
// No status is written, so the listing does not show this claim.
std::expected<std::optional<ProviderOperationGuard>, SourceProviderError>
SourceOperationRuntime::lock_provider_within(std::string_view provider_id,
                                             std::chrono::milliseconds wait) const {
  auto fail = [&](const std::string& error) {
    return std::unexpected(SourceProviderError::with_message(
        "source_io", "provider " + std::string(provider_id) + " operation lock failed: " + error,
        true));
  };
  if (!is_plain_key(provider_id)) return fail(std::string(k_invalid_operation_key));
  if (auto created = platform::make_directories(root_); !created) {
    return fail(created.error().message);
  }
  auto guard = platform::acquire_file_lock(provider_path(root_, provider_id), wait);
  if (!guard) {
    if (guard.error().kind == platform::FileLockError::Kind::busy) return std::nullopt;
    return fail(lock_error_text(guard.error()));
  }
  return ProviderOperationGuard(std::move(*guard));
}

SourceOperation::SourceOperation(std::filesystem::path root, std::string key, std::string id,
                                 platform::FileLockGuard active,
                                 std::optional<platform::FileLockGuard> provider,
                                 CancellationFlag cancellation)
    : root_(std::move(root)),
      key_(std::move(key)),
      id_(std::move(id)),
      active_(std::move(active)),
      provider_(std::move(provider)),
      cancellation_(std::move(cancellation)),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

// Stops and joins the watcher first, then settles the status, and releases the locks last. While
// the active lock is held no new operation can start under the key, so none finds the old status
// still running.
SourceOperation::~SourceOperation() {
  stop_->store(true);
  if (wake_) {
    // Taking the mutex after setting the flag keeps the wake-up from falling between the watcher's
    // test of the flag and its wait.
    std::lock_guard lock(wake_->mutex);
    wake_->wake.notify_all();
  }
  if (watcher_.joinable()) watcher_.join();
  // If the status cannot be locked, read or written, the failure is dropped here; once the active
  // lock is free, the listing reports a status left running as failed anyway.
  if (!finished_) {
    auto lock = lock_status(root_, key_);
    if (lock) {
      auto status = read_status(root_, key_);
      if (status && status->has_value() && (*status)->id == id_) {
        RefreshStatus interrupted = std::move(**status);
        interrupted.state = std::string(source_operation_state_text(SourceOperationState::Failed));
        interrupted.cancellable = false;
        interrupted.failures = {std::string(k_refresh_interrupted)};
        (void)write_status(root_, key_, interrupted);
      }
    }
  }
  active_.release();
  if (provider_) provider_->release();
}

// Settles the race between commit and cancel under the status lock. If the request came first,
// this returns false without writing; otherwise clearing cancellable makes a later cancel fail
// with the committing error.
base::MessageResult<bool> SourceOperation::try_begin_commit() {
  auto lock = CORVANE_TRY(lock_status(root_, key_));
  auto current = CORVANE_TRY(read_status(root_, key_));
  if (!current) return std::unexpected(std::string(k_operation_state_unavailable));
  if (current->id != id_) return std::unexpected(std::string(k_operation_state_changed));
  if (current->cancel_requested) return false;
  current->cancellable = false;
  CORVANE_TRY(write_status(root_, key_, *current));
  return true;
}

// Unlike try_begin_commit, this ignores a request already stored, which stays in the file, and a
// missing or replaced status is no error.
base::MessageResult<void> SourceOperation::disable_cancellation() {
  auto lock = CORVANE_TRY(lock_status(root_, key_));
  auto current = CORVANE_TRY(read_status(root_, key_));
  if (!current || current->id != id_) return {};
  current->cancellable = false;
  return write_status(root_, key_, *current);
}

// Reads the stored request, not the in-memory flag, so it can answer before the watcher's next
// look. A status no longer found counts as not requested.
std::expected<bool, SourceProviderError> SourceOperation::cancel_requested() const {
  auto listed = SourceOperationRuntime(root_).list_operations();
  if (!listed) return std::unexpected(source_operation_error(std::move(listed.error())));
  auto found = find_listed(std::move(*listed), id_);
  return found && found->status.cancel_requested;
}

// If the file is gone or carries another id, nothing of this operation is left to update and it
// counts as finished. On a failed read or write finished_ stays as it was, so the destructor can
// still try to record an end.
base::MessageResult<void> SourceOperation::write_terminal(SourceOperationState state,
                                                          std::vector<std::string> failures) {
  auto lock = CORVANE_TRY(lock_status(root_, key_));
  auto current = CORVANE_TRY(read_status(root_, key_));
  if (!current || current->id != id_) {
    finished_ = true;
    return {};
  }
  current->state = std::string(source_operation_state_text(state));
  current->cancellable = false;
  current->failures = std::move(failures);
  CORVANE_TRY(write_status(root_, key_, *current));
  finished_ = true;
  return {};
}

std::expected<void, SourceProviderError> SourceOperation::finish(
    SourceOperationState state, std::vector<std::string> failures) {
  auto done = write_terminal(state, std::move(failures));
  if (!done) return std::unexpected(source_operation_error(std::move(done.error())));
  return {};
}

base::MessageResult<void> SourceOperation::finish_check(
    SourceOperationState state, const std::vector<SourceProviderError>& failures) {
  std::vector<std::string> texts;
  texts.reserve(failures.size());
  for (const auto& failure : failures) texts.push_back(failure.message);
  auto done = write_terminal(state, std::move(texts));
  // Set even when the write failed, unlike in finish, so the destructor leaves the status alone.
  // One still marked running is listed as failed once the active lock is free.
  finished_ = true;
  return done;
}

}  // namespace corvane::bootstrap
