// The extensions page: the registry's view, the changes of one extension (enabled, granted,
// removed, a built-in brought back) and installing a package, previewed and then committed with
// the permissions the user granted.
//
// Every one of them waits for "registry.lock", which another process may hold, so all run on the
// blocking pool and that wait is bounded; the event thread is never held up by the registry.
#include <array>

#include "corvane/shell/commands/async_commands.hpp"
#include "corvane/shell/commands/command_rows.hpp"
#include "corvane/shell/wire/extension_requests.hpp"
#include "corvane/shell/wire/extension_results.hpp"

namespace corvane::shell::commands {
namespace {

using bootstrap::DesktopRuntime;
using bootstrap::ExtensionChangeResult;
using bootstrap::ExtensionSnapshot;
using bootstrap::ServiceError;
namespace ext = extension_runtime;

wire::Body write_snapshot(ExtensionSnapshot& snapshot) {
  return wire::extension_registry_view_to_json_response(snapshot);
}

// A change answers the view after it. When that view could not be read with the change, it is
// read once more, so the page learns why it cannot redraw; the change itself stays made.
std::expected<ExtensionSnapshot, ServiceError> view_after(
    const DesktopRuntime& runtime, std::expected<ExtensionChangeResult, ServiceError> changed) {
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (changed->snapshot) return std::move(*changed->snapshot);
  return runtime.extension_snapshot();
}

void extension_snapshot(const CommandContext& context) {
  run_facade_command<ExtensionSnapshot>(
      context, [](const DesktopRuntime& runtime) { return runtime.extension_snapshot(); },
      write_snapshot);
}

void set_extension_enabled(const CommandContext& context, std::string id, bool enabled,
                           std::uint64_t revision) {
  run_facade_command<ExtensionSnapshot>(
      context,
      [id = std::move(id), enabled, revision](const DesktopRuntime& runtime) {
        return view_after(runtime, runtime.set_extension_enabled(id, enabled, revision));
      },
      write_snapshot);
}

void grant_extension(const CommandContext& context, std::string id, ext::PermissionSet granted,
                     std::uint64_t revision) {
  run_facade_command<ExtensionSnapshot>(
      context,
      [id = std::move(id), granted = std::move(granted), revision](const DesktopRuntime& runtime) {
        return view_after(runtime, runtime.grant_extension(id, granted, revision));
      },
      write_snapshot);
}

// A change of one extension that needs nothing but its id and the registry's revision:
// removing it, or putting back the version it was built with.
using ExtensionStep = std::expected<ExtensionChangeResult, ServiceError> (DesktopRuntime::*)(
    const std::string&, std::uint64_t) const;

template <ExtensionStep Step>
void change_extension(const CommandContext& context, std::string id, std::uint64_t revision) {
  run_facade_command<ExtensionSnapshot>(
      context,
      [id = std::move(id), revision](const DesktopRuntime& runtime) {
        return view_after(runtime, (runtime.*Step)(id, revision));
      },
      write_snapshot);
}

// The token binds the path exactly as the page sent it.
void preview_extension_install(const CommandContext& context, std::string path) {
  run_facade_command<ext::InstallPreview>(
      context,
      [path = std::move(path)](const DesktopRuntime& runtime) {
        return runtime.preview_extension_install(path);
      },
      writer<ext::InstallPreview>(wire::install_preview_to_json_response));
}

void commit_extension_install(const CommandContext& context, std::string path,
                              ext::InstallPreview preview, ext::PermissionSet granted) {
  run_facade_command<ExtensionSnapshot>(
      context,
      [path = std::move(path), preview = std::move(preview),
       granted = std::move(granted)](const DesktopRuntime& runtime) {
        return view_after(runtime, runtime.commit_extension_install(path, preview, granted));
      },
      write_snapshot);
}

constexpr auto k_granted =
    wire::decoded<ArgType::text_list, wire::granted_permissions_from_value>("granted");
constexpr auto k_set_extension_enabled =
    wire::params(wire::text("id"), wire::flag("enabled"), wire::whole_number("revision"));
constexpr auto k_grant_extension =
    wire::params(wire::text("id"), k_granted, wire::whole_number("revision"));
constexpr auto k_id_revision = wire::params(wire::text("id"), wire::whole_number("revision"));
constexpr auto k_path = wire::params(wire::path("path"));
constexpr auto k_commit_extension_install = wire::params(
    wire::path("path"), wire::record<wire::install_preview_from_value>("preview", "InstallPreview"),
    k_granted);

constexpr std::array k_extension_commands{
    command<k_no_arguments, extension_snapshot>("extension_snapshot", k_gate),
    command<k_set_extension_enabled, set_extension_enabled>("set_extension_enabled", k_gate),
    command<k_grant_extension, grant_extension>("grant_extension", k_gate),
    command<k_id_revision, change_extension<&DesktopRuntime::remove_extension>>("remove_extension",
                                                                                k_gate),
    command<k_id_revision, change_extension<&DesktopRuntime::restore_bundled_extension>>(
        "restore_bundled_extension", k_gate),
    command<k_path, preview_extension_install>("preview_extension_install", k_gate),
    command<k_commit_extension_install, commit_extension_install>("commit_extension_install",
                                                                  k_gate),
};

}  // namespace

std::span<const CommandSpec> extension_commands() { return k_extension_commands; }

}  // namespace corvane::shell::commands
