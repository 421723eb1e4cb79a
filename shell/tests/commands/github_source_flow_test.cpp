// A GitHub repository through the page's commands, served by `git http-backend` over loopback
// HTTPS with github.com mapped to it and its certificate trusted by this runtime's fetches only:
// added, a skill taken in and applied to Claude Code, then a force push, a skill deleted
// upstream, the repository gone, the address forms users paste, a refresh held by a slow
// fetch, and the repository described by an agent from its README.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "../../../libs/source-providers/tests/wasm_source/https_git_server.hpp"
#include "../support/command_harness.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/extension_runtime/adapter/source_component.hpp"

namespace corvane::shell {
namespace github_source_flow_test {

namespace fs = std::filesystem;
using bootstrap::testing::read_file;
using source_providers::testing::GitRepo;
using source_providers::testing::HttpsGitServer;
using testing::CallRecord;
using testing::CommandHarness;
using testing::format_call;

constexpr std::string_view k_skills = "https://github.com/team/skills";

// Tells whether the program carries a usable source component. A component that is present but
// empty counts as not built, which makes SetUp skip the tests instead of failing them.
bool source_component_built() {
  namespace ext = extension_runtime;
  auto wasm = ext::adapter::program_bundled_wasm(ext::adapter::k_bundled_source_id);
  return wasm && !wasm->empty();
}

// The members are declared in the order they need each other: server_ is constructed from served_,
// and the harness's callback reads server_ for its certificate and base address. Reordering them
// would use a member before it exists.
class GitHubSourceFlow : public ::testing::Test {
 protected:
  GitHubSourceFlow()
      : served_(make_served()),
        server_(served_, served_.parent_path() / "test-ca.pem"),
        harness_(nullptr, [this](bootstrap::RuntimeBuildInputs& inputs) {
          inputs.git_remote_settings.certificate_authority = server_.certificate_file();
          inputs.git_remote_settings.rewrites.push_back(
              source_providers::GitRemoteRewrite{server_.base(), "https://github.com/"});
        }) {}

  // Makes a directory of its own for this fixture, named by a fresh UUID so that tests running
  // side by side do not meet. It returns the "repositories" child and not the root, which keeps
  // test-ca.pem, written beside it, out of the served tree.
  static fs::path make_served() {
    const fs::path root =
        fs::temp_directory_path() / ("corvane-served-" + base::Uuid::new_v4().to_string());
    fs::create_directories(root / "repositories");
    return root / "repositories";
  }
  // Removing the parent takes the repositories and the certificate file together; removing served_
  // alone would leave the UUID directory behind.
  ~GitHubSourceFlow() override { fs::remove_all(served_.parent_path()); }

  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so no runtime is built and the test's body does not run.
    if (!source_component_built()) GTEST_SKIP() << "the built-in source component is not built";
    ASSERT_TRUE(harness_.build_runtime());
  }

  // The name is both the path below served_ and the path part of the address, so "team/skills"
  // here answers for k_skills.
  GitRepo repository(const std::string& name) { return GitRepo(served_ / name); }

  // Adds one repository and hands back the whole record, leaving it to the caller to assert that
  // it resolved. On success the value is the new source's id as a plain string.
  CallRecord add(std::string_view url) {
    return harness_.call("add_source", R"({"providerId":"github","input":{"url":)" +
                                           json_string(std::string(url)) + "}}");
  }

  // Looks a source up by its id in a freshly read discovery snapshot, so every call sees the state
  // at that moment. An unknown id gives a null value, which callers can tell with is_object().
  json::Value source(const std::string& id) {
    CallRecord read = harness_.call("discovery_snapshot", "{}");
    // The view is kept in a named value because the loop below walks an array inside it; looping
    // over a temporary would leave the entries dangling.
    const json::Value view = read.value();
    for (const auto& entry : view.find("sources")->as_array()) {
      if (entry.find("id")->as_string() == id) return entry;
    }
    return json::Value();
  }
  // Maps each candidate's path within the repository to its item id, for example "skills/pdf" to
  // the id that decisions take. A source that is not there gives an empty map. Indexing the result
  // with a missing path yields an empty id, so tests check contains() or the size where that
  // matters.
  std::map<std::string, std::string> items(const std::string& id) {
    std::map<std::string, std::string> out;
    json::Value found = source(id);
    if (!found.is_object()) return out;
    for (const auto& item : found.find("items")->as_array()) {
      out[item.find("relative_path")->as_string()] = item.find("id")->as_string();
    }
    return out;
  }

  // Takes the found skill into the library and applies it to Claude Code: the library skill's
  // id, or none when either step failed.
  std::string take_in_and_apply(const std::string& item_id, const std::string& name) {
    CallRecord decided = harness_.call(
        "set_discovery_decisions",
        R"({"changes":[{"item_id":)" + json_string(item_id) + R"(,"decision":"managed"}]})");
    // EXPECT is used and not ASSERT because this function returns a value, and the fatal
    // assertions only work in functions returning void. The failure is passed on through the empty
    // string at the end, which callers stop on.
    EXPECT_TRUE(decided.resolved) << format_call(decided);
    // The library skill's id is looked up by name, so the name has to be unique among the skills
    // of the test's library.
    const std::string center = harness_.world().text(
        "SELECT id FROM centers WHERE kind = 'skill' AND name = '" + name + "'");
    CallRecord applied = harness_.call("command_skill_application",
                                       R"({"centerId":)" + json_string(center) +
                                           R"(,"agentId":"claude-code","command":"enable"})");
    EXPECT_TRUE(applied.resolved) << format_call(applied);
    return decided.resolved && applied.resolved ? center : std::string();
  }

  fs::path served_;
  HttpsGitServer server_;
  CommandHarness harness_;
};

// The steps share one repository and one source, and each starts from what the step before left.
// Their order matters: the unreachable repository comes last because it deletes the served
// directory.
TEST_F(GitHubSourceFlow, ARepositoryIsAddedAppliedForcePushedPrunedAndLost) {
  GitRepo repo = repository("team/skills");
  repo.write("README.md", "# Team skills\n\nThe skills our team shares.\n");
  repo.skill("skills/pdf", "Fills PDF forms.");
  repo.write("skills/pdf/fill.py", "print('v1')\n");
  repo.skill("skills/slides", "Makes slides.");
  repo.commit("first");

  CallRecord added = add(k_skills);
  ASSERT_TRUE(added.resolved) << format_call(added);
  const std::string id = added.value().as_string();
  std::map<std::string, std::string> found = items(id);
  // Two candidates are expected from three paths: the README at the root is not a skill and must
  // not be counted.
  ASSERT_EQ(found.size(), 2u) << json::to_compact_string(source(id));
  ASSERT_TRUE(found.contains("skills/pdf"));
  EXPECT_EQ(source(id).find("locator")->as_string(), k_skills);

  const std::string center = take_in_and_apply(found["skills/pdf"], "pdf");
  ASSERT_FALSE(center.empty());
  // This is where Claude Code finds an applied skill. Reading fill.py through it shows that the
  // skill's other files arrive along with SKILL.md.
  const fs::path entry = harness_.world().home() / ".claude/skills/pdf";
  EXPECT_EQ(read_file(entry / "fill.py"), "print('v1')\n");

  // The browser address and a browsable copy of the repository.
  const std::string by_id = R"({"sourceId":)" + json_string(id) + "}";
  CallRecord address = harness_.call("source_browser_address", by_id);
  EXPECT_EQ(address.json, json_string(std::string(k_skills))) << format_call(address);
  CallRecord browsed = harness_.call("prepare_source_directory",
                                     R"({"sourceId":)" + json_string(id) + R"(,"itemId":)" +
                                         json_string(found["skills/pdf"]) + "}");
  ASSERT_TRUE(browsed.resolved) << format_call(browsed);
  const fs::path copy = browsed.value().find("path")->as_string();
  EXPECT_EQ(read_file(copy / "fill.py"), "print('v1')\n");
  // The copy names the commit it was made from, so it can be compared with the repository's
  // current head.
  EXPECT_EQ(browsed.value().find("revision")->as_string(), repo.head());

  // A force push that rewrites the skill's content, then an update.
  repo.write("skills/pdf/fill.py", "print('v2')\n");
  repo.git("add -A");
  // Amending replaces the commit the source has already read instead of adding one after it. The
  // new head does not descend from the old one, so an update that expected to move forward from
  // the known commit would not work here.
  repo.git("commit -q --amend -m rewritten");
  CallRecord refreshed = harness_.call("refresh_sources", by_id);
  ASSERT_TRUE(refreshed.resolved) << format_call(refreshed);
  EXPECT_EQ(source(id).find("revision")->as_string(), repo.head());
  const json::Value updates = *refreshed.value().find("updates");
  // The request names one source, so one entry is expected, and the size is asserted before that
  // entry is indexed.
  ASSERT_EQ(updates.as_array().size(), 1u) << refreshed.json;
  const json::Value* counts = updates.as_array()[0].find("counts");
  ASSERT_NE(counts, nullptr) << refreshed.json;
  // Of the two skills just pdf changed, by its fill.py, while slides was left alone. That gives 0
  // added, 1 updated and 0 deleted; an update that saw the rewritten history as new content would
  // count slides too.
  EXPECT_EQ(counts->find("added")->as_unsigned(), 0u);
  EXPECT_EQ(counts->find("updated")->as_unsigned(), 1u);
  EXPECT_EQ(counts->find("deleted")->as_unsigned(), 0u);
  // The entry is checked for being there, not for the new content: a refresh updates what is known
  // of the source, and taking the update into the library is a separate command.
  EXPECT_TRUE(fs::exists(entry / "SKILL.md"));

  // A skill deleted upstream leaves the source; the managed one stays in the library.
  repo.remove("skills/slides");
  repo.commit("drop slides");
  refreshed = harness_.call("refresh_sources", by_id);
  ASSERT_TRUE(refreshed.resolved) << format_call(refreshed);
  // Read again after the deletion, this map holds one path. It is also the baseline for the count
  // compared after the repository is lost.
  found = items(id);
  EXPECT_FALSE(found.contains("skills/slides"));
  EXPECT_TRUE(found.contains("skills/pdf"));

  // The repository becomes unreachable: the update says so, nothing the user has is lost.
  fs::remove_all(served_ / "team/skills");
  refreshed = harness_.call("refresh_sources", by_id);
  // The code is searched for in the answer's text, so the check does not depend on whether the
  // command resolves with a failure listed or is rejected with it.
  EXPECT_EQ(refreshed.json.find(R"("code":"network")") != std::string::npos, true)
      << format_call(refreshed);
  EXPECT_TRUE(source(id).is_object());
  EXPECT_EQ(items(id).size(), found.size());
  EXPECT_TRUE(fs::exists(entry / "fill.py"));
  EXPECT_NE(harness_.world().text("SELECT id FROM centers WHERE name = 'pdf'"), "<none>");
}

// An update found by a skill's own check is taken from the revision that check read, without a
// refresh of the whole repository first.
TEST_F(GitHubSourceFlow, AnUpdateFoundByASkillsCheckIsTakenWithoutARefreshFirst) {
  GitRepo repo = repository("team/skills");
  repo.skill("skills/pdf", "Fills PDF forms.");
  repo.write("skills/pdf/fill.py", "print('v1')\n");
  repo.commit("first");
  CallRecord added = add(k_skills);
  ASSERT_TRUE(added.resolved) << format_call(added);
  std::map<std::string, std::string> found = items(added.value().as_string());
  const std::string center = take_in_and_apply(found["skills/pdf"], "pdf");
  ASSERT_FALSE(center.empty());
  const fs::path entry = harness_.world().home() / ".claude/skills/pdf";

  // Committed after the source was added, so the source has read v1 alone. As no refresh_sources
  // call follows, v2 can reach the library just through the skill's own check.
  repo.write("skills/pdf/fill.py", "print('v2')\n");
  repo.commit("second");
  const std::string by_center = R"({"centerId":)" + json_string(center) + "}";
  ASSERT_TRUE(harness_.call("check_skill_source", by_center).resolved);
  std::optional<std::string> confirmation;
  // The check command answers once the work has started, so its result is polled from the skill's
  // detail. With 400 rounds of 25 ms the wait is about ten seconds, after which the assertion
  // below fails.
  for (int i = 0; i < 400 && !confirmation; ++i) {
    auto detail = harness_.services()->skill_detail(center);
    if (detail && detail->source.state == persistence::SourceCheckState::update_available) {
      confirmation = detail->source.confirmation;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ASSERT_TRUE(confirmation.has_value());
  // The confirmation the check left is handed back unchanged; it ties the sync to the update that
  // was found.
  CallRecord synced = harness_.call("sync_skill_source", R"({"centerId":)" + json_string(center) +
                                                             R"(,"confirmation":)" +
                                                             json_string(*confirmation) + "}");
  ASSERT_TRUE(synced.resolved) << format_call(synced);
  // The applied entry shows v2 without a second enable: syncing the library skill carries through
  // to the agent's directory.
  EXPECT_EQ(read_file(entry / "fill.py"), "print('v2')\n");
}

// A skill's check for updates held by a slow server is cancelled from the skill's page: it ends
// cancelled, and nothing announces it to Sources, which never showed it running.
TEST_F(GitHubSourceFlow, ACheckForUpdatesIsCancelledWithoutShowingOnSources) {
  GitRepo repo = repository("team/skills");
  repo.skill("skills/pdf", "Fills PDF forms.");
  repo.commit("first");
  CallRecord added = add(k_skills);
  ASSERT_TRUE(added.resolved) << format_call(added);
  const std::string center =
      take_in_and_apply(items(added.value().as_string())["skills/pdf"], "pdf");
  ASSERT_FALSE(center.empty());
  repo.write("skills/pdf/notes.md", "More.\n");
  repo.commit("second");

  // The server is held before the check starts. Held any later, the check could finish first and
  // leave nothing to cancel.
  server_.hold();
  CallRecord started =
      harness_.call("check_skill_source", R"({"centerId":)" + json_string(center) + "}");
  ASSERT_TRUE(started.resolved) << format_call(started);
  const std::string operation_id = started.value().find("operationId")->as_string();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits until a request has arrived at the held server, so that the cancellation meets a check
  // in the middle of its fetch and not one that has yet to begin. The same sixty-second limit also
  // covers the wait for the final state further down.
  while (server_.waiting() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  CallRecord cancelled = harness_.call("cancel_source_operation",
                                       R"({"operationId":)" + json_string(operation_id) + "}");
  ASSERT_TRUE(cancelled.resolved) << format_call(cancelled);
  EXPECT_TRUE(cancelled.value().find("cancelRequested")->as_bool());
  for (const auto& event : cancelled.events) EXPECT_NE(event.name, "discovery://progress");
  // The release follows the cancellation, so the held request cannot complete as a normal check in
  // between.
  server_.release();
  // Starting from "running" makes the loop ask at least once. It ends on any other state, so a
  // check that completed in spite of the cancellation fails the comparison instead of waiting out
  // the limit.
  std::string state = "running";
  while (state == "running" && std::chrono::steady_clock::now() < limit) {
    CallRecord status = harness_.call("source_operation_status",
                                      R"({"operationId":)" + json_string(operation_id) + "}");
    state = status.value().find("state")->as_string();
    if (state == "running") std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(state, "cancelled");
}

// A token pasted with an address is refused and never said back or kept: neither the answer nor
// anything in the data folder holds it.
TEST_F(GitHubSourceFlow, ATokenInAnAddressIsNeitherSaidBackNorKept) {
  // One distinctive string is placed in all three addresses, so a single search finds it wherever
  // a part of an address was repeated or stored.
  const std::string token = "ghp_TOPSECRET0123456789abcdef";
  // In the user part, the query or the fragment.
  CallRecord added = harness_.call(
      "add_sources",
      R"({"providerId":"github","inputs":[{"url":"https://x-access-token:)" + token +
          R"(@github.com/team/private-skills"},{"url":"https://github.com/team/b?access_token=)" +
          token + R"("},{"url":"https://github.com/team/c#)" + token + R"("}]})");
  // The command as a whole resolves although every input is refused; the refusals are listed per
  // input under "failed".
  ASSERT_TRUE(added.resolved) << format_call(added);
  const json::Value value = added.value();
  const auto& failed = value.find("failed")->as_array();
  ASSERT_EQ(failed.size(), 3u) << added.json;
  for (const auto& entry : failed) {
    EXPECT_EQ(entry.find("error")->find("code")->as_string(), "invalid_input");
  }
  EXPECT_EQ(added.json.find(token), std::string::npos) << added.json;
  // The user name and the query key next to the token must be missing too, so an answer that
  // repeats the address with just the token masked would not pass.
  EXPECT_EQ(added.json.find("x-access-token"), std::string::npos) << added.json;
  EXPECT_EQ(added.json.find("access_token"), std::string::npos) << added.json;
  // Walks the data folder with its subdirectories and searches the raw bytes of its regular files,
  // which covers database and log files as well as text. Directories and other entries have no
  // content to read.
  for (const auto& entry : fs::recursive_directory_iterator(harness_.world().data())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file(entry.path()).find(token), std::string::npos) << entry.path();
  }
}

TEST_F(GitHubSourceFlow, TheAddressFormsUsersPasteNameTheirRepository) {
  GitRepo skills = repository("team/skills");
  skills.skill("skills/pdf", "Fills PDF forms.");
  skills.commit("first");
  GitRepo own = repository("team/solo");
  // The empty path puts the skill at the repository's root. The docs file written next gives the
  // repository other content, which must not turn into a candidate of its own.
  own.skill("", "A skill of its own repository.");
  own.write("docs/usage.md", "Use it.\n");
  own.commit("first");
  CallRecord added = harness_.call(
      "add_sources", R"({"providerId":"github","inputs":[{"url":"https://github.com/team/solo/"},)"
                     R"({"url":"https://github.com/team/solo.git"},)"
                     R"({"url":"https://github.com/team/skills/tree/main/skills/pdf"},)"
                     R"({"url":"https://github.com/team/nothing-here"}]})");
  ASSERT_TRUE(added.resolved) << format_call(added);
  const json::Value value = added.value();
  // ".git" names the repository; Git's remote rules refuse a trailing "/" and a page address
  // below the repository, each reported by its place; a repository that is not there is the
  // network's failure.
  const auto& succeeded = value.find("succeeded")->as_array();
  ASSERT_EQ(succeeded.size(), 1u) << added.json;
  // The index is the input's place in the request, counted from zero: 1 is the ".git" form.
  EXPECT_EQ(succeeded[0].find("index")->as_unsigned(), 1u);
  const auto& failed = value.find("failed")->as_array();
  ASSERT_EQ(failed.size(), 3u) << added.json;
  // Place and code are gathered as pairs and compared as a list, so the failures also have to come
  // in the order of the inputs: 0, 2, 3, with the successful 1 left out.
  std::vector<std::pair<std::uint64_t, std::string>> failures;
  for (const auto& failure : failed) {
    failures.emplace_back(failure.find("index")->as_unsigned(),
                          failure.find("error")->find("code")->as_string());
  }
  EXPECT_EQ(failures, (std::vector<std::pair<std::uint64_t, std::string>>{
                          {0, "invalid_input"}, {2, "invalid_input"}, {3, "network"}}));
  // The repository that is not there is said to be so, not only that it could not be reached.
  const json::Value* reason = failed[2].find("error")->find("field");
  ASSERT_NE(reason, nullptr) << added.json;
  EXPECT_EQ(reason->as_string(), "repository_not_found");

  // The repository whose root is a skill is that one candidate, read from the root.
  const json::Value solo = source(succeeded[0].find("sourceId")->as_string());
  ASSERT_TRUE(solo.is_object());
  // The address was given as "solo.git" and is kept without the suffix.
  EXPECT_EQ(solo.find("locator")->as_string(), "https://github.com/team/solo");
  const auto& candidates = solo.find("items")->as_array();
  ASSERT_EQ(candidates.size(), 1u) << json::to_compact_string(solo);
  EXPECT_EQ(candidates[0].find("name")->as_string(), "solo");
  CallRecord decided = harness_.call("set_discovery_decisions",
                                     R"({"changes":[{"item_id":)" +
                                         json_string(candidates[0].find("id")->as_string()) +
                                         R"(,"decision":"managed"}]})");
  ASSERT_TRUE(decided.resolved) << format_call(decided);
  // The count is cast because the helper reads its result as text. Counting every skill in the
  // library shows that the one decision made one skill.
  EXPECT_EQ(
      harness_.world().text("SELECT CAST(count(*) AS TEXT) FROM centers WHERE kind = 'skill'"),
      "1");
}

TEST_F(GitHubSourceFlow, ARefreshWaitingOnTheNetworkHoldsItsSourceUntilItIsCancelled) {
  GitRepo repo = repository("team/skills");
  repo.skill("skills/pdf", "Fills PDF forms.");
  repo.commit("first");
  CallRecord added = add(k_skills);
  ASSERT_TRUE(added.resolved) << format_call(added);
  const std::string by_id = R"({"sourceId":)" + json_string(added.value().as_string()) + "}";
  // The second commit adds a skill the source has not read. If anything of the cancelled refresh
  // were taken, the source would show two candidates instead of one.
  repo.skill("skills/slides", "Makes slides.");
  repo.commit("second");

  server_.hold();
  // Adding the source may have emitted progress events of its own; remembering the count keeps an
  // earlier operation's id from being taken for this one's.
  const std::size_t before = harness_.events().size();
  // The refresh is sent without waiting for its answer, which cannot come while the server is
  // held. The handle is waited on after the release.
  auto first = harness_.send("refresh_sources", by_id);
  // The operation's id, from its start as the page saw it.
  std::string operation_id;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (operation_id.empty() && std::chrono::steady_clock::now() < limit) {
    // Work posted to the platform has to be run from here for its events to appear, since nothing
    // else in this loop does so.
    harness_.platform().run_posted();
    auto events = harness_.events();
    for (std::size_t i = before; i < events.size(); ++i) {
      if (events[i].name != "discovery://progress") continue;
      auto payload = json::parse_value(events[i].payload);
      operation_id = payload->find("operation")->find("id")->as_string();
    }
  }
  ASSERT_FALSE(operation_id.empty());
  while (server_.waiting() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // A second refresh of the same source meanwhile finds it busy with the first.
  CallRecord other = harness_.call("refresh_sources", by_id);
  EXPECT_EQ(other.code(), "source_busy") << format_call(other);
  // The refusal carries the id of the operation that holds the source, so the page can follow or
  // cancel it. The field is spelled operation_id here, while requests take operationId.
  EXPECT_EQ(other.value().find("operation_id")->as_string(), operation_id);

  CallRecord cancelled = harness_.call("cancel_source_operation",
                                       R"({"operationId":)" + json_string(operation_id) + "}");
  ASSERT_TRUE(cancelled.resolved) << format_call(cancelled);
  EXPECT_TRUE(cancelled.value().find("cancelRequested")->as_bool());
  server_.release();
  CallRecord answered = harness_.wait(first);
  // A cancelled refresh still resolves: cancellation is part of its answer, with nothing
  // processed, and not an error.
  ASSERT_TRUE(answered.resolved) << format_call(answered);
  EXPECT_TRUE(answered.value().find("cancelled")->as_bool());
  EXPECT_EQ(answered.value().find("processed")->as_unsigned(), 0u);

  // Nothing of the cancelled fetch was taken: the source is as it was, with one candidate.
  const json::Value kept = source(added.value().as_string());
  EXPECT_EQ(kept.find("status")->as_string(), "ready");
  EXPECT_EQ(kept.find("items")->as_array().size(), 1u);
  // A later refresh takes the new commit.
  CallRecord again = harness_.call("refresh_sources", by_id);
  ASSERT_TRUE(again.resolved) << format_call(again);
  EXPECT_EQ(source(added.value().as_string()).find("revision")->as_string(), repo.head());
}

TEST_F(GitHubSourceFlow, ARepositoryIsDescribedFromItsReadme) {
  const fs::path prompt = harness_.world().home().parent_path() / "prompt.txt";
  // A script stands in for the agent. Asked with -p, it saves its standard input to prompt.txt and
  // prints one JSON result, so the test can check both what the agent was given and what was kept
  // of its answer.
  harness_.world().write_agent_program(
      "claude", "2.1.300 (Claude Code)",
      "  --help) echo 'Usage: claude [--output-format FORMAT] [--no-session-persistence]' ;;\n"
      "  -p) /bin/cat > '" +
          prompt.string() +
          "'; echo '{\"type\":\"result\",\"is_error\":false,\"result\":\"Skills the team "
          "shares for documents.\"}' ;;\n");
  GitRepo repo = repository("team/skills");
  repo.write("README.md", "# Team skills\n\nSkills our team shares for PDF work.\n");
  repo.skill("skills/pdf", "Fills PDF forms.");
  repo.commit("first");
  CallRecord added = add(k_skills);
  ASSERT_TRUE(added.resolved) << format_call(added);
  const std::string id = added.value().as_string();
  // The caller chooses the operation's id, and the polling below asks by that same id.
  CallRecord started = harness_.call(
      "start_source_description", R"({"operationId":"describe-1","sourceId":)" + json_string(id) +
                                      R"(,"targetLanguage":"en","agentId":"claude-code"})");
  ASSERT_TRUE(started.resolved) << format_call(started);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string state;
  while (std::chrono::steady_clock::now() < limit) {
    CallRecord followed =
        harness_.call("source_description_operation", R"({"operationId":"describe-1"})");
    state = followed.json;
    // Both final states end the loop, so a failed description is reported at once with its full
    // answer instead of after sixty seconds.
    if (state.find(R"("state":"completed")") != std::string::npos ||
        state.find(R"("state":"failed")") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(state.find(R"("state":"completed")"), std::string::npos) << state;
  // The agent was given the repository's README and skills at the revision it was read.
  const std::string asked = read_file(prompt);
  // In a raw string "\n" is a backslash and an n, which is how line breaks appear inside the JSON
  // given to the agent. An ordinary string literal would look for real line breaks and not match.
  EXPECT_NE(asked.find(R"("readme":"# Team skills\n\nSkills our team shares for PDF work.\n")"),
            std::string::npos)
      << asked;
  EXPECT_NE(asked.find(R"("revision":")" + repo.head() + "\""), std::string::npos) << asked;
  EXPECT_NE(asked.find(R"({"description":"Fills PDF forms.","name":"pdf"})"), std::string::npos);
  EXPECT_EQ(harness_.world().text("SELECT draft_text FROM source_descriptions"),
            "Skills the team shares for documents.");
}

TEST_F(GitHubSourceFlow, RepositoriesThatAreOneSkillEachAreTakenInUnderTheirOwnNames) {
  for (const char* name : {"pdf-tools", "slides-kit"}) {
    GitRepo own = repository(std::string("team/") + name);
    // Both skills lie at their repository's root, so their paths cannot tell them apart. Each
    // one's text therefore carries the name it is expected to keep.
    own.write("SKILL.md", bootstrap::testing::skill_text(name, "A skill of its own repository."));
    own.commit("first");
  }
  // The repositories are added and taken in one after the other, so the second decision meets a
  // library that already holds the first skill.
  for (const char* name : {"pdf-tools", "slides-kit"}) {
    CallRecord added = add(std::string("https://github.com/team/") + name);
    ASSERT_TRUE(added.resolved) << format_call(added);
    const json::Value solo = source(added.value().as_string());
    const auto& candidates = solo.find("items")->as_array();
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].find("name")->as_string(), name);
    CallRecord decided = harness_.call("set_discovery_decisions",
                                       R"({"changes":[{"item_id":)" +
                                           json_string(candidates[0].find("id")->as_string()) +
                                           R"(,"decision":"managed"}]})");
    EXPECT_TRUE(decided.resolved) << format_call(decided);
  }
  // The inner query sorts the names before they are joined, which gives the comparison a fixed
  // order. A skill that was lost, renamed or merged with the other would change the joined text.
  EXPECT_EQ(harness_.world().text("SELECT group_concat(name, ',') FROM (SELECT name FROM centers "
                                  "WHERE kind = 'skill' ORDER BY name)"),
            "pdf-tools,slides-kit");
}

}  // namespace github_source_flow_test
}  // namespace corvane::shell
