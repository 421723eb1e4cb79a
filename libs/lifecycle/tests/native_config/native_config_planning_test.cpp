// Planning the native file edits of a subagent configuration change against real files.
#include "corvane/lifecycle/native_config/native_config_planning.hpp"

#include <gtest/gtest.h>

#include "native_config_test_support.hpp"

namespace corvane::lifecycle::native_config {
namespace native_config_planning_test {

using content_contracts::NativeConfigContent;

// Planning accepts only a UUID here and builds the names of its working files from it.
constexpr const char* request_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

class NativeConfigPlanningTest : public test_support::AgentHomeTest {
 protected:
  SubagentConfigurationRequest request(std::vector<NativeFileChange> changes) const {
    SubagentConfigurationRequest out;
    out.request_id = request_id;
    out.fingerprint = "print";
    out.native_changes = std::move(changes);
    return out;
  }
  // The observed text is read from disk at the time of the call, so a test must write its files
  // first. A change built this way is up to date; the stale cases overwrite the field afterwards.
  NativeFileChange change(const std::string& relative, std::optional<NativeConfigContent> before,
                          std::optional<NativeConfigContent> after) const {
    NativeFileChange out;
    out.home_path = home_;
    out.path = home_ / relative;
    out.before = std::move(before);
    out.after = std::move(after);
    const auto path = home_ / relative;
    if (present(path)) out.observed = read(path);
    return out;
  }
  static NativeConfigContent entry(std::vector<std::string> keys, json::Value value) {
    return NativeConfigContent::json_entry(std::move(keys), std::move(value));
  }
  static NativeConfigContent text(std::string value) {
    return NativeConfigContent::whole_text(std::move(value));
  }
};

// The second edit works on the result of the first. The reviewer goes into the empty braces, then
// the writer is added after a comma, and the comment and the trailing comma of the document stay
// as they were.
TEST_F(NativeConfigPlanningTest, TwoEntriesInOneDocumentMakeOneTargetAppliedInOrder) {
  const std::string document = "{\n  // mine\n  agent: {},\n}\n";
  write(home_ / ".opencode/config.json5", document);
  auto plan =
      plan_native_config_edits(request({change(".opencode/config.json5", std::nullopt,
                                               entry({"agent", "reviewer"}, json::Value("r"))),
                                        change(".opencode/config.json5", std::nullopt,
                                               entry({"agent", "writer"}, json::Value("w")))}));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_EQ(plan->files.size(), 1u);
  const auto& target = plan->files[0];
  EXPECT_EQ(target.before, document);
  EXPECT_EQ(target.after,
            "{\n  // mine\n  agent: {\n\"reviewer\": \"r\"\n,\n\"writer\": \"w\"\n},\n}\n");
  ASSERT_TRUE(target.backup.has_value());
  // The 0 is the target's position in the plan. The backup and the staging file both sit in the
  // folder of the file itself, so a link or a rename between them stays on one file system.
  EXPECT_EQ(target.backup->backup,
            home_ / ".opencode" / (std::string(".corvane-") + request_id + "-0-disabled"));
  EXPECT_EQ(target.staging,
            home_ / ".opencode" / (std::string(".corvane-") + request_id + "-0-native"));
  // This is still empty because planning has staged nothing; the file on disk is checked below to
  // be untouched.
  EXPECT_FALSE(target.staged.has_value());
  EXPECT_TRUE(plan->directories.empty());
  EXPECT_EQ(plan->fingerprint, "print");
  EXPECT_EQ(read(home_ / ".opencode/config.json5"), document);
}

TEST_F(NativeConfigPlanningTest, UnchangedFilesGetNoTargetAndUseNoPosition) {
  write(home_ / "a/same.md", "same");
  write(home_ / "b/one.md", "old one");
  write(home_ / "c/two.md", "old two");
  // The changes are given as c, a, b. The plan orders its targets by path and numbers only those
  // that change something, so b gets 0, c gets 1 and the unchanged a leaves no gap.
  auto plan =
      plan_native_config_edits(request({change("c/two.md", text("old two"), text("new two")),
                                        change("a/same.md", text("same"), text("same")),
                                        change("b/one.md", text("old one"), text("new one"))}));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_EQ(plan->files.size(), 2u);
  EXPECT_EQ(plan->files[0].path, home_ / "b/one.md");
  EXPECT_EQ(plan->files[0].staging.filename(), std::string(".corvane-") + request_id + "-0-native");
  EXPECT_EQ(plan->files[1].path, home_ / "c/two.md");
  EXPECT_EQ(plan->files[1].staging.filename(), std::string(".corvane-") + request_id + "-1-native");
}

TEST_F(NativeConfigPlanningTest, RemovalsOfFilesTheUserDeletedPlanNothingOrAnEmptyDocument) {
  // The file to be removed is already gone, so there is nothing left to do and the request still
  // succeeds.
  auto whole = plan_native_config_edits(request({change("a/role.md", text("role"), std::nullopt)}));
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_TRUE(whole->files.empty());

  // A missing JSON document is edited as if it were an empty one. Removing an entry from it gives
  // {}, which differs from no file at all, so a target is planned. It has no backup because there
  // is no earlier file to keep.
  std::filesystem::create_directories(home_ / "a");
  auto json_removal = plan_native_config_edits(
      request({change("a/config.json", entry({"agent", "x"}, json::Value(1)), std::nullopt)}));
  ASSERT_TRUE(json_removal.has_value()) << json_removal.error();
  ASSERT_EQ(json_removal->files.size(), 1u);
  EXPECT_FALSE(json_removal->files[0].before.has_value());
  EXPECT_EQ(json_removal->files[0].after, "{}");
  EXPECT_FALSE(json_removal->files[0].backup.has_value());
}

TEST_F(NativeConfigPlanningTest, ANewDocumentInMissingFoldersPlansTheFoldersParentsFirst) {
  // Nothing exists below the home yet, so the plan has to name the folders that writing must make.
  auto plan = plan_native_config_edits(
      request({change("x/y/z/config.json", std::nullopt, entry({"agent"}, json::Value(true))),
               change("x/w/role.md", std::nullopt, text("role"))}));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_EQ(plan->files.size(), 2u);
  // The document given first comes second here, because x/w sorts before x/y.
  EXPECT_EQ(plan->files[1].after, "{\n\"agent\": true\n}");
  EXPECT_FALSE(plan->files[1].backup.has_value());
  std::vector<std::filesystem::path> folders;
  for (const auto& directory : plan->directories) {
    folders.push_back(directory.path);
    // No folder has been made yet, so there is no identity to record.
    EXPECT_FALSE(directory.identity.has_value());
  }
  // The folder x is needed by both files but listed once, and each parent stands before its
  // children so that the folders can be made in this order.
  EXPECT_EQ(folders, (std::vector<std::filesystem::path>{home_ / "x", home_ / "x/w", home_ / "x/y",
                                                         home_ / "x/y/z"}));
  EXPECT_FALSE(present(home_ / "x"));
}

TEST_F(NativeConfigPlanningTest, RefusalsCarryTheirCodesAndChangeNothing) {
  write(home_ / "a/role.md", "role");
  write(home_ / "a/config.json", "{agent: {reviewer: 1}}");
  write(home_ / "a/string.json", "{agent: 'text'}");
  struct Case {
    const char* name;
    NativeFileChange change;
    const char* code;
  };
  // The before text matches the file on disk, so only the differing observed text can cause the
  // refusal.
  auto stale = change("a/role.md", text("role"), text("new"));
  stale.observed = "role as previewed";
  // Here the file was seen earlier and is now missing, which is just as stale as a changed text.
  auto appeared = change("a/new.md", std::nullopt, text("new"));
  appeared.observed = "it was there";
  // A change without a before text claims a free place, and finding something there means
  // occupied. One with a before text claims exactly that content, and a difference means changed,
  // including 1.0 where the document holds 1. A change with neither side is not valid at all, and
  // top.md fails the path rule because it lies directly in the home.
  const Case cases[] = {
      {"stale", stale, "subagent_state_stale"},
      {"appeared", appeared, "subagent_state_stale"},
      {"whole file occupied", change("a/role.md", std::nullopt, text("new")),
       "subagent_configuration_occupied"},
      {"entry occupied",
       change("a/config.json", std::nullopt, entry({"agent", "reviewer"}, json::Value(2))),
       "subagent_configuration_occupied"},
      {"text changed", change("a/role.md", text("other"), text("new")),
       "subagent_configuration_changed"},
      {"entry changed",
       change("a/config.json", entry({"agent", "reviewer"}, json::Value(1.0)), std::nullopt),
       "subagent_configuration_changed"},
      {"through a string",
       change("a/string.json", std::nullopt, entry({"agent", "x"}, json::Value(1))),
       "subagent_native_config_invalid"},
      {"neither", change("a/role.md", std::nullopt, std::nullopt), "subagent_state_invalid"},
      {"unsafe", change("top.md", std::nullopt, text("x")), "subagent_native_config_unsafe"},
  };
  // Each change goes into a request of its own, so that one refusal cannot hide another.
  for (const auto& c : cases) {
    auto plan = plan_native_config_edits(request({c.change}));
    ASSERT_FALSE(plan.has_value()) << c.name;
    EXPECT_EQ(plan.error(), c.code) << c.name;
  }
  EXPECT_EQ(read(home_ / "a/role.md"), "role");
  EXPECT_EQ(read(home_ / "a/config.json"), "{agent: {reviewer: 1}}");
  // The three files written above are the only entries, so no refused plan left a working file
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_ / "a"), {}), 3);
}

TEST_F(NativeConfigPlanningTest, AMissingEntryToRemoveLeavesTheDocumentAsItIs) {
  // Unlike with a missing document, the text here stays the same after the removal, so no target
  // is planned.
  write(home_ / "a/config.json", "{agent: {}}");
  auto plan = plan_native_config_edits(
      request({change("a/config.json", entry({"agent", "gone"}, json::Value(1)), std::nullopt)}));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_TRUE(plan->files.empty());
}

// A foreign file under a working name is not overwritten or taken over. The two names give
// different codes, so callers can tell which one was in the way.
TEST_F(NativeConfigPlanningTest, SomethingAtTheStagingOrBackupNameIsRefused) {
  write(home_ / "a/role.md", "role");
  write(home_ / "a" / (std::string(".corvane-") + request_id + "-0-native"), "foreign");
  auto staging = plan_native_config_edits(request({change("a/role.md", text("role"), text("x"))}));
  ASSERT_FALSE(staging.has_value());
  EXPECT_EQ(staging.error(), "subagent_recovery_conflict");

  // A second folder is used because the foreign staging file still lies in the first one.
  write(home_ / "b/role.md", "role");
  write(home_ / "b" / (std::string(".corvane-") + request_id + "-0-disabled"), "foreign");
  auto backup = plan_native_config_edits(request({change("b/role.md", text("role"), text("x"))}));
  ASSERT_FALSE(backup.has_value());
  EXPECT_EQ(backup.error(), "application_recovery_required");
}

TEST_F(NativeConfigPlanningTest, ARequestIdThatIsNotAUuidIsRefused) {
  auto bad = request({change("a/role.md", std::nullopt, text("x"))});
  // The id becomes part of file names, where these slashes and dots would lead out of the folder.
  // The change itself is sound, so the id alone is refused.
  bad.request_id = "../../escape";
  auto plan = plan_native_config_edits(bad);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(), "invalid_application_request");
}

}  // namespace native_config_planning_test
}  // namespace corvane::lifecycle::native_config
