/*
 * Checks the JSON for provider descriptors, portable configurations, stored items, source records
 * and the answers of the source commands. The builder functions return records with few optional
 * values set; the tests compare such plain forms and fuller ones, which shows whether an unset
 * value is missing, `null` or empty in the text. Most comparisons cover the whole text, so key
 * order counts, while a few look only at its start or at a join. Key style differs by type:
 * descriptors use camelCase, stored items and source records use snake_case.
 */
#include "corvane/shell/wire/source_results.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace source_results_test {

namespace ext = extension_runtime;
using testing::record_json;

// Leaves availability, discovery scopes, refresh scopes and the form at their defaults. These show
// up differently: availability as `available`, refresh scopes as `[]`, the form as `null`, and
// discovery scopes not at all.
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
  // The list holds `member_versions` first and the text expects `local_directory` first, so
  // copying the list in its own order would fail the test.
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
  // The order is available flag, code, message. With the flag false the state becomes
  // `unavailable` and both texts are added; the plain descriptor writes the state alone.
  descriptor.availability = {false, "git_missing", "Git is not installed"};
  descriptor.discovery_mode = ext::SourceDiscoveryMode::enumerated;
  descriptor.discovery_scopes = {ext::SourceDiscoveryScope::directory,
                                 ext::SourceDiscoveryScope::all};
  descriptor.refresh_scopes = {ext::SourceRefreshScope::source};
  // Filled by position: key, label, label key, kind, cardinality, required, default value,
  // options. A `single` cardinality is not written, an absent default is written as `null` and an
  // empty option list as `[]`.
  ext::SourceInputField path_field{"path",
                                   "Folder",
                                   "fields.folder",
                                   ext::SourceInputFieldKind::text,
                                   ext::SourceInputFieldCardinality::single,
                                   true,
                                   std::nullopt,
                                   {}};
  // Takes the opposite choices: `multiple` is written, the missing label key leaves no `labelKey`,
  // and the options come out in their given order, with a `labelKey` only on the one that has it.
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
  // An empty list that has been set differs from an unset one: here `managementCapabilities` is
  // written as `[]`, while the plain descriptor has no such key.
  descriptor.management_capabilities = std::vector<ext::SourceManagementCapability>{};
  // `refreshAllSources` is written even when it is false; the other three presentation keys are
  // left out when unset.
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
  // `b` is added before `a`, and `a` itself holds `z` before `y`; both levels must come out
  // sorted. The value 2.0 must keep its decimal, so that a reader can still tell it from an
  // integer.
  configuration.configuration.push_back("b", json::Value(true));
  configuration.configuration.push_back("a", json::Value(json::Object{{"z", 1}, {"y", 2.0}}));
  EXPECT_EQ(record_json(configuration, write_portable_source_configuration),
            R"({"configurationVersion":1,"locator":{"type":"originalAbsolute",)"
            R"("platform":"linux","path":"/srv"},"configuration":{"a":{"y":2.0,"z":1},"b":true}})");
  configuration.configuration = json::Object{};
  using Locator = content_contracts::PortableLocator;
  // Each kind of locator has its own `type` tag, with `path`, `address` or `key` beside it.
  // Together with `originalAbsolute` above, which also carries a platform, four kinds are covered.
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
  // Finds the end of one descriptor, a comma and the start of the next, which proves the separator
  // without comparing the whole body.
  EXPECT_NE(body.find(R"("addForm":null},{"id":)"), std::string::npos) << body;
}

// Leaves `description` and `content_hash` unset. `k_stored_item_json` is the text for exactly this
// record, and the source record test embeds it too, so a change here affects both tests.
persistence::StoredItem stored_item() {
  persistence::StoredItem item;
  item.id = "item-1";
  item.source_id = "src-1";
  item.source_provider_id = "local-directory";
  item.source_provider_key = "/srv/skills";
  item.source_name = "Team skills";
  item.source_locator = "/srv/skills";
  item.source_revision = "42";
  // The keys go in as `b`, `a` and are expected as `a`, `b`. A null inside the state is kept as
  // `"a":null`, unlike an unset description, whose key disappears.
  item.source_provider_state = json::Value(json::Object{{"b", 1}, {"a", json::Value()}});
  item.source_metadata = json::Value(json::Object{});
  item.name = "Demo";
  item.kind = "skill";
  item.relative_path = "demo";
  item.read_token = json::Value("token");
  item.decision = persistence::Decision::managed;
  return item;
}

constexpr const char* k_stored_item_json =
    R"({"id":"item-1","source_id":"src-1","source_provider_id":"local-directory",)"
    R"("source_provider_key":"/srv/skills","source_name":"Team skills",)"
    R"("source_locator":"/srv/skills","source_revision":"42",)"
    R"("source_provider_state":{"a":null,"b":1},"source_metadata":{},"name":"Demo",)"
    R"("kind":"skill","relative_path":"demo","content_hash":null,"read_token":"token",)"
    R"("decision":"managed","name_conflict":false})";

TEST(SourceResults, StoredItemLeavesOutAnAbsentDescriptionButWritesANullHash) {
  EXPECT_EQ(record_json(stored_item(), write_stored_item), k_stored_item_json);
  // Once set, the description takes its place between `relative_path` and `content_hash`, and the
  // hash replaces the `null`.
  persistence::StoredItem described = stored_item();
  described.description = "Writes demos";
  described.content_hash = "v2-abc";
  described.decision = persistence::Decision::ignored;
  EXPECT_EQ(record_json(described, write_stored_item),
            R"({"id":"item-1","source_id":"src-1","source_provider_id":"local-directory",)"
            R"("source_provider_key":"/srv/skills","source_name":"Team skills",)"
            R"("source_locator":"/srv/skills","source_revision":"42",)"
            R"("source_provider_state":{"a":null,"b":1},"source_metadata":{},"name":"Demo",)"
            R"("kind":"skill","relative_path":"demo","description":"Writes demos",)"
            R"("content_hash":"v2-abc","read_token":"token","decision":"ignored",)"
            R"("name_conflict":false})");
}

TEST(SourceResults, SourceRecordWithAndWithoutPortableConfiguration) {
  // The first pass has error texts but no portable configuration and no items. The missing
  // configuration drops its key, while the empty item list is still written as `[]`.
  persistence::StoredSource source;
  source.id = "src-1";
  source.provider_id = "local-directory";
  source.provider_key = "/srv/skills";
  source.name = "Team skills";
  source.locator = "/srv/skills";
  source.revision = "42";
  source.provider_state = json::Value(json::Object{});
  source.metadata = json::Value(json::Object{{"readme", "x"}});
  source.status = persistence::SourceStatus::failed;
  source.last_error_code = "source_unreadable";
  source.last_error_message = "The source could not be read";
  EXPECT_EQ(record_json(source, write_source_record),
            R"({"id":"src-1","provider_id":"local-directory","provider_key":"/srv/skills",)"
            R"("name":"Team skills","locator":"/srv/skills","revision":"42",)"
            R"("provider_state":{},"metadata":{"readme":"x"},"status":"failed",)"
            R"("last_error_code":"source_unreadable",)"
            R"("last_error_message":"The source could not be read","items":[]})");

  source.status = persistence::SourceStatus::provider_unavailable;
  // Changing the status does not touch the error values, so they are cleared by hand; the second
  // text then expects both keys with `null`.
  source.last_error_code.reset();
  source.last_error_message.reset();
  // The nested configuration keeps its own camelCase keys, such as `configurationVersion`, inside
  // a record whose keys are snake_case. Its place is between `metadata` and `status`.
  source.portable_configuration = content_contracts::PortableSourceConfiguration{};
  source.portable_configuration->configuration_version = 1;
  source.portable_configuration->locator.value =
      content_contracts::PortableLocator::HomeRelative{"skills"};
  source.items = {stored_item()};
  EXPECT_EQ(record_json(source, write_source_record),
            std::string(R"({"id":"src-1","provider_id":"local-directory",)"
                        R"("provider_key":"/srv/skills","name":"Team skills",)"
                        R"("locator":"/srv/skills","revision":"42","provider_state":{},)"
                        R"("metadata":{"readme":"x"},"portable_configuration":{)"
                        R"("configurationVersion":1,"locator":{"type":"homeRelative",)"
                        R"("path":"skills"},"configuration":{}},"status":"provider_unavailable",)"
                        R"("last_error_code":null,"last_error_message":null,"items":[)") +
                k_stored_item_json + "]}");
}

TEST(SourceResults, BatchResultWritesUpdatesOnlyWhenThereAreSome) {
  discovery::SourceBatchResult result;
  result.processed = 3;
  // `reported` and `errors` have no key in the answer: the expected text holds the 3 of
  // `processed` and neither the 4 nor the 1.
  result.reported = 4;
  result.errors = 1;
  EXPECT_EQ(source_batch_result_to_json_response(result).value(),
            R"({"processed":3,"diagnostics":[],"cancelled":false})");

  result.cancelled = true;
  // In this form an absent field is `null`, and `warning_only` appears only where it is true, so
  // the first diagnostic lacks it and the second has it.
  result.diagnostics = {{"source_unreadable", "Unreadable", std::nullopt, true, false},
                        {"name_skipped", "Skipped", "name", false, true}};
  // Counts are given as added, updated, deleted: `{1, 0, 2}` writes all three, the zero included.
  // Without counts the key stays, with `null`.
  result.updates = {{"src-1", "43", discovery::MemberVersionCounts{1, 0, 2}},
                    {"src-2", "7", std::nullopt}};
  EXPECT_EQ(source_batch_result_to_json_response(result).value(),
            R"({"processed":3,"diagnostics":[{"code":"source_unreadable",)"
            R"("message":"Unreadable","field":null,"retryable":true},{"code":"name_skipped",)"
            R"("message":"Skipped","field":"name","retryable":false,"warning_only":true}],)"
            R"("cancelled":true,"updates":[{"sourceId":"src-1","revision":"43",)"
            R"("counts":{"added":1,"updated":0,"deleted":2}},{"sourceId":"src-2",)"
            R"("revision":"7","counts":null}]})");
}

TEST(SourceResults, SmallAnswersOfTheSourceCommands) {
  discovery::AddSourcesResult added;
  EXPECT_EQ(add_sources_result_to_json_response(added).value(), R"({"succeeded":[],"failed":[]})");
  // The index has to be written because the place in either list does not give it: `src-2` stands
  // at place 1 among the successes but has index 2, and index 1 is found among the failures.
  added.succeeded = {{0, "src-1"}, {2, "src-2"}};
  added.failed = {{1, {"invalid_input", "A folder is required", "path", false, false}}};
  EXPECT_EQ(add_sources_result_to_json_response(added).value(),
            R"({"succeeded":[{"index":0,"sourceId":"src-1"},{"index":2,"sourceId":"src-2"}],)"
            R"("failed":[{"index":1,"error":{"code":"invalid_input",)"
            R"("message":"A folder is required","field":"path","retryable":false}}]})");

  // A removal without diagnostics is still an object holding an empty list, whereas an empty set
  // of update results is a bare `[]`.
  EXPECT_EQ(source_removal_to_json_response({}).value(), R"({"diagnostics":[]})");
  EXPECT_EQ(source_update_results_to_json_response({}).value(), "[]");
  // Has the same form as an entry of `updates` in the batch answer, again with `null` for absent
  // counts.
  EXPECT_EQ(source_update_results_to_json_response({{"src-1", "9", std::nullopt}}).value(),
            R"([{"sourceId":"src-1","revision":"9","counts":null}])");
  EXPECT_EQ(source_directory_to_json_response({"/tmp/corvane/src-1", "42"}).value(),
            R"({"path":"/tmp/corvane/src-1","revision":"42"})");
}

}  // namespace source_results_test
}  // namespace corvane::shell::wire
