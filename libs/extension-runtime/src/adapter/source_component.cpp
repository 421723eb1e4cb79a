/*
 * Loads source provider extensions and runs their exports. Loading reads the descriptor from the
 * manifest, prepares the WebAssembly module, fixes the home, readable roots and grants in a
 * SourceComponent, and runs the "identity" export as a last test before handing the component out
 * as const. Later operations go through the same runner, which builds a new host state from the
 * component for each run.
 */
#include "corvane/extension_runtime/adapter/source_component.hpp"

#include <algorithm>

#include "corvane/base/try.hpp"
#include "corvane/extension_runtime/host/host_state.hpp"
#include "corvane/extension_runtime/host/source_host.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::extension_runtime::adapter {

namespace fs = std::filesystem;

namespace {

base::MessageResult<SourceProviderDescriptor> read_descriptor(const ExtensionManifest& manifest) {
  if (!manifest.source_descriptor_json) return std::unexpected("missing source descriptor");
  auto value = json::json_value_from_slice(*manifest.source_descriptor_json);
  if (!value) return std::unexpected(value.error().to_string());
  json::Object* object = value->if_object();
  if (object == nullptr) return std::unexpected("source descriptor must be an object");
  // Refusing the key first keeps the assignment below from silently replacing a value the manifest
  // supplied.
  if (object->contains("availability")) return std::unexpected("source availability is host-owned");
  object->insert_or_assign("availability", json::Value(json::Object{{"state", "available"}}));
  return source_provider_descriptor_from_value(*value);
}

// The component as the engine holds it: the built-in one only from the program's own bytes.
base::Result<std::shared_ptr<const engine::PreparedComponent>> compile_component(
    const ExtensionManifest& manifest, std::span<const std::uint8_t> wasm,
    const SourceLoadOptions& options) {
  // Only the built-in id goes on to the comparison below; any other id is prepared straight from
  // the given bytes.
  if (manifest.id != k_bundled_source_id) return engine::PreparedComponent::prepare(wasm);
  auto bundled =
      options.bundled_wasm ? options.bundled_wasm(manifest.id) : program_bundled_wasm(manifest.id);
  // The four-iterator form of std::equal compares lengths as well, so a truncated or extended
  // module fails just as a changed byte does. Having no bundled copy counts as a mismatch.
  if (!bundled || !std::equal(bundled->begin(), bundled->end(), wasm.begin(), wasm.end()))
    return std::unexpected(base::Error{"", std::string(k_bundled_wasm_mismatch)});
  // The image is looked up by id and not derived from wasm, so it may stand in for the module only
  // once the bytes above have matched. Without an image the module is prepared from its bytes.
  auto image = options.bundled_precompiled ? options.bundled_precompiled(manifest.id)
                                           : program_bundled_precompiled(manifest.id);
  return image ? engine::PreparedComponent::load_image(*image)
               : engine::PreparedComponent::prepare(wasm);
}

base::MessageResult<SourceProviderDescriptor> checked_descriptor(const ExtensionManifest& manifest,
                                                                 const SourceLoadOptions& options) {
  // A validator in the options replaces read_descriptor entirely, including its rule on
  // availability. Failures from either get the same prefix.
  auto descriptor = options.validate_descriptor ? options.validate_descriptor(manifest)
                                                : read_descriptor(manifest);
  if (!descriptor) return std::unexpected("invalid_manifest: " + descriptor.error());
  return descriptor;
}

}  // namespace

// Goes through the descriptor and preparation steps of a load and discards both results. No export
// is run, so a module that reports a different identity is found out only by
// prepare_source_component.
base::MessageResult<void> check_source_component(const ExtensionManifest& manifest,
                                                 std::span<const std::uint8_t> wasm,
                                                 const SourceLoadOptions& options) {
  CORVANE_TRY(checked_descriptor(manifest, options));
  auto prepared = compile_component(manifest, wasm, options);
  if (!prepared) return std::unexpected(prepared.error().message);
  return {};
}

std::span<const engine::WorldExport> source_world_exports() {
  using engine::ExportForm;
  // Static because the returned span does not own the array; an ordinary local would leave it
  // dangling.
  static const engine::WorldExport world[] = {
      {"identity", ExportForm::query},    {"normalize-input", ExportForm::request},
      {"plan-add", ExportForm::request},  {"plan-discover", ExportForm::request},
      {"plan-read", ExportForm::request}, {"plan-refresh", ExportForm::request},
  };
  return world;
}

base::MessageResult<std::shared_ptr<const SourceComponent>> prepare_source_component(
    ExtensionManifest manifest, std::span<const std::uint8_t> wasm, const fs::path& home,
    PermissionSet permissions, const SourceLoadOptions& options) {
  auto descriptor = checked_descriptor(manifest, options);
  if (!descriptor) return std::unexpected(descriptor.error());
  auto prepared = compile_component(manifest, wasm, options);
  if (!prepared) return std::unexpected(prepared.error().message);

  auto component = std::make_shared<SourceComponent>();
  component->descriptor = std::move(*descriptor);
  component->home = home;
  // Roots joined to a home that could not be made canonical stand for no canonical path: they
  // grant nothing for as long as the component is loaded, even once that folder is there.
  if (auto canonical = host::canonical_form(home)) {
    component->home = *canonical;
    for (const auto& root : manifest.file_source_roots)
      component->read_roots.push_back(component->home / root);
  }
  component->component = std::move(*prepared);
  component->file_grant = permissions.contains(Permission::file_sources);
  component->git_grant = permissions.contains(Permission::git_sources);
  // Moved only now, because the descriptor, the preparation and the read roots above all read from
  // manifest.
  component->manifest = std::move(manifest);

  // The module must report exactly the id its descriptor declares. A component whose run fails or
  // whose id differs is dropped here and never reaches a caller.
  auto identity = run_source_export(*component, "identity", "", component->file_grant);
  if (!identity) return std::unexpected(identity.error());
  if (*identity != component->descriptor.id)
    return std::unexpected(std::string(k_source_identity_differs));
  return std::shared_ptr<const SourceComponent>(std::move(component));
}

// The read grant is a parameter of its own, not taken from the component, so that a caller can run
// an operation with less than the component was granted.
base::MessageResult<std::string> run_source_export(const SourceComponent& component,
                                                   std::string_view operation,
                                                   std::string_view input, bool read_grant,
                                                   const engine::RunLimits& limits) {
  // Made anew for each run, so nothing a run leaves in it reaches the next. The callback below
  // captures the pointer by value and so keeps the state alive for as long as the callback exists.
  auto state = std::make_shared<host::SourceHostState>();
  state->roots = component.read_roots;
  state->read_granted = read_grant;
  engine::ExportRun run{source_world_exports(), operation, input,
                        [state](platform::wasm::Linker& linker) {
                          return host::add_source_host_to_linker(linker, state);
                        },
                        limits,
                        {}};
  auto outcome = engine::run_export(component.component, run);
  // Failure comes in two layers: run_export itself may fail, or it may give an outcome other than
  // succeeded whose text holds the reason. Both reach the caller as a plain message.
  if (!outcome) return std::unexpected(outcome.error().message);
  if (outcome->kind == engine::OutcomeKind::succeeded) return std::move(outcome->text);
  return std::unexpected(std::move(outcome->text));
}

base::MessageResult<std::string> call_source_provider_operation(const SourceComponent& component,
                                                                std::string_view operation,
                                                                std::string_view input) {
  return run_source_export(component, operation, input, component.file_grant);
}

// Runs with reading switched off even when the component holds the file grant; the roots are still
// passed along, but read_granted is false.
base::MessageResult<std::string> call_source_plan_refresh(const SourceComponent& component,
                                                          std::string_view input) {
  return run_source_export(component, "plan-refresh", input, false);
}

// The path is compared as given with roots built on the canonical home, so one spelled through a
// link to that home need not match.
bool source_extension_allows_path(const SourceComponent& component, const fs::path& path) {
  return component.file_grant && host::lies_under_any(path, component.read_roots);
}

}  // namespace corvane::extension_runtime::adapter
