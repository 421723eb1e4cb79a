// A real store with an agent home beside it and a published artifact, for the recovery tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/records/application_mutation.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/records/subagent_config_journal.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"
#include "corvane/persistence/testing/catalog_test_support.hpp"

namespace corvane::lifecycle::test_support {

// SetUp() publishes one artifact and keeps its record in `artifact_`. target(), the payload
// builders and the seeding helpers all read from it, so rows and links agree on one path and one
// hash.
class RecoveryTest : public persistence::test_support::CatalogTest {
 protected:
  void SetUp() override {
    // Comes first because `root_` and the store are used by the lines after it.
    persistence::test_support::CatalogTest::SetUp();
    home_ = root_ / "home";
    skills_ = home_ / ".agent" / "skills";
    std::filesystem::create_directories(skills_);
    auto staged = persistence::stage_artifact(store().content_root(), "publish",
                                              persistence::testing::sample_bundle());
    ASSERT_TRUE(staged.has_value()) << staged.error().message();
    ASSERT_TRUE(persistence::publish_staged_artifact(store().content_root(), *staged));
    // Set only once publishing has succeeded; a fatal failure above returns early, and gtest then
    // skips the test body.
    artifact_ = *staged;
  }

  const std::filesystem::path& target() const { return artifact_.final_path; }
  std::filesystem::path entry(const std::string& name = "sample") const { return skills_ / name; }
  // content/.entries/<id>/entry: where a single-application change moves an entry aside.
  std::filesystem::path staged_entry(const std::string& id) const {
    return store_->content_root() / persistence::k_entries_folder / id / "entry";
  }

  std::string application_payload(const std::filesystem::path& entry_path) const {
    // Hash and target are those of the published artifact; only the entry varies. The name is the
    // last part of the path, so entry("enabled") gives "enabled".
    persistence::ApplicationMutation mutation;
    mutation.center_id = "c";
    mutation.agent_id = "codex";
    mutation.entry_name = entry_path.filename().string();
    mutation.entry_path = entry_path;
    mutation.target_path = target();
    mutation.artifact_hash = artifact_.artifact_hash;
    auto text = persistence::encode_stored_record(mutation);
    // The function returns a string, so a fatal assertion cannot be used here. A failed encoding
    // is reported and an empty payload returned.
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }

  // Item "a" managed as center "c" over the published artifact.
  void seed_managed_skill() {
    item("a", 1, "managed");
    // journal_managed_removal() describes the same center with the same id, name and hash, so the
    // two have to be changed together.
    center("c", "sample", artifact_.artifact_hash);
    origin("c", "a");
  }

  // A removal of item "a" journaled and its artifact moved to the removal area; committed when
  // asked.
  persistence::StagedArtifact journal_managed_removal(const std::string& id, bool commit) {
    persistence::StateStoreLibraryRepository library(store());
    auto artifacts = persistence::state_store_artifact_store(store());
    // The order matters: the removal area is chosen first because the journal row names it, and
    // the row is written before the artifact moves. Without `commit` the state left is that of a
    // removal cut off after the move but before its commit.
    auto removal_area = artifacts->new_artifact_removal(id, artifact_.artifact_hash);
    EXPECT_TRUE(removal_area.has_value());
    persistence::PreparedRemoval removal;
    removal.operation_id = id;
    removal.item_id = "a";
    removal.decision = persistence::UnmanagedDecision::pending;
    removal.center =
        persistence::test_support::snapshot("c", "sample", artifact_.artifact_hash, "a");
    removal.artifact = *removal_area;
    EXPECT_TRUE(library.prepare_managed_removal(removal));
    EXPECT_TRUE(artifacts->move_artifact_to_removal(*removal_area));
    if (commit) {
      EXPECT_TRUE(library.commit_prepared_removal(id));
    }
    // Lets the caller check that recovery has emptied the staged path.
    return *removal_area;
  }

  // A "configure_subagents" journal that writes one native file through `staging`.
  std::string subagent_payload(const std::filesystem::path& file,
                               const std::filesystem::path& staging) const {
    // Only describes the write: neither `file` nor `staging` is created here.
    persistence::SubagentConfigJournal journal;
    journal.fingerprint = "f";
    persistence::FileTarget target;
    target.home = home_;
    target.path = file;
    target.after = "role";
    target.staging = staging;
    journal.files.push_back(target);
    auto text = persistence::encode_stored_record(journal);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }

  static void link(const std::filesystem::path& to, const std::filesystem::path& at) {
    // Creating a link fails if its folder is missing, as with "content/.entries/m2" on first use.
    // The target itself is not checked.
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_directory_symlink(to, at);
  }
  // A real folder holding the same tree as the artifact.
  void copy_of_target(const std::filesystem::path& at) const {
    // The parent of `at` must exist already, since the copy makes only the last folder itself.
    std::filesystem::copy(target(), at, std::filesystem::copy_options::recursive);
  }
  static bool is_link(const std::filesystem::path& path) {
    // Looks at the path itself without following it, so a dangling link still counts as a link.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path));
  }
  static bool present(const std::filesystem::path& path) {
    // Also true for a dangling link; following the link would report an entry as gone when only
    // its artifact is.
    return std::filesystem::exists(std::filesystem::symlink_status(path));
  }
  std::string state_of(const std::string& id) {
    auto row = mutation(id);
    // A missing row gives a text that equals no state, so a comparison fails readably.
    return row ? row->first : "<none>";
  }

  std::filesystem::path home_;
  std::filesystem::path skills_;
  persistence::StagedArtifact artifact_;
};

}  // namespace corvane::lifecycle::test_support
