#include "corvane/source_providers/wasm_source/source_extension.hpp"

#include <utility>

namespace corvane::source_providers {

namespace adapter = extension_runtime::adapter;

ComponentSourceExtension::ComponentSourceExtension(
    std::shared_ptr<const adapter::SourceComponent> component)
    : component_(std::move(component)) {}

base::MessageResult<std::string> ComponentSourceExtension::call(std::string_view operation,
                                                                std::string_view input) const {
  return adapter::call_source_provider_operation(*component_, operation, input);
}

base::MessageResult<std::string> ComponentSourceExtension::call_plan_refresh_without_files(
    std::string_view input) const {
  return adapter::call_source_plan_refresh(*component_, input);
}

bool ComponentSourceExtension::allows_path(const std::filesystem::path& path) const {
  return adapter::source_extension_allows_path(*component_, path);
}

}  // namespace corvane::source_providers
