// ApiError: the one error value every command answers to the front end with, and the value
// the shell keeps when building the runtime failed.
//
// It always carries a public snake_case code, a message and a retry flag, and up to seven
// details that let the front end show a precise state. A value is plain data: built once,
// never changed, safe to move to and read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/bootstrap/public_error.hpp"
#include "corvane/bootstrap/service_error.hpp"
#include "corvane/shell/command_args.hpp"
#include "corvane/shell/json_text.hpp"
#include "corvane/sync_contracts/protection.hpp"

namespace corvane::shell {

// The details an error may carry are the records of the runtime's public error form.
using bootstrap::BatchProgress;
using bootstrap::CenterSnapshot;
using bootstrap::DiscoveryConflict;
using sync_contracts::SnapshotAcceptance;
using sync_contracts::SnapshotExportReceipt;
using sync_contracts::SnapshotHistoryRestoreProgress;
using sync_contracts::SnapshotImportProtectionReceipt;

// JSON objects of the details, in either key order. Only a receipt (directly or inside a
// restore progress) can fail: when its backup destination is not valid UTF-8.
std::string to_json(const BatchProgress& progress, KeyOrder order);
std::string to_json(const CenterSnapshot& center, KeyOrder order);
std::string to_json(const DiscoveryConflict& conflict, KeyOrder order);
std::string to_json(const SnapshotAcceptance& acceptance, KeyOrder order);
std::string to_json(const SnapshotExportReceipt& receipt, KeyOrder order);
base::MessageResult<std::string> to_json(const SnapshotImportProtectionReceipt& receipt,
                                         KeyOrder order);
base::MessageResult<std::string> to_json(const SnapshotHistoryRestoreProgress& progress,
                                         KeyOrder order);

// An error value, as written, repeats at most this many characters of any one detail text (a
// field, an id of a batch, a conflict's candidate): every identifier the application issues
// stays whole, a value of megabytes the page sent does not come back. The message is cut at
// `k_refusal_limit` characters.
inline constexpr std::size_t k_error_detail_limit = 128;

// The message written when a path in an error value cannot be written as text.
inline constexpr std::string_view k_invalid_utf8_path_message =
    "path contains invalid UTF-8 characters";

struct ApiError {
  std::optional<SnapshotHistoryRestoreProgress> history_restore;
  std::optional<SnapshotImportProtectionReceipt> protection;
  std::string code;
  std::string message;
  std::optional<std::string> field;
  bool retryable = false;
  std::optional<std::string> operation_id;
  std::optional<BatchProgress> progress;
  std::optional<DiscoveryConflict> conflict;
  // Absent rather than empty.
  std::optional<std::vector<std::string>> blocked_agent_ids;

  // The three plain constructors keep the message they are given; the front end can show
  // every error from its code alone.
  static ApiError make(std::string_view code, std::string_view message);
  static ApiError with_message(std::string_view code, std::string message);
  static ApiError from_strings(std::string code, std::string message);
  // An account error kind, like a settings error kind, answers its code text as both code and
  // message; the page says each in its own words.
  static ApiError from_account_code(std::string_view account_code);
  static ApiError from_settings_error(std::string_view settings_code);
  static ApiError from_public_error(bootstrap::PublicError form);
  // The public code, message, retry flag and details of a runtime error.
  static ApiError from_service_error(const bootstrap::ServiceError& error);

  ApiError clone() const { return *this; }

  // The error value of a failed call: keys (also of details) in ascending byte order.
  // Fails with the path message when a backup destination is not valid UTF-8.
  base::MessageResult<std::string> to_json_value() const;
  // The same object in declaration order, appended to `out`, as an element of a result.
  base::MessageResult<void> write_json(std::string& out) const;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// The rejection of a failed call: the error object; when a detail cannot be written (a backup
// destination that is not valid UTF-8) the object without that detail, so the code is never
// lost.
std::string api_error_rejection(const ApiError& error);

}  // namespace corvane::shell
