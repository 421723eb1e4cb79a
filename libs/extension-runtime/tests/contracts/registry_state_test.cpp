/*
 * Checks how the extension registry is written to and read from JSON, and how a record for a
 * bundled extension is built from its manifest and blobs. Two helpers assemble input: record_text
 * makes one record, with members added or left out, and state_text wraps it in a registry with
 * revision 3. The reading tests feed those texts to the deserializer and look at the value, the
 * rewritten text or the start of the error. Writing is compared character for character, so a
 * change in member order, indentation or null handling shows up here.
 */
#include "corvane/extension_runtime/contracts/registry_state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::extension_runtime {
namespace registry_state_test {

// Builds one record as JSON text. extra_first goes in straight after the opening brace and must
// bring its own trailing comma; repeating a name there puts that member in the text twice, with
// the extra one read first. skip lists names between bars, such as "|name|packageHash|".
std::string record_text(const std::string& extra_first = "", const std::string& skip = "") {
  const std::pair<const char*, const char*> members[] = {
      {"id", R"("agent.codex")"},
      {"agentId", R"("codex")"},
      {"name", R"("Codex")"},
      {"publisher", R"("Corvane")"},
      {"version", R"("0.2.51")"},
      {"packageHash", R"("aa")"},
      {"wasmHash", R"("bb")"},
      {"bundled", "true"},
      {"enabled", "true"},
      {"removed", "false"},
      {"permissions", R"(["cli_invoke","file_sources","cli_invoke"])"},
      {"requestedPermissions", R"(["file_sources",{"cli_invoke":null}])"},
  };
  std::string out = "{" + extra_first;
  bool first = true;
  for (const auto& [key, value] : members) {
    // The bars make the match exact: "|id|" is not found inside "|agentId|", whereas a bare "id"
    // would be found inside longer names.
    if (skip.find(std::string("|") + key + "|") != std::string::npos) continue;
    // The comma depends on what has been written so far, not on the array index, so leaving out
    // the first member does not produce a leading comma.
    if (!first) out += ",";
    first = false;
    out += std::string("\"") + key + "\":" + value;
  }
  return out + "}";
}

std::string state_text(const std::string& record) {
  return R"({"revision":3,"records":{"agent.codex":)" + record + "}}";
}

TEST(RegistryStateTest, WritesTheGoldenLayout) {
  RegistryState state;
  state.revision = 7;
  ExtensionRecord source;
  source.id = "source.github";
  source.capability = "source-provider.v1";
  source.provider_id = "github";
  source.source_descriptor_json = "{\"id\":\"github\"}\n";
  source.name = "GitHub";
  source.publisher = "Corvane";
  source.version = "0.2.51";
  source.package_hash = "p";
  source.wasm_hash = "w";
  source.bundled = true;
  source.enabled = true;
  source.permissions = {Permission::git_sources};
  source.requested_permissions = {Permission::git_sources};
  source.last_good_version = "0.2.51";
  ExtensionRecord agent;
  agent.id = "agent.codex";
  agent.agent_id = "codex";
  agent.name = "Codex \"é\"\t";
  agent.description = "d";
  agent.publisher = "Me";
  agent.version = "1.0.0";
  agent.package_hash = "p2";
  agent.wasm_hash = "w2";
  agent.removed = true;
  agent.diagnostic = std::string("\x01", 1);
  // Inserted in reverse on purpose of the check: the expected text lists agent.codex first, so
  // records are ordered by key and not by insertion.
  state.records["source.github"] = source;
  state.records["agent.codex"] = agent;
  // Some members vanish and others become null. The agent record has no capability or providerId
  // line, and the source record has no description, yet an unset lastGoodVersion is written as
  // null and an empty agentId as "". The text ends at the closing brace with no newline.
  const std::string expected = R"({
  "revision": 7,
  "records": {
    "agent.codex": {
      "id": "agent.codex",
      "agentId": "codex",
      "name": "Codex \"é\"\t",
      "description": "d",
      "publisher": "Me",
      "version": "1.0.0",
      "packageHash": "p2",
      "wasmHash": "w2",
      "bundled": false,
      "enabled": false,
      "removed": true,
      "permissions": [],
      "requestedPermissions": [],
      "lastGoodVersion": null,
      "lastGoodHash": null,
      "lastGoodPackageHash": null,
      "diagnostic": "\u0001"
    },
    "source.github": {
      "id": "source.github",
      "capability": "source-provider.v1",
      "agentId": "",
      "providerId": "github",
      "sourceDescriptorJson": "{\"id\":\"github\"}\n",
      "name": "GitHub",
      "publisher": "Corvane",
      "version": "0.2.51",
      "packageHash": "p",
      "wasmHash": "w",
      "bundled": true,
      "enabled": true,
      "removed": false,
      "permissions": [
        "git_sources"
      ],
      "requestedPermissions": [
        "git_sources"
      ],
      "lastGoodVersion": "0.2.51",
      "lastGoodHash": null,
      "lastGoodPackageHash": null,
      "diagnostic": null
    }
  }
})";
  EXPECT_EQ(serialize_registry_state(state), expected);
  // Reading tolerates trailing newlines. Equality with the starting state shows that the members
  // left out on writing come back as their defaults.
  auto back = deserialize_registry_state(expected + "\n\n");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, state);

  EXPECT_EQ(serialize_registry_state(RegistryState{}),
            "{\n  \"revision\": 0,\n  \"records\": {}\n}");
}

TEST(RegistryStateTest, ReadsDefaultsAndSetsAndRewritesCanonically) {
  // The extra members are an unknown one, which is skipped, and a null providerId, which reads the
  // same as an absent one.
  auto state =
      deserialize_registry_state(state_text(record_text(R"("note":{"x":[1]},"providerId":null,)")));
  ASSERT_TRUE(state) << state.error();
  const ExtensionRecord& record = state->records.at("agent.codex");
  EXPECT_EQ(record.capability, "agent.v1");
  EXPECT_FALSE(record.provider_id);
  EXPECT_FALSE(record.last_good_version);
  // The input lists cli_invoke twice, and the set keeps one. The requested list spells the same
  // permission as {"cli_invoke":null}, so both spellings must decode to equal sets.
  EXPECT_EQ(record.permissions, PermissionSet({Permission::file_sources, Permission::cli_invoke}));
  EXPECT_EQ(record.requested_permissions, record.permissions);
  std::string written = serialize_registry_state(*state);
  // Rewriting normalises the text: a default capability and an unset provider are left out, the
  // unknown note is lost, and the absent last-good members now appear as null.
  EXPECT_EQ(written.find("capability"), std::string::npos);
  EXPECT_EQ(written.find("providerId"), std::string::npos);
  EXPECT_EQ(written.find("note"), std::string::npos);
  EXPECT_NE(written.find("\"lastGoodVersion\": null"), std::string::npos);

  // Writing agent.v1 explicitly makes no difference, because the writer goes by the value and not
  // by whether the input had the member.
  auto agent_capability =
      deserialize_registry_state(state_text(record_text(R"("capability":"agent.v1",)")));
  ASSERT_TRUE(agent_capability);
  EXPECT_EQ(serialize_registry_state(*agent_capability).find("capability"), std::string::npos);

  // Records are a map, so a repeated key is accepted and the later record replaces the earlier
  // one. This differs from a repeated member inside a record, which is an error.
  auto twice =
      deserialize_registry_state(R"({"revision":0,"records":{"a":)" + record_text() + R"(,"a":)" +
                                 record_text(R"("description":"later",)") + "}}");
  ASSERT_TRUE(twice) << twice.error();
  ASSERT_EQ(twice->records.size(), 1u);
  EXPECT_EQ(twice->records.at("a").description, "later");
  EXPECT_EQ(twice->records.at("a").id, "agent.codex");  // key and id are not compared

  // This is 2^64 - 1, the largest u64. A reader that went through a double would round it, so the
  // number has to be parsed as an integer. It also puts records before revision, which must not
  // matter.
  auto max = deserialize_registry_state(R"({"records":{},"revision":18446744073709551615})");
  ASSERT_TRUE(max) << max.error();
  EXPECT_EQ(max->revision, 18446744073709551615ull);
}

TEST(RegistryStateTest, RefusesMalformedFilesWithPositions) {
  struct Case {
    std::string text;
    // Compared as a prefix, since the message goes on with a position. An empty string accepts any
    // message, and then just the position check below has force.
    std::string message_start;
  };
  // An added member is read before the regular one of the same name, so a bad "name" or
  // "permissions" fails on its value before the repeat is reached. With name and packageHash both
  // absent, the error is for name. The replace calls overwrite exact lengths: "bundled":true is 14
  // characters and "permissions":[ is 15. In the latter, the rest of the old list becomes the
  // value of x, which keeps the JSON well formed. A revision of 1.0 is refused although it is
  // whole.
  const Case cases[] = {
      {state_text(record_text(R"("enabled":true,)")), "duplicate field `enabled`"},
      {state_text(record_text("", "|packageHash|")), "missing field `packageHash`"},
      {state_text(record_text("", "|name|packageHash|")), "missing field `name`"},
      {state_text(record_text(R"("x":1,)")
                      .replace(record_text(R"("x":1,)").find("\"bundled\":true"), 14,
                               "\"bundled\":\"true\"")),
       "invalid type: string \"true\", expected a boolean"},
      {state_text(record_text(R"("permissions":["Cli_probe"],)")), "unknown variant `Cli_probe`"},
      {state_text(record_text().replace(record_text().find("\"permissions\":["), 15,
                                        "\"permissions\":null,\"x\":[")),
       "invalid type: null, expected a sequence"},
      {state_text(record_text(R"("name":null,)")), "invalid type: null, expected a string"},
      {R"({"revision":-1,"records":{}})", "invalid value: integer `-1`, expected u64"},
      {R"({"revision":1.0,"records":{}})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"revision":1,"revision":2,"records":{}})", "duplicate field `revision`"},
      {R"({"records":{}})", "missing field `revision`"},
      {R"({"revision":1})", "missing field `records`"},
      {R"({"revision":1,"records":{}} {})", "trailing characters"},
      {"\xEF\xBB\xBF{\"revision\":1,\"records\":{}}", ""},
      {R"([1])", "invalid length 1, expected struct RegistryState with 2 elements"},
  };
  for (const auto& c : cases) {
    auto result = deserialize_registry_state(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_TRUE(result.error().starts_with(c.message_start)) << result.error();
    EXPECT_NE(result.error().find(" at line "), std::string::npos) << result.error();
  }
  std::string deep =
      R"({"revision":1,"records":{},"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_TRUE(deserialize_registry_state(deep)) << "skipped members nest freely";
}

// The manifest disagrees with the expected record on id, name, version and publisher, which shows
// where each value comes from: id and name from the arguments, publisher and version fixed by the
// program, capability, permissions and provider from the manifest.
TEST(BuiltInRecordTest, FixesProgramFieldsAndHashesBlobs) {
  const std::string manifest = R"(id = "other.id"
name = "Other"
version = "9.9.9"
publisher = "Someone"
api_major = 1
platforms = ["linux"]
capabilities = ["source-provider.v1"]
permissions = ["git_sources", "git_sources"]
provider_id = "github"
source_descriptor_json = '{"id":"github"}'
)";
  auto record = built_in_extension_record("source.github", "GitHub", manifest, "wasm", "pkg");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->id, "source.github");
  EXPECT_EQ(record->name, "GitHub");
  EXPECT_EQ(record->capability, "source-provider.v1");
  EXPECT_EQ(record->agent_id, "");
  EXPECT_EQ(record->provider_id, "github");
  EXPECT_EQ(record->publisher, "Corvane");
  EXPECT_EQ(record->version, "0.2.51");
  EXPECT_EQ(record->permissions, PermissionSet({Permission::git_sources}));
  EXPECT_EQ(record->requested_permissions, record->permissions);
  // The wasm and package blobs are different strings, so swapping those two arguments would break
  // both hash checks.
  EXPECT_EQ(record->package_hash,
            "e0ce1a7f3f76d7bfda0ffdae6e0226aa63b3009c4c4a770c321876aecad0a6c1");
  EXPECT_EQ(record->wasm_hash, "336154bf67f765f8f75d16a0accee61b5ee5f6a75b2a2905703df913bd550f3e");
  // A bundled record starts as its own last good state, so the three last-good fields equal the
  // current hashes and version.
  EXPECT_EQ(record->last_good_hash, record->wasm_hash);
  EXPECT_EQ(record->last_good_package_hash, record->package_hash);
  EXPECT_EQ(record->last_good_version, "0.2.51");
  EXPECT_TRUE(record->bundled && record->enabled && !record->removed);
  EXPECT_FALSE(record->diagnostic);

  std::string odd = manifest;
  // The replaced text, brackets and quotes included, is 22 characters long. With two capabilities
  // listed the first one wins, even though x.v9 is not a capability used elsewhere here.
  odd.replace(odd.find("[\"source-provider.v1\"]"), 22, "[\"x.v9\", \"agent.v1\"]");
  EXPECT_EQ(built_in_extension_record("a", "A", odd, "", "")->capability, "x.v9");

  std::string none = manifest;
  // An empty capability list is an error, and the message names the id passed in, a.b, not the
  // manifest's other.id.
  none.replace(none.find("[\"source-provider.v1\"]"), 22, "[]");
  EXPECT_EQ(built_in_extension_record("a.b", "A", none, "", "").error(),
            "extension_state_invalid: missing bundled capability: a.b");
  // Manifest errors are passed on behind the extension_state_invalid prefix, so a caller can
  // recognise the kind of failure and still see the position.
  auto broken = built_in_extension_record("a", "A", "id = 5\n", "", "");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("extension_state_invalid: TOML parse error at line 1"));
  EXPECT_TRUE(built_in_extension_record("a", "A", "\xff", "", "")
                  .error()
                  .starts_with("extension_state_invalid: "));
  // The decoder's own words, naming where the text stops being UTF-8, as an installed
  // package's manifest reports it.
  EXPECT_EQ(built_in_extension_record("a", "A", "id = 5\n\xff", "", "").error(),
            "extension_state_invalid: invalid utf-8 sequence from index 7");
}

}  // namespace registry_state_test
}  // namespace corvane::extension_runtime
