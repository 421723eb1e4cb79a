/*
 * Offers the skill folders named by the given agents, plus one shared folder under the home
 * directory, as sources that are enumerated rather than added by hand. A refresh asks
 * agent_filesystem_roots for the current roots, matches them to saved sources by comparing path
 * text with provider_key, and turns each readable folder into a record whose metadata carries the
 * kind and, for an agent's folder, the agent id. check_not_frozen reads that id back before read,
 * check, release_source and a targeted refresh go on, so a source whose agent is gone is left as
 * it is. Restore and export share one home path and one set of configuration keys.
 */
#include "corvane/source_providers/agents/agent_filesystem_provider.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "corvane/base/utf8.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/source_providers/agents/agent_skill_roots.hpp"
#include "corvane/source_providers/portable/configuration_export.hpp"
#include "corvane/source_providers/portable/configuration_restore.hpp"
#include "corvane/source_providers/scan/candidate_read.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"
#include "corvane/source_providers/scan/local_path.hpp"
#include "corvane/source_providers/source_provider_id.hpp"
#include "portable/portable_text.hpp"

namespace corvane::source_providers {
namespace {

namespace ext = extension_runtime;
using content_contracts::map_source_io_error;

constexpr std::string_view k_agent_directories_automatic =
    "Agent directories are discovered automatically";
constexpr std::string_view k_agent_source_frozen =
    "Agent extension is inactive; this source is frozen";
constexpr std::string_view k_agent_source_not_found = "Agent source not found";
constexpr std::string_view k_agent_directory_unavailable = "Agent directory is unavailable";
constexpr std::string_view k_agent_id_key = "agentId";
constexpr std::string_view k_agent_source_kind_key = "agentSourceKind";
constexpr std::string_view k_icon_key = "icon";
constexpr std::string_view k_name_key_key = "nameKey";
constexpr std::string_view k_shared_icon = "folder";
// Restore checks a saved object against these keys and export is given the same ones, so a key
// added for one direction has to suit the other as well.
constexpr std::array<std::string_view, 2> k_configuration_keys = {k_agent_id_key,
                                                                  k_agent_source_kind_key};

// Builds a new error on each call because refresh writes a different source id into its field.
SourceProviderError directory_unavailable() {
  return SourceProviderError::make("source_io", k_agent_directory_unavailable, true);
}

std::unexpected<SourceProviderError> invalid_saved_configuration() {
  return std::unexpected(SourceProviderError::make(k_invalid_saved_configuration_code,
                                                   k_invalid_saved_configuration, false));
}

// Takes the first source with this key, or null when none has it. The pointer refers into the
// caller's vector, so it holds only while that vector stays unchanged.
const SavedSourceRecord* saved_with_key(const std::vector<SavedSourceRecord>& sources,
                                        const std::string& provider_key) {
  for (const SavedSourceRecord& source : sources) {
    if (source.provider_key == provider_key) return &source;
  }
  return nullptr;
}

// The observation of one root with its agent members in the metadata.
std::expected<ProviderSourceRecord, SourceObservationError> observe_root(
    const AgentSkillRoot& root, std::vector<SourceProviderError>* left_out = nullptr) {
  // The prefix is a view into the root's own string, so the root has to outlive the observation
  // below.
  std::optional<std::string_view> prefix;
  if (root.skills_prefix) prefix = *root.skills_prefix;
  auto record = observe_local_directory(root.root.native(), root.path_text, root.name, prefix,
                                        RootSkillRule::plain, left_out);
  if (!record) return record;
  json::Object& metadata = record->metadata.as_object();
  metadata.insert_or_assign(std::string(k_agent_source_kind_key),
                            json::Value(agent_source_kind_text(root.kind)));
  // An agent's root stores its agent id twice, as the owner that check_not_frozen looks up and as
  // the icon. A root without an agent gets the folder icon and no agentId, and that absence is
  // what keeps the shared folder from ever counting as frozen.
  if (root.agent_id) {
    metadata.insert_or_assign(std::string(k_agent_id_key), json::Value(*root.agent_id));
    metadata.insert_or_assign(std::string(k_icon_key), json::Value(*root.agent_id));
  } else {
    metadata.insert_or_assign(std::string(k_icon_key), json::Value(k_shared_icon));
  }
  if (root.name_key) {
    metadata.insert_or_assign(std::string(k_name_key_key), json::Value(*root.name_key));
  }
  return record;
}

// A path whose status can't be read counts as no folder, so refresh reports a saved source there
// as unavailable instead of trying to observe it.
bool is_folder(const std::filesystem::path& path) {
  auto status = platform::resolve_entry(path);
  return status && status->is_directory();
}

// The saved configuration names its kind, and an agent exactly when the kind belongs to one.
bool acceptable_agent_configuration(const json::Object& configuration) {
  // The kind is required and must be a string, since the rule for the agent id below depends on
  // it.
  const json::Value* kind = configuration.find(k_agent_source_kind_key);
  if (kind == nullptr || !kind->is_string()) return false;
  const std::string& text = kind->as_string();
  const json::Value* agent_id = configuration.find(k_agent_id_key);
  // The shared folder belongs to no agent, so a shared configuration that still carries an agentId
  // is refused, even when the id is well formed.
  if (text == agent_source_kind_text(AgentSourceKind::shared)) return agent_id == nullptr;
  // Comparing with agent_source_kind_text, the function that also writes the kind into metadata,
  // keeps the accepted spellings equal to the written ones. Other text is refused here instead of
  // falling back to some default kind.
  if (text != agent_source_kind_text(AgentSourceKind::user) &&
      text != agent_source_kind_text(AgentSourceKind::system) &&
      text != agent_source_kind_text(AgentSourceKind::official_plugin)) {
    return false;
  }
  if (agent_id == nullptr || !agent_id->is_string()) return false;
  const std::string& id = agent_id->as_string();
  // An id of nothing but white space, such as two blanks, is trimmed to empty and refused.
  return !base::trim_unicode_white_space(id).empty() && portable::is_clean_text(id);
}

}  // namespace

// The home path is canonicalized where possible, because root paths are built from it and both
// export and restore receive it. The agents passed in are the ones check_not_frozen compares with,
// so leaving an agent out of this list is what freezes its sources.
AgentFilesystemProvider::AgentFilesystemProvider(std::filesystem::path home,
                                                 std::vector<ext::adapter::ExtensionAgent> agents)
    : home_(canonical_or_unchanged(home)), agents_(std::move(agents)) {}

SourceProviderDescriptor AgentFilesystemProvider::descriptor() const {
  SourceProviderDescriptor descriptor;
  descriptor.id = builtin_provider_id(k_agent_filesystem_provider_id).as_string();
  descriptor.display_name = "Agent";
  descriptor.display_name_key = "discovery.agent";
  descriptor.tab_visible = true;
  descriptor.tab_order = 0;
  descriptor.availability = ext::SourceProviderAvailability{true, {}, {}};
  // Enumerated discovery goes with add_with_progress turning down its input: records come from
  // refresh alone.
  descriptor.discovery_mode = ext::SourceDiscoveryMode::enumerated;
  descriptor.refresh_scopes = {ext::SourceRefreshScope::provider, ext::SourceRefreshScope::source};
  descriptor.removable = false;
  descriptor.supported_kinds = {ext::ContentKind::skill};
  ext::SourcePresentation presentation;
  presentation.icon = "folder";
  presentation.note_key = "discovery.agentNote";
  presentation.refresh_description_key = "discovery.agentScanHelp";
  descriptor.presentation = std::move(presentation);
  return descriptor;
}

// Decides by the agentId in the source's metadata. A source with id "a1" passes while one of the
// held agents has "a1" in its manifest and fails once none does. A missing or non-string id ties
// the source to no agent, so it passes.
ProviderResult<void> AgentFilesystemProvider::check_not_frozen(
    const SavedSourceRecord& source) const {
  const json::Value* agent_id = source.metadata.find(k_agent_id_key);
  if (agent_id == nullptr || !agent_id->is_string()) return {};
  for (const auto& agent : agents_) {
    if (agent.manifest().agent_id == agent_id->as_string()) return {};
  }
  return std::unexpected(
      SourceProviderError::make(k_agent_unavailable_code, k_agent_source_frozen, false));
}

// Checks from general to specific: first the saved object as such, with the provider id and the
// known keys, then the pairing of kind and agent id, which the general check isn't told about. The
// source is built only after both have passed.
ProviderResult<RestoredSourceConfiguration> AgentFilesystemProvider::restore_configuration(
    const SourceObject& object, const std::optional<std::string>& mapping) const {
  auto checked =
      check_saved_source_object(object, k_agent_filesystem_provider_id, k_configuration_keys);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (!acceptable_agent_configuration(object.configuration)) return invalid_saved_configuration();
  return build_restored_source(object, home_, mapping);
}

// Passes the same home, provider id and keys that restore_configuration uses, so the two
// directions agree on what a portable configuration holds.
ProviderResult<SourceObject> AgentFilesystemProvider::export_configuration(
    const SavedSourceRecord& source) const {
  return export_portable_configuration(source, home_, k_agent_filesystem_provider_id,
                                       k_configuration_keys);
}

ProviderResult<ProviderSourceRecord> AgentFilesystemProvider::add_with_progress(
    const SourceInput& /*input*/, SourceOperationContext& /*context*/) const {
  return std::unexpected(
      SourceProviderError::make("operation_not_supported", k_agent_directories_automatic, false));
}

// The call itself succeeds and holds one refusal for each input, in input order, so callers can
// pair results with inputs by position. No inputs give an empty outcome.
ProviderResult<AddManyOutcome> AgentFilesystemProvider::add_many(
    const std::vector<SourceInput>& inputs, SourceOperationContext& context) const {
  AddManyOutcome outcomes;
  for (const SourceInput& input : inputs) outcomes.push_back(add_with_progress(input, context));
  return outcomes;
}

// Runs in two modes. With a target, one saved source is looked up by id and only its root is read;
// without one, all current roots are read. Folder problems become entries in the outcome's errors,
// so one bad folder doesn't stop the others, while an unknown target, a frozen target or a
// cancellation fails the whole call.
ProviderResult<RefreshOutcome> AgentFilesystemProvider::refresh_with_progress(
    const std::optional<std::string>& target, const std::vector<SavedSourceRecord>& sources,
    SourceOperationContext& context) const {
  const SavedSourceRecord* targeted = nullptr;
  if (target) {
    for (const SavedSourceRecord& source : sources) {
      if (source.source_id == *target) {
        targeted = &source;
        break;
      }
    }
    if (targeted == nullptr) {
      return std::unexpected(
          SourceProviderError::make("source_not_found", k_agent_source_not_found, false));
    }
    // A frozen source asked for by name is an error. In a refresh of the whole provider it is
    // merely listed as unrefreshed below.
    if (auto open = check_not_frozen(*targeted); !open) return std::unexpected(open.error());
  }

  // Ids of saved sources this run can't speak for. A set is used because one source can be entered
  // twice, for instance as frozen and again for a missing folder.
  std::set<std::string> unrefreshed;
  for (const SavedSourceRecord& source : sources) {
    if (!check_not_frozen(source)) unrefreshed.insert(source.source_id);
  }
  RefreshOutcome outcome;
  bool target_listed = false;
  for (const AgentSkillRoot& root : agent_filesystem_roots(home_, agents_)) {
    // Roots other than the target's are skipped before their folders are touched.
    if (targeted != nullptr && root.path_text != targeted->provider_key) continue;
    // Set before the folder is looked at, so a root that is listed but missing on disk gets its
    // one error from the branch below and not a second one after the loop.
    target_listed = true;
    // Checked once per root. A cancellation drops the records gathered so far, so the caller gets
    // no partial outcome.
    if (context.cancellation.is_cancelled()) {
      return std::unexpected(content_contracts::cancelled_provider_error());
    }
    const SavedSourceRecord* saved = saved_with_key(sources, root.path_text);
    if (!is_folder(root.root)) {
      // An agent may name a folder that doesn't exist yet. Without a saved source that is no
      // problem worth reporting; with one, the user's source has lost its folder.
      if (saved == nullptr) continue;
      unrefreshed.insert(saved->source_id);
      SourceProviderError error = directory_unavailable();
      error.field = saved->source_id;
      outcome.errors.push_back(std::move(error));
      continue;
    }
    // Skill folders left out for their names are the refresh's problems, each with its reason.
    std::vector<SourceProviderError> left_out;
    auto record = observe_root(root, &left_out);
    if (!record) {
      SourceProviderError error = map_source_io_error(record.error());
      if (saved != nullptr) {
        unrefreshed.insert(saved->source_id);
        // The error points at the saved source where there is one and otherwise at the folder's
        // path, as an unsaved root has no id to name.
        error.field = saved->source_id;
      } else {
        error.field = root.path_text;
      }
      outcome.errors.push_back(std::move(error));
      continue;
    }
    outcome.records.push_back(std::move(*record));
    // These warnings travel beside a good record. The source isn't put into the unrefreshed set,
    // so it still counts as read.
    for (SourceProviderError& warning : left_out) outcome.errors.push_back(std::move(warning));
  }
  // A folder its agent no longer names (its folder list changed, or the extension may no longer
  // read its folders) leaves the source unrefreshed: a refresh of the whole provider retires
  // it, which a refresh of this source alone cannot, so it says the folder is unavailable
  // instead of answering nothing, which would pass for a read that found the source unchanged.
  if (targeted != nullptr && !target_listed) {
    unrefreshed.insert(targeted->source_id);
    SourceProviderError error = directory_unavailable();
    error.field = targeted->source_id;
    outcome.errors.push_back(std::move(error));
  }
  if (targeted != nullptr) {
    outcome.coverage.value = RefreshCoverage::Only{{*target}};
  } else {
    // With saved sources A, B and C, where B's folder is missing and C is frozen, the coverage is
    // all except B and C. A saved source whose root is no longer listed isn't in the exceptions,
    // so it counts as covered although it has no record.
    outcome.coverage.value = RefreshCoverage::AllExcept{
        std::vector<std::string>(unrefreshed.begin(), unrefreshed.end())};
  }
  return outcome;
}

// The frozen check comes before any access to the candidate's folder, so content of an inactive
// agent's source isn't read.
ProviderResult<ContentBundle> AgentFilesystemProvider::read(
    const CandidateReference& reference, const CancellationFlag& cancellation) const {
  if (auto open = check_not_frozen(reference.source); !open) return std::unexpected(open.error());
  return read_directory_candidate(reference, cancellation);
}

ProviderResult<CandidateCheckOutcome> AgentFilesystemProvider::check(
    const CandidateCheckRequest& request, const CancellationFlag& cancellation) const {
  if (auto open = check_not_frozen(request.source); !open) return std::unexpected(open.error());
  // The roots are computed anew, so a folder its agent has stopped naming is reported as
  // unavailable even if it still exists on disk.
  const std::vector<AgentSkillRoot> roots = agent_filesystem_roots(home_, agents_);
  auto root = std::find_if(roots.begin(), roots.end(), [&](const AgentSkillRoot& candidate) {
    return candidate.path_text == request.source.provider_key;
  });
  if (root == roots.end()) return std::unexpected(directory_unavailable());
  // No list is passed for left-out skill folders: this call judges one candidate, and refresh is
  // where those problems are reported.
  auto observed = observe_root(*root);
  if (!observed) return std::unexpected(map_source_io_error(observed.error()));
  return check_directory_candidate(std::move(*observed), request, cancellation);
}

// Changes nothing itself; the answer only says whether the source may be let go, and a frozen one
// may not.
ProviderResult<void> AgentFilesystemProvider::release_source(
    const SavedSourceRecord& source) const {
  return check_not_frozen(source);
}

}  // namespace corvane::source_providers
