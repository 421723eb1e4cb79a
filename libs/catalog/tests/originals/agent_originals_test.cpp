// Saved agent originals on a real store: an agent conflict is resolved first, keeping the agent's
// folder; the original is then previewed, restored in place of the skill's managed entry, or
// exported to a new folder.
#include "corvane/catalog/originals/agent_originals.hpp"

#include <gtest/gtest.h>

#include "../support/action_world.hpp"
#include "corvane/base/hex.hpp"
#include "corvane/catalog/conflicts/agent_conflicts.hpp"

namespace corvane::catalog {
namespace agent_originals_test {

namespace fs = std::filesystem;

// Pads the decimal form of n to the twelve digits of a UUID's last group, so 90 ends in
// 000000000090. A negative n makes an id of the right length that is not a UUID: -1 ends in
// 0000000000-1. An int has at most eleven characters with its sign, so the padding length cannot
// underflow.
std::string request_uuid(int n) {
  std::string tail = std::to_string(n);
  return "0190a1b2-c3d4-7e5f-8a9b-" + std::string(12 - tail.size(), '0') + tail;
}

// Preview and restore both give this error. Its code is shared with the refusal of a changed skill
// record, so the tests compare the whole error, message included, to tell the two apart.
const SkillsActionError k_not_managed = SkillsActionError::unavailable(
    "agent_conflict_stale", "The Agent entry is no longer managed and unchanged");

// Each test starts where a resolved conflict leaves off: alpha's own folder is saved as the one
// original of c1, and the skill's managed entry stands in its place.
class AgentOriginalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.catalog().add_skill("c1", "pdf");
    // The agent's own folder has to occupy the skill's entry path before the preview, because it
    // is what the conflict is about and what later becomes the saved original.
    testing::write_file(entry() / "SKILL.md", own_text());
    auto shown = preview_agent_conflict(world_.service(), "c1", "alpha", std::nullopt);
    ASSERT_TRUE(shown.has_value()) << shown.error();
    // The token from the preview just taken is what lets the conflict be resolved. Id 90 stays
    // clear of the small numbers the tests use, so that none of their requests repeats this one.
    auto resolved = resolve_agent_conflict(
        world_.service(), {"c1", "alpha", std::nullopt, shown->use_center_token, request_uuid(90)});
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    auto originals = world_.catalog().catalog()->list_center_originals("c1").value();
    ASSERT_EQ(originals.size(), 1u);
    original_ = originals[0];
  }

  static std::string own_text() { return testing::skill_text("pdf", "The agent's own."); }
  fs::path entry() const { return world_.entry("alpha", "pdf"); }

  // ASSERT macros need a void function, so a failed preview is recorded with EXPECT and an empty
  // preview is returned. The calling test then goes on with an empty confirmation.
  AgentOriginalRestorePreview preview() {
    auto previewed = preview_agent_original_restore(world_.service(), "c1", "alpha", original_.id);
    EXPECT_TRUE(previewed.has_value()) << previewed.error();
    return previewed.value_or(AgentOriginalRestorePreview{});
  }

  // Only the confirmation and the request id vary. That lets a test repeat a request exactly, or
  // change one of the two and see which one is refused.
  RestoreAgentOriginalRequest restore_request(const std::string& confirmation, int id) {
    return RestoreAgentOriginalRequest{"c1", "alpha", original_.id, confirmation, request_uuid(id)};
  }

  testing::ActionWorld world_;
  AgentOriginalSummary original_;
};

TEST_F(AgentOriginalsTest, RestoresTheOriginalInPlaceOfTheManagedEntry) {
  const AgentOriginalRestorePreview shown = preview();
  EXPECT_EQ(shown.original, original_);
  EXPECT_TRUE(base::is_lower_hex(shown.confirmation, 64));
  // A second preview of an unchanged world is equal in full, confirmation included, so previewing
  // neither alters the state nor puts anything into the result that differs from call to call.
  EXPECT_EQ(preview(), shown);

  auto restored = restore_agent_original(world_.service(), restore_request(shown.confirmation, 1));
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(restored->operation_id, request_uuid(1));
  // A restore reports the skill and the agent joined by a colon, since it changes that agent's
  // entry. An export reports the skill id alone.
  EXPECT_EQ(restored->affected, std::vector<std::string>{"c1:alpha"});
  ASSERT_TRUE(restored->value.has_value());
  EXPECT_FALSE(restored->value->applications[0].application.relation_exists);
  // The text check below would also pass through a link, so this line is what shows that a real
  // folder has replaced the managed link.
  EXPECT_FALSE(fs::is_symlink(entry()));
  EXPECT_EQ(testing::read_file(entry() / "SKILL.md"), own_text());
  // Restoring uses the original up: it moves back to the agent and is no longer listed for the
  // skill.
  EXPECT_TRUE(world_.catalog().catalog()->list_center_originals("c1").value().empty());

  // The same request answers the recorded change although the entry has changed since.
  auto again = restore_agent_original(world_.service(), restore_request(shown.confirmation, 1));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->operation_id, request_uuid(1));
  // The id is already recorded with another confirmation. Sixty-four c's have the form of a real
  // confirmation, so what is refused is the reuse of the id for a different request, not the shape
  // of the text.
  auto other = restore_agent_original(world_.service(), restore_request(std::string(64, 'c'), 1));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code(), "application_request_conflict");
}

TEST_F(AgentOriginalsTest, OnlyTheOriginalOfThisAgentsEntryIsFound) {
  const SkillsActionError unavailable = SkillsActionError::unavailable(
      "original_content_unavailable", "The original Agent content is unavailable");
  // One extra character makes an id that no original has, although a real id is its prefix. The
  // lookup therefore has to match the whole id.
  EXPECT_EQ(
      preview_agent_original_restore(world_.service(), "c1", "alpha", original_.id + "0").error(),
      unavailable);
  // Saved from alpha: beta's managed entry of the skill has no original.
  world_.enable("c1", "beta");
  EXPECT_EQ(preview_agent_original_restore(world_.service(), "c1", "beta", original_.id).error(),
            unavailable);
}

TEST_F(AgentOriginalsTest, AnEntryThatIsNoLongerTheManagedOneIsRefused) {
  // The confirmation is taken while the entry is still managed, so the refusal of the restore
  // below comes from the disabled entry and not from a confirmation that was never valid.
  const AgentOriginalRestorePreview shown = preview();
  ASSERT_TRUE(run_skill_application_command(world_.service(), "c1", "alpha",
                                            SkillApplicationCommand::disable)
                  .has_value());
  EXPECT_EQ(preview_agent_original_restore(world_.service(), "c1", "alpha", original_.id).error(),
            k_not_managed);
  // Restore looks at the entry again by itself. A preview that succeeded earlier does not carry it
  // past an entry that has since been disabled.
  EXPECT_EQ(
      restore_agent_original(world_.service(), restore_request(shown.confirmation, 2)).error(),
      k_not_managed);
}

TEST_F(AgentOriginalsTest, AConfirmationOfAnotherSkillRecordIsRefused) {
  const AgentOriginalRestorePreview shown = preview();
  // The skill gains an origin: the entry is still its managed one, the skill record is not the
  // one confirmed.
  world_.catalog().exec(
      "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
      "provider_state_json, metadata_json, status, present) VALUES ('s9', 'test-folder', 'k9', "
      "'Later', '/nowhere', 'r1', '{}', '{}', 'ready', 1)");
  // The three inserts go from the referenced row to the referring one: item i9 names source s9,
  // and the origin then names i9 and c1.
  world_.catalog().exec(
      "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
      "read_token_json, present) VALUES ('i9', 's9', 'skill', 'pdf', 'pdf', '', '{}', 1)");
  world_.catalog().exec("INSERT INTO origins (center_id, item_id) VALUES ('c1', 'i9')");
  // The message differs from k_not_managed because the entry itself still passes. It is the
  // confirmation that no longer matches the skill record.
  EXPECT_EQ(
      restore_agent_original(world_.service(), restore_request(shown.confirmation, 3)).error(),
      SkillsActionError::unavailable("agent_conflict_stale",
                                     "The Agent entry changed; check it again"));
  // A refused restore leaves both sides as they were: the original is still saved and the managed
  // link is still in place.
  EXPECT_FALSE(world_.catalog().catalog()->list_center_originals("c1").value().empty());
  EXPECT_TRUE(fs::is_symlink(entry()));
  // The confirmation is as stale as before, yet the malformed id is what gets reported, so the
  // form of the request is checked ahead of the confirmation.
  EXPECT_EQ(restore_agent_original(world_.service(), restore_request(shown.confirmation, -1))
                .error()
                .code(),
            "invalid_application_request");
}

TEST_F(AgentOriginalsTest, ExportsTheOriginalIntoANewFolder) {
  const fs::path destination = world_.home() / "exported-pdf";
  auto exported =
      export_agent_original(world_.service(), {"c1", original_.id, destination, request_uuid(4)});
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(exported->operation_id, request_uuid(4));
  EXPECT_EQ(exported->affected, std::vector<std::string>{"c1"});
  EXPECT_EQ(exported->value, destination);
  EXPECT_EQ(testing::read_file(destination / "SKILL.md"), own_text());
  // Unlike a restore, an export leaves the agent's managed entry alone. The original is still used
  // up, as the next check shows.
  EXPECT_TRUE(fs::is_symlink(entry()));
  EXPECT_TRUE(world_.catalog().catalog()->list_center_originals("c1").value().empty());
}

// The agent's own folder, itself private to its group, had a private script, a read-only file
// and a private folder: putting it back, or exporting it, gives each its permission bits again,
// not only its bytes and its executable flag.
TEST(AgentOriginalPermissions, APutBackAndAnExportGiveTheFolderItsPermissionsBack) {
  struct Case {
    const char* what;
    bool exported;
  };
  for (const Case& c : std::vector<Case>{{"put back", false}, {"exported", true}}) {
    SCOPED_TRACE(c.what);
    // Each pass needs a world of its own, because putting back or exporting consumes the saved
    // original.
    testing::ActionWorld world;
    world.catalog().add_skill("c1", "pdf");
    const fs::path own = world.entry("alpha", "pdf");
    testing::write_file(own / "SKILL.md", testing::skill_text("pdf", "The agent's own."));
    // Paths are relative to the skill folder, and the same list sets the bits before the conflict
    // and checks them afterwards. SKILL.md is not in it, so its bits are not checked.
    const std::vector<std::pair<std::string, fs::perms>> modes = {
        {"scripts/private.sh", fs::perms(0700)},
        {"scripts/run.sh", fs::perms(0755)},
        {"data.txt", fs::perms(0444)},
        {"private/notes.md", fs::perms(0600)},
        {"private", fs::perms(0700)},
        {"scripts", fs::perms(0755)},
        // The folder itself, private to its group.
        {"", fs::perms(0750)}};
    for (const auto& [path, mode] : modes) {
      // A dot in the path marks a file. The folders come into being as parents of those files:
      // writing private/notes.md also makes private. Each file holds its own path and a newline,
      // which is what the check of data.txt relies on.
      if (path.find('.') != std::string::npos) testing::write_file(own / path, path + "\n");
    }
    // The modes are set in a second loop, after all files are written, so that no restricted mode
    // can get in the way of writing. The empty path joined to the folder names the folder itself.
    for (const auto& [path, mode] : modes) fs::permissions(own / path, mode);
    auto shown = preview_agent_conflict(world.service(), "c1", "alpha", std::nullopt);
    ASSERT_TRUE(shown.has_value()) << shown.error();
    ASSERT_TRUE(resolve_agent_conflict(world.service(), {"c1", "alpha", std::nullopt,
                                                         shown->use_center_token, request_uuid(90)})
                    .has_value());
    // The agent's folder must really have given way to the link. Otherwise the put-back case could
    // pass by reading the untouched original folder.
    ASSERT_TRUE(fs::is_symlink(own));
    const AgentOriginalSummary original =
        world.catalog().catalog()->list_center_originals("c1").value().at(0);

    // This is the folder whose bits are checked at the end: the agent's entry path after a put
    // back, the new destination after an export.
    fs::path back = own;
    if (c.exported) {
      back = world.home() / "exported-pdf";
      ASSERT_TRUE(
          export_agent_original(world.service(), {"c1", original.id, back, request_uuid(2)})
              .has_value());
    } else {
      auto previewed =
          preview_agent_original_restore(world.service(), "c1", "alpha", original.id);
      ASSERT_TRUE(previewed.has_value()) << previewed.error();
      ASSERT_TRUE(restore_agent_original(world.service(), {"c1", "alpha", original.id,
                                                           previewed->confirmation,
                                                           request_uuid(1)})
                      .has_value());
    }
    for (const auto& [path, mode] : modes) {
      EXPECT_EQ(fs::symlink_status(back / path).permissions(), mode) << path;
    }
    EXPECT_EQ(testing::read_file(back / "data.txt"), "data.txt\n");
    // Given back, the copy's folder goes whole, its record of the bits with it.
    const fs::path kept = world.catalog().store().root() / "agent-originals" / original.id;
    EXPECT_FALSE(fs::exists(kept));
  }
}

TEST_F(AgentOriginalsTest, TheStoreChecksAnExportsRequest) {
  // The folder exists but is empty, which shows that an existing destination is refused even when
  // there is nothing in it to overwrite.
  const fs::path taken = world_.home() / "taken";
  fs::create_directories(taken);
  struct Case {
    ExportAgentOriginalRequest request;
    std::string code;
  };
  // Each request has a single fault, a malformed id, an existing destination or a relative one, so
  // the code that comes back can be traced to it.
  const std::vector<Case> cases = {
      {{"c1", original_.id, world_.home() / "fresh", "not-a-uuid"}, "invalid_application_request"},
      {{"c1", original_.id, taken, request_uuid(5)}, "original_export_destination_exists"},
      {{"c1", original_.id, "relative/folder", request_uuid(6)},
       "original_export_destination_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto exported = export_agent_original(world_.service(), c.request);
    ASSERT_FALSE(exported.has_value());
    EXPECT_EQ(exported.error().code(), c.code) << exported.error();
  }
  // The three refusals ran against one world and left the original saved, which is also why the
  // cases need no fresh setup between them.
  EXPECT_EQ(world_.catalog().catalog()->list_center_originals("c1").value().size(), 1u);
}

}  // namespace agent_originals_test
}  // namespace corvane::catalog
