// What the source operations answer: the result of an add, of a refresh or a discovery, and the
// member version changes a refresh found; and the outcome an operation's own work hands to the
// step that finishes it.
//
// Plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/content_contracts/source_provider_error.hpp"

namespace corvane::discovery {

using content_contracts::SourceProviderError;

// Members of the listings before and after a refresh: keys the new one adds, keys of both whose
// versions differ, keys the new one lacks.
struct MemberVersionCounts {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;

  friend bool operator==(const MemberVersionCounts&, const MemberVersionCounts&) = default;
};

struct SourceMemberUpdate {
  std::string source_id;
  std::string revision;  // the revision the refresh stored
  // Present only when both listings could be compared.
  std::optional<MemberVersionCounts> counts;

  friend bool operator==(const SourceMemberUpdate&, const SourceMemberUpdate&) = default;
};

struct SourceBatchResult {
  std::vector<SourceMemberUpdate> updates;
  // Provider diagnostics and per-source failures, in the order they arose.
  std::vector<SourceProviderError> diagnostics;
  std::uint64_t processed = 0;  // stored source records written
  std::uint64_t reported = 0;   // records the provider returned (batch refresh: = processed)
  std::uint64_t errors = 0;     // diagnostics that are not warnings
  bool cancelled = false;       // ended by cancellation; nothing written

  friend bool operator==(const SourceBatchResult&, const SourceBatchResult&) = default;
};

struct AddSourcesResult {
  struct Succeeded {
    std::size_t index = 0;
    std::string source_id;
    friend bool operator==(const Succeeded&, const Succeeded&) = default;
  };
  struct Failed {
    std::size_t index = 0;
    SourceProviderError error;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // Each in ascending index order; an index is in at most one of them.
  std::vector<Succeeded> succeeded;
  std::vector<Failed> failed;

  friend bool operator==(const AddSourcesResult&, const AddSourcesResult&) = default;
};

struct OperationOutcome {
  std::vector<SourceMemberUpdate> updates;
  std::vector<SourceProviderError> diagnostics;
  std::uint64_t processed = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  bool cancelled = false;
};

// The number of errors that are not warnings.
std::uint64_t count_errors(const std::vector<SourceProviderError>& diagnostics);

}  // namespace corvane::discovery
