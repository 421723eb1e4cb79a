// A real store with one library skill stored in its content folder and an agent home beside it,
// with helpers to plan batch targets the way the Skill action service does and to take a
// byte-level picture of a folder tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/batches/application_batch_recovery.hpp"
#include "corvane/lifecycle/batches/application_batches.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"
#include "corvane/platform/fs/entry_link.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::lifecycle::test_support {

// Both hashes have the same shape, a `v2-` prefix and 64 equal characters, and differ in the
// repeated letter. SetUp writes a content folder for k_batch_hash alone, so k_other_hash names an
// artifact with nothing on disk until a test puts it there.
inline const std::string k_batch_hash = "v2-" + std::string(64, 'a');
inline const std::string k_other_hash = "v2-" + std::string(64, 'b');
inline constexpr const char* k_skill_text =
    "---\nname: pdf\ndescription: Reads PDFs.\n---\n# PDF\n";

// Request ids in the form the service sends.
inline std::string request_uuid(int n) {
  // Pads n with zeros to the twelve characters of the last group: 7 becomes 000000000007. An int
  // prints as at most eleven characters, sign included, so the subtraction below can't wrap.
  std::string tail = std::to_string(n);
  return "0190a1b2-c3d4-7e5f-8a9b-" + std::string(12 - tail.size(), '0') + tail;
}

using persistence::testing::write_file;

// Every object below `root` by relative path: "dir", "file:<bytes>" or "link:<target>", read
// without following links.
inline std::map<std::string, std::string> tree_picture(const std::filesystem::path& root) {
  std::map<std::string, std::string> picture;
  std::error_code error;
  // A missing root gives an empty picture instead of a failure, so a tree can be compared from
  // before it was made.
  if (!std::filesystem::exists(std::filesystem::symlink_status(root, error))) return picture;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto& path = it->path();
    const std::string relative = std::filesystem::relative(path, root).string();
    // The link test has to come first: is_directory follows links, so a link to a folder would
    // otherwise be recorded as "dir".
    if (it->is_symlink()) {
      picture[relative] = "link:" + std::filesystem::read_symlink(path).string();
    } else if (it->is_directory()) {
      picture[relative] = "dir";
    } else {
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      picture[relative] = "file:" + bytes.str();
    }
  }
  return picture;
}

class BatchStoreTest : public persistence::test_support::StoreTest {
 protected:
  void SetUp() override {
    persistence::test_support::StoreTest::SetUp();
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES ('c1', 'skill', 'pdf', 'pdf', ?1)",
        k_batch_hash);
    // This folder, the hash in the row above and center_ below describe one skill. Change one of
    // them alone and plans are made for a skill the store doesn't hold in that form.
    write_file(artifact(k_batch_hash) / "SKILL.md", k_skill_text);
    home_ = root_ / "home";
    std::filesystem::create_directories(home_ / "a" / "skills");
    std::filesystem::create_directories(home_ / "b" / "skills");
    center_ = persistence::CenterSnapshot{"c1", persistence::ContentKind::skill, "pdf",
                                          k_batch_hash, std::nullopt};
  }

  std::filesystem::path artifact(const std::string& hash) {
    return persistence::artifact_path(store().content_root(), hash);
  }

  // With the defaults, agent "a" gets root home/a/skills and entry home/a/skills/pdf. A non-empty
  // root_below_home replaces the whole agent part, so two agents can be aimed at one folder. The
  // link target follows center_ as it is at the call.
  persistence::AgentEntryPlan entry_plan(const std::string& agent,
                                         const std::filesystem::path& root_below_home = {},
                                         bool create_root = false) {
    persistence::AgentEntryPlan plan;
    plan.agent_id = agent;
    plan.home_path = home_;
    plan.root_path = home_ / (root_below_home.empty() ? std::filesystem::path(agent) / "skills"
                                                      : root_below_home);
    plan.entry_path = plan.root_path / "pdf";
    plan.target_path = artifact(center_.artifact_hash);
    plan.create_root = create_root;
    return plan;
  }

  // A target planned from what the store and the disk show now.
  PlannedTarget planned(const persistence::AgentEntryPlan& plan,
                        persistence::ApplicationPlanKind kind, bool remove_entry = false) {
    PlannedTarget target;
    target.entry = plan;
    // The application row and the disk are read here, once. Anything changed after this call makes
    // the target out of date, so plan before the change to test that case and after it otherwise.
    // A failed read throws from value() and fails the test.
    target.application = load_agent_application(store(), center_.id, plan.agent_id).value();
    target.observed = inspect_agent_entry(store(), center_.id, plan).value();
    target.plan = persistence::ApplicationPlan{kind, remove_entry};
    return target;
  }

  // Puts all targets under one application of center_, and gives the request and that application
  // the same id and fingerprint.
  ApplicationBatchRequest request(int n, std::vector<PlannedTarget> targets,
                                  std::string fingerprint = "print") {
    ApplicationBatchRequest out;
    out.request_id = request_uuid(n);
    out.fingerprint = fingerprint;
    out.applications.push_back(
        CenterApplication{center_, std::move(targets), out.request_id, fingerprint});
    return out;
  }

  static ApplicationBatchContext batch_context() {
    ApplicationBatchContext context;
    context.planners = lifecycle_batch_target_planners();
    context.pending_scope = [](std::string_view kind, std::string_view payload)
        -> base::MessageResult<std::optional<persistence::MutationScope>> {
      // A kind this context doesn't know yields an empty optional, which is not an error; a
      // payload that can't be read is passed on as one.
      if (kind != "set_skill_applications") return std::optional<persistence::MutationScope>();
      auto scope = pending_set_skill_applications_scope(payload);
      if (!scope) return std::unexpected(scope.error());
      return std::optional(std::move(*scope));
    };
    return context;
  }

  base::MessageResult<std::string> run(
      const ApplicationBatchRequest& batch,
      const ApplicationStateGuard& guard = always_current_guard()) {
    return store_set_skill_applications(store(), batch_context(), batch, guard);
  }

  // Enables the skill for `agent` in a batch of its own.
  void enable(const std::string& agent, int n) {
    // The assertion below ends only this helper, not the calling test, which goes on after a
    // failed enable.
    auto done =
        run(request(n, {planned(entry_plan(agent), persistence::ApplicationPlanKind::enable)}));
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  std::string state_of(int n) {
    // An empty string means that no journal row exists for the request.
    auto row = mutation(request_uuid(n));
    return row ? row->first : std::string();
  }

  std::int64_t rows_for(const std::string& agent) {
    // Adds up two tables, so zero proves that the agent has neither an application nor a managed
    // entry; one row in each gives 2.
    return count("SELECT COUNT(*) FROM agent_applications WHERE agent_id = '" + agent + "'") +
           count("SELECT COUNT(*) FROM managed_entries WHERE agent_id = '" + agent + "'");
  }

  std::int64_t intent_of(const std::string& agent) {
    // MAX over no rows is NULL, which becomes -1: an agent without an intent is told apart from
    // one whose intent is stored as 0.
    return count("SELECT COALESCE(MAX(enabled), -1) FROM agent_skill_intents WHERE agent_id = '" +
                 agent + "'");
  }

  bool is_link_to_artifact(const std::filesystem::path& entry) {
    std::error_code error;
    if (!std::filesystem::is_symlink(entry, error)) return false;
    // Compares the target text stored in the link, without resolving it, so another spelling of
    // the same folder doesn't count.
    return std::filesystem::read_symlink(entry) == artifact(center_.artifact_hash);
  }

  std::filesystem::path home_;
  persistence::CenterSnapshot center_;
};

}  // namespace corvane::lifecycle::test_support
