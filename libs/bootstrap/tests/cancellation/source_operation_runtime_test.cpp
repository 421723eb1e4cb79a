/*
 * Tests the runtime that keeps one running operation per key in a store folder, where other
 * runtime objects and other processes find it. The fixture makes a new runtime for each call, so
 * the tests rely on the store and the handles and not on the memory of one object. A handle holds
 * its key from start until it is destroyed; status, cancel and list_operations work from the
 * recorded files and from whether the operation is still alive. The last test forks a second
 * process and kills it, to check cancellation across processes and recovery after a death.
 */
#include "corvane/bootstrap/cancellation/source_operation_runtime.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../support/temp_folder.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::bootstrap {
namespace source_operation_runtime_test {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

// Waits, with a generous bound, until `done` answers true.
template <typename F>
bool eventually(F done) {
  // A steady clock keeps the bound right when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asks once more, in case the condition came true during the last sleep.
  return done();
}

class SourceOperationRuntimeTest : public ::testing::Test {
 protected:
  // The fixture does not create this folder. A test that writes a file before the first start has
  // to create it, and MissingStoreRootHasNoOperations depends on its absence.
  fs::path root() const { return folder_.path() / "store"; }
  SourceOperationRuntime runtime() const { return SourceOperationRuntime(root()); }

  // Records "target-" plus the key as the target, and claims the provider as well when
  // lock_provider is set. A refused start fails the test and gives null, so callers check the
  // handle.
  std::unique_ptr<SourceOperation> start(const std::string& key,
                                         std::optional<std::string> id = std::nullopt,
                                         CancellationFlag flag = {}, bool lock_provider = false) {
    auto started = runtime().start(flag, {std::move(id), key, "target-" + key, lock_provider});
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
    return started ? std::move(*started) : nullptr;
  }

  // Gives the status as the file holds it, which can differ from what the runtime reports: after
  // its process is killed an operation is still "running" here, while status() calls it failed.
  RefreshStatus stored(const std::string& key) const {
    auto read = RefreshStatus::read(read_file(root() / ("refresh." + key + ".state")));
    EXPECT_TRUE(read.has_value());
    return read ? *read : RefreshStatus{};
  }

  TempFolder folder_;
};

// A store that does not exist is not an error for status, which answers that there is no
// operation. Cancel has nothing to act on and does fail, with a retryable error.
TEST_F(SourceOperationRuntimeTest, MissingStoreRootHasNoOperations) {
  auto status = runtime().status(std::nullopt);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->has_value());
  auto cancelled = runtime().cancel(std::nullopt);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code, "state_failed");
  EXPECT_EQ(cancelled.error().message, k_operation_not_found);
  EXPECT_TRUE(cancelled.error().retryable);
}

TEST_F(SourceOperationRuntimeTest, StartRecordsARunningStatusUnderTheKey) {
  auto generated = start("local-directory");
  ASSERT_TRUE(generated);
  // A UUID in text form has 36 characters, hyphens included. Index 14 follows the second hyphen
  // and holds the version digit, so '7' means a version 7 UUID. Parsing it and printing it again
  // must give the same text.
  EXPECT_EQ(generated->id().size(), 36u);
  auto uuid = base::Uuid::parse(generated->id());
  ASSERT_TRUE(uuid.has_value());
  EXPECT_EQ(generated->id()[14], '7');
  EXPECT_EQ(uuid->to_string(), generated->id());
  // Compares the whole file, so the names of the JSON fields, their order and the lack of spaces
  // are all fixed by this test.
  EXPECT_EQ(read_file(root() / "refresh.local-directory.state"),
            R"({"id":")" + generated->id() +
                R"(","state":"running","targets":["target-local-directory"],)"
                R"("cancellable":true,"cancelRequested":false,"failures":[]})");

  // An id given by the caller is used as it is. The first operation is still running under its own
  // key and is not in the way.
  auto named = start("check-1", "op-given");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->id(), "op-given");
  auto status = runtime().status(std::string("op-given"));
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_EQ(**status,
            (SourceOperationStatus{"op-given", SourceOperationState::Running, {}, true, false}));
  // Status files are replaced whole, so nothing but the key's own files is left behind.
  for (const auto& entry : fs::directory_iterator(root())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

TEST_F(SourceOperationRuntimeTest, OneRunningOperationPerKey) {
  auto first = start("local-directory", "op-1");
  ASSERT_TRUE(first);
  // A second open of the same files in this process is refused exactly as another process is.
  auto second = runtime().start({}, {"op-2", "local-directory", "t", false});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, "source_busy");
  // The second start learns the holder's id from the record of the key.
  EXPECT_EQ(second.error().message, "source_busy:op-1");
  EXPECT_TRUE(second.error().retryable);
  EXPECT_FALSE(second.error().field.has_value());
  // Another key is free.
  EXPECT_TRUE(start("project-history", "op-3"));

  // The handle is finished and then dropped before the key is taken again. A key has one record,
  // so op-4 replaces that of op-1, and op-1 can no longer be found although it completed.
  ASSERT_TRUE(first->finish(SourceOperationState::Completed, {}).has_value());
  first.reset();
  auto again = start("local-directory", "op-4");
  ASSERT_TRUE(again);
  auto old = runtime().status(std::string("op-1"));
  ASSERT_TRUE(old.has_value());
  EXPECT_FALSE(old->has_value());
}

// lock_provider records no operation, so a start that also wants the claim is refused without an
// id to name.
TEST_F(SourceOperationRuntimeTest, ProviderClaimHeldElsewhereIsBusyWithAnUnknownId) {
  auto guard = runtime().lock_provider("local-directory");
  ASSERT_TRUE(guard.has_value());
  auto started = runtime().start({}, {"op-1", "local-directory", "t", true});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, "source_busy:unknown");
  // Without the claim the key itself is free.
  EXPECT_TRUE(start("local-directory", "op-2", {}, false));
}

TEST_F(SourceOperationRuntimeTest, ProviderClaimOfARunningOperationNamesIt) {
  auto running = start("local-directory", "op-1", {}, true);
  ASSERT_TRUE(running);
  // Here the claim belongs to a recorded operation, so the refusal can name op-1.
  auto started = runtime().start({}, {"op-2", "local-directory", "t", true});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, "source_busy:op-1");
  // The claim must be gone before the next call: lock_provider waits for a holder, so a claim left
  // behind would hang the test instead of failing it.
  running.reset();
  // Releasing the handle frees the claim.
  auto guard = runtime().lock_provider("local-directory");
  EXPECT_TRUE(guard.has_value());
}

TEST_F(SourceOperationRuntimeTest, ABoundedWaitForAProviderGivesUpWhileARunningClaimHoldsIt) {
  auto running = start("local-directory", "op-1", {}, true);
  ASSERT_TRUE(running);
  auto waited = runtime().lock_provider_within("local-directory", std::chrono::milliseconds(60));
  ASSERT_TRUE(waited.has_value()) << waited.error().message;
  // Running out of time is a success with no lock inside. An error is kept for other failures,
  // such as the bad key at the end of this test, so callers must check both levels.
  EXPECT_FALSE(waited->has_value());
  // Another provider is not held up.
  auto other = runtime().lock_provider_within("project-history", std::chrono::milliseconds(60));
  ASSERT_TRUE(other.has_value() && other->has_value());
  running.reset();
  auto freed = runtime().lock_provider_within("local-directory", std::chrono::milliseconds(60));
  ASSERT_TRUE(freed.has_value() && freed->has_value());
  EXPECT_TRUE((*freed)->held());
  EXPECT_FALSE(runtime().lock_provider_within("bad/key", std::chrono::milliseconds(1)).has_value());
}

TEST_F(SourceOperationRuntimeTest, CancellationReachesTheFlagAndBlocksTheCommit) {
  CancellationFlag flag;
  auto handle = start("local-directory", "op-1", flag);
  ASSERT_TRUE(handle);
  // With no id given, cancel picks the one operation that is running.
  auto cancelled = runtime().cancel(std::nullopt);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message;
  // Cancel only records a request. The state stays Running until the operation finishes itself,
  // and cancellable turns false because the request has been made.
  EXPECT_EQ(*cancelled,
            (SourceOperationStatus{"op-1", SourceOperationState::Running, {}, false, true}));
  // A repeated request succeeds and answers the same status, so a caller may send it twice.
  auto repeated = runtime().cancel(std::string("op-1"));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(*repeated, *cancelled);
  EXPECT_TRUE(eventually([&] { return flag.is_cancelled(); }));
  // The handle must use the caller's flag itself. A copy with its own state would never show the
  // caller that a cancellation came.
  EXPECT_TRUE(handle->cancellation().shares_state_with(flag));
  EXPECT_EQ(handle->cancel_requested(), true);
  // The request was recorded before the commit began, so the gate answers false and the operation
  // must not commit.
  EXPECT_EQ(handle->try_begin_commit(), false);

  // Finishing keeps the target and the cancel request in the record and adds the final state and
  // the failures.
  ASSERT_TRUE(handle->finish(SourceOperationState::Cancelled, {"cancelled"}).has_value());
  EXPECT_EQ(
      stored("local-directory"),
      (RefreshStatus{"op-1", "cancelled", {"target-local-directory"}, false, true, {"cancelled"}}));
}

TEST_F(SourceOperationRuntimeTest, TheCommitPhaseRefusesCancellation) {
  auto handle = start("local-directory", "op-1");
  ASSERT_TRUE(handle);
  // From here on the operation can no longer be cancelled: a cancel gets an error, where before
  // the gate it would have been accepted.
  EXPECT_EQ(handle->try_begin_commit(), true);
  auto cancelled = runtime().cancel(std::string("op-1"));
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message, k_operation_committing);

  auto other = start("project-history", "op-2");
  ASSERT_TRUE(other);
  // The other way to rule out cancellation, without entering the commit phase; the record shows it
  // at once.
  ASSERT_TRUE(other->disable_cancellation().has_value());
  EXPECT_FALSE(stored("project-history").cancellable);
}

TEST_F(SourceOperationRuntimeTest, AFlagSetBeforeTheStartStaysSet) {
  // A close of the runtime between attaching the flag to a lease and the start must not be lost.
  CancellationFlag flag;
  flag.cancel();
  // The start has to keep a flag that is already set, and the handle must show it too.
  auto handle = start("local-directory", "op-1", flag);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(flag.is_cancelled());
  EXPECT_TRUE(handle->cancellation().is_cancelled());
}

TEST_F(SourceOperationRuntimeTest, AHandleDroppedUnfinishedIsRecordedAsInterrupted) {
  auto handle = start("local-directory", "op-1");
  ASSERT_TRUE(handle);
  // Nobody called finish, so the destructor writes the final record: "failed", not cancellable,
  // with the interrupted text as its one failure.
  handle.reset();
  EXPECT_EQ(stored("local-directory"), (RefreshStatus{"op-1",
                                                      "failed",
                                                      {"target-local-directory"},
                                                      false,
                                                      false,
                                                      {std::string(k_refresh_interrupted)}}));
  // The record is still there, so the id is found, and the error says that the operation is no
  // longer active and not that it is unknown.
  auto cancelled = runtime().cancel(std::string("op-1"));
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message, k_operation_no_longer_active);
}

TEST_F(SourceOperationRuntimeTest, FinishAfterAnotherOperationTookTheKeyWritesNothing) {
  auto handle = start("local-directory", "op-1");
  ASSERT_TRUE(handle);
  // Puts a record with another id, op-9, under the key while the handle of op-1 is still alive.
  const std::string other = RefreshStatus{"op-9", "completed", {}, false, false, {}}.to_json();
  write_file(root() / "refresh.local-directory.state", other);
  // finish and disable_cancellation report success without writing, since the record is not theirs
  // to change. Only the commit gate fails, because going on would commit under an operation that
  // lost its key.
  EXPECT_TRUE(handle->finish(SourceOperationState::Completed, {"x"}).has_value());
  EXPECT_EQ(handle->try_begin_commit().error(), k_operation_state_changed);
  EXPECT_TRUE(handle->disable_cancellation().has_value());
  // Dropping the handle must not write its interrupted status over the record of op-9 either.
  handle.reset();
  EXPECT_EQ(read_file(root() / "refresh.local-directory.state"), other);
}

TEST_F(SourceOperationRuntimeTest, AnEmptyStatusFileIsSkippedAndNamesNoOperation) {
  auto handle = start("local-directory", "op-1");
  ASSERT_TRUE(handle);
  // Empties the record while the operation still holds its key. The file names no operation, so
  // status has none to report.
  write_file(root() / "refresh.local-directory.state", "");
  auto status = runtime().status(std::nullopt);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->has_value());
  // The error differs from that for a record with another id: here the state cannot be read, there
  // it has changed.
  EXPECT_EQ(handle->try_begin_commit().error(), k_operation_state_unavailable);
  auto second = runtime().start({}, {"op-2", "local-directory", "t", false});
  ASSERT_FALSE(second.has_value());
  // The start is still refused, so the key is kept by more than the content of its status file.
  // The id cannot be read, hence "unknown".
  EXPECT_EQ(second.error().message, "source_busy:unknown");
}

TEST_F(SourceOperationRuntimeTest, ListsTheEmptyKeyAndIgnoresOtherNames) {
  auto handle = start("", "op-empty");
  ASSERT_TRUE(handle);
  // The empty key puts nothing between "refresh." and ".state", which leaves two dots in a row.
  EXPECT_TRUE(fs::exists(root() / "refresh..state"));
  // This name starts with "refresh." and ends with ".state", but both share its one dot: it has 13
  // characters, and prefix and suffix together need 14. It must not be taken for the empty key.
  write_file(root() / "refresh.state", "garbage");
  write_file(root() / "notes.state", "garbage");
  write_file(root() / "refresh.x.state.bak", "garbage");
  // A name that is not UTF-8 names no key, whatever its file holds.
  write_file(root() / "refresh.\xFF.state",
             R"({"id":"op-0","state":"completed","targets":["t"],"cancellable":false,)"
             R"("cancelRequested":false,"failures":[]})");
  auto listed = runtime().list_operations();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].key, "");
  EXPECT_EQ((*listed)[0].status.id, "op-empty");
}

TEST_F(SourceOperationRuntimeTest, StatusWithoutIdAnswersTheSmallestIdAmongAllKeys) {
  // op-b is started first and op-a is already finished when the status is read, so neither the
  // order of the starts nor a preference for running operations would give op-a.
  auto b = start("key-b", "op-b");
  auto a = start("key-a", "op-a");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->finish(SourceOperationState::Completed, {}).has_value());
  auto status = runtime().status(std::nullopt);
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_EQ((*status)->operation_id, "op-a");
  EXPECT_EQ((*status)->state, SourceOperationState::Completed);
}

TEST_F(SourceOperationRuntimeTest, CancelWithoutIdRefusesToChooseAmongSeveral) {
  auto a = start("key-a", "op-a");
  auto b = start("key-b", "op-b");
  ASSERT_TRUE(a && b);
  // Two operations are running and neither may be picked by chance, so the call fails and leaves
  // both alone.
  auto cancelled = runtime().cancel(std::nullopt);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message, k_multiple_operations_active);
  EXPECT_EQ(cancelled.error().code, "state_failed");
  // One finished leaves one to choose.
  ASSERT_TRUE(a->finish(SourceOperationState::Completed, {}).has_value());
  // The handle of op-a is still alive here, so it is the finish that takes it out of the choice
  // and not the drop of the handle.
  auto chosen = runtime().cancel(std::nullopt);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->operation_id, "op-b");
}

TEST_F(SourceOperationRuntimeTest, ACorruptStatusFileDoesNotDisableTheOtherOperations) {
  // No operation has been started yet, so the store folder has to be made by hand before the
  // broken file can go in.
  fs::create_directories(root());
  write_file(root() / "refresh.broken.state", R"({"id":"op-x","state":"runn)");
  CancellationFlag flag;
  auto handle = start("local-directory", "op-1", flag);
  ASSERT_TRUE(handle);

  auto status = runtime().status(std::string("op-1"));
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_TRUE(status->has_value());
  auto listed = runtime().list_operations();
  ASSERT_TRUE(listed.has_value());
  // Without this flag the loop would pass even if the broken key were missing from the list.
  bool saw_broken = false;
  for (const auto& entry : *listed) {
    if (entry.key != "broken") continue;
    saw_broken = true;
    // A file that cannot be parsed is still listed, marked unreadable, with a failed and
    // interrupted status in place of its own.
    EXPECT_FALSE(entry.readable);
    EXPECT_EQ(entry.status.state_value(), SourceOperationState::Failed);
    EXPECT_EQ(entry.status.failures, std::vector<std::string>{std::string(k_refresh_interrupted)});
  }
  EXPECT_TRUE(saw_broken);
  // The broken file is not running, so the one real operation is the one to cancel.
  auto cancelled = runtime().cancel(std::nullopt);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message;
  EXPECT_TRUE(eventually([&] { return flag.is_cancelled(); }));
  EXPECT_EQ(handle->cancel_requested(), true);

  // The broken key itself can be started again; its file is replaced.
  auto fresh = start("broken", "op-2");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(stored("broken").id, "op-2");
}

TEST_F(SourceOperationRuntimeTest, KeysThatWouldLeaveTheStoreRootAreRefused) {
  // The length given for the third key keeps its NUL byte. Without it the string would end at the
  // NUL and be just "a", which holds nothing that this test is about.
  for (const std::string& key :
       std::vector<std::string>{"../outside", "a/b", std::string("a\0b", 3)}) {
    auto started = runtime().start({}, {"op", key, "t", false});
    ASSERT_FALSE(started.has_value()) << key;
    EXPECT_EQ(started.error().message, k_invalid_operation_key);
    auto locked = runtime().lock_provider(key);
    ASSERT_FALSE(locked.has_value());
    // Both entry points refuse the key, each with an error of its own: start is checked by its
    // message, lock_provider by the code "source_io".
    EXPECT_EQ(locked.error().code, "source_io");
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "outside.state"));
}

TEST_F(SourceOperationRuntimeTest, LockProviderWaitsForTheHolder) {
  auto held = runtime().lock_provider("local-directory");
  ASSERT_TRUE(held.has_value());
  // Atomic because the waiter writes it while the test's thread reads it.
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    auto second = runtime().lock_provider("local-directory");
    acquired = second.has_value();
  });
  // Gives the waiter time to reach the lock. A slow thread cannot make the next check fail, as the
  // value stays false until the lock is granted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired.load());
  { auto released = std::move(*held); }
  // The join comes after the release, since the waiter cannot end while the first lock is held.
  waiter.join();
  EXPECT_TRUE(acquired.load());
}

// A second process that starts an operation, reports when its flag was set, and stays until it
// is killed.
class SecondProcess {
 public:
  // The pipes are made before the fork, so both processes have their ends: one reports the result
  // of the start, the other that the flag was set.
  SecondProcess(const fs::path& root, const std::string& key, const std::string& id) {
    int ready[2];
    int cancelled[2];
    if (::pipe(ready) != 0 || ::pipe(cancelled) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    // The child stays in this branch until it is killed. It never returns from the constructor, so
    // it runs none of the test's remaining code and no destructors.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(cancelled[0]);
      CancellationFlag flag;
      auto started = SourceOperationRuntime(root).start(flag, {id, key, "t", true});
      const char answer = started ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      while (!flag.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      (void)!::write(cancelled[1], "c", 1);
      // Keeps the started operation in scope without finishing it, so that its locks can only go
      // with the process.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    ::close(cancelled[1]);
    ready_ = ready[0];
    cancelled_ = cancelled[0];
  }
  ~SecondProcess() {
    kill();
    ::close(ready_);
    ::close(cancelled_);
  }
  // Waits for the child's answer. The constructor closed the parent's write ends, so a child that
  // dies early ends the read and gives false instead of a hang. The byte is consumed, so call this
  // once.
  bool started() {
    char answer = 0;
    return ::read(ready_, &answer, 1) == 1 && answer == 'y';
  }
  // Blocks until the child has seen its flag set, and gives false if the child dies before that.
  bool saw_cancellation() {
    char answer = 0;
    return ::read(cancelled_, &answer, 1) == 1;
  }
  void kill() {
    // Makes a second call do nothing, as when the destructor follows an explicit kill. It also
    // covers a failed fork, where pid_ is -1 and the system call would signal every process it may
    // reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Waiting for the child removes the zombie and makes sure that the process is gone before the
    // caller looks at its locks.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
  int cancelled_ = -1;
};

TEST_F(SourceOperationRuntimeTest, AnotherProcessSeesCancelsAndOutlivesTheOperation) {
  SecondProcess other(root(), "local-directory", "op-remote");
  // The answer shows that the operation is recorded and its claim held, so the start below is sure
  // to meet it.
  ASSERT_TRUE(other.started());

  auto busy = runtime().start({}, {"op-local", "local-directory", "t", true});
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().message, "source_busy:op-remote");

  auto cancelled = runtime().cancel(std::string("op-remote"));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message;
  EXPECT_TRUE(cancelled->cancel_requested);
  // The flag lives in the other process, so the request must have reached it through the store.
  EXPECT_TRUE(other.saw_cancellation());

  // The process dies without releasing anything: its status still says running, and is listed
  // as interrupted.
  other.kill();
  // SIGKILL cannot be caught, so nothing updated the record. The runtime has to see that the
  // operation is dead and answers Failed below although the file says "running".
  EXPECT_EQ(stored("local-directory").state, "running");
  auto status = runtime().status(std::string("op-remote"));
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_EQ((*status)->state, SourceOperationState::Failed);
  EXPECT_FALSE((*status)->cancellable);
  EXPECT_EQ((*status)->failures, std::vector<std::string>{std::string(k_refresh_interrupted)});
  // By id the dead operation is found and called inactive. Without an id there is no running
  // operation to choose, so the second call reports that none was found.
  auto by_id = runtime().cancel(std::string("op-remote"));
  ASSERT_FALSE(by_id.has_value());
  EXPECT_EQ(by_id.error().message, k_operation_no_longer_active);
  auto without_id = runtime().cancel(std::nullopt);
  ASSERT_FALSE(without_id.has_value());
  EXPECT_EQ(without_id.error().message, k_operation_not_found);
  // Its locks died with it.
  EXPECT_TRUE(start("local-directory", "op-local", {}, true));
}

}  // namespace source_operation_runtime_test
}  // namespace corvane::bootstrap
