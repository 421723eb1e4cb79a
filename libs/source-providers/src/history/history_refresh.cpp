/*
 * Prepares project folders for scanning and refreshes the sources that history discovery has
 * saved. Discovered projects and saved sources both become scan items with the same kind of
 * metadata, so one directory observation serves both. A source is frozen when one of its saved
 * locators is inactive, and that test runs before its folder is read. A refresh returns fresh
 * records next to per-source errors, along with a coverage list of the sources it really tried.
 */
#include "corvane/source_providers/history/history_refresh.hpp"

#include <utility>

#include "corvane/content_contracts/source_observation_error.hpp"
#include "corvane/source_providers/history/project_history_provider.hpp"
#include "corvane/source_providers/portable/history_locator.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"
#include "corvane/source_providers/scan/local_path.hpp"
#include "corvane/source_providers/scan/skill_folder_scan.hpp"

namespace corvane::source_providers {
namespace {

using content_contracts::map_source_io_error;

// The scan item of a saved source: its folder again, with the locators it was discovered with.
ProjectScanItem refresh_item(const SavedSourceRecord& source) {
  // The saved metadata is not copied whole: version, locators and icon are rebuilt here, and other
  // members are left out of the scan item. Missing locators become an empty array and a missing
  // icon becomes null.
  json::Object metadata;
  metadata.push_back(std::string(k_version_key), json::Value(1u));
  const json::Value* locators = source.metadata.find(k_locators_key);
  metadata.push_back(std::string(k_locators_key),
                     locators != nullptr ? *locators : json::Value(json::Array{}));
  const json::Value* icon = source.metadata.find(k_icon_key);
  metadata.push_back(std::string(k_icon_key), icon != nullptr ? *icon : json::Value(nullptr));
  return ProjectScanItem{std::filesystem::path(source.locator), source.provider_key, source.name,
                         json::Value(std::move(metadata))};
}

ProviderResult<ProviderSourceRecord> refresh_source(const SavedSourceRecord& source,
                                                    SourceOperationContext& context) {
  auto record = observe_project(refresh_item(source), context);
  if (!record) return std::unexpected(map_source_io_error(record.error()));
  return std::move(*record);
}

}  // namespace

// Turns normalized projects into scan items, in the same order. A root that has no UTF-8 text is
// added to the caller's problems and skipped, because that text serves as the project's key.
std::vector<ProjectScanItem> history_scan_items(
    const std::vector<HistoryProject>& projects, const std::set<std::string>& frozen_project_keys,
    std::vector<content_contracts::SourceProviderError>& problems) {
  std::vector<ProjectScanItem> items;
  items.reserve(projects.size());
  for (const HistoryProject& project : projects) {
    auto key = utf8_path_text(project.root);
    if (!key) {
      problems.push_back(SourceProviderError::with_message(
          k_unsupported_path_code,
          std::string(k_project_path_not_utf8) + display_path(project.root), false));
      continue;
    }
    // A frozen project is left out without a problem, so discovery neither scans it nor reports it
    // as failed.
    if (frozen_project_keys.contains(*key)) continue;
    std::string name = last_component(project.root);
    // A root without a last component still needs a name to show.
    if (name.empty()) name = std::string(k_default_project_name);
    json::Array locators;
    locators.reserve(project.locators.size());
    for (const auto& capability : project.locators) {
      locators.push_back(locator_to_json_value(capability.id, capability.name));
    }
    json::Object metadata;
    metadata.push_back(std::string(k_version_key), json::Value(1u));
    metadata.push_back(std::string(k_locators_key), json::Value(std::move(locators)));
    // The key is moved only here, after the frozen check has used it.
    items.push_back(ProjectScanItem{project.root, std::move(*key), std::move(name),
                                    json::Value(std::move(metadata))});
  }
  return items;
}

// One inactive locator is enough. With saved ids "a" and "b" and only "b" inactive, the source is
// frozen; with an empty, missing or malformed list it is not.
bool history_source_frozen(const SavedSourceRecord& source,
                           const std::set<std::string>& inactive_locators) {
  const json::Value* locators = source.metadata.find(k_locators_key);
  if (locators == nullptr || !locators->is_array()) return false;
  for (const json::Value& locator : locators->as_array()) {
    const json::Value* id = locator.find("id");
    if (id != nullptr && id->is_string() && inactive_locators.contains(id->as_string())) {
      return true;
    }
  }
  return false;
}

SourceProviderError history_source_frozen_error() {
  return SourceProviderError::make(k_agent_unavailable_code, k_history_source_frozen, false);
}

// With a target, refreshes that one source; without one, goes through all of them. An unknown or
// frozen target fails the whole call, whereas in a refresh of all a frozen source is one error
// among the results.
ProviderResult<RefreshOutcome> ProjectHistoryProvider::refresh_with_progress(
    const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
    SourceOperationContext& context) const {
  if (target) {
    const SavedSourceRecord* source = nullptr;
    for (const SavedSourceRecord& candidate : sources) {
      if (candidate.source_id == *target) {
        source = &candidate;
        break;
      }
    }
    if (source == nullptr) {
      return std::unexpected(
          SourceProviderError::make("source_not_found", k_project_not_found, false));
    }
    if (history_source_frozen(*source, inactive_locators_)) {
      return std::unexpected(history_source_frozen_error());
    }
    auto record = refresh_source(*source, context);
    // Checked before the outcome is built, so that a read broken off by cancellation is not
    // recorded as a failure of the source.
    if (!record && context.cancellation.is_cancelled()) {
      return std::unexpected(content_contracts::cancelled_provider_error());
    }
    RefreshOutcome outcome;
    // The coverage names the target whether or not its read succeeds, since a failed read is also
    // a result for that source.
    outcome.coverage.value = RefreshCoverage::Only{{*target}};
    if (record) {
      outcome.records.push_back(std::move(*record));
    } else {
      // The project that could not be read is the source's failure, as in a refresh of all:
      // failing the operation instead would leave the source standing as it was, ready.
      record.error().field = source->source_id;
      outcome.errors.push_back(std::move(record.error()));
    }
    return outcome;
  }

  RefreshOutcome outcome;
  std::vector<std::string> covered;
  for (const SavedSourceRecord& source : sources) {
    // A frozen source gets an error but stays out of the coverage, as its folder was not looked
    // at. For sources A, B and C with B frozen and C unreadable, the coverage is A and C, the
    // records hold A, and the errors hold B and C.
    if (history_source_frozen(source, inactive_locators_)) {
      SourceProviderError frozen = history_source_frozen_error();
      frozen.field = source.source_id;
      outcome.errors.push_back(std::move(frozen));
      continue;
    }
    // Added before the read, so a source whose read fails counts as covered.
    covered.push_back(source.source_id);
    auto record = refresh_source(source, context);
    // A cancelled refresh is a cancelled operation, not a list of sources that failed.
    if (context.cancellation.is_cancelled()) {
      return std::unexpected(content_contracts::cancelled_provider_error());
    }
    if (record) {
      outcome.records.push_back(std::move(*record));
    } else {
      record.error().field = source.source_id;
      outcome.errors.push_back(std::move(record.error()));
    }
  }
  // An explicit list even when it is empty: if all sources are frozen, the refresh covers none of
  // them.
  outcome.coverage.value = RefreshCoverage::Only{std::move(covered)};
  return outcome;
}

}  // namespace corvane::source_providers
