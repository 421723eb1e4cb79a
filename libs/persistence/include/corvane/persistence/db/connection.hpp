// A SQLite connection with prepared statements, typed binding and typed column reading.
//
// Statement rules of the state database:
// - parameters are numbered (?1, ?2, ...) and bound in order from 1; the number of values
//   bound must equal the statement's parameter count;
// - texts bind as UTF-8 text, absent optional values as NULL, booleans as 0 and 1, integers as
//   signed 64-bit integers; an unsigned 64-bit value above INT64_MAX fails to bind;
// - columns are read by zero-based position as a declared kind (Row);
// - a single-row query fails with "Query returned no rows" when there is none and reads no
//   further rows; a statement run for its effect must return no rows.
//
// Thread-safety: none. A Connection and its statements are used by one thread at a time; the
// state database guards its one connection with a lock (state_database.hpp).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/persistence/db/database_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::persistence {

// The current row of a statement. Valid until the statement steps again or is reset.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

  int column_count() const;

  // TEXT holding valid UTF-8.
  DbResult<std::string> text(int index) const;
  // NULL (nullopt) or TEXT holding valid UTF-8.
  DbResult<std::optional<std::string>> optional_text(int index) const;
  // INTEGER.
  DbResult<std::int64_t> int64(int index) const;
  // NULL (nullopt) or INTEGER.
  DbResult<std::optional<std::int64_t>> optional_int64(int index) const;
  // INTEGER of 0 or more.
  DbResult<std::uint64_t> uint64(int index) const;
  // INTEGER: false for 0, true for any other value.
  DbResult<bool> boolean(int index) const;
  // TEXT holding valid UTF-8, as a file-system path.
  DbResult<std::filesystem::path> path(int index) const;
  // BLOB or TEXT bytes, unchecked.
  DbResult<std::string> bytes(int index) const;

 private:
  // Fails with the index condition when `index` is beyond the columns.
  DbResult<int> storage_class(int index) const;
  DatabaseError type_error(int index, int storage_class) const;

  sqlite3_stmt* statement_;
};

// Reads one column of a kind given by its C++ type: std::string (text),
// std::optional<std::string> (optional text), std::int64_t (signed), std::uint64_t (unsigned),
// bool (boolean), std::filesystem::path (path), std::optional<std::int64_t>.
template <typename T>
DbResult<T> read_column(const Row& row, int index) {
  if constexpr (std::is_same_v<T, std::string>) {
    return row.text(index);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return row.optional_text(index);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return row.int64(index);
  } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
    return row.optional_int64(index);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return row.uint64(index);
  } else if constexpr (std::is_same_v<T, bool>) {
    return row.boolean(index);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return row.path(index);
  } else {
    static_assert(sizeof(T) == 0, "no column kind for this type");
  }
}

namespace detail {
template <typename... Ts>
DbResult<std::tuple<Ts...>> read_columns_at_positions(
    const Row& row, const std::array<int, sizeof...(Ts)>& positions) {
  std::tuple<std::optional<Ts>...> values;
  std::optional<DatabaseError> failure;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (... && [&] {
      auto value = read_column<Ts>(row, positions[I]);
      if (!value) {
        failure = std::move(value).error();
        return false;
      }
      std::get<I>(values) = std::move(*value);
      return true;
    }());
  }
  (std::index_sequence_for<Ts...>{});
  if (failure) return std::unexpected(std::move(*failure));
  return std::apply([](auto&&... value) { return std::tuple<Ts...>(std::move(*value)...); },
                    std::move(values));
}
}  // namespace detail

// Reads columns 0, 1, ... in order as the given kinds, stopping at the first that fails.
template <typename... Ts>
DbResult<std::tuple<Ts...>> read_columns(const Row& row) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return detail::read_columns_at_positions<Ts...>(row, {static_cast<int>(I)...});
  }
  (std::index_sequence_for<Ts...>{});
}

// A row mapper reading the columns at `positions` as the given kinds, in that order.
template <typename... Ts, typename... Positions>
auto read_columns_at(Positions... positions) {
  static_assert(sizeof...(Ts) == sizeof...(Positions));
  const std::array<int, sizeof...(Ts)> at{static_cast<int>(positions)...};
  return [at](const Row& row) { return detail::read_columns_at_positions<Ts...>(row, at); };
}

class Connection;

// A prepared statement. Finalized when destroyed, or reset and handed back to its connection's
// cache when it came from Connection::prepare_cached.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;
  int column_count() const;
  std::string_view column_name(int index) const;

  // Binds `values` to ?1, ?2, ... after checking their number against the parameter count.
  template <typename... Args>
  DbResult<void> bind(const Args&... values) {
    const int needed = parameter_count();
    if (static_cast<int>(sizeof...(Args)) != needed) {
      return std::unexpected(
          DatabaseError::invalid_parameter_count(static_cast<int>(sizeof...(Args)), needed));
    }
    int index = 0;
    DbResult<void> result;
    (void)(... && (result = bind_value(++index, values)).has_value());
    return result;
  }

  DbResult<void> bind_null(int index);
  DbResult<void> bind_int64(int index, std::int64_t value);
  DbResult<void> bind_double(int index, double value);
  // Refuses text that is not valid UTF-8, so that every stored text reads back.
  DbResult<void> bind_text(int index, std::string_view value);

  template <typename T>
  DbResult<void> bind_value(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
      return bind_null(index);
    } else if constexpr (std::is_same_v<T, bool>) {
      return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      return bind_int64(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
      if constexpr (sizeof(T) >= sizeof(std::int64_t)) {
        if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
          return std::unexpected(DatabaseError::integer_conversion());
        }
      }
      return bind_int64(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      return bind_double(index, static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return bind_text(index, std::string_view(value));
    } else if constexpr (requires {
                           value.has_value();
                           *value;
                         }) {
      if (!value.has_value()) return bind_null(index);
      return bind_value(index, *value);
    } else {
      static_assert(sizeof(T) == 0, "no binding for this type");
    }
  }

  // Steps once: true when a row is available (read it with row()), false when done.
  DbResult<bool> step();
  Row row() const { return Row(handle_); }

  // Runs the statement for its effect: the number of rows it changed. A statement that returns
  // a row fails with the "Execute returned results" condition.
  DbResult<std::size_t> execute();

  // The first row mapped by `map` (a callable Row -> DbResult<T>); no row is the
  // "Query returned no rows" condition. Further rows are not read.
  template <typename Map>
  auto query_row(Map&& map) -> std::invoke_result_t<Map, const Row&> {
    const bool has_row = CORVANE_TRY(step());
    if (!has_row) return std::unexpected(DatabaseError::query_returned_no_rows());
    return map(row());
  }

  // As query_row, with no row giving nullopt.
  template <typename Map>
  auto query_optional(Map&& map)
      -> DbResult<std::optional<typename std::invoke_result_t<Map, const Row&>::value_type>> {
    const bool has_row = CORVANE_TRY(step());
    if (!has_row) return std::nullopt;
    return CORVANE_TRY(map(row()));
  }

  // Every row mapped by `map`, in the statement's order. The first failing step or mapping
  // ends the collection and nothing read so far is returned.
  template <typename Map>
  auto query_all(Map&& map)
      -> DbResult<std::vector<typename std::invoke_result_t<Map, const Row&>::value_type>> {
    std::vector<typename std::invoke_result_t<Map, const Row&>::value_type> records;
    for (;;) {
      const bool has_row = CORVANE_TRY(step());
      if (!has_row) return records;
      records.push_back(CORVANE_TRY(map(row())));
    }
  }

  // Back to the start, bindings kept.
  void reset();
  void clear_bindings();

  sqlite3_stmt* handle() const { return handle_; }

 private:
  friend class Connection;
  Statement(Connection* connection, sqlite3_stmt* handle, std::string cache_key)
      : connection_(connection), handle_(handle), cache_key_(std::move(cache_key)) {}
  void dispose() noexcept;

  Connection* connection_ = nullptr;
  sqlite3_stmt* handle_ = nullptr;
  // Set for a statement that goes back into the connection's cache.
  std::string cache_key_;
};

class Connection {
 public:
  // The number of prepared statements kept per connection, keyed by their SQL text.
  static constexpr std::size_t statement_cache_capacity = 64;

  // Opens with sqlite3_open_v2 `flags` (SQLITE_OPEN_*). A path that is not valid UTF-8 fails
  // with "Invalid path: " and the path.
  static DbResult<Connection> open(const std::filesystem::path& path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes; a transaction still open is rolled back by SQLite.
  ~Connection();

  DbResult<void> set_busy_timeout(int milliseconds);

  // Prepares exactly one statement; more than one is the "Multiple statements" condition.
  DbResult<Statement> prepare(std::string_view sql);
  // As prepare, reusing a statement of the same text from the cache.
  DbResult<Statement> prepare_cached(std::string_view sql);

  // Runs each statement of `script` in turn, ignoring the rows they return; the first failure
  // stops the script and is returned.
  DbResult<void> execute_batch(std::string_view script);

  template <typename... Args>
  DbResult<std::size_t> execute(std::string_view sql, const Args&... values) {
    auto statement = CORVANE_TRY(prepare_cached(sql));
    CORVANE_TRY(statement.bind(values...));
    return statement.execute();
  }

  template <typename Map, typename... Args>
  auto query_row(std::string_view sql, Map&& map, const Args&... values)
      -> std::invoke_result_t<Map, const Row&> {
    auto statement = CORVANE_TRY(prepare_cached(sql));
    CORVANE_TRY(statement.bind(values...));
    return statement.query_row(std::forward<Map>(map));
  }

  template <typename Map, typename... Args>
  auto query_optional(std::string_view sql, Map&& map, const Args&... values) {
    using Result = decltype(std::declval<Statement&>().query_optional(std::forward<Map>(map)));
    auto statement = prepare_cached(sql);
    if (!statement) return Result(std::unexpected(std::move(statement).error()));
    if (auto bound = statement->bind(values...); !bound) {
      return Result(std::unexpected(std::move(bound).error()));
    }
    return statement->query_optional(std::forward<Map>(map));
  }

  template <typename Map, typename... Args>
  auto query_all(std::string_view sql, Map&& map, const Args&... values) {
    using Result = decltype(std::declval<Statement&>().query_all(std::forward<Map>(map)));
    auto statement = prepare_cached(sql);
    if (!statement) return Result(std::unexpected(std::move(statement).error()));
    if (auto bound = statement->bind(values...); !bound) {
      return Result(std::unexpected(std::move(bound).error()));
    }
    return statement->query_all(std::forward<Map>(map));
  }

  // The rows of one table that a caller follows from one look to the next, so that it need not
  // read the whole table each time. `complete` is false at the first look, after a look that
  // was not ended with keep_followed_rows, and whenever another connection may have committed
  // since the last look (SQLite's data version moved) or too many rows changed to be told
  // apart: the caller reads the whole table then. Otherwise `rows` holds the rows the caller
  // kept at its last look and every row this connection has inserted, changed or deleted in
  // the table since (committed or not), and no other row of the table can have changed.
  struct FollowedRows {
    bool complete = false;
    std::vector<std::int64_t> rows;
  };
  DbResult<FollowedRows> look_at_followed_rows(std::string_view table);
  // Ends a look: the rowids of the rows of interest, as the caller has just read them.
  void keep_followed_rows(std::string_view table, std::vector<std::int64_t> rows);

  // False while a transaction is open.
  bool is_autocommit() const;
  sqlite3* handle() const { return handle_; }

  // The failure SQLite reports for `result_code` on this connection.
  DatabaseError last_error(int result_code) const;

 private:
  friend class Statement;
  explicit Connection(sqlite3* handle);
  void give_back(std::string key, sqlite3_stmt* statement) noexcept;
  void close() noexcept;

  struct CachedEntry {
    std::string sql;
    sqlite3_stmt* statement;
  };

  struct FollowedTables;

  sqlite3* handle_ = nullptr;
  // Most recently returned last.
  std::vector<CachedEntry> cache_;
  // Made at the first look; SQLite's change hook points at it, so it stays where it is when
  // the connection moves.
  std::unique_ptr<FollowedTables> followed_;
};

// Reads column 0 as the kind T: for single-value queries such as "PRAGMA user_version".
template <typename T>
DbResult<T> read_first_column(const Row& row) {
  return read_column<T>(row, 0);
}

}  // namespace corvane::persistence
