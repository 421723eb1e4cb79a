// The source-provider descriptor: how a source provider presents itself and what it can do, as
// a source-provider extension declares it (with the availability the host adds). Decoding is a
// pure function over an already parsed JSON value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"

namespace corvane::extension_runtime {

enum class SourceDiscoveryMode : std::uint8_t { enumerated, configured };
enum class SourceDiscoveryScope : std::uint8_t { all, directory };
enum class SourceRefreshScope : std::uint8_t { provider, source };
enum class SourceManagementCapability : std::uint8_t {
  local_directory,
  description_input,
  remote_address,
  member_versions,
};
enum class EmptySourceVisibility : std::uint8_t { hidden, hidden_always, visible };
enum class SourceInputFieldKind : std::uint8_t { text, url, select, boolean };
enum class SourceInputFieldCardinality : std::uint8_t { single, multiple };
enum class ContentKind : std::uint8_t { skill };

struct SourcePresentation {
  std::optional<std::string> icon;
  std::optional<std::string> note_key;
  std::optional<std::string> refresh_label_key;
  std::optional<std::string> refresh_all_label_key;
  std::optional<std::string> refresh_description_key;
  std::optional<std::string> add_label_key;
  std::optional<std::string> add_description_key;
  bool refresh_all_sources = false;
  std::optional<std::string> discover_all_label_key;
  std::optional<std::string> discover_directory_label_key;
  EmptySourceVisibility empty_source_visibility = EmptySourceVisibility::hidden;

  friend bool operator==(const SourcePresentation&, const SourcePresentation&) = default;
};

struct SourceInputOption {
  std::string value;
  std::string label;
  std::optional<std::string> label_key;

  friend bool operator==(const SourceInputOption&, const SourceInputOption&) = default;
};

struct SourceInputField {
  std::string key;
  std::string label;
  std::optional<std::string> label_key;
  SourceInputFieldKind kind = SourceInputFieldKind::text;
  SourceInputFieldCardinality cardinality = SourceInputFieldCardinality::single;
  bool required = false;
  std::optional<std::string> default_value;
  std::vector<SourceInputOption> options;

  friend bool operator==(const SourceInputField&, const SourceInputField&) = default;
};

struct SourceInputForm {
  std::vector<SourceInputField> fields;

  friend bool operator==(const SourceInputForm&, const SourceInputForm&) = default;
};

struct SourceProviderAvailability {
  bool available = true;
  std::string code;  // set when unavailable
  std::string message;

  friend bool operator==(const SourceProviderAvailability&,
                         const SourceProviderAvailability&) = default;
};

struct SourceProviderDescriptor {
  // Declared order, repeats dropped; none differs from an empty set.
  std::optional<std::vector<SourceManagementCapability>> management_capabilities;
  std::optional<SourcePresentation> presentation;
  std::string id;
  std::string display_name;
  std::optional<std::string> display_name_key;
  bool tab_visible = false;
  std::uint16_t tab_order = 0;
  std::optional<std::string> display_group;
  SourceProviderAvailability availability;
  SourceDiscoveryMode discovery_mode = SourceDiscoveryMode::enumerated;
  std::vector<SourceDiscoveryScope> discovery_scopes;
  std::vector<SourceRefreshScope> refresh_scopes;
  bool removable = false;
  std::vector<ContentKind> supported_kinds;
  std::optional<SourceInputForm> add_form;

  friend bool operator==(const SourceProviderDescriptor&,
                         const SourceProviderDescriptor&) = default;
};

json::Status read_json(json::Reader& reader, SourcePresentation& out);
json::Status read_json(json::Reader& reader, SourceInputOption& out);
json::Status read_json(json::Reader& reader, SourceInputField& out);
json::Status read_json(json::Reader& reader, SourceInputForm& out);
json::Status read_json(json::Reader& reader, SourceProviderAvailability& out);
json::Status read_json(json::Reader& reader, SourceProviderDescriptor& out);

// One message line without position on failure.
base::MessageResult<SourceProviderDescriptor> source_provider_descriptor_from_value(
    const json::Value& value);

}  // namespace corvane::extension_runtime
