/*
 * Checks what the catalog port reads from the store's tables and artifact folders, and when it
 * lets an artifact be deleted. The fixture writes centers, sources, items and decisions as plain
 * rows and publishes real artifacts, so a test can set a row and a folder against each other. A
 * recurring distinction is between an empty value, which means the thing is not there, and an
 * error, which means it is there but cannot be used or the request was refused. The last tests
 * apply the same reference rule to the artifact store, whose release calls succeed and keep a
 * referenced folder where the port's delete refuses.
 */
#include "corvane/lifecycle/ports/catalog_port.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/persistence/catalog/catalog_lookups.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"
#include "corvane/platform/fs/entry_link.hpp"

namespace corvane::lifecycle {
namespace catalog_port_test {

namespace fs = std::filesystem;

// Equal bodies give equal content and so the same artifact hash, which the staging test relies on
// when it stages "one" twice. The origin is left empty, as a stored artifact does not need one.
persistence::ContentBundle bundle(const std::string& body) {
  return persistence::new_content_bundle("pdf", "",
                                         {persistence::ContentFile{"SKILL.md", body, false}}, {});
}

// Seeds rows directly, without the flows that normally write them, so a test can also build states
// such as a center whose hash has no folder.
class CatalogPortTest : public persistence::test_support::StoreTest {
 protected:
  void SetUp() override {
    persistence::test_support::StoreTest::SetUp();
    // The port is held in an optional so that it can be made here, after the base SetUp, and not
    // together with the fixture's members.
    port_.emplace(store());
  }
  // The name key is stored as passed and is not derived from the name, so the caller must give a
  // matching pair such as "Zeta" and "zeta". The default hash does not have the form of an
  // artifact hash; it suits tests that never ask for the artifact's path.
  void center(const std::string& id, const std::string& name, const std::string& key,
              const std::string& hash = "v2-h") {
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES (?1, 'skill', ?2, ?3, ?4)",
        id, name, key, hash);
  }
  // The id also serves as the provider key, so distinct ids are enough to keep sources apart. A
  // present value of 0 stands for a source that is gone while its row remains.
  void source(const std::string& id, const std::string& name, int present = 1) {
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES (?1, 'local', ?1, ?2, 'l', 'r', '{}', '{}', 'ready', ?3)",
        id, name, present);
  }
  // Writes the item and its decision together, the item first because the decision refers to it.
  // The id doubles as the relative path.
  void item(const std::string& id, const std::string& source, const std::string& name,
            const std::string& hash, const std::string& decision = "pending", int present = 1) {
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES (?1, ?2, 'skill', ?3, ?1, ?4, '{}', ?5)",
        id, source, name, hash, present);
    exec("INSERT INTO decisions (item_id, decision) VALUES (?1, ?2)", id, decision);
  }
  // A published artifact whose hash is the content hash of its bytes.
  std::string publish(const std::string& body) {
    // The counter gives each staging in a test its own operation id, "op1", then "op2", so that
    // one does not meet the other's staging folder.
    auto staged = persistence::stage_artifact(store().content_root(), "op" + std::to_string(++ops_),
                                              bundle(body));
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_TRUE(staged.has_value()) << staged.error().message();
    EXPECT_TRUE(persistence::publish_staged_artifact(store().content_root(), *staged).has_value());
    return staged->artifact_hash;
  }

  std::optional<StateStoreCatalogPort> port_;
  int ops_ = 0;
};

// Both the centers and the origins are inserted in the reverse of the expected order, so an answer
// in insertion order would fail.
TEST_F(CatalogPortTest, CentersAreListedByNameKeyWithTheirSmallestOrigin) {
  center("c2", "Zeta", "zeta");
  center("c1", "alpha", "alpha");
  source("s1", "S");
  item("i2", "s1", "alpha", "x", "managed");
  item("i1", "s1", "alpha", "x", "managed");
  exec("INSERT INTO origins VALUES ('c1', 'i2')");
  exec("INSERT INTO origins VALUES ('c1', 'i1')");
  auto centers = port_->list_skill_centers().value();
  ASSERT_EQ(centers.size(), 2u);
  EXPECT_EQ(centers[0].id, "c1");
  EXPECT_EQ(centers[0].origin_item_id, std::optional<std::string>("i1"));
  EXPECT_EQ(centers[1].origin_item_id, std::nullopt);
  EXPECT_EQ(port_->load_center("c1").value()->origin_item_id, std::optional<std::string>("i1"));
  // The lookup compares name keys, not names: surrounding spaces and case are dropped, so " ZETA "
  // becomes "zeta" and finds c2.
  EXPECT_EQ(port_->find_skill_center_by_name(" ZETA ").value()->id, "c2");
  EXPECT_EQ(port_->find_skill_center_by_name("beta").value(), std::nullopt);
}

TEST_F(CatalogPortTest, PendingCandidatesWithTheSameNameKey) {
  center("c1", "PDF", "pdf", "");
  source("s1", "S");
  source("s2", "Gone", 0);
  item("a", "s1", "pdf", "");           // empty hash: listed even for an empty center hash
  item("b", "s1", "Pdf", "v2-other");   // same key
  item("c", "s1", "docx", "v2-other");  // another key
  // The next four items share the center's key and are left out for one reason each: d is ignored,
  // e is already managed, f is no longer present in its source, and g belongs to a source that is
  // not present.
  item("d", "s1", "pdf", "v2-x", "ignored");
  item("e", "s1", "pdf", "v2-x", "managed");
  item("f", "s1", "pdf", "v2-x", "pending", 0);
  item("g", "s2", "pdf", "v2-x");
  auto listed = port_->list_pending_same_name_candidates(*port_->load_center("c1").value());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> ids;
  for (const PendingCandidate& candidate : *listed) ids.push_back(candidate.item_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*listed)[1].source_name, "S");
}

TEST_F(CatalogPortTest, ArtifactPathsRefuseEveryTextThatIsNoLowercaseHash) {
  const std::string hash = "v2-" + std::string(64, 'a');
  // Nothing has been published under this hash. The path is worked out from the text alone and
  // says nothing about whether the folder exists.
  EXPECT_EQ(port_->artifact_path(hash).value(), store().content_root() / "sha256" / hash);
  // The hash becomes a folder name below the content root, so any text with a path separator or
  // ".." has to be refused before it is joined. Upper-case digits are refused too, which leaves
  // one spelling for each hash.
  for (const std::string& bad : {std::string("../x"), "v2-" + std::string(64, 'A'),
                                 std::string("v2-../../../etc"), std::string()}) {
    auto path = port_->artifact_path(bad);
    ASSERT_FALSE(path.has_value()) << bad;
    EXPECT_EQ(path.error(), "artifact operation failed: invalid artifact hash");
  }
}

TEST_F(CatalogPortTest, StoredArtifactsAreReadBackWithTheirContentHash) {
  const std::string hash = publish("skill");
  // The hash is measured from the stored bytes; it equals the folder's name as long as nobody has
  // edited the folder.
  EXPECT_EQ(port_->stored_artifact_content_hash(hash).value(), std::optional(hash));
  const std::string missing = "v2-" + std::string(64, 'e');
  // A well-formed hash without a folder is an empty value and not an error, unlike a malformed
  // one.
  EXPECT_EQ(port_->stored_artifact_content_hash(missing).value(), std::nullopt);
  persistence::CenterSnapshot c{"c1", persistence::ContentKind::skill, "pdf", hash, "i1"};
  auto read = port_->read_center_artifact(c).value();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->origin, "i1");
  // Without an origin item the skill's id labels the bundle, which stays valid.
  c.origin_item_id.reset();
  read = port_->read_center_artifact(c).value();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->origin, "c1");
  EXPECT_TRUE(content_contracts::validate_content_bundle(*read).has_value());
}

TEST_F(CatalogPortTest, UnmanagedFoldersAreReadValidatedOrAbsent) {
  // Callers have to tell three outcomes apart: a path that does not exist gives an empty value, a
  // readable skill folder gives a bundle, and a folder that exists but holds no valid skill gives
  // an error.
  EXPECT_EQ(port_->read_unmanaged_entry_bundle(root_ / "nothing", "pdf").value(), std::nullopt);
  fs::create_directories(root_ / "agent" / "pdf");
  std::ofstream(root_ / "agent" / "pdf" / "SKILL.md") << "---\nname: pdf\n---\n";
  auto read = port_->read_unmanaged_entry_bundle(root_ / "agent" / "pdf", "pdf");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->has_value());
  // An unmanaged folder has no item or center to name as its origin, so a fixed label takes that
  // place.
  EXPECT_EQ((*read)->origin, k_unmanaged_agent_entry_origin);
  fs::create_directories(root_ / "agent" / "empty");
  auto empty = port_->read_unmanaged_entry_bundle(root_ / "agent" / "empty", "pdf");
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().starts_with("invalid content bundle: ")) << empty.error();
}

TEST_F(CatalogPortTest, TheIdentityTextOfALinkIsNotItsTargets) {
  fs::create_directories(root_ / "target");
  ASSERT_TRUE(platform::create_directory_link(root_ / "target", root_ / "link").has_value());
  auto link = port_->entry_identity_json_of_path(root_ / "link").value();
  auto target = port_->entry_identity_json_of_path(root_ / "target").value();
  // If the link were followed, both texts would describe the same directory and be equal. Keeping
  // them apart lets a caller notice that an entry was swapped between a link and a folder.
  EXPECT_NE(link, target);
  EXPECT_TRUE(link.starts_with("{\"device\":")) << link;
  EXPECT_FALSE(port_->entry_identity_json_of_path(root_ / "none").has_value());
}

TEST_F(CatalogPortTest, OnlyUnreferencedArtifactsAreDeleted) {
  const std::string hash = publish("skill");
  center("c1", "pdf", "pdf", hash);
  EXPECT_EQ(port_->delete_unreferenced_artifact(hash).error(), "artifact_still_referenced");
  // The reference check comes before the form check.
  center("c2", "bad", "bad", "../x");
  EXPECT_EQ(port_->delete_unreferenced_artifact("../x").error(), "artifact_still_referenced");
  // No center refers to "../y", so the reference check passes and the form check answers. With
  // "../x" above it was the other way round.
  EXPECT_EQ(port_->delete_unreferenced_artifact("../y").error(),
            "artifact operation failed: invalid artifact hash");
  EXPECT_TRUE(fs::exists(persistence::artifact_path(store().content_root(), hash)));
  // Removes both references at once. After this the same call that was refused deletes the folder.
  exec("DELETE FROM centers");
  ASSERT_TRUE(port_->delete_unreferenced_artifact(hash).has_value());
  EXPECT_FALSE(fs::exists(persistence::artifact_path(store().content_root(), hash)));
}

TEST_F(CatalogPortTest, UnreferencedArtifactDeletionWaitsForMutationLock) {
  // The lock lasts as long as this variable, so it has to stay in scope until the deletion has
  // been tried.
  auto held = store().acquire_mutation_lock();
  ASSERT_TRUE(held.has_value());
  // Well formed and referenced by no center, so neither of the other two checks can be the reason
  // for the refusal. The lock is held by this very process; the message speaks of another one all
  // the same.
  const std::string hash = "v2-" + std::string(64, 'c');
  auto refused = port_->delete_unreferenced_artifact(hash);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "another process is changing managed state");
}

TEST_F(CatalogPortTest, MetadataJoinsTheDescriptionsWhiteSpaceUnlessATranslationIsConfirmed) {
  // The doubled backslashes leave \t and \n for the YAML reader, which turns them into a real tab
  // and real line breaks inside the quoted text. Joining each run of white space to one space and
  // trimming the ends gives "Reads PDF files".
  const std::string hash =
      publish("---\nname: pdf\ndescription: \"  Reads\\tPDF\\n\\n files  \"\n---\n# PDF\n");
  center("c1", "pdf", "pdf", hash);
  persistence::CenterSnapshot c{"c1", persistence::ContentKind::skill, "pdf", hash, std::nullopt};
  EXPECT_EQ(port_->center_metadata(c).value(),
            (CenterMetadata{std::string("Reads PDF files"), std::nullopt}));
  exec(
      "INSERT INTO center_description_translations (center_id, confirmed_text, "
      "target_language, source_hash) VALUES ('c1', '读取 PDF', 'zh-CN', 'h')");
  // The artifact has not changed since the first read, so the new text can come only from the
  // translation row.
  EXPECT_EQ(port_->center_metadata(c).value().description, std::optional<std::string>("读取 PDF"));

  // A manifest without front matter is still a healthy one: both the description and the reason
  // code stay empty.
  const std::string bare = publish("# no front matter\n");
  EXPECT_EQ(
      port_->center_metadata({"c2", persistence::ContentKind::skill, "pdf", bare, std::nullopt})
          .value(),
      CenterMetadata{});
}

TEST_F(CatalogPortTest, MetadataOfAManifestThatIsGoneOrUnusable) {
  const std::string hash = publish("skill");
  const fs::path manifest = persistence::artifact_path(store().content_root(), hash) / "SKILL.md";
  persistence::CenterSnapshot c{"c1", persistence::ContentKind::skill, "pdf", hash, std::nullopt};
  fs::remove(manifest);
  EXPECT_EQ(port_->center_metadata(c).value().reason_code,
            std::optional<std::string>("center_content_missing"));
  // A directory in the manifest's place counts as missing content, as the path exists but there is
  // no file to read.
  fs::create_directories(manifest);
  EXPECT_EQ(port_->center_metadata(c).value().reason_code,
            std::optional<std::string>("center_content_missing"));
  // The directory is empty, so a plain remove is enough to clear the name for the file written
  // next.
  fs::remove(manifest);
  // One byte over the limit gives neither a description nor a reason code, which keeps an
  // oversized manifest apart from a missing one.
  std::ofstream(manifest, std::ios::binary) << std::string(k_center_manifest_max_bytes + 1, 'x');
  EXPECT_EQ(port_->center_metadata(c).value(), CenterMetadata{});
  // The byte 0xFF cannot occur in UTF-8. This is the one case here that ends in an error and not
  // in a metadata value.
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << "---\ndescription: \xff\n---\n";
  EXPECT_EQ(port_->center_metadata(c).error(), k_skill_metadata_unavailable);
}

TEST_F(CatalogPortTest, TheOriginSourceOfACenterIsItsFirstOrigin) {
  center("c1", "pdf", "pdf");
  EXPECT_EQ(port_->list_center_origin_sources("c1").value(), std::nullopt);
  source("s1", "Team skills");
  item("i1", "s1", "pdf", "v2-x", "managed");
  exec("INSERT INTO origins VALUES ('c1', 'i1')");
  auto origin = port_->list_center_origin_sources("c1").value();
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->source.id, "s1");
  EXPECT_EQ(origin->source.name, "Team skills");
  EXPECT_EQ(origin->item.id, "i1");
  // An origin is not an original: the center has an origin row by now, and its list of originals
  // is still empty.
  EXPECT_TRUE(port_->list_center_originals("c1").value().empty());
}

TEST_F(CatalogPortTest, AStoredCheckThatCannotBeReadGivesTheDatabaseMessageAsItIs) {
  center("c1", "pdf", "pdf");
  exec(
      "INSERT INTO source_checks (center_id, state, checked_artifact_hash, checked_at) "
      "VALUES ('c1', 'unchanged', 'v2-h', 1)");
  // Shows that the row reads well before it is broken, so the failure below is due to the changed
  // state alone.
  ASSERT_TRUE(port_->load_source_check("c1").value().has_value());
  // The table refuses other states, so the row is broken behind its back; nothing repairs it.
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE source_checks SET state = 'unchecked'");
  // The setting belongs to the connection and would stay in force for later statements.
  exec("PRAGMA ignore_check_constraints = OFF");
  auto loaded = port_->load_source_check("c1");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), persistence::DatabaseError::invalid_query().text());
  // A second read gives the same error, so the failed read neither removed nor repaired the row.
  EXPECT_EQ(port_->load_source_check("c1").error(), loaded.error());
}

TEST_F(CatalogPortTest, AStoredCheckReadOnAPoisonedConnectionSaysTheRepositoryFailed) {
  center("c1", "pdf", "pdf");
  {
    // The inner scope ends the guard before the port takes the connection lock for itself; with
    // the guard still alive the port could not get it. The poison stays on the lock after the
    // guard is gone.
    auto guard = store().lock_connection();
    ASSERT_TRUE(guard.has_value());
    guard->poison();
  }
  EXPECT_EQ(port_->load_source_check("c1").error(),
            "library repository failed: database lock is poisoned");
}

// Takes over the seeding helpers unchanged and gives the artifact store's tests a suite name of
// their own.
class ArtifactStorePortTest : public CatalogPortTest {};

TEST_F(ArtifactStorePortTest, ReleasingStoredArtifactsChecksFormThenReferences) {
  auto artifacts = persistence::state_store_artifact_store(store());
  const std::string hash = publish("skill");
  center("c1", "pdf", "pdf", hash);
  // Success here does not mean that the folder was deleted: for a referenced artifact the release
  // does nothing and still succeeds. Callers who need to know must look at the folder or the
  // references.
  ASSERT_TRUE(artifacts->release_stored_artifact_if_unreferenced(hash).has_value());
  EXPECT_TRUE(fs::exists(persistence::artifact_path(store().content_root(), hash)));
  // The bad texts cover an upper-case digit, lengths of 63, 65 and 61 digits, and a 64-character
  // text whose last letter is not hexadecimal. With 61 digits the whole text, prefix included, is
  // 64 characters long, so a check of the total length against 64 would let it through.
  for (const std::string& bad :
       {"v2-" + std::string(64, 'A'), "v2-" + std::string(63, 'a'), "v2-" + std::string(65, 'a'),
        "v2-" + std::string(61, 'a'), "v2-" + std::string(63, 'a') + "g"}) {
    auto refused = artifacts->release_stored_artifact_if_unreferenced(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().message(), "artifact operation failed: invalid artifact hash");
  }
  exec("DELETE FROM centers");
  ASSERT_TRUE(artifacts->release_stored_artifact_if_unreferenced(hash).has_value());
  EXPECT_FALSE(fs::exists(persistence::artifact_path(store().content_root(), hash)));
}

TEST_F(ArtifactStorePortTest, AReferencedStagedArtifactKeepsItsPublishedCopy) {
  auto artifacts = persistence::state_store_artifact_store(store());
  auto staged = artifacts->stage_artifact("op-a", bundle("one")).value();
  ASSERT_TRUE(artifacts->publish_staged_artifact(staged).has_value());
  // A second staging of the same content, published meanwhile by the first.
  auto again = artifacts->stage_artifact("op-b", bundle("one")).value();
  // The final path depends on the content, so the second staging is already published although its
  // own publish was never called.
  EXPECT_EQ(artifacts->locate_staged_artifact(again).value(),
            persistence::StagedArtifactLocation::published);
  center("c1", "pdf", "pdf", again.artifact_hash);
  // The center's reference protects the published folder but not the staging copy, which belongs
  // to this operation alone.
  ASSERT_TRUE(artifacts->release_staged_artifact(again).has_value());
  EXPECT_FALSE(fs::exists(again.staged_path));
  EXPECT_TRUE(fs::exists(again.final_path));
  exec("DELETE FROM centers");
  // Releasing the same staging again works although its staging copy is already gone. With the
  // reference removed, the published folder goes as well.
  ASSERT_TRUE(artifacts->release_staged_artifact(again).has_value());
  EXPECT_FALSE(fs::exists(again.final_path));
}

}  // namespace catalog_port_test
}  // namespace corvane::lifecycle
