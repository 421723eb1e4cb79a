/*
 * Reads the description of a source provider, with its forms, presentation and availability, from
 * JSON. Name tables link JSON names to enumerators, and small factory functions turn a table into
 * a reader that the record definitions can take for a field. Each read_json works on a local
 * object and hands it over only on success, so nested failures leave the caller's object
 * unchanged. The entry point at the end reads from a value already parsed and adjusts the wording
 * of one kind of error.
 */
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"

#include <array>

#include "corvane/json/describe.hpp"
#include "corvane/json/record.hpp"

namespace corvane::extension_runtime {
namespace {

// Descriptor values arrive as a parsed tree, so an enumeration is judged on the whole value: a
// name, or an object whose one member is a name with null.
template <typename E, std::size_t N>
json::Status read_enum_value(json::Reader& reader, E& out,
                             const std::array<json::EnumName<E>, N>& table) {
  // The whole value is consumed before it is judged, since both accepted shapes need a look at its
  // type. The text form is "url" and the object form is {"url": null}; both select the same
  // enumerator.
  json::Value value = CORVANE_TRY(reader.read_value(json::ValueOptions::lenient()));
  // The names are gathered only for the unknown-variant message at the end.
  std::vector<std::string_view> names;
  for (const auto& entry : table) names.push_back(entry.name);
  const std::string* name = value.if_string();
  if (const json::Object* object = value.if_object()) {
    // An empty object and one with two members fail alike, before any key is looked at.
    if (object->size() != 1) {
      return std::unexpected(json::detail::invalid_value("map", "map with a single key"));
    }
    const json::Member& member = *object->begin();
    if (!member.value.is_null()) {
      return std::unexpected(
          json::detail::invalid_type(json::detail::describe_value(member.value), "unit"));
    }
    // From here the object form is handled like plain text. The pointer refers into value, which
    // lives until the function returns.
    name = &member.key;
  }
  // Still null only if the value was neither text nor an object, for example a number, a boolean,
  // an array or null.
  if (name == nullptr) {
    return std::unexpected(
        json::detail::invalid_type(json::detail::describe_value(value), "string or map"));
  }
  for (const auto& entry : table) {
    if (entry.name == *name) {
      out = entry.value;
      return {};
    }
  }
  return std::unexpected(json::detail::unknown_variant(*name, names));
}

constexpr std::array<json::EnumName<SourceDiscoveryMode>, 2> k_modes = {{
    {"enumerated", SourceDiscoveryMode::enumerated},
    {"configured", SourceDiscoveryMode::configured},
}};
constexpr std::array<json::EnumName<SourceDiscoveryScope>, 2> k_discovery_scopes = {{
    {"all", SourceDiscoveryScope::all},
    {"directory", SourceDiscoveryScope::directory},
}};
constexpr std::array<json::EnumName<SourceRefreshScope>, 2> k_refresh_scopes = {{
    {"provider", SourceRefreshScope::provider},
    {"source", SourceRefreshScope::source},
}};
// The enumerators listed here are also used as indexes by read_capability_set, so a new capability
// means enlarging its array as well as this table.
constexpr std::array<json::EnumName<SourceManagementCapability>, 4> k_capabilities = {{
    {"local_directory", SourceManagementCapability::local_directory},
    {"description_input", SourceManagementCapability::description_input},
    {"remote_address", SourceManagementCapability::remote_address},
    {"member_versions", SourceManagementCapability::member_versions},
}};
constexpr std::array<json::EnumName<EmptySourceVisibility>, 3> k_visibility = {{
    {"hidden", EmptySourceVisibility::hidden},
    {"hidden_always", EmptySourceVisibility::hidden_always},
    {"visible", EmptySourceVisibility::visible},
}};
constexpr std::array<json::EnumName<SourceInputFieldKind>, 4> k_field_kinds = {{
    {"text", SourceInputFieldKind::text},
    {"url", SourceInputFieldKind::url},
    {"select", SourceInputFieldKind::select},
    {"boolean", SourceInputFieldKind::boolean},
}};
constexpr std::array<json::EnumName<SourceInputFieldCardinality>, 2> k_cardinalities = {{
    {"single", SourceInputFieldCardinality::single},
    {"multiple", SourceInputFieldCardinality::multiple},
}};
constexpr std::array<json::EnumName<ContentKind>, 1> k_kinds = {{{"skill", ContentKind::skill}}};

// The returned reader holds a reference to the table, not a copy. That works for the constexpr
// tables above, which exist for the whole run; a table local to a function would dangle once that
// function returned.
template <typename E, std::size_t N>
auto enum_reader(const std::array<json::EnumName<E>, N>& table) {
  return [&table](json::Reader& reader, E& out) { return read_enum_value(reader, out, table); };
}

// Keeps the order and the duplicates of the input, unlike read_capability_set. One bad element
// fails the list, and out is replaced only after the array has ended.
template <typename E, std::size_t N>
auto enum_list_reader(const std::array<json::EnumName<E>, N>& table) {
  return [&table](json::Reader& reader, std::vector<E>& out) -> json::Status {
    std::vector<E> list;
    CORVANE_TRY(reader.read_array("a sequence", [&](json::Reader& element) -> json::Status {
      E value{};
      CORVANE_TRY(read_enum_value(element, value, table));
      list.push_back(value);
      return {};
    }));
    out = std::move(list);
    return {};
  };
}

// Turns the list into a set: duplicates vanish and the result is in enumerator order. Elements
// with the values 3, 0, 3 come out as 0, 3, so two descriptors that differ only in order or
// repetition give the same list.
json::Status read_capability_set(json::Reader& reader,
                                 std::vector<SourceManagementCapability>& out) {
  std::vector<SourceManagementCapability> list;
  CORVANE_TRY(enum_list_reader(k_capabilities)(reader, list));
  // One slot for each capability, indexed by enumerator value. The values must stay below 4, as
  // the indexing has no bounds check.
  std::array<bool, 4> seen{};
  for (auto capability : list) seen[static_cast<std::size_t>(capability)] = true;
  out.clear();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i]) out.push_back(static_cast<SourceManagementCapability>(i));
  }
  return {};
}

// The limit handed to read_unsigned is the largest 16-bit value, which is what keeps the narrowing
// cast from dropping bits.
json::Status read_u16(json::Reader& reader, std::uint16_t& out) {
  out = static_cast<std::uint16_t>(CORVANE_TRY(reader.read_unsigned(65535, "u16")));
  return {};
}

}  // namespace

json::Status read_json(json::Reader& reader, SourcePresentation& out) {
  SourcePresentation p;
  // No field is required here, so an empty object is a valid presentation: no label keys,
  // refreshAllSources false and empty sources hidden.
  CORVANE_TRY(json::RecordReader("SourcePresentation")
                  .optional_defaulted("icon", p.icon)
                  .optional_defaulted("noteKey", p.note_key)
                  .optional_defaulted("refreshLabelKey", p.refresh_label_key)
                  .optional_defaulted("refreshAllLabelKey", p.refresh_all_label_key)
                  .optional_defaulted("refreshDescriptionKey", p.refresh_description_key)
                  .optional_defaulted("addLabelKey", p.add_label_key)
                  .optional_defaulted("addDescriptionKey", p.add_description_key)
                  .defaulted("refreshAllSources", p.refresh_all_sources, false)
                  .optional_defaulted("discoverAllLabelKey", p.discover_all_label_key)
                  .optional_defaulted("discoverDirectoryLabelKey", p.discover_directory_label_key)
                  .defaulted("emptySourceVisibility", p.empty_source_visibility,
                             EmptySourceVisibility::hidden, enum_reader(k_visibility))
                  .read(reader));
  out = std::move(p);
  return {};
}

json::Status read_json(json::Reader& reader, SourceInputOption& out) {
  SourceInputOption o;
  CORVANE_TRY(json::RecordReader("SourceInputOption")
                  .required("value", o.value)
                  .required("label", o.label)
                  .optional("labelKey", o.label_key)
                  .read(reader));
  out = std::move(o);
  return {};
}

json::Status read_json(json::Reader& reader, SourceInputField& out) {
  SourceInputField f;
  // The kind must be given, while a missing cardinality means a single value. The options list is
  // required for each kind of field, so a text field needs it too, though it may be empty.
  CORVANE_TRY(json::RecordReader("SourceInputField")
                  .required("key", f.key)
                  .required("label", f.label)
                  .optional("labelKey", f.label_key)
                  .required("kind", f.kind, enum_reader(k_field_kinds))
                  .defaulted("cardinality", f.cardinality, SourceInputFieldCardinality::single,
                             enum_reader(k_cardinalities))
                  .required("required", f.required)
                  .optional("defaultValue", f.default_value)
                  .required("options", f.options)
                  .read(reader));
  out = std::move(f);
  return {};
}

json::Status read_json(json::Reader& reader, SourceInputForm& out) {
  SourceInputForm form;
  CORVANE_TRY(json::RecordReader("SourceInputForm").required("fields", form.fields).read(reader));
  out = std::move(form);
  return {};
}

json::Status read_json(json::Reader& reader, SourceProviderAvailability& out) {
  // The order matters: the index of the matching state is what the callback and the final
  // comparison test, and 0 has to stay the available one.
  static constexpr std::array<std::string_view, 2> k_states = {"available", "unavailable"};
  SourceProviderAvailability availability;
  std::size_t variant = CORVANE_TRY(json::read_internally_tagged(
      reader, "SourceProviderAvailability", "state", k_states,
      [&](json::Reader& fields, std::size_t index) -> json::Status {
        // The available state carries no values: an object's other keys are ignored, but an
        // array may hold nothing after the state.
        if (index == 0) {
          return json::RecordReader("variant SourceProviderAvailability::Available").read(fields);
        }
        // Only the unavailable state has to explain itself, with both a code and a message. For
        // the available state these two keep their initial values.
        return json::RecordReader("variant SourceProviderAvailability::Unavailable")
            .required("code", availability.code)
            .required("message", availability.message)
            .read(fields);
      }));
  // Set from the matched state, so the flag cannot disagree with the text that was read.
  availability.available = variant == 0;
  out = std::move(availability);
  return {};
}

json::Status read_json(json::Reader& reader, SourceProviderDescriptor& out) {
  SourceProviderDescriptor d;
  CORVANE_TRY(json::RecordReader("SourceProviderDescriptor")
                  .custom(
                      "managementCapabilities", false,
                      [&d](json::Reader& field) -> json::Status {
                        // A null and a missing member both leave the capabilities unset, whereas
                        // an empty array gives a set with nothing in it. Code that uses the
                        // descriptor can therefore tell "not stated" from "none".
                        if (CORVANE_TRY(field.read_null())) {
                          d.management_capabilities.reset();
                          return {};
                        }
                        // Read into a separate list first, so the optional is filled only once the
                        // whole array has been accepted.
                        std::vector<SourceManagementCapability> set;
                        CORVANE_TRY(read_capability_set(field, set));
                        d.management_capabilities = std::move(set);
                        return {};
                      },
                      [&d] { d.management_capabilities.reset(); }, true)
                  .optional_defaulted("presentation", d.presentation)
                  .required("id", d.id)
                  .required("displayName", d.display_name)
                  .optional("displayNameKey", d.display_name_key)
                  .required("tabVisible", d.tab_visible)
                  .required("tabOrder", d.tab_order, read_u16)
                  .optional("displayGroup", d.display_group)
                  .required("availability", d.availability)
                  .required("discoveryMode", d.discovery_mode, enum_reader(k_modes))
                  .defaulted("discoveryScopes", d.discovery_scopes, {},
                             enum_list_reader(k_discovery_scopes))
                  .required("refreshScopes", d.refresh_scopes, enum_list_reader(k_refresh_scopes))
                  .required("removable", d.removable)
                  .required("supportedKinds", d.supported_kinds, enum_list_reader(k_kinds))
                  .optional("addForm", d.add_form)
                  .read(reader));
  out = std::move(d);
  return {};
}

base::MessageResult<SourceProviderDescriptor> source_provider_descriptor_from_value(
    const json::Value& value) {
  // Reading from a tree goes through the same read_json functions as reading from text, so the
  // same rules apply to both.
  auto descriptor = json::read_from_value<SourceProviderDescriptor>(value);
  if (!descriptor) {
    // The descriptor's messages name JSON null as "unit value".
    std::string message = descriptor.error().message;
    constexpr std::string_view k_null = "invalid type: null,";
    // Only a message that begins with this phrase is changed, and only its beginning: "invalid
    // type: null, expected u16" becomes "invalid type: unit value, expected u16". The same words
    // further on stay as they are.
    if (message.starts_with(k_null)) message.replace(0, k_null.size(), "invalid type: unit value,");
    return std::unexpected(std::move(message));
  }
  return std::move(*descriptor);
}

}  // namespace corvane::extension_runtime
