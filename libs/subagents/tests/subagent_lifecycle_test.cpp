// Subagents created, installed into the four built-in agents, changed, uninstalled and deleted
// end to end: the real store journals every change and writes the agents' files, and each
// file is read back by its own format's reader.
#include <gtest/gtest.h>

#include "corvane/subagents/subagent_commands.hpp"
#include "corvane/subagents/subagents_snapshot.hpp"
#include "native_readers.hpp"
#include "subagent_fixture.hpp"

namespace corvane::subagents::testing {
namespace subagent_lifecycle_test {

// Drives the subagent commands against real services and checks each step in up to three places:
// the stored records, the files under the fixture's home folder, and the returned result or error
// code. Tests start from reviewer_on_every_agent_skill(), then mostly install and go on to a save,
// uninstall or delete. A save that changes something, or a delete, has to carry the confirmation
// of a preview made under the same request id, so those tests keep one request object for both
// calls. Installs, uninstalls and creates are accepted without one.
class SubagentLifecycleTest : public SubagentFixture {
 protected:
  void SetUp() override {
    SubagentFixture::SetUp();
    // A skip raised in the base SetUp() only returns from that function, so without this check the
    // lines below would run on a fixture that was never set up.
    if (IsSkipped()) return;
    pdf_ = add_skill("pdf", "Reads PDF files");
  }

  // The skill applied to every agent, and the subagent "reviewer" with it as member.
  std::string reviewer_on_every_agent_skill() {
    // The skill is applied before the subagent exists, so that its member is already present on
    // each agent and the snapshot has no dependency issue to report.
    for (const auto& agent : built_in_agents()) apply_skill(pdf_, agent.agent_id);
    // The member is given padded and in upper case on purpose: the first test expects it to be
    // stored under the key "pdf".
    return create("reviewer", {" PDF "});
  }

  // Builds a request with a new id on each call, so a second install is a new command and not a
  // resend of the first. The result is handed back unchecked, because some tests expect an error
  // code. Mind the argument order: the subagent comes first here but the agent comes first in
  // InstallSubagent, and swapping two strings still compiles.
  base::MessageResult<SubagentCommandResult> install(const std::string& subagent,
                                                     const std::string& agent) {
    return execute_subagent_request(*services_, request(InstallSubagent{agent, subagent}));
  }

  persistence::CenterSnapshot pdf_;
};

// The agents' structured files are parsed and compared value by value instead of as text, so a
// change of layout passes while a lost or renamed key fails.
TEST_F(SubagentLifecycleTest, InstallsIntoEveryBuiltInAgentInItsOwnFormat) {
  const std::string id = reviewer_on_every_agent_skill();
  ASSERT_FALSE(id.empty());
  const Subagent created = stored_subagent(id);
  EXPECT_EQ(created.name, "reviewer");
  EXPECT_EQ(created.revision, 1u);
  // Fatal on purpose, because the next line indexes the first member.
  ASSERT_EQ(created.members.size(), 1u);
  EXPECT_EQ(created.members[0].name_key, "pdf");

  for (const auto& agent : built_in_agents()) {
    // Installs are carried out without a confirmation.
    auto installed = install(id, agent.agent_id);
    ASSERT_TRUE(installed.has_value()) << agent.agent_id << ": " << installed.error();
    // An operation id and a false "unchanged" belong together: both say that a change was really
    // carried out. An install with nothing to do gives the reverse.
    EXPECT_TRUE(installed->operation_id.has_value());
    EXPECT_FALSE(installed->unchanged);
    EXPECT_EQ(installed->state, persistence::MutationState::completed);
  }

  auto claude = read_front_matter_file(read_file(home_ / ".claude/agents/reviewer.md"));
  ASSERT_TRUE(claude.has_value());
  EXPECT_EQ(claude->front_matter["name"].as<std::string>(), "reviewer");
  EXPECT_EQ(claude->front_matter["description"].as<std::string>(), "Reviews changes");
  EXPECT_EQ(claude->front_matter["skills"][0].as<std::string>(), "pdf");
  EXPECT_EQ(claude->body, "You review code.");

  auto codex = read_toml(read_file(home_ / ".codex/agents/reviewer.toml"));
  ASSERT_TRUE(codex.has_value());
  // value_or() yields its default when a key is absent or has another type, so a missing key ends
  // as a failed comparison and not as a crash.
  EXPECT_EQ((*codex)["name"].value_or(std::string()), "reviewer");
  EXPECT_EQ((*codex)["developer_instructions"].value_or(std::string()), "You review code.");
  // Codex gets the member as the full path of the applied skill's SKILL.md, while the Claude Code
  // and OpenCode files refer to it by name.
  EXPECT_EQ((*codex)["skills"]["config"][0]["path"].value_or(std::string()),
            (home_ / ".codex/skills/pdf/SKILL.md").string());
  // The default is false so that an absent "enabled" key fails the check too.
  EXPECT_TRUE((*codex)["skills"]["config"][0]["enabled"].value_or(false));

  auto opencode = read_front_matter_file(read_file(home_ / ".config/opencode/agents/reviewer.md"));
  ASSERT_TRUE(opencode.has_value());
  EXPECT_EQ(opencode->front_matter["mode"].as<std::string>(), "subagent");
  // Here the member is a permission entry keyed by the skill's name, not an item in a list.
  EXPECT_EQ(opencode->front_matter["permission"]["skill"]["pdf"].as<std::string>(), "allow");
  EXPECT_EQ(opencode->body, "You review code.");

  // OpenClaw's installation is split in two: the prompt is a file in a workspace folder of its
  // own, and an entry in the shared settings points to that folder. Both halves have to agree on
  // the path.
  const fs::path workspace = home_ / ".openclaw/workspaces/corvane/reviewer";
  EXPECT_EQ(read_file(workspace / "AGENTS.md"), "You review code.");
  auto openclaw = read_json5(read_file(home_ / ".openclaw/openclaw.json"));
  ASSERT_TRUE(openclaw.has_value());
  const json::Value* entry = json_at(*openclaw, {"agents", "entries", "reviewer"});
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->find("workspace")->as_string(), workspace.string());

  auto snapshot = build_subagents_snapshot(*services_);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  ASSERT_EQ(snapshot->subagents.size(), 1u);
  const SubagentView& view = snapshot->subagents[0];
  // The expected ids are in alphabetical order, so this comparison fixes the order as well as the
  // content.
  EXPECT_EQ(view.agent_ids,
            (std::vector<std::string>{"claude-code", "codex", "openclaw", "opencode"}));
  ASSERT_EQ(view.installations.size(), 4u);
  for (const auto& state : view.installations) {
    EXPECT_EQ(state.configuration_state, ConfigurationState::installed) << state.agent_id;
    EXPECT_TRUE(state.dependency_issues.empty()) << state.agent_id;
    // Files in place do not show that the agent has loaded them, so the load state stays
    // unverified even for a complete installation.
    EXPECT_EQ(state.load_state, LoadState::unverified);
    // The revision recorded with an installation is that of the definition it was written from,
    // which is still 1 here.
    EXPECT_EQ(state.revision, std::optional<std::uint64_t>(1));
  }
}

TEST_F(SubagentLifecycleTest, AChangeRewritesEveryInstallationAndKeepsTheUsersJson5) {
  // Hand-written JSON5 with comments, unquoted keys, single quotes and trailing commas. Parsing it
  // and writing the value back would lose these, so the text checks below show that the writer
  // edits the document in place.
  const std::string config =
      "// set up by hand\n"
      "{\n"
      "  agents: {\n"
      "    entries: {\n"
      "      mine: { workspace: '/elsewhere' }, // my own agent\n"
      "    },\n"
      "  },\n"
      "  gateway: { port: 18789 },\n"
      "}\n";
  write_file(home_ / ".openclaw/openclaw.json", config);
  const std::string id = reviewer_on_every_agent_skill();
  ASSERT_TRUE(install(id, "openclaw").has_value());
  ASSERT_TRUE(install(id, "claude-code").has_value());
  std::string written = read_file(home_ / ".openclaw/openclaw.json");
  // The expected prefix runs to the end of the user's own entry, comment included, so our entry
  // may only be added after it.
  EXPECT_TRUE(
      written.starts_with("// set up by hand\n{\n  agents: {\n    entries: {\n      mine: "
                          "{ workspace: '/elsewhere' }, // my own agent\n"))
      << written;

  // The trailing 1 is the revision the stored subagent has at this point; the save takes it to 2.
  auto saved =
      confirm(SaveSubagent{id, "reviewer", "Reviews every change", "Be strict.", {"pdf"}, 1});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(stored_subagent(id).revision, 2u);
  // The save has to move the installations along with the definition. One left at revision 1 would
  // be shown as outdated by the snapshot.
  for (const auto& installation : stored().installations) {
    EXPECT_EQ(installation.revision, 2u) << installation.agent_id;
  }
  auto claude = read_front_matter_file(read_file(home_ / ".claude/agents/reviewer.md"));
  ASSERT_TRUE(claude.has_value());
  EXPECT_EQ(claude->front_matter["description"].as<std::string>(), "Reviews every change");
  EXPECT_EQ(read_file(home_ / ".openclaw/workspaces/corvane/reviewer/AGENTS.md"), "Be strict.");

  auto removed = execute_subagent_request(*services_, request(UninstallSubagent{"openclaw", id}));
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(fs::exists(home_ / ".openclaw/workspaces/corvane/reviewer/AGENTS.md"));
  // Only our entry went: the user's comments and entries stay, and the document means what it
  // meant before.
  const std::string after = read_file(home_ / ".openclaw/openclaw.json");
  // This prefix is shorter than the one checked after the install, and the rest is looked up in
  // pieces, so the spacing left around the removed entry is not fixed.
  EXPECT_TRUE(after.starts_with("// set up by hand\n{\n  agents: {\n    entries: {\n")) << after;
  EXPECT_NE(after.find("mine: { workspace: '/elsewhere' }"), std::string::npos) << after;
  EXPECT_NE(after.find("// my own agent"), std::string::npos) << after;
  EXPECT_NE(after.find("gateway: { port: 18789 },"), std::string::npos) << after;
  // Compares parsed values, where comments and spacing do not count. It catches what the text
  // checks would miss, such as an emptied "reviewer" key left behind.
  EXPECT_EQ(read_json5(after), read_json5(config));
  // The uninstall named only OpenClaw, so the other agent's file has to survive it.
  EXPECT_TRUE(fs::exists(home_ / ".claude/agents/reviewer.md"));
}

// A rename writes the subagent under its new name and takes the old files out; the preview says
// both. A file shared with other entries (OpenClaw's settings) is written again, not taken out:
// only its workspace's prompt file moves.
TEST_F(SubagentLifecycleTest, ARenamesPreviewListsTheOldFilesItTakesOut) {
  write_file(home_ / ".openclaw/openclaw.json", "{}\n");
  const std::string id = reviewer_on_every_agent_skill();
  ASSERT_TRUE(install(id, "claude-code").has_value());
  ASSERT_TRUE(install(id, "openclaw").has_value());
  // Kept in a variable because the preview and the command must carry the same request id.
  SubagentRequest save =
      request(SaveSubagent{id, "critic", "Reviews every change", "Be strict.", {"pdf"}, 1});
  auto preview = preview_subagent_request(*services_, save);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  std::vector<std::pair<std::string, PreviewAction>> items;
  // Flattened into pairs so that one comparison covers agents, actions and order. The indexes used
  // below rely on that order: 0 and 1 are Claude Code's install and uninstall, 2 and 3 are
  // OpenClaw's.
  for (const auto& item : preview->agents) items.emplace_back(item.agent.id, item.action);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, PreviewAction>>{
                       {"claude-code", PreviewAction::install},
                       {"claude-code", PreviewAction::uninstall},
                       {"openclaw", PreviewAction::install},
                       {"openclaw", PreviewAction::uninstall}}));
  EXPECT_EQ(preview->agents[0].paths, std::vector<fs::path>{home_ / ".claude/agents/critic.md"});
  EXPECT_EQ(preview->agents[1].paths, std::vector<fs::path>{home_ / ".claude/agents/reviewer.md"});
  EXPECT_EQ(preview->agents[3].paths,
            std::vector<fs::path>{home_ / ".openclaw/workspaces/corvane/reviewer/AGENTS.md"});
  save.confirmation = preview->confirmation;
  auto saved = execute_subagent_request(*services_, save);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(fs::exists(home_ / ".claude/agents/critic.md"));
  EXPECT_FALSE(fs::exists(home_ / ".claude/agents/reviewer.md"));
}

TEST_F(SubagentLifecycleTest, DeletingUninstallsFromEveryAgentFirst) {
  const std::string id = reviewer_on_every_agent_skill();
  ASSERT_TRUE(install(id, "claude-code").has_value());
  ASSERT_TRUE(install(id, "codex").has_value());

  // A delete is confirmed against its preview, which lists both agents.
  auto unconfirmed = execute_subagent_request(*services_, request(DeleteSubagent{id, 1}));
  // A missing confirmation gives the same code as one that no longer fits.
  EXPECT_EQ(unconfirmed.error(), "preview_stale");
  // A new request, since the refused one was a temporary and its id is gone. This one is kept from
  // the preview through to the command.
  SubagentRequest deletion = request(DeleteSubagent{id, 1});
  auto preview = preview_subagent_request(*services_, deletion);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  ASSERT_EQ(preview->agents.size(), 2u);
  EXPECT_EQ(preview->agents[0].action, PreviewAction::uninstall);
  EXPECT_EQ(preview->agents[0].paths, std::vector<fs::path>{home_ / ".claude/agents/reviewer.md"});
  deletion.confirmation = preview->confirmation;
  auto deleted = execute_subagent_request(*services_, deletion);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();

  EXPECT_FALSE(fs::exists(home_ / ".claude/agents/reviewer.md"));
  EXPECT_FALSE(fs::exists(home_ / ".codex/agents/reviewer.toml"));
  // The definition and both installation records have to go together; a record left over would
  // name a subagent that no longer exists.
  EXPECT_TRUE(stored().subagents.empty());
  EXPECT_TRUE(stored().installations.empty());
}

}  // namespace subagent_lifecycle_test
}  // namespace corvane::subagents::testing

namespace corvane::subagents::testing {
namespace subagent_lifecycle_test {

// Covers three ways a place can be taken: the name in the library, a whole file, and one entry
// inside a shared file. In the last two the user's text must stay the same to the byte.
TEST_F(SubagentLifecycleTest, APlaceTakenByTheUserIsNeverOverwritten) {
  const std::string id = reviewer_on_every_agent_skill();
  // A name is taken by its key, whatever its case.
  EXPECT_EQ(confirm(CreateSubagent{"REVIEWER ", "Another", "", {}}).error(),
            "subagent_name_conflict");
  // No installation is recorded for this file, so it counts as the user's although it has exactly
  // the name the install would use.
  write_file(home_ / ".claude/agents/reviewer.md", "my own reviewer");
  EXPECT_EQ(install(id, "claude-code").error(), "subagent_configuration_occupied");
  EXPECT_EQ(read_file(home_ / ".claude/agents/reviewer.md"), "my own reviewer");

  // Same entry key but another workspace, so the conflict lies inside the settings document and
  // not in the existence of the file.
  const std::string config = "{\"agents\":{\"entries\":{\"reviewer\":{\"workspace\":\"/mine\"}}}}";
  write_file(home_ / ".openclaw/openclaw.json", config);
  EXPECT_EQ(install(id, "openclaw").error(), "subagent_configuration_occupied");
  EXPECT_EQ(read_file(home_ / ".openclaw/openclaw.json"), config);
  // The workspace itself was free, yet the refused install leaves nothing there, so no half of an
  // installation remains.
  EXPECT_FALSE(fs::exists(home_ / ".openclaw/workspaces/corvane/reviewer"));
  EXPECT_TRUE(stored().installations.empty());
}

// Three kinds of hand edit have three outcomes: a change beside our entry makes an earlier preview
// stale, a change of our own content stops the preview itself, and a removed file is simply
// written again.
TEST_F(SubagentLifecycleTest, AHandEditBetweenPreviewAndCommandIsCaught) {
  const std::string id = reviewer_on_every_agent_skill();
  ASSERT_TRUE(install(id, "openclaw").has_value());
  ASSERT_TRUE(install(id, "claude-code").has_value());
  const fs::path config_path = home_ / ".openclaw/openclaw.json";
  const fs::path role_path = home_ / ".claude/agents/reviewer.md";
  // Kept to show later that a refused save did not touch this file.
  const std::string role = read_file(role_path);

  // An edit beside our entry changes what the user confirmed.
  const SaveSubagent save{id, "reviewer", "Reviews every change", "Be strict.", {"pdf"}, 1};
  SubagentRequest saving = request(save);
  auto preview = preview_subagent_request(*services_, saving);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  saving.confirmation = preview->confirmation;
  std::string config = read_file(config_path);
  // The last closing brace ends the outermost object, so the new key lands at the top level:
  // {"agents":{...}} becomes {"agents":{...},"gateway":{"port":1}}.
  config.insert(config.rfind('}'), ",\"gateway\":{\"port\":1}");
  write_file(config_path, config);
  EXPECT_EQ(execute_subagent_request(*services_, saving).error(), "preview_stale");
  EXPECT_EQ(read_file(config_path), config);
  // Claude Code's file was not edited at all, yet it is not rewritten either: one stale file holds
  // back the save for each agent.
  EXPECT_EQ(read_file(role_path), role);

  SubagentRequest deleting = request(DeleteSubagent{id, 1});
  // Previewing after the edit works, because the new confirmation is made against the settings as
  // they are now.
  auto deletion = preview_subagent_request(*services_, deleting);
  ASSERT_TRUE(deletion.has_value()) << deletion.error();
  deleting.confirmation = deletion->confirmation;
  // A comment leaves the parsed value as it was, yet it is enough to make the preview stale. The
  // confirmation depends on the file's text, not only on its meaning.
  write_file(config_path, "// noted\n" + config);
  EXPECT_EQ(execute_subagent_request(*services_, deleting).error(), "preview_stale");
  EXPECT_EQ(stored().installations.size(), 2u);

  // An edit of our own entry stops any plan that would change it.
  write_file(role_path, role + "\nMy own addition.");
  // This fails in the preview already, so there is no confirmation a user could give to get past
  // it.
  EXPECT_EQ(preview_subagent_request(*services_, request(save)).error(),
            "subagent_configuration_changed");
  EXPECT_EQ(read_file(role_path), role + "\nMy own addition.");
  // One removed by hand is no obstacle: the change writes it anew.
  fs::remove(role_path);
  // The save object still says revision 1, which fits because none of the earlier attempts went
  // through.
  auto saved = confirm(save);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(fs::exists(role_path));
}

TEST_F(SubagentLifecycleTest, InstallingWhatIsInPlaceChangesNothing) {
  const std::string id = reviewer_on_every_agent_skill();
  ASSERT_TRUE(install(id, "codex").has_value());
  const fs::path role_path = home_ / ".codex/agents/reviewer.toml";

  // One request serves the preview, the command and the journal lookup, so the lookup asks for
  // exactly the id that was sent.
  const SubagentRequest again = request(InstallSubagent{"codex", id});
  auto preview = preview_subagent_request(*services_, again);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_TRUE(preview->unchanged);
  // The preview still lists the files the install would write.
  ASSERT_EQ(preview->agents.size(), 1u);
  EXPECT_EQ(preview->agents[0].paths, std::vector<fs::path>{role_path});
  auto outcome = execute_subagent_request(*services_, again);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->unchanged);
  EXPECT_FALSE(outcome->operation_id.has_value());
  // Nothing was journaled under the request's id.
  EXPECT_EQ(subagent_operation_status(*services_, again.request_id).value(), std::nullopt);

  // A save that changes nothing is unchanged with or without a confirmation.
  auto same = execute_subagent_request(
      *services_,
      request(SaveSubagent{id, " reviewer ", "Reviews changes", "You review code.", {"PDF"}, 1}));
  // The padded name and the upper-case key come down to the stored "reviewer" and "pdf" before the
  // comparison, so this save equals what is there and makes no new revision.
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_TRUE(same->unchanged);
  EXPECT_EQ(stored_subagent(id).revision, 1u);

  // Uninstalling where it is not installed is empty and unchanged.
  auto nowhere = preview_subagent_request(*services_, request(UninstallSubagent{"opencode", id}));
  ASSERT_TRUE(nowhere.has_value()) << nowhere.error();
  // Not an error: an uninstall with nothing to remove has already reached its goal.
  EXPECT_TRUE(nowhere->unchanged);
  EXPECT_TRUE(nowhere->agents.empty());

  // A file removed by hand makes the same install a change that writes it back.
  fs::remove(role_path);
  // The installation is still recorded, so it is the missing file alone that turns this from
  // unchanged into a change. What is in place is judged from the disk as well.
  auto repaired = execute_subagent_request(*services_, request(InstallSubagent{"codex", id}));
  ASSERT_TRUE(repaired.has_value()) << repaired.error();
  EXPECT_FALSE(repaired->unchanged);
  EXPECT_TRUE(fs::exists(role_path));
}

TEST_F(SubagentLifecycleTest, ACommandSentTwiceIsAnsweredFromTheJournal) {
  const std::string id = reviewer_on_every_agent_skill();
  const SubagentRequest sent = request(InstallSubagent{"claude-code", id});
  auto first = execute_subagent_request(*services_, sent);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The request id doubles as the operation id, which is how a resend can be recognised.
  EXPECT_EQ(first->operation_id, std::optional<std::string>(sent.request_id));

  // With the file gone, carrying the command out again would write it back, so its absence below
  // shows that the second answer came from the journal.
  fs::remove(home_ / ".claude/agents/reviewer.md");
  auto second = execute_subagent_request(*services_, sent);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->operation_id, first->operation_id);
  // The answer repeats the first outcome; it does not say that the resend itself changed nothing.
  EXPECT_FALSE(second->unchanged);
  // Answered, not carried out again.
  EXPECT_FALSE(fs::exists(home_ / ".claude/agents/reviewer.md"));

  SubagentRequest other = sent;
  // The copy keeps the request id but names another agent. An id stands for one command, so
  // reusing it for a different one is refused.
  other.action = InstallSubagent{"codex", id};
  EXPECT_EQ(execute_subagent_request(*services_, other).error(), "application_request_conflict");

  auto status = subagent_operation_status(*services_, sent.request_id);
  ASSERT_TRUE(status.has_value()) << status.error();
  // Two layers are checked: the outer result tells whether the lookup worked, the inner optional
  // whether the journal knows the id. A well-formed id never journaled gives an empty optional, a
  // malformed one an error.
  ASSERT_TRUE(status->has_value());
  EXPECT_EQ((*status)->agent_ids, std::set<std::string>{"claude-code"});
  EXPECT_EQ((*status)->state, persistence::MutationState::completed);
  EXPECT_EQ(subagent_operation_status(*services_, "not-a-uuid").error(),
            "invalid_application_request");
}

TEST_F(SubagentLifecycleTest, ASaveOrDeleteNeedsTheConfirmationOfItsOwnPreview) {
  const std::string id = reviewer_on_every_agent_skill();
  const SaveSubagent save{id, "reviewer", "Reviews every change", "Be strict.", {"pdf"}, 1};
  EXPECT_EQ(execute_subagent_request(*services_, request(save)).error(), "preview_stale");

  // The confirmation of another request id's preview does not fit.
  auto preview = preview_subagent_request(*services_, request(save));
  ASSERT_TRUE(preview.has_value()) << preview.error();
  // The confirmation is genuine and the content is the same, but request() makes a new id here, so
  // it does not match the previewed request.
  EXPECT_EQ(execute_subagent_request(*services_, request(save, preview->confirmation)).error(),
            "preview_stale");
  EXPECT_EQ(stored_subagent(id).revision, 1u);

  // A create needs none, and the request id becomes the subagent's id as sent.
  const std::string braced = "{" + new_request_id() + "}";
  auto created = execute_subagent_request(
      *services_, request(CreateSubagent{"writer", "Writes docs", "", {}}, std::nullopt, braced));
  ASSERT_TRUE(created.has_value()) << created.error();
  // Looked up with the braces still on: the id is accepted in this form and not rewritten to a
  // plain one.
  EXPECT_EQ(stored_subagent(braced).name, "writer");
  // Since a create's request id becomes a stored id, one that is not a UUID is refused.
  EXPECT_EQ(execute_subagent_request(
                *services_, request(CreateSubagent{"x", "y", "", {}}, std::nullopt, "request-1"))
                .error(),
            "invalid_application_request");
}

TEST_F(SubagentLifecycleTest, InstallationsRecordedUnderAnotherHomeAreNotTouched) {
  const std::string id = reviewer_on_every_agent_skill();
  ASSERT_TRUE(install(id, "claude-code").has_value());

  // The same library seen from another home.
  const fs::path moved = temp_.path() / "moved-home";
  fs::create_directories(moved);
  // The agents and services are set up again for the empty folder while the library stays, so the
  // recorded installation belongs to a home that is no longer the current one.
  load_agents(moved);
  build_services(moved);
  // Each of these would have to remove or rewrite the recorded file. They are wrapped in
  // SubagentAction because a braced list needs a single element type.
  for (const auto& blocked :
       {SubagentAction{UninstallSubagent{"claude-code", id}}, SubagentAction{DeleteSubagent{id, 1}},
        SubagentAction{SaveSubagent{id, "reviewer", "Other", "Other.", {}, 1}}}) {
    EXPECT_EQ(preview_subagent_request(*services_, request(blocked)).error(),
              "subagent_home_changed");
  }
  // home_ still names the first home, where the file must be left as it was.
  EXPECT_TRUE(fs::exists(home_ / ".claude/agents/reviewer.md"));
}

}  // namespace subagent_lifecycle_test
}  // namespace corvane::subagents::testing
