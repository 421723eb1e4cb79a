/*
 * Copies the version, locator and configuration out of a source object, and builds a source object
 * from such a copy under a provider id and name the caller supplies; the input stays unchanged.
 */
#include "corvane/content_contracts/portable_source.hpp"

namespace corvane::content_contracts {

PortableSourceConfiguration clone_portable_configuration(const SourceObject& source) {
  return PortableSourceConfiguration{source.configuration_version, source.locator,
                                     source.configuration};
}

SourceObject portable_source_object(const PortableSourceConfiguration& configuration,
                                    std::string provider_id, std::string name) {
  return SourceObject{std::move(provider_id), std::move(name), configuration.configuration_version,
                      configuration.locator, configuration.configuration};
}

}  // namespace corvane::content_contracts
