// SQL functions of which one call could outlast a query's deadline: SQLite looks at its
// progress handler and at interrupts between instructions, never inside a function. printf
// and format fill a %c precision one character at a time; instr, replace, like, glob and the
// two-argument trim, ltrim and rtrim take time that grows with the product of their
// arguments' lengths. On a query's connection they are replaced by bounded forms: each looks
// at the deadline first, refuses a call whose work would pass a fixed bound, and otherwise
// runs SQLite's own function on a private in-memory connection, so every answer it gives is
// SQLite's.
//
// Not thread-safe: it belongs to the connection it was installed on, and its thread.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::extension_runtime::host {

class BoundedFunctions {
 public:
  using Clock = std::chrono::steady_clock;

  // Work one call may take: bytes compared (instr, replace) and pattern steps (like, glob,
  // trim), counted as the product of the lengths involved.
  static constexpr std::uint64_t k_max_compared_bytes = std::uint64_t{1} << 32;
  static constexpr std::uint64_t k_max_pattern_steps = std::uint64_t{1} << 28;

  // Replaces the functions on `db`; this object and `deadline` must outlive the connection.
  // `length_limit` is the connection's longest value: no printf may repeat more characters.
  BoundedFunctions(sqlite3* db, const Clock::time_point* deadline, std::uint64_t length_limit);
  ~BoundedFunctions();
  BoundedFunctions(const BoundedFunctions&) = delete;
  BoundedFunctions& operator=(const BoundedFunctions&) = delete;

  // Whether every replacement was registered.
  bool installed() const { return installed_; }

  enum class Kind { printf, compare, pattern };
  struct Function {
    BoundedFunctions* owner;
    const char* name;
    int arguments;  // -1: any number
    Kind kind;
  };

 private:
  static void call(sqlite3_context* context, int argc, sqlite3_value** argv);
  bool within_bound(const Function& function, int argc, sqlite3_value** argv) const;
  void run_original(sqlite3_context* context, const Function& function, int argc,
                    sqlite3_value** argv);
  sqlite3_stmt* statement(const char* name, int argc);

  const Clock::time_point* deadline_;
  std::uint64_t length_limit_;
  bool installed_ = true;
  std::vector<Function> functions_;
  sqlite3* originals_ = nullptr;  // opened at the first call
  std::map<std::pair<std::string, int>, sqlite3_stmt*> statements_;
};

}  // namespace corvane::extension_runtime::host
