// The GitHub source component: repository addresses and the plans of each export.
#include <gtest/gtest.h>

#include <set>

#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"
#include "corvane/json/reader.hpp"
#include "guest_support.hpp"
#include "test_json.hpp"

namespace corvane::extensions::testing {
namespace github_test {

namespace er = corvane::extension_runtime;

// Turns answer text into JSON for the checks. A parse failure is recorded with the text that
// caused it, and an empty value is returned so that the calling test goes on to its remaining
// checks.
json::Value parse(const std::string& text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// Gives one marker both for a missing key and for a value that is not a string, so the checks can
// compare text without a null test. An empty string stays distinct from the marker: a subpath
// saved as "" reads as "", not as "<absent>".
std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? v->as_string() : std::string("<absent>");
}

// Reads a plan strictly: exactly the eleven SourceAccessPlan keys may appear.
json::Value access_plan(const std::string& text) {
  json::Value plan = parse(text);
  EXPECT_TRUE(plan.is_object());
  // The check runs one way: a key outside this set fails, while a key that is absent passes. Tests
  // that depend on an optional key being left out look for it with find.
  static const std::set<std::string> keys = {"backend",
                                             "providerKey",
                                             "name",
                                             "locator",
                                             "remote",
                                             "reference",
                                             "subpath",
                                             "root",
                                             "providerState",
                                             "metadata",
                                             "configurationRestoredVersion"};
  // The loop needs an object; for any other value the expectation above has already recorded the
  // failure.
  if (plan.is_object()) {
    for (const auto& [key, value] : plan.as_object()) EXPECT_TRUE(keys.contains(key)) << key;
  }
  return plan;
}

TEST(GitHubSource, IdentityAndManifestDescribeTheGitHubProvider) {
  CORVANE_REQUIRE_SOURCE_GUEST(guest, "source.github");
  EXPECT_EQ(guest.answer("identity", ""), "github");
  auto manifest = er::parse_extension_manifest(manifest_text("github"));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().text;
  auto valid = er::validate_extension_manifest(*manifest);
  EXPECT_TRUE(valid.has_value()) << valid.error();
  EXPECT_EQ(manifest->provider_id, "github");
  auto descriptor_value = parse(*manifest->source_descriptor_json);
  // The descriptor is read from the manifest's JSON joined with an availability state, so the
  // state is appended here before the value is converted.
  descriptor_value.as_object().push_back("availability", parse("{\"state\":\"available\"}"));
  auto descriptor = er::source_provider_descriptor_from_value(descriptor_value);
  ASSERT_TRUE(descriptor.has_value()) << descriptor.error();
  EXPECT_EQ(descriptor->id, "github");
  // The descriptor JSON has to stay on a single line in the manifest.
  EXPECT_EQ(manifest->source_descriptor_json->find('\n'), std::string::npos);
}

TEST(GitHubSource, NormalisesTheThreeAddressFormsWithOrWithoutGitSuffix) {
  CORVANE_REQUIRE_SOURCE_GUEST(guest, "source.github");
  for (std::string url : {"https://github.com/Acme/Skills", "https://github.com/Acme/Skills.git",
                          "https://GitHub.com/Acme/Skills", "git@github.com:Acme/Skills.git",
                          "git@github.com:Acme/Skills", "ssh://git@github.com/Acme/Skills.git",
                          "ssh://git@github.com/Acme/Skills"}) {
    auto answer = parse(guest.answer("normalize-input", "{\"url\":" + quote(url) + "}"));
    EXPECT_EQ(text_of(answer, "providerKey"), "github.com/acme/skills") << url;
    EXPECT_EQ(text_of(*answer.find("canonicalInput"), "url"), "https://github.com/Acme/Skills")
        << url;
  }
  // Each address misses an accepted form by a small step: another host, one or three path
  // segments, a port, plain http, a dot-dot owner, a user on https, ssh without its user, no
  // scheme, a trailing slash or a leading space. Nothing is trimmed or repaired before matching,
  // so a looser pattern would show up here.
  for (std::string url :
       {"https://gitlab.com/acme/skills", "https://github.com/acme", "https://github.com/a/b/c",
        "git@github.com:acme", "https://github.com:443/acme/skills", "http://github.com/a/b",
        "https://github.com/../b", "https://user@github.com/a/b", "ssh://github.com/a/b",
        "github.com/acme/skills", "", "https://github.com/Acme/Skills/", " https://github.com/a/b",
        "HTTPS://github.com/a/b", "https://www.github.com/a/b", "git@github.com:a/b/"}) {
    // Uses run instead of answer, because answer records a failure for any outcome that did not
    // succeed.
    auto outcome = guest.run("normalize-input", "{\"url\":" + quote(url) + "}");
    EXPECT_EQ(outcome.kind, engine::OutcomeKind::rejected) << url;
    EXPECT_EQ(outcome.text, "invalid_input") << url;
  }
  // A request without a url gets the same code as a malformed one.
  EXPECT_EQ(guest.run("normalize-input", "{}").text, "invalid_input");
}

TEST(GitHubSource, PlansAddAndRefreshAsGitSourcesOfTheSameRepository) {
  CORVANE_REQUIRE_SOURCE_GUEST(guest, "source.github");
  // The ssh form goes in and the https form comes out as both locator and remote, so later
  // operations see one spelling of the repository.
  auto add = access_plan(guest.answer("plan-add", "{\"url\":\"git@github.com:Acme/Skills.git\"}"));
  EXPECT_EQ(text_of(add, "backend"), "git");
  EXPECT_EQ(text_of(add, "providerKey"), "github.com/acme/skills");
  EXPECT_EQ(text_of(add, "name"), "Acme/Skills");
  EXPECT_EQ(text_of(add, "locator"), "https://github.com/Acme/Skills");
  EXPECT_EQ(text_of(add, "remote"), "https://github.com/Acme/Skills");
  // With no reference in the request, the plan follows the remote's HEAD; the subpath is left out
  // altogether rather than set to an empty string.
  EXPECT_EQ(text_of(add, "reference"), "HEAD");
  EXPECT_EQ(add.find("subpath"), nullptr);
  EXPECT_EQ(add.find("providerState")->find("version")->as_unsigned(), 1u);
  EXPECT_TRUE(add.find("metadata")->is_object());

  // The saved name differs from the "Acme/Skills" that plan-add would produce, so the refresh
  // check proves that the saved name is kept and not derived again from the locator. The metadata
  // is null here, which a refresh must accept.
  std::string saved =
      "{\"source_id\":\"s1\",\"provider_key\":\"github.com/acme/skills\",\"name\":\"My skills\","
      "\"locator\":\"https://github.com/Acme/Skills\",\"revision\":\"" +
      std::string(40, 'a') + "\",\"provider_state\":{\"version\":1},\"metadata\":null}";
  auto refresh = access_plan(guest.answer("plan-refresh", saved));
  EXPECT_EQ(text_of(refresh, "locator"), "https://github.com/Acme/Skills");
  EXPECT_EQ(text_of(refresh, "providerKey"), "github.com/acme/skills");
  EXPECT_EQ(text_of(refresh, "name"), "My skills");
  // This key marks a plan built from a restored configuration; an ordinary refresh must not carry
  // it.
  EXPECT_EQ(refresh.find("configurationRestoredVersion"), nullptr);

  // The export exists in the world but this provider has no discovery, so calling it is a
  // rejection with its own code and not a failed run.
  auto discover = guest.run("plan-discover", "\"all\"");
  EXPECT_EQ(discover.kind, engine::OutcomeKind::rejected);
  EXPECT_EQ(discover.text, "operation_not_supported");
}

// Builds a plan-refresh request that carries a configuration to restore. The configuration and the
// version are inserted as raw JSON, so callers pass JSON text and "2" becomes the number 2, while
// the resolved locator is quoted as a string. The defaults form a valid request, which lets a test
// change one part at a time.
std::string restore_request(std::string_view configuration, std::string_view version = "1",
                            std::string_view resolved = "https://github.com/Acme/Skills") {
  return "{\"configurationRestore\":{\"formatVersion\":1,\"resolvedLocator\":" + quote(resolved) +
         ",\"source\":{\"configuration\":" + std::string(configuration) +
         ",\"configurationVersion\":" + std::string(version) +
         ",\"locator\":{\"address\":\"https://github.com/Acme/Skills\",\"type\":\"remote\"},"
         "\"name\":\"Skills\",\"providerId\":\"github\"}}}";
}

TEST(GitHubSource, RestoresTheSavedConfigurationExactly) {
  CORVANE_REQUIRE_SOURCE_GUEST(guest, "source.github");
  auto plan = access_plan(
      guest.answer("plan-refresh", restore_request("{\"reference\":\"HEAD\",\"subpath\":\"\"}")));
  EXPECT_EQ(text_of(plan, "locator"), "https://github.com/Acme/Skills");
  EXPECT_EQ(text_of(plan, "remote"), "https://github.com/Acme/Skills");
  EXPECT_EQ(text_of(plan, "reference"), "HEAD");
  // An empty saved subpath comes back as an empty string, whereas a configuration without one
  // yields a plan without the key, as the next request shows.
  EXPECT_EQ(text_of(plan, "subpath"), "");
  EXPECT_EQ(plan.find("configurationRestoredVersion")->as_unsigned(), 1u);

  auto only_reference =
      access_plan(guest.answer("plan-refresh", restore_request("{\"reference\":\"main\"}")));
  EXPECT_EQ(text_of(only_reference, "reference"), "main");
  EXPECT_EQ(only_reference.find("subpath"), nullptr);
  // A reference of the wrong JSON type is left out of the plan without an error. A string
  // reference that is malformed, such as "-x" below, rejects the whole request.
  auto numeric = access_plan(guest.answer("plan-refresh", restore_request("{\"reference\":7}")));
  EXPECT_EQ(numeric.find("reference"), nullptr);

  struct Case {
    std::string request;
    std::string error;
  };
  // Each case departs from a valid request in one respect: an unknown configuration version, a
  // reference that starts with a dash, a subpath that climbs out of the repository, and a resolved
  // locator on another host. The version has an error code of its own; the other three share one.
  for (const Case& c : std::vector<Case>{
           {restore_request("{}", "2"), "configuration_version_unsupported"},
           {restore_request("{\"reference\":\"-x\"}"), "invalid_saved_configuration"},
           {restore_request("{\"subpath\":\"../up\"}"), "invalid_saved_configuration"},
           {restore_request("{}", "1", "https://example.com/a/b"), "invalid_saved_configuration"},
       }) {
    auto outcome = guest.run("plan-refresh", c.request);
    EXPECT_EQ(outcome.kind, engine::OutcomeKind::rejected) << c.request;
    EXPECT_EQ(outcome.text, c.error) << c.request;
  }
}

TEST(GitHubSource, PlansReadingACandidateAtTheSavedRevision) {
  CORVANE_REQUIRE_SOURCE_GUEST(guest, "source.github");
  std::string source =
      "{\"source_id\":\"s1\",\"provider_key\":\"github.com/acme/skills\",\"name\":\"Acme/Skills\","
      "\"locator\":\"https://github.com/Acme/Skills\",\"revision\":\"" +
      std::string(40, 'b') + "\",\"provider_state\":{\"version\":1},\"metadata\":{}}";
  // The token is inserted as raw JSON so that a bare null can be passed too. The candidate's
  // relative_path stays "skills/pdf", which is the value the token has to agree with.
  auto candidate = [&](std::string_view token) {
    return "{\"source\":" + source +
           ",\"item_id\":\"c1\",\"name\":\"pdf\",\"kind\":\"skill\",\"relative_path\":"
           "\"skills/pdf\",\"expected_content_hash\":null,\"read_token\":" +
           std::string(token) + "}";
  };
  // The token's contentPath differs from its relativePath, so the checks show that both reach the
  // plan separately.
  auto plan = parse(guest.answer(
      "plan-read", candidate("{\"version\":1,\"relativePath\":\"skills/pdf\",\"contentPath\":"
                             "\"skills/pdf/v2\"}")));
  EXPECT_EQ(text_of(plan, "backend"), "git");
  EXPECT_EQ(text_of(plan, "sourceId"), "s1");
  EXPECT_EQ(text_of(plan, "revision"), std::string(40, 'b'));
  EXPECT_EQ(text_of(plan, "locator"), "https://github.com/Acme/Skills");
  EXPECT_EQ(text_of(plan, "relativePath"), "skills/pdf");
  EXPECT_EQ(text_of(plan, "contentPath"), "skills/pdf/v2");
  // Together with the six checks above, this count proves that the plan has no further keys.
  EXPECT_EQ(plan.as_object().size(), 6u);
  // Without a contentPath in the token, the content is read from the relative path itself.
  auto plain = parse(
      guest.answer("plan-read", candidate("{\"version\":1,\"relativePath\":\"skills/pdf\"}")));
  EXPECT_EQ(text_of(plain, "contentPath"), "skills/pdf");
  // Refused tokens: a version other than 1, a path that disagrees with the candidate's
  // "skills/pdf", and no token object at all.
  for (std::string_view token : {"{\"version\":2,\"relativePath\":\"skills/pdf\"}",
                                 "{\"version\":1,\"relativePath\":\"other\"}", "null"}) {
    auto outcome = guest.run("plan-read", candidate(token));
    EXPECT_EQ(outcome.text, "unsafe_content") << token;
  }
}

}  // namespace github_test
}  // namespace corvane::extensions::testing
