#include "corvane/source_providers/local/local_directory_provider.hpp"

#include <utility>

#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/source_providers/scan/candidate_read.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"
#include "corvane/source_providers/scan/local_path.hpp"
#include "corvane/source_providers/scan/project_scan.hpp"
#include "corvane/source_providers/source_provider_id.hpp"

namespace corvane::source_providers {
namespace {

using content_contracts::map_source_io_error;
namespace ext = extension_runtime;

std::unexpected<SourceProviderError> failure(std::string_view code, std::string message,
                                             bool retryable) {
  return std::unexpected(SourceProviderError::with_message(code, std::move(message), retryable));
}

// Whether the folder a source was added with is now something else there (a link, a file): it
// is not read, as adding it is refused. A folder that is gone is the scan's to report.
bool replaced_by_other_than_folder(const std::filesystem::path& root) {
  auto status = platform::inspect_entry(root);
  return status && !status->is_directory();
}

}  // namespace

ProviderResult<std::string> required_input_field(const SourceInput& input, std::string_view key) {
  auto it = input.find(std::string(key));
  const bool missing = it == input.end() || (base::is_valid_utf8(it->second) &&
                                             base::trim_unicode_white_space(it->second).empty());
  if (missing) {
    SourceProviderError error = SourceProviderError::with_message(
        "invalid_input", std::string(k_field_required) + std::string(key), false);
    error.field = std::string(key);
    return std::unexpected(std::move(error));
  }
  return it->second;
}

ProviderResult<std::filesystem::path> resolve_local_source_root(std::string_view path) {
  if (!path.starts_with('/')) {
    return failure("invalid_input", std::string(k_local_source_must_be_absolute), false);
  }
  const std::filesystem::path root{std::string(path)};
  auto status = platform::inspect_entry(root);
  if (!status) return failure("source_io", status.error().message, true);
  if (!status->is_directory()) {
    return failure("unsafe_source", std::string(k_local_source_not_real), false);
  }
  auto canonical = canonicalize_path(root);
  if (!canonical) return failure("source_io", canonical.error().message, true);
  return std::move(*canonical);
}

LocalDirectoryProvider::LocalDirectoryProvider(std::filesystem::path home)
    : home_(canonical_or_unchanged(home)) {}

SourceProviderDescriptor LocalDirectoryProvider::descriptor() const {
  SourceProviderDescriptor descriptor;
  descriptor.id = builtin_provider_id(k_local_directory_provider_id).as_string();
  descriptor.display_name = std::string(k_local_path_name);
  descriptor.display_name_key = "discovery.localDirectory";
  descriptor.display_group = "project-history";
  descriptor.availability = ext::SourceProviderAvailability{true, {}, {}};
  descriptor.tab_visible = false;
  descriptor.tab_order = 100;
  descriptor.discovery_mode = ext::SourceDiscoveryMode::configured;
  descriptor.refresh_scopes = {ext::SourceRefreshScope::provider, ext::SourceRefreshScope::source};
  descriptor.removable = true;
  descriptor.supported_kinds = {ext::ContentKind::skill};
  // The one field its add reads. Without an add form the discovery service refuses every add
  // of the provider, and a folder the user picked could never become a source.
  ext::SourceInputField path_field;
  path_field.key = std::string(k_path_field);
  path_field.label = "Path";
  // The window names the field in its own language; the label stays for other readers.
  path_field.label_key = "sources.folderField";
  path_field.kind = ext::SourceInputFieldKind::text;
  path_field.cardinality = ext::SourceInputFieldCardinality::single;
  path_field.required = true;
  descriptor.add_form = ext::SourceInputForm{{std::move(path_field)}};
  ext::SourcePresentation presentation;
  presentation.icon = "folder";
  presentation.refresh_all_sources = false;
  presentation.empty_source_visibility = ext::EmptySourceVisibility::hidden_always;
  descriptor.presentation = std::move(presentation);
  return descriptor;
}

ProviderResult<ProviderSourceRecord> LocalDirectoryProvider::add_with_progress(
    const SourceInput& input, SourceOperationContext& context) const {
  auto path = required_input_field(input, k_path_field);
  if (!path) return std::unexpected(std::move(path.error()));
  auto root = resolve_local_source_root(*path);
  if (!root) return std::unexpected(std::move(root.error()));
  const std::filesystem::path home = canonical_or_unchanged(home_);
  if (platform::paths_equal(*root, home)) {
    return failure("invalid_input", std::string(k_home_is_not_project_root), false);
  }
  if (context.cancellation.is_cancelled()) {
    return std::unexpected(content_contracts::cancelled_provider_error());
  }
  // The key is the source's identity: a root whose path is not UTF-8 cannot be represented
  // and is refused rather than stored under a lossy text.
  auto key = utf8_path_text(*root);
  if (!key) {
    return std::unexpected(map_source_io_error(SourceObservationError::unsafe_content(
        std::string(k_project_path_not_utf8) + display_path(*root))));
  }
  std::string name = last_component(*root);
  if (name.empty()) name = std::string(k_local_path_name);
  ProjectScanItem item{*root, *key, std::move(name), versioned_object()};
  auto record = observe_project(std::move(item), context);
  if (!record) return std::unexpected(map_source_io_error(record.error()));
  return std::move(*record);
}

ProviderResult<AddManyOutcome> LocalDirectoryProvider::add_many(
    const std::vector<SourceInput>& inputs, SourceOperationContext& context) const {
  AddManyOutcome outcomes;
  outcomes.reserve(inputs.size());
  for (const SourceInput& input : inputs) outcomes.push_back(add_with_progress(input, context));
  return outcomes;
}

ProviderResult<RefreshOutcome> LocalDirectoryProvider::refresh_with_progress(
    const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
    SourceOperationContext& context) const {
  std::vector<const SavedSourceRecord*> selected;
  if (target) {
    for (const SavedSourceRecord& source : sources) {
      if (source.source_id == *target) {
        selected.push_back(&source);
        break;
      }
    }
    if (selected.empty()) {
      return failure("source_not_found", std::string(k_source_not_found) + *target, false);
    }
  } else {
    for (const SavedSourceRecord& source : sources) selected.push_back(&source);
  }

  RefreshOutcome refresh;
  std::vector<std::string> failed;
  std::vector<ProjectScanItem> items;
  items.reserve(selected.size());
  for (const SavedSourceRecord* source : selected) {
    // The folder the user added, as adding it required: one replaced by a link (or a file) is
    // not read, and the source keeps the folder it has rather than moving to the link's target.
    const std::filesystem::path root(source->locator);
    if (replaced_by_other_than_folder(root)) {
      SourceProviderError error =
          SourceProviderError::make("unsafe_source", std::string(k_local_source_not_real), false);
      error.field = source->source_id;
      failed.push_back(source->source_id);
      refresh.errors.push_back(std::move(error));
      continue;
    }
    items.push_back(ProjectScanItem{root, source->provider_key, source->name, versioned_object()});
  }
  std::vector<ProjectScanOutcome> outcomes = observe_projects(items, context);

  for (ProjectScanOutcome& outcome : outcomes) {
    if (context.cancellation.is_cancelled()) {
      return std::unexpected(content_contracts::cancelled_provider_error());
    }
    if (outcome.result) {
      refresh.records.push_back(std::move(*outcome.result));
      continue;
    }
    std::string source_id;
    for (const SavedSourceRecord* source : selected) {
      if (source->provider_key == outcome.item.key) {
        source_id = source->source_id;
        break;
      }
    }
    if (source_id.empty()) {
      source_id = content_contracts::source_id(k_local_directory_provider_id, outcome.item.key);
    }
    SourceProviderError error = map_source_io_error(outcome.result.error());
    error.field = source_id;
    failed.push_back(std::move(source_id));
    refresh.errors.push_back(std::move(error));
  }
  // A scan cut short by cancellation has no outcome for some sources; answering the others
  // alone would report those sources as covered.
  if (context.cancellation.is_cancelled()) {
    return std::unexpected(content_contracts::cancelled_provider_error());
  }
  if (outcomes.size() != items.size()) {
    return std::unexpected(map_source_io_error(
        SourceObservationError::unsafe_content(std::string(k_project_scan_without_result))));
  }
  if (target) {
    refresh.coverage.value = RefreshCoverage::Only{{*target}};
  } else {
    refresh.coverage.value = RefreshCoverage::AllExcept{std::move(failed)};
  }
  return refresh;
}

ProviderResult<ContentBundle> LocalDirectoryProvider::read(
    const CandidateReference& reference, const CancellationFlag& cancellation) const {
  // The root rule of add, refresh and check: a source folder replaced by a link is not read
  // through it, so nothing is compared with or taken from the link's target.
  if (replaced_by_other_than_folder(reference.source.locator)) {
    return failure("unsafe_source", std::string(k_local_source_not_real), false);
  }
  return read_directory_candidate(reference, cancellation);
}

ProviderResult<CandidateCheckOutcome> LocalDirectoryProvider::check(
    const CandidateCheckRequest& request, const CancellationFlag& cancellation) const {
  // The same root rule as add and refresh: a source whose root is a skill checks as present.
  auto observed =
      observe_local_directory(request.source.locator, request.source.provider_key,
                              request.source.name, std::nullopt, RootSkillRule::project);
  if (!observed) return std::unexpected(map_source_io_error(observed.error()));
  return check_directory_candidate(std::move(*observed), request, cancellation);
}

}  // namespace corvane::source_providers
