/*
 * Checks that a saved source can be turned into a portable SourceObject on one device and back
 * into a saved source on another. Most tests are tables: records built by saved_at go through
 * export, objects built by object_of go through restore, and each row is compared with an expected
 * result or an error code. Their paths are plain strings, mainly under /home/me and /home/bob, and
 * the tests do not create the folders these name. The last test joins the two halves over real
 * temporary homes: add, export, encode as text, parse, restore, then compare with a source added
 * directly on the second home.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../test_support.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/write.hpp"
#include "corvane/snapshot_format/source_documents.hpp"
#include "corvane/source_providers/agents/agent_filesystem_provider.hpp"
#include "corvane/source_providers/history/project_history_provider.hpp"
#include "corvane/source_providers/local/local_directory_provider.hpp"
#include "corvane/source_providers/portable/configuration_export.hpp"
#include "corvane/source_providers/portable/configuration_restore.hpp"
#include "corvane/source_providers/portable/history_locator.hpp"

namespace corvane::source_providers {
namespace portable_configuration_test {

namespace fs = std::filesystem;
using content_contracts::PortableLocator;
using testing::TempDir;

// A bad literal marks the test as failed but does not stop it, because gtest's ASSERT macros
// return void and cannot be used in a function that returns a value. The caller goes on with a
// default-constructed Value, so look at the first failure printed and not at the ones that follow
// from it.
json::Value parsed(const std::string& text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// Uses the same string for provider_key and locator, which is also the shape the restore tests
// expect back. The fixed name "skills" matters too: the export test checks that it arrives
// unchanged in the object.
SavedSourceRecord saved_at(const std::string& locator, const std::string& metadata = "{}") {
  SavedSourceRecord source;
  source.source_id = "id";
  source.provider_key = locator;
  source.name = "skills";
  source.locator = locator;
  source.revision = "r";
  source.provider_state = parsed(R"({"version":1})");
  source.metadata = parsed(metadata);
  return source;
}

// The configuration has to be the text of a JSON object, since as_object is called on it. Nothing
// else is checked here, on purpose for the tests: they need objects that restore must refuse, such
// as version 0 or an unknown configuration member.
SourceObject object_of(std::string provider_id, PortableLocator locator,
                       const std::string& configuration = "{}", std::uint32_t version = 1) {
  SourceObject object;
  object.provider_id = std::move(provider_id);
  object.name = "skills";
  object.configuration_version = version;
  object.locator = std::move(locator);
  object.configuration = parsed(configuration).as_object();
  return object;
}

// An empty path means the home folder itself. The path is taken as given, so a test can also build
// a locator such as "../a" that restore has to turn down.
PortableLocator home_relative(std::string path) {
  return PortableLocator{PortableLocator::HomeRelative{std::move(path)}};
}
PortableLocator absolute(std::string platform, std::string path) {
  return PortableLocator{PortableLocator::OriginalAbsolute{std::move(platform), std::move(path)}};
}

// Lets a whole JSON value be compared as one string. The expected strings in these tests list
// object members in byte order, with no spaces, so a new expectation has to be written the same
// way.
std::string compact(const json::Value& value) { return json::to_compact_string(value); }

// Exactly two shapes are read: an object with id and name in either order, and an array of two
// strings taken as id, then name. The rest of the table pins the error text for a wrong length, an
// extra field, a missing field and a wrong type.
TEST(HistoryLocator, ReadsTheObjectAndThePairForm) {
  struct Case {
    std::string json;
    std::string error;  // empty: read as id "a", name "b"
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","name":"b"})", ""},
      {R"({"name":"b","id":"a"})", ""},
      {R"(["a","b"])", ""},
      {R"(["a"])", "invalid length 1, expected struct Locator with 2 elements"},
      {R"(["a","b","c"])", "invalid length 3, expected struct Locator with 2 elements"},
      {R"({"id":"a","name":"b","label":"x"})", "unknown field `label`"},
      {R"({"id":"a"})", "missing field `name`"},
      {R"({"id":7,"name":"b"})", "invalid type: integer `7`, expected a string"},
      {R"([7,"b"])", "invalid type: integer `7`, expected a string"},
      {R"("a")", "invalid type: string \"a\", expected struct Locator"},
  };
  for (const Case& c : cases) {
    auto locator = read_locator(parsed(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(locator.has_value()) << c.json << ": " << locator.error().to_string();
      EXPECT_EQ(*locator, (Locator{"a", "b"}));
    } else {
      ASSERT_FALSE(locator.has_value()) << c.json;
      // Only the start of the message is compared, so whatever the reader appends after the quoted
      // text may change without breaking this test.
      EXPECT_TRUE(locator.error().to_string().starts_with(c.error))
          << c.json << ": " << locator.error().to_string();
    }
  }
}

// Home is matched by whole path steps and with letter case, so "/home/mex/skills" and
// "/home/Me/skills" count as outside "/home/me" although they look close. Below home the path is
// tidied: "/home/me/./a//b/" becomes "a/b". Outside home it is kept exactly as saved, so
// "/srv/work/./skills" still has its "." step.
TEST(ConfigurationExport, FoldersBelowHomeTravelHomeRelativeOthersAsAbsolutePaths) {
  struct Case {
    std::string locator;
    std::optional<PortableLocator> expected;  // none: refused
    // The default covers the rows whose locator is not absolute or has a ".." step. The tab row
    // names another code because its path is absolute and has no parent step, yet still cannot be
    // exported.
    std::string code = "invalid_saved_configuration";
  };
  const std::vector<Case> cases = {
      {"/home/me", home_relative("")},
      {"/home/me/skills", home_relative("skills")},
      {"/home/me/Documents/skills", home_relative("Documents/skills")},
      {"/home/me/./a//b/", home_relative("a/b")},
      {"/home/mex/skills", absolute("linux", "/home/mex/skills")},
      {"/home/Me/skills", absolute("linux", "/home/Me/skills")},
      {"/srv/work/./skills", absolute("linux", "/srv/work/./skills")},
      // "\" is a plain character here; another device could not hold it in a relative path.
      {"/home/me/a\\b", absolute("linux", "/home/me/a\\b")},
      {"skills", std::nullopt},
      {"home/me/skills", std::nullopt},
      {"/home/me/../me/skills", std::nullopt},
      {"/srv/tab\there", std::nullopt, "configuration_export_not_supported"},
  };
  for (const Case& c : cases) {
    // The last argument lists the metadata keys to carry over. It is empty here since this table
    // is only about locators.
    auto object =
        export_portable_configuration(saved_at(c.locator), "/home/me", "local-directory", {});
    if (!c.expected) {
      ASSERT_FALSE(object.has_value()) << c.locator;
      EXPECT_EQ(object.error().code, c.code) << c.locator;
      // Exporting the same record again would meet the same refusal, so the caller must not be
      // told to retry.
      EXPECT_FALSE(object.error().retryable);
      continue;
    }
    ASSERT_TRUE(object.has_value()) << c.locator << ": " << object.error().message;
    EXPECT_EQ(object->locator, *c.expected) << c.locator;
    EXPECT_EQ(object->provider_id, "local-directory");
    EXPECT_EQ(object->name, "skills");
    EXPECT_EQ(object->configuration_version, 1u);
  }
}

// Metadata is filtered by provider. The local provider carries nothing, even when agentId and
// locators are present; history keeps only locators; the agent provider keeps agentSourceKind and
// agentId. The metadata's own version is dropped in each case, since the object has
// configuration_version for that. Metadata that is not an object, like [1,2], gives an empty
// configuration and not an error.
TEST(ConfigurationExport, EachProviderCarriesItsOwnMetadataMembers) {
  TempDir home;
  // This folder is never created, and export still succeeds: it works from the saved record and
  // the provider's home. The home prefix is what makes the expected locator "skills".
  const std::string folder = home.str() + "/skills";
  LocalDirectoryProvider local(home.path());
  ProjectHistoryProvider history(home.path(), nullptr, {}, {});
  AgentFilesystemProvider agents(home.path(), {});
  struct Case {
    const SourceProvider* provider;
    std::string metadata;
    std::string configuration;
  };
  const std::vector<Case> cases = {
      {&local, R"({"agentId":"codex","locators":[],"version":1})", "{}"},
      {&history, R"({"icon":null,"locators":[{"id":"codex","name":"Codex"}],"version":1})",
       R"({"locators":[{"id":"codex","name":"Codex"}]})"},
      {&history, R"([1,2])", "{}"},
      {&agents, R"({"agentSourceKind":"shared","icon":"folder","nameKey":"k","version":1})",
       R"({"agentSourceKind":"shared"})"},
      {&agents, R"({"agentId":"codex","agentSourceKind":"user","icon":"codex","version":1})",
       R"({"agentId":"codex","agentSourceKind":"user"})"},
  };
  for (const Case& c : cases) {
    auto object = c.provider->export_configuration(saved_at(folder, c.metadata));
    ASSERT_TRUE(object.has_value()) << c.metadata;
    EXPECT_EQ(object->provider_id, c.provider->descriptor().id);
    EXPECT_EQ(object->locator, home_relative("skills"));
    EXPECT_EQ(compact(json::Value(object->configuration)), c.configuration) << c.metadata;
  }
}

// Pins both text forms, the compact value and the stored document. A change in key order, spacing
// or member names shows up here first, and it would alter what other devices have to read.
TEST(ConfigurationExport, TextFormsListKeysInByteOrder) {
  auto local = export_portable_configuration(saved_at("/home/me/Documents/skills"), "/home/me",
                                             "local-directory", {});
  ASSERT_TRUE(local.has_value());
  const json::Value value = snapshot_format::source_object_to_json_value(*local);
  EXPECT_EQ(compact(value),
            R"({"configuration":{},"configurationVersion":1,"locator":{"path":"Documents/skills",)"
            R"("type":"homeRelative"},"name":"skills","providerId":"local-directory"})");

  // The kind is listed before the agent id, while the expected text has agentId first. The order
  // of this list therefore has no effect on the output.
  const std::array<std::string_view, 2> keys = {"agentSourceKind", "agentId"};
  auto agent = export_portable_configuration(
      saved_at("/opt/a\\b", R"({"agentSourceKind":"user","agentId":"codex","version":1})"),
      "/home/me", "agent-filesystem", keys);
  ASSERT_TRUE(agent.has_value());
  auto text = snapshot_format::encode_source_object(*agent);
  ASSERT_TRUE(text.has_value());
  // The path holds one backslash; JSON escapes it as two, and the C++ literal doubles those to
  // four. The document uses an indent of two spaces and ends with a newline, and the comparison
  // covers both.
  EXPECT_EQ(*text,
            "{\n"
            "  \"configuration\": {\n"
            "    \"agentId\": \"codex\",\n"
            "    \"agentSourceKind\": \"user\"\n"
            "  },\n"
            "  \"configurationVersion\": 1,\n"
            "  \"locator\": {\n"
            "    \"path\": \"/opt/a\\\\b\",\n"
            "    \"platform\": \"linux\",\n"
            "    \"type\": \"originalAbsolute\"\n"
            "  },\n"
            "  \"name\": \"skills\",\n"
            "  \"providerId\": \"agent-filesystem\"\n"
            "}\n");
}

// A mapping replaces the saved path: with "/data/skills" given, the home-relative "skills" is not
// looked at under /home/bob. Without one, a home-relative path is joined to this home and a linux
// path is used as it is, while windows and macos paths ask for a mapping. A mapping does not
// rescue an unknown platform such as "Linux", nor a remote address. The mapping itself must be
// absolute UTF-8 text without parent steps or control characters such as a tab.
TEST(ConfigurationRestore, SavedLocationsMapOntoThisDevice) {
  struct Case {
    std::string label;
    PortableLocator locator;
    std::optional<std::string> mapping;
    std::string expected;  // the device path, or the refusal's code
  };
  const PortableLocator remote{PortableLocator::Remote{"https://github.com/o/r"}};
  const PortableLocator resource{PortableLocator::ProviderResource{"key"}};
  const std::vector<Case> cases = {
      {"below this home", home_relative("skills/team"), std::nullopt, "/home/bob/skills/team"},
      {"home itself", home_relative(""), std::nullopt, "/home/bob"},
      {"mapping wins over home", home_relative("skills"), "/data/skills", "/data/skills"},
      {"another user's home", absolute("linux", "/home/alice/skills"), std::nullopt,
       "/home/alice/skills"},
      {"absent on this device", absolute("linux", "/srv/missing/skills"), std::nullopt,
       "/srv/missing/skills"},
      {"windows path", absolute("windows", "C:\\Users\\me\\skills"), std::nullopt,
       "source_path_mapping_required"},
      {"windows path mapped", absolute("windows", "C:\\Users\\me\\skills"), "/home/bob/skills",
       "/home/bob/skills"},
      {"macos path", absolute("macos", "/Users/me/skills"), std::nullopt,
       "source_path_mapping_required"},
      {"platform letter case", absolute("Linux", "/srv/skills"), std::nullopt,
       "invalid_saved_configuration"},
      {"platform letter case mapped", absolute("Linux", "/srv/skills"), "/srv/skills",
       "invalid_saved_configuration"},
      {"saved parent step", absolute("linux", "/srv/a/../b"), std::nullopt,
       "invalid_source_mapping"},
      {"relative mapping", home_relative("skills"), "skills", "invalid_source_mapping"},
      {"mapping with parent step", home_relative("skills"), "/a/../b", "invalid_source_mapping"},
      {"mapping with a tab", home_relative("skills"), "/a\tb", "invalid_source_mapping"},
      {"mapping not UTF-8", home_relative("skills"), "/a\xff", "invalid_source_mapping"},
      {"remote", remote, std::nullopt, "invalid_saved_configuration"},
      {"remote mapped", remote, "/srv/skills", "invalid_saved_configuration"},
      {"provider resource", resource, std::nullopt, "invalid_saved_configuration"},
  };
  // Nothing is created under this home, and the "absent on this device" row expects success too.
  // Restoring only works out where the source should be; it does not require the folder to exist.
  LocalDirectoryProvider provider("/home/bob");
  for (const Case& c : cases) {
    auto restored =
        provider.restore_configuration(object_of("local-directory", c.locator), c.mapping);
    // Accepted rows expect an absolute path and refused rows an error code, so the leading slash
    // tells them apart. A new row has to keep to that.
    if (c.expected.starts_with('/')) {
      ASSERT_TRUE(restored.has_value()) << c.label << ": " << restored.error().code;
      EXPECT_EQ(restored->provider_key, c.expected) << c.label;
      EXPECT_EQ(restored->locator, c.expected) << c.label;
      // State and metadata start afresh with just a version, because this provider has no
      // configuration members to bring back.
      EXPECT_EQ(compact(restored->provider_state), R"({"version":1})");
      EXPECT_EQ(compact(restored->metadata), R"({"version":1})");
    } else {
      ASSERT_FALSE(restored.has_value()) << c.label;
      EXPECT_EQ(restored.error().code, c.expected) << c.label;
      EXPECT_FALSE(restored.error().retryable);
      EXPECT_FALSE(restored.error().field.has_value());
    }
  }
}

// Fixes which error wins when more than one applies. Version 2 is reported as unsupported only if
// the rest of the object is valid, whereas version 0 is simply invalid, as no such version can be
// awaited from a newer writer.
TEST(ConfigurationRestore, ObjectsAreCheckedBeforeTheirVersion) {
  struct Case {
    std::string label;
    SourceObject object;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"another provider's", object_of("project-history", home_relative("a")),
       "invalid_saved_configuration"},
      {"a configuration member", object_of("local-directory", home_relative("a"), R"({"x":1})"),
       "invalid_saved_configuration"},
      {"version 2", object_of("local-directory", home_relative("a"), "{}", 2),
       "configuration_version_unsupported"},
      {"version 0", object_of("local-directory", home_relative("a"), "{}", 0),
       "invalid_saved_configuration"},
      {"unsafe home-relative path", object_of("local-directory", home_relative("../a")),
       "invalid_saved_configuration"},
  };
  LocalDirectoryProvider provider("/home/bob");
  for (const Case& c : cases) {
    auto restored = provider.restore_configuration(c.object, std::nullopt);
    ASSERT_FALSE(restored.has_value()) << c.label;
    EXPECT_EQ(restored.error().code, c.code) << c.label;
  }
  ProjectHistoryProvider history("/home/bob", nullptr, {}, {});
  // This object has two faults, an unknown member and version 2, and the member decides the code.
  // The next call drops "other" and keeps the version, which then gives the unsupported code.
  // Together they prove the order of the checks.
  auto mixed = history.restore_configuration(
      object_of("project-history", home_relative("a"), R"({"locators":[],"other":1})", 2),
      std::nullopt);
  EXPECT_EQ(mixed.error().code, "invalid_saved_configuration");
  auto newer = history.restore_configuration(
      object_of("project-history", home_relative("a"), R"({"locators":[]})", 2), std::nullopt);
  EXPECT_EQ(newer.error().code, "configuration_version_unsupported");
}

TEST(ConfigurationRestore, ProjectHistoryLocatorsMustBeDistinctAndNamed) {
  struct Case {
    std::string configuration;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"{}", true},
      {R"({"locators":[]})", true},
      {R"({"locators":[{"id":"a","name":"A"},["b","B"]]})", true},
      {R"({"locators":[{"id":"a","name":"A"},{"id":"a","name":"B"}]})", false},
      {R"({"locators":[{"id":"a"}]})", false},
      {R"({"locators":[{"id":"a","name":"A","label":"x"}]})", false},
      {R"({"locators":{"id":"a","name":"A"}})", false},
      {R"({"locators":[{"id":" \u3000","name":"A"}]})", false},
      {R"({"locators":[{"id":"a","name":""}]})", false},
  };
  ProjectHistoryProvider history("/home/bob", nullptr, {}, {});
  for (const Case& c : cases) {
    auto restored = history.restore_configuration(
        object_of("project-history", home_relative("src/app"), c.configuration), std::nullopt);
    if (!c.accepted) {
      ASSERT_FALSE(restored.has_value()) << c.configuration;
      EXPECT_EQ(restored.error().code, "invalid_saved_configuration") << c.configuration;
      continue;
    }
    ASSERT_TRUE(restored.has_value()) << c.configuration << ": " << restored.error().code;
    EXPECT_EQ(restored->provider_key, "/home/bob/src/app");
    // The expected metadata is the configuration as given plus a version. So the pair ["b","B"]
    // stays a pair and is not rewritten as an object, and "{}" does not gain an empty locators
    // list.
    json::Value expected = parsed(c.configuration);
    expected.as_object().insert_or_assign("version", json::Value(1u));
    EXPECT_EQ(compact(restored->metadata), compact(expected));
    EXPECT_EQ(compact(restored->provider_state), R"({"version":1})");
  }
}

TEST(ConfigurationRestore, AgentFolderConfigurationsNameTheirKindAndAgent) {
  struct Case {
    std::string configuration;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {R"({"agentSourceKind":"shared"})", true},
      {R"({"agentSourceKind":"shared","agentId":"codex"})", false},
      {R"({"agentSourceKind":"shared","agentId":null})", false},
      {R"({"agentSourceKind":"user","agentId":"codex"})", true},
      {R"({"agentSourceKind":"system","agentId":"codex"})", true},
      {R"({"agentSourceKind":"official_plugin","agentId":"claude-code"})", true},
      {R"({"agentSourceKind":"user"})", false},
      {R"({"agentSourceKind":"user","agentId":"   "})", false},
      {R"({"agentSourceKind":"user","agentId":"co\u0007dex"})", false},
      {R"({"agentSourceKind":"user","agentId":7})", false},
      {R"({"agentSourceKind":"User","agentId":"codex"})", false},
      {R"({"agentId":"codex"})", false},
  };
  AgentFilesystemProvider agents("/home/bob", {});
  for (const Case& c : cases) {
    auto restored = agents.restore_configuration(
        object_of("agent-filesystem", home_relative(".codex"), c.configuration), std::nullopt);
    if (!c.accepted) {
      ASSERT_FALSE(restored.has_value()) << c.configuration;
      EXPECT_EQ(restored.error().code, "invalid_saved_configuration") << c.configuration;
      continue;
    }
    ASSERT_TRUE(restored.has_value()) << c.configuration << ": " << restored.error().code;
    EXPECT_EQ(restored->provider_key, "/home/bob/.codex");
  }
}

// The helper accepts more than the local provider does. It hands back a remote address untouched,
// without reading it as a path, while restore_configuration of the local provider refuses the same
// kind of locator. A mapping for a remote address is an error and is not quietly ignored.
TEST(ConfigurationRestore, ResolvedLocationsKeepRemoteAddressesAsTheyAre) {
  const SourceObject remote =
      object_of("source-x", PortableLocator{PortableLocator::Remote{"not a path at all"}});
  EXPECT_EQ(resolve_saved_location(remote, "/home/bob", std::nullopt), "not a path at all");
  EXPECT_EQ(resolve_saved_location(remote, "/home/bob", "/srv").error().code,
            "invalid_saved_configuration");
  const SourceObject resource =
      object_of("source-x", PortableLocator{PortableLocator::ProviderResource{"k"}});
  EXPECT_EQ(resolve_saved_location(resource, "/home/bob", std::nullopt).error().code,
            "invalid_saved_configuration");
  EXPECT_EQ(
      resolve_saved_location(object_of("source-x", home_relative("a")), "/home/bob", std::nullopt),
      "/home/bob/a");
}

// Exported on one device, carried as its stored text, restored on another whose user has
// another home: the restored source is the one adding the same folder there gives.
TEST(PortableSources, ExportThenRestoreOnASecondHomeGivesTheSameSource) {
  TempDir first;
  TempDir second;
  // Both homes hold the same skill at the same relative place, so that adding it on the second one
  // gives a record to compare with. The .agents/skills folder exists only in the first home, so
  // its restore later on also shows that the target may be absent.
  first.skill("work/skills/alpha");
  second.skill("work/skills/alpha");
  first.mkdir(".agents/skills");
  CancellationFlag flag;
  // Takes the object through its stored text and back, so restore sees what another device would
  // read and not the object in memory. The equality check fails here if any compared part is lost
  // on the way, which keeps that apart from faults in restoring.
  auto carried = [](const SourceObject& object) {
    auto text = snapshot_format::encode_source_object(object);
    EXPECT_TRUE(text.has_value());
    auto value = json::parse_value(text ? *text : "");
    EXPECT_TRUE(value.has_value());
    auto read = snapshot_format::source_object_from_json_value(value ? *value : json::Value());
    EXPECT_TRUE(read.has_value());
    EXPECT_EQ(*read, object);
    return read ? *read : SourceObject{};
  };

  LocalDirectoryProvider there(first.path());
  LocalDirectoryProvider here(second.path());
  auto added = there.add(SourceInput{{"path", first.str() + "/work/skills"}}, flag);
  ASSERT_TRUE(added.has_value()) << added.error().message;
  auto exported = there.export_configuration(testing::saved_record("local-directory", *added));
  ASSERT_TRUE(exported.has_value()) << exported.error().message;
  EXPECT_EQ(exported->locator, home_relative("work/skills"));
  auto restored = here.restore_configuration(carried(*exported), std::nullopt);
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  auto added_here = here.add(SourceInput{{"path", second.str() + "/work/skills"}}, flag);
  ASSERT_TRUE(added_here.has_value());
  EXPECT_EQ(restored->provider_key, added_here->provider_key);
  EXPECT_EQ(restored->locator, added_here->locator);
  // The id is computed from the provider id and the key. Equal keys therefore mean that a restored
  // source and one added by hand count as the same source and not as two.
  EXPECT_EQ(content_contracts::source_id("local-directory", restored->provider_key),
            content_contracts::source_id("local-directory", added_here->provider_key));

  // The shared agents' folder, and a project with its history locators.
  AgentFilesystemProvider agents_there(first.path(), {});
  AgentFilesystemProvider agents_here(second.path(), {});
  auto shared = agents_there.refresh(std::nullopt, {}, flag);
  ASSERT_TRUE(shared.has_value());
  // The only agent folder made in the first home is .agents/skills, so exactly one record is due.
  // The assertion also guards the records[0] access below.
  ASSERT_EQ(shared->records.size(), 1u);
  auto shared_object = agents_there.export_configuration(
      testing::saved_record("agent-filesystem", shared->records[0]));
  ASSERT_TRUE(shared_object.has_value());
  auto shared_restored = agents_here.restore_configuration(carried(*shared_object), std::nullopt);
  ASSERT_TRUE(shared_restored.has_value());
  EXPECT_EQ(shared_restored->provider_key, second.str() + "/.agents/skills");
  EXPECT_EQ(compact(shared_restored->metadata), R"({"agentSourceKind":"shared","version":1})");

  ProjectHistoryProvider history_there(first.path(), nullptr, {}, {});
  ProjectHistoryProvider history_here(second.path(), nullptr, {}, {});
  // Borrows the record of the folder added by the local provider for its location, then replaces
  // the metadata with what a project source would hold.
  SavedSourceRecord project = testing::saved_record("project-history", *added);
  project.metadata = parsed(R"({"locators":[{"id":"codex","name":"Codex"}],"version":1})");
  auto project_object = history_there.export_configuration(project);
  ASSERT_TRUE(project_object.has_value());
  auto project_restored =
      history_here.restore_configuration(carried(*project_object), std::nullopt);
  ASSERT_TRUE(project_restored.has_value());
  EXPECT_EQ(project_restored->provider_key, added_here->provider_key);
  // Export leaves the metadata's version out of the configuration and restore puts one back, so
  // the text has to come out equal to what went in.
  EXPECT_EQ(compact(project_restored->metadata), compact(project.metadata));
}

}  // namespace portable_configuration_test
}  // namespace corvane::source_providers
