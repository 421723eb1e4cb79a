/*
 * Writes source providers, discovered sources with their items, and the outcomes of adding,
 * updating and removing sources as JSON. The functions returning Body pass a lambda to write_body,
 * and the record writers nest through list, record_of and optional_record_of. Stored and snapshot
 * forms share code: write_source_record and write_snapshot_source both end in write_source_fields,
 * write_stored_item and write_candidate_item both in write_item_fields, so a key added there
 * appears in both forms. The descriptor's enumerations mostly become text through arrays indexed
 * by the enumerator's value.
 */
#include "corvane/shell/wire/source_results.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "corvane/shell/wire/skill_operation_results.hpp"

namespace corvane::shell::wire {
namespace {

namespace ext = extension_runtime;

// The wire texts of the descriptor's enumerations, in declaration order.
constexpr std::array<std::string_view, 4> k_capability_texts = {
    "local_directory", "description_input", "remote_address", "member_versions"};
constexpr std::array<std::string_view, 2> k_mode_texts = {"enumerated", "configured"};
constexpr std::array<std::string_view, 2> k_discovery_scope_texts = {"all", "directory"};
constexpr std::array<std::string_view, 2> k_refresh_scope_texts = {"provider", "source"};
constexpr std::array<std::string_view, 4> k_field_kind_texts = {"text", "url", "select", "boolean"};
// Single texts instead of arrays, because only one value is ever written for each: cardinality
// appears only when it is multiple, and every content kind goes out as "skill".
constexpr std::string_view k_multiple = "multiple";
constexpr std::string_view k_skill = "skill";

// Uses the enumerator's numeric value as the index: with k_refresh_scope_texts, value 1 gives
// "source". This needs enumerators that count up from 0 without gaps and an array with one text
// for each in the same order. N is taken from the array and is not compared with the enumeration,
// so both have to be changed together.
template <std::size_t N, typename E>
std::string_view text_of(const std::array<std::string_view, N>& texts, E value) {
  return texts[static_cast<std::size_t>(value)];
}

// Every value other than visible gives "hidden_always", hidden included. The caller therefore has
// to sort out hidden beforehand, as write_source_presentation does.
std::string_view visibility_text(ext::EmptySourceVisibility visibility) {
  return visibility == ext::EmptySourceVisibility::visible ? "visible" : "hidden_always";
}

// The state decides which keys follow: code and message are written only for an unavailable
// provider, and an available one gives the state alone even if those fields hold something.
json::Status write_availability(std::string& out,
                                const ext::SourceProviderAvailability& availability) {
  json::ObjectWriter object(out);
  if (availability.available) {
    // A bare literal decays to a pointer, and C++ ranks the conversion of a pointer to bool above
    // one to string_view. Naming the type keeps the value a text.
    object.field("state", std::string_view("available"));
  } else {
    object.field("state", std::string_view("unavailable"))
        .field("code", availability.code)
        .field("message", availability.message);
  }
  return object.finish();
}

json::Status write_input_option(std::string& out, const ext::SourceInputOption& option) {
  return json::ObjectWriter(out)
      .field("value", option.value)
      .field("label", option.label)
      .field_if_present("labelKey", option.label_key)
      .finish();
}

json::Status write_input_field(std::string& out, const ext::SourceInputField& field) {
  json::ObjectWriter object(out);
  object.field("key", field.key)
      .field("label", field.label)
      .field_if_present("labelKey", field.label_key)
      .field("kind", text_of(k_field_kind_texts, field.kind));
  // The key is left out for any other cardinality, so a reader has to take a missing key as not
  // multiple.
  if (field.cardinality == ext::SourceInputFieldCardinality::multiple) {
    object.field("cardinality", k_multiple);
  }
  return object.field("required", field.required)
      .field("defaultValue", field.default_value)
      .list("options", field.options, write_input_option)
      .finish();
}

// A set written in the enumeration's declaration order, each value once.
template <std::size_t N, typename E>
json::Status write_text_set(std::string& out, const std::array<std::string_view, N>& texts,
                            const std::vector<E>& values) {
  // Loops over the texts and not over the values, which is what gives the fixed order and drops
  // repeats. With k_capability_texts, the values 3, 0, 3 give "local_directory" and then
  // "member_versions". An empty vector finds no match and leaves an empty array.
  out.push_back('[');
  bool first = true;
  for (std::size_t index = 0; index < N; ++index) {
    auto present = std::find(values.begin(), values.end(), static_cast<E>(index));
    if (present == values.end()) continue;
    // The comma belongs to the element about to be written, and first is cleared only once an
    // element is certain. Skipped indexes therefore leave no stray comma: if only index 2 is
    // present, its text stands alone between the brackets.
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, texts[index]);
  }
  out.push_back(']');
  return {};
}

// Unlike write_text_set, keeps the order of the values and writes repeats again: the values 1, 0
// with k_refresh_scope_texts give "source", "provider". The lambdas refer to both arguments
// instead of copying them; the callers here pass namespace constants and members of the
// descriptor, which outlast the field call.
template <std::size_t N, typename E>
auto texts_of(const std::array<std::string_view, N>& texts, const std::vector<E>& values) {
  return written([&texts, &values](std::string& out) {
    return json::write_list(out, values, [&texts](std::string& inner, E value) {
      return write_text(inner, text_of(texts, value));
    });
  });
}

}  // namespace

// The icon and the label, note and description keys go out only when set, whereas
// refreshAllSources is written for every presentation. A provider that sets nothing else therefore
// still gives an object with this one key.
json::Status write_source_presentation(std::string& out,
                                       const ext::SourcePresentation& presentation) {
  json::ObjectWriter object(out);
  object.field_if_present("icon", presentation.icon)
      .field_if_present("noteKey", presentation.note_key)
      .field_if_present("refreshLabelKey", presentation.refresh_label_key)
      .field_if_present("refreshAllLabelKey", presentation.refresh_all_label_key)
      .field_if_present("refreshDescriptionKey", presentation.refresh_description_key)
      .field_if_present("addLabelKey", presentation.add_label_key)
      .field_if_present("addDescriptionKey", presentation.add_description_key)
      .field("refreshAllSources", presentation.refresh_all_sources)
      .field_if_present("discoverAllLabelKey", presentation.discover_all_label_key)
      .field_if_present("discoverDirectoryLabelKey", presentation.discover_directory_label_key);
  // "hidden" is the visibility of a provider that sets none.
  if (presentation.empty_source_visibility != ext::EmptySourceVisibility::hidden) {
    // The condition around this line also keeps hidden away from visibility_text, which would
    // write it as "hidden_always" and so give it another meaning.
    object.field("emptySourceVisibility", visibility_text(presentation.empty_source_visibility));
  }
  return object.finish();
}

json::Status write_source_input_form(std::string& out, const ext::SourceInputForm& form) {
  return json::ObjectWriter(out).list("fields", form.fields, write_input_field).finish();
}

// The two conditional keys managementCapabilities and presentation are written ahead of id. Keys
// follow the order of the calls, so moving these blocks changes the layout of the output.
json::Status write_source_provider_descriptor(std::string& out,
                                              const ext::SourceProviderDescriptor& descriptor) {
  json::ObjectWriter object(out);
  if (descriptor.management_capabilities) {
    // Missing and empty capabilities differ here: without a set there is no key, while a set with
    // nothing in it gives an empty array.
    object.field("managementCapabilities", written([&descriptor](std::string& inner) {
                   return write_text_set(inner, k_capability_texts,
                                         *descriptor.management_capabilities);
                 }));
  }
  if (descriptor.presentation) {
    object.field("presentation", record_of(*descriptor.presentation, write_source_presentation));
  }
  object.field("id", descriptor.id)
      .field("displayName", descriptor.display_name)
      .field_if_present("displayNameKey", descriptor.display_name_key)
      .field("tabVisible", descriptor.tab_visible)
      .field("tabOrder", descriptor.tab_order)
      .field_if_present("displayGroup", descriptor.display_group)
      .field("availability", record_of(descriptor.availability, write_availability))
      .field("discoveryMode", text_of(k_mode_texts, descriptor.discovery_mode));
  // An empty list of discovery scopes leaves out the key, in contrast to refreshScopes below,
  // which is written even when the list is empty.
  if (!descriptor.discovery_scopes.empty()) {
    object.field("discoveryScopes", texts_of(k_discovery_scope_texts, descriptor.discovery_scopes));
  }
  // supportedKinds writes "skill" once per element without looking at the kind, so a descriptor
  // with two kinds gives the text twice. A second content kind would need a text of its own in
  // that lambda.
  return object.field("refreshScopes", texts_of(k_refresh_scope_texts, descriptor.refresh_scopes))
      .field("removable", descriptor.removable)
      .list("supportedKinds", descriptor.supported_kinds,
            [](std::string& inner, ext::ContentKind) { return write_text(inner, k_skill); })
      .field("addForm", optional_record_of(descriptor.add_form, write_source_input_form))
      .finish();
}

// Writes the locator as a tagged object: type comes first and tells a reader which keys follow.
// Two alternatives carry a path, but only originalAbsolute names the platform with it.
json::Status write_portable_locator(std::string& out,
                                    const content_contracts::PortableLocator& locator) {
  using Locator = content_contracts::PortableLocator;
  json::ObjectWriter object(out);
  // The visitor receives a const reference, so decay_t has to strip it down to the plain type
  // before is_same_v can match an alternative.
  std::visit(
      [&object](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, Locator::HomeRelative>) {
          object.field("type", std::string_view("homeRelative")).field("path", variant.path);
        } else if constexpr (std::is_same_v<V, Locator::OriginalAbsolute>) {
          object.field("type", std::string_view("originalAbsolute"))
              .field("platform", variant.platform)
              .field("path", variant.path);
        } else if constexpr (std::is_same_v<V, Locator::Remote>) {
          object.field("type", std::string_view("remote")).field("address", variant.address);
        } else {
          // Takes whatever alternative is left over. A new alternative without a key member stops
          // the build here, but one that has a key would be written as "providerResource", so it
          // needs its own branch above.
          object.field("type", std::string_view("providerResource")).field("key", variant.key);
        }
      },
      locator.value);
  return object.finish();
}

json::Status write_portable_source_configuration(
    std::string& out, const content_contracts::PortableSourceConfiguration& configuration) {
  // The configuration is a free JSON object: its keys go out in ascending byte order.
  return json::ObjectWriter(out)
      .field("configurationVersion", configuration.configuration_version)
      .field("locator", record_of(configuration.locator, write_portable_locator))
      .field("configuration", json::Value(configuration.configuration))
      .finish();
}

namespace {

// The candidate's keys; the three facts the discovery service computes go in when given.
json::Status write_item_fields(std::string& out, const persistence::StoredItem& item,
                               const discovery::CandidateItem* facts) {
  // facts is null for a stored item and otherwise points to the candidate that owns the item. The
  // keys use snake_case with contentReadIssue as the one exception; they are read by name, so
  // their spelling has to stay as it is.
  json::ObjectWriter object(out);
  object.field("id", item.id)
      .field("source_id", item.source_id)
      .field("source_provider_id", item.source_provider_id)
      .field("source_provider_key", item.source_provider_key)
      .field("source_name", item.source_name)
      .field("source_locator", item.source_locator)
      .field("source_revision", item.source_revision)
      .field("source_provider_state", item.source_provider_state)
      .field("source_metadata", item.source_metadata)
      .field("name", item.name)
      .field("kind", item.kind)
      .field("relative_path", item.relative_path)
      .field_if_present("description", item.description)
      .field("content_hash", item.content_hash)
      .field("read_token", item.read_token)
      .field("decision", persistence::decision_text(item.decision));
  // The pointer is tested first, since a stored item comes with none. The key appears only when
  // the candidate has a conflict.
  if (facts != nullptr && facts->conflict) {
    object.field("conflict", record_of(*facts->conflict, write_discovery_conflict));
  }
  // Written in both forms, unlike the other two facts. For a stored item it is false because there
  // are no facts to look at, so false does not tell there that names were compared.
  object.field("name_conflict", facts != nullptr && facts->name_conflict);
  if (facts != nullptr && facts->content_read_issue) {
    object.field("contentReadIssue",
                 record_of(*facts->content_read_issue, write_content_read_issue));
  }
  return object.finish();
}

// The source's own keys up to `items`; `write_items` writes the list. A snapshot's source adds
// the count of its items in the library that it no longer lists, when there are any.
template <typename WriteItems>
json::Status write_source_fields(std::string& out, const persistence::StoredSource& source,
                                 WriteItems write_items, std::uint64_t absent_managed_count = 0) {
  // write_items receives the output string and has to write the complete array, brackets included,
  // as its text becomes the value of items. This is how one function serves two kinds of list.
  json::ObjectWriter object(out);
  object.field("id", source.id)
      .field("provider_id", source.provider_id)
      .field("provider_key", source.provider_key)
      .field("name", source.name)
      .field("locator", source.locator)
      .field("revision", source.revision)
      .field("provider_state", source.provider_state)
      .field("metadata", source.metadata);
  // A source without a portable configuration has no such key, whereas the two last_error keys
  // below are handed to the writer for every source.
  if (source.portable_configuration) {
    object.field("portable_configuration",
                 record_of(*source.portable_configuration, write_portable_source_configuration));
  }
  object.field("status", persistence::source_status_text(source.status))
      .field("last_error_code", source.last_error_code)
      .field("last_error_message", source.last_error_message)
      .field("items", written(write_items));
  // Zero leaves out the key, and zero is also the default argument, so stored sources never show
  // it. A count of 2 is written as 2; a reader should take a missing key as none.
  if (absent_managed_count > 0) object.field("absent_managed_count", absent_managed_count);
  return object.finish();
}

}  // namespace

json::Status write_content_read_issue(std::string& out, const discovery::ContentReadIssue& issue) {
  return json::ObjectWriter(out)
      .field("code", issue.code)
      .field("retryable", issue.retryable)
      .finish();
}

json::Status write_discovery_conflict(std::string& out,
                                      const discovery::DiscoveryConflict& conflict) {
  json::ObjectWriter object(out);
  object.field("itemId", conflict.item_id)
      .field("candidateName", conflict.candidate_name)
      .field("candidateHash", conflict.candidate_hash)
      .field("existing", record_of(conflict.existing, write_center_snapshot));
  // The relation may be unset, and then the conflict still names the candidate and the existing
  // entry but has no relation key. The test also guards the dereference.
  if (conflict.relation) {
    object.field("relation", discovery::conflict_relation_text(*conflict.relation));
  }
  return object.finish();
}

// Without facts the output has name_conflict false and neither conflict nor contentReadIssue.
json::Status write_stored_item(std::string& out, const persistence::StoredItem& item) {
  return write_item_fields(out, item, nullptr);
}

// Passes the item for the stored keys and the candidate itself for the computed facts, so both
// come from the same object.
json::Status write_candidate_item(std::string& out, const discovery::CandidateItem& candidate) {
  return write_item_fields(out, candidate.item, &candidate);
}

// Lists the source's own items in their stored form and leaves the absent count at its default.
json::Status write_source_record(std::string& out, const persistence::StoredSource& source) {
  return write_source_fields(out, source, [&source](std::string& items) {
    return json::write_list(items, source.items, write_stored_item);
  });
}

// The list is taken from the entry's candidates; the items inside entry.source are not written. An
// entry with three candidates and an absent count of 2 gives three items and absent_managed_count
// 2.
json::Status write_snapshot_source(std::string& out, const discovery::SnapshotSource& entry) {
  return write_source_fields(
      out, entry.source,
      [&entry](std::string& items) {
        return json::write_list(items, entry.candidates, write_candidate_item);
      },
      entry.absent_managed_count);
}

namespace {

json::Status write_update_counts(std::string& out, const discovery::MemberVersionCounts& counts) {
  return json::ObjectWriter(out)
      .field("added", counts.added)
      .field("updated", counts.updated)
      .field("deleted", counts.deleted)
      .finish();
}

// The cast gives the writer one fixed unsigned type whatever integer type the index has.
// write_failed_source_input does the same, so both lists show the index alike.
json::Status write_added_source(std::string& out,
                                const discovery::AddSourcesResult::Succeeded& added) {
  return json::ObjectWriter(out)
      .field("index", static_cast<std::uint64_t>(added.index))
      .field("sourceId", added.source_id)
      .finish();
}

json::Status write_failed_source_input(std::string& out,
                                       const discovery::AddSourcesResult::Failed& failed) {
  return json::ObjectWriter(out)
      .field("index", static_cast<std::uint64_t>(failed.index))
      .field("error", record_of(failed.error, write_source_provider_error))
      .finish();
}

}  // namespace

// Used both for the batch result and for the list of update results, so a change to its keys
// reaches the two responses.
json::Status write_source_update(std::string& out, const discovery::SourceMemberUpdate& update) {
  return json::ObjectWriter(out)
      .field("sourceId", update.source_id)
      .field("revision", update.revision)
      .field("counts", optional_record_of(update.counts, write_update_counts))
      .finish();
}

Body source_batch_result_to_json_response(const discovery::SourceBatchResult& result) {
  return write_body([&result](std::string& out) {
    json::ObjectWriter object(out);
    object.field("processed", result.processed)
        .list("diagnostics", result.diagnostics, write_source_provider_error)
        .field("cancelled", result.cancelled);
    // updates appears only when there is at least one, while processed, diagnostics and cancelled
    // are written for every batch. A reader must not rely on the key being there.
    if (!result.updates.empty()) {
      object.list("updates", result.updates, write_source_update);
    }
    return object.finish();
  });
}

// Inputs that failed do not turn the whole answer into an error: they are listed with their index
// and error beside those that succeeded, and both lists are written each time.
Body add_sources_result_to_json_response(const discovery::AddSourcesResult& result) {
  return write_body([&result](std::string& out) {
    return json::ObjectWriter(out)
        .list("succeeded", result.succeeded, write_added_source)
        .list("failed", result.failed, write_failed_source_input)
        .finish();
  });
}

// The body holds the diagnostics and nothing else; no key states which source was removed.
Body source_removal_to_json_response(
    const std::vector<content_contracts::SourceProviderError>& diagnostics) {
  return write_body([&diagnostics](std::string& out) {
    return json::ObjectWriter(out)
        .list("diagnostics", diagnostics, write_source_provider_error)
        .finish();
  });
}

// A bare array, without the object that the batch result puts around its updates.
Body source_update_results_to_json_response(
    const std::vector<discovery::SourceMemberUpdate>& updates) {
  return write_body(
      [&updates](std::string& out) { return json::write_list(out, updates, write_source_update); });
}

Body source_directory_to_json_response(const discovery::PreparedDirectory& directory) {
  // The folder is written as plain text: it was made by the service and cannot fail.
  return write_body([&directory](std::string& out) {
    return json::ObjectWriter(out)
        .field("path", directory.path)
        .field("revision", directory.revision)
        .finish();
  });
}

// Providers go out in the order of the vector. Each carries its tabOrder, but no sorting by it
// happens here.
Body source_providers_to_json_response(
    const std::vector<ext::SourceProviderDescriptor>& providers) {
  return write_body([&providers](std::string& out) {
    return json::write_list(out, providers, write_source_provider_descriptor);
  });
}

}  // namespace corvane::shell::wire
