#include "corvane/source_providers/wasm_source/wasm_source_provider.hpp"

#include <utility>

#include "corvane/base/utf8.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/snapshot_format/git_remote.hpp"
#include "corvane/source_providers/git/git_source_operations.hpp"
#include "corvane/source_providers/git/saved_revision.hpp"
#include "corvane/source_providers/local/local_directory_provider.hpp"
#include "corvane/source_providers/scan/candidate_read.hpp"
#include "corvane/source_providers/scan/project_scan.hpp"
#include "corvane/source_providers/wasm_source/access_plan.hpp"
#include "wasm_source/wasm_source_internal.hpp"

namespace corvane::source_providers {

namespace ext = extension_runtime;
using content_contracts::cancelled_provider_error;
using content_contracts::map_source_io_error;

SourceProviderError source_extension_inactive_error() {
  return SourceProviderError::make(wasm_source::k_provider_unavailable,
                                   wasm_source::k_source_extension_inactive, false);
}

namespace wasm_source {

std::unexpected<SourceProviderError> contract_failure(std::string_view message) {
  return std::unexpected(SourceProviderError::make(k_provider_contract_code, message, false));
}

std::unexpected<SourceProviderError> failure(std::string_view code, std::string_view message,
                                             bool retryable) {
  return std::unexpected(SourceProviderError::make(code, message, retryable));
}

const std::string* input_value(const SourceInput& input, std::string_view key) {
  auto found = input.find(std::string(key));
  return found == input.end() ? nullptr : &found->second;
}

bool canonical_remote_matches(const SourceInput& user,
                              const std::map<std::string, std::string>& canonical) {
  const std::string* typed = input_value(user, k_url_field);
  if (typed == nullptr) return true;
  auto found = canonical.find(std::string(k_url_field));
  if (found == canonical.end() || found->second == *typed) return true;
  auto a = normalize_source_remote(*typed);
  auto b = normalize_source_remote(found->second);
  if (!a && !b) return true;
  return a && b && *a == *b;
}

}  // namespace wasm_source

using namespace wasm_source;

WasmSourceProvider::WasmSourceProvider(WasmSourceSettings settings, GitAccessContext git)
    : settings_(std::move(settings)), git_(std::move(git)) {}

std::shared_ptr<const WasmSourceProvider> WasmSourceProvider::from_component(
    std::shared_ptr<const ext::adapter::SourceComponent> component, GitAccessContext git) {
  WasmSourceSettings settings;
  settings.descriptor = component->descriptor;
  settings.requested_permissions = component->manifest.permissions;
  settings.file_access_granted = component->file_grant;
  settings.git_access_granted = component->git_grant;
  settings.home = component->home;
  settings.extension = std::make_shared<ComponentSourceExtension>(std::move(component));
  return std::make_shared<const WasmSourceProvider>(std::move(settings), std::move(git));
}

SourceProviderDescriptor WasmSourceProvider::descriptor() const {
  SourceProviderDescriptor copy = settings_.descriptor;
  for (ext::Permission permission : settings_.requested_permissions) {
    const bool granted =
        (permission == ext::Permission::file_sources && settings_.file_access_granted) ||
        (permission == ext::Permission::git_sources && settings_.git_access_granted);
    if (!granted) {
      copy.availability = ext::SourceProviderAvailability{
          false, std::string(k_provider_unavailable), std::string(k_permission_not_granted)};
      return copy;
    }
  }
  if (settings_.git_access_granted && git_.git) {
    if (auto git = git_.git->current(); !git) {
      copy.availability =
          ext::SourceProviderAvailability{false, git.error().code, git.error().message};
    }
  }
  return copy;
}

ProviderResult<void> WasmSourceProvider::check_required_add_fields(const SourceInput& input) const {
  if (!settings_.descriptor.add_form) return {};
  for (const ext::SourceInputField& field : settings_.descriptor.add_form->fields) {
    if (!field.required) continue;
    if (auto value = required_input_field(input, field.key); !value) {
      return std::unexpected(std::move(value.error()));
    }
  }
  return {};
}

ProviderResult<NormalizedInput> WasmSourceProvider::normalize_add_input(
    const SourceInput& input) const {
  auto text = serialize_source_input(input);
  if (!text) return contract_failure(text.error());
  auto answer = settings_.extension->call(k_normalize_input_export, *text);
  if (!answer) return std::unexpected(map_extension_failure(answer.error()));
  auto normalized = deserialize_normalized_input(*answer);
  if (!normalized) return contract_failure(normalized.error());
  return std::move(*normalized);
}

namespace {

// An address without its user part, query or fragment ("https://name:token@host/…?access_token=…"
// as "https://host/…"): a token pasted with an address is never said back, stored with an
// operation's diagnostics or kept in a refresh's state. A repository's address has none of them.
std::string without_user_part(std::string_view url) {
  // No scheme or host holds "?" or "#": the first one starts the query or the fragment.
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme + 3;
  const std::size_t end = url.find('/', start);
  const std::string_view authority =
      url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

}  // namespace

SourceProviderError WasmSourceProvider::report_invalid_repository_url(
    const SourceInput& input, SourceProviderError error) const {
  const std::string* url = input_value(input, k_url_field);
  if (error.code == "invalid_input" && provider_id() == k_github_provider_id && url != nullptr) {
    return SourceProviderError::make("invalid_input", without_user_part(*url), false);
  }
  return error;
}

ProviderResult<ProviderSourceRecord> WasmSourceProvider::add_with(
    const SourceInput& input, SourceOperationContext& context) const {
  if (!settings_.descriptor.add_form) {
    return failure("operation_not_supported", k_add_not_supported, false);
  }
  CORVANE_TRY(check_required_add_fields(input));
  auto normalized = normalize_add_input(input);
  if (!normalized) {
    return std::unexpected(report_invalid_repository_url(input, std::move(normalized.error())));
  }
  if (!canonical_remote_matches(input, normalized->canonical_input)) {
    return contract_failure(k_normalized_remote_differs);
  }

  auto text = serialize_source_input(input);
  if (!text)
    return std::unexpected(report_invalid_repository_url(
        input, SourceProviderError::make(k_provider_contract_code, text.error(), false)));
  auto answer = settings_.extension->call(k_plan_add_export, *text);
  if (!answer) {
    return std::unexpected(
        report_invalid_repository_url(input, map_extension_failure(answer.error())));
  }
  auto plan = deserialize_access_plan_answer(*answer);
  if (!plan) {
    return std::unexpected(report_invalid_repository_url(
        input, SourceProviderError::make(k_provider_contract_code, plan.error(), false)));
  }
  if (plan->provider_key != normalized->provider_key)
    return contract_failure(k_add_plan_key_differs);
  if (plan->backend == k_git_backend) {
    const std::string* url = input_value(input, k_url_field);
    auto typed = url != nullptr ? normalize_source_remote(*url) : std::nullopt;
    auto planned = normalize_source_remote(plan->locator);
    if (typed.has_value() != planned.has_value() || (typed && *typed != *planned)) {
      return contract_failure(k_git_remote_differs);
    }
  } else if (plan->backend == k_local_backend) {
    const std::string* path = input_value(input, k_path_field);
    if (path == nullptr || *path != plan->root.value_or(std::string())) {
      return contract_failure(k_local_root_differs);
    }
  }
  return execute_access_plan(*plan, context);
}

ProviderResult<ProviderSourceRecord> WasmSourceProvider::add_with_progress(
    const SourceInput& input, SourceOperationContext& context) const {
  return add_with(input, context);
}

ProviderResult<SourceAccessPlan> WasmSourceProvider::plan_saved_source_refresh(
    const SavedSourceRecord& source) const {
  auto text = serialize_saved_source_for_extension(source);
  if (!text) return contract_failure(text.error());
  auto answer = settings_.extension->call(k_plan_refresh_export, *text);
  if (!answer) return std::unexpected(map_extension_failure(answer.error()));
  auto plan = deserialize_access_plan_answer(*answer);
  if (!plan) return contract_failure(plan.error());
  return std::move(*plan);
}

ProviderResult<ProviderSourceRecord> WasmSourceProvider::execute_access_plan(
    const SourceAccessPlan& plan, SourceOperationContext& context) const {
  CORVANE_TRY(check_access_plan_identity(plan));
  ProviderResult<ProviderSourceRecord> record = std::unexpected(SourceProviderError{});
  if (plan.backend == k_git_backend) {
    if (!settings_.git_access_granted) {
      return failure(k_provider_unavailable, k_git_access_not_granted, false);
    }
    if (!plan.remote) return contract_failure(k_missing_git_remote);
    if (*plan.remote != plan.locator || !snapshot_format::is_valid_git_remote(*plan.remote)) {
      return contract_failure(k_invalid_git_remote);
    }
    GitAccessRequest request{provider_id(),
                             plan.provider_key,
                             plan.name,
                             *plan.remote,
                             plan.reference.value_or(std::string(k_default_git_reference)),
                             plan.subpath.value_or(std::string()),
                             plan.provider_state,
                             plan.metadata};
    record = sync_git_access(git_, request, context);
  } else if (plan.backend == k_local_backend) {
    if (!settings_.file_access_granted) {
      return failure(k_provider_unavailable, k_file_access_not_granted, false);
    }
    if (!plan.root) return contract_failure(k_missing_local_root);
    auto root = resolve_local_source_root(*plan.root);
    if (!root) return std::unexpected(std::move(root.error()));
    if (!settings_.extension->allows_path(*root)) return contract_failure(k_root_outside_grant);
    auto located = resolve_local_source_root(plan.locator);
    if (!located) return std::unexpected(std::move(located.error()));
    if (!platform::paths_equal(*root, *located))
      return contract_failure(k_locator_differs_from_root);
    auto observed = observe_project(
        ProjectScanItem{*root, plan.provider_key, plan.name, plan.metadata}, context);
    if (!observed) return std::unexpected(map_source_io_error(observed.error()));
    record = std::move(*observed);
  } else {
    return contract_failure(k_unknown_backend);
  }
  if (!record) return record;
  record->provider_state = plan.provider_state;
  record->metadata = plan.metadata;
  return record;
}

ProviderResult<void> WasmSourceProvider::authorize_source_access(
    const SavedSourceRecord& source) const {
  if (!settings_.git_access_granted) {
    return failure(k_provider_unavailable, k_git_access_not_granted, false);
  }
  auto plan = plan_saved_source_refresh(source);
  if (!plan) return std::unexpected(std::move(plan.error()));
  CORVANE_TRY(check_access_plan_identity(*plan));
  const bool same = plan->backend == k_git_backend && plan->provider_key == source.provider_key &&
                    plan->locator == source.locator && plan->remote == source.locator &&
                    snapshot_format::is_valid_git_remote(source.locator) &&
                    is_saved_revision(source.revision) &&
                    (!plan->subpath || plan->subpath->empty());
  if (!same) return contract_failure(k_management_plan_changed);
  return {};
}

ProviderResult<RefreshOutcome> WasmSourceProvider::refresh_with_progress(
    const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
    SourceOperationContext& context) const {
  std::vector<const SavedSourceRecord*> work;
  if (target) {
    for (const SavedSourceRecord& source : sources) {
      if (source.source_id == *target) {
        work.push_back(&source);
        break;
      }
    }
    if (work.empty()) return failure("source_not_found", k_source_was_not_found, false);
  } else {
    for (const SavedSourceRecord& source : sources) work.push_back(&source);
  }

  RefreshOutcome outcome;
  std::vector<std::string> failed;
  for (const SavedSourceRecord* source : work) {
    if (context.cancellation.is_cancelled()) return std::unexpected(cancelled_provider_error());
    ProviderResult<ProviderSourceRecord> result = std::unexpected(SourceProviderError{});
    auto plan = plan_saved_source_refresh(*source);
    if (!plan) {
      result = std::unexpected(std::move(plan.error()));
    } else if (plan->provider_key != source->provider_key || plan->locator != source->locator) {
      result = contract_failure(k_refresh_changed_identity);
    } else {
      result = execute_access_plan(*plan, context);
    }
    if (result) {
      outcome.records.push_back(std::move(*result));
      continue;
    }
    if (result.error().code == content_contracts::k_cancelled_code) {
      return std::unexpected(std::move(result.error()));
    }
    failed.push_back(source->source_id);
    SourceProviderError error = std::move(result.error());
    error.field = source->source_id;
    outcome.errors.push_back(std::move(error));
  }
  if (target) {
    outcome.coverage.value = RefreshCoverage::Only{{*target}};
  } else {
    outcome.coverage.value = RefreshCoverage::AllExcept{std::move(failed)};
  }
  return outcome;
}

ProviderResult<DiscoveryOutcome> WasmSourceProvider::discover_with_progress(
    const DiscoveryScope& scope, SourceOperationContext& context) const {
  if (settings_.descriptor.discovery_scopes.empty()) {
    return failure("operation_not_supported", k_discovery_not_supported, false);
  }
  auto answer = settings_.extension->call(k_plan_discover_export, serialize_discovery_scope(scope));
  if (!answer) return std::unexpected(map_extension_failure(answer.error()));
  auto plans = deserialize_access_plan_list_answer(*answer);
  if (!plans) return contract_failure(plans.error());
  DiscoveryOutcome outcome;
  for (const SourceAccessPlan& plan : *plans) {
    auto record = execute_access_plan(plan, context);
    if (record) {
      outcome.records.push_back(std::move(*record));
    } else if (record.error().code == content_contracts::k_cancelled_code) {
      return std::unexpected(std::move(record.error()));
    } else {
      outcome.problems.push_back(std::move(record.error()));
    }
  }
  return outcome;
}

ProviderResult<ContentBundle> WasmSourceProvider::read(const CandidateReference& reference,
                                                       const CancellationFlag& cancellation) const {
  if (cancellation.is_cancelled()) return std::unexpected(cancelled_provider_error());
  auto text = serialize_candidate_for_extension(reference);
  if (!text) return contract_failure(text.error());
  auto answer = settings_.extension->call(k_plan_read_export, *text);
  if (!answer) return std::unexpected(map_extension_failure(answer.error()));
  auto plan = deserialize_read_plan(*answer);
  if (!plan) return contract_failure(plan.error());
  auto content_path = parse_read_token(reference.read_token, reference.relative_path);
  if (!content_path) return std::unexpected(std::move(content_path.error()));
  const SavedSourceRecord& source = reference.source;
  if (plan->source_id != source.source_id || plan->revision != source.revision ||
      plan->locator != source.locator || plan->relative_path != reference.relative_path ||
      plan->content_path != *content_path) {
    return contract_failure(k_read_plan_changed_identity);
  }
  if (plan->backend == k_git_backend) {
    if (!settings_.git_access_granted) {
      return failure(k_provider_unavailable, k_source_access_not_granted, false);
    }
    if (!is_saved_revision(plan->revision)) {
      return failure(k_stale_candidate_code, k_saved_commit_not_readable, true);
    }
    auto bundle = read_git_candidate(git_, reference, cancellation);
    if (!bundle && bundle.error().code == "network") {
      return failure(k_stale_candidate_code, k_saved_commit_not_readable, true);
    }
    return bundle;
  }
  if (plan->backend == k_local_backend) {
    auto root = resolve_local_source_root(plan->locator);
    if (!root) return std::unexpected(std::move(root.error()));
    if (!settings_.file_access_granted || !settings_.extension->allows_path(*root)) {
      return failure(k_provider_unavailable, k_source_access_not_granted, false);
    }
    return read_directory_candidate(reference, cancellation);
  }
  return failure(k_provider_unavailable, k_source_access_not_granted, false);
}

ProviderResult<CandidateCheckOutcome> WasmSourceProvider::check(
    const CandidateCheckRequest& request, const CancellationFlag& cancellation) const {
  return check_candidate_through_refresh(*this, request, cancellation);
}

ProviderResult<std::optional<SavedContentListing>> WasmSourceProvider::saved_content_listing(
    const SavedSourceRecord& source, const CancellationFlag& cancellation) const {
  CORVANE_TRY(authorize_source_access(source));
  auto listing = list_saved_git_content(git_, source, cancellation);
  if (!listing) return std::unexpected(std::move(listing.error()));
  return std::optional<SavedContentListing>(std::move(*listing));
}

ProviderResult<std::string> WasmSourceProvider::prepare_browse_directory(
    const SavedSourceRecord& source, const std::optional<std::string>& relative_path,
    const CancellationFlag& cancellation) const {
  CORVANE_TRY(authorize_source_access(source));
  auto prepared = prepare_git_browse_directory(git_, source, relative_path, cancellation);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return std::move(prepared->path);
}

ProviderResult<std::optional<std::string>> WasmSourceProvider::saved_readme_text(
    const SavedSourceRecord& source, const CancellationFlag& cancellation) const {
  CORVANE_TRY(authorize_source_access(source));
  return read_saved_readme(git_, source, cancellation);
}

ProviderResult<std::string> WasmSourceProvider::browser_address(
    const SavedSourceRecord& source) const {
  CORVANE_TRY(authorize_source_access(source));
  return git_browser_address(source);
}

ProviderResult<void> WasmSourceProvider::release_source(const SavedSourceRecord& source) const {
  return remove_git_source_cache(git_.cache_root, source.source_id);
}

}  // namespace corvane::source_providers
