/*
 * Decodes extension install previews and granted permissions from JSON arguments. The readers
 * nest: a preview holds a manifest, a manifest holds a permission list, and each permission is
 * matched by name. The granted argument uses the same list reader, so it accepts the same names as
 * a manifest. The name table is built once and shared by all reads.
 */
#include "corvane/shell/wire/extension_requests.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/shell/wire/argument_reading.hpp"

namespace corvane::shell::wire {
namespace {

namespace ext = extension_runtime;

// Puts each name at the position of its numeric code, which is what lets read_permission turn a
// matched position back into a permission. The codes must therefore run from 0 to
// k_permission_count - 1 without gaps. The array holds views, so the texts from permission_name
// must live as long as the static table.
std::array<std::string_view, ext::k_permission_count> permission_names() {
  std::array<std::string_view, ext::k_permission_count> names{};
  for (std::size_t code = 0; code < names.size(); ++code) {
    names[code] = ext::permission_name(static_cast<ext::Permission>(code));
  }
  return names;
}

json::Status read_permission_list(json::Reader& reader, std::vector<ext::Permission>& out) {
  // Elements are appended below, so entries already in the vector would otherwise mix with the
  // ones read now.
  out.clear();
  return reader.read_array("a sequence", [&out](json::Reader& inner) -> json::Status {
    ext::Permission permission{};
    CORVANE_TRY(read_permission(inner, permission));
    out.push_back(permission);
    return {};
  });
}

}  // namespace

json::Status read_permission(json::Reader& reader, ext::Permission& out) {
  // Filled on the first call and kept for the rest of the run; the language makes sure that
  // concurrent first calls initialize it only once.
  static const auto names = permission_names();
  return enum_field<ext::Permission>(names)(reader, out);
}

json::Status read_extension_manifest(json::Reader& reader, ext::ExtensionManifest& out) {
  using Roots = std::vector<std::string>;
  // The third argument of a defaulted field is its fallback: without cli_program the manifest gets
  // an empty text, without subagent_roots an empty list. Keys are snake_case here and camelCase in
  // the surrounding preview. write_extension_manifest spells them the same way, so a key has to be
  // changed on both sides.
  return json::RecordReader("ExtensionManifest")
      .required("id", out.id)
      .required("name", out.name)
      .optional_defaulted("description", out.description)
      .required("version", out.version)
      .required("publisher", out.publisher)
      .required("api_major", out.api_major)
      .required("platforms", out.platforms)
      .required("capabilities", out.capabilities)
      .required("permissions", out.permissions, read_permission_list)
      .defaulted("agent_id", out.agent_id, std::string())
      .defaulted("cli_program", out.cli_program, std::string())
      .defaulted("skill_root", out.skill_root, std::string())
      .defaulted("subagent_roots", out.subagent_roots, Roots())
      .defaulted("subagent_shared_config", out.subagent_shared_config,
                 std::map<std::string, Roots>(), read_text_list_map)
      .optional_defaulted("provider_id", out.provider_id)
      .optional_defaulted("source_descriptor_json", out.source_descriptor_json)
      .defaulted("file_source_roots", out.file_source_roots, Roots())
      .defaulted("history_file_roots", out.history_file_roots, Roots())
      .defaulted("history_sqlite_roots", out.history_sqlite_roots, Roots())
      .read(reader);
}

json::Status read_install_preview(json::Reader& reader, ext::InstallPreview& out) {
  return json::RecordReader("InstallPreview")
      .required("manifest", out.manifest, read_extension_manifest)
      .required("packageHash", out.package_hash)
      .required("wasmHash", out.wasm_hash)
      .required("verifiedPublisher", out.verified_publisher)
      .required("token", out.token)
      .required("registryRevision", out.registry_revision)
      .read(reader);
}

json::Result<ext::InstallPreview> install_preview_from_value(const json::Value& value) {
  return read_argument_value<ext::InstallPreview>(value, read_install_preview);
}

json::Result<ext::PermissionSet> granted_permissions_from_value(const json::Value& value) {
  // The whole list is decoded before the set is formed, so one unknown name fails the argument and
  // no partial set comes out.
  std::vector<ext::Permission> permissions =
      CORVANE_TRY(read_argument_value<std::vector<ext::Permission>>(value, read_permission_list));
  return ext::permission_set_from_slice(permissions);
}

}  // namespace corvane::shell::wire
