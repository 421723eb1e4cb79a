#include "corvane/extension_runtime/engine/agent_component.hpp"

#include "corvane/extension_runtime/host/agent_host.hpp"

namespace corvane::extension_runtime::engine {

std::span<const WorldExport> agent_world_exports() {
  static const WorldExport world[] = {
      {"cli-candidates", ExportForm::query},           {"identity", ExportForm::query},
      {"invocation-compatibility", ExportForm::query}, {"invocation-descriptor", ExportForm::query},
      {"invocation-plan", ExportForm::request},        {"locate-history", ExportForm::request},
      {"parse-result", ExportForm::request},           {"reserved-arguments", ExportForm::query},
      {"safety-probe", ExportForm::request},           {"skill-sources", ExportForm::request},
      {"skill-target", ExportForm::request},           {"subagent-capability", ExportForm::query},
      {"subagent-plan", ExportForm::request},          {"verify-safety-probe", ExportForm::request},
  };
  return world;
}

base::Result<std::shared_ptr<const AgentComponent>> prepare_agent_component(
    std::span<const std::uint8_t> wasm, std::string_view home, PermissionSet permissions,
    host::AgentRoots roots, std::vector<std::filesystem::path> plugin_roots, bool built_in,
    std::optional<std::span<const std::uint8_t>> image, host::ProgramLookup program_lookup) {
  auto prepared = image ? PreparedComponent::load_image(*image) : PreparedComponent::prepare(wasm);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto component = std::make_shared<AgentComponent>();
  component->home = std::filesystem::path(std::string(home));
  component->plugin_roots = std::move(plugin_roots);
  component->roots = std::move(roots);
  component->component = std::move(*prepared);
  component->permissions = permissions;
  component->built_in = built_in;
  component->program_lookup = std::move(program_lookup);
  return std::shared_ptr<const AgentComponent>(std::move(component));
}

base::Result<AgentExportOutcome> run_agent_export(
    const std::shared_ptr<const AgentComponent>& component, std::string_view operation,
    std::string_view input, const RunLimits& limits) {
  // Hold the component for the whole run, whatever the caller does with its reference.
  std::shared_ptr<const AgentComponent> held = component;
  auto state = std::make_shared<host::ExtensionHostState>();
  state->home = held->home;
  state->plugin_roots = held->plugin_roots;
  state->roots = held->roots;
  state->operation = std::string(operation);
  state->permissions = held->permissions;
  state->built_in = held->built_in;
  state->program_lookup = held->program_lookup;
  ExportRun run{agent_world_exports(), operation, input,
                [state](platform::wasm::Linker& linker) {
                  return host::add_extension_host_to_linker(linker, state);
                },
                limits};
  return run_export(held->component, run);
}

}  // namespace corvane::extension_runtime::engine
