/*
 * Wraps SQLite connections, statements and rows so that failures come back as DatabaseError values
 * and handles are released by destructors. Connection prepares a Statement, the caller binds and
 * steps it, and Row reads the current row with strict type checks. Cached statements leave the
 * connection's cache while in use and return to it when disposed, so a Statement points back at
 * its Connection, which must stay in place while the Statement lives. A connection can also follow
 * tables, collecting changed rowids through the update hook between one look and the next.
 */
#include "corvane/persistence/db/connection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "corvane/base/utf8.hpp"

namespace corvane::persistence {
namespace {

const char* storage_class_name(int storage_class) {
  switch (storage_class) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}

// The blob call comes before the size call, the order SQLite advises, since fetching may convert
// the value. The view points into SQLite's memory and ends with the next step or reset, so callers
// copy it. NULL and zero-length values both give an empty view.
std::string_view column_bytes(sqlite3_stmt* statement, int index) {
  const auto* data = static_cast<const char*>(::sqlite3_column_blob(statement, index));
  const int size = ::sqlite3_column_bytes(statement, index);
  if (data == nullptr || size <= 0) return {};
  return {data, static_cast<std::size_t>(size)};
}

// Only blanks, semicolons and comments: what SQLite prepares to no statement at all.
bool is_blank_tail(sqlite3* db, const char* tail, const char* end) {
  while (tail < end) {
    sqlite3_stmt* extra = nullptr;
    const char* next = nullptr;
    const int rc = ::sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &extra, &next);
    // Text that does not compile is not blank either, so prepare reports it as a further
    // statement.
    if (rc != SQLITE_OK) return false;
    if (extra != nullptr) {
      ::sqlite3_finalize(extra);
      return false;
    }
    // No progress means that nothing is left to parse; returning here keeps the loop from running
    // forever.
    if (next == nullptr || next <= tail) return true;
    tail = next;
  }
  return true;
}

}  // namespace

// ---- Row ----

int Row::column_count() const { return ::sqlite3_column_count(statement_); }

// Checks the index first because SQLite leaves reads outside the row undefined. The typed readers
// go through here before they fetch a value, as the storage class is no longer dependable after a
// conversion.
DbResult<int> Row::storage_class(int index) const {
  if (index < 0 || index >= column_count()) {
    return std::unexpected(DatabaseError::invalid_column_index(index));
  }
  return ::sqlite3_column_type(statement_, index);
}

DatabaseError Row::type_error(int index, int storage_class) const {
  // SQLite can return a null name when memory runs out, hence the fallback to an empty one.
  const char* name = ::sqlite3_column_name(statement_, index);
  return DatabaseError::invalid_column_type(storage_class_name(storage_class), index,
                                            name != nullptr ? name : "");
}

// Accepts text storage alone, so an integer 12 is a type error and not "12". SQLite does not
// verify encoding, so the bytes are checked before they are copied out.
DbResult<std::string> Row::text(int index) const {
  const int kind = CORVANE_TRY(storage_class(index));
  if (kind != SQLITE_TEXT) return std::unexpected(type_error(index, kind));
  const std::string_view value = column_bytes(statement_, index);
  if (const auto invalid = base::validate_utf8(value)) {
    return std::unexpected(DatabaseError::text_conversion(index, invalid->valid_up_to));
  }
  return std::string(value);
}

// NULL alone becomes nullopt; another wrong type still fails in text().
DbResult<std::optional<std::string>> Row::optional_text(int index) const {
  const int kind = CORVANE_TRY(storage_class(index));
  if (kind == SQLITE_NULL) return std::nullopt;
  return CORVANE_TRY(text(index));
}

// No rounding or parsing takes place: a stored 1.0 or '1' is a type error.
DbResult<std::int64_t> Row::int64(int index) const {
  const int kind = CORVANE_TRY(storage_class(index));
  if (kind != SQLITE_INTEGER) return std::unexpected(type_error(index, kind));
  return static_cast<std::int64_t>(::sqlite3_column_int64(statement_, index));
}

DbResult<std::optional<std::int64_t>> Row::optional_int64(int index) const {
  const int kind = CORVANE_TRY(storage_class(index));
  if (kind == SQLITE_NULL) return std::nullopt;
  return CORVANE_TRY(int64(index));
}

DbResult<std::uint64_t> Row::uint64(int index) const {
  const std::int64_t value = CORVANE_TRY(int64(index));
  // SQLite integers are signed. Without this check -1 would turn into 18446744073709551615.
  if (value < 0) return std::unexpected(DatabaseError::integral_value_out_of_range(index, value));
  return static_cast<std::uint64_t>(value);
}

DbResult<bool> Row::boolean(int index) const {
  const std::int64_t value = CORVANE_TRY(int64(index));
  return value != 0;
}

DbResult<std::filesystem::path> Row::path(int index) const {
  return std::filesystem::path(CORVANE_TRY(text(index)));
}

// Takes any storage class, and the first call is there for its index check. NULL gives an empty
// string, and a number comes back as its text form, so 12 reads as "12".
DbResult<std::string> Row::bytes(int index) const {
  CORVANE_TRY(storage_class(index));
  return std::string(column_bytes(statement_, index));
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      handle_(std::exchange(other.handle_, nullptr)),
      cache_key_(std::move(other.cache_key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must be released first, or its handle would be lost.
    dispose();
    connection_ = other.connection_;
    handle_ = std::exchange(other.handle_, nullptr);
    cache_key_ = std::move(other.cache_key_);
  }
  return *this;
}

Statement::~Statement() { dispose(); }

// A statement with a cache key goes back to its connection for reuse; one without is finalized.
// Clearing the handle makes a second call harmless, and a moved-from statement has nothing to
// release.
void Statement::dispose() noexcept {
  if (handle_ == nullptr) return;
  if (!cache_key_.empty() && connection_ != nullptr) {
    connection_->give_back(std::move(cache_key_), handle_);
  } else {
    ::sqlite3_finalize(handle_);
  }
  handle_ = nullptr;
}

int Statement::parameter_count() const {
  return handle_ == nullptr ? 0 : ::sqlite3_bind_parameter_count(handle_);
}

int Statement::column_count() const {
  return handle_ == nullptr ? 0 : ::sqlite3_column_count(handle_);
}

std::string_view Statement::column_name(int index) const {
  const char* name = handle_ == nullptr ? nullptr : ::sqlite3_column_name(handle_, index);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

DbResult<void> Statement::bind_null(int index) {
  const int rc = ::sqlite3_bind_null(handle_, index);
  if (rc != SQLITE_OK) return std::unexpected(connection_->last_error(rc));
  return {};
}

DbResult<void> Statement::bind_int64(int index, std::int64_t value) {
  const int rc = ::sqlite3_bind_int64(handle_, index, static_cast<sqlite3_int64>(value));
  if (rc != SQLITE_OK) return std::unexpected(connection_->last_error(rc));
  return {};
}

DbResult<void> Statement::bind_double(int index, double value) {
  const int rc = ::sqlite3_bind_double(handle_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(connection_->last_error(rc));
  return {};
}

// Parameter numbers start at 1. An empty view may hold a null pointer, which SQLite would bind as
// NULL, so "" is passed instead. SQLITE_TRANSIENT makes SQLite copy the text, so the view need not
// outlive the call.
DbResult<void> Statement::bind_text(int index, std::string_view value) {
  if (const auto invalid = base::validate_utf8(value)) {
    return std::unexpected(DatabaseError::text_conversion(index, invalid->valid_up_to));
  }
  const int rc = ::sqlite3_bind_text64(handle_, index, value.empty() ? "" : value.data(),
                                       value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(connection_->last_error(rc));
  return {};
}

DbResult<bool> Statement::step() {
  // Blank SQL prepares to a null handle, which behaves like a statement without rows.
  if (handle_ == nullptr) return false;
  const int rc = ::sqlite3_step(handle_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is captured before the reset, which makes a further call on the same connection.
  auto error = connection_->last_error(rc);
  ::sqlite3_reset(handle_);
  return std::unexpected(std::move(error));
}

// Meant for statements that yield no rows; a first row resets the statement and becomes an error.
// The count is SQLite's figure for the latest INSERT, UPDATE or DELETE, so after other statements,
// such as CREATE TABLE, it says nothing about them.
DbResult<std::size_t> Statement::execute() {
  const bool has_row = CORVANE_TRY(step());
  if (has_row) {
    ::sqlite3_reset(handle_);
    return std::unexpected(DatabaseError::execute_returned_results());
  }
  return static_cast<std::size_t>(::sqlite3_changes64(connection_->handle()));
}

// Makes the statement ready to run again but keeps its bound values; clear_bindings sets those to
// NULL.
void Statement::reset() {
  if (handle_ != nullptr) ::sqlite3_reset(handle_);
}

void Statement::clear_bindings() {
  if (handle_ != nullptr) ::sqlite3_clear_bindings(handle_);
}

// ---- Connection ----

struct Connection::FollowedTables {
  // Past this many changed rows since a look, the next look reads the whole table.
  static constexpr std::size_t k_most_changed = 10'000;

  struct Table {
    std::string name;
    std::optional<std::int64_t> data_version;  // at the last look that was ended
    bool looking = false;                      // a look not yet ended with its rows
    // Set once the limit is passed. Rowids are then no longer collected until the next look clears
    // the flag.
    bool overflowed = false;
    std::set<std::int64_t> changed;
    // Rows the caller handed back at the end of its look, to be reported again next time even if
    // unchanged.
    std::vector<std::int64_t> kept;
  };
  std::vector<Table> tables;

  // The pointer is good until another table is added, since the vector may then move its elements.
  Table* find(std::string_view name) {
    for (Table& table : tables) {
      if (table.name == name) return &table;
    }
    return nullptr;
  }

  // SQLite's update hook: every row this connection inserts, updates or deletes.
  static void on_change(void* context, int, const char* database, const char* table,
                        sqlite3_int64 rowid) {
    if (std::strcmp(database, "main") != 0) return;
    Table* followed = static_cast<FollowedTables*>(context)->find(table);
    if (followed == nullptr || followed->overflowed) return;
    // The limit is tested before the insert, so with 10,000 rowids held the next change overflows,
    // even for a rowid already in the set.
    if (followed->changed.size() >= k_most_changed) {
      followed->overflowed = true;
      followed->changed.clear();
      return;
    }
    followed->changed.insert(rowid);
  }
};

// Returns the rows to examine since the last look, or complete = false when the caller must read
// the whole table. The caller ends the look with keep_followed_rows. With the version unchanged,
// kept rows {3} and changed rows {3, 8} give 3 and 8.
DbResult<Connection::FollowedRows> Connection::look_at_followed_rows(std::string_view table) {
  if (!followed_) {
    // The hook gets the address of the heap object, which stays the same when the Connection is
    // moved.
    followed_ = std::make_unique<FollowedTables>();
    ::sqlite3_update_hook(handle_, &FollowedTables::on_change, followed_.get());
  }
  FollowedTables::Table* followed = followed_->find(table);
  if (followed == nullptr) {
    followed = &followed_->tables.emplace_back();
    followed->name = std::string(table);
  }
  // data_version moves when another connection commits, which the update hook cannot see. It is
  // read before the tracking state is cleared, so a failure here loses no collected rowids.
  const std::int64_t version =
      CORVANE_TRY(query_row("PRAGMA data_version", read_first_column<std::int64_t>));
  FollowedRows rows;
  // Also false on the first look, as no version is stored yet, and after a look that was never
  // ended.
  rows.complete = !followed->looking && !followed->overflowed && followed->data_version == version;
  if (rows.complete) {
    std::set<std::int64_t> all(followed->kept.begin(), followed->kept.end());
    all.insert(followed->changed.begin(), followed->changed.end());
    rows.rows.assign(all.begin(), all.end());
  }
  // What changes from now on belongs to the next look.
  followed->changed.clear();
  followed->overflowed = false;
  followed->kept.clear();
  followed->data_version = version;
  // Stays set if the caller fails midway. The next look is then incomplete, which makes up for the
  // rowids cleared above.
  followed->looking = true;
  return rows;
}

// Ends the open look; an empty list does so too. Without an open look for this table the call has
// no effect.
void Connection::keep_followed_rows(std::string_view table, std::vector<std::int64_t> rows) {
  if (!followed_) return;
  FollowedTables::Table* followed = followed_->find(table);
  if (followed == nullptr || !followed->looking) return;
  followed->kept = std::move(rows);
  followed->looking = false;
}

DbResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  const std::string& text = path.native();
  if (!base::is_valid_utf8(text)) return std::unexpected(DatabaseError::invalid_path(text));
  sqlite3* handle = nullptr;
  const int rc = ::sqlite3_open_v2(text.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails. Its message must be read before
    // the close, and the handle still has to be closed.
    DatabaseError error = handle != nullptr
                              ? DatabaseError::sqlite(rc & 0xff, ::sqlite3_extended_errcode(handle),
                                                      ::sqlite3_errmsg(handle))
                              : DatabaseError::sqlite(rc & 0xff, rc, "");
    ::sqlite3_close_v2(handle);
    return std::unexpected(std::move(error));
  }
  ::sqlite3_extended_result_codes(handle, 1);
  return Connection(handle);
}

Connection::Connection(sqlite3* handle) : handle_(handle) {}

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      cache_(std::move(other.cache_)),
      followed_(std::move(other.followed_)) {
  // Both objects would otherwise risk finalizing the same statements.
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
    followed_ = std::move(other.followed_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  // Cached statements are finalized here. Those still in use are not in the cache, and
  // sqlite3_close_v2 lets the connection linger until they are finalized.
  for (auto& entry : cache_) ::sqlite3_finalize(entry.statement);
  cache_.clear();
  if (handle_ != nullptr) {
    // The hook's context is followed_, so the hook is removed before that object is freed.
    if (followed_) ::sqlite3_update_hook(handle_, nullptr, nullptr);
    ::sqlite3_close_v2(handle_);
  }
  handle_ = nullptr;
  followed_.reset();
}

// Extended codes keep the primary code in the low byte: 2067, a unique constraint failure, gives
// 2067 & 0xff = 19.
DatabaseError Connection::last_error(int result_code) const {
  const int extended = handle_ != nullptr ? ::sqlite3_extended_errcode(handle_) : result_code;
  // The handle's code can lag behind for failures SQLite reports only through the return
  // value; trust the return value's primary code then.
  const int primary = result_code & 0xff;
  const int chosen = (extended & 0xff) == primary ? extended : result_code;
  std::string message = handle_ != nullptr && (extended & 0xff) == primary
                            ? std::string(::sqlite3_errmsg(handle_))
                            : std::string(::sqlite3_errstr(result_code));
  return DatabaseError::sqlite(primary, chosen, std::move(message));
}

DbResult<void> Connection::set_busy_timeout(int milliseconds) {
  const int rc = ::sqlite3_busy_timeout(handle_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

// Accepts one statement, optionally followed by blanks or comments. The empty cache key means that
// the handle is finalized on disposal.
DbResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* handle = nullptr;
  const char* tail = nullptr;
  const int rc =
      ::sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &handle, &tail);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  const char* end = sql.data() + sql.size();
  if (tail != nullptr && tail < end && !is_blank_tail(handle_, tail, end)) {
    ::sqlite3_finalize(handle);
    return std::unexpected(DatabaseError::multiple_statements());
  }
  return Statement(this, handle, {});
}

// Takes the entry out of the cache, so two live statements never share a handle. Asking for the
// same text while the first is in use prepares another.
DbResult<Statement> Connection::prepare_cached(std::string_view sql) {
  const auto found = std::find_if(cache_.rbegin(), cache_.rend(),
                                  [&](const CachedEntry& entry) { return entry.sql == sql; });
  if (found != cache_.rend()) {
    sqlite3_stmt* handle = found->statement;
    std::string key = std::move(found->sql);
    // A reverse iterator's base lies one past its element, so stepping on by one makes base()
    // point at the entry itself. The key was moved out beforehand because the erase destroys it.
    cache_.erase(std::next(found).base());
    return Statement(this, handle, std::move(key));
  }
  auto statement = CORVANE_TRY(prepare(sql));
  // An empty text prepares to nothing and has nothing worth caching.
  if (statement.handle_ != nullptr) statement.cache_key_ = std::string(sql);
  return statement;
}

void Connection::give_back(std::string key, sqlite3_stmt* statement) noexcept {
  ::sqlite3_reset(statement);
  ::sqlite3_clear_bindings(statement);
  // The connection has been closed or moved from, so there is no cache to return to.
  if (handle_ == nullptr) {
    ::sqlite3_finalize(statement);
    return;
  }
  // Entries join at the back and leave on use, so the front is the one returned longest ago.
  if (cache_.size() >= statement_cache_capacity) {
    ::sqlite3_finalize(cache_.front().statement);
    cache_.erase(cache_.begin());
  }
  cache_.push_back(CachedEntry{std::move(key), statement});
}

// Prepares each statement after the previous one has run, so a later one can use a table created
// earlier in the script. Result rows are discarded. A failure stops the script, and what already
// ran stays in effect unless a transaction undoes it.
DbResult<void> Connection::execute_batch(std::string_view script) {
  const char* position = script.data();
  const char* end = script.data() + script.size();
  while (position < end) {
    sqlite3_stmt* handle = nullptr;
    const char* tail = nullptr;
    const int rc =
        ::sqlite3_prepare_v2(handle_, position, static_cast<int>(end - position), &handle, &tail);
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    // Guarantees progress, so the loop ends even if SQLite reports no usable tail.
    if (tail == nullptr || tail <= position) tail = end;
    if (handle == nullptr) {  // a blank stretch, an empty statement or a comment
      position = tail;
      continue;
    }
    // Owning the handle here means that an early return from a failed step still finalizes it.
    Statement statement(this, handle, {});
    while (CORVANE_TRY(statement.step())) {
    }
    position = tail;
  }
  return {};
}

// False while a transaction is open. A closed connection has none and reports true.
bool Connection::is_autocommit() const {
  return handle_ == nullptr || ::sqlite3_get_autocommit(handle_) != 0;
}

}  // namespace corvane::persistence
