// The built-in Skills provider: its fixed source, the definitions it carries across refreshes,
// its refusals, and its portable form through the snapshot format's own JSON.
#include "corvane/bootstrap/registries/builtin_skills_provider.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"
#include "corvane/snapshot_format/source_documents.hpp"

namespace corvane::bootstrap {
namespace builtin_skills_provider_test {

namespace sp = source_providers;
namespace ext = extension_runtime;
using content_contracts::PortableLocator;
using content_contracts::SourceProviderError;

// Written out as a literal rather than taken from bundled_source_identity(), so that a changed
// identity fails here instead of passing unnoticed. Saved records are matched by this value: a
// record under another id is passed over by an untargeted refresh and refused by a check.
constexpr std::string_view k_identity =
    "3e5fa90b85fd6e09ab64a24a25e793e40a7684964b055f7412e0bf80be6cd810";

// Unwraps the result without a check, so it is for text that must parse, such as the literals
// below.
json::Value parse(std::string_view text) { return json::parse_value(text).value(); }

// Members are written in the order the value holds them, so comparing this text also pins the key
// order. The expected entries run id, name, displayName, zhCn, en, which is not alphabetical and
// would not match sorted output.
std::string compact(const json::Value& value) {
  return json::to_compact_string(value, json::KeyOrder::as_held);
}

// The record the provider accepts as its own. The refusal tests start from it and change one
// field, so the changed field alone accounts for the refusal. The default metadata has no
// "entries" member, which the provider reads as an empty list.
sp::SavedSourceRecord saved_builtin_source(json::Value metadata = parse(R"({"version":1})")) {
  return {std::string(k_identity),   "bundle",
          "Built-in Skills",         "bundled://skills",
          bundled_source_revision(), parse(R"({"version":1})"),
          std::move(metadata)};
}

// Builds the whole expected error, so that a refusal is compared by its message as well as its
// code.
SourceProviderError plain(std::string_view code, std::string_view message) {
  return SourceProviderError::make(code, message, false);
}

TEST(BuiltinSkillsSource, HasItsFixedIdentityAndRevision) {
  EXPECT_EQ(bundled_source_identity(), k_identity);
  // A refresh hands out this same revision, whether or not a source was saved before.
  EXPECT_EQ(bundled_source_revision(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(BuiltinSkillsSource, DescribesAHiddenProviderThatRefreshesAsAWhole) {
  const ext::SourceProviderDescriptor descriptor = BuiltinSkillsProvider().descriptor();
  EXPECT_EQ(descriptor.id, "bundled-skills");
  EXPECT_EQ(descriptor.display_name, "Built-in Skills");
  EXPECT_EQ(descriptor.display_name_key, std::nullopt);
  EXPECT_FALSE(descriptor.tab_visible);
  EXPECT_EQ(descriptor.tab_order, 0);
  EXPECT_EQ(descriptor.display_group, std::nullopt);
  EXPECT_TRUE(descriptor.availability.available);
  EXPECT_EQ(descriptor.discovery_mode, ext::SourceDiscoveryMode::enumerated);
  // No scopes are offered because discover() refuses whatever scope it is given.
  EXPECT_TRUE(descriptor.discovery_scopes.empty());
  // Although the provider as a whole is the only scope named here, refresh() also takes the id of
  // the built-in source, as CarriedEntries does.
  EXPECT_EQ(descriptor.refresh_scopes, std::vector{ext::SourceRefreshScope::provider});
  EXPECT_FALSE(descriptor.removable);
  EXPECT_EQ(descriptor.supported_kinds, std::vector{ext::ContentKind::skill});
  EXPECT_EQ(descriptor.management_capabilities, std::nullopt);
  EXPECT_EQ(descriptor.presentation, std::nullopt);
  EXPECT_EQ(descriptor.add_form, std::nullopt);
}

// With no target, an empty list of saved records is not an error: the provider makes up its one
// source from fixed values. Naming a target with the same empty list is refused instead.
TEST(BuiltinSkillsSource, RefreshWithoutSavedSourceAnswersTheEmptySource) {
  sp::CancellationFlag flag;
  auto outcome = BuiltinSkillsProvider().refresh(std::nullopt, {}, flag);
  ASSERT_TRUE(outcome) << outcome.error().code;
  // AllExcept with nothing excepted means the answer speaks for the whole provider. A refresh
  // aimed at one source answers Only with that id.
  EXPECT_EQ(outcome->coverage, (sp::RefreshCoverage{sp::RefreshCoverage::AllExcept{}}));
  EXPECT_TRUE(outcome->errors.empty());
  // Stops the test here if the count is wrong, since the next line indexes the first record.
  ASSERT_EQ(outcome->records.size(), 1u);
  const sp::ProviderSourceRecord& record = outcome->records[0];
  EXPECT_EQ(record.provider_key, "bundle");
  EXPECT_EQ(record.name, "Built-in Skills");
  EXPECT_EQ(record.locator, "bundled://skills");
  EXPECT_EQ(record.revision, bundled_source_revision());
  EXPECT_TRUE(record.candidates.empty());
  EXPECT_EQ(compact(record.provider_state), R"({"version":1})");
  // The metadata gains an "entries" list even when it is empty, while provider_state holds the
  // version alone.
  EXPECT_EQ(compact(record.metadata), R"({"version":1,"entries":[]})");
}

// The saved side is parsed, but the refreshed side is compared as text, so it must be written
// compactly and with its keys in the provider's order.
struct CarriedEntriesCase {
  std::string name;
  std::string saved_metadata;
  std::string refreshed_metadata;
};

class CarriedEntries : public ::testing::TestWithParam<CarriedEntriesCase> {};

// The saved record is both the target and the only entry in the list, so the refresh finds it and
// rewrites its metadata in the provider's own form.
TEST_P(CarriedEntries, RefreshCarriesTheSavedDefinitions) {
  sp::CancellationFlag flag;
  const sp::SavedSourceRecord saved = saved_builtin_source(parse(GetParam().saved_metadata));
  auto outcome = BuiltinSkillsProvider().refresh(saved.source_id, {saved}, flag);
  ASSERT_TRUE(outcome) << outcome.error().code;
  EXPECT_EQ(outcome->coverage, (sp::RefreshCoverage{sp::RefreshCoverage::Only{{saved.source_id}}}));
  ASSERT_EQ(outcome->records.size(), 1u);
  EXPECT_EQ(compact(outcome->records[0].metadata), GetParam().refreshed_metadata);
}

// An entry is an object or an array of exactly five texts: id, name, displayName, zhCn, en. So
// ["x","X","Ex","戊","five"] comes back as an object with those members. Entries are sorted by id,
// the later of two with one id stays, and other members such as "extra" are dropped. Reading is
// all or nothing: in OneEntryWithoutEnglishEmptiesTheList the entry x is well formed, yet it is
// lost because y has no "en". The output has "version":1 even where the saved metadata had none.
INSTANTIATE_TEST_SUITE_P(
    BuiltinSkillsSource, CarriedEntries,
    ::testing::Values(
        CarriedEntriesCase{
            "SortedById",
            R"({"version":1,"entries":[)"
            R"({"id":"b","name":"B","displayName":"Bee","zhCn":"乙","en":"Second"},)"
            R"({"en":"First","zhCn":"甲","displayName":"Ay","name":"A","id":"a","extra":[1]}]})",
            R"({"version":1,"entries":[)"
            R"({"id":"a","name":"A","displayName":"Ay","zhCn":"甲","en":"First"},)"
            R"({"id":"b","name":"B","displayName":"Bee","zhCn":"乙","en":"Second"}]})"},
        CarriedEntriesCase{
            "LaterOfOneIdWins",
            R"({"entries":[["a","Old","Old","旧","old"],)"
            R"(["a","New","New","新","new"]]})",
            R"({"version":1,"entries":[)"
            R"({"id":"a","name":"New","displayName":"New","zhCn":"新","en":"new"}]})"},
        CarriedEntriesCase{"ArrayFormWrittenAsObject",
                           R"({"entries":[["x","X","Ex","戊","five"]]})",
                           R"({"version":1,"entries":[)"
                           R"({"id":"x","name":"X","displayName":"Ex","zhCn":"戊","en":"five"}]})"},
        CarriedEntriesCase{"OneEntryWithoutEnglishEmptiesTheList",
                           R"({"entries":[["x","X","Ex","戊","five"],)"
                           R"({"id":"y","name":"Y","displayName":"Why","zhCn":"己"}]})",
                           R"({"version":1,"entries":[]})"},
        CarriedEntriesCase{"ShortArrayEmptiesTheList", R"({"entries":[["x","X","Ex","戊"]]})",
                           R"({"version":1,"entries":[]})"},
        CarriedEntriesCase{"LongArrayEmptiesTheList",
                           R"({"entries":[["x","X","Ex","戊","five","six"]]})",
                           R"({"version":1,"entries":[]})"},
        CarriedEntriesCase{"NonTextMemberEmptiesTheList",
                           R"({"entries":[{"id":"y","name":"Y","displayName":"Why",)"
                           R"("zhCn":"己","en":null}]})",
                           R"({"version":1,"entries":[]})"},
        CarriedEntriesCase{"EntriesNotAList", R"({"entries":{"id":"a"}})",
                           R"({"version":1,"entries":[]})"},
        CarriedEntriesCase{"MetadataNotAnObject", R"([1,2])", R"({"version":1,"entries":[]})"}),
    [](const auto& info) { return info.param.name; });

TEST(BuiltinSkillsSource, ADefinitionWithARepeatedKeyIsInvalid) {
  // Filled through members() directly, so that one key can be held twice.
  json::Object entry;
  for (const char* key : {"id", "name", "displayName", "zhCn", "en"}) {
    entry.members().push_back({key, json::Value("t")});
  }
  // Accepted with each of the five keys once, which shows that the refusal below comes from the
  // repeat alone.
  EXPECT_TRUE(read_stored_definition(json::Value(entry)));
  // The second "name" has the same value as the first, so the definition is refused even when the
  // copies agree.
  entry.members().push_back({"name", json::Value("t")});
  EXPECT_EQ(read_stored_definition(json::Value(entry)), std::nullopt);
}

// An untargeted refresh passes over a saved record with another id rather than failing on it, and
// answers as if nothing had been saved.
TEST(BuiltinSkillsSource, OnlyTheBuiltinSourcesMetadataIsCarried) {
  sp::CancellationFlag flag;
  // The entry is in the valid five-text form and would be carried under the right id, so the empty
  // list below can only come from the id.
  sp::SavedSourceRecord other =
      saved_builtin_source(parse(R"({"entries":[["a","A","A","甲","a"]]})"));
  // As long as the real identity, so only its value differs.
  other.source_id = std::string(64, 'c');
  auto outcome = BuiltinSkillsProvider().refresh(std::nullopt, {other}, flag);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(compact(outcome->records[0].metadata), R"({"version":1,"entries":[]})");
}

// A target needs both the built-in id and a saved record that matches it. The three cases are a
// foreign id, the right id with no record, and the right id whose record has another provider key.
TEST(BuiltinSkillsSource, RefreshRefusesATargetItDoesNotHold) {
  sp::CancellationFlag flag;
  const BuiltinSkillsProvider provider;
  const sp::SavedSourceRecord saved = saved_builtin_source();
  const auto not_found = plain("source_not_found", "Bundled source was not found");
  EXPECT_EQ(provider.refresh(std::string(64, 'd'), {saved}, flag).error(), not_found);
  EXPECT_EQ(provider.refresh(saved.source_id, {}, flag).error(), not_found);
  sp::SavedSourceRecord other_key = saved;
  other_key.provider_key = "elsewhere";
  EXPECT_EQ(provider.refresh(saved.source_id, {other_key}, flag).error(), not_found);
}

// The built-in source offers no candidates, so a check of any path here, the empty one included,
// succeeds with the answer Absent. An error is kept for a record that is not the built-in source.
TEST(BuiltinSkillsSource, ChecksFindNoCandidateOfItsOwnSourceAndRefuseOthers) {
  sp::CancellationFlag flag;
  const BuiltinSkillsProvider provider;
  for (const std::string path : {"anything", "a/b", ""}) {
    auto checked = provider.check({saved_builtin_source(), path}, flag);
    ASSERT_TRUE(checked) << path;
    const auto* absent = std::get_if<sp::CandidateCheckOutcome::Absent>(&checked->value);
    // get_if gives null when the outcome holds another alternative, so this must stop the test
    // before the pointer is used.
    ASSERT_NE(absent, nullptr) << path;
    EXPECT_EQ(absent->source.provider_key, "bundle");
    // The source in the answer is brought up to date too: it was saved as {"version":1} and comes
    // back with an "entries" list.
    EXPECT_EQ(compact(absent->source.metadata), R"({"version":1,"entries":[]})");
    EXPECT_TRUE(absent->diagnostics.empty());
  }
  const auto not_found = plain("source_not_found", "Bundled source was not found");
  sp::SavedSourceRecord other = saved_builtin_source();
  other.source_id = std::string(64, 'e');
  EXPECT_EQ(provider.check({other, "a"}, flag).error(), not_found);
  // Starts again from the accepted record, so that only the provider key is wrong in the last
  // case.
  other = saved_builtin_source();
  other.provider_key = "bundled";
  EXPECT_EQ(provider.check({other, "a"}, flag).error(), not_found);
}

TEST(BuiltinSkillsSource, RefusesToAddReadOrDiscover) {
  sp::CancellationFlag flag;
  const BuiltinSkillsProvider provider;
  const auto add_refused = plain("operation_not_supported", "Bundled Skills cannot be added");
  EXPECT_EQ(provider.add({{"url", "x"}}, flag).error(), add_refused);
  sp::SourceOperationContext context = sp::SourceOperationContext::with_defaults(flag);
  EXPECT_EQ(provider.add_with_progress({}, context).error(), add_refused);
  // The refusal is given for each request: the call as a whole succeeds, and its list has one
  // error per request.
  auto many = provider.add_many({{{"a", "1"}}, {{"b", "2"}}}, context);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 2u);
  EXPECT_EQ((*many)[0].error(), add_refused);
  EXPECT_EQ((*many)[1].error(), add_refused);
  // No requests give an empty list and not a refusal.
  EXPECT_EQ(provider.add_many({}, context)->size(), 0u);
  EXPECT_EQ(provider.discover(sp::DiscoveryScope{sp::DiscoveryScope::All{}}, flag).error(),
            plain("operation_not_supported", "source discovery is not supported"));
  const sp::CandidateReference reference{saved_builtin_source(), "i", "n", "p", std::nullopt, {}};
  // Reading is refused as a missing member, not as an unsupported operation.
  EXPECT_EQ(provider.read(reference, flag).error(),
            plain("source_member_missing", "Bundled Skill is unavailable"));
  EXPECT_EQ(provider.browser_address(saved_builtin_source()).error().code,
            "source_management_not_supported");
  EXPECT_EQ(
      provider.prepare_browse_directory(saved_builtin_source(), std::nullopt, flag).error().message,
      "local source browsing is unavailable");
  // Having no readme or listing is a successful answer that holds nothing, so the outer result is
  // unwrapped before the comparison.
  EXPECT_EQ(*provider.saved_readme_text(saved_builtin_source(), flag), std::nullopt);
  EXPECT_EQ(*provider.saved_content_listing(saved_builtin_source(), flag), std::nullopt);
}

// The flag is set before the calls, and cancellation comes ahead of their usual answers: this read
// would otherwise report source_member_missing, the refresh would give the empty source, and the
// check would answer Absent.
TEST(BuiltinSkillsSource, ACancelledOperationAnswersCancelled) {
  sp::CancellationFlag flag;
  flag.cancel();
  const BuiltinSkillsProvider provider;
  const sp::CandidateReference reference{saved_builtin_source(), "i", "n", "p", std::nullopt, {}};
  EXPECT_EQ(provider.read(reference, flag).error().code, "cancelled");
  EXPECT_EQ(provider.refresh(std::nullopt, {}, flag).error().code, "cancelled");
  EXPECT_EQ(provider.check({saved_builtin_source(), "a"}, flag).error().message,
            "source operation cancelled");
}

// Locator and provider key must match exactly. One trailing slash or one capital letter is enough
// for a refusal, and the id is right in both cases.
TEST(BuiltinSkillsSource, ExportsOnlyItsOwnSource) {
  const BuiltinSkillsProvider provider;
  const auto refused = plain("provider_contract", "invalid bundled source identity");
  sp::SavedSourceRecord source = saved_builtin_source();
  source.locator = "bundled://skills/";
  EXPECT_EQ(provider.export_configuration(source).error(), refused);
  source = saved_builtin_source();
  source.provider_key = "Bundle";
  EXPECT_EQ(provider.export_configuration(source).error(), refused);
}

TEST(BuiltinSkillsSource, ExportedSourceIsRestoredThroughItsPortableForm) {
  const BuiltinSkillsProvider provider;
  sp::SavedSourceRecord source = saved_builtin_source();
  // The name is not part of the identity, so a renamed source is still exported and keeps its
  // name.
  source.name = "My built-ins";
  auto exported = provider.export_configuration(source);
  ASSERT_TRUE(exported) << exported.error().code;
  EXPECT_EQ(exported->provider_id, "bundled-skills");
  EXPECT_EQ(exported->name, "My built-ins");
  EXPECT_EQ(exported->configuration_version, 1u);
  EXPECT_EQ(exported->locator, (PortableLocator{PortableLocator::ProviderResource{"bundle"}}));
  // Must stay empty for the form to be restorable, since restore_configuration() refuses a
  // configuration that has a key.
  EXPECT_TRUE(exported->configuration.empty());

  // As a backup or an account snapshot carries it.
  auto text = snapshot_format::encode_source_object(*exported);
  ASSERT_TRUE(text);
  auto carried = snapshot_format::source_object_from_json_value(parse(*text));
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, *exported);

  // Restores the decoded object and not the one exported, so the whole path through text is
  // covered.
  auto restored = provider.restore_configuration(*carried, std::nullopt);
  ASSERT_TRUE(restored) << restored.error().code;
  EXPECT_EQ(restored->provider_key, "bundle");
  EXPECT_EQ(restored->locator, "bundled://skills");
  EXPECT_EQ(compact(restored->provider_state), R"({"version":1})");
  EXPECT_EQ(compact(restored->metadata), R"({"version":1})");
}

// Each case changes an object, or its mapping, that would otherwise be restored.
struct RestoreCase {
  std::string name;
  std::function<void(sp::SourceObject&, std::optional<std::string>&)> change;
  SourceProviderError expected;
};

class RestoreRefusal : public ::testing::TestWithParam<RestoreCase> {};

// Begins with the same provider, version and locator that an export produces and with no mapping,
// then lets the case spoil them.
TEST_P(RestoreRefusal, RefusesWhatIsNotTheBuiltinSource) {
  sp::SourceObject object;
  object.provider_id = "bundled-skills";
  object.name = "Built-in Skills";
  object.configuration_version = 1;
  object.locator.value = PortableLocator::ProviderResource{"bundle"};
  std::optional<std::string> mapping;
  GetParam().change(object, mapping);
  EXPECT_EQ(BuiltinSkillsProvider().restore_configuration(object, mapping).error(),
            GetParam().expected);
}

const SourceProviderError k_invalid_configuration = SourceProviderError::make(
    "invalid_saved_configuration", "invalid bundled source configuration", false);
const SourceProviderError k_version_unsupported = SourceProviderError::make(
    "configuration_version_unsupported", "bundled configuration version is not supported", false);

// Apart from the last case, each one breaks a single condition. The last breaks two, which fixes
// the order in which they are checked.
INSTANTIATE_TEST_SUITE_P(
    BuiltinSkillsSource, RestoreRefusal,
    ::testing::Values(
        RestoreCase{"WithAMapping", [](auto&, auto& mapping) { mapping = "/home/user/skills"; },
                    k_invalid_configuration},
        RestoreCase{"WithAConfigurationKey",
                    [](auto& object, auto&) {
                      // The list is empty, yet the key's presence alone is refused.
                      object.configuration.push_back("entries", json::Value(json::Array{}));
                    },
                    k_invalid_configuration},
        RestoreCase{"OfAnotherProvider", [](auto& object, auto&) { object.provider_id = "github"; },
                    k_invalid_configuration},
        RestoreCase{"WithAnotherResourceKey",
                    [](auto& object, auto&) {
                      object.locator.value = PortableLocator::ProviderResource{"bundles"};
                    },
                    k_invalid_configuration},
        RestoreCase{"WithARemoteLocator",
                    [](auto& object, auto&) {
                      object.locator.value = PortableLocator::Remote{"https://example.com/x.git"};
                    },
                    k_invalid_configuration},
        RestoreCase{"FailingThePortableCheck", [](auto& object, auto&) { object.name = "  "; },
                    k_invalid_configuration},
        RestoreCase{"OfVersionTwo", [](auto& object, auto&) { object.configuration_version = 2; },
                    k_version_unsupported},
        // The version is told before the identity.
        RestoreCase{"OfVersionTwoAndAnotherProvider",
                    [](auto& object, auto&) {
                      object.configuration_version = 2;
                      object.provider_id = "github";
                    },
                    k_version_unsupported}),
    [](const auto& info) { return info.param.name; });

TEST(BuiltinSkillsSource, TheCompiledInCatalogueIsEmpty) {
  EXPECT_TRUE(builtin_definition_table().empty());
  EXPECT_TRUE(own_builtin_definitions().empty());
  // The built-in table is empty, so these rows are what exercises the conversion: each row becomes
  // one definition, in the order given.
  const BuiltinDefinitionRow rows[] = {{"one", "One", "The one", "一", "first"},
                                       {"two", "Two", "The two", "二", "second"}};
  EXPECT_EQ(own_builtin_definitions(rows),
            (std::vector<StoredDefinition>{{"one", "One", "The one", "一", "first"},
                                           {"two", "Two", "The two", "二", "second"}}));
}

}  // namespace builtin_skills_provider_test
}  // namespace corvane::bootstrap
