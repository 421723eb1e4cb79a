/*
 * Checks the frames that run a body on the shared state database: immediate transactions, read
 * transactions, plain connection use and read sessions. A body gets the connection under the
 * database's lock; its result decides between commit and rollback, and an exception that escapes
 * it poisons the lock for later callers. The family given as template argument decides how
 * failures of the lock, BEGIN and COMMIT are worded. Results are mostly confirmed through a
 * separate raw connection, which sees committed rows only. Competing processes come from start-up
 * code that holds a transaction when an environment variable names the database. The last tests
 * cover the error texts and the conversions between error types.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::persistence {
namespace transaction_test {

using namespace std::chrono_literals;
using test_support::scalar;

constexpr const char* hold_write_variable = "CORVANE_DB_TEST_HOLD_WRITE";
constexpr const char* hold_exclusive_variable = "CORVANE_DB_TEST_HOLD_EXCLUSIVE";

// Runs in a second process: holds a write transaction on the database named by the variable
// until the parent lets go, then ends without committing.
[[maybe_unused]] const bool helper_ran = [] {
  // Runs before main, as a static initialiser. With neither variable set it returns and the tests
  // run; otherwise the process ends at the _exit below without reaching them.
  const char* write_path = std::getenv(hold_write_variable);
  const char* exclusive_path = std::getenv(hold_exclusive_variable);
  if (write_path == nullptr && exclusive_path == nullptr) return false;
  auto connection =
      Connection::open(write_path != nullptr ? write_path : exclusive_path, SQLITE_OPEN_READWRITE);
  // An exclusive transaction keeps readers out as well.
  const char* begin = write_path != nullptr ? "BEGIN IMMEDIATE;" : "BEGIN EXCLUSIVE;";
  // BEGIN and the INSERT go in one batch with no COMMIT, so the transaction stays open afterwards.
  // The table must exist already: the parent creates the database before it starts this process.
  const bool holding =
      connection.has_value() &&
      connection->execute_batch(std::string(begin) + "INSERT INTO account_agents VALUES('other');")
          .has_value();
  corvane::test_support::say_ready(holding ? "holding" : "failed");
  // Ending while the transaction is open means its row is never committed, so the parent must not
  // find 'other' in the table later.
  if (holding) corvane::test_support::wait_for_release();
  ::_exit(0);
}();

class TransactionTest : public test_support::TempRootTest {
 protected:
  // The base sets up the root first, because the database is opened inside it. The ASSERT stops a
  // test from running with an empty pointer.
  void SetUp() override {
    TempRootTest::SetUp();
    auto opened = open_state_database(root_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    database_ = std::move(*opened);
  }
  // Undoes SetUp in reverse: the fixture lets go of the database before the base cleans up. A test
  // that has already reset the pointer does no harm, since resetting an empty one does nothing.
  void TearDown() override {
    database_.reset();
    TempRootTest::TearDown();
  }

  // Counts through a new connection, so it shows what was committed to the file and not what the
  // shared connection may still have pending. It also works without the database's lock.
  std::int64_t agents() {
    auto connection = raw_connection();
    return scalar(connection, "SELECT count(*) FROM account_agents");
  }

  std::shared_ptr<StateDatabase> database_;
};

// Returns a failed insert as a store error, so a body can pass it on with CORVANE_TRY. The id is
// unique in the table, and inserting it twice is an easy way to make a body fail.
StoreResult<void> insert_agent(Connection& connection, std::string_view id) {
  CORVANE_TRY(store_result(connection.execute("INSERT INTO account_agents VALUES(?1)", id)));
  return {};
}

TEST_F(TransactionTest, ASucceedingBodyIsCommittedAndItsResultReturned) {
  auto result = with_immediate_transaction<StateStoreFamily>(
      *database_, [](Connection& c) -> StoreResult<int> {
        CORVANE_TRY(insert_agent(c, "codex"));
        CORVANE_TRY(insert_agent(c, "claude"));
        return 42;
      });
  ASSERT_TRUE(result.has_value()) << result.error();
  // The body's value comes back only after the commit, and the separate connection then finds both
  // rows.
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(agents(), 2);
}

TEST_F(TransactionTest, AFailingBodyLeavesNoTraceAndItsErrorIsReturnedUnchanged) {
  auto result = with_immediate_transaction<TextFamily>(
      *database_, [](Connection& c) -> base::MessageResult<void> {
        // This insert succeeds, so the count of 0 below proves a rollback and not merely that
        // nothing was written.
        CORVANE_TRY(text_result(c.execute("INSERT INTO account_agents VALUES('codex')")));
        return std::unexpected(std::string("application_state_stale"));
      });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "application_state_stale");
  EXPECT_EQ(agents(), 0);
  // The connection is usable again at once.
  auto guard = database_->lock_connection();
  ASSERT_TRUE(guard.has_value());
  // Autocommit is on only when no transaction is open, so this shows the rollback really ended it.
  EXPECT_TRUE(guard->connection().is_autocommit());
}

TEST_F(TransactionTest, AStatementFailureInsideTheBodyRollsBackWhatRanBefore) {
  auto result = with_immediate_transaction<StateStoreFamily>(
      *database_, [](Connection& c) -> StoreResult<void> {
        CORVANE_TRY(insert_agent(c, "codex"));
        // The second insert breaks the unique constraint. SQLite undoes just that statement by
        // itself; removing the first row takes the rollback of the whole transaction.
        CORVANE_TRY(insert_agent(c, "codex"));
        return {};
      });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(),
            "state database failed: UNIQUE constraint failed: account_agents.agent_id");
  EXPECT_EQ(agents(), 0);
}

TEST_F(TransactionTest, AFailedCommitRollsBackAndReportsTheFamilysCommitError) {
  // A deferred foreign key violation surfaces only at COMMIT.
  auto result = with_immediate_transaction<StateStoreFamily>(
      *database_, [](Connection& c) -> StoreResult<int> {
        // Puts foreign key checks off until COMMIT. SQLite turns this off again when the
        // transaction ends, so later transactions are not affected.
        CORVANE_TRY(store_result(c.execute_batch("PRAGMA defer_foreign_keys = ON")));
        CORVANE_TRY(insert_agent(c, "codex"));
        // No item has this id, yet the insert succeeds because the check is deferred. The body
        // then returns 1, and that value must give way to the commit's error.
        CORVANE_TRY(store_result(
            c.execute_batch("INSERT INTO decisions VALUES('missing-item', 'pending')")));
        return 1;
      });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), StateStoreError::Kind::database);
  EXPECT_EQ(result.error().text(), "state database failed: FOREIGN KEY constraint failed");
  EXPECT_EQ(agents(), 0);
  auto guard = database_->lock_connection();
  ASSERT_TRUE(guard.has_value());
  // After such a failed COMMIT, SQLite leaves the transaction open, so the frame has to roll back
  // explicitly before the connection can be used again.
  EXPECT_TRUE(guard->connection().is_autocommit());
}

TEST_F(TransactionTest, AnExceptionInTheBodyPoisonsTheLockAndLeavesTheStateUnchanged) {
  // The exception reaches the caller unchanged; it is not turned into a store error.
  EXPECT_THROW(
      with_immediate_transaction<StateStoreFamily>(*database_,
                                                   [](Connection& c) -> StoreResult<void> {
                                                     CORVANE_TRY(insert_agent(c, "codex"));
                                                     throw std::runtime_error("fault in a body");
                                                   }),
      std::runtime_error);
  EXPECT_TRUE(database_->poisoned());

  auto locked = database_->lock_connection();
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().text(), "state database is not readable: database lock is poisoned");
  // One flag serves both attempts below. It must stay false, as a poisoned lock has to refuse
  // before the body is called.
  bool ran = false;
  auto text = with_immediate_transaction<TextFamily>(*database_,
                                                     [&](Connection&) -> base::MessageResult<void> {
                                                       ran = true;
                                                       return {};
                                                     });
  ASSERT_FALSE(text.has_value());
  // Operations that report failures as text say the lock's failure in the library's words.
  EXPECT_EQ(text.error(), "library repository failed: database lock is poisoned");
  EXPECT_FALSE(ran);
  // Plain reads are refused as well, not only writes.
  auto read = with_connection<StateStoreFamily>(*database_, [&](Connection&) -> StoreResult<void> {
    ran = true;
    return {};
  });
  EXPECT_FALSE(read.has_value());
  EXPECT_FALSE(ran);

  // Nothing of the body remains, and the file is free for other connections to write.
  auto other = raw_connection();
  EXPECT_EQ(scalar(other, "SELECT count(*) FROM account_agents"), 0);
  // BEGIN IMMEDIATE needs the write lock on the file, so it would fail if the abandoned
  // transaction were still open. The raw connection does not go through the poisoned lock.
  EXPECT_TRUE(other.execute_batch("BEGIN IMMEDIATE; ROLLBACK;").has_value());
}

TEST_F(TransactionTest, AnExceptionInAReadPoisonsTheLockToo) {
  // No transaction is involved here: an exception leaving any body run under the lock is enough.
  EXPECT_THROW(with_connection<StateStoreFamily>(
                   *database_, [](Connection&) -> StoreResult<void> { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_FALSE(database_->lock_connection().has_value());
}

TEST_F(TransactionTest, ABodyThatHandlesItsOwnExceptionDoesNotPoison) {
  auto result = with_immediate_transaction<StateStoreFamily>(
      *database_, [](Connection& c) -> StoreResult<void> {
        // What counts is whether an exception leaves the body. This one is caught inside, so the
        // insert is committed as usual.
        try {
          throw std::runtime_error("handled");
        } catch (const std::exception&) {
        }
        return insert_agent(c, "codex");
      });
  EXPECT_TRUE(result.has_value());
  EXPECT_FALSE(database_->poisoned());
  EXPECT_EQ(agents(), 1);
}

TEST_F(TransactionTest, TransactionsFromTwoThreadsNeverInterleave) {
  // A temporary table belongs to the connection that made it. The threads below can use it only
  // because their transactions run on that same shared connection.
  ASSERT_TRUE(with_immediate_transaction<StateStoreFamily>(
      *database_, [](Connection& c) -> StoreResult<void> {
        return store_result(c.execute_batch(
            "CREATE TEMP TABLE counter(n INTEGER); INSERT INTO counter VALUES(0);"));
      }));
  constexpr int rounds = 50;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto work = [&] {
    for (int i = 0; i < rounds; ++i) {
      auto result = with_immediate_transaction<StateStoreFamily>(
          *database_, [&](Connection& c) -> StoreResult<void> {
            // fetch_add returns the value before the addition, so anything but 0 means the other
            // thread is inside its body at this moment.
            if (inside.fetch_add(1) != 0) overlapped = true;
            const auto n = CORVANE_TRY(store_result(
                c.query_row("SELECT n FROM counter", read_first_column<std::int64_t>)));
            // Invites a switch between reading n and writing n + 1. If bodies could interleave,
            // both threads might read 7 and both write 8, losing one step.
            std::this_thread::yield();
            CORVANE_TRY(store_result(c.execute("UPDATE counter SET n = ?1", n + 1)));
            inside.fetch_sub(1);
            return {};
          });
      EXPECT_TRUE(result.has_value());
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_FALSE(overlapped.load());
  auto total = with_connection<StateStoreFamily>(*database_, [](Connection& c) {
    return store_result(c.query_row("SELECT n FROM counter", read_first_column<std::int64_t>));
  });
  // Two threads of 50 rounds each must reach exactly 100; a lost update would leave less.
  EXPECT_EQ(total, 2 * rounds);
}

TEST_F(TransactionTest, AReadTransactionSeesItsOwnSnapshotAndCommitsNothing) {
  auto result = with_read_transaction<StateStoreFamily>(
      *database_, [](Connection& c) -> StoreResult<std::int64_t> {
        return store_result(c.query_row("SELECT count(*) FROM desktop_preferences",
                                        read_first_column<std::int64_t>));
      });
  // A newly opened database already holds one preferences row.
  EXPECT_EQ(result, 1);
}

// Unlike agents(), this reads through the shared database and its lock, so inside a read session
// it belongs to that session. A failure gives -1, which no real count can equal.
std::int64_t count_agents(StateDatabase& database) {
  auto counted = with_connection<StateStoreFamily>(database, [](Connection& c) {
    return store_result(
        c.query_row("SELECT count(*) FROM account_agents", read_first_column<std::int64_t>));
  });
  EXPECT_TRUE(counted.has_value());
  return counted.value_or(-1);
}

TEST_F(TransactionTest, AReadSessionHoldsOneStateForEveryFrameInsideIt) {
  ASSERT_TRUE(with_immediate_transaction<StateStoreFamily>(
      *database_, [](Connection& c) { return insert_agent(c, "codex"); }));
  // Another process writing meanwhile has to wait for the session: the file is read once.
  auto other = raw_connection();
  // With no busy timeout the write below fails at once. Waiting would be pointless, since the
  // session it waits for cannot end until this same thread goes on.
  ASSERT_TRUE(other.set_busy_timeout(0).has_value());
  std::vector<std::int64_t> seen;
  // Starts as true so that the check after the session fails unless the write was really tried and
  // refused.
  bool other_wrote = true;
  database_->read_together([&] {
    EXPECT_TRUE(database_->in_read_session());
    seen.push_back(count_agents(*database_));
    other_wrote = other.execute_batch("INSERT INTO account_agents VALUES('claude');").has_value();
    auto read = with_read_transaction<StateStoreFamily>(
        *database_, [](Connection& c) -> StoreResult<std::int64_t> {
          return store_result(
              c.query_row("SELECT count(*) FROM account_agents", read_first_column<std::int64_t>));
        });
    // Inside a lambda this leaves only the lambda; the test goes on with the checks after the
    // session.
    ASSERT_TRUE(read.has_value()) << read.error();
    seen.push_back(*read);
    // A session nested inside runs in the same one.
    database_->read_together([&] { seen.push_back(count_agents(*database_)); });
  });
  EXPECT_FALSE(other_wrote);
  // The three counts come from a plain read, a read transaction and a nested session, and each
  // sees the single row written before the session began.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 1, 1}));
  EXPECT_FALSE(database_->in_read_session());
  // Once it ends the file is free again, for this connection's writes and the other's.
  EXPECT_TRUE(other.execute_batch("INSERT INTO account_agents VALUES('claude');").has_value());
  EXPECT_TRUE(with_immediate_transaction<StateStoreFamily>(
      *database_, [](Connection& c) { return insert_agent(c, "opencode"); }));
  // codex from before the session, then claude from the other connection and opencode from this
  // one.
  EXPECT_EQ(agents(), 3);
}

TEST_F(TransactionTest, AWriteInsideAReadSessionIsRefusedAndLeavesNothing) {
  // Starts out as a success, so the failure checked below must have come from the refused write.
  StoreResult<void> written;
  database_->read_together([&] {
    written = with_immediate_transaction<StateStoreFamily>(
        *database_, [](Connection& c) { return insert_agent(c, "codex"); });
  });
  EXPECT_FALSE(written.has_value());
  EXPECT_EQ(agents(), 0);
  // The refusal is an ordinary error, not an exception, so the same write succeeds once the
  // session is over.
  EXPECT_FALSE(database_->poisoned());
  EXPECT_TRUE(with_immediate_transaction<StateStoreFamily>(
      *database_, [](Connection& c) { return insert_agent(c, "codex"); }));
  EXPECT_EQ(agents(), 1);
}

TEST_F(TransactionTest, AReadSessionKeepsOtherThreadsOutOnlyWhileItRuns) {
  std::atomic<bool> in_session{false};
  std::atomic<bool> overlapped{false};
  // Declared outside the session so that it can be joined after it. Joining inside would hang: the
  // writer waits for the session to end, and the session would wait for the writer.
  std::thread writer;
  database_->read_together([&] {
    in_session = true;
    writer = std::thread([&] {
      auto written = with_immediate_transaction<StateStoreFamily>(
          *database_, [&](Connection& c) -> StoreResult<void> {
            // Runs only once the writer has the connection, so a true flag here would mean it got
            // in during the session.
            if (in_session.load()) overlapped = true;
            return insert_agent(c, "codex");
          });
      EXPECT_TRUE(written.has_value());
    });
    // Gives the writer time to start and reach the lock while the session is still running.
    std::this_thread::sleep_for(50ms);
    // The other thread is not inside this thread's session.
    EXPECT_EQ(count_agents(*database_), 0);
    // Cleared as the last step inside the session. If it were cleared afterwards, the writer could
    // get in first, still see true and report an overlap that never happened.
    in_session = false;
  });
  writer.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(agents(), 1);
}

TEST_F(TransactionTest, AnExceptionLeavingAReadSessionEndsItWithoutPoisoning) {
  EXPECT_THROW(database_->read_together([&] {
    (void)count_agents(*database_);
    // Thrown in the session's own body, after count_agents has returned, and not inside a frame's
    // body. That is why the session ends but the lock is not poisoned.
    throw std::runtime_error("gone");
  }),
               std::runtime_error);
  EXPECT_FALSE(database_->poisoned());
  EXPECT_FALSE(database_->in_read_session());
  EXPECT_TRUE(with_immediate_transaction<StateStoreFamily>(
      *database_, [](Connection& c) { return insert_agent(c, "codex"); }));
  EXPECT_EQ(agents(), 1);
}

TEST_F(TransactionTest, APoisonedStoreRunsTheReadsOfASessionAloneWithTheirOwnErrors) {
  // Poisons the lock first, so that the session below starts on a database it cannot lock.
  EXPECT_THROW(with_connection<StateStoreFamily>(
                   *database_, [](Connection&) -> StoreResult<void> { throw std::bad_alloc(); }),
               std::bad_alloc);
  bool ran = false;
  database_->read_together([&] {
    ran = true;
    // The callback still runs, but without a shared session around it. Each read inside then meets
    // the lock's error and reports it in its own way.
    EXPECT_FALSE(database_->in_read_session());
    EXPECT_FALSE(database_->lock_connection().has_value());
  });
  EXPECT_TRUE(ran);
}

TEST_F(TransactionTest, AnOutOfRangeUnsignedBindingFailsTheBodyAndChangesNothing) {
  auto result = with_immediate_transaction<StateStoreFamily>(
      *database_, [](Connection& c) -> StoreResult<void> {
        // This update succeeds first, so the revision of 0 read at the end shows that it was
        // rolled back.
        CORVANE_TRY(store_result(c.execute("UPDATE desktop_preferences SET revision = 5")));
        // The value is 2 to the power 63, one more than the largest signed 64-bit integer,
        // 9223372036854775807. SQLite integers are signed, so it is refused at binding and not
        // wrapped to a negative number.
        CORVANE_TRY(store_result(c.execute("UPDATE desktop_preferences SET revision = ?1",
                                           std::uint64_t{9223372036854775808ull})));
        return {};
      });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(),
            "state database failed: out of range integral type conversion attempted");
  auto connection = raw_connection();
  EXPECT_EQ(scalar(connection, "SELECT revision FROM desktop_preferences"), 0);
}

TEST_F(TransactionTest, AnotherProcessHoldingAWriteTransactionMakesAWriterBusyAfterFiveSeconds) {
  corvane::test_support::HelperChild child(hold_write_variable, database_path().string());
  ASSERT_TRUE(child.started());
  // The transaction must be open in the child before the clock starts, or the write below could
  // simply succeed.
  ASSERT_EQ(child.wait_ready(), "holding");

  bool ran = false;
  const auto started = std::chrono::steady_clock::now();
  auto result = with_immediate_transaction<StateStoreFamily>(*database_,
                                                             [&](Connection&) -> StoreResult<void> {
                                                               ran = true;
                                                               return {};
                                                             });
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), StateStoreError::Kind::busy);
  EXPECT_EQ(result.error().text(), "another process is changing managed state");
  // The same failure in the text family is the bare word, not the sentence used by the store's own
  // errors.
  EXPECT_EQ(TextFamily::begin_failed(DatabaseError::sqlite(SQLITE_BUSY, SQLITE_BUSY, "")), "busy");
  // The wait and the failure both belong to BEGIN, so the body is never entered.
  EXPECT_FALSE(ran);
  // The lower bound sits half a second under the five-second timeout to allow for timing
  // differences; the upper one is wide so that a slow machine does not fail the test.
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 30s);

  // Once the other process ends, writing works again with no retry of ours.
  child.release();
  EXPECT_EQ(child.wait_exit(10s), 0);
  auto after = with_immediate_transaction<StateStoreFamily>(
      *database_, [](Connection& c) { return insert_agent(c, "codex"); });
  EXPECT_TRUE(after.has_value()) << after.error();
  // Only codex is counted. The child's own row went with its uncommitted transaction, otherwise
  // there would be 2.
  EXPECT_EQ(agents(), 1);
}

TEST_F(TransactionTest, AFileLockedByAnotherProcessDuringTheCheckIsBusy) {
  // Lets go of the fixture's database first, so that the child can take the file exclusively and
  // the open below starts from nothing.
  database_.reset();
  corvane::test_support::HelperChild child(hold_exclusive_variable, database_path().string());
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.wait_ready(), "holding");
  const auto started = std::chrono::steady_clock::now();
  // Opening has to read the file to check it. The exclusive transaction blocks even that, so the
  // open waits out the timeout and reports busy, not an unreadable database.
  auto opened = open_state_database(root_);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), StateStoreError::busy());
  EXPECT_GE(waited, 4500ms);
  child.release();
  EXPECT_EQ(child.wait_exit(10s), 0);
  // Opening works again as soon as the holder has gone; the failed attempt leaves nothing behind
  // that prevents it.
  EXPECT_TRUE(open_state_database(root_).has_value());
}

TEST(StoreErrorTest, DisplaysEachVariantWithItsText) {
  // These texts are compared whole, prefix included, so a change of wording in any of them has to
  // be made here too.
  EXPECT_EQ(StateStoreError::unsupported_schema_version(0).text(),
            "unsupported state schema version 0");
  EXPECT_EQ(StateStoreError::busy().text(), "another process is changing managed state");
  EXPECT_EQ(StateStoreError::unreadable("x").text(), "state database is not readable: x");
  EXPECT_EQ(StateStoreError::database(DatabaseError::query_returned_no_rows()).text(),
            "state database failed: Query returned no rows");
  EXPECT_EQ(StateStoreError::filesystem("Is a directory (os error 21)").text(),
            "state filesystem failed: Is a directory (os error 21)");
  EXPECT_EQ(StateStoreError::recovery_failed("x").text(), "managed storage recovery failed: x");
  EXPECT_EQ(StateStoreError::incomplete_mutations(2).text(),
            "managed storage has 2 incomplete mutation(s)");
}

TEST(StoreErrorTest, BusyFailuresAreReportedAsBusyEverywhere) {
  // SQLite uses this code for a conflict over a table rather than the file. It is treated just
  // like SQLITE_BUSY.
  const auto locked =
      DatabaseError::sqlite(SQLITE_LOCKED, SQLITE_LOCKED, "database table is locked");
  EXPECT_EQ(StateStoreError::from_database(locked), StateStoreError::busy());
  // The message for busy is one short word, while text() on the same error gives a full sentence.
  // Other errors, such as the unreadable one below, keep their text.
  EXPECT_EQ(store_error_message(StateStoreError::database(locked)), "busy");
  EXPECT_EQ(store_error_message(StateStoreError::busy()), "busy");
  EXPECT_EQ(store_error_message(StateStoreError::unreadable("x")),
            "state database is not readable: x");
  EXPECT_EQ(classify_store_error(StateStoreError::database(locked)), StoreErrorClass::busy);
  // Unfinished mutations get a class of their own, apart from busy and from plain failure, so a
  // caller can tell that recovery is needed.
  EXPECT_EQ(classify_store_error(StateStoreError::incomplete_mutations(1)),
            StoreErrorClass::recovery_required);
  EXPECT_EQ(classify_store_error(StateStoreError::unsupported_schema_version(2)),
            StoreErrorClass::failed);
}

}  // namespace transaction_test
}  // namespace corvane::persistence

namespace corvane::persistence {
namespace transaction_test {

using content_contracts::LibraryError;

TEST_F(TransactionTest, TheLibraryFamilyReportsTheFrameInItsOwnTerms) {
  auto result = with_immediate_transaction<LibraryFamily>(
      *database_, [](Connection& c) -> std::expected<int, LibraryError> {
        CORVANE_TRY(library_result(c.execute("INSERT INTO account_agents VALUES('codex')")));
        return 1;
      });
  EXPECT_EQ(result, 1);
  // The family's functions are called directly here, which tests the mapping without having to
  // bring about a busy or full database.
  EXPECT_EQ(LibraryFamily::begin_failed(DatabaseError::sqlite(SQLITE_BUSY, SQLITE_BUSY, "")),
            LibraryError::busy());
  // Two prefixes build up: the store's "state database failed" is added to SQLite's message, and
  // the library's prefix goes in front of the result.
  EXPECT_EQ(LibraryFamily::commit_failed(
                DatabaseError::sqlite(SQLITE_FULL, SQLITE_FULL, "database or disk is full"))
                .message(),
            "library repository failed: state database failed: database or disk is full");

  // Poisons the lock for the check that follows. The exception type passes through this family
  // unchanged as well.
  EXPECT_THROW(with_immediate_transaction<LibraryFamily>(
                   *database_,
                   [](Connection&) -> std::expected<void, LibraryError> {
                     throw std::runtime_error("fault");
                   }),
               std::runtime_error);
  // This way of locking reports a library error, whereas lock_connection words the same poisoned
  // lock as a state database that is not readable.
  auto locked = database_->lock_state_connection();
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().message(), "library repository failed: database lock is poisoned");
}

TEST(StoreErrorTest, ConvertsBetweenStoreAndLibraryErrors) {
  EXPECT_EQ(store_error_to_library_error(StateStoreError::busy()), LibraryError::busy());
  // A locked table wrapped as a database error still arrives as busy, so a caller has one value to
  // compare with.
  EXPECT_EQ(store_error_to_library_error(StateStoreError::database(
                DatabaseError::sqlite(SQLITE_LOCKED, SQLITE_LOCKED, "locked"))),
            LibraryError::busy());
  // Errors with no counterpart in the library become repository errors that carry the store's
  // text.
  EXPECT_EQ(store_error_to_library_error(StateStoreError::unsupported_schema_version(2)),
            LibraryError::repository("unsupported state schema version 2"));
  // In the other direction the library's full message, its own prefix included, is kept behind the
  // recovery prefix.
  EXPECT_EQ(library_error_to_recovery_failed(LibraryError::repository("x")).text(),
            "managed storage recovery failed: library repository failed: x");
}

}  // namespace transaction_test
}  // namespace corvane::persistence
