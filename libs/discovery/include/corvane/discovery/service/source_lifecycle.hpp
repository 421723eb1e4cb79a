// The shared contexts of the discovery service: what every operation on sources reaches (the
// store's discovery repository, the library, the removal of source rows, the provider index and
// the providers' access guards), and the ports the candidate decisions use.
//
// Built once by runtime assembly; immutable afterwards and shared between threads, provider
// worker threads included.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/discovery/errors/source_lifecycle_error.hpp"
#include "corvane/discovery/operations/source_operation_runtime.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/lifecycle/ports/library_port.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"
#include "corvane/persistence/journal/mutation_coordinator.hpp"

namespace corvane::discovery {

// The library as the discovery service reaches it: the lifecycle's port and its records.
using content_contracts::ContentBundle;
using content_contracts::ContentHash;
using lifecycle::GitLocator;
using lifecycle::IngestBatchResult;
using lifecycle::LibraryPort;
using lifecycle::ManagedSkillQuery;
using lifecycle::RemovalBatchFailure;
using lifecycle::RemovalRequest;
using persistence::CenterSnapshot;
using persistence::LibraryResult;
using persistence::UnmanagedDecision;

// Gives back what is kept on this device for a removed source whose provider is no longer
// registered (the Git cache of an uninstalled source extension), which no provider can release
// any more. The source id is a stored source id (64 lowercase hexadecimal digits).
class OrphanedSourceRelease {
 public:
  virtual ~OrphanedSourceRelease() = default;
  virtual std::expected<void, SourceProviderError> release_orphaned_source(
      std::string_view source_id) = 0;
};

struct SourceLifecycle {
  std::shared_ptr<const persistence::DiscoveryRepository> repository;
  std::shared_ptr<LibraryPort> library;
  std::shared_ptr<persistence::SourceRemovalPort> source_rows;
  // The providers and their operation locks.
  std::shared_ptr<const ProviderIndex> providers;
  std::shared_ptr<ProviderAccessGuards> access_guards;
  // Optional.
  std::shared_ptr<OrphanedSourceRelease> orphaned_sources;
};

// A failure to read a candidate's content: a code and a message; for content refused for one of
// its files or folders, that entry's path inside the candidate's folder.
struct ContentReadFailure {
  std::string code;
  std::string message;
  std::optional<std::string> entry{};

  friend bool operator==(const ContentReadFailure&, const ContentReadFailure&) = default;
};

// Reads a stored candidate's current content through its provider.
class CandidateContentReader {
 public:
  virtual ~CandidateContentReader() = default;
  virtual std::expected<content_contracts::ContentBundle, ContentReadFailure>
  read_candidate_content(const persistence::StoredItem& item) const = 0;
  // The same, waiting at most `wait` for each of the provider's locks; a lock still held then
  // fails with "source_busy". A reader that cannot bound its waits keeps this default.
  virtual std::expected<content_contracts::ContentBundle, ContentReadFailure>
  read_candidate_content_within(const persistence::StoredItem& item,
                                std::chrono::milliseconds wait) const {
    (void)wait;
    return read_candidate_content(item);
  }
};

struct DecisionContext {
  // Loads a candidate with its source when both are present; sets a candidate's decision.
  std::shared_ptr<const persistence::DecisionStore> candidates;
  std::shared_ptr<LibraryPort> library;
  std::shared_ptr<const CandidateContentReader> content;
  // The removal impact the decision preview shows.
  std::shared_ptr<const ManagedSkillQuery> managed_skills;
};

// Opens a web address (the browser opener) or an existing directory (the directory opener);
// the failure text of the host.
class OpenerPort {
 public:
  virtual ~OpenerPort() = default;
  virtual base::MessageResult<void> open(std::string_view target) = 0;
};

}  // namespace corvane::discovery
