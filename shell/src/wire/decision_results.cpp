/*
 * Writes the discovery snapshot and the preview of decision changes as JSON responses. Both
 * responses build one object inside write_body and pass element writers to its lists; two of these
 * writers are defined here, the others come from the neighbouring result headers. The snapshot
 * leaves out some lists when they are empty, while the preview has a fixed set of keys.
 */
#include "corvane/shell/wire/decision_results.hpp"

#include "corvane/persistence/journal/unfinished_listing.hpp"
#include "corvane/persistence/records/stored_enums.hpp"
#include "corvane/shell/wire/skills_results.hpp"
#include "corvane/shell/wire/source_operation_results.hpp"
#include "corvane/shell/wire/source_results.hpp"
#include "corvane/shell/wire/translation_results.hpp"

namespace corvane::shell::wire {

json::Status write_discovery_storage_issue(std::string& out,
                                           const persistence::UnfinishedMutation& issue) {
  // The public status of the unfinished change (what recovery will do with it), not its kind.
  return json::ObjectWriter(out)
      .field("code", persistence::mutation_recovery_status(issue.kind, issue.state))
      .field("operationId", issue.id)
      .finish();
}

// Kind and decision are written with the texts persistence uses for them, so renaming a stored
// text also changes this response. The references form a nested object with a writer of its own.
json::Status write_decision_removal(std::string& out, const discovery::DecisionRemoval& removal) {
  return json::ObjectWriter(out)
      .field("references", record_of(removal.references, write_content_removal_impact))
      .field("itemId", removal.item_id)
      .field("centerId", removal.center_id)
      .field("name", removal.name)
      .field("kind", persistence::stored_name(removal.kind))
      .field("sourceId", removal.source_id)
      .field("sourceLocation", removal.source_location)
      .field("relativePath", removal.relative_path)
      .field("decision", persistence::decision_text(removal.decision))
      .finish();
}

Body discovery_snapshot_to_json_response(const discovery::DiscoverySnapshot& snapshot) {
  return write_body([&snapshot](std::string& out) {
    json::ObjectWriter object(out);
    // These three lists are written without a check, whether or not they have entries; the ones
    // below are conditional.
    object.list("providers", snapshot.providers, write_source_provider_descriptor)
        .list("sources", snapshot.sources, write_snapshot_source)
        .list("operations", snapshot.operations, write_source_operation);
    // An empty list leaves out the key altogether, so a reader of the response has to take a
    // missing key as no entries. A snapshot with one storage issue and no translations or source
    // descriptions has four keys: providers, sources, operations and storageIssues.
    if (!snapshot.description_translations.empty()) {
      object.list("descriptionTranslations", snapshot.description_translations,
                  write_translation_draft_state);
    }
    // Uses the same element writer as the translations above, so the entries look alike and only
    // the key tells the two lists apart.
    if (!snapshot.source_descriptions.empty()) {
      object.list("sourceDescriptions", snapshot.source_descriptions,
                  write_translation_draft_state);
    }
    if (!snapshot.storage_issues.empty()) {
      object.list("storageIssues", snapshot.storage_issues, write_discovery_storage_issue);
    }
    return object.finish();
  });
}

Body discovery_decisions_preview_to_json_response(const discovery::DecisionPreview& preview) {
  return write_body([&preview](std::string& out) {
    return json::ObjectWriter(out)
        .field("confirmation", preview.confirmation)
        .list("removals", preview.removals, write_decision_removal)
        .finish();
  });
}

}  // namespace corvane::shell::wire
