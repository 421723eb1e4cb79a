/*
 * Runs source operations whose state lives in files, so that several runtimes over one directory
 * see the same operations. Per provider key there is a state file with the status as JSON, an
 * active lock that proves the operation is alive, and a provider lock for exclusive runs. start
 * takes the locks, writes a running status and gives the active and provider locks to a handle.
 * cancel marks the file, and the handle's watcher carries that mark to the cancellation flag.
 * Statuses are read and written under the lock on the state file itself, which is what settles
 * races between cancel, commit and finish.
 */
#include "file_operation_runtime.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "corvane/base/try.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::discovery::testing {
namespace {

namespace fs = std::filesystem;
using platform::FileLockGuard;

// Long enough to count as "waiting until it is free" in a test.
constexpr std::chrono::hours k_wait_for_ever{24};
// The pause between two looks at the file, and so roughly the delay before a cancel reaches the
// flag.
constexpr std::chrono::milliseconds k_watch_interval{20};

// The defaults describe an operation that has just started; start fills in no more than the id and
// the targets.
struct Status {
  std::string id;
  std::string state = "running";
  std::vector<std::string> targets;
  bool cancellable = true;
  bool cancel_requested = false;
  std::vector<std::string> failures;
};

// The code is picked by the message's prefix: "source_busy:op1" becomes source_busy, anything else
// state_failed. The full message is kept, so the busy operation's id stays readable in it.
std::unexpected<SourceProviderError> state_failure(std::string message) {
  const bool busy = message.starts_with("source_busy:");
  return std::unexpected(
      SourceProviderError::with_message(busy ? "source_busy" : "state_failed", message, true));
}

// One table serves both directions, so a state that is written can be read back.
const std::vector<std::pair<std::string_view, SourceOperationState>>& state_names() {
  static const std::vector<std::pair<std::string_view, SourceOperationState>> names = {
      {"running", SourceOperationState::running},
      {"completed", SourceOperationState::completed},
      {"partial", SourceOperationState::partial},
      {"failed", SourceOperationState::failed},
      {"cancelled", SourceOperationState::cancelled}};
  return names;
}

std::string state_name(SourceOperationState state) {
  for (const auto& [name, value] : state_names()) {
    if (value == state) return std::string(name);
  }
  return "running";
}

SourceOperationState state_value(std::string_view name) {
  for (const auto& [text, value] : state_names()) {
    if (text == name) return value;
  }
  // Text that is not in the table counts as running, so a new state has to be added to the table
  // before it is written.
  return SourceOperationState::running;
}

// The key names must match those in read_status, which refuses a file without id, state or either
// of the two flags.
std::string encode(const Status& status) {
  json::Array targets(status.targets.begin(), status.targets.end());
  json::Array failures(status.failures.begin(), status.failures.end());
  json::Object object;
  object.push_back("id", status.id);
  object.push_back("state", status.state);
  object.push_back("targets", std::move(targets));
  object.push_back("cancellable", status.cancellable);
  object.push_back("cancelRequested", status.cancel_requested);
  object.push_back("failures", std::move(failures));
  return json::to_compact_string(json::Value(std::move(object)), json::KeyOrder::as_held);
}

// Lenient on purpose of its callers' lists: a missing or non-array value gives an empty list, and
// elements that are not strings are dropped.
std::vector<std::string> texts_of(const json::Value* value) {
  std::vector<std::string> texts;
  if (value == nullptr || !value->is_array()) return texts;
  for (const json::Value& element : value->as_array()) {
    if (element.is_string()) texts.push_back(element.as_string());
  }
  return texts;
}

// The status in a file, none for an empty or missing file. The caller holds the file's lock.
base::MessageResult<std::optional<Status>> read_status(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::optional<Status>();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // start locks the state file before it writes the first status, so an empty file means that
  // nothing was recorded yet and is no error.
  if (text.empty()) return std::optional<Status>();
  auto value = json::parse_value(text);
  if (!value) return std::unexpected(value.error().to_string());
  const json::Value* id = value->find("id");
  const json::Value* state = value->find("state");
  const json::Value* cancellable = value->find("cancellable");
  const json::Value* requested = value->find("cancelRequested");
  if (id == nullptr || !id->is_string() || state == nullptr || !state->is_string() ||
      cancellable == nullptr || !cancellable->is_bool() || requested == nullptr ||
      !requested->is_bool()) {
    return std::unexpected("status file is not a status");
  }
  return Status{id->as_string(),        state->as_string(),   texts_of(value->find("targets")),
                cancellable->as_bool(), requested->as_bool(), texts_of(value->find("failures"))};
}

// Rewrites the file in place, because the caller's lock is on this very file; renaming another one
// over it would put an unlocked file at the path.
base::MessageResult<void> write_status(const fs::path& path, const Status& status) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << encode(status);
  // Covers a failed open and a failed write too, since the stream stays in its failed state.
  if (!out.flush()) return std::unexpected("status file could not be written");
  return {};
}

base::MessageResult<FileLockGuard> lock_file(const fs::path& path) {
  auto guard = platform::acquire_file_lock(path, k_wait_for_ever);
  if (!guard) return std::unexpected(guard.error().message);
  return std::move(*guard);
}

// Whether another handle holds the lock of `path` (a missing file is not held).
bool is_held(const fs::path& path) {
  if (!fs::exists(path)) return false;
  // Held means that the attempt worked but got no lock; an attempt that fails outright counts as
  // not held. A lock obtained here is dropped on return. Callers hold the state lock, under which
  // start also tries the active lock, so this short hold cannot turn a start away.
  auto probe = platform::try_acquire_file_lock(path);
  return probe && !probe->has_value();
}

struct Paths {
  fs::path state;
  fs::path active;
  fs::path provider;
};

// For the key "git-like" the names are refresh.git-like.state, refresh.git-like.active and
// provider.git-like.lock.
Paths paths_of(const fs::path& directory, const std::string& key) {
  return {directory / ("refresh." + key + ".state"), directory / ("refresh." + key + ".active"),
          directory / ("provider." + key + ".lock")};
}

struct Listed {
  std::string key;
  Status status;
};

// Locks one state file at a time, so the result is no snapshot across providers. A missing
// directory gives an empty list.
base::MessageResult<std::vector<Listed>> list_operations(const fs::path& directory) {
  std::vector<Listed> listed;
  std::error_code error;
  if (!fs::is_directory(directory, error)) return listed;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // The prefix has 8 characters and the suffix 6. "refresh.state" passes both name tests by
    // sharing the dot, but with 13 characters it is too short, and 13 - 14 below would wrap.
    // "refresh.git-like.state" has 22, which leaves the 8 of "git-like".
    if (!name.starts_with("refresh.") || !name.ends_with(".state") || name.size() < 14) continue;
    const std::string key = name.substr(8, name.size() - 14);
    const Paths paths = paths_of(directory, key);
    auto lock = lock_file(paths.state);
    if (!lock) return std::unexpected(lock.error());
    auto status = read_status(paths.state);
    if (!status) return std::unexpected(status.error());
    if (!*status) continue;
    // A running status whose active lock is free belongs to an owner that ended without recording
    // a result. It is reported as failed, but the file is left as it is.
    if ((*status)->state == "running" && !is_held(paths.active)) {
      (*status)->state = "failed";
      (*status)->cancellable = false;
      (*status)->failures.emplace_back(k_refresh_interrupted);
    }
    listed.push_back({key, std::move(**status)});
  }
  return listed;
}

// File names carry the provider key and not the operation id, so the operations have to be listed
// to find one.
base::MessageResult<std::optional<Status>> find_operation(const fs::path& directory,
                                                          std::string_view id) {
  auto listed = list_operations(directory);
  if (!listed) return std::unexpected(listed.error());
  for (Listed& operation : *listed) {
    if (operation.status.id == id) return std::optional<Status>(std::move(operation.status));
  }
  return std::optional<Status>();
}

LiveOperationStatus live_of(const Status& status) {
  return {status.id, state_value(status.state), status.failures, status.cancellable,
          status.cancel_requested};
}

// Keeps the lock for as long as the guard lives; destroying the guard releases it.
class FileProviderGuard final : public ProviderAccessGuard {
 public:
  explicit FileProviderGuard(FileLockGuard lock) : lock_(std::move(lock)) {}

 private:
  FileLockGuard lock_;
};

// Owning this handle is what keeps the operation alive for others: it holds the active lock, and
// the provider lock for an exclusive run, until it is destroyed.
class FileOperationHandle final : public SourceOperationHandle {
 public:
  FileOperationHandle(fs::path directory, std::string key, std::string id, FileLockGuard active,
                      std::optional<FileLockGuard> provider, CancellationFlag flag)
      : directory_(std::move(directory)),
        key_(std::move(key)),
        id_(std::move(id)),
        active_(std::move(active)),
        provider_(std::move(provider)),
        flag_(std::move(flag)) {
    watcher_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto found = find_operation(directory_, id_);
        // A failed read is ignored and tried again in the next round, so a passing error does not
        // end the watching.
        if (found && *found && (*found)->cancel_requested) flag_.cancel();
        std::this_thread::sleep_for(k_watch_interval);
      }
    });
  }

  ~FileOperationHandle() override {
    // The watcher is stopped and joined first, because it uses the members that are about to go
    // away.
    watcher_.request_stop();
    watcher_.join();
    // Without a successful finish the operation is recorded as interrupted. The active lock is
    // released after this body, with the members, so no new operation can start under the key
    // before the result is written.
    if (!finished_) {
      const Paths paths = paths_of(directory_, key_);
      if (auto lock = lock_file(paths.state)) {
        auto status = read_status(paths.state);
        // Another operation's status must not be overwritten, hence the comparison of ids.
        if (status && *status && (*status)->id == id_) {
          (*status)->state = "failed";
          (*status)->cancellable = false;
          (*status)->failures = {std::string(k_refresh_interrupted)};
          (void)write_status(paths.state, **status);
        }
      }
    }
  }

  // Settles the race with cancel under the state lock. If the cancel came first, its mark is seen
  // and the result is false; otherwise cancellable is cleared and a later cancel is refused.
  base::MessageResult<bool> begin_commit() override {
    const Paths paths = paths_of(directory_, key_);
    auto lock = CORVANE_TRY(lock_file(paths.state));
    auto status = CORVANE_TRY(read_status(paths.state));
    if (!status) return std::unexpected("source operation state is unavailable");
    if (status->id != id_) return std::unexpected("source operation state changed");
    if (status->cancel_requested) return false;
    status->cancellable = false;
    CORVANE_TRY(write_status(paths.state, *status));
    return true;
  }

  // Nothing to undo: begin_commit keeps no lock, and the operation stays uncancellable until it
  // ends.
  void end_commit() override {}

  CancellationFlag cancellation() const override { return flag_; }

  // Reads the file and not the flag, so it can see a request before the watcher does. An operation
  // that is no longer listed counts as not cancelled.
  std::expected<bool, SourceProviderError> cancel_requested() override {
    auto found = find_operation(directory_, id_);
    if (!found) return state_failure(found.error());
    return *found && (*found)->cancel_requested;
  }

  std::expected<void, SourceProviderError> finish(
      SourceOperationState state, const std::vector<std::string>& failures) override {
    const Paths paths = paths_of(directory_, key_);
    auto lock = lock_file(paths.state);
    if (!lock) return state_failure(lock.error());
    auto status = read_status(paths.state);
    if (!status) return state_failure(status.error());
    // When the file is empty or belongs to another operation, nothing is written and finishing
    // still succeeds.
    if (*status && (*status)->id == id_) {
      (*status)->state = state_name(state);
      (*status)->cancellable = false;
      (*status)->failures = failures;
      if (auto written = write_status(paths.state, **status); !written) {
        return state_failure(written.error());
      }
    }
    // Set after the write has worked. The error returns above leave it false, so the destructor
    // then tries to record the operation as interrupted.
    finished_ = true;
    return {};
  }

 private:
  fs::path directory_;
  std::string key_;
  std::string id_;
  FileLockGuard active_;
  std::optional<FileLockGuard> provider_;
  CancellationFlag flag_;
  bool finished_ = false;
  // Started at the end of the constructor, once the members its loop uses are in place.
  std::jthread watcher_;
};

// The id of the operation that runs under the key, or "unknown".
std::string busy_id(const Paths& paths) {
  auto status = read_status(paths.state);
  if (status && *status && (*status)->state == "running" && is_held(paths.active)) {
    return (*status)->id;
  }
  return "unknown";
}

}  // namespace

// Takes the provider lock if asked for, then the state lock, then the active lock. The provider
// and active locks are tried without waiting, so a busy provider is reported at once; locks
// already taken are released on the error returns.
std::expected<std::unique_ptr<SourceOperationHandle>, SourceProviderError>
FileSourceOperationRuntime::start(const SourceOperationStartRequest& request,
                                  const CancellationFlag& token) {
  const std::string key = request.provider_id.as_string();
  const Paths paths = paths_of(directory_, key);
  std::optional<FileLockGuard> provider;
  if (request.provider_exclusive) {
    auto claimed = platform::try_acquire_file_lock(paths.provider);
    if (!claimed) return state_failure(claimed.error().message);
    if (!claimed->has_value()) {
      // The state lock is taken here just to name the operation in the way.
      auto lock = lock_file(paths.state);
      if (!lock) return state_failure(lock.error());
      return state_failure("source_busy:" + busy_id(paths));
    }
    provider = std::move(**claimed);
  }
  // Held until the new status is written, so nobody can see the active lock taken while the file
  // still shows the previous operation.
  auto lock = lock_file(paths.state);
  if (!lock) return state_failure(lock.error());
  auto active = platform::try_acquire_file_lock(paths.active);
  if (!active) return state_failure(active.error().message);
  if (!active->has_value()) {
    auto status = read_status(paths.state);
    if (!status) return state_failure(status.error());
    return state_failure("source_busy:" + (*status ? (*status)->id : std::string("unknown")));
  }
  // Done after the locks are won, so a refused start leaves the caller's token alone, and before
  // the watcher runs, so a cancel from an earlier operation does not carry over.
  token.reset();
  Status status;
  status.id = request.operation_id;
  status.targets = {request.target_label};
  if (auto written = write_status(paths.state, status); !written) {
    return state_failure(written.error());
  }
  // Released before the handle exists, because its watcher takes the state lock right away.
  lock->release();
  return std::make_unique<FileOperationHandle>(directory_, key, request.operation_id,
                                               std::move(**active), std::move(provider), token);
}

// An unknown id is an empty result and not an error; an operation whose owner vanished shows up as
// failed.
std::expected<std::optional<LiveOperationStatus>, SourceProviderError>
FileSourceOperationRuntime::status(std::string_view operation_id) {
  auto found = find_operation(directory_, operation_id);
  if (!found) return state_failure(found.error());
  if (!*found) return std::optional<LiveOperationStatus>();
  return std::optional<LiveOperationStatus>(live_of(**found));
}

std::expected<LiveOperationStatus, SourceProviderError> FileSourceOperationRuntime::cancel(
    std::string_view operation_id) {
  auto listed = list_operations(directory_);
  if (!listed) return state_failure(listed.error());
  auto chosen = std::ranges::find(*listed, operation_id,
                                  [](const Listed& listed) { return listed.status.id; });
  if (chosen == listed->end()) return state_failure("source operation was not found");
  const Paths paths = paths_of(directory_, chosen->key);
  auto lock = lock_file(paths.state);
  if (!lock) return state_failure(lock.error());
  // The listing has given up its lock by now, and the operation may have ended or been followed by
  // another under the same key. The status is therefore read again and the id, the active lock and
  // the state are checked under this lock.
  auto status = read_status(paths.state);
  if (!status) return state_failure(status.error());
  if (!*status || (*status)->id != operation_id || !is_held(paths.active) ||
      (*status)->state != "running") {
    return state_failure("source operation is no longer active");
  }
  // A repeated cancel succeeds without a write. This must come before the next check: the first
  // cancel clears cancellable, so a second one would otherwise be refused as committing.
  if ((*status)->cancel_requested) return live_of(**status);
  if (!(*status)->cancellable) {
    return state_failure("source operation is committing; cancellation is unavailable");
  }
  (*status)->cancel_requested = true;
  (*status)->cancellable = false;
  if (auto written = write_status(paths.state, **status); !written) {
    return state_failure(written.error());
  }
  // The request is recorded but not yet acted on; the handle's watcher passes it to the flag on
  // its next look.
  return live_of(**status);
}

// Waits for the provider lock, up to the 24 hours of k_wait_for_ever, unlike start, which gives up
// at once.
std::expected<std::unique_ptr<ProviderAccessGuard>, SourceProviderError>
FileSourceOperationRuntime::lock_provider(const SourceProviderId& provider_id) {
  auto lock = platform::acquire_file_lock(directory_ / provider_access_guard_file_name(provider_id),
                                          k_wait_for_ever);
  if (!lock) {
    return std::unexpected(SourceProviderError::with_message(
        k_source_io_code,
        "provider " + provider_id.as_string() + " operation lock failed: " + lock.error().message,
        true));
  }
  return std::make_unique<FileProviderGuard>(std::move(*lock));
}

std::expected<std::unique_ptr<ProviderAccessGuard>, SourceProviderError>
FileSourceOperationRuntime::lock_provider_within(const SourceProviderId& provider_id,
                                                 std::chrono::milliseconds wait) {
  auto lock =
      platform::acquire_file_lock(directory_ / provider_access_guard_file_name(provider_id), wait);
  // A lock still held after the wait is no error: the result is a success holding a null guard, so
  // callers have to check the pointer as well.
  if (!lock && lock.error().kind == platform::FileLockError::Kind::busy) return nullptr;
  if (!lock) {
    return std::unexpected(SourceProviderError::with_message(
        k_source_io_code,
        "provider " + provider_id.as_string() + " operation lock failed: " + lock.error().message,
        true));
  }
  return std::make_unique<FileProviderGuard>(std::move(*lock));
}

}  // namespace corvane::discovery::testing
