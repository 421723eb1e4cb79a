// Saved agent originals on a real store: the folder's identity, the copy and its hash, and the
// rows of agent_original_contents.
#include "corvane/lifecycle/originals/agent_original_storage.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "corvane/base/uuid.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::lifecycle::originals {
namespace agent_original_storage_test {

// Tests save bundle_ under the description in original_. The description is filled in as it goes:
// create_original_directory adds the folder's identity, and the later calls check the folder on
// disk against it.
class AgentOriginalStorageTest : public persistence::test_support::TempRootTest {
 protected:
  void SetUp() override {
    persistence::test_support::TempRootTest::SetUp();
    auto opened = persistence::StateStore::open(root_ / "store", platform::create_process_host());
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
    // The content to be saved, with bin listed as a folder of its own besides the file in it.
    bundle_ = persistence::new_content_bundle(
        "helper", "agent_original",
        {{"SKILL.md", "---\nname: helper\ndescription: d\n---\nbody\n", false},
         {"bin/run.sh", "#!/bin/sh\n", true}},
        {"bin"});
    // Written in upper case on purpose: the id names the folder as it stands, and the row tests
    // compare it with lower-case ids.
    original_.id = "0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B";
    original_.center_id = "center-1";
    original_.name = "helper";
    original_.entry.agent_id = "claude";
    // Only recorded, not created: these tests save content from bundle_ and never read this path.
    original_.entry.entry_path = root_ / "home/.claude/skills/helper";
    // The hash has to belong to bundle_. A test that changes the bundle must compute it again, or
    // storing is refused as stale.
    original_.content_hash = content_contracts::content_hash(bundle_);
  }

  // Spells the expected path out by hand rather than asking agent_original_path, so that the
  // function can be tested against it.
  std::filesystem::path folder() const {
    return root_ / "store" / "agent-originals" / original_.id;
  }

  // Runs the insert in a transaction of its own, because insert_original_content works on a
  // connection that the caller already holds.
  base::MessageResult<void> insert(const persistence::OriginalContent& original) {
    return persistence::with_immediate_transaction<persistence::TextFamily>(
        store_->database(), [&](persistence::Connection& connection) -> base::MessageResult<void> {
          return insert_original_content(connection, original);
        });
  }

  // A saved original must name an existing center, so tests of the rows add one first. The id also
  // serves as name and normalized name, which keeps several centers apart.
  void add_center(const std::string& id) {
    auto added = persistence::with_immediate_transaction<persistence::TextFamily>(
        store_->database(), [&](persistence::Connection& connection) -> base::MessageResult<void> {
          auto inserted = persistence::text_result(
              connection.execute("INSERT INTO centers (id, kind, name, normalized_name, "
                                 "artifact_hash) VALUES (?1, 'skill', ?1, ?1, 'h')",
                                 id));
          if (!inserted) return std::unexpected(inserted.error());
          return {};
        });
    // A failing ASSERT in a helper leaves only the helper; the test itself would run on.
    ASSERT_TRUE(added.has_value()) << added.error();
  }

  std::optional<persistence::StateStore> store_;
  content_contracts::ContentBundle bundle_;
  persistence::OriginalContent original_;
};

TEST_F(AgentOriginalStorageTest, StoresReadsBackAndDiscardsTheCopy) {
  // Has to come before storing: it makes the folder and records its identity in original_, which
  // the calls below rely on.
  ASSERT_TRUE(create_original_directory(original_, *store_).has_value());
  ASSERT_TRUE(original_.storage_identity.has_value());
  auto stored = store_agent_original_content(original_, *store_, bundle_);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  // The copy is filed under its hash, and its place in .staging is empty again, so the content was
  // completed there and then moved or cleared.
  EXPECT_TRUE(std::filesystem::is_directory(folder() / "sha256" / original_.content_hash));
  EXPECT_FALSE(std::filesystem::exists(folder() / ".staging" / original_.id));
  auto loaded = load_agent_original(original_, *store_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(content_contracts::content_hash(*loaded), original_.content_hash);
  EXPECT_EQ(loaded->name, "helper");
  EXPECT_TRUE(*agent_original_exists(original_, *store_));

  // Given back, the copy goes and its folders with it, each only once empty.
  ASSERT_TRUE(cleanup_original_restore(original_, *store_).has_value());
  EXPECT_FALSE(*agent_original_exists(original_, *store_));
  EXPECT_FALSE(std::filesystem::exists(folder()));
  EXPECT_TRUE(std::filesystem::is_directory(folder().parent_path()));
  // Already gone: nothing to verify, nothing to do.
  EXPECT_TRUE(cleanup_original_restore(original_, *store_).has_value());
}

// A removal of the copy cut off midway (the process killed after the handover's commit) is
// finished by the next clean-up, whatever part of the copy is left; a folder made again in its
// place is not this original's, and nothing of it is removed.
TEST_F(AgentOriginalStorageTest, ACopyLeftPartRemovedIsRemovedByTheNextCleanUp) {
  // Two folders are needed here, so that one can be removed whole while the other still holds a
  // file, as a removal cut off midway would leave them.
  bundle_ = persistence::new_content_bundle(
      "helper", "agent_original",
      {{"SKILL.md", "---\nname: helper\ndescription: d\n---\nbody\n", false},
       {"a/one.txt", "1", false},
       {"a/two.txt", "2", false},
       {"b/three.txt", "3", false}},
      {"a", "b"});
  // The new bundle has another hash, and both the check while storing and the name of the copy's
  // folder depend on it.
  original_.content_hash = content_contracts::content_hash(bundle_);
  ASSERT_TRUE(create_original_directory(original_, *store_).has_value());
  ASSERT_TRUE(store_agent_original_content(original_, *store_, bundle_).has_value());
  const auto copy = folder() / "sha256" / original_.content_hash;
  std::filesystem::remove(copy / "SKILL.md");
  std::filesystem::remove_all(copy / "a");
  // The copy counts as present while its folder is there, even with files missing, so the clean-up
  // still has work to do.
  ASSERT_TRUE(*agent_original_exists(original_, *store_));

  // What is left is only b/three.txt, which can no longer add up to the recorded hash. The
  // clean-up must not demand the full content, or a half-removed copy could never be cleared.
  auto cleaned = cleanup_original_restore(original_, *store_);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error();
  EXPECT_FALSE(std::filesystem::exists(folder()));

  // Cut off after the copy itself went: its file modes and empty folders go at the next one.
  ASSERT_TRUE(create_original_directory(original_, *store_).has_value());
  ASSERT_TRUE(store_agent_original_content(original_, *store_, bundle_).has_value());
  // Put there by hand to act out the leftovers: the record of file modes is still in place while
  // the copy it belongs to is gone.
  std::filesystem::create_directories(folder() / ".file-modes" / original_.content_hash);
  std::ofstream(folder() / ".file-modes" / original_.content_hash / "modes.json") << "{}";
  std::filesystem::remove_all(copy);
  // The copy is reported as gone although folders are left, so a false answer here does not mean
  // that the clean-up can be skipped.
  ASSERT_FALSE(*agent_original_exists(original_, *store_));
  cleaned = cleanup_original_restore(original_, *store_);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error();
  EXPECT_FALSE(std::filesystem::exists(folder()));

  ASSERT_TRUE(create_original_directory(original_, *store_).has_value());
  ASSERT_TRUE(store_agent_original_content(original_, *store_, bundle_).has_value());
  // The recorded identity belongs to the folder removed here. The one made next has the same path
  // but is another folder, so the refusal rests on identity and not on the name.
  std::filesystem::remove_all(folder());
  std::filesystem::create_directories(copy / "b");
  std::ofstream(copy / "b" / "someone's.txt") << "kept";
  auto refused = cleanup_original_restore(original_, *store_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "original_content_modified");
  // The refusal comes before any removal, so the foreign file is still there.
  EXPECT_TRUE(std::filesystem::exists(copy / "b" / "someone's.txt"));
}

TEST_F(AgentOriginalStorageTest, RefusesIdsAndHashesThatCannotNameAFolder) {
  auto bad_id = original_;
  // Used as a folder name, this id would lead out of agent-originals.
  bad_id.id = "../escape";
  auto legacy = original_;
  // Three characters shorter than a full hash, so it cannot name a copy's folder.
  legacy.content_hash = original_.content_hash.substr(3);
  for (const auto& original : {bad_id, legacy}) {
    auto path = agent_original_path(original, store_->content_root());
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), "invalid_application_request");
  }
  // The upper-case id is accepted, and its case is kept in the path: the result equals folder(),
  // which uses the id unchanged.
  auto upper = agent_original_path(original_, store_->content_root());
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(*upper, folder());
}

TEST_F(AgentOriginalStorageTest, AnExistingFolderOrALinkedParentIsRefused) {
  // A folder that is already there might hold someone else's files, so it must not be taken over.
  std::filesystem::create_directories(folder());
  auto existing = create_original_directory(original_, *store_);
  ASSERT_FALSE(existing.has_value());
  // This is the system's own text for a failed mkdir, passed on as it is.
  EXPECT_EQ(existing.error(), "File exists");
  // No identity may be recorded after a failure, or later calls would treat the other folder as
  // this original's.
  EXPECT_FALSE(original_.storage_identity.has_value());

  std::filesystem::remove_all(root_ / "store" / "agent-originals");
  std::filesystem::create_directory(root_ / "elsewhere");
  // The parent is now a link to another place. Creating through it would put the copy outside the
  // store, and the empty target below shows that nothing was followed.
  std::filesystem::create_directory_symlink(root_ / "elsewhere",
                                            root_ / "store" / "agent-originals");
  auto linked = create_original_directory(original_, *store_);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), "original_content_unavailable");
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "elsewhere"));
}

// The store's folder itself may be a link to a folder elsewhere: the first original saved
// there makes "agent-originals" in the folder the link leads to, and reads back.
TEST_F(AgentOriginalStorageTest, TheFirstOriginalIntoAStoreFolderThatIsALinkIsSaved) {
  std::filesystem::create_directory(root_ / "real");
  std::filesystem::create_directory_symlink(root_ / "real", root_ / "linked");
  // A second store, separate from store_, opened through the link. Only the store's own folder may
  // be a link; the test above refuses one at agent-originals.
  auto opened = persistence::StateStore::open(root_ / "linked", platform::create_process_host());
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  // Makes sure the first save has to create agent-originals itself, which is the step this test is
  // about.
  ASSERT_FALSE(std::filesystem::exists(root_ / "real" / "agent-originals"));

  auto created = create_original_directory(original_, *opened);
  ASSERT_TRUE(created.has_value()) << created.error();
  auto stored = store_agent_original_content(original_, *opened, bundle_);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  // Looks in the real folder rather than through the link, to show where the copy ended up.
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "real" / "agent-originals" / original_.id /
                                            "sha256" / original_.content_hash));
  auto loaded = load_agent_original(original_, *opened);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(content_contracts::content_hash(*loaded), original_.content_hash);
}

TEST_F(AgentOriginalStorageTest, AFolderMadeAgainOrAChangedCopyIsModified) {
  ASSERT_TRUE(create_original_directory(original_, *store_).has_value());
  ASSERT_TRUE(store_agent_original_content(original_, *store_, bundle_).has_value());
  // The folder is still the recorded one, but a single added byte changes the hash, so the copy is
  // refused when it is loaded.
  std::ofstream(folder() / "sha256" / original_.content_hash / "SKILL.md", std::ios::app) << "x";
  auto changed = load_agent_original(original_, *store_);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), "original_content_modified");

  // The original's folder keeps its identity and only the copy is missing, so the answer is
  // "unavailable" and not "modified".
  std::filesystem::remove_all(folder() / "sha256");
  auto missing = load_agent_original(original_, *store_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "original_content_unavailable");
  EXPECT_FALSE(*agent_original_exists(original_, *store_));

  // The whole folder moved out of the data folder: nothing to read, said as such.
  std::filesystem::rename(folder(), folder().string() + "-moved");
  auto gone = load_agent_original(original_, *store_);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "original_content_unavailable");
  // Moved back before the next case, which needs a folder at this path to replace.
  std::filesystem::rename(folder().string() + "-moved", folder());

  std::filesystem::remove_all(folder());
  // An empty folder has no copy either, yet the answer differs from the case above: the identity
  // is checked before the copy is looked for, so a folder made again is "modified".
  std::filesystem::create_directory(folder());
  auto loaded = load_agent_original(original_, *store_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "original_content_modified");
  // Discarding deletes files, so it makes the same identity check and refuses as well.
  auto discarded = discard_original_staging(original_, *store_);
  ASSERT_FALSE(discarded.has_value());
  EXPECT_EQ(discarded.error(), "original_content_modified");
}

TEST_F(AgentOriginalStorageTest, ContentThatChangedSinceThePreviewIsStale) {
  ASSERT_TRUE(create_original_directory(original_, *store_).has_value());
  auto other = bundle_;
  // original_ still has the hash of the unedited bundle, so the content to store no longer matches
  // what was agreed on.
  other.files[0].bytes += "edited";
  auto stored = store_agent_original_content(original_, *store_, other);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), "agent_conflict_stale");
}

TEST_F(AgentOriginalStorageTest, DiscardWithoutAFolderTouchesNothing) {
  // No folder was created for original_, so it has no identity. Discarding succeeds and does not
  // even make the agent-originals folder.
  EXPECT_TRUE(discard_original_staging(original_, *store_).has_value());
  EXPECT_FALSE(std::filesystem::exists(root_ / "store" / "agent-originals"));
}

TEST_F(AgentOriginalStorageTest, RowsListNewestFirstAndLoadById) {
  // The center has to exist before the first insert, or the row is refused as the last case shows.
  add_center("center-1");
  auto second = original_;
  // Larger than the first id in either reading: by bytes, "a" sorts after "A" at the fifth
  // character; ignoring case, the ending 5c comes after 5b. If the clock moves on between the
  // inserts, this row is the newer one and is listed first all the same.
  second.id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";
  second.entry.agent_id = "codex";
  ASSERT_TRUE(insert(original_).has_value());
  ASSERT_TRUE(insert(second).has_value());
  // The same second: the larger id first.
  auto listed = list_center_originals(*store_, "center-1");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, second.id);
  EXPECT_EQ((*listed)[0].agent_id, "codex");
  EXPECT_EQ((*listed)[1].id, original_.id);
  EXPECT_EQ((*listed)[1].entry_path, original_.entry.entry_path);

  auto loaded = load_original_content(*store_, original_.id);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // Compares the whole record, so a field that is not written or not read back fails here.
  EXPECT_EQ(*loaded, original_);
  auto unknown = load_original_content(*store_, "0190a1b2-0000-7000-8000-000000000000");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "original_content_unavailable");
  // A center with saved originals keeps them: an unknown center is refused.
  auto orphan = original_;
  // A fresh id, so that the refusal can only come from the unknown center and not from a duplicate
  // key.
  orphan.id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5d";
  orphan.center_id = "no-such-center";
  EXPECT_FALSE(insert(orphan).has_value());
}

}  // namespace agent_original_storage_test
}  // namespace corvane::lifecycle::originals
