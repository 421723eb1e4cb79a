#include "bounded_functions.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "granted_file_vfs.hpp"

namespace corvane::extension_runtime::host {

namespace {

constexpr std::uint64_t k_int_max = 0x7fffffff;

// Saturating product: lengths are at most the connection's length limit, so this never
// overflows for real values; the saturation only keeps it honest.
std::uint64_t product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

std::uint64_t bytes_of(sqlite3_value* value) {
  return static_cast<std::uint64_t>(std::max(0, sqlite3_value_bytes(value)));
}

// The characters the %c conversions of a printf format repeat. Widths and the precisions of
// other conversions are allocated at once and end at the length limit; a %c precision is
// filled one character at a time. The parse is generous: it counts every digit run and every
// `*` after the "." of a %c specification, and takes a `*` as the largest integer argument,
// so it never counts less than SQLite will repeat.
std::uint64_t repeated_characters(int argc, sqlite3_value** argv) {
  const auto* text = sqlite3_value_text(argv[0]);
  if (text == nullptr) return 0;
  std::string_view format(reinterpret_cast<const char*>(text), bytes_of(argv[0]));
  std::uint64_t largest_argument = 0;
  for (int i = 1; i < argc; ++i) {
    // SQLite takes a `*` argument as a 32-bit int.
    std::int64_t value = static_cast<std::int32_t>(sqlite3_value_int64(argv[i]));
    largest_argument = std::max(largest_argument, static_cast<std::uint64_t>(std::abs(value)));
  }
  constexpr std::string_view specification_characters = "-+ #!0,l.*0123456789";
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i >= format.size()) break;
    if (format[i] == '%') continue;
    std::size_t start = i;
    while (i < format.size() && specification_characters.find(format[i]) != std::string_view::npos)
      ++i;
    if (i >= format.size()) break;
    if (format[i] != 'c') continue;
    auto specification = format.substr(start, i - start);
    auto dot = specification.find('.');
    if (dot == std::string_view::npos) continue;
    std::uint64_t run = 0;
    bool in_digits = false;
    for (char c : specification.substr(dot + 1)) {
      if (c >= '0' && c <= '9') {
        run = std::min(run * 10 + static_cast<std::uint64_t>(c - '0'), k_int_max);
        in_digits = true;
        continue;
      }
      if (in_digits) total += run;
      run = 0;
      in_digits = false;
      if (c == '*') total += largest_argument;
    }
    if (in_digits) total += run;
  }
  return total;
}

}  // namespace

BoundedFunctions::BoundedFunctions(sqlite3* db, const Clock::time_point* deadline,
                                   std::uint64_t length_limit)
    : deadline_(deadline), length_limit_(length_limit) {
  functions_ = {
      {this, "printf", -1, Kind::printf}, {this, "format", -1, Kind::printf},
      {this, "instr", 2, Kind::compare},  {this, "replace", 3, Kind::compare},
      {this, "like", 2, Kind::pattern},   {this, "like", 3, Kind::pattern},
      {this, "glob", 2, Kind::pattern},   {this, "trim", 2, Kind::pattern},
      {this, "ltrim", 2, Kind::pattern},  {this, "rtrim", 2, Kind::pattern},
  };
  // Innocuous, as the originals are: views of an untrusted schema may still use them.
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (auto& function : functions_)
    installed_ = installed_ &&
                 sqlite3_create_function_v2(db, function.name, function.arguments, flags, &function,
                                            call, nullptr, nullptr, nullptr) == SQLITE_OK;
}

BoundedFunctions::~BoundedFunctions() {
  for (auto& [key, statement] : statements_) sqlite3_finalize(statement);
  if (originals_ != nullptr) sqlite3_close_v2(originals_);
}

void BoundedFunctions::call(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const auto& function = *static_cast<const Function*>(sqlite3_user_data(context));
  auto& self = *function.owner;
  if (Clock::now() >= *self.deadline_) {
    sqlite3_result_error_code(context, SQLITE_INTERRUPT);
    return;
  }
  if (!self.within_bound(function, argc, argv)) {
    sqlite3_result_error(context, "function call too costly", -1);
    return;
  }
  self.run_original(context, function, argc, argv);
}

bool BoundedFunctions::within_bound(const Function& function, int argc,
                                    sqlite3_value** argv) const {
  switch (function.kind) {
    case Kind::printf:
      return argc == 0 || repeated_characters(argc, argv) <= length_limit_;
    case Kind::compare:
      return product(bytes_of(argv[0]), bytes_of(argv[1])) <= k_max_compared_bytes;
    case Kind::pattern:
      return product(bytes_of(argv[0]), bytes_of(argv[1])) <= k_max_pattern_steps;
  }
  return false;
}

void BoundedFunctions::run_original(sqlite3_context* context, const Function& function, int argc,
                                    sqlite3_value** argv) {
  sqlite3_stmt* statement = this->statement(function.name, argc);
  if (statement == nullptr) {
    sqlite3_result_error(context, "function unavailable", -1);
    return;
  }
  for (int i = 0; i < argc; ++i) sqlite3_bind_value(statement, i + 1, argv[i]);
  int step = sqlite3_step(statement);
  if (step == SQLITE_ROW) {
    sqlite3_result_value(context, sqlite3_column_value(statement, 0));
  } else if ((step & 0xff) == SQLITE_TOOBIG) {
    sqlite3_result_error_toobig(context);
  } else if ((step & 0xff) == SQLITE_NOMEM) {
    sqlite3_result_error_nomem(context);
  } else {
    sqlite3_result_error(context, sqlite3_errmsg(originals_), -1);
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

sqlite3_stmt* BoundedFunctions::statement(const char* name, int argc) {
  auto key = std::make_pair(std::string(name), argc);
  if (auto it = statements_.find(key); it != statements_.end()) return it->second;
  if (originals_ == nullptr) {
    // Holds no data and opens no file: it only runs SQLite's own functions.
    constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY |
                          SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    if (sqlite3_open_v2(":memory:", &originals_, flags, granted_file_vfs()) != SQLITE_OK) {
      sqlite3_close_v2(originals_);
      originals_ = nullptr;
      return nullptr;
    }
    sqlite3_limit(originals_, SQLITE_LIMIT_LENGTH,
                  static_cast<int>(std::min<std::uint64_t>(length_limit_, k_int_max)));
  }
  std::string sql = std::string("select ") + name + "(";
  for (int i = 1; i <= argc; ++i) sql += (i > 1 ? ",?" : "?") + std::to_string(i);
  sql += ")";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(originals_, sql.c_str(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  statements_.emplace(std::move(key), statement);
  return statement;
}

}  // namespace corvane::extension_runtime::host
