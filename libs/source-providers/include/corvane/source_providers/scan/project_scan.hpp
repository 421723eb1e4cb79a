// Observing several folders at once: each is walked by the project walk on a small pool of
// worker threads, while the calling thread feeds each folder's progress batcher with what the
// walks find, reports each folder's completion or failure, and collects one outcome per folder
// in input order.
//
// Workers: at most the least of the processors, the context's concurrency and the number of
// folders; all of them have ended when the call returns, whatever happened. A progress sink
// that fails while the scan runs cancels the whole operation (the context's flag is set): the
// result then holds only the outcomes received before.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/content_contracts/source_observation_error.hpp"
#include "corvane/json/value.hpp"
#include "corvane/source_providers/progress/monotonic_clock.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

using content_contracts::SourceObservationError;

struct ProjectScanItem {
  std::filesystem::path root;  // as the caller has it, not yet canonical
  std::string key;             // the record's provider_key
  std::string name;            // the record's name
  json::Value metadata;        // copied into the record

  friend bool operator==(const ProjectScanItem&, const ProjectScanItem&) = default;
};

struct ProjectScanOutcome {
  ProjectScanItem item;
  std::expected<ProviderSourceRecord, SourceObservationError> result;
};

inline constexpr std::string_view k_project_scan_without_result =
    "project scan ended without a result";

// For tests: the clock of the 100 ms rule.
struct ProjectScanOptions {
  const MonotonicClock* clock = &MonotonicClock::steady();
};

// One outcome per folder that completed, ordered by input position.
std::vector<ProjectScanOutcome> observe_projects(const std::vector<ProjectScanItem>& items,
                                                 SourceOperationContext& context,
                                                 const ProjectScanOptions& options = {});

// The record of one folder, or its error; the cancellation kind when the operation was
// cancelled before the folder completed.
std::expected<ProviderSourceRecord, SourceObservationError> observe_project(
    ProjectScanItem item, SourceOperationContext& context, const ProjectScanOptions& options = {});

}  // namespace corvane::source_providers
