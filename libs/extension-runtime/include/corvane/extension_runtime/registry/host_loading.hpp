// The registry's loaders bound to the extension host: agent extensions become `ExtensionAgent`s
// and source-provider extensions `SourceComponent`s, with the built-in components and images
// of this program and the registry's own descriptor rules. Runtime assembly calls these; tests
// of the registry alone can pass their own preparers instead.
#pragma once

#include <filesystem>
#include <memory>

#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/adapter/source_component.hpp"
#include "corvane/extension_runtime/registry/extension_loading.hpp"
#include "corvane/extension_runtime/registry/package_installation.hpp"

namespace corvane::extension_runtime {

using SharedSourceComponent = std::shared_ptr<const adapter::SourceComponent>;

// The built-in artefacts as the host looks them up.
adapter::AgentLoadOptions bundled_agent_load_options();
adapter::SourceLoadOptions bundled_source_load_options();

ExtensionPreparer<adapter::ExtensionAgent> agent_extension_preparer(
    adapter::AgentLoadOptions options = bundled_agent_load_options());
ExtensionPreparer<SharedSourceComponent> source_extension_preparer(
    adapter::SourceLoadOptions options = bundled_source_load_options());
// The install preview's check: the source component read and compiled, never run.
SourceComponentCheck source_component_check(
    adapter::SourceLoadOptions options = bundled_source_load_options());
// The install commit's trial: the source component prepared once and dropped.
SourceTrialPreparer source_trial_preparer(
    adapter::SourceLoadOptions options = bundled_source_load_options());

LoadedExtensions<adapter::ExtensionAgent> load_agent_extensions(ExtensionRegistry& registry,
                                                                const std::filesystem::path& home);
LoadedExtensions<SharedSourceComponent> load_source_extensions(ExtensionRegistry& registry,
                                                               const std::filesystem::path& home);

}  // namespace corvane::extension_runtime
