// RefreshStatus: the status of one source operation as its status file holds it.
//
// The file holds exactly one compact JSON object (keys id, state, targets, cancellable,
// cancelRequested, failures). The reader accepts that object with its keys in any order (other
// keys skipped), or the six fields as an array in declaration order, and nothing else; its
// failures are the JSON reader's own messages. Plain value; the functions are reentrant.
//
// This is not the status the front end is shown: that is the operation log's record
// (`persistence::SourceOperationRecord`, whose failures carry codes), made public by
// `redact_failures` (public_records.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::bootstrap {

enum class RefreshState { Running, Completed, Partial, Failed, Cancelled };

struct RefreshStatus {
  std::string id{};
  // Free text: "running", "completed", "partial", "failed" or "cancelled"; any other text
  // counts as running.
  std::string state{};
  std::vector<std::string> targets{};
  bool cancellable = false;
  bool cancel_requested = false;
  std::vector<std::string> failures{};

  RefreshState state_value() const;

  // The compact JSON text of the status file.
  std::string to_json() const;
  void write_json(std::string& out) const;

  // Reads the bytes of a status file: one record, then only whitespace.
  static json::Result<RefreshStatus> read(std::string_view bytes);
  // Reads one record at the reader's position.
  static json::Result<RefreshStatus> read(json::Reader& reader);

  friend bool operator==(const RefreshStatus&, const RefreshStatus&) = default;
};

// The failure text appended to a status left running by an operation that is no longer active.
inline constexpr std::string_view k_refresh_interrupted = "refresh_interrupted";

}  // namespace corvane::bootstrap
