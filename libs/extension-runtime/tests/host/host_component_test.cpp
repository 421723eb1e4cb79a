// The host interfaces as a real guest sees them: a fixture component that imports them runs
// through the agent export runner and the source runner.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "corvane/extension_runtime/adapter/source_component.hpp"
#include "corvane/extension_runtime/engine/agent_component.hpp"
#include "corvane/extension_runtime/engine/engine_settings.hpp"
#include "temp_home.hpp"

namespace corvane::extension_runtime {
namespace host_component_test {

namespace fs = std::filesystem;
using testing::read_fixture;
using testing::TempHome;
using P = Permission;

// Expands to several statements and declares the variable in the caller's scope, so it has to
// stand by itself in a test body. GTEST_SKIP returns from the function it is in, which ends the
// test there.
#define REQUIRE_FIXTURE(var, name) \
  auto var = read_fixture(name);   \
  if (var.empty()) GTEST_SKIP() << "fixture " << name << " was not built"

class HostComponentTest : public ::testing::Test {
 protected:
  // Prepares the component from Wasm bytes, not from an image, and as not built in. On failure it
  // records the error and returns null, so callers assert the pointer before using it.
  std::shared_ptr<const engine::AgentComponent> prepare(const std::vector<std::uint8_t>& wasm,
                                                        PermissionSet permissions,
                                                        host::ProgramLookup lookup = {}) {
    // The folders need not exist yet: a test below creates its skill file after preparing and
    // still reads it. Home itself does exist by then.
    auto roots = host::prepare_agent_roots(home.text(), {".fixture/skills"}, {".fixture/history"},
                                           {".fixture/db"});
    auto component = engine::prepare_agent_component(wasm, home.text(), permissions, roots, {},
                                                     false, std::nullopt, std::move(lookup));
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(component) << component.error().message;
    return component ? *component : nullptr;
  }

  // Puts the outcome into one string, with a prefix unless the guest answered normally.
  // "err:permission_denied" without a prefix is thus a run that succeeded, in which the guest
  // reports what the host told it; "failed:unknown operation" is a run that gave no answer.
  static std::string run(const std::shared_ptr<const engine::AgentComponent>& component,
                         std::string_view operation, std::string_view input) {
    auto outcome = engine::run_agent_export(component, operation, input);
    if (!outcome) return "internal:" + outcome.error().message;
    switch (outcome->kind) {
      case engine::OutcomeKind::succeeded:
        return outcome->text;
      case engine::OutcomeKind::rejected:
        return "rejected:" + outcome->text;
      case engine::OutcomeKind::failed:
        break;
    }
    return "failed:" + outcome->text;
  }

  // The fixture source extension, reading below "repos" of `home_folder` with `permissions`.
  static base::MessageResult<std::shared_ptr<const adapter::SourceComponent>> prepare_source(
      const std::vector<std::uint8_t>& wasm, const fs::path& home_folder,
      PermissionSet permissions) {
    ExtensionManifest manifest;
    manifest.id = "source.fixture";
    manifest.provider_id = "fixture-source";
    // Relative to home_folder, so a file is served from home_folder/repos and below.
    manifest.file_source_roots = {"repos"};
    manifest.source_descriptor_json = R"({"id":"fixture-source"})";
    adapter::SourceLoadOptions options;
    // Stands in for real descriptor parsing: it ignores the JSON and gives a fixed id. That id has
    // to agree with the manifest, or preparation refuses the component for its identity.
    options.validate_descriptor =
        [](const ExtensionManifest&) -> base::MessageResult<SourceProviderDescriptor> {
      SourceProviderDescriptor descriptor;
      descriptor.id = "fixture-source";
      return descriptor;
    };
    return adapter::prepare_source_component(manifest, wasm, home_folder, permissions, options);
  }

  // googletest builds a new fixture object for each test, so files made in one are not seen by the
  // next.
  TempHome home;
};

// The fixture guest reads its input as a command: "host:" and the call's name, then the arguments
// on lines of their own. It makes that call and returns the host's answer as text, so one
// component can try any host call from any export.
TEST_F(HostComponentTest, GuestCallsAnswerWithinTheRunningExportsGrant) {
  REQUIRE_FIXTURE(wasm, "host_agent.wasm");
  auto skill = home.file(".fixture/skills/a.txt", "skill");
  home.file(".fixture/skills/b.txt");
  home.file(".fixture/skills/B.txt");
  auto component = prepare(wasm, {P::file_sources, P::history_files, P::cli_invoke});
  ASSERT_TRUE(component);
  const std::string read = "host:read-file\n" + skill.string();
  EXPECT_EQ(run(component, "skill-sources", read), "ok:skill");
  EXPECT_EQ(run(component, "subagent-plan", read), "ok:skill");
  // history_files lets locate-history read, so the call is allowed and only the path is wrong.
  // parse-result may not read at all, hence the other error for the same input.
  EXPECT_EQ(run(component, "locate-history", read), "err:path_outside_grant");
  EXPECT_EQ(run(component, "parse-result", read), "err:permission_denied");
  EXPECT_EQ(
      run(component, "skill-sources", "host:list-directory\n" + home.text() + "/.fixture/skills"),
      "ok:B.txt|a.txt|b.txt");
  EXPECT_EQ(run(component, "skill-sources",
                "host:canonical-path\n" + home.text() + "/.fixture/./skills/a.txt"),
            "some:" + skill.string());
  EXPECT_EQ(run(component, "safety-probe", "host:canonical-path\n" + skill.string()), "none");
  // Home itself counts as being under home for invocation-plan, not just what lies below it.
  EXPECT_EQ(run(component, "invocation-plan", "host:path-kind\n" + home.text()), "directory");
  EXPECT_EQ(run(component, "verify-safety-probe", "host:path-kind\n" + skill.string()), "denied");
  EXPECT_EQ(run(component, "skill-target", "host:platform"), "linux");
  // cli_probe was not given, so the answer is "none" whether or not the machine has a sh.
  EXPECT_EQ(run(component, "parse-result", "host:resolve-cli\nsh"), "none");
}

TEST_F(HostComponentTest, GuestQueriesGrantedHistoryDatabases) {
  REQUIRE_FIXTURE(wasm, "host_agent.wasm");
  // SQLite creates the database file on opening but not the folder around it.
  home.dir(".fixture/db");
  auto db = home / ".fixture/db/h.sqlite";
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  sqlite3_exec(handle, "create table p(path text); insert into p values('/a'), ('/b');", nullptr,
               nullptr, nullptr);
  // Closed before the guest runs, so the host opens a finished file that no other connection
  // holds.
  sqlite3_close(handle);
  auto component = prepare(wasm, {P::history_sqlite});
  ASSERT_TRUE(component);
  // Three lines: the call, the database path, the SQL. The guest joins the rows with "|", so the
  // two inserted paths come back as "ok:/a|/b".
  const std::string query = "host:query-sqlite\n" + db.string() + "\nselect path from p";
  EXPECT_EQ(run(component, "locate-history", query), "ok:/a|/b");
  EXPECT_EQ(run(component, "skill-sources", query), "err:permission_denied");
  // The closing semicolon is enough to have the query refused, before its result matters.
  EXPECT_EQ(run(component, "locate-history", "host:query-sqlite\n" + db.string() + "\nselect 1;"),
            "err:invalid_query");
  EXPECT_EQ(run(component, "locate-history", "host:path-kind\n" + db.string()), "file");
}

TEST_F(HostComponentTest, ResolveCliUsesTheComponentsProgramLookup) {
  REQUIRE_FIXTURE(wasm, "host_agent.wasm");
  auto lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "fixture-cli") return "/opt/fixture/fixture-cli";
    return std::nullopt;
  };
  auto probing = prepare(wasm, {P::cli_probe}, lookup);
  ASSERT_TRUE(probing);
  // identity takes no input, so whatever is passed must not change its answer.
  EXPECT_EQ(run(probing, "identity", ""), run(probing, "identity", "null"));
  EXPECT_EQ(run(probing, "parse-result", "host:resolve-cli\nfixture-cli"),
            "some:/opt/fixture/fixture-cli");
  EXPECT_EQ(run(probing, "parse-result", "host:resolve-cli\nother"), "none");
  // The lookup is still supplied and knows the name; without cli_probe its answer does not reach
  // the guest.
  auto without = prepare(wasm, {P::cli_invoke}, lookup);
  EXPECT_EQ(run(without, "parse-result", "host:resolve-cli\nfixture-cli"), "none");
}

TEST_F(HostComponentTest, RunsSelectOneOfTheFourteenExportsUnderTheInputLimit) {
  REQUIRE_FIXTURE(wasm, "host_agent.wasm");
  // No permissions at all: choosing an export and checking the input size do not depend on grants.
  auto component = prepare(wasm, {});
  ASSERT_TRUE(component);
  EXPECT_EQ(run(component, "Identity", ""), "failed:unknown operation");
  EXPECT_EQ(run(component, "identity ", ""), "failed:unknown operation");
  // One byte over the limit is refused even for identity, which would not have used the input.
  EXPECT_EQ(run(component, "identity", std::string(engine::k_max_input_bytes + 1, 'x')),
            "failed:input_too_large");
  EXPECT_EQ(run(component, "cli-candidates", "ignored"), R"(["fixture-cli","fixture-cli.bin"])");
  // The guest ran and returned an error of its own, which makes this a rejection and not a
  // failure.
  EXPECT_EQ(run(component, "skill-target", "host:nothing"), "rejected:unknown probe");
  // A component that imports the agent host cannot run where only WASI is linked.
  engine::ExportRun bare{engine::agent_world_exports(), "identity", "", {}, {}, {}};
  auto outcome = engine::run_export(component->component, bare);
  // A failed link is reported as an outcome of kind failed. run_export still returns a value, so
  // the error side of its result stays unused.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, engine::OutcomeKind::failed);
}

TEST_F(HostComponentTest, AnswersFromTheInputAloneAreGivenAgainWithoutARun) {
  REQUIRE_FIXTURE(wasm, "host_agent.wasm");
  // Counts calls into the program search, which shows from outside whether a run really took
  // place.
  int lookups = 0;
  auto lookup = [&lookups](std::string_view) -> std::optional<std::string> {
    ++lookups;
    return "/opt/fixture/fixture-cli";
  };
  auto component = prepare(wasm, {P::file_sources, P::cli_probe}, lookup);
  ASSERT_TRUE(component);
  const auto& memo = *component->answers;

  // The guest asks the host nothing beyond its input: one answer per export and input, a
  // rejection included.
  EXPECT_EQ(run(component, "skill-target", "host:platform"), "linux");
  EXPECT_EQ(run(component, "skill-target", "host:platform"), "linux");
  EXPECT_EQ(run(component, "skill-target", "host:nothing"), "rejected:unknown probe");
  EXPECT_EQ(run(component, "skill-target", "host:nothing"), "rejected:unknown probe");
  // Four runs but two different inputs, so two entries: the second run of each found its answer
  // already there.
  EXPECT_EQ(memo.size(), 2u);
  // A copy of the component shares what it answered.
  auto copy = std::make_shared<const engine::AgentComponent>(*component);
  EXPECT_EQ(run(copy, "skill-target", "host:platform"), "linux");
  EXPECT_EQ(memo.size(), 2u);

  // What the guest read of a file, or of the program search, is read again on every run.
  auto skill = home.file(".fixture/skills/a.txt", "first");
  // The input text stays the same while the file behind it changes. An answer kept by input alone
  // would give "first" again after the rewrite.
  const std::string read = "host:read-file\n" + skill.string();
  EXPECT_EQ(run(component, "skill-sources", read), "ok:first");
  home.file(".fixture/skills/a.txt", "second");
  EXPECT_EQ(run(component, "skill-sources", read), "ok:second");
  EXPECT_EQ(run(component, "parse-result", "host:resolve-cli\nfixture-cli"),
            "some:/opt/fixture/fixture-cli");
  EXPECT_EQ(run(component, "parse-result", "host:resolve-cli\nfixture-cli"),
            "some:/opt/fixture/fixture-cli");
  // Two equal requests led to two searches, so neither was answered from the memo.
  EXPECT_EQ(lookups, 2);
  // Failures are never kept, nor runs under other limits than the defaults.
  EXPECT_EQ(run(component, "no-such-export", "x"), "failed:unknown operation");
  engine::RunLimits tight;
  tight.fuel = 5'000'000;
  // The input has not been used before, so keeping this answer would make the size 3. The size
  // still being 2 also shows that the file reads, the program searches and the unknown operation
  // left nothing behind.
  auto limited = engine::run_agent_export(component, "skill-target", "host:platform:", tight);
  ASSERT_TRUE(limited);
  EXPECT_EQ(memo.size(), 2u);
}

TEST(AnswerMemo, KeepsTheMostRecentlyUsedAnswersWithinItsBounds) {
  engine::AnswerMemo memo;
  const auto answer = engine::ExportOutcome::succeeded("answer");
  // Fills the memo exactly to its entry limit, with inputs "0" up to one below the limit; nothing
  // has been dropped yet.
  for (std::size_t i = 0; i < engine::AnswerMemo::k_max_entries; ++i)
    memo.keep("skill-target", std::to_string(i), answer);
  // The first one is used again, so the second is the oldest when one more comes in.
  EXPECT_EQ(memo.find("skill-target", "0"), answer);
  memo.keep("skill-target", "new", answer);
  EXPECT_EQ(memo.size(), engine::AnswerMemo::k_max_entries);
  EXPECT_TRUE(memo.find("skill-target", "0"));
  EXPECT_FALSE(memo.find("skill-target", "1"));
  EXPECT_TRUE(memo.find("skill-target", "new"));
  // The operation is part of the key, an answer too large is not kept, nor a failure.
  EXPECT_FALSE(memo.find("skill-sources", "0"));
  // A text of exactly k_max_entry_bytes is already too large to keep.
  memo.keep("skill-target", "large",
            engine::ExportOutcome::succeeded(std::string(engine::AnswerMemo::k_max_entry_bytes, 'x')));
  EXPECT_FALSE(memo.find("skill-target", "large"));
  memo.keep("skill-target", "failed", engine::ExportOutcome::failed("wasm trap: interrupt"));
  EXPECT_FALSE(memo.find("skill-target", "failed"));
}

TEST(AnswerMemo, DropsTheOldestPastItsSize) {
  engine::AnswerMemo memo;
  // Half the entry limit, so an entry is never refused for its own size and only the total can
  // push others out.
  const std::string text(engine::AnswerMemo::k_max_entry_bytes / 2, 'x');
  // Counts how many texts, with 16 bytes added to each, go into the total. With a total of 10160
  // and a text of 1000 it would be 10, and the loop would then offer 20 answers with inputs "0" to
  // "19".
  const std::size_t fit = engine::AnswerMemo::k_max_bytes / (text.size() + 16);
  for (std::size_t i = 0; i < fit + 10; ++i)
    memo.keep("op", std::to_string(i), engine::ExportOutcome::succeeded(text));
  // Only an upper bound, so the test does not depend on how many bytes the memo counts for an
  // entry beyond its text.
  EXPECT_LT(memo.size(), fit + 10);
  EXPECT_FALSE(memo.find("op", "0"));
  EXPECT_TRUE(memo.find("op", std::to_string(fit + 9)));
}

TEST_F(HostComponentTest, PreparationCompilesOrLoadsAnImageAndNeverFallsBack) {
  REQUIRE_FIXTURE(wasm, "host_agent.wasm");
  auto image = engine::make_image(wasm);
  // The Wasm argument is empty, so success can only come from the image. The span does not own the
  // bytes; image has to outlive the call.
  auto from_image = engine::prepare_agent_component({}, home.text(), {}, {}, {}, true,
                                                    std::span<const std::uint8_t>(image));
  ASSERT_TRUE(from_image) << from_image.error().message;
  EXPECT_TRUE((*from_image)->built_in);

  engine::EngineSettings other = engine::extension_engine_settings();
  // One differing setting makes the image foreign. The rest is copied from the settings in use, so
  // nothing else can be the cause of the refusal.
  other.fuel = false;
  auto foreign = engine::make_image(wasm, other);
  // The valid Wasm beside a refused image is not compiled instead.
  EXPECT_FALSE(engine::prepare_agent_component(wasm, home.text(), {}, {}, {}, true,
                                               std::span<const std::uint8_t>(foreign)));
  // With neither Wasm bytes nor an image there is nothing to prepare, and that is an error, not an
  // empty component.
  EXPECT_FALSE(engine::prepare_agent_component({}, home.text(), {}, {}, {}, false, std::nullopt));
  auto core = read_fixture("echo_core.core.wasm");
  EXPECT_FALSE(engine::prepare_agent_component(core, home.text(), {}, {}, {}, false, std::nullopt));

  // Two preparations of one Wasm have their own epochs.
  auto a = prepare(wasm, {});
  auto b = prepare(wasm, {});
  // Raising the epoch is how running guests are interrupted. Were it shared, stopping a run of one
  // component would also stop runs of the other.
  a->component->increment_epoch();
  EXPECT_EQ(b->component->epoch(), 0u);
  EXPECT_NE(a->component.get(), b->component.get());
}

TEST_F(HostComponentTest, SourceHostServesDeclaredRootsOnlyWithTheReadGrant) {
  REQUIRE_FIXTURE(wasm, "host_source.wasm");
  auto file = home.file("repos/one/SKILL.md", "skill");
  home.file("repos/one/C");
  home.file("repos/one/a");
  auto outside = home.file("private.txt", "secret");
  auto component = prepare_source(wasm, home.path(), {P::file_sources});
  ASSERT_TRUE(component) << component.error();
  // Keeps two kinds of error apart: "error:" means the operation itself failed or the guest
  // rejected the input, while "err:" is the guest's normal answer repeating a refusal by the host.
  auto call = [&](std::string_view op, const std::string& input) {
    auto r = adapter::call_source_provider_operation(**component, op, input);
    return r ? *r : "error:" + r.error();
  };
  EXPECT_EQ(call("plan-read", "host:read-file\n" + file.string()), "ok:skill");
  EXPECT_EQ(call("plan-add", "host:read-file\n" + outside.string()), "err:path_outside_grant");
  // Unlike the agent host, the source host does not pass on the system's error text; a file that
  // is not there gives the fixed code source_io.
  EXPECT_EQ(call("plan-add", "host:read-file\n" + home.text() + "/repos/none"), "err:source_io");
  EXPECT_EQ(call("plan-add", "host:read-file\n" + home.text() + "/repos/one"),
            "err:file_too_large");
  // Absent and relative paths both give "denied" here, where the agent host would say "missing".
  EXPECT_EQ(call("plan-add", "host:path-kind\n" + home.text() + "/repos/none"), "denied");
  EXPECT_EQ(call("plan-add", "host:path-kind\nrepos/one"), "denied");
  EXPECT_EQ(call("plan-discover", "host:list-directory\n" + home.text() + "/repos/one"),
            "ok:C|SKILL.md|a");
  EXPECT_EQ(call("plan-discover", "host:list-directory\n" + home.text() + "/repos"), "ok:one");
  EXPECT_EQ(call("normalize-input", "err:bad input"), "error:bad input");
  EXPECT_EQ(call("Plan-add", "x"), "error:unknown operation");
  // Refresh has an entry point of its own. The same read that plan-read was granted is refused
  // here, although the component holds file_sources.
  auto refresh = adapter::call_source_plan_refresh(**component, "host:read-file\n" + file.string());
  EXPECT_EQ(refresh, "err:permission_denied");
  EXPECT_TRUE(adapter::source_extension_allows_path(**component, home / "repos"));
  EXPECT_TRUE(adapter::source_extension_allows_path(**component, home / "repos/one"));
  // The name begins with the text "repos" but is a sibling folder. Comparing plain string prefixes
  // would let it in; the root has to match whole path parts.
  EXPECT_FALSE(adapter::source_extension_allows_path(**component, home / "repos-two"));

  // Lacking the permission does not stop preparation. The refusal comes later, at each host call
  // and path question.
  auto ungranted = prepare_source(wasm, home.path(), {});
  ASSERT_TRUE(ungranted);
  EXPECT_EQ(*adapter::call_source_provider_operation(**ungranted, "plan-read",
                                                     "host:read-file\n" + file.string()),
            "err:permission_denied");
  EXPECT_FALSE(adapter::source_extension_allows_path(**ungranted, home / "repos"));
}

// A home that could not be made canonical when the component was prepared gives roots that
// stand for no canonical path: they grant nothing, even once the folder is there.
TEST_F(HostComponentTest, SourceRootsOfAHomeNotThereAtPreparationGrantNothingLater) {
  REQUIRE_FIXTURE(wasm, "host_source.wasm");
  // Only named here; the folder does not exist until a file is written into it further down, after
  // preparation.
  const fs::path later = home / "later";
  auto component = prepare_source(wasm, later, {P::file_sources});
  ASSERT_TRUE(component) << component.error();
  auto file = home.file("later/repos/one/SKILL.md", "skill");
  auto read = adapter::call_source_provider_operation(**component, "plan-read",
                                                      "host:read-file\n" + file.string());
  ASSERT_TRUE(read) << read.error();
  // The code is path_outside_grant and not permission_denied: the read permission is there, but no
  // root is left that could cover the path.
  EXPECT_EQ(*read, "err:path_outside_grant");
  EXPECT_FALSE(adapter::source_extension_allows_path(**component, later / "repos/one"));
}

TEST_F(HostComponentTest, SourcePreparationChecksIdentityAndBuiltInBytes) {
  REQUIRE_FIXTURE(wasm, "host_source.wasm");
  ExtensionManifest manifest;
  manifest.id = "source.fixture";
  manifest.source_descriptor_json = R"({"id":"github"})";
  adapter::SourceLoadOptions options;
  // Fails only when the manifest has no descriptor, which lets the test reach that error by
  // clearing the field.
  options.validate_descriptor =
      [](const ExtensionManifest& m) -> base::MessageResult<SourceProviderDescriptor> {
    if (!m.source_descriptor_json) return std::unexpected("missing source descriptor");
    SourceProviderDescriptor descriptor;
    descriptor.id = "github";
    return descriptor;
  };
  EXPECT_EQ(adapter::prepare_source_component(manifest, wasm, home.path(), {}, options).error(),
            "source identity differs from manifest");
  manifest.source_descriptor_json.reset();
  // The validator's message comes back with "invalid_manifest: " in front, so callers can tell it
  // from the identity error above.
  EXPECT_EQ(adapter::prepare_source_component(manifest, wasm, home.path(), {}, options).error(),
            "invalid_manifest: missing source descriptor");
  // The id and descriptor now agree, which gets past both earlier errors. For this id the bytes
  // must also match a known hash, and the fixture's do not.
  manifest.id = "source.github";
  manifest.source_descriptor_json = R"({"id":"github"})";
  EXPECT_EQ(adapter::prepare_source_component(manifest, wasm, home.path(), {}, options).error(),
            "bundled Wasm hash mismatch");
}

}  // namespace host_component_test
}  // namespace corvane::extension_runtime
