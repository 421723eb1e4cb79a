/*
 * Checks the reading of an extension's install preview, its manifest and the set of granted
 * permissions. Refusals are listed in two tables, one for the preview and one for the manifest
 * alone, and compared by their exact message. Accepted manifests are read through a preview, so
 * the nested path is covered as well. The JSON shared by the rows is held in macros, which are
 * undefined again once they are no longer needed.
 */
#include "corvane/shell/wire/extension_requests.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace extension_requests_test {

namespace ext = extension_runtime;
using testing::Refusal;
using testing::refusal_of;
using testing::value_of;

// A macro and not a constant, because the rows rely on the compiler joining adjacent string
// literals, which does not work with a variable. It holds the eight required keys of a manifest
// and nothing optional.
#define MANIFEST                                                                        \
  R"({"id":"x","name":"n","version":"1","publisher":"p","api_major":1,"platforms":[],)" \
  R"("capabilities":[],"permissions":[]})"
// Has neither braces nor outer commas, so the text around it must supply the comma on both sides.
#define HASHES R"("packageHash":"ph","wasmHash":"wh","verifiedPublisher":false)"

class InstallPreviewRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(InstallPreviewRefusal, GivesTheReadersMessage) {
  EXPECT_EQ(refusal_of(GetParam().json, install_preview_from_value), GetParam().message);
}

// A negative revision is an invalid value, since it is an integer out of range, whereas the string
// "1" is an invalid type. The manifest `["x","n"]` is reported with length 3 although it holds two
// values: the third, the description, may be left out, so the first real lack is the version,
// after three places. A preview given as a list needs exactly six values; five and seven are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallPreviewRefusal,
    ::testing::Values(
        Refusal{R"({"manifest":)" MANIFEST R"(,"packageHash":"ph","verifiedPublisher":false,)"
                R"("registryRevision":1})",
                "missing field `wasmHash`"},
        // `token` sorts before `wasmHash`.
        Refusal{R"({"manifest":)" MANIFEST R"(,"packageHash":"ph","wasmHash":null,)"
                R"("verifiedPublisher":false,"token":5,"registryRevision":1})",
                "invalid type: integer `5`, expected a string"},
        Refusal{R"({"manifest":)" MANIFEST "," HASHES R"(,"token":"t","registryRevision":"1"})",
                "invalid type: string \"1\", expected u64"},
        Refusal{R"({"manifest":)" MANIFEST "," HASHES R"(,"token":"t","registryRevision":-1})",
                "invalid value: integer `-1`, expected u64"},
        Refusal{R"({"manifest":)" MANIFEST
                R"(,"packageHash":"ph","wasmHash":"wh","verifiedPublisher":1,"token":"t",)"
                R"("registryRevision":1})",
                "invalid type: integer `1`, expected a boolean"},
        // The manifest is read whole when its key is reached, before the others.
        Refusal{R"({"manifest":{"id":"x"},"packageHash":5})", "missing field `name`"},
        Refusal{R"({"manifest":"m"})",
                "invalid type: string \"m\", expected struct ExtensionManifest"},
        Refusal{R"({"manifest":["x","n"]})",
                "invalid length 3, expected struct ExtensionManifest with 19 elements"},
        Refusal{R"([)" MANIFEST R"(,"ph","wh",false,"t"])",
                "invalid length 5, expected struct InstallPreview with 6 elements"},
        Refusal{R"([)" MANIFEST R"(,"ph","wh",false,"t",1,2])",
                "invalid length 7, expected fewer elements in array"},
        Refusal{"1", "invalid type: integer `1`, expected struct InstallPreview"},
        Refusal{R"({"manifest":)" MANIFEST "," HASHES
                R"(,"token":"t","token":"u","registryRevision":1})",
                "duplicate field `token`"}));

class ManifestRefusal : public ::testing::TestWithParam<Refusal> {};

// Wraps a manifest in an otherwise valid preview, so that any refusal must come from the manifest.
// After a failure it returns an empty manifest, which lets the caller's remaining checks run and
// report too.
ext::ExtensionManifest read_manifest(std::string_view text) {
  auto read =
      install_preview_from_value(value_of(std::string(R"({"manifest":)") + std::string(text) +
                                          "," HASHES R"(,"token":"t","registryRevision":1})"));
  // The streamed text is evaluated when the check fails, so the error is not touched after a
  // successful read.
  EXPECT_TRUE(read.has_value()) << text << ": " << read.error().message;
  return read ? read->manifest : ext::ExtensionManifest{};
}

TEST_P(ManifestRefusal, GivesTheReadersMessage) {
  // Adapts the manifest reader to the form `refusal_of` calls, a function of one JSON value. The
  // manifest is read on its own here, without a preview around it.
  auto read = [](const json::Value& value) {
    return testing::read_value_with(value, read_extension_manifest);
  };
  EXPECT_EQ(refusal_of(GetParam().json, read), GetParam().message);
}

// Six of the eight required keys, without braces. `api_major` and `permissions` are left out
// because the rows set them.
#define BASE R"("id":"x","name":"n","version":"1","publisher":"p","platforms":[],"capabilities":[])"

// 4294967296 is one more than the largest 32-bit unsigned number, 4294967295, so it is out of
// range. `1.0` is refused by its type although it equals a whole number. `agent_id` may be absent
// but not null. Repeated keys are refused both in the manifest, where `platforms` already stands
// in the shared text, and inside the `subagent_shared_config` map.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestRefusal,
    ::testing::Values(
        Refusal{"{" BASE R"(,"api_major":1})", "missing field `permissions`"},
        Refusal{"{" BASE R"(,"api_major":4294967296,"permissions":[]})",
                "invalid value: integer `4294967296`, expected u32"},
        Refusal{"{" BASE R"(,"api_major":-1,"permissions":[]})",
                "invalid value: integer `-1`, expected u32"},
        Refusal{"{" BASE R"(,"api_major":1.0,"permissions":[]})",
                "invalid type: floating point `1.0`, expected u32"},
        Refusal{"{" BASE R"(,"api_major":1,"permissions":[],"agent_id":null})",
                "invalid type: null, expected a string"},
        Refusal{"{" BASE R"(,"api_major":1,"permissions":["File_sources"]})",
                "unknown variant `File_sources`, expected one of `file_sources`, `git_sources`, "
                "`history_files`, `history_sqlite`, `cli_probe`, `cli_invoke`"},
        Refusal{"{" BASE R"(,"api_major":1,"permissions":[7]})",
                "invalid type: integer `7`, expected string or map"},
        Refusal{"{" BASE R"(,"api_major":1,"permissions":[],"subagent_shared_config":[]})",
                "invalid type: sequence, expected a map"},
        Refusal{"{" BASE R"(,"api_major":1,"permissions":[],"subagent_shared_config":{"a":"b"}})",
                "invalid type: string \"b\", expected a sequence"},
        Refusal{"{" BASE R"(,"api_major":1,"permissions":[],)"
                R"("subagent_shared_config":{"a":[],"a":["k"]}})",
                "duplicate field `a`"},
        Refusal{"{" BASE R"(,"api_major":1,"permissions":[],"platforms":["linux"]})",
                "duplicate field `platforms`"}));

#undef BASE

TEST(ExtensionManifestReading, DefaultsTheOptionalKeysAndIgnoresUnknownOnes) {
  // Null is allowed for `description` and `provider_id`, which stay empty. The permission is
  // spelled once as a string and once as a one-key map, and the two read as the same value.
  ext::ExtensionManifest manifest =
      read_manifest(R"({"id":"x","name":"n","description":null,"version":"1","publisher":"p",)"
                    R"("api_major":1,"platforms":["linux"],"capabilities":["agent.v1"],)"
                    R"("permissions":["cli_probe",{"cli_probe":null}],"provider_id":null,)"
                    R"("frontEndNote":"ignored"})");
  EXPECT_EQ(manifest.description, std::nullopt);
  EXPECT_EQ(manifest.agent_id, "");
  EXPECT_TRUE(manifest.subagent_roots.empty());
  EXPECT_TRUE(manifest.subagent_shared_config.empty());
  // The manifest keeps its permissions as a list, so a repeat stays in; the granted set below
  // drops it.
  EXPECT_EQ(manifest.permissions,
            (std::vector<ext::Permission>{ext::Permission::cli_probe, ext::Permission::cli_probe}));

  // The first nine values in order; the rest take their defaults.
  ext::ExtensionManifest nine =
      read_manifest(R"(["x","n",null,"1","p",2,["linux"],[],["git_sources"]])");
  EXPECT_EQ(nine.api_major, 2u);
  EXPECT_EQ(nine.permissions, (std::vector<ext::Permission>{ext::Permission::git_sources}));
  EXPECT_EQ(nine.provider_id, std::nullopt);
}

TEST(GrantedPermissions, AreASet) {
  // `git_sources` is given twice and ahead of `file_sources`; neither the repeat nor the order
  // affects the result.
  auto granted =
      granted_permissions_from_value(value_of(R"(["git_sources","file_sources","git_sources"])"));
  ASSERT_TRUE(granted.has_value()) << granted.error().message;
  EXPECT_EQ(*granted,
            (ext::PermissionSet{ext::Permission::file_sources, ext::Permission::git_sources}));
  // Granting nothing is valid and gives an empty set.
  EXPECT_TRUE(granted_permissions_from_value(value_of("[]"))->empty());
  // A single permission must still be wrapped in a list; a bare string is not taken as a list of
  // one.
  EXPECT_EQ(refusal_of(R"("file_sources")", granted_permissions_from_value),
            "invalid type: string \"file_sources\", expected a sequence");
  EXPECT_EQ(refusal_of(R"(["File_sources"])", granted_permissions_from_value),
            "unknown variant `File_sources`, expected one of `file_sources`, `git_sources`, "
            "`history_files`, `history_sqlite`, `cli_probe`, `cli_invoke`");
}

#undef MANIFEST
#undef HASHES

}  // namespace extension_requests_test
}  // namespace corvane::shell::wire
