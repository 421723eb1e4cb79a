// The portable record of a source (where it lives in a form that moves between devices, and its
// provider configuration), and the copies between a source object and its configuration.
//
// Plain values. The JSON forms belong to the stored records and the snapshot format.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "corvane/json/value.hpp"

namespace corvane::content_contracts {

struct PortableLocator {
  struct HomeRelative {
    std::string path;
    friend bool operator==(const HomeRelative&, const HomeRelative&) = default;
  };
  struct OriginalAbsolute {
    std::string platform;
    std::string path;
    friend bool operator==(const OriginalAbsolute&, const OriginalAbsolute&) = default;
  };
  struct Remote {
    std::string address;
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  struct ProviderResource {
    std::string key;
    friend bool operator==(const ProviderResource&, const ProviderResource&) = default;
  };

  std::variant<HomeRelative, OriginalAbsolute, Remote, ProviderResource> value;

  friend bool operator==(const PortableLocator&, const PortableLocator&) = default;
};

struct PortableSourceConfiguration {
  std::uint32_t configuration_version = 0;
  PortableLocator locator;
  json::Object configuration;

  friend bool operator==(const PortableSourceConfiguration&,
                         const PortableSourceConfiguration&) = default;
};

struct SourceObject {
  std::string provider_id;
  std::string name;
  std::uint32_t configuration_version = 0;
  PortableLocator locator;
  json::Object configuration;

  friend bool operator==(const SourceObject&, const SourceObject&) = default;
};

// The portable part of a source object, as a new value.
PortableSourceConfiguration clone_portable_configuration(const SourceObject& source);
// A source object from a configuration (copied), a provider id and a name; no check.
SourceObject portable_source_object(const PortableSourceConfiguration& configuration,
                                    std::string provider_id, std::string name);

}  // namespace corvane::content_contracts
