/*
 * Checks how a source provider descriptor is decoded from JSON, including defaults, alternative
 * spellings and the exact error texts. The decode helper parses text into a JSON value and then
 * turns that value into a descriptor, so the second step sees members after repeats have been
 * resolved. Most inputs are the shared required members with something appended, which either adds
 * a member or overrides one. Objects and positional arrays are both accepted for structs, but they
 * treat absent members differently, and the last test works through the lengths.
 */
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "corvane/json/reader.hpp"

namespace corvane::extension_runtime {
namespace source_provider_descriptor_test {

// The members a descriptor cannot do without, with no braces around them, so callers add "{", any
// extra members and "}". Adding a required member here changes the base of nearly all inputs
// below.
const std::string k_required =
    R"("id":"p","displayName":"P","tabVisible":false,"tabOrder":1,)"
    R"("availability":{"state":"available"},"discoveryMode":"enumerated",)"
    R"("refreshScopes":[],"removable":false,"supportedKinds":["skill"])";

// Syntax errors get a "json: " prefix, which keeps them apart from decoder errors: a typo in a
// test's JSON cannot pass for an expected decoder message.
base::MessageResult<SourceProviderDescriptor> decode(const std::string& text) {
  auto value = json::parse_value(text, json::ValueOptions::lenient());
  if (!value) return std::unexpected("json: " + value.error().to_string());
  return source_provider_descriptor_from_value(*value);
}

TEST(SourceProviderDescriptorTest, DecodesTheRepositoryHostDescriptor) {
  const std::string text = R"({
    "id": "github", "displayName": "GitHub", "displayNameKey": "discovery.github",
    "tabVisible": true, "tabOrder": 2, "displayGroup": null, "discoveryMode": "configured",
    "discoveryScopes": [], "refreshScopes": ["provider", "source"], "removable": true,
    "supportedKinds": ["skill"],
    "addForm": {"fields": [{"key": "url", "label": "Repository URL",
      "labelKey": "discovery.repository", "kind": "url", "required": true,
      "defaultValue": null, "options": [], "cardinality": "multiple"}]},
    "presentation": {"icon": "github", "refreshLabelKey": "discovery.updateSource",
      "refreshAllLabelKey": "discovery.updateAllSources", "addLabelKey": "discovery.addRepository",
      "addDescriptionKey": "discovery.addRepositoryHelp", "noteKey": "discovery.repositoryNote",
      "emptySourceVisibility": "visible"},
    "managementCapabilities": ["member_versions", "remote_address", "description_input",
      "local_directory"],
    "availability": {"state": "available"}})";
  auto d = decode(text);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->id, "github");
  EXPECT_EQ(d->display_name_key, "discovery.github");
  EXPECT_TRUE(d->tab_visible);
  EXPECT_EQ(d->tab_order, 2);
  // A null group reads as no value, the same as leaving the member out.
  EXPECT_FALSE(d->display_group);
  EXPECT_EQ(d->discovery_mode, SourceDiscoveryMode::configured);
  EXPECT_TRUE(d->discovery_scopes.empty());
  EXPECT_EQ(d->refresh_scopes,
            (std::vector{SourceRefreshScope::provider, SourceRefreshScope::source}));
  ASSERT_TRUE(d->add_form);
  ASSERT_EQ(d->add_form->fields.size(), 1u);
  EXPECT_EQ(d->add_form->fields[0].cardinality, SourceInputFieldCardinality::multiple);
  EXPECT_EQ(d->add_form->fields[0].kind, SourceInputFieldKind::url);
  ASSERT_TRUE(d->presentation);
  // Members missing from the presentation object take defaults: no key for the description and
  // false for the flag.
  EXPECT_FALSE(d->presentation->refresh_description_key);
  EXPECT_FALSE(d->presentation->refresh_all_sources);
  EXPECT_EQ(d->presentation->empty_source_visibility, EmptySourceVisibility::visible);
  // The result does not follow the input, which lists member_versions first and local_directory
  // last. Capabilities are put into a fixed order, so equal sets compare equal however they were
  // written.
  EXPECT_EQ(d->management_capabilities, (std::vector{SourceManagementCapability::local_directory,
                                                     SourceManagementCapability::description_input,
                                                     SourceManagementCapability::remote_address,
                                                     SourceManagementCapability::member_versions}));
  EXPECT_TRUE(d->availability.available);
}

TEST(SourceProviderDescriptorTest, DefaultsAndOptionalForms) {
  auto minimal = decode("{" + k_required + "}");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_FALSE(minimal->management_capabilities);
  EXPECT_FALSE(minimal->presentation);
  EXPECT_FALSE(minimal->add_form);
  // An empty list stays distinct from an absent one: here the optional holds an empty vector,
  // while in the minimal descriptor it holds nothing.
  auto empty_set = decode("{" + k_required + R"(,"managementCapabilities":[]})");
  ASSERT_TRUE(empty_set);
  EXPECT_EQ(empty_set->management_capabilities, std::vector<SourceManagementCapability>{});
  // Repeats collapse and the fixed order applies: remote, local, remote becomes local, remote.
  auto repeats =
      decode("{" + k_required +
             R"(,"managementCapabilities":["remote_address","local_directory","remote_address"]})");
  ASSERT_TRUE(repeats);
  EXPECT_EQ(repeats->management_capabilities,
            (std::vector{SourceManagementCapability::local_directory,
                         SourceManagementCapability::remote_address}));
  // An empty array is a valid presentation, because its slots can all fall back to defaults. The
  // optional is then set, unlike when the member is absent.
  auto presentation = decode("{" + k_required + R"(,"presentation":[]})");
  ASSERT_TRUE(presentation) << presentation.error();
  EXPECT_EQ(presentation->presentation, SourcePresentation{});
  // The mode appears twice, first as "enumerated" in the shared members and then in map form. The
  // later one wins, and a variant without data may be written as a key with null.
  auto configured = decode("{" + k_required + R"(,"discoveryMode":{"configured":null}})");
  ASSERT_TRUE(configured) << configured.error();
  EXPECT_EQ(configured->discovery_mode, SourceDiscoveryMode::configured);
  // The first tabOrder has the wrong type, but the later valid one replaces it while the value is
  // being parsed, so the decoder never sees "x".
  auto twice = decode(R"({"tabOrder":"x",)" + k_required.substr(0, k_required.size()) + "}");
  ASSERT_TRUE(twice) << twice.error();
  // The state tag comes last in this object, so the decoder must find it by name before it can
  // tell which other members are needed.
  auto unavailable = decode("{" + k_required +
                            R"(,"availability":{"code":"c","message":"m","state":"unavailable"}})");
  ASSERT_TRUE(unavailable) << unavailable.error();
  EXPECT_FALSE(unavailable->availability.available);
  EXPECT_EQ(unavailable->availability.code, "c");
}

TEST(SourceProviderDescriptorTest, FailuresCarryExactMessages) {
  // Each entry is appended to the required members, so a repeated name overrides the good value.
  // The range cases sit just outside u16, whose maximum is 65535. Several members may be absent
  // but not null: discoveryScopes, refreshAllSources and cardinality have defaults, yet an
  // explicit null is a type error. Null is called "unit value" here, whereas the registry reader,
  // working straight from text, says "null".
  const std::pair<std::string, std::string> cases[] = {
      {R"(,"tabOrder":65536)", "invalid value: integer `65536`, expected u16"},
      {R"(,"tabOrder":-1)", "invalid value: integer `-1`, expected u16"},
      {R"(,"tabOrder":2.5)", "invalid type: floating point `2.5`, expected u16"},
      {R"(,"tabOrder":"2")", "invalid type: string \"2\", expected u16"},
      {R"(,"discoveryMode":{"configured":1})", "invalid type: integer `1`, expected unit"},
      {R"(,"discoveryMode":{})", "invalid value: map, expected map with a single key"},
      {R"(,"discoveryMode":3)", "invalid type: integer `3`, expected string or map"},
      {R"(,"discoveryScopes":null)", "invalid type: unit value, expected a sequence"},
      {R"(,"supportedKinds":["agent"])", "unknown variant `agent`, expected `skill`"},
      {R"(,"presentation":{"emptySourceVisibility":"x"})",
       "unknown variant `x`, expected one of `hidden`, `hidden_always`, `visible`"},
      {R"(,"presentation":{"refreshAllSources":null})",
       "invalid type: unit value, expected a boolean"},
      {R"(,"addForm":{})", "missing field `fields`"},
      {R"(,"addForm":{"fields":[{"key":"k","label":"l","kind":"text","required":true}]})",
       "missing field `options`"},
      {R"(,"addForm":{"fields":[{"key":"k","label":"l","kind":"text","required":true,"options":[],"cardinality":null}]})",
       "invalid type: unit value, expected string or map"},
      {R"(,"addForm":{"fields":[{"key":"k","label":"l","kind":"text","required":true,"options":[],"defaultValue":1}]})",
       "invalid type: integer `1`, expected a string"},
      {R"(,"availability":{"state":"unavailable","code":"c"})", "missing field `message`"},
      {R"(,"availability":{})", "missing field `state`"},
      {R"(,"availability":{"state":"gone"})",
       "unknown variant `gone`, expected `available` or `unavailable`"},
      {R"(,"availability":{"state":true})",
       "invalid type: boolean `true`, expected variant identifier"},
      {R"(,"availability":null)",
       "invalid type: unit value, expected internally tagged enum SourceProviderAvailability"},
  };
  for (const auto& [extra, message] : cases) {
    auto result = decode("{" + k_required + extra + "}");
    ASSERT_FALSE(result) << extra;
    EXPECT_EQ(result.error(), message) << extra;
  }
  // A bad value is reported ahead of missing members: this object also lacks id, but the error is
  // about tabOrder. The misspelt displayname is just skipped.
  EXPECT_EQ(decode(R"({"tabOrder":-1,"displayname":"x"})").error(),
            "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(decode(R"({"displayName":"x"})").error(), "missing field `id`");
  // Both members are wrong, and the error is for addForm although tabVisible comes first in the
  // text, so members are not checked in the order they were written.
  EXPECT_EQ(decode(R"({"tabVisible":1,"addForm":1})").error(),
            "invalid type: integer `1`, expected struct SourceInputForm");
  EXPECT_EQ(decode("5").error(),
            "invalid type: integer `5`, expected struct SourceProviderDescriptor");
  // The length in the message is the index of the first slot that cannot be defaulted, not the
  // number of elements given. Slots 0 and 1 may be missing and slot 2 is the id, so an empty array
  // reports 2.
  EXPECT_EQ(decode("[]").error(),
            "invalid length 2, expected struct SourceProviderDescriptor with 15 elements");
}

TEST(SourceProviderDescriptorTest, ArrayFormsAndTheirLengths) {
  // A complete descriptor of 15 slots without its closing bracket, so that cases can append to it
  // or cut it before closing it themselves.
  const std::string full =
      R"([null,null,"p","P",null,false,1,null,["available"],"enumerated",[],[],false,["skill"],null)";
  auto ok = decode(full + "]");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->id, "p");
  EXPECT_EQ(decode(full + ",1]").error(), "invalid length 16, expected fewer elements in array");
  // Ten elements fill slots 0 to 9. Slot 10, the discovery scopes, has a default, and slot 11, the
  // refresh scopes, does not, so the message says 11.
  EXPECT_EQ(decode(R"([null,null,"p","P",null,false,1,null,["available"],"enumerated"])").error(),
            "invalid length 11, expected struct SourceProviderDescriptor with 15 elements");
  // Cutting at the last comma drops the final null and leaves 14 elements. Though that slot
  // accepts null, it must be present in an array.
  EXPECT_EQ(decode(full.substr(0, full.rfind(',')) + "]").error(),
            "invalid length 14, expected struct SourceProviderDescriptor with 15 elements");

  // One element fills the icon, and the slots after it take their defaults, including hidden for
  // the empty-source visibility.
  auto presentation = decode("{" + k_required + R"(,"presentation":["github"]})");
  ASSERT_TRUE(presentation) << presentation.error();
  EXPECT_EQ(presentation->presentation->icon, "github");
  EXPECT_EQ(presentation->presentation->empty_source_visibility, EmptySourceVisibility::hidden);

  // Stops just before the options value, so callers supply that and then "}]}}" to close the
  // field, the list, the form and the descriptor.
  const std::string field_prefix =
      R"(,"addForm":{"fields":[{"key":"k","label":"l","kind":"select","required":true,"options":)";
  // An option written as an array needs its third slot even if it is null, while the object form
  // further down may leave that member out.
  EXPECT_EQ(decode("{" + k_required + field_prefix + R"([["a","A"]]}]}})").error(),
            "invalid length 2, expected struct SourceInputOption with 3 elements");
  EXPECT_EQ(decode("{" + k_required + field_prefix + "[null]}]}}").error(),
            "invalid type: unit value, expected struct SourceInputOption");
  auto options =
      decode("{" + k_required + field_prefix + R"([["a","A",null],{"value":"b","label":"B"}]}]}})");
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->add_form->fields[0].options.size(), 2u);

  // In array form the state comes first, followed by the code and the message.
  auto unavailable = decode("{" + k_required + R"(,"availability":["unavailable","c","m"]})");
  ASSERT_TRUE(unavailable) << unavailable.error();
  EXPECT_FALSE(unavailable->availability.available);
  EXPECT_EQ(unavailable->availability.message, "m");
  // The available state has no values: any element after it is one too many.
  const std::pair<std::string, std::string> availability_arrays[] = {
      {R"(["available",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["available",null,null])", "invalid length 2, expected 0 elements in sequence"},
      {R"(["unavailable","c"])",
       "invalid length 1, expected struct variant SourceProviderAvailability::Unavailable with 2 "
       "elements"},
      {R"(["unavailable"])",
       "invalid length 0, expected struct variant SourceProviderAvailability::Unavailable with 2 "
       "elements"},
      {R"(["unavailable","c","m","x"])", "invalid length 3, expected 2 elements in sequence"},
      {"[]", "missing field `state`"},
  };
  for (const auto& [array, message] : availability_arrays) {
    auto result = decode("{" + k_required + R"(,"availability":)" + array + "}");
    ASSERT_FALSE(result) << array;
    EXPECT_EQ(result.error(), message) << array;
  }
  EXPECT_TRUE(decode("{" + k_required + R"(,"availability":["available"]})"));
  // Written out in full because appending to the shared members can override availability but
  // cannot remove it.
  auto no_availability = decode(R"({"id":"p","displayName":"P","tabVisible":false,"tabOrder":1,)"
                                R"("discoveryMode":"enumerated","refreshScopes":[],)"
                                R"("removable":false,"supportedKinds":["skill"]})");
  EXPECT_EQ(no_availability.error(), "missing field `availability`");
  // Variant names are matched with their case, so "Configured" is unknown.
  EXPECT_EQ(decode("{" + k_required + R"(,"discoveryMode":"Configured"})").error(),
            "unknown variant `Configured`, expected `enumerated` or `configured`");
}

}  // namespace source_provider_descriptor_test
}  // namespace corvane::extension_runtime
