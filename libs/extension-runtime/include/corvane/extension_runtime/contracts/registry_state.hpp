// The extension registry file "registry.json": every known extension's record and the revision
// counter, with the reader and the byte-exact writer. Pure functions over values.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/contracts/permission.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::extension_runtime {

inline constexpr std::string_view k_registry_file_name = "registry.json";
inline constexpr std::string_view k_registry_lock_file_name = "registry.lock";
// The registry never reads more of the file than this.
inline constexpr std::size_t k_registry_file_limit = 4 * 1024 * 1024;

struct ExtensionRecord {
  std::string id;
  std::string capability = "agent.v1";
  std::string agent_id;
  std::optional<std::string> provider_id;
  std::optional<std::string> source_descriptor_json;
  std::string name;
  std::optional<std::string> description;
  std::string publisher;
  std::string version;
  std::string package_hash;
  std::string wasm_hash;
  bool bundled = false;
  bool enabled = false;
  bool removed = false;
  PermissionSet permissions;
  PermissionSet requested_permissions;
  std::optional<std::string> last_good_version;
  std::optional<std::string> last_good_hash;
  std::optional<std::string> last_good_package_hash;
  std::optional<std::string> diagnostic;

  bool active() const { return enabled && !removed; }

  friend bool operator==(const ExtensionRecord&, const ExtensionRecord&) = default;
};

struct RegistryState {
  std::uint64_t revision = 0;
  std::map<std::string, ExtensionRecord> records;  // by extension id, byte order

  friend bool operator==(const RegistryState&, const RegistryState&) = default;
};

json::Status read_json(json::Reader& reader, ExtensionRecord& out);
json::Status read_json(json::Reader& reader, RegistryState& out);

// The error text is the reader's message followed by " at line L column C".
base::MessageResult<RegistryState> deserialize_registry_state(std::string_view bytes);
base::MessageResult<ExtensionRecord> deserialize_extension_record(std::string_view bytes);
std::string serialize_registry_state(const RegistryState& state);

// The record of a built-in extension, built from its embedded manifest, component and package.
// The error text is "extension_state_invalid: " followed by the reason.
base::MessageResult<ExtensionRecord> built_in_extension_record(std::string_view extension_id,
                                                               std::string_view display_name,
                                                               std::string_view manifest_bytes,
                                                               std::string_view component_bytes,
                                                               std::string_view package_bytes);

inline constexpr std::string_view k_built_in_publisher = "Corvane";
inline constexpr std::string_view k_application_version = "0.2.51";

}  // namespace corvane::extension_runtime
