#include "corvane/shell/wire/source_results.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace {

namespace ext = extension_runtime;
using testing::record_json;

ext::SourceProviderDescriptor plain_descriptor() {
  ext::SourceProviderDescriptor descriptor;
  descriptor.id = "local-directory";
  descriptor.display_name = "Local path";
  descriptor.tab_visible = true;
  descriptor.tab_order = 2;
  descriptor.discovery_mode = ext::SourceDiscoveryMode::configured;
  descriptor.removable = true;
  descriptor.supported_kinds = {ext::ContentKind::skill};
  return descriptor;
}

TEST(SourceResults, ADescriptorWithoutOptionalGroupsStartsWithItsId) {
  EXPECT_EQ(record_json(plain_descriptor(), write_source_provider_descriptor),
            R"({"id":"local-directory","displayName":"Local path","tabVisible":true,)"
            R"("tabOrder":2,"availability":{"state":"available"},"discoveryMode":"configured",)"
            R"("refreshScopes":[],"removable":true,"supportedKinds":["skill"],"addForm":null})");
}

TEST(SourceResults, ADescriptorWritesItsGroupsFirstAndItsCapabilitiesInFixedOrder) {
  ext::SourceProviderDescriptor descriptor = plain_descriptor();
  descriptor.management_capabilities = std::vector<ext::SourceManagementCapability>{
      ext::SourceManagementCapability::member_versions,
      ext::SourceManagementCapability::local_directory};
  descriptor.presentation = ext::SourcePresentation{};
  descriptor.presentation->refresh_all_sources = true;
  descriptor.presentation->icon = "folder";
  descriptor.presentation->discover_directory_label_key = "sources.discoverHere";
  descriptor.presentation->empty_source_visibility = ext::EmptySourceVisibility::hidden_always;
  descriptor.display_name_key = "providers.local";
  descriptor.display_group = "files";
  descriptor.availability = {false, "git_missing", "Git is not installed"};
  descriptor.discovery_mode = ext::SourceDiscoveryMode::enumerated;
  descriptor.discovery_scopes = {ext::SourceDiscoveryScope::directory,
                                 ext::SourceDiscoveryScope::all};
  descriptor.refresh_scopes = {ext::SourceRefreshScope::source};
  ext::SourceInputField path_field{"path",
                                   "Folder",
                                   "fields.folder",
                                   ext::SourceInputFieldKind::text,
                                   ext::SourceInputFieldCardinality::single,
                                   true,
                                   std::nullopt,
                                   {}};
  ext::SourceInputField branch_field{"branch",
                                     "Branch",
                                     std::nullopt,
                                     ext::SourceInputFieldKind::select,
                                     ext::SourceInputFieldCardinality::multiple,
                                     false,
                                     "main",
                                     {{"main", "Main", std::nullopt}, {"dev", "Dev", "b.dev"}}};
  descriptor.add_form = ext::SourceInputForm{{path_field, branch_field}};
  EXPECT_EQ(
      record_json(descriptor, write_source_provider_descriptor),
      R"({"managementCapabilities":["local_directory","member_versions"],)"
      R"("presentation":{"icon":"folder","refreshAllSources":true,)"
      R"("discoverDirectoryLabelKey":"sources.discoverHere",)"
      R"("emptySourceVisibility":"hidden_always"},"id":"local-directory",)"
      R"("displayName":"Local path","displayNameKey":"providers.local","tabVisible":true,)"
      R"("tabOrder":2,"displayGroup":"files","availability":{"state":"unavailable",)"
      R"("code":"git_missing","message":"Git is not installed"},"discoveryMode":"enumerated",)"
      R"("discoveryScopes":["directory","all"],"refreshScopes":["source"],"removable":true,)"
      R"("supportedKinds":["skill"],"addForm":{"fields":[{"key":"path","label":"Folder",)"
      R"("labelKey":"fields.folder","kind":"text","required":true,"defaultValue":null,)"
      R"("options":[]},{"key":"branch","label":"Branch","kind":"select",)"
      R"("cardinality":"multiple","required":false,"defaultValue":"main",)"
      R"("options":[{"value":"main","label":"Main"},{"value":"dev","label":"Dev",)"
      R"("labelKey":"b.dev"}]}]}})");
}

TEST(SourceResults, DeclaredEmptyCapabilitiesAndABarePresentation) {
  ext::SourceProviderDescriptor descriptor = plain_descriptor();
  descriptor.management_capabilities = std::vector<ext::SourceManagementCapability>{};
  descriptor.presentation = ext::SourcePresentation{};
  const std::string json = record_json(descriptor, write_source_provider_descriptor);
  EXPECT_TRUE(json.starts_with(
      R"({"managementCapabilities":[],"presentation":{"refreshAllSources":false},"id":)"))
      << json;
}

TEST(SourceResults, PortableConfigurationSortsItsKeysAndTagsItsLocator) {
  content_contracts::PortableSourceConfiguration configuration;
  configuration.configuration_version = 1;
  configuration.locator.value =
      content_contracts::PortableLocator::OriginalAbsolute{"linux", "/srv"};
  configuration.configuration.push_back("b", json::Value(true));
  configuration.configuration.push_back("a", json::Value(json::Object{{"z", 1}, {"y", 2.0}}));
  EXPECT_EQ(record_json(configuration, write_portable_source_configuration),
            R"({"configurationVersion":1,"locator":{"type":"originalAbsolute",)"
            R"("platform":"linux","path":"/srv"},"configuration":{"a":{"y":2.0,"z":1},"b":true}})");
  configuration.configuration = json::Object{};
  using Locator = content_contracts::PortableLocator;
  struct Case {
    Locator locator;
    const char* json;
  };
  for (const Case& c :
       {Case{{Locator::HomeRelative{"skills"}}, R"({"type":"homeRelative","path":"skills"})"},
        Case{{Locator::Remote{"https://git.example/x"}},
             R"({"type":"remote","address":"https://git.example/x"})"},
        Case{{Locator::ProviderResource{"k"}}, R"({"type":"providerResource","key":"k"})"}}) {
    EXPECT_EQ(record_json(c.locator, write_portable_locator), c.json);
  }
}

TEST(SourceResults, SourceProvidersAnswerIsAnArray) {
  EXPECT_EQ(source_providers_to_json_response({}).value(), "[]");
  auto body = source_providers_to_json_response({plain_descriptor(), plain_descriptor()}).value();
  EXPECT_TRUE(body.starts_with(R"([{"id":"local-directory")")) << body;
  EXPECT_NE(body.find(R"("addForm":null},{"id":)"), std::string::npos) << body;
}

}  // namespace
}  // namespace corvane::shell::wire
