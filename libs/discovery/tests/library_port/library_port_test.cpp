// Taking candidates into the library and releasing them through the application's library port,
// on a real store, real folders and the real version ledger: what lands on disk, in the journal
// and in the ledger, what a failure leaves, and that undoing never deletes another skill's content.
#include <gtest/gtest.h>

#include <filesystem>
#include <typeinfo>

#include "../support/decision_fixture.hpp"
#include "../support/library_decorators.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/platform/testing/small_file_system.hpp"

namespace corvane::discovery {
namespace library_port_test {

namespace fs = std::filesystem;
using testing::CallHook;
using testing::DecisionTest;
using testing::ObservedArtifactStore;
using testing::ObservedLibraryRepository;

class LibraryPortTest : public DecisionTest {
 protected:
  lifecycle::ManagedLibraryPort& port() { return *parts_->managed_library; }

  // Wraps the store's repository and artifact store with `hook` before every call.
  void observe(CallHook hook) {
    parts_->use_library(
        std::make_shared<ObservedLibraryRepository>(
            std::make_shared<persistence::StateStoreLibraryRepository>(parts_->store), hook),
        std::make_shared<ObservedArtifactStore>(
            persistence::state_store_artifact_store(parts_->store), hook));
  }

  // The library's content kept at `content` (on a disk of the test's own).
  void keep_content_at(const fs::path& content) {
    parts_->use_library(
        std::make_shared<persistence::StateStoreLibraryRepository>(parts_->store),
        std::make_shared<persistence::ContentRootArtifactStore>(
            content, [](std::string_view) -> persistence::LibraryResult<bool> { return false; }));
  }

  // Nothing of a half-done change is left in the content store's working folders.
  void expect_no_working_folders() {
    for (const char* folder : {".staging", ".removals"}) {
      const fs::path path = parts_->store.content_root() / folder;
      if (fs::exists(path)) {
        EXPECT_TRUE(fs::is_empty(path)) << folder;
      }
    }
  }

  std::int64_t versions_of(const std::string& center_id) {
    return count("SELECT count(*) FROM content_versions WHERE center_id = '" + center_id + "'");
  }

  // The hash of what the store holds under `hash`, read back.
  std::string stored_hash(const std::string& hash) {
    const auto seen =
        persistence::inspect_stored_artifact(parts_->store.content_root(), hash, "x", "test");
    if (seen.kind != persistence::ContentObservation::Kind::observed)
      return "<" + seen.reason + ">";
    return content_contracts::content_hash(seen.bundle);
  }
};

// The service under test holds the application's own library port, not a stand-in.
TEST_F(LibraryPortTest, TheServiceRunsTheApplicationsLibraryPort) {
  ASSERT_NE(parts_->library, nullptr);
  const LibraryPort& library = *parts_->library;
  EXPECT_EQ(typeid(library), typeid(lifecycle::ManagedLibraryPort));
  EXPECT_EQ(parts_->library, parts_->managed_library);
}

TEST_F(LibraryPortTest, AnIngestPublishesTheContentRecordsAVersionAndLinksTheOrigin) {
  const std::string source = add_skills("one", {"writer"});
  const std::string id = item(source, "writer");
  const ContentBundle bundle = bundle_of(id);

  auto center = port().ingest(bundle);
  ASSERT_TRUE(center) << center.error().message();
  EXPECT_EQ(center->name, "writer");
  EXPECT_EQ(center->artifact_hash, content_contracts::content_hash(bundle));
  EXPECT_EQ(stored_hash(center->artifact_hash), center->artifact_hash);
  EXPECT_EQ(center_of(id)->id, center->id);
  EXPECT_EQ(decision(id), "managed");
  EXPECT_EQ(versions_of(center->id), 1);
  EXPECT_EQ(
      version_ref(center->id),
      text("SELECT git_revision FROM content_versions WHERE center_id = '" + center->id + "'"));
  EXPECT_EQ(text("SELECT reason FROM content_versions"), "baseline");
  EXPECT_EQ(journal().size(), 1u);
  EXPECT_TRUE(journal().front().ends_with(":committed"));
  EXPECT_TRUE(unfinished().empty());
  expect_no_working_folders();

  // A second ingest of the item is refused before anything is staged.
  auto again = port().ingest(bundle);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), LibraryError::already_managed(id, center->id));
  EXPECT_EQ(journal().size(), 1u);
}

TEST_F(LibraryPortTest, AnIntakeTooLargeForTheFreeSpaceIsRefusedBeforeAnythingIsCopied) {
  corvane::test_support::SmallFileSystem disk(2 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
  const fs::path content = disk.path() / "content";
  keep_content_at(content);
  const std::string source = add_skills("one", {"writer"});
  ContentBundle bundle = bundle_of(item(source, "writer"));
  bundle.files.push_back({"data.bin", std::string(1024 * 1024, 'x'), false});

  IngestBatchResult result = port().ingest_batch({bundle});
  ASSERT_TRUE(result.failure.has_value());
  EXPECT_TRUE(result.failure->message().starts_with(
      "library I/O failed: not enough free space for this intake: it needs about 3 MiB free in "))
      << result.failure->message();
  // The bytes it needs travel beside the text, for the page to say how much to free.
  EXPECT_EQ(result.space_needed,
            persistence::intake_space_needed(content, persistence::intake_extent({bundle})));
  EXPECT_TRUE(result.ingested.empty());
  EXPECT_TRUE(fs::is_empty(disk.path()));
  EXPECT_TRUE(journal().empty());
}

TEST_F(LibraryPortTest, AnIntakeWithTooFewFileSlotsSaysHowManyFilesItMakes) {
  corvane::test_support::SmallFileSystem disk(64 * 1024 * 1024, 24);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
  const fs::path content = disk.path() / "content";
  keep_content_at(content);
  const std::string source = add_skills("one", {"writer"});
  ContentBundle bundle = bundle_of(item(source, "writer"));
  for (int i = 0; i < 12; ++i) bundle.files.push_back({"notes/" + std::to_string(i), "x", false});

  IngestBatchResult result = port().ingest_batch({bundle});
  ASSERT_TRUE(result.failure.has_value());
  EXPECT_TRUE(result.failure->message().find("no room for more files") != std::string::npos)
      << result.failure->message();
  // Bytes are not what is short, so none are named.
  EXPECT_EQ(result.space_needed, std::nullopt);
  EXPECT_EQ(result.files_needed,
            persistence::intake_files_needed(persistence::intake_extent({bundle})));
  EXPECT_TRUE(result.ingested.empty());
  EXPECT_TRUE(fs::is_empty(disk.path()));
  EXPECT_TRUE(journal().empty());
}

// A skill the store would refuse once copied (one folder deeper than it keeps, here) is refused
// by the admission check, before any bundle of the batch is staged.
TEST_F(LibraryPortTest, ASkillOverTheLibrarysBoundsIsRefusedBeforeAnythingIsStaged) {
  const std::string source = add_skills("one", {"writer"});
  ContentBundle bundle = bundle_of(item(source, "writer"));
  std::string nested = "d";
  for (std::uint32_t i = 0; i < content_contracts::k_skill_max_depth; ++i) nested += "/d";
  bundle.directories.push_back(nested);
  int staged = 0;
  observe([&](std::string_view call) -> std::optional<std::string> {
    if (call.starts_with("stage_artifact")) ++staged;
    return std::nullopt;
  });
  build();

  const LibraryError expected =
      LibraryError::invalid_bundle(std::string(content_contracts::k_skill_too_deep));
  auto checked = port().check_ingest(bundle);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), expected);
  const IngestBatchResult result = port().ingest_batch({bundle});
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(*result.failure, expected);
  EXPECT_TRUE(result.ingested.empty());
  EXPECT_EQ(staged, 0);
  EXPECT_TRUE(journal().empty());
}

TEST_F(LibraryPortTest, TheSameNameJoinsTheSameContentAndRefusesOther) {
  const std::string first = add_skills("one", {"writer"});
  work_.write("two/writer/SKILL.md", "---\nname: Writer \ndescription: A skill\n---\nBody\n");
  work_.write("two/writer/notes.txt", "notes\n");
  const std::string second = add_folder(work_.path() / "two");
  work_.write("three/writer/SKILL.md", "---\nname: WRITER\ndescription: other\n---\nBody\n");
  const std::string third = add_folder(work_.path() / "three");

  auto center = port().ingest(bundle_of(item(first, "writer")));
  ASSERT_TRUE(center);
  // The second candidate with the first one's files, under a name of the same key.
  ContentBundle same = bundle_of(item(first, "writer"));
  same.origin = item(second, "writer");
  same.name = " Writer ";
  auto joined = port().ingest(same);
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_EQ(joined->id, center->id);
  EXPECT_EQ(joined->name, "writer");
  EXPECT_EQ(decision(same.origin), "managed");
  EXPECT_EQ(versions_of(center->id), 1);

  const std::size_t rows = journal().size();
  auto refused = port().ingest(bundle_of(item(third, "writer")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), LibraryError::name_conflict(center->id, "writer"));
  EXPECT_EQ(journal().size(), rows);
  expect_no_working_folders();
}

TEST_F(LibraryPortTest, ABatchJoinsItsOwnSameNameSkillAndStopsAtTheFirstBadBundle) {
  const std::string source = add_skills("many", {"a", "b", "c", "d", "e", "f", "g"});
  std::vector<ContentBundle> bundles;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
    bundles.push_back(bundle_of(item(source, name)));
  }
  // "b" again under the name of "a", with a's content: it joins the skill "a" goes into.
  bundles[1].files = bundles[0].files;
  bundles[1].name = "A";
  // "e" names a file outside its folder: refused, and "f" and "g" are never tried.
  bundles[4].files.push_back({"../escape", "x", false});

  const IngestBatchResult result = port().ingest_batch(bundles);
  ASSERT_EQ(result.ingested.size(), 4u);
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->message(), "invalid content bundle: unsafe artifact path ../escape");
  EXPECT_EQ(result.ingested[1].id, result.ingested[0].id);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(decision(bundles[i].origin), "managed") << i;
    EXPECT_EQ(stored_hash(result.ingested[i].artifact_hash), result.ingested[i].artifact_hash);
    EXPECT_TRUE(version_ref(result.ingested[i].id).has_value()) << i;
  }
  EXPECT_EQ(versions_of(result.ingested[0].id), 1);
  for (std::size_t i = 4; i < bundles.size(); ++i)
    EXPECT_EQ(decision(bundles[i].origin), "pending");
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 3);
  EXPECT_TRUE(unfinished().empty());
  expect_no_working_folders();
}

TEST_F(LibraryPortTest, UndoingAFailedIngestKeepsContentThatAnotherSkillHolds) {
  // Two names, one content: "copy" finds the content of "writer" published already.
  const std::string source = add_skills("one", {"writer", "copy"});
  auto writer = port().ingest(bundle_of(item(source, "writer")));
  ASSERT_TRUE(writer);
  ContentBundle copy = bundle_of(item(source, "writer"));
  copy.origin = item(source, "copy");
  copy.name = "copy";
  ASSERT_EQ(content_contracts::content_hash(copy), writer->artifact_hash);

  // The version step fails, so the ingest of "copy" is undone after its publish.
  observe([](std::string_view call) -> std::optional<std::string> {
    if (call == "record_ingest_versions") return "version_git_failed: boom";
    return std::nullopt;
  });
  auto failed = parts_->managed_library->ingest(copy);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "library repository failed: version_git_failed: boom");
  EXPECT_EQ(decision(copy.origin), "pending");
  EXPECT_EQ(stored_hash(writer->artifact_hash), writer->artifact_hash);
  EXPECT_TRUE(unfinished().empty());
  expect_no_working_folders();

  // Content only the failed batch published goes with it.
  const std::string other = add_skills("two", {"fresh", "twin"});
  ContentBundle fresh = bundle_of(item(other, "fresh"));
  ContentBundle twin = fresh;
  twin.origin = item(other, "twin");
  twin.name = "twin";
  const IngestBatchResult batch = parts_->managed_library->ingest_batch({fresh, twin});
  ASSERT_TRUE(batch.failure);
  EXPECT_TRUE(batch.ingested.empty());
  EXPECT_FALSE(fs::exists(artifact(content_contracts::content_hash(fresh))));
  EXPECT_TRUE(unfinished().empty());
}

TEST_F(LibraryPortTest, ReleasingAnItemTakesTheContentOnlyWhenNoOtherSkillHoldsIt) {
  const std::string source = add_skills("one", {"alone", "shared", "partner"});
  auto alone = port().ingest(bundle_of(item(source, "alone")));
  auto shared = port().ingest(bundle_of(item(source, "shared")));
  ASSERT_TRUE(alone && shared);
  // "partner" is a second origin of "shared".
  exec("INSERT INTO origins VALUES ('" + shared->id + "', '" + item(source, "partner") + "')");

  ASSERT_TRUE(port().remove_managed_item(item(source, "alone"), UnmanagedDecision::ignored));
  EXPECT_FALSE(center_of(item(source, "alone")));
  EXPECT_EQ(count("SELECT count(*) FROM centers WHERE id = '" + alone->id + "'"), 0);
  EXPECT_EQ(decision(item(source, "alone")), "ignored");
  EXPECT_FALSE(fs::exists(artifact(alone->artifact_hash)));

  ASSERT_TRUE(port().remove_managed_item(item(source, "shared"), UnmanagedDecision::pending));
  EXPECT_EQ(decision(item(source, "shared")), "pending");
  EXPECT_EQ(center_of(item(source, "partner"))->id, shared->id);
  EXPECT_EQ(stored_hash(shared->artifact_hash), shared->artifact_hash);
  EXPECT_TRUE(unfinished().empty());
  expect_no_working_folders();

  auto missing = port().remove_managed_item(item(source, "alone"), UnmanagedDecision::pending);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "library repository failed: managed center was not found for " + item(source, "alone"));
}

TEST_F(LibraryPortTest, AFailedPurgeKeepsTheCommittedReleaseAndLeavesItToRecovery) {
  const std::string source = add_skills("one", {"writer"});
  const std::string id = item(source, "writer");
  auto center = port().ingest(bundle_of(id));
  ASSERT_TRUE(center);

  // The purge deletes part of the moved-aside tree, then fails.
  observe([&](std::string_view call) -> std::optional<std::string> {
    if (call != "purge_artifact_removal") return std::nullopt;
    for (const auto& entry :
         fs::recursive_directory_iterator(parts_->store.content_root() / ".removals")) {
      if (entry.path().filename() == "SKILL.md") fs::remove(entry.path());
    }
    return "Directory not empty";
  });
  auto released = parts_->managed_library->remove_managed_item(id, UnmanagedDecision::pending);
  ASSERT_TRUE(released) << released.error().message();
  EXPECT_FALSE(center_of(id));
  EXPECT_EQ(decision(id), "pending");
  // The half-deleted tree is never put back under its hash.
  EXPECT_FALSE(fs::exists(artifact(center->artifact_hash)));
  const auto left = unfinished();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].kind, "remove_managed");
  EXPECT_EQ(left[0].state, "committed");

  ASSERT_TRUE(lifecycle::recovery::recover_managed_state_with(parts_->store, {}));
  EXPECT_TRUE(unfinished().empty());
  EXPECT_FALSE(center_of(id));
  expect_no_working_folders();
}

TEST_F(LibraryPortTest, AReleaseWhoseCompletionFailsStillSucceeds) {
  const std::string source = add_skills("one", {"writer"});
  const std::string id = item(source, "writer");
  ASSERT_TRUE(port().ingest(bundle_of(id)));
  observe([](std::string_view call) -> std::optional<std::string> {
    if (call == "complete_removal") return "disk full";
    return std::nullopt;
  });
  ASSERT_TRUE(parts_->managed_library->remove_managed_item(id, UnmanagedDecision::pending));
  EXPECT_EQ(decision(id), "pending");
  EXPECT_EQ(unfinished().size(), 1u);
  ASSERT_TRUE(lifecycle::recovery::recover_managed_state_with(parts_->store, {}));
  EXPECT_TRUE(unfinished().empty());
}

}  // namespace library_port_test
}  // namespace corvane::discovery
