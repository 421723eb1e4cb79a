// The interface through which every skill source is reached: the built-in local-directory,
// project-history and agent-filesystem providers, the built-in skills provider, one provider per
// source-provider extension and the placeholders of unusable extensions. The discovery service
// looks a provider up by id, asks for its descriptor, then calls one operation on a blocking
// worker thread.
//
// Thread-safety: a provider is shared between the registry and every running operation and must
// be callable from several threads at once. A cancellation flag may be set from any thread; a
// progress sink serialises its own state and may be called from a provider's worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/content_contracts/cancellation.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"
#include "corvane/json/value.hpp"

namespace corvane::source_providers {

using content_contracts::CancellationFlag;
using content_contracts::ContentBundle;
using content_contracts::SourceObject;
using content_contracts::SourceProviderError;
using extension_runtime::SourceProviderDescriptor;

// The code of every operation on a source that is frozen because its agent extension is inactive.
inline constexpr std::string_view k_agent_unavailable_code = "agent_unavailable";

template <typename T>
using ProviderResult = std::expected<T, SourceProviderError>;

// A source as the store keeps it, handed to providers by the discovery service.
struct SavedSourceRecord {
  std::string source_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  json::Value provider_state;
  json::Value metadata;

  friend bool operator==(const SavedSourceRecord&, const SavedSourceRecord&) = default;
};

// One skill found in a source; identified within its source by `relative_path`.
struct ProviderCandidate {
  std::string name;
  std::string relative_path;  // components joined by "/"
  std::optional<std::string> description;
  std::optional<std::string> content_hash;
  json::Value read_token;  // versioned JSON object

  friend bool operator==(const ProviderCandidate&, const ProviderCandidate&) = default;
};

// What a provider answers for each source it observed.
struct ProviderSourceRecord {
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  std::vector<ProviderCandidate> candidates;
  json::Value provider_state;  // versioned JSON object
  json::Value metadata;        // versioned JSON object

  friend bool operator==(const ProviderSourceRecord&, const ProviderSourceRecord&) = default;
};

// The user's input to an add: add-form field key to value, ordered by key.
using SourceInput = std::map<std::string, std::string>;

struct ProgressItem {
  std::string name;
  std::string relative_path;
  std::optional<std::string> description;

  friend bool operator==(const ProgressItem&, const ProgressItem&) = default;
};

enum class ProgressState : std::uint8_t { scanning = 0, completed = 1, failed = 2, cancelled = 3 };

inline constexpr std::size_t k_progress_batch_max_items = 50;

struct ProgressBatch {
  std::string provider_key;
  std::string name;
  std::string locator;
  std::vector<ProgressItem> items;  // found since the last batch, at most 50
  std::vector<SourceProviderError> errors;
  std::uint64_t processed = 0;  // candidates found so far for this source
  ProgressState state = ProgressState::scanning;

  friend bool operator==(const ProgressBatch&, const ProgressBatch&) = default;
};

// Receives the batches of one operation; the batch is handed over. An error stops the scan.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual std::expected<void, SourceProviderError> report(ProgressBatch batch) = 0;
};

// Accepts and drops every batch.
class DiscardingProgressSink final : public ProgressSink {
 public:
  std::expected<void, SourceProviderError> report(ProgressBatch batch) override;
};

inline constexpr std::uint32_t k_default_scan_concurrency = 5;

// The progress and cancellation context of one operation. The sink outlives the operation.
struct SourceOperationContext {
  CancellationFlag cancellation;
  ProgressSink* progress = nullptr;  // never null in a context built by the functions below
  std::uint32_t concurrency = k_default_scan_concurrency;  // 1 to 5

  // The context of the operations without progress: a dropping sink, concurrency 5.
  static SourceOperationContext with_defaults(const CancellationFlag& cancellation);
};

struct DiscoveryScope {
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
  struct Directory {
    std::string path;  // absolute, chosen by the user
    friend bool operator==(const Directory&, const Directory&) = default;
  };
  std::variant<All, Directory> value;

  friend bool operator==(const DiscoveryScope&, const DiscoveryScope&) = default;
};

struct DiscoveryOutcome {
  std::vector<ProviderSourceRecord> records;
  std::vector<SourceProviderError> problems;  // a problem of one source has its id in `field`
};

struct RefreshCoverage {
  // Every saved source handed in was covered except these.
  struct AllExcept {
    std::vector<std::string> source_ids;
    friend bool operator==(const AllExcept&, const AllExcept&) = default;
  };
  // Exactly these sources were covered.
  struct Only {
    std::vector<std::string> source_ids;
    friend bool operator==(const Only&, const Only&) = default;
  };
  std::variant<AllExcept, Only> value;

  friend bool operator==(const RefreshCoverage&, const RefreshCoverage&) = default;
};

struct RefreshOutcome {
  RefreshCoverage coverage;
  std::vector<ProviderSourceRecord> records;  // one per refreshed source
  std::vector<SourceProviderError> errors;    // each with the failed source's id in `field`
};

// The request of a read. The kind is always a skill.
struct CandidateReference {
  SavedSourceRecord source;
  std::string item_id;
  std::string name;
  std::string relative_path;
  std::optional<std::string> expected_content_hash;
  json::Value read_token;
};

struct CandidateCheckRequest {
  SavedSourceRecord source;
  std::string relative_path;
};

struct CandidateCheckOutcome {
  struct Present {
    ProviderSourceRecord source;
    ProviderCandidate candidate;  // content_hash is the hash of the live content
    std::vector<SourceProviderError> diagnostics;
  };
  struct Absent {
    ProviderSourceRecord source;
    std::vector<SourceProviderError> diagnostics;
  };
  std::variant<Present, Absent> value;
};

struct SavedContentListing {
  std::string revision;
  std::map<std::string, std::string> fingerprints;  // relative path to content fingerprint
};

// A saved source placed on this device again. The field names are also its JSON keys
// ("providerKey", "locator", "providerState", "metadata").
struct RestoredSourceConfiguration {
  std::string provider_key;
  std::string locator;
  json::Value provider_state;
  json::Value metadata;

  friend bool operator==(const RestoredSourceConfiguration&,
                         const RestoredSourceConfiguration&) = default;
};

using AddManyOutcome = std::vector<ProviderResult<ProviderSourceRecord>>;

// The seventeen operations, in the interface's order. Operations with a shared default are
// virtual with that default; the others every provider fills.
class SourceProvider {
 public:
  virtual ~SourceProvider() = default;

  // For sources kept at a fixed revision: the revision and a fingerprint per relative path.
  virtual ProviderResult<std::optional<SavedContentListing>> saved_content_listing(
      const SavedSourceRecord& source, const CancellationFlag& cancellation) const;
  // The source, or one candidate folder of it, as a local folder the user can open.
  virtual ProviderResult<std::string> prepare_browse_directory(
      const SavedSourceRecord& source, const std::optional<std::string>& relative_path,
      const CancellationFlag& cancellation) const;
  // The README at the root of the source at its saved revision.
  virtual ProviderResult<std::optional<std::string>> saved_readme_text(
      const SavedSourceRecord& source, const CancellationFlag& cancellation) const;
  // A web address at which the user can look at the source.
  virtual ProviderResult<std::string> browser_address(const SavedSourceRecord& source) const;

  virtual SourceProviderDescriptor descriptor() const = 0;

  virtual ProviderResult<RestoredSourceConfiguration> restore_configuration(
      const SourceObject& object, const std::optional<std::string>& mapping) const = 0;
  virtual ProviderResult<SourceObject> export_configuration(
      const SavedSourceRecord& source) const = 0;

  // Calls add_with_progress with the default context.
  virtual ProviderResult<ProviderSourceRecord> add(const SourceInput& input,
                                                   const CancellationFlag& cancellation) const;
  virtual ProviderResult<ProviderSourceRecord> add_with_progress(
      const SourceInput& input, SourceOperationContext& context) const = 0;
  // One outcome per input, in input order.
  virtual ProviderResult<AddManyOutcome> add_many(const std::vector<SourceInput>& inputs,
                                                  SourceOperationContext& context) const = 0;

  // Calls refresh_with_progress with the default context.
  virtual ProviderResult<RefreshOutcome> refresh(const std::optional<std::string>& target,
                                                 const std::vector<SavedSourceRecord>& sources,
                                                 const CancellationFlag& cancellation) const;
  virtual ProviderResult<RefreshOutcome> refresh_with_progress(
      const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
      SourceOperationContext& context) const = 0;

  // Default: "operation_not_supported". discover calls discover_with_progress with the
  // default context.
  virtual ProviderResult<DiscoveryOutcome> discover(const DiscoveryScope& scope,
                                                    const CancellationFlag& cancellation) const;
  virtual ProviderResult<DiscoveryOutcome> discover_with_progress(
      const DiscoveryScope& scope, SourceOperationContext& context) const;

  virtual ProviderResult<ContentBundle> read(const CandidateReference& reference,
                                             const CancellationFlag& cancellation) const = 0;
  virtual ProviderResult<CandidateCheckOutcome> check(
      const CandidateCheckRequest& request, const CancellationFlag& cancellation) const = 0;

  // Called after the source was removed; an error is only a warning of the removal.
  virtual ProviderResult<void> release_source(const SavedSourceRecord& source) const;
};

using SharedSourceProvider = std::shared_ptr<const SourceProvider>;

}  // namespace corvane::source_providers
