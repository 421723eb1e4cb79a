/*
 * Pins the exact JSON that the shell answers for extension records, the registry view, manifests,
 * install previews, the Git startup state and UI contributions. Where a whole text is compared,
 * key order and the choice between null and an absent key are part of the contract, so a reordered
 * field breaks a test. record_json runs a writer on one record, while the response functions
 * return a result whose value() is the body. agent_record and bare_manifest supply the starting
 * records that the tests then change. The preview is also fed back through its reader, which ties
 * the written and the accepted form together.
 */
#include "corvane/shell/wire/extension_results.hpp"

#include <gtest/gtest.h>

#include "corvane/json/reader.hpp"
#include "corvane/shell/wire/extension_requests.hpp"
#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace extension_results_test {

namespace ext = extension_runtime;
namespace git = agent_detection;
using testing::record_json;

// Leaves the capability, provider id, source descriptor, description, last good texts and
// diagnostic unset, so that a test can see how the writer treats their defaults.
ext::ExtensionRecord agent_record() {
  ext::ExtensionRecord record;
  record.id = "corvane.codex";
  record.agent_id = "codex";
  record.name = "Codex";
  record.publisher = "Corvane";
  record.version = "1.0.0";
  record.package_hash = "p";
  record.wasm_hash = "w";
  record.bundled = true;
  record.enabled = true;
  // Both permission lists are given with cli_invoke first, yet the expected texts start with
  // file_sources: a record answers its permissions in a fixed order, not in the order of
  // assignment.
  record.permissions = {ext::Permission::cli_invoke, ext::Permission::file_sources};
  record.requested_permissions = {ext::Permission::cli_invoke, ext::Permission::cli_probe,
                                  ext::Permission::file_sources};
  return record;
}

// Two ways of being unset meet in one answer. The capability, provider id, source descriptor and
// description lose their keys, while the last good texts and the diagnostic keep theirs with null.
TEST(ExtensionResults, AnAgentRecordHasNoCapabilityKeyAndNullTrailingTexts) {
  EXPECT_EQ(record_json(agent_record(), write_extension_record),
            R"({"id":"corvane.codex","agentId":"codex","name":"Codex","publisher":"Corvane",)"
            R"("version":"1.0.0","packageHash":"p","wasmHash":"w","bundled":true,"enabled":true,)"
            R"("removed":false,"permissions":["file_sources","cli_invoke"],)"
            R"("requestedPermissions":["file_sources","cli_probe","cli_invoke"],)"
            R"("lastGoodVersion":null,"lastGoodHash":null,"lastGoodPackageHash":null,)"
            R"("diagnostic":null})");
}

// Once set, the optional keys appear at fixed places among the required ones, such as capability
// right after id and description between name and publisher. The emptied permission list is still
// written, as [].
TEST(ExtensionResults, OtherCapabilitiesAndTheOptionalHeadTextsAreWritten) {
  ext::ExtensionRecord record = agent_record();
  record.capability = "source-provider.v1";
  record.provider_id = "team";
  // The descriptor is JSON held as text and is answered as a JSON string, not as a nested object.
  // Its inner quotes therefore come out escaped, and a client has to parse the value a second
  // time.
  record.source_descriptor_json = R"({"id":"team"})";
  record.description = "Team skills";
  record.last_good_version = "0.9.0";
  record.last_good_hash = "w0";
  record.last_good_package_hash = "p0";
  record.diagnostic = "load failed";
  record.permissions = {};
  EXPECT_EQ(record_json(record, write_extension_record),
            R"({"id":"corvane.codex","capability":"source-provider.v1","agentId":"codex",)"
            R"("providerId":"team","sourceDescriptorJson":"{\"id\":\"team\"}","name":"Codex",)"
            R"("description":"Team skills","publisher":"Corvane","version":"1.0.0",)"
            R"("packageHash":"p","wasmHash":"w","bundled":true,"enabled":true,"removed":false,)"
            R"("permissions":[],"requestedPermissions":["file_sources","cli_probe","cli_invoke"],)"
            R"("lastGoodVersion":"0.9.0","lastGoodHash":"w0","lastGoodPackageHash":"p0",)"
            R"("diagnostic":"load failed"})");
  // Leaving out the capability key depends on the exact value: a name with a capital letter and
  // the empty text are both written. The search includes the closing quote, so the empty text must
  // really appear as an empty string.
  for (const char* capability : {"Agent.v1", ""}) {
    record.capability = capability;
    EXPECT_NE(record_json(record, write_extension_record)
                  .find(std::string(R"("capability":")") + capability + "\""),
              std::string::npos)
        << capability;
  }
}

TEST(ExtensionResults, RegistryView) {
  ext::ExtensionListing empty;
  // An untouched listing answers all its keys, with 0, [] or {} as the empty value, so none of
  // them may be dropped for being empty.
  EXPECT_EQ(extension_registry_view_to_json_response(empty).value(),
            R"({"revision":0,"records":[],"activeIds":[],"pendingIds":[],)"
            R"("relationshipCounts":{},"sourceRelationshipCounts":{}})");
  ext::ExtensionListing view;
  view.revision = 4;
  view.active_ids = {"a"};
  view.pending_ids = {"b"};
  // Given with codex first but expected with Claude first: the counts go out sorted by key, not in
  // the order they were set.
  view.relationship_counts = {{"codex", 2}, {"Claude", 1}};
  view.source_relationship_counts = {{"local-directory", 7}};
  EXPECT_EQ(extension_registry_view_to_json_response(view).value(),
            R"({"revision":4,"records":[],"activeIds":["a"],"pendingIds":["b"],)"
            R"("relationshipCounts":{"Claude":1,"codex":2},)"
            R"("sourceRelationshipCounts":{"local-directory":7}})");
}

// k_bare_manifest_json is the exact JSON of this manifest, so a change to one must be made to the
// other as well. The preview tests build on the same record.
ext::ExtensionManifest bare_manifest() {
  ext::ExtensionManifest manifest;
  manifest.id = "acme.team";
  manifest.name = "Team";
  manifest.version = "1.2.0";
  manifest.publisher = "Acme";
  manifest.api_major = 1;
  manifest.platforms = {"linux"};
  manifest.capabilities = {"source-provider.v1"};
  // cli_probe stands here twice with git_sources between. A set would drop the repeat and sorting
  // would bring the two together, so either would show in the expected text.
  manifest.permissions = {ext::Permission::cli_probe, ext::Permission::git_sources,
                          ext::Permission::cli_probe};
  return manifest;
}

// Manifest keys are in snake case, such as api_major, although the preview around them uses camel
// case, such as packageHash. Unset values take different forms: null for description, provider_id
// and source_descriptor_json, an empty string for agent_id, cli_program and skill_root, and an
// empty list or object for the roots and the shared config.
constexpr const char* k_bare_manifest_json =
    R"({"id":"acme.team","name":"Team","description":null,"version":"1.2.0","publisher":"Acme",)"
    R"("api_major":1,"platforms":["linux"],"capabilities":["source-provider.v1"],)"
    R"("permissions":["cli_probe","git_sources","cli_probe"],"agent_id":"","cli_program":"",)"
    R"("skill_root":"","subagent_roots":[],"subagent_shared_config":{},"provider_id":null,)"
    R"("source_descriptor_json":null,"file_source_roots":[],"history_file_roots":[],)"
    R"("history_sqlite_roots":[]})";

TEST(ExtensionResults, ManifestKeepsItsPermissionOrderAndRepeats) {
  // Unlike the permissions of an extension record, those of a manifest are answered just as they
  // were given.
  EXPECT_EQ(record_json(bare_manifest(), write_extension_manifest), k_bare_manifest_json);
}

TEST(ExtensionResults, InstallPreview) {
  // Filled by position: manifest, package hash, wasm hash, publisher flag, token, registry
  // revision. Both hashes are texts, so swapping them would still compile and has to be caught by
  // the comparison.
  ext::InstallPreview preview{bare_manifest(), "ph", "wh", false, std::string(64, 'a'), 9};
  EXPECT_EQ(install_preview_to_json_response(preview).value(),
            std::string(R"({"manifest":)") + k_bare_manifest_json +
                R"(,"packageHash":"ph","wasmHash":"wh","verifiedPublisher":false,"token":")" +
                std::string(64, 'a') + R"(","registryRevision":9})");
}

// What the preview answers comes back unchanged with the commit; the reader must give the
// same preview, with and without the optional manifest texts.
TEST(ExtensionResults, AWrittenInstallPreviewReadsBackUnchanged) {
  // The bare preview has revision 0 and no optional text. The full one starts as its copy and sets
  // them, so the loop covers both ends.
  ext::InstallPreview bare{bare_manifest(), "ph", "wh", false, "t", 0};
  ext::InstallPreview full = bare;
  full.manifest.description = "Team skills";
  full.manifest.agent_id = "codex";
  full.manifest.cli_program = "codex";
  full.manifest.skill_root = ".codex/skills";
  full.manifest.subagent_roots = {".codex/agents"};
  // One file has two entries and the other none, so a reader that dropped a key with an empty list
  // would fail the comparison.
  full.manifest.subagent_shared_config = {{"b.json", {"x", "y"}}, {"a.json", {}}};
  full.manifest.provider_id = "team";
  full.manifest.source_descriptor_json = R"({"id":"team"})";
  full.manifest.file_source_roots = {"~/skills"};
  full.manifest.history_file_roots = {"~/.codex/sessions"};
  full.manifest.history_sqlite_roots = {"~/.codex/state.db"};
  full.verified_publisher = true;
  // The largest 64-bit value, 18446744073709551615, has no exact double. It comes back equal only
  // if the writer and the reader both keep it as an integer.
  full.registry_revision = std::numeric_limits<std::uint64_t>::max();
  for (const ext::InstallPreview& preview : {bare, full}) {
    const std::string body = install_preview_to_json_response(preview).value();
    auto parsed = json::parse_value(body, {json::DuplicateKeys::keep_all, json::KeyOrder::sorted});
    // A failed parse ends the test here, because the next step dereferences the result.
    ASSERT_TRUE(parsed.has_value());
    auto read = install_preview_from_value(*parsed);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, preview) << body;
  }
}

// The three snapshots cover three forms of the git object: unknown has the state alone,
// unavailable adds a code and ready adds a version. The later two are copies of the first and so
// carry its official address, which the expected text spells out.
TEST(ExtensionResults, GitStartupSnapshot) {
  git::GitStartupSnapshot unknown;
  unknown.official_url = std::string(git::k_git_official_url);
  EXPECT_EQ(git_startup_snapshot_to_json_response(unknown).value(),
            R"({"revision":0,"git":{"state":"unknown"},"gate":"pending","operation":"idle",)"
            R"("recommendation":null,"allowedActions":{"install":false,"recheck":false,)"
            R"("skip":false,"copy":false,"official":false,"openGuide":false},)"
            R"("officialUrl":"https://git-scm.com/download/linux","error":null})");

  git::GitStartupSnapshot missing = unknown;
  missing.revision = 3;
  // The second member is one text with two uses: it is written under code here, and under version
  // for the ready kind further down.
  missing.git = {git::GitStatus::Kind::unavailable, "git_not_found"};
  missing.operation = git::GitInstallOperation::awaiting_system;
  // The reference stays directly in the recommendation, while id, name and command are grouped
  // under installer. The id is taken from git_installer_kind_text, so the expected answer pins
  // that text too.
  missing.recommendation = git::GitStartupRecommendationView{
      7, std::string(git::git_installer_kind_text(git::GitInstallerKind::xcode_command_line_tools)),
      "Xcode Command Line Tools", "xcode-select --install"};
  missing.allowed_actions = {true, true, true, true, true, true};
  missing.error = base::Error{"install_failed", "The installer failed"};
  EXPECT_EQ(
      git_startup_snapshot_to_json_response(missing).value(),
      R"({"revision":3,"git":{"state":"unavailable","code":"git_not_found"},)"
      R"("gate":"pending","operation":"awaiting_system","recommendation":{"reference":7,)"
      R"("installer":{"id":"xcode-command-line-tools","name":"Xcode Command Line Tools",)"
      R"("command":"xcode-select --install"}},"allowedActions":{"install":true,)"
      R"("recheck":true,"skip":true,"copy":true,"official":true,"openGuide":true},)"
      R"("officialUrl":"https://git-scm.com/download/linux","error":{"code":"install_failed",)"
      R"("message":"The installer failed"}})");

  git::GitStartupSnapshot ready = unknown;
  ready.git = {git::GitStatus::Kind::ready, "2.39.5"};
  ready.gate = git::StartupGate::satisfied;
  // A fragment is enough here, since the rest of the snapshot is a copy of the unknown one. It
  // also pins that gate follows git directly.
  EXPECT_NE(git_startup_snapshot_to_json_response(ready).value().find(
                R"("git":{"state":"ready","version":"2.39.5"},"gate":"satisfied")"),
            std::string::npos);
}

// The payload is the revision, the kind and the flag, without the snapshot itself. A revision of 0
// and a false flag are written out, not omitted.
TEST(ExtensionResults, GitStartupEvent) {
  EXPECT_EQ(
      git_startup_event_to_json_payload({5, git::GitStartupEventKind::invalidated, true}).value(),
      R"({"revision":5,"kind":"invalidated","gitChanged":true})");
  EXPECT_EQ(
      git_startup_event_to_json_payload({0, git::GitStartupEventKind::progress, false}).value(),
      R"({"revision":0,"kind":"progress","gitChanged":false})");
}

TEST(ExtensionResults, UiContributionsOfTheBuiltInList) {
  // The outer braces fill startup and then pages. The empty page list stays in the answer as [].
  EXPECT_EQ(ui_contributions_to_json_response({{"git-install"}, {}}).value(),
            R"({"startup":["git-install"],"pages":[]})");
}

}  // namespace extension_results_test
}  // namespace corvane::shell::wire
