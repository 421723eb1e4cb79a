// The manifest "extension.toml" of an extension package: its decoded form, the decoder and the
// rules an installable package's manifest must pass. Pure functions over values.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/contracts/permission.hpp"
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"

namespace corvane::extension_runtime {

inline constexpr std::string_view k_manifest_file_name = "extension.toml";
inline constexpr std::string_view k_component_file_name = "extension.wasm";
inline constexpr std::string_view k_capability_agent = "agent.v1";
inline constexpr std::string_view k_capability_source_provider = "source-provider.v1";
// The platform word this build requires in a manifest's `platforms`.
inline constexpr std::string_view k_supported_platform = "linux";

struct ExtensionManifest {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string version;
  std::string publisher;
  std::uint32_t api_major = 0;
  std::vector<std::string> platforms;
  std::vector<std::string> capabilities;
  std::vector<Permission> permissions;  // document order, repeats kept
  std::string agent_id;
  std::string cli_program;
  std::string skill_root;
  std::vector<std::string> subagent_roots;
  std::map<std::string, std::vector<std::string>> subagent_shared_config;
  std::optional<std::string> provider_id;
  std::optional<std::string> source_descriptor_json;
  std::vector<std::string> file_source_roots;
  std::vector<std::string> history_file_roots;
  std::vector<std::string> history_sqlite_roots;

  friend bool operator==(const ExtensionManifest&, const ExtensionManifest&) = default;
};

// A decoding failure: `text` is the full report (position header, source line, carets, message).
struct TomlDecodeError {
  std::string message;
  std::string text;
};

std::expected<ExtensionManifest, TomlDecodeError> parse_extension_manifest(std::string_view text);

// Checks the document rules in order; the error is the message of the first rule that fails.
base::MessageResult<void> validate_extension_manifest(const ExtensionManifest& manifest);

// The descriptor a source extension's manifest embeds, decoded with the availability the host
// gives it (available); the error is the first broken rule's message.
base::MessageResult<SourceProviderDescriptor> validate_source_descriptor(
    const ExtensionManifest& manifest);

PermissionSet permission_set_from_manifest(const ExtensionManifest& manifest);

// Plain relative path below home: "/" and "\" separate; no prefix, no leading separator, no
// ".." part, no leading "." part.
bool is_plain_relative_path(std::string_view path);
// Whether `path` starts with `prefix`, part by part (case-sensitive).
bool path_starts_with(std::string_view path, std::string_view prefix);
// Lowercase words of "a"-"z", "0"-"9" and "-" joined by ".", at most 128 bytes.
bool is_valid_extension_id(std::string_view id);

}  // namespace corvane::extension_runtime
