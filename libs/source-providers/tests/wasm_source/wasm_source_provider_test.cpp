// The extension source provider against a scripted extension: every failure of adding,
// refreshing, discovering, reading and exporting, the plan checks and grants of plan execution,
// the management gate, and the placeholder of an unusable extension.
#include <gtest/gtest.h>

#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/source_providers/wasm_source/access_plan.hpp"
#include "fake_source_extension.hpp"

namespace corvane::source_providers {
namespace wasm_source_provider_test {

namespace fs = std::filesystem;
using testing::FakeSourceExtension;
using testing::git_plan;
using testing::plan_text;
using testing::ProviderFixture;
using testing::RecordingSink;
using ext_permission = extension_runtime::Permission;

// The error for an extension that broke its side of the agreement. The expected errors below
// differ only in the message, which tells which check refused.
SourceProviderError contract(std::string_view message) {
  return SourceProviderError::make("provider_contract", message, false);
}

// An answer to "normalize-input": the source's key, and the input in the form that "plan-add" will
// receive. The texts are inserted without escaping, so they must not contain quotes or
// backslashes.
std::string normalized(const std::string& key, const std::string& url) {
  return R"({"providerKey":")" + key + R"(","canonicalInput":{"url":")" + url + R"("}})";
}

// A plan that does not parse fails the test, but the helper goes on with an empty plan instead of
// reading a missing value.
SourceAccessPlan plan_of(const std::string& text) {
  auto plan = deserialize_access_plan_answer(text);
  EXPECT_TRUE(plan) << plan.error();
  return plan.value_or(SourceAccessPlan{});
}

// Shares the scripted extension and the grants with its subclasses. Tests change the inherited
// members first and then call provider().
class ExtensionProvider : public ::testing::Test, protected ProviderFixture {
 protected:
  CancellationFlag flag;
  RecordingSink sink;
  // The context is built from the flag and the sink, so both must be declared above it. Cancelling
  // the flag later is seen by calls that use this context.
  SourceOperationContext context{flag, &sink, 5};

  ProviderResult<ProviderSourceRecord> add(const SourceInput& input) {
    return provider().add_with_progress(input, context);
  }
  ProviderResult<ProviderSourceRecord> execute(const std::string& plan) {
    // Skips the extension calls and starts at the plan, so a test reaches the execution checks
    // directly.
    return provider().execute_access_plan(plan_of(plan), context);
  }
  SavedSourceRecord saved(const std::string& key, const std::string& locator,
                          std::string revision = std::string(40, 'a')) const {
    // The id is derived from the provider and the key, as for a real record. The default revision
    // has the 40 characters of a full commit id but names no commit in the test repositories.
    return SavedSourceRecord{content_contracts::source_id("github", key),
                             key,
                             "Source " + key,
                             locator,
                             std::move(revision),
                             *json::parse_value(R"({"version":1})"),
                             *json::parse_value(R"({"version":1})")};
  }
};

// ---- Descriptor ----

TEST_F(ExtensionProvider, IsUnavailableWithoutEveryRequestedPermission) {
  EXPECT_TRUE(provider().descriptor().availability.available);
  // Availability needs a grant for each permission the extension asks for. Git is granted and
  // files are not, so the pair is unavailable until the file grant is set.
  permissions = {ext_permission::git_sources, ext_permission::file_sources};
  const auto missing_file = provider().descriptor().availability;
  EXPECT_EQ(missing_file,
            (extension_runtime::SourceProviderAvailability{
                false, "provider_unavailable", "Source extension permission is not granted"}));
  file_granted = true;
  EXPECT_TRUE(provider().descriptor().availability.available);
  // A third request without a grant makes the provider unavailable again, although the first two
  // are still met.
  permissions.push_back(ext_permission::cli_invoke);
  EXPECT_FALSE(provider().descriptor().availability.available);
}

TEST_F(ExtensionProvider, CarriesTheGitQuerysAnswerOnlyWithGitAccess) {
  // Git is granted here, so the failed lookup of the program decides the answer.
  git_program = "";
  EXPECT_EQ(provider().descriptor().availability,
            (extension_runtime::SourceProviderAvailability{false, "git_missing",
                                                           "Git was not found on this computer"}));
  // With no permission asked for and no Git grant, the same failed lookup no longer counts.
  permissions.clear();
  git_granted = false;
  EXPECT_TRUE(provider().descriptor().availability.available);
}

// ---- Adding ----

TEST_F(ExtensionProvider, AddRefusesWhatTheFormAndTheExtensionRefuse) {
  // Without a form there is nothing to check the input against, so adding is refused outright.
  descriptor.add_form.reset();
  EXPECT_EQ(
      add({{"url", "x"}}).error(),
      SourceProviderError::make("operation_not_supported", "source add is not supported", false));
  descriptor = testing::test_descriptor();
  // A value of spaces alone counts as missing. The error names the field so that a form can mark
  // it.
  auto blank = add({{"url", "   "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "invalid_input");
  EXPECT_EQ(blank.error().message, "source field is required: url");
  EXPECT_EQ(blank.error().field, "url");
  // Neither refusal so far reached the extension.
  EXPECT_EQ(extension->count("normalize-input"), 0u);

  // The provider "github" puts the typed address into the message. Under another id, below, the
  // message is only the code.
  extension->fail("normalize-input", "invalid_input");
  EXPECT_EQ(add({{"url", "https://gitlab.com/x"}}).error(),
            SourceProviderError::make("invalid_input", "https://gitlab.com/x", false));
  descriptor.id = "acme";
  EXPECT_EQ(add({{"url", "https://gitlab.com/x"}}).error(),
            SourceProviderError::make("invalid_input", "invalid_input", false));
  // A text that is not a known code, such as a trap, becomes a contract fault with that text as
  // its message.
  extension->fail("normalize-input", "trap: unreachable");
  EXPECT_EQ(add({{"url", "https://gitlab.com/x"}}).error(), contract("trap: unreachable"));
}

// Two comparisons run in order: the canonical address with the typed one, then the plan's key with
// the normalized key. Reaching the second error proves that the first comparison passed.
TEST_F(ExtensionProvider, AddComparesTheCanonicalRemoteWithWhatTheUserTyped) {
  const std::string typed = "https://github.com/Team/Skills";
  extension->answer("normalize-input", normalized("k", "https://github.com/team/skills.git"));
  extension->answer("plan-add", git_plan("other", typed));
  // Letter case of the path does not count on GitHub: the next check is reached.
  EXPECT_EQ(add({{"url", typed}}).error(), contract("add plan differs from normalized source key"));
  // On another host "team/skills" and "Team/Skills" are different repositories, so the first
  // comparison refuses.
  extension->answer("normalize-input", normalized("k", "https://example.org/team/skills"));
  EXPECT_EQ(add({{"url", "https://example.org/Team/Skills"}}).error(),
            contract("normalized Git remote differs from user input"));
}

TEST_F(ExtensionProvider, AddComparesThePlanWithWhatTheUserTyped) {
  const std::string typed = "https://github.com/team/skills";
  extension->answer("normalize-input", normalized("k", typed));
  // The key matches, so the remote is what gives this plan away: the extension may not send the
  // user to another repository.
  extension->answer("plan-add", git_plan("k", "https://github.com/team/other"));
  EXPECT_EQ(add({{"url", typed}}).error(), contract("Git remote differs from user input"));

  // Without a "url" there is nothing to compare; execution then refuses the remote.
  descriptor.add_form->fields[0].key = "name";
  extension->answer("normalize-input", R"({"providerKey":"k","canonicalInput":{}})");
  extension->answer("plan-add", git_plan("k", "https://github.com/team/other"));
  EXPECT_EQ(add({{"name", "n"}}).error(), contract("Git remote differs from user input"));
  extension->answer("plan-add", git_plan("k", "ftp://x/y"));
  EXPECT_EQ(add({{"name", "n"}}).error(), contract("invalid Git remote"));

  // The typed path is "/mine" and the plan's root "/elsewhere", so a plan cannot lead to a folder
  // the user did not name.
  extension->answer("plan-add", plan_text("local", "k", "/x", R"(,"root":"/elsewhere")"));
  EXPECT_EQ(add({{"name", "n"}, {"path", "/mine"}}).error(),
            contract("local root differs from user input"));
  // A plan that leaves the root out does not escape the comparison.
  extension->answer("plan-add", plan_text("local", "k", "/x"));
  EXPECT_EQ(add({{"name", "n"}, {"path", "/mine"}}).error(),
            contract("local root differs from user input"));
  // An absent root compares as the empty text.
  file_granted = true;
  // The empty path equals the absent root, so the comparison passes and execution refuses the plan
  // for having no root. The plan is still the one scripted above, because an answer stays until it
  // is replaced.
  EXPECT_EQ(add({{"name", "n"}, {"path", ""}}).error(), contract("missing local root"));

  extension->answer("plan-add", "not json");
  // Only the code is checked, since the message comes from the parser.
  EXPECT_EQ(add({{"name", "n"}}).error().code, "provider_contract");
}

TEST_F(ExtensionProvider, AddsAGitSourceAtItsFetchedCommit) {
  // The repository needs a commit before it can be fetched, and the record's revision is later
  // compared with that commit.
  auto repo = remote("team/skills");
  repo.skill("alpha", "First");
  repo.commit();
  const std::string url = remote_url("team/skills");
  extension->answer("normalize-input", normalized("git.test/team/skills", url));
  extension->answer("plan-add", git_plan("git.test/team/skills", url));
  auto record = add({{"url", url}});
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->revision, repo.head());
  EXPECT_EQ(record->locator, url);
  ASSERT_EQ(record->candidates.size(), 1u);
  EXPECT_EQ(record->candidates[0].description, "First");
  // The plan's state and metadata, not the backend's.
  EXPECT_EQ(record->metadata, *json::parse_value(R"({"from":"plan","version":1})"));
  // Normalizing comes first and planning second. The second input is the canonical input alone,
  // without the key around it; it equals the first here because the address was already in
  // canonical form.
  const auto calls = extension->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].input, R"({"url":")" + url + R"("})");
  EXPECT_EQ(calls[1].input, calls[0].input);
}

// ---- Plan execution ----

struct PlanCase {
  // One plan with the grants in force and the exact error expected. The name also serves as the
  // test's name.
  std::string name;
  std::string plan;
  bool file_granted;
  bool git_granted;
  SourceProviderError error;

  friend void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }
};

class PlanExecution : public ExtensionProvider, public ::testing::WithParamInterface<PlanCase> {};

// Each case sets both grants before the plan runs, so a refusal over a grant is not mistaken for
// one over the plan.
TEST_P(PlanExecution, RefusesThePlan) {
  file_granted = GetParam().file_granted;
  git_granted = GetParam().git_granted;
  auto record = execute(GetParam().plan);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), GetParam().error);
}

// The host is not GitHub, so letter case counts when it is compared.
const std::string k_remote = "https://git.test/team/skills";

// The cases also fix the order of the checks. "EmptyName" has the unknown backend "svn" but fails
// for its empty name, so identity comes before backend. A state's version must be a non-negative
// integer: 1.0, -1, "1", a missing version and an array all fail. Backend names match exactly,
// without trimming or folding case. A remote that starts with a dash is refused because Git could
// take it as an option.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanExecution,
    ::testing::Values(
        PlanCase{
            "EmptyName",
            R"({"backend":"svn","providerKey":"k","name":"","locator":"l","providerState":{"version":1},"metadata":null})",
            true, true, contract("empty source identity")},
        PlanCase{"EmptyKey", plan_text("git", "", k_remote), true, true,
                 contract("empty source identity")},
        PlanCase{"StateVersionFloat", plan_text("git", "k", k_remote, "", R"({"version":1.0})"),
                 true, true, contract("source state has no version")},
        PlanCase{"StateVersionNegative", plan_text("git", "k", k_remote, "", R"({"version":-1})"),
                 true, true, contract("source state has no version")},
        PlanCase{"StateVersionText", plan_text("git", "k", k_remote, "", R"({"version":"1"})"),
                 true, true, contract("source state has no version")},
        PlanCase{"StateWithoutVersion", plan_text("git", "k", k_remote, "", "{}"), true, true,
                 contract("source state has no version")},
        PlanCase{"StateArray", plan_text("git", "k", k_remote, "", "[1]"), true, true,
                 contract("source state has no version")},
        PlanCase{"BackendCapitalised", plan_text("Git", "k", k_remote), true, true,
                 contract("unknown access backend")},
        PlanCase{"BackendSpaced", plan_text(" git", "k", k_remote), true, true,
                 contract("unknown access backend")},
        PlanCase{
            "GitNotGranted", git_plan("k", k_remote), true, false,
            SourceProviderError::make("provider_unavailable", "Git access is not granted", false)},
        PlanCase{"NoRemote", plan_text("git", "k", k_remote), true, true,
                 contract("missing Git remote")},
        PlanCase{"RemoteCaseDiffers",
                 plan_text("git", "k", k_remote, R"(,"remote":"https://git.test/Team/skills")"),
                 true, true, contract("invalid Git remote")},
        PlanCase{"RemoteIsAnOption", git_plan("k", "--upload-pack=touch /tmp/x"), true, true,
                 contract("invalid Git remote")},
        PlanCase{"RemoteIsAPath", git_plan("k", "/srv/repositories/x"), true, true,
                 contract("invalid Git remote")},
        PlanCase{
            "FileNotGranted", plan_text("local", "k", "/nowhere", R"(,"root":"/nowhere")"), false,
            true,
            SourceProviderError::make("provider_unavailable", "File access is not granted", false)},
        PlanCase{"NoRoot", plan_text("local", "k", "/nowhere"), true, true,
                 contract("missing local root")}),
    [](const auto& info) { return info.param.name; });

TEST_F(ExtensionProvider, StateVersionsZeroAndOneAreVersions) {
  // Zero is the lowest version accepted; the case "StateVersionNegative" covers the value just
  // below it. The second line uses the helper's default state.
  EXPECT_TRUE(
      check_access_plan_identity(plan_of(plan_text("git", "k", "l", "", R"({"version":0})"))));
  EXPECT_TRUE(check_access_plan_identity(plan_of(plan_text("git", "k", "l"))));
}

TEST_F(ExtensionProvider, ALocalPlanMustStayInsideTheGrantAndNameOneFolder) {
  file_granted = true;
  // Three folders give each rule its own violation: "beside" is outside the grant, while "project"
  // and "sibling" are both inside it. Only "project" holds a skill.
  const fs::path granted = git.dir.mkdir("granted");
  const fs::path project = git.dir.mkdir("granted/project");
  const fs::path sibling = git.dir.mkdir("granted/sibling");
  const fs::path beside = git.dir.mkdir("beside");
  git.dir.skill("granted/project/tool");
  extension->roots = {granted};
  // Takes the locator and the root apart, so that a plan can name two different folders.
  auto local = [](const fs::path& locator, const fs::path& root) {
    return plan_text("local", "k", locator.string(), R"(,"root":")" + root.string() + R"(")");
  };
  EXPECT_EQ(execute(local(beside, beside)).error(),
            contract("local root is outside the file grant"));
  // Both folders are inside the grant, so only their difference can cause this error.
  EXPECT_EQ(execute(local(sibling, project)).error(), contract("local locator differs from root"));
  // A trailing slash does not make the locator a different folder. The candidate's path is
  // relative to the root, so it is "tool" and not "project/tool".
  auto record = execute(local(project.string() + "/", project));
  ASSERT_TRUE(record) << record.error().message;
  ASSERT_EQ(record->candidates.size(), 1u);
  EXPECT_EQ(record->candidates[0].relative_path, "tool");
  EXPECT_EQ(record->provider_state, *json::parse_value(R"({"version":1})"));
  EXPECT_EQ(record->metadata, *json::parse_value(R"({"from":"plan","version":1})"));
  // The roots and file_granted stay as they were. Only the extension's own grant is withdrawn, and
  // the folder that was just accepted is refused.
  extension->file_grant = false;
  EXPECT_EQ(execute(local(project, project)).error(),
            contract("local root is outside the file grant"));
}

TEST(SourceRemotes, CompareWithoutCaseOnlyOnGitHub) {
  // The HTTPS form with ".git" and the SSH short form without it reduce to the same value, and
  // GitHub's path is compared without case.
  EXPECT_EQ(normalize_source_remote("https://github.com/Team/Skills.git"),
            normalize_source_remote("git@github.com:team/skills"));
  // The same two forms on another host stay different because of the capital letters.
  EXPECT_NE(normalize_source_remote("https://example.org/Team/Skills.git"),
            normalize_source_remote("git@example.org:team/skills"));
  // An address with a port has no normalized form, even when the port is the default one of its
  // scheme.
  EXPECT_FALSE(normalize_source_remote("https://github.com:443/a/b"));
}

TEST(ExtensionFailures, KeepFourCodesAndTurnTheRestIntoAContractFault) {
  // Cancellation alone sets the last argument to true; the three codes below set it to false. In
  // all four the message repeats the code.
  EXPECT_EQ(map_extension_failure("cancelled"),
            SourceProviderError::make("cancelled", "cancelled", true));
  for (std::string code : {"invalid_input", "unsafe_content", "operation_not_supported"}) {
    EXPECT_EQ(map_extension_failure(code), SourceProviderError::make(code, code, false));
  }
  EXPECT_EQ(map_extension_failure("input_too_large"), contract("input_too_large"));
  // Codes match with their letter case: "Cancelled" is an unknown text and therefore a contract
  // fault.
  EXPECT_EQ(map_extension_failure("Cancelled"), contract("Cancelled"));
}

// ---- Refreshing and discovering ----

TEST_F(ExtensionProvider, RefreshRecordsEachSourcesFailureAndCoversTheRest) {
  // Only the first and third sources get a repository. The second never needs one, because its
  // plan is refused before a fetch.
  auto first = remote("team/one");
  first.skill("a");
  first.commit();
  auto third = remote("team/three");
  third.skill("c");
  third.commit();
  const std::vector<SavedSourceRecord> sources{saved("one", remote_url("team/one")),
                                               saved("two", remote_url("team/two")),
                                               saved("three", remote_url("team/three"))};
  // One handler answers for all three sources, so it finds the source by its key in the request
  // text. The quotes in the searched text keep a key from matching as part of a longer one. The
  // sources are captured by reference and outlive the handler's use.
  extension->on("plan-refresh", [&](std::string_view input) -> FakeSourceExtension::Answer {
    for (const auto& source : sources) {
      if (input.find("\"provider_key\":\"" + source.provider_key + "\"") !=
          std::string_view::npos) {
        // The second source's plan points to another repository, which a refresh may not accept
        // for a saved source.
        const std::string locator =
            source.provider_key == "two" ? remote_url("team/moved") : source.locator;
        return git_plan(source.provider_key, locator);
      }
    }
    return std::unexpected(std::string("invalid_input"));
  });
  auto outcome = provider().refresh_with_progress(std::nullopt, sources, context);
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The failure in the middle did not stop the third source.
  ASSERT_EQ(outcome->records.size(), 2u);
  ASSERT_EQ(outcome->errors.size(), 1u);
  EXPECT_EQ(outcome->errors[0].message, "refresh changed source identity");
  // The error's field carries the source id, which tells the caller which source failed.
  EXPECT_EQ(outcome->errors[0].field, sources[1].source_id);
  // Coverage says which saved sources the records speak for. The failed one is excluded, so its
  // absence from the records cannot be read as removal.
  EXPECT_EQ(outcome->coverage.value,
            (RefreshCoverage{RefreshCoverage::AllExcept{{sources[1].source_id}}}.value));

  // A refresh of one source covers that source alone, whatever else is in the list.
  auto targeted = provider().refresh_with_progress(sources[2].source_id, sources, context);
  ASSERT_TRUE(targeted);
  EXPECT_EQ(targeted->records.size(), 1u);
  EXPECT_EQ(targeted->coverage.value,
            (RefreshCoverage{RefreshCoverage::Only{{sources[2].source_id}}}.value));
  // No listed source has this id, so the whole call fails instead of returning an empty outcome.
  EXPECT_EQ(provider().refresh_with_progress(std::string(64, 'f'), sources, context).error(),
            SourceProviderError::make("source_not_found", "source was not found", false));
}

TEST_F(ExtensionProvider, ACancelledExtensionCallFailsTheWholeRefresh) {
  // Unlike a changed identity, a cancellation is not recorded against one source: it ends the
  // refresh.
  extension->fail("plan-refresh", "cancelled");
  auto outcome = provider().refresh_with_progress(
      std::nullopt, {saved("one", k_remote), saved("two", k_remote)}, context);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), SourceProviderError::make("cancelled", "cancelled", true));
  // Two sources were given and one call was made, so the loop stopped at the first.
  EXPECT_EQ(extension->count("plan-refresh"), 1u);
  // Now the caller's own flag is set, which gives the shared cancellation error, whatever the
  // extension is scripted to answer.
  flag.cancel();
  EXPECT_EQ(
      provider().refresh_with_progress(std::nullopt, {saved("one", k_remote)}, context).error(),
      content_contracts::cancelled_provider_error());
}

TEST_F(ExtensionProvider, DiscoveryNeedsADeclaredScopeAndExecutesEachPlan) {
  // The test descriptor declares no discovery scope, so the request is refused.
  EXPECT_EQ(
      provider().discover_with_progress(DiscoveryScope{DiscoveryScope::All{}}, context).error(),
      SourceProviderError::make("operation_not_supported", "source discovery is not supported",
                                false));
  descriptor.discovery_scopes = {extension_runtime::SourceDiscoveryScope::all};
  // Finding nothing is a success with no records and no problems.
  extension->answer("plan-discover", "[]");
  auto empty = provider().discover_with_progress(DiscoveryScope{DiscoveryScope::All{}}, context);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->records.empty());
  EXPECT_TRUE(empty->problems.empty());
  // The scope goes out as a JSON text, so its quotes belong to the input.
  EXPECT_EQ(extension->calls().back().input, R"("all")");

  // A plan that fails its checks becomes one entry in the problems, and discovery as a whole still
  // succeeds.
  extension->answer("plan-discover", "[" + plan_text("svn", "k", "l") + "]");
  auto problem = provider().discover_with_progress(DiscoveryScope{DiscoveryScope::All{}}, context);
  ASSERT_TRUE(problem);
  ASSERT_EQ(problem->problems.size(), 1u);
  EXPECT_EQ(problem->problems[0], contract("unknown access backend"));
  // An answer that is not a list cannot be split into plans, so here the whole call fails.
  extension->answer("plan-discover", "{}");
  EXPECT_EQ(provider()
                .discover_with_progress(DiscoveryScope{DiscoveryScope::All{}}, context)
                .error()
                .code,
            "provider_contract");
}

// ---- Reading ----

class ExtensionRead : public ExtensionProvider {
 protected:
  CandidateReference candidate(std::string revision = std::string(40, 'a')) const {
    // The path "tool" appears in the reference and in its stored state. plan_read() repeats it by
    // default, so an unchanged plan matches.
    return CandidateReference{
        saved("k", k_remote, std::move(revision)),
        "item",
        "tool",
        "tool",
        std::nullopt,
        *json::parse_value(R"({"contentPath":"tool","relativePath":"tool","version":1})")};
  }
  void plan_read(const std::string& backend, const CandidateReference& reference,
                 std::string locator = "", std::string relative = "") {
    // The plan echoes the id, revision and locator of the reference. An empty override keeps the
    // echoed value, so a test changes one field at a time.
    const std::string source_id = reference.source.source_id;
    extension->answer("plan-read",
                      R"({"backend":")" + backend + R"(","sourceId":")" + source_id +
                          R"(","revision":")" + reference.source.revision + R"(","locator":")" +
                          (locator.empty() ? reference.source.locator : locator) +
                          R"(","relativePath":")" + (relative.empty() ? "tool" : relative) +
                          R"(","contentPath":"tool"})");
  }
};

TEST_F(ExtensionRead, RefusesAPlanThatChangesTheCandidate) {
  const CandidateReference reference = candidate();
  // The plan may say how to read the candidate but not which one: another repository, or below
  // another relative path, is refused.
  plan_read("git", reference, "https://git.test/other/repo");
  EXPECT_EQ(provider().read(reference, flag).error(),
            contract("read plan changed candidate identity"));
  plan_read("git", reference, "", "other");
  EXPECT_EQ(provider().read(reference, flag).error(),
            contract("read plan changed candidate identity"));
}

TEST_F(ExtensionRead, NeedsTheGrantAndAKnownBackend) {
  const CandidateReference reference = candidate();
  const auto not_granted =
      SourceProviderError::make("provider_unavailable", "source access is not granted", false);
  // An unknown backend gets the same error as a missing grant, since no grant could cover it.
  plan_read("svn", reference);
  EXPECT_EQ(provider().read(reference, flag).error(), not_granted);
  plan_read("git", reference);
  git_granted = false;
  EXPECT_EQ(provider().read(reference, flag).error(), not_granted);

  // The copy keeps the source id and changes the locator. The plan is made from the copy, so the
  // identity check passes and the grant decides.
  CandidateReference local = reference;
  local.source.locator = git.dir.mkdir("outside").string();
  plan_read("local", local);
  file_granted = true;
  // File access is granted as such, but only below "granted", and the candidate's folder lies
  // beside it.
  extension->roots = {git.dir.path() / "granted"};
  EXPECT_EQ(provider().read(local, flag).error(), not_granted);
}

TEST_F(ExtensionRead, ASavedCommitThatIsNotAnIdIsStale) {
  const auto stale =
      SourceProviderError::make("stale_candidate", "saved Commit is not readable", true);
  // A commit id of this form has 40 characters; 41 are too many. The plan repeats the long id, so
  // the refusal is about its form and not about a mismatch.
  const CandidateReference long_id = candidate(std::string(41, 'a'));
  plan_read("git", long_id);
  EXPECT_EQ(provider().read(long_id, flag).error(), stale);
  // Capital hexadecimal digits are accepted in a saved id.
  const CandidateReference upper = candidate(std::string(40, 'A'));
  plan_read("git", upper);
  // The id passes; there is no cache for it.
  EXPECT_EQ(provider().read(upper, flag).error().code, "git_cache_unavailable");
  // The request that just failed for its cache now reports the cancellation instead.
  flag.cancel();
  EXPECT_EQ(provider().read(upper, flag).error(), content_contracts::cancelled_provider_error());
}

// ---- The management gate ----

TEST_F(ExtensionProvider, ManagementNeedsTheSavedSourcesCurrentPlanUnchanged) {
  // Management calls do not rely on the saved record alone: the extension is asked for its current
  // plan, which must still describe the same source. The test sends the refusals through four
  // different calls to show that they share this gate.
  const auto changed = contract("management plan changed saved source identity");
  SavedSourceRecord source = saved("k", k_remote);
  extension->answer("plan-refresh", git_plan("k", k_remote));
  // The gate passes; the cache was never made.
  EXPECT_EQ(provider().browser_address(source).error().code, "invalid_input");

  // A subpath narrows the source to one folder, which the saved record knows nothing of, so it
  // counts as a change.
  extension->answer("plan-refresh", git_plan("k", k_remote, R"(,"subpath":"tools")"));
  EXPECT_EQ(provider().browser_address(source).error(), changed);
  // An empty subpath means the whole repository and passes. The call still fails for want of a
  // cache, so the test can only say that the error is a different one.
  extension->answer("plan-refresh", git_plan("k", k_remote, R"(,"subpath":"")"));
  EXPECT_NE(provider().browser_address(source).error(), changed);
  // The good plan is put back so that the 39-character revision is the only thing wrong.
  extension->answer("plan-refresh", git_plan("k", k_remote));
  source.revision = std::string(39, 'a');
  EXPECT_EQ(provider().saved_content_listing(source, flag).error(), changed);
  source = saved("k", k_remote);
  // The key differs while the remote is the same, and that is enough to refuse.
  extension->answer("plan-refresh", git_plan("other", k_remote));
  EXPECT_EQ(provider().saved_readme_text(source, flag).error(), changed);
  // Key and locator still match, but a saved Git source may not turn into a local folder.
  extension->answer("plan-refresh", plan_text("local", "k", k_remote, R"(,"root":"/x")"));
  EXPECT_EQ(provider().prepare_browse_directory(source, std::nullopt, flag).error(), changed);
  // The scripted plan is still the local one, yet the error is about the grant, so the missing
  // grant takes precedence over a changed plan.
  git_granted = false;
  EXPECT_EQ(provider().browser_address(source).error(),
            SourceProviderError::make("provider_unavailable", "Git access is not granted", false));
}

// ---- Exporting ----

TEST_F(ExtensionProvider, ExportRefusesPlansThatCannotBeRepresented) {
  const auto unsafe =
      SourceProviderError::make("invalid_saved_configuration",
                                "saved source configuration cannot be represented safely", false);
  const SavedSourceRecord source = saved("k", k_remote);
  // Here a plan that cannot be parsed gives the general export error and not a contract fault.
  extension->answer("plan-refresh", "{");
  EXPECT_EQ(provider().export_configuration(source).error(), unsafe);
  // An export must describe the saved source, so a plan for a moved repository is refused.
  extension->answer("plan-refresh", git_plan("k", "https://git.test/team/moved"));
  EXPECT_EQ(provider().export_configuration(source).error(), unsafe);
  // A Git plan without a remote leaves no address to export.
  extension->answer("plan-refresh", plan_text("git", "k", k_remote));
  EXPECT_EQ(provider().export_configuration(source).error(), unsafe);
  // The root differs from the locator, so the folder to export would be ambiguous.
  extension->answer("plan-refresh", plan_text("local", "k", k_remote, R"(,"root":"/elsewhere")"));
  EXPECT_EQ(provider().export_configuration(source).error(), unsafe);
  // A backend without a portable form gets its own code, which tells missing support apart from
  // bad data.
  extension->answer("plan-refresh", plan_text("s3", "k", k_remote));
  EXPECT_EQ(provider().export_configuration(source).error(),
            SourceProviderError::make("configuration_export_not_supported",
                                      "this source backend does not yet declare portable "
                                      "configuration",
                                      false));
  // The extension's own refusal passes through with its code.
  extension->fail("plan-refresh", "unsafe_content");
  EXPECT_EQ(provider().export_configuration(source).error().code, "unsafe_content");
  SavedSourceRecord bad_text = source;
  // The byte 0xFF never occurs in UTF-8, so this name cannot be written as JSON text. The
  // extension is still scripted to fail with another code, so this error shows that the name is
  // judged on its own.
  bad_text.name = "\xff";
  EXPECT_EQ(provider().export_configuration(bad_text).error(), unsafe);
  // Covers each call of this test, including those answered with a local plan: exporting works
  // from the plan and does not need the folder.
  for (const auto& call : extension->calls()) EXPECT_FALSE(call.file_access);
}

// ---- An unusable extension ----

TEST(UnavailableExtension, KeepsItsSourcesListedButUsesNoneOfThem) {
  testing::GitCacheFixture fixture;
  // No scripted extension exists in this test. The provider has only the descriptor, the Git cache
  // and the reason it cannot be used.
  UnavailableSourceProvider provider(testing::test_descriptor(), fixture.context(),
                                     k_source_extension_disabled);
  EXPECT_EQ(provider.descriptor().availability,
            (extension_runtime::SourceProviderAvailability{false, "provider_unavailable",
                                                           "Source extension is disabled"}));
  const auto inactive =
      SourceProviderError::make("provider_unavailable", "Source extension is inactive", false);
  CancellationFlag flag;
  // The descriptor gives the specific reason, while the operations below share one general error.
  EXPECT_EQ(provider.add({{"url", "x"}}, flag).error(), inactive);
  SourceOperationContext context = SourceOperationContext::with_defaults(flag);
  // Adding many succeeds as a call and holds one error for each input, so callers can match
  // results to inputs by position.
  auto many = provider.add_many({{{"url", "a"}}, {{"url", "b"}}}, context);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 2u);
  EXPECT_EQ((*many)[1].error(), inactive);
  const SavedSourceRecord source{std::string(64, 'b'), "k", "n", "l", "r", {}, {}};
  EXPECT_EQ(provider.refresh(std::nullopt, {source}, flag).error(), inactive);
  EXPECT_EQ(provider.check(CandidateCheckRequest{source, "a"}, flag).error(), inactive);
  EXPECT_EQ(
      provider.read(CandidateReference{source, "i", "n", "a", std::nullopt, {}}, flag).error(),
      inactive);
  // Discovery and export answer that they are not supported, rather than that the extension is
  // inactive.
  EXPECT_EQ(provider.discover(DiscoveryScope{DiscoveryScope::All{}}, flag).error().code,
            "operation_not_supported");
  EXPECT_EQ(provider.export_configuration(source).error().code,
            "configuration_export_not_supported");

  // Lays out both things the cache can keep for a source: its repository and a folder checked out
  // for browsing.
  fixture.dir.write("git-cache/" + source.source_id + ".git/HEAD", "ref: x\n");
  fixture.dir.write("git-cache/browse/" + source.source_id + "/r/repository/a", "a");
  // Removing a source must work without its extension, or its cached data could not be cleared
  // while the extension is disabled. Both the repository and the browse folder have to go.
  ASSERT_TRUE(provider.release_source(source));
  EXPECT_FALSE(fs::exists(fixture.cache_root / (source.source_id + ".git")));
  EXPECT_FALSE(fs::exists(fixture.cache_root / "browse" / source.source_id));
}

}  // namespace wasm_source_provider_test
}  // namespace corvane::source_providers
