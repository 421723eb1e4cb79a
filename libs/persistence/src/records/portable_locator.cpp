/*
 * Converts a PortableLocator, a union of four variants, between its C++ form and a JSON value
 * whose type member names the variant. Reading splits the tag from the other members, maps it to
 * an index and passes the rest to that variant's reader. Writing visits the held variant and puts
 * the tag first. The tag table's order links both directions.
 */
#include "corvane/persistence/records/portable_locator.hpp"

#include <array>
#include <string_view>

#include "corvane/json/describe.hpp"
#include "corvane/json/record.hpp"

namespace corvane::persistence {
namespace {

// Reading and writing use these by index, so the order must agree with the cases in read_tagged
// and the branches in portable_locator_to_value.
constexpr std::array<std::string_view, 4> k_tags = {"homeRelative", "originalAbsolute", "remote",
                                                    "providerResource"};

// Unknown fields are rejected in this and the other variant readers, which is why the type member
// has to be removed before they run.
json::Status read_json(json::Reader& reader, PortableLocator::HomeRelative& out) {
  return json::RecordReader("variant PortableLocator::HomeRelative", json::UnknownFields::reject)
      .required("path", out.path)
      .read(reader);
}

json::Status read_json(json::Reader& reader, PortableLocator::OriginalAbsolute& out) {
  return json::RecordReader("variant PortableLocator::OriginalAbsolute",
                            json::UnknownFields::reject)
      .required("platform", out.platform)
      .required("path", out.path)
      .read(reader);
}

json::Status read_json(json::Reader& reader, PortableLocator::Remote& out) {
  return json::RecordReader("variant PortableLocator::Remote", json::UnknownFields::reject)
      .required("address", out.address)
      .read(reader);
}

json::Status read_json(json::Reader& reader, PortableLocator::ProviderResource& out) {
  return json::RecordReader("variant PortableLocator::ProviderResource",
                            json::UnknownFields::reject)
      .required("key", out.key)
      .read(reader);
}

// Shared body of the four public variant readers. V selects the read_json overload, and the filled
// variant is then moved into a locator. The content must already be without its tag.
template <typename V>
json::Result<PortableLocator> read_variant(const BufferedContent& content) {
  json::Reader reader =
      json::Reader::from_value(content, json::SurplusElements::elements_in_sequence);
  V variant{};
  CORVANE_TRY(read_json(reader, variant));
  return PortableLocator{std::move(variant)};
}

// Gives the tag's position in k_tags, so "remote" becomes 2. A non-string tag is a type error and
// an unlisted name an unknown-variant error; matching is case-sensitive.
json::Result<std::size_t> tag_index(const json::Value& tag) {
  const std::string* name = tag.if_string();
  if (name == nullptr) {
    json::Reader reader = json::Reader::from_value(tag);
    return std::unexpected(reader.invalid_type_here("variant identifier"));
  }
  for (std::size_t i = 0; i < k_tags.size(); ++i) {
    if (k_tags[i] == *name) return i;
  }
  return std::unexpected(json::detail::unknown_variant(*name, k_tags));
}

json::Result<PortableLocator> read_tagged(std::size_t tag, const BufferedContent& rest) {
  switch (tag) {
    case 0:
      return read_home_relative(rest);
    case 1:
      return read_original_absolute(rest);
    case 2:
      return read_remote(rest);
    // Stands for index 3, the last value tag_index can return. A fifth tag would also land here
    // and be read as a provider resource unless it got its own case.
    default:
      return read_provider_resource(rest);
  }
}

}  // namespace

json::Result<PortableLocator> read_home_relative(const BufferedContent& content) {
  return read_variant<PortableLocator::HomeRelative>(content);
}
json::Result<PortableLocator> read_original_absolute(const BufferedContent& content) {
  return read_variant<PortableLocator::OriginalAbsolute>(content);
}
json::Result<PortableLocator> read_remote(const BufferedContent& content) {
  return read_variant<PortableLocator::Remote>(content);
}
json::Result<PortableLocator> read_provider_resource(const BufferedContent& content) {
  return read_variant<PortableLocator::ProviderResource>(content);
}

// Splits the array form into tag and fields: ["remote", "x"] gives index 2 and the remaining array
// ["x"]. Works on a copy, so the input array is unchanged.
json::Result<std::pair<std::size_t, BufferedContent>> portable_locator_tag_from_value_sequence(
    const json::Array& elements) {
  // Keeps front() and begin() + 1 below from being used on an empty array, and reports the absent
  // tag as a missing type field.
  if (elements.empty()) return std::unexpected(json::detail::missing_field("type"));
  std::size_t tag = CORVANE_TRY(tag_index(elements.front()));
  json::Array rest(elements.begin() + 1, elements.end());
  return std::pair<std::size_t, BufferedContent>(tag, BufferedContent(std::move(rest)));
}

// Takes an array with the tag in front or an object with a type member at any position; other JSON
// values give a type error.
json::Result<PortableLocator> portable_locator_from_content(const json::Value& parsed) {
  if (const json::Array* elements = parsed.if_array()) {
    auto [tag, rest] = CORVANE_TRY(portable_locator_tag_from_value_sequence(*elements));
    return read_tagged(tag, rest);
  }
  const json::Object* object = parsed.if_object();
  if (object == nullptr) {
    json::Reader reader = json::Reader::from_value(parsed);
    return std::unexpected(reader.invalid_type_here("internally tagged enum PortableLocator"));
  }
  const json::Value* tag_value = nullptr;
  json::Object rest;
  for (const json::Member& member : *object) {
    if (member.key == "type") {
      // Any second type member is refused, even with the same value. The tag is decoded after the
      // loop, so a duplicate is reported ahead of an unknown tag name.
      if (tag_value != nullptr) return std::unexpected(json::detail::duplicate_field("type"));
      tag_value = &member.value;
      continue;
    }
    // The remaining members keep their order and are copied, as parsed is const.
    rest.push_back(member.key, member.value);
  }
  if (tag_value == nullptr) return std::unexpected(json::detail::missing_field("type"));
  std::size_t tag = CORVANE_TRY(tag_index(*tag_value));
  return read_tagged(tag, BufferedContent(std::move(rest)));
}

// Builds the object form, never the array form, so the result can be read back by
// portable_locator_from_content.
json::Value portable_locator_to_value(const PortableLocator& locator) {
  json::Object object;
  std::visit(
      [&object](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        using HomeRelative = PortableLocator::HomeRelative;
        using OriginalAbsolute = PortableLocator::OriginalAbsolute;
        using Remote = PortableLocator::Remote;
        if constexpr (std::is_same_v<V, HomeRelative>) {
          object.push_back("type", k_tags[0]);
          object.push_back("path", variant.path);
        } else if constexpr (std::is_same_v<V, OriginalAbsolute>) {
          object.push_back("type", k_tags[1]);
          object.push_back("platform", variant.platform);
          object.push_back("path", variant.path);
        } else if constexpr (std::is_same_v<V, Remote>) {
          object.push_back("type", k_tags[2]);
          object.push_back("address", variant.address);
        } else {
          // The final branch takes whatever the three tests above didn't match, at present
          // ProviderResource. A new variant type would need its own branch before it.
          object.push_back("type", k_tags[3]);
          object.push_back("key", variant.key);
        }
      },
      locator.value);
  return json::Value(std::move(object));
}

}  // namespace corvane::persistence
