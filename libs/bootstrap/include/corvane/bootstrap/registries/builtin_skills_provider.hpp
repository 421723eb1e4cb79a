// The provider of the skills that come with the application: one source, "Built-in Skills"
// (key "bundle", locator "bundled://skills"), of the provider "bundled-skills". It cannot be
// added to or discovered, is left out of the provider list the front end sees, and answers
// refresh, check, export and restore like any other provider.
//
// No skill ships inside the application in this build, so the source lists no candidates. What
// it keeps across refreshes is the list of skill definitions stored in the source's metadata
// under "entries", carried forward in order of their ids.
//
// Thread-safety: the provider holds no state; one shared instance serves every thread. The
// other functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/bootstrap/runtime/builtin_source.hpp"
#include "corvane/json/value.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::bootstrap {

using source_providers::SourceProvider;

// The provider id "bundled-skills", the source key "bundle", the source's identity and revision
// are the built-in source's (runtime/builtin_source.hpp).
inline constexpr std::string_view k_bundled_source_name = "Built-in Skills";
inline constexpr std::string_view k_bundled_source_locator = "bundled://skills";
inline constexpr std::uint32_t k_bundled_configuration_version = 1;
inline constexpr std::string_view k_bundled_entries_key = "entries";

// One built-in skill definition. `id` is also its candidate's relative path in the source.
struct StoredDefinition {
  std::string id;
  std::string name;
  std::string display_name;
  std::string zh_cn;
  std::string en;

  friend bool operator==(const StoredDefinition&, const StoredDefinition&) = default;
};

// From an object with the keys "id", "name", "displayName", "zhCn" and "en" (any order, other
// keys ignored, each exactly once, all texts) or from an array of exactly five texts in that
// order; none for anything else.
std::optional<StoredDefinition> read_stored_definition(const json::Value& value);
// The object with the five keys in that order.
json::Value stored_definition_to_json(const StoredDefinition& definition);

// The definitions stored under "entries" of the source's metadata, in stored order. No
// metadata, no such list or one invalid element gives none at all.
std::vector<StoredDefinition> stored_definitions(const json::Value* metadata);

// A definition compiled into the application.
struct BuiltinDefinitionRow {
  std::string_view id;
  std::string_view name;
  std::string_view display_name;
  std::string_view zh_cn;
  std::string_view en;
};

// The compiled-in definitions; empty in this build.
std::span<const BuiltinDefinitionRow> builtin_definition_table();
// The rows as owned definitions, in table order.
std::vector<StoredDefinition> own_builtin_definitions(
    std::span<const BuiltinDefinitionRow> rows = builtin_definition_table());

// {"version": 1, "entries": [...]}: the saved definitions, then the compiled-in ones, a later
// one of the same id replacing an earlier one, listed in byte order of their ids.
json::Value bundled_configuration_document(const json::Value* saved_metadata);

// The built-in source as refreshed: no candidates, provider state {"version": 1} and the
// configuration document as metadata.
source_providers::ProviderSourceRecord bundled_source_record(json::Value configuration);

class BuiltinSkillsProvider final : public SourceProvider {
 public:
  source_providers::SourceProviderDescriptor descriptor() const override;
  source_providers::ProviderResult<source_providers::RestoredSourceConfiguration>
  restore_configuration(const source_providers::SourceObject& object,
                        const std::optional<std::string>& mapping) const override;
  source_providers::ProviderResult<source_providers::SourceObject> export_configuration(
      const source_providers::SavedSourceRecord& source) const override;
  source_providers::ProviderResult<source_providers::ProviderSourceRecord> add_with_progress(
      const source_providers::SourceInput& input,
      source_providers::SourceOperationContext& context) const override;
  source_providers::ProviderResult<source_providers::AddManyOutcome> add_many(
      const std::vector<source_providers::SourceInput>& inputs,
      source_providers::SourceOperationContext& context) const override;
  source_providers::ProviderResult<source_providers::RefreshOutcome> refresh_with_progress(
      const std::optional<std::string>& target,
      const std::vector<source_providers::SavedSourceRecord>& sources,
      source_providers::SourceOperationContext& context) const override;
  source_providers::ProviderResult<source_providers::ContentBundle> read(
      const source_providers::CandidateReference& reference,
      const source_providers::CancellationFlag& cancellation) const override;
  source_providers::ProviderResult<source_providers::CandidateCheckOutcome> check(
      const source_providers::CandidateCheckRequest& request,
      const source_providers::CancellationFlag& cancellation) const override;
};

}  // namespace corvane::bootstrap
