// The public form of a ServiceError: what the front end is shown of a failure.
//
// The message always comes from one fixed table keyed by the public code, never from an
// internal error text; a code without a row is shown as "The operation could not be
// completed.". The shell wraps a PublicError into its command error value. The same table
// rewrites the messages of the issue lists inside command results and events
// (public_records.hpp).
//
// All functions are pure and reentrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/bootstrap/domain_errors.hpp"
#include "corvane/bootstrap/service_error.hpp"
#include "corvane/bootstrap/source_provider_error.hpp"
#include "corvane/sync_contracts/protection.hpp"

namespace corvane::bootstrap {

inline constexpr std::string_view k_default_public_message =
    "The operation could not be completed.";

// How far a batch of discovery items got before it failed.
struct BatchProgress {
  std::vector<std::string> completed{};
  std::optional<std::string> failed{};
  std::vector<std::string> not_started{};

  friend bool operator==(const BatchProgress&, const BatchProgress&) = default;
};

// A library Skill as a name conflict shows it.
struct CenterSnapshot {
  std::string id{};
  std::string kind{};
  std::string name{};
  std::string artifact_hash{};
  std::optional<std::string> origin_item_id{};

  friend bool operator==(const CenterSnapshot&, const CenterSnapshot&) = default;
};

// The library Skill that a candidate's name collides with.
struct DiscoveryConflict {
  std::string item_id{};
  std::string candidate_name{};
  std::string candidate_hash{};
  CenterSnapshot existing{};
  std::optional<std::string> relation{};

  friend bool operator==(const DiscoveryConflict&, const DiscoveryConflict&) = default;
};

// The fields of the command error value, in its declaration order.
struct PublicError {
  std::optional<SnapshotHistoryRestoreProgress> history_restore{};
  std::optional<SnapshotImportProtectionReceipt> protection{};
  std::string code{};
  std::string message{};
  std::optional<std::string> field{};
  bool retryable = false;
  std::optional<std::string> operation_id{};
  std::optional<BatchProgress> progress{};
  std::optional<DiscoveryConflict> conflict{};
  // Empty when no agent blocks the action.
  std::vector<std::string> blocked_agent_ids{};

  friend bool operator==(const PublicError&, const PublicError&) = default;
};

// One row of the public message table.
struct PublicMessageRow {
  std::vector<std::string_view> codes;
  std::string_view message;
};

// The table's rows in order.
const std::vector<PublicMessageRow>& public_message_rows();

// The message of the row that lists `code` (compared byte for byte), else the default message.
std::string public_message(std::string_view code);

PublicError public_error(const ServiceError& error);

// A copy of `issue` whose message is the public message of its code.
SourceProviderError publicize_issue(const SourceProviderError& issue);

}  // namespace corvane::bootstrap
