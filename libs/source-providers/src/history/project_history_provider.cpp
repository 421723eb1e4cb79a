/*
 * Implements the source provider whose sources are the projects found in agent histories.
 * Discovery runs as a chain: collect the projects from the indexes, narrow them to a chosen
 * directory, fold them into Git roots, turn them into scan items and observe each folder. What
 * goes wrong for a single index or project is gathered as a problem, while a bad scope or a
 * cancellation fails the call. Reading, checking and releasing first refuse sources frozen by an
 * inactive locator. The home folder, the providers and the two sets of frozen names are set at
 * construction and shared by these steps.
 */
#include "corvane/source_providers/history/project_history_provider.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/source_providers/history/history_indexes.hpp"
#include "corvane/source_providers/history/history_refresh.hpp"
#include "corvane/source_providers/history/project_root_normalization.hpp"
#include "corvane/source_providers/portable/configuration_export.hpp"
#include "corvane/source_providers/portable/configuration_restore.hpp"
#include "corvane/source_providers/portable/history_locator.hpp"
#include "corvane/source_providers/scan/candidate_read.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"
#include "corvane/source_providers/scan/local_path.hpp"
#include "corvane/source_providers/scan/project_scan.hpp"
#include "corvane/source_providers/source_provider_id.hpp"

namespace corvane::source_providers {
namespace {

namespace ext = extension_runtime;
using content_contracts::map_source_io_error;

constexpr std::string_view k_joined_through_discovery =
    "project history sources are joined through source discovery";
constexpr std::string_view k_scan_root_not_real = "scan root must be a real absolute directory";
constexpr std::string_view k_home_is_not_scan_root = "home is not a project scan root";
// The only configuration member that a saved source of this provider may carry; restore and export
// both pass this list on.
constexpr std::array<std::string_view, 1> k_project_history_configuration_keys = {k_locators_key};

std::unexpected<SourceProviderError> invalid_input(std::string_view message) {
  return std::unexpected(SourceProviderError::make("invalid_input", message, false));
}

std::unexpected<SourceProviderError> cancelled() {
  return std::unexpected(content_contracts::cancelled_provider_error());
}

bool is_blank(std::string_view text) { return base::trim_unicode_white_space(text).empty(); }

// Saved locators must name distinct, non-blank indexes.
bool acceptable_locators(const json::Value& value) {
  const json::Array* elements = value.if_array();
  if (elements == nullptr) return false;
  auto locators = json_value_to_locator_list(*elements);
  if (!locators) return false;
  std::set<std::string> ids;
  for (const Locator& locator : *locators) {
    // The insert doubles as the duplicate test: for the ids "x" and "x" the second insert reports
    // false and the list is refused. An empty list passes.
    if (is_blank(locator.id) || is_blank(locator.name) || !ids.insert(locator.id).second) {
      return false;
    }
  }
  return true;
}

// The canonical folder of a directory scope: a real absolute folder that is not home.
ProviderResult<std::filesystem::path> scope_directory(const std::string& path,
                                                      const std::filesystem::path& home) {
  // Tested on the text first, so a relative path is refused as invalid input before the file
  // system is touched.
  if (!path.starts_with('/')) return invalid_input(k_scan_root_not_real);
  const std::filesystem::path directory{path};
  auto status = platform::inspect_entry(directory);
  if (!status) {
    // A path that cannot be inspected is reported as an I/O error, unlike a path that exists but
    // is no directory, which is invalid input.
    return std::unexpected(
        map_source_io_error(SourceObservationError::io(to_io_error(status.error()))));
  }
  if (!status->is_directory()) return invalid_input(k_scan_root_not_real);
  auto canonical = canonicalize_path(directory);
  if (!canonical)
    return std::unexpected(map_source_io_error(SourceObservationError::io(canonical.error())));
  // Both sides are canonical here, so home is recognized under another spelling as well. Only home
  // itself is refused, not a folder below it.
  if (platform::paths_equal(*canonical, canonical_or_unchanged(home))) {
    return invalid_input(k_home_is_not_scan_root);
  }
  return std::move(*canonical);
}

}  // namespace

// Home is made canonical once, or kept as given where that fails, because later steps compare
// canonical project roots with it. The two lists become sets for lookup, which also drops
// duplicates.
ProjectHistoryProvider::ProjectHistoryProvider(std::filesystem::path home,
                                               SharedAgentHistoryProviders history_providers,
                                               const std::vector<std::string>& inactive_locators,
                                               const std::vector<std::string>& frozen_project_keys)
    : home_(canonical_or_unchanged(home)),
      history_providers_(std::move(history_providers)),
      inactive_locators_(inactive_locators.begin(), inactive_locators.end()),
      frozen_project_keys_(frozen_project_keys.begin(), frozen_project_keys.end()) {}

// The scopes listed here must match what the methods handle: discovery takes everything or one
// directory, and a refresh runs with or without a target source.
SourceProviderDescriptor ProjectHistoryProvider::descriptor() const {
  SourceProviderDescriptor descriptor;
  descriptor.id = builtin_provider_id(k_project_history_provider_id).as_string();
  descriptor.display_name = "Historical projects";
  descriptor.display_name_key = "discovery.history";
  descriptor.tab_visible = true;
  descriptor.tab_order = 1;
  descriptor.availability = ext::SourceProviderAvailability{true, {}, {}};
  descriptor.discovery_mode = ext::SourceDiscoveryMode::enumerated;
  descriptor.discovery_scopes = {ext::SourceDiscoveryScope::all,
                                 ext::SourceDiscoveryScope::directory};
  descriptor.refresh_scopes = {ext::SourceRefreshScope::provider, ext::SourceRefreshScope::source};
  descriptor.removable = true;
  descriptor.supported_kinds = {ext::ContentKind::skill};
  ext::SourcePresentation presentation;
  presentation.icon = "folder";
  presentation.note_key = "discovery.projectNote";
  presentation.discover_all_label_key = "discovery.scanHistoricalProjects";
  presentation.discover_directory_label_key = "discovery.addSpecifiedDirectory";
  presentation.refresh_all_sources = true;
  presentation.empty_source_visibility = ext::EmptySourceVisibility::hidden_always;
  descriptor.presentation = std::move(presentation);
  return descriptor;
}

ProviderResult<RestoredSourceConfiguration> ProjectHistoryProvider::restore_configuration(
    const SourceObject& object, const std::optional<std::string>& mapping) const {
  auto checked = check_saved_source_object(object, k_project_history_provider_id,
                                           k_project_history_configuration_keys);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // Locators may be absent, but where they are present they must pass the check. This runs before
  // the source is built, so a malformed list does not reach the frozen test, which would read it
  // as not frozen.
  if (const json::Value* locators = object.configuration.find(k_locators_key);
      locators != nullptr && !acceptable_locators(*locators)) {
    return std::unexpected(SourceProviderError::make(k_invalid_saved_configuration_code,
                                                     k_invalid_saved_configuration, false));
  }
  // The same home folder is used for export and for restore.
  return build_restored_source(object, home_, mapping);
}

ProviderResult<SourceObject> ProjectHistoryProvider::export_configuration(
    const SavedSourceRecord& source) const {
  return export_portable_configuration(source, home_, k_project_history_provider_id,
                                       k_project_history_configuration_keys);
}

// Refuses whatever it is given: sources of this provider come from discovery, not from user input.
ProviderResult<ProviderSourceRecord> ProjectHistoryProvider::add_with_progress(
    const SourceInput& /*input*/, SourceOperationContext& /*context*/) const {
  return std::unexpected(
      SourceProviderError::make("operation_not_supported", k_joined_through_discovery, false));
}

// The call itself succeeds and holds one refusal per input, in input order, so callers can match
// answers to inputs. No inputs give an empty outcome.
ProviderResult<AddManyOutcome> ProjectHistoryProvider::add_many(
    const std::vector<SourceInput>& inputs, SourceOperationContext& context) const {
  AddManyOutcome outcomes;
  for (const SourceInput& input : inputs) outcomes.push_back(add_with_progress(input, context));
  return outcomes;
}

// Records and problems are returned together, so one unreadable project does not cost the others.
// The scope is validated first, before the indexes are asked.
ProviderResult<DiscoveryOutcome> ProjectHistoryProvider::discover_with_progress(
    const DiscoveryScope& scope, SourceOperationContext& context) const {
  std::optional<std::filesystem::path> directory;
  if (const auto* chosen = std::get_if<DiscoveryScope::Directory>(&scope.value)) {
    auto canonical = scope_directory(chosen->path, home_);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    directory = std::move(*canonical);
  }

  // Stands in when no provider list was given; discovery then finds no projects and ends normally.
  static const AgentHistoryProviders k_no_history;
  auto collected = collect_history_projects(
      home_, history_providers_ ? *history_providers_ : k_no_history, context.cancellation);
  // An empty result from the collection means cancelled. The flag is read again because it may
  // have been set after the collection's own last look at it.
  if (!collected || context.cancellation.is_cancelled()) return cancelled();
  std::vector<HistoryProject> projects = std::move(collected->projects);
  // The indexes are asked for everything and the answer is narrowed afterwards. The filter looks
  // at the folders as the history names them, before they are folded into Git roots.
  if (directory) {
    std::erase_if(projects, [&](const HistoryProject& project) {
      return !platform::path_starts_with(project.root, *directory);
    });
  }

  DiscoveryOutcome outcome;
  // Problems line up in the order of the steps: indexes, normalization, paths without UTF-8 text,
  // then failed scans.
  outcome.problems = history_index_problems(collected->indexes);
  NormalizedHistoryProjects normalized = normalize_history_projects(projects, home_);
  for (SourceProviderError& problem : normalized.problems) {
    outcome.problems.push_back(std::move(problem));
  }
  // Appends to the same problem list for roots that it has to skip, which is why the list is
  // passed in and not returned.
  std::vector<ProjectScanItem> items =
      history_scan_items(normalized.projects, frozen_project_keys_, outcome.problems);

  std::vector<ProjectScanOutcome> scanned = observe_projects(items, context);
  for (ProjectScanOutcome& project : scanned) {
    // Looked at for each project, so a cancelled discovery ends here and does not turn broken-off
    // scans into problems.
    if (context.cancellation.is_cancelled()) return cancelled();
    if (project.result) {
      outcome.records.push_back(std::move(*project.result));
      continue;
    }
    SourceProviderError problem = map_source_io_error(project.result.error());
    // The id is built from the provider id and the item key, the same way as for normalization
    // problems, so both kinds point at a source by the same id.
    problem.field = content_contracts::source_id(k_project_history_provider_id, project.item.key);
    outcome.problems.push_back(std::move(problem));
  }
  // A scan cut short leaves some projects without an outcome; proposing the others alone would
  // report a cancelled discovery as complete.
  if (context.cancellation.is_cancelled()) return cancelled();
  return outcome;
}

// The frozen test comes before the cancellation test: a frozen source is reported as frozen even
// when the call is already cancelled.
ProviderResult<ContentBundle> ProjectHistoryProvider::read(
    const CandidateReference& reference, const CancellationFlag& cancellation) const {
  if (history_source_frozen(reference.source, inactive_locators_)) {
    return std::unexpected(history_source_frozen_error());
  }
  if (cancellation.is_cancelled()) return cancelled();
  return read_directory_candidate(reference, cancellation);
}

// Observes the folder anew and compares that state with the request. A folder that cannot be
// observed is an error of the check, not an answer about the candidate.
ProviderResult<CandidateCheckOutcome> ProjectHistoryProvider::check(
    const CandidateCheckRequest& request, const CancellationFlag& cancellation) const {
  if (history_source_frozen(request.source, inactive_locators_)) {
    return std::unexpected(history_source_frozen_error());
  }
  // The same root rule as discovery and refresh: a project that is itself a skill checks as
  // present.
  auto observed =
      observe_local_directory(request.source.locator, request.source.provider_key,
                              request.source.name, std::nullopt, RootSkillRule::project);
  if (!observed) return std::unexpected(map_source_io_error(observed.error()));
  return check_directory_candidate(std::move(*observed), request, cancellation);
}

// Nothing is held for a source, so releasing it only has to refuse the frozen ones.
ProviderResult<void> ProjectHistoryProvider::release_source(const SavedSourceRecord& source) const {
  if (history_source_frozen(source, inactive_locators_)) {
    return std::unexpected(history_source_frozen_error());
  }
  return {};
}

}  // namespace corvane::source_providers
