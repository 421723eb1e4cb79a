// PortableLocator: where a skill source lives, in a form that can move between devices; the
// "locator" of a portable source configuration. Internally tagged by "type": "homeRelative"
// {"path"}, "originalAbsolute" {"platform", "path"}, "remote" {"address"}, "providerResource"
// {"key"}; every variant refuses unknown keys, and every field is text (the paths stay text).
// Read from a parsed value: an object holding the tag, or an array whose first element is the
// tag. Pure functions; any thread.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "corvane/json/error.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::persistence {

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
  using Variant = std::variant<HomeRelative, OriginalAbsolute, Remote, ProviderResource>;

  Variant value;

  static json::Result<PortableLocator> deserialize_content(const json::Value& parsed);
  // The variant named by the first element and the remaining elements as a sequence.
  static json::Result<std::pair<std::size_t, BufferedContent>> tag_from_value_sequence(
      const json::Array& elements);

  static json::Result<PortableLocator> read_home_relative(const BufferedContent& content);
  static json::Result<PortableLocator> read_original_absolute(const BufferedContent& content);
  static json::Result<PortableLocator> read_remote(const BufferedContent& content);
  static json::Result<PortableLocator> read_provider_resource(const BufferedContent& content);

  // The object form: "type" and the variant's fields.
  json::Value to_value() const;

  friend bool operator==(const PortableLocator&, const PortableLocator&) = default;
};

}  // namespace corvane::persistence
