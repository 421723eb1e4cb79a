// Portable configurations of extension sources: the Git export form, the restore request, how
// the extension's refusals are mapped, and the checks of the plan that comes back.
#include "corvane/source_providers/wasm_source/source_configuration.hpp"

#include <gtest/gtest.h>

#include "corvane/json/reader.hpp"
#include "fake_source_extension.hpp"

namespace corvane::source_providers {
namespace source_configuration_test {

using content_contracts::PortableLocator;
using testing::FakeSourceExtension;
using testing::ProviderFixture;

const std::string k_remote = "https://github.com/team/skills";

// Builds the saved form of one GitHub source. Only the configuration varies, so a test that needs
// another provider or locator changes the returned object.
SourceObject remote_object(json::Object configuration = {}) {
  return SourceObject{"github", "Team skills", 1,
                      PortableLocator{PortableLocator::Remote{k_remote}}, std::move(configuration)};
}

json::Object configuration(std::initializer_list<json::Member> members) {
  return json::Object(members);
}

// A restored plan as the extension answers it.
std::string restored_plan(const std::string& extra, std::string backend = "git",
                          std::string locator = k_remote) {
  // The extra text lands directly after the remote field, so it must be empty or begin with a
  // comma. The locator fills both "locator" and "remote", which keeps the two equal in every plan
  // made here.
  return R"({"backend":")" + backend +
         R"(","providerKey":"github.com/team/skills","name":"n","locator":")" + locator +
         R"(","remote":")" + locator + R"(")" + extra +
         R"(,"providerState":{"version":1},"metadata":{"version":1}})";
}

class SourceConfiguration : public ::testing::Test, protected ProviderFixture {
 protected:
  ProviderResult<RestoredSourceConfiguration> restore(const SourceObject& object,
                                                      std::optional<std::string> mapping = {}) {
    // An absent mapping means the user chose no device location; a present one is a path on this
    // device.
    return provider().restore_configuration(object, mapping);
  }
};

TEST_F(SourceConfiguration, GitExportCarriesTheReferenceAndTheNormalizedSubpath) {
  const SavedSourceRecord saved{"id", "k", "Team skills", k_remote, "r", {}, {}};
  // Calls the export function directly, so neither an extension nor a plan takes part.
  auto object = export_git_source_configuration(saved, "github", k_remote, "HEAD", "");
  ASSERT_TRUE(object) << object.error().message;
  // The empty subpath is still written as an empty text and not left out. Restoring depends on
  // this, since a present empty field and an absent one are different there.
  EXPECT_EQ(*object, remote_object(configuration(
                         {{"reference", json::Value("HEAD")}, {"subpath", json::Value("")}})));
  // Doubled and trailing slashes are dropped, so "a//b/" is saved as "a/b".
  auto slashes =
      export_git_source_configuration(saved, "github", k_remote, "refs/heads/x", "a//b/");
  ASSERT_TRUE(slashes);
  EXPECT_EQ(slashes->configuration.find("subpath")->as_string(), "a/b");
  // White space and an empty reference are refused, and so is a leading dash, which Git would read
  // as an option.
  for (std::string reference : {"a b", "a\tb", "-x", ""}) {
    EXPECT_EQ(export_git_source_configuration(saved, "github", k_remote, reference, "").error(),
              SourceProviderError::make("unsafe_content", "invalid Git reference", false));
  }
  // Parent steps, backslashes and absolute paths are refused rather than normalized, and the
  // error's message is the subpath as given.
  for (std::string subpath : {"a/../b", "a\\b", "/abs"}) {
    EXPECT_EQ(export_git_source_configuration(saved, "github", k_remote, "HEAD", subpath).error(),
              SourceProviderError::make("invalid_input", subpath, false));
  }
}

TEST_F(SourceConfiguration, ExportsThroughTheExtensionWithoutFileAccess) {
  // Exporting asks the extension for the source's current plan through the same call that a
  // refresh uses.
  extension->answer("plan-refresh", testing::git_plan("k", k_remote));
  const SavedSourceRecord saved{"id", "k", "Team skills", k_remote, "r", {}, {}};
  auto object = provider().export_configuration(saved);
  ASSERT_TRUE(object) << object.error().message;
  // The test names no reference, and the export writes HEAD explicitly.
  EXPECT_EQ(object->configuration.find("reference")->as_string(), "HEAD");
  EXPECT_FALSE(extension->calls().back().file_access);

  // A local source: its folder relative to the home, or absolute on this platform.
  file_granted = true;
  // The plan's root and the saved locator are the same folder, written with the home in front.
  // Removing the home leaves "work/skills", the part that stays meaningful on another device.
  const std::string home = (git.dir.path() / "home").string();
  extension->answer("plan-refresh", testing::plan_text("local", "k", home + "/work/skills",
                                                       R"(,"root":")" + home + R"(/work/skills")"));
  auto below_home =
      provider().export_configuration({"id", "k", "n", home + "/work/skills", "r", {}, {}});
  ASSERT_TRUE(below_home) << below_home.error().message;
  EXPECT_EQ(below_home->locator, (PortableLocator{PortableLocator::HomeRelative{"work/skills"}}));
  extension->answer("plan-refresh",
                    testing::plan_text("local", "k", "/srv/skills", R"(,"root":"/srv/skills")"));
  // A folder outside the home cannot be made relative, so it keeps its full path together with the
  // platform the path belongs to.
  auto elsewhere = provider().export_configuration({"id", "k", "n", "/srv/skills", "r", {}, {}});
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->locator,
            (PortableLocator{PortableLocator::OriginalAbsolute{"linux", "/srv/skills"}}));
}

TEST_F(SourceConfiguration, TheRestoreRequestListsEveryKeyInByteOrder) {
  // The expected request is compared as text, so key order matters at each level: "configuration"
  // sorts before "configurationVersion", and "formatVersion" before "resolvedLocator" and
  // "source".
  const SourceObject object = remote_object(configuration({{"reference", json::Value("HEAD")}}));
  EXPECT_EQ(
      configuration_restore_request(object, k_remote),
      R"({"configurationRestore":{"formatVersion":1,"resolvedLocator":"https://github.com/team/skills","source":{"configuration":{"reference":"HEAD"},"configurationVersion":1,"locator":{"address":"https://github.com/team/skills","type":"remote"},"name":"Team skills","providerId":"github"}}})");
}

TEST_F(SourceConfiguration, RefusesObjectsItCannotPlaceBeforeAskingTheExtension) {
  const auto unsafe =
      SourceProviderError::make("invalid_saved_configuration",
                                "saved source configuration cannot be represented safely", false);
  SourceObject other = remote_object();
  // The fixture's provider is "github", so an object saved by another provider is not its to
  // restore.
  other.provider_id = "gitlab";
  EXPECT_EQ(restore(other).error(), unsafe);
  // A remote address needs no device location, so a mapping given for one is refused rather than
  // ignored.
  EXPECT_EQ(restore(remote_object(), "/somewhere").error(), unsafe);
  SourceObject resource = remote_object();
  resource.locator.value = PortableLocator::ProviderResource{"key"};
  EXPECT_EQ(restore(resource).error(), unsafe);
  SourceObject macos = remote_object();
  // An absolute path from another platform means nothing here. Without a mapping the error asks
  // for one, and a mapping must then be absolute itself.
  macos.locator.value = PortableLocator::OriginalAbsolute{"macos", "/Users/u/skills"};
  EXPECT_EQ(restore(macos).error(),
            SourceProviderError::make("source_path_mapping_required",
                                      "choose a device location for this saved source", false));
  EXPECT_EQ(
      restore(macos, "relative/path").error(),
      SourceProviderError::make("invalid_source_mapping",
                                "source mapping must be a valid absolute device path", false));
  // Being absolute is not enough: a mapping with a parent step is refused too.
  EXPECT_EQ(restore(macos, "/a/../b").error().code, "invalid_source_mapping");
  // Shows that each refusal above was decided from the object and mapping alone.
  EXPECT_TRUE(extension->calls().empty());
}

TEST_F(SourceConfiguration, MapsTheExtensionsRefusals) {
  struct Case {
    std::string failure;
    SourceProviderError error;
  };
  const std::string unsupported =
      "this source component does not support saved configuration restoration";
  // An extension that does not know the restore request may answer with either of the first two
  // codes, so both are reported as missing support. The next two keep their code but get a general
  // message. The others become a contract fault, and here that includes "cancelled", which keeps
  // its own code when a source is added or refreshed.
  for (const Case& c : std::vector<Case>{
           {"invalid_input",
            SourceProviderError::make("configuration_restore_not_supported", unsupported, false)},
           {"operation_not_supported",
            SourceProviderError::make("configuration_restore_not_supported", unsupported, false)},
           {"configuration_version_unsupported",
            SourceProviderError::make("configuration_version_unsupported",
                                      "saved source configuration could not be restored", false)},
           {"invalid_source_mapping",
            SourceProviderError::make("invalid_source_mapping",
                                      "saved source configuration could not be restored", false)},
           {"cancelled",
            SourceProviderError::make("provider_contract",
                                      "source configuration restoration failed", false)},
           {"output_too_large",
            SourceProviderError::make("provider_contract",
                                      "source configuration restoration failed", false)}}) {
    extension->fail("plan-refresh", c.failure);
    EXPECT_EQ(restore(remote_object()).error(), c.error) << c.failure;
  }
  // Looks at the last call of the loop: a restore request carries no file access either.
  EXPECT_FALSE(extension->calls().back().file_access);
}

// One plan answered for a saved configuration, with the error code expected from it. The name also
// becomes the test's name, so it must be unique and made of letters, digits or underscores.
struct RestoredCase {
  std::string name;
  json::Object saved_configuration;
  std::string plan;
  std::optional<std::string> code;  // none: restored

  // Makes a failing case print its name instead of the bytes of the struct.
  friend void PrintTo(const RestoredCase& c, std::ostream* out) { *out << c.name; }
};

class RestoredPlan : public SourceConfiguration,
                     public ::testing::WithParamInterface<RestoredCase> {};

TEST_P(RestoredPlan, IsAcceptedOnlyWhenItRestoresTheSavedConfiguration) {
  // The plan is scripted first, because restoring consults the extension and then checks what it
  // answered.
  extension->answer("plan-refresh", GetParam().plan);
  auto restored = restore(remote_object(GetParam().saved_configuration));
  if (!GetParam().code) {
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(restored->provider_key, "github.com/team/skills");
    EXPECT_EQ(restored->locator, k_remote);
    // Compared as parsed JSON, so spacing in the plan would not matter.
    EXPECT_EQ(restored->provider_state, *json::parse_value(R"({"version":1})"));
  } else {
    ASSERT_FALSE(restored);
    // Only the code is compared, which leaves the wording of these refusals free.
    EXPECT_EQ(restored.error().code, *GetParam().code);
  }
}

// Begins with a comma so that it can follow other fields in the extra text of restored_plan(), or
// stand there alone.
const std::string v1 = R"(,"configurationRestoredVersion":1)";

// A plan must restore exactly the fields that were saved as texts. A saved reference of 5 is not a
// text and counts as absent: a plan without a reference is accepted, and one with "5" is refused.
// An empty subpath counts as present, so it is refused when none was saved. The restored version
// must be 1; absent or 2 both mean missing support. The locator must match letter for letter,
// although remotes on GitHub otherwise compare without case.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoredPlan,
    ::testing::Values(
        RestoredCase{"ReferenceOnly", configuration({{"reference", json::Value("main")}}),
                     restored_plan(R"(,"reference":"main")" + v1), std::nullopt},
        RestoredCase{"EmptySubpathIsPresent", configuration({{"reference", json::Value("main")}}),
                     restored_plan(R"(,"reference":"main","subpath":"")" + v1),
                     "invalid_saved_configuration"},
        RestoredCase{"ReferenceNotAText", configuration({{"reference", json::Value(5)}}),
                     restored_plan(v1), std::nullopt},
        RestoredCase{"ReferenceNotAskedFor", configuration({{"reference", json::Value(5)}}),
                     restored_plan(R"(,"reference":"5")" + v1), "invalid_saved_configuration"},
        RestoredCase{"WithoutRestoredVersion", configuration({}), restored_plan(""),
                     "configuration_restore_not_supported"},
        RestoredCase{"OtherRestoredVersion", configuration({}),
                     restored_plan(R"(,"configurationRestoredVersion":2)"),
                     "configuration_restore_not_supported"},
        RestoredCase{"LocalForARemote", configuration({}), restored_plan(v1, "local"),
                     "invalid_saved_configuration"},
        RestoredCase{"LocatorCaseDiffers", configuration({}),
                     restored_plan(v1, "git", "https://github.com/Team/skills"),
                     "invalid_saved_configuration"},
        RestoredCase{"Unreadable", configuration({}), "[]", "invalid_saved_configuration"},
        RestoredCase{
            "NoVersionedState", configuration({}),
            R"({"backend":"git","providerKey":"k","name":"n","locator":")" + k_remote +
                R"(","remote":")" + k_remote +
                R"(","providerState":{},"metadata":null,"configurationRestoredVersion":1})",
            "provider_contract"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SourceConfiguration, AnExportedGitSourceRestoresWithTheSamePlan) {
  extension->answer("plan-refresh", testing::git_plan("github.com/team/skills", k_remote));
  const SavedSourceRecord saved{"id", "github.com/team/skills", "Team skills", k_remote, "r", {},
                                {}};
  // The exported object carries reference "HEAD" and an empty subpath, as the first test shows for
  // the Git form.
  auto exported = provider().export_configuration(saved);
  ASSERT_TRUE(exported);
  // The plan therefore has to repeat both fields. The empty subpath is accepted here because it
  // was saved, while the case EmptySubpathIsPresent is refused for the same field.
  extension->answer("plan-refresh", restored_plan(R"(,"reference":"HEAD","subpath":"")" + v1));
  auto restored = restore(*exported);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->locator, k_remote);
}

}  // namespace source_configuration_test
}  // namespace corvane::source_providers
