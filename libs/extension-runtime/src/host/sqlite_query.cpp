#include "corvane/extension_runtime/host/sqlite_query.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bounded_functions.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/host/agent_host.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "granted_file_vfs.hpp"
#include "query_memory.hpp"

namespace corvane::extension_runtime::host {

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  ~Connection() {
    if (statement != nullptr) {
      sqlite3_reset(statement);
      sqlite3_finalize(statement);
    }
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

// Page cache of 8 MiB, no memory map, temporary tables on disk.
constexpr const char* k_connection_memory_pragmas =
    "pragma cache_size = -8192; pragma mmap_size = 0; pragma temp_store = file";

// Interrupts the connection from another thread at the deadline: SQLite also looks for an
// interrupt where it runs no progress handler. Ends before the connection closes.
class QueryWatchdog {
 public:
  QueryWatchdog(sqlite3* db, Clock::time_point deadline)
      : thread_([this, db, deadline] {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_until(lock, deadline, [this] { return done_; })) sqlite3_interrupt(db);
        }) {}
  ~QueryWatchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  QueryWatchdog(const QueryWatchdog&) = delete;
  QueryWatchdog& operator=(const QueryWatchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

int past_deadline(void* context) {
  return Clock::now() >= *static_cast<const Clock::time_point*>(context) ? 1 : 0;
}

std::unexpected<std::string> query_failure(std::string_view code) {
  return std::unexpected(std::string(code));
}

}  // namespace

bool is_acceptable_history_query(std::string_view query, std::size_t max_query_bytes) {
  if (query.size() > max_query_bytes) return false;
  // Strings reach the host as valid UTF-8; anything else is refused rather than trimmed.
  if (!base::is_valid_utf8(query)) return false;
  std::string_view rest = base::trim_start_unicode_white_space(query);
  constexpr std::string_view word = "select ";
  if (rest.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = rest[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return query.find(';') == std::string_view::npos;
}

base::MessageResult<std::vector<std::string>> query_sqlite(const ExtensionHostState& state,
                                                           std::string_view path,
                                                           std::string_view query,
                                                           const SqliteQueryLimits& limits) {
  if (state.operation != "locate-history" ||
      !state.permissions.contains(Permission::history_sqlite))
    return query_failure(k_permission_denied);
  if (!is_acceptable_history_query(query, limits.max_query_bytes))
    return query_failure(k_invalid_query);
  auto canonical = resolve_granted_path(state, path, state.roots.history_sqlite_roots, false);
  if (!canonical) return std::unexpected(canonical.error());
  const std::string& name = canonical->native();
  if (!base::is_valid_utf8(name) || name.find('\0') != std::string::npos)
    return query_failure(k_unreadable);
  // SQLite reads the very file that was checked: opened here without following a link and
  // without blocking (a FIFO), it must be a regular file, and SQLite reads it through this
  // descriptor only. Names on disk may change in the meantime; it never opens one.
  auto file = open_canonical_file(*canonical);
  if (!file)
    return file.error() == k_path_outside_grant ? std::unexpected(file.error())
                                                : query_failure(k_unreadable);
  auto status = platform::status_of_fd(file->get());
  if (!status || !status->is_regular_file()) return query_failure(k_unreadable);
  // What a running agent has written last may still be in the WAL beside it: opened the same
  // way, it is read with the database. One that cannot be opened so (none, a link, no regular
  // file) leaves the database read alone.
  std::optional<platform::UniqueFd> wal;
  if (auto opened = open_canonical_file(std::filesystem::path(name + "-wal"))) {
    auto wal_status = platform::status_of_fd(opened->get());
    if (wal_status && wal_status->is_regular_file()) wal = std::move(*opened);
  }
  // Declared before the connection, so they outlive it. The deadline runs from the open on:
  // everything the connection does counts against the call's time and memory, preparation
  // included, where SQLite looks at neither its progress handler nor an interrupt.
  const GrantedDatabase granted(file->get(), wal ? wal->get() : -1);
  Clock::time_point deadline = Clock::now() + limits.deadline;
  QueryMemoryBudget budget(limits.max_memory_bytes, &deadline);
  std::optional<BoundedFunctions> bounded;
  Connection connection;
  // Read-only, no shared cache, no URI: the files are the agent's and stay untouched. SQLite
  // locks nothing and opens no "-shm" file: in exclusive locking mode, set before anything is
  // read, it builds a WAL's index in its own memory, and nothing is checkpointed at the close.
  constexpr int flags =
      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_PRIVATECACHE;
  if (sqlite3_open_v2(granted.name().c_str(), &connection.db, flags, granted_file_vfs()) !=
      SQLITE_OK)
    return query_failure(k_unreadable);
  // A hostile schema must not run code of its own while we read: defensive mode, no trusted
  // schema (views and triggers may not call functions with side effects), no extensions.
  if (sqlite3_db_config(connection.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
      sqlite3_db_config(connection.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK ||
      sqlite3_db_config(connection.db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr) !=
          SQLITE_OK)
    return query_failure(k_unreadable);
  if (sqlite3_db_config(connection.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK ||
      sqlite3_exec(connection.db, "pragma locking_mode = exclusive", nullptr, nullptr, nullptr) !=
          SQLITE_OK)
    return query_failure(k_unreadable);
  sqlite3_limit(connection.db, SQLITE_LIMIT_ATTACHED, 0);
  // Helper threads would allocate where the budget does not count. The statement's length is
  // not limited here: the query's was checked above, and SQLite would hold the statements of
  // the agent's own schema to the same limit and so refuse every query of a database with a
  // long table or view.
  sqlite3_limit(connection.db, SQLITE_LIMIT_WORKER_THREADS, 0);
  sqlite3_limit(connection.db, SQLITE_LIMIT_VARIABLE_NUMBER, 0);
  // No value a statement builds may pass the whole result's size, and the connection's page
  // cache and memory map stay small: one query cannot take the host's memory.
  const auto length_limit = std::min<std::uint64_t>(
      std::max<std::uint64_t>(limits.max_result_bytes, limits.max_query_bytes), 0x7fffffff);
  sqlite3_limit(connection.db, SQLITE_LIMIT_LENGTH, static_cast<int>(length_limit));
  // A file that is no database fails these; preparing the statement reports it.
  sqlite3_exec(connection.db, k_connection_memory_pragmas, nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(connection.db, static_cast<int>(limits.busy_timeout.count()));

  // Functions that could work past the deadline within one call are bounded.
  bounded.emplace(connection.db, &deadline, length_limit);
  if (!bounded->installed()) return query_failure(k_unreadable);

  sqlite3_progress_handler(connection.db, 1000, past_deadline, &deadline);
  // Ends, and stops interrupting, before the connection closes.
  const QueryWatchdog watchdog(connection.db, deadline);

  if (sqlite3_prepare_v3(connection.db, query.data(), static_cast<int>(query.size()), 0,
                         &connection.statement, nullptr) != SQLITE_OK ||
      connection.statement == nullptr)
    return query_failure(k_incompatible);
  if (sqlite3_bind_parameter_count(connection.statement) > 0) return query_failure(k_incompatible);

  std::vector<std::string> rows;
  std::uint64_t total = 0;
  while (rows.size() < limits.max_rows) {
    int step = sqlite3_step(connection.statement);
    if (step == SQLITE_DONE) break;
    if ((step & 0xff) == SQLITE_TOOBIG) return query_failure(k_result_too_large);
    if (step != SQLITE_ROW) return query_failure(k_incompatible);
    if (sqlite3_column_type(connection.statement, 0) != SQLITE_TEXT)
      return query_failure(k_incompatible);
    const auto* text = sqlite3_column_text(connection.statement, 0);
    int bytes = sqlite3_column_bytes(connection.statement, 0);
    std::string_view value(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
    if (!base::is_valid_utf8(value)) return query_failure(k_incompatible);
    total += value.size();
    if (total > limits.max_result_bytes) return query_failure(k_result_too_large);
    rows.emplace_back(value);
  }
  return rows;
}

}  // namespace corvane::extension_runtime::host
