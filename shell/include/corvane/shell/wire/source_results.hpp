// The source providers and the portable form of a source, in their wire forms: the provider
// descriptor (its two optional groups first), the portable configuration with its locator, and
// the answer of `source_providers`. None of them holds a path, so they always write.
// Plain functions; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell::wire {

json::Status write_source_provider_descriptor(
    std::string& out, const extension_runtime::SourceProviderDescriptor& descriptor);
json::Status write_source_presentation(std::string& out,
                                       const extension_runtime::SourcePresentation& presentation);
json::Status write_source_input_form(std::string& out,
                                     const extension_runtime::SourceInputForm& form);
json::Status write_portable_locator(std::string& out,
                                    const content_contracts::PortableLocator& locator);
json::Status write_portable_source_configuration(
    std::string& out, const content_contracts::PortableSourceConfiguration& configuration);

// The descriptors in the order the service hands them over; `[]` when there is none. The
// caller has already put the public message of each availability code in place.
Body source_providers_to_json_response(
    const std::vector<extension_runtime::SourceProviderDescriptor>& providers);

}  // namespace corvane::shell::wire
