// `query-sqlite`: one read-only SELECT over an agent's history database, open only while the
// extension's "locate-history" export runs with the `history_sqlite` permission.
//
// The database belongs to the agent, so it is opened read-only and defensively: no URI names,
// the defensive configuration on, untrusted schema objects (triggers, views, functions in the
// schema) refused, a busy time-out, and a progress handler that interrupts any statement after
// five seconds. That deadline and a memory cap bound the preparation of the statement too.
// Only the first column of each row is returned, as text.
//
// Thread-safety: one connection per call, never shared; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/host/host_state.hpp"

namespace corvane::extension_runtime::host {

inline constexpr std::string_view k_invalid_query = "invalid_query";
inline constexpr std::string_view k_unreadable = "unreadable";
inline constexpr std::string_view k_incompatible = "incompatible";
inline constexpr std::string_view k_result_too_large = "result_too_large";

struct SqliteQueryLimits {
  std::size_t max_query_bytes = 4096;
  std::chrono::milliseconds busy_timeout{5000};
  std::chrono::milliseconds deadline{5000};
  std::size_t max_rows = 10'000;
  std::uint64_t max_result_bytes = 16'777'216;
  // What SQLite may hold for the call at once: the page cache, the statement and its values.
  std::uint64_t max_memory_bytes = 64ull << 20;
};

base::MessageResult<std::vector<std::string>> query_sqlite(const ExtensionHostState& state,
                                                           std::string_view path,
                                                           std::string_view query,
                                                           const SqliteQueryLimits& limits = {});

// Steps 2-4 of the checks, exposed for their table of cases: length, "select " after leading
// White_Space with ASCII letters lowered, and no ";" anywhere.
bool is_acceptable_history_query(std::string_view query, std::size_t max_query_bytes = 4096);

}  // namespace corvane::extension_runtime::host
