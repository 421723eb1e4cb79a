// Backups end to end on two devices with the ports the runtime builds: the real stores, real
// folders, the built-in source providers and the program's own agent extensions on real homes.
#include "corvane/membership_sync/backup/backup_snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "backup_world.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/host_services/account/export_manifest_records.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "corvane/snapshot_format/snapshot_keys.hpp"

namespace corvane::membership_sync {
namespace backup_snapshot_test {

namespace fs = std::filesystem;
using agents_testing::AgentDevice;
using agents_testing::AgentTempFolder;
using agents_testing::library_digest;
using agents_testing::picture_of;
using agents_testing::read_text;
using agents_testing::write_text;
using backup_testing::BackupWorld;

std::string code_of(const SnapshotBackupError& error) { return error.code(); }

// Looks at direct children only. A set makes two listings comparable, since a directory is
// iterated in no fixed order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Every progress report as "step done/total".
struct ProgressLog {
  // Kept in the order of the reports, so the first line is the first step reported.
  std::vector<std::string> lines;
  // The returned function holds a pointer to this log, so the log must stay in place until the
  // call that reports to it has ended.
  BackupProgressObserver observer() {
    return [this](const BackupProgress& p) {
      lines.push_back(std::string(backup_step_text(p.step)) + " " + std::to_string(p.done) + "/" +
                      std::to_string(p.total));
    };
  }
  // Matches a whole line, counts included, as in "import 1/2".
  bool has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The added space makes the step name match as a whole: "write" finds "write 3/7" but not a step
  // whose name only begins with it.
  bool has_step(const std::string& step) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(step + " "); });
  }
};

// Device A is mostly the one exported and device B the one that previews and imports. Both write
// to one shared backups folder, so a folder name can be used only once within a test.
class BackupSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!world_.ready()) GTEST_SKIP() << "the built-in agent extensions were not built";
  }

  // A's library exported into the backups folder under `name`.
  fs::path export_a(const std::string& name = "from-a") {
    auto receipt = export_backup_snapshot(world_.a_ports(), {world_.backups().string(), name});
    EXPECT_TRUE(receipt.has_value()) << (receipt ? "" : receipt.error().code());
    // The path is returned even when the export failed: EXPECT marks the test as failed but lets
    // it go on.
    return world_.backups() / name;
  }

  // Previews and imports in one go, so the token fits the state B has at that moment. Tests about
  // tokens that no longer fit make the two calls themselves, with a change in between.
  BackupResult<SnapshotApplyResult> import_on_b(const fs::path& folder,
                                                SnapshotBackupProtectionChoice protection,
                                                ProgressLog* log = nullptr) {
    auto prepared = read_backup_snapshot(world_.b_ports(), folder, {});
    // An error of the preview is passed on as if the import had given it, so callers check a
    // single result.
    if (!prepared) return std::unexpected(prepared.error());
    SnapshotBackupImportRequest request{
        folder.string(), {}, *import_confirmation_of(*prepared), std::move(protection)};
    // Without a log an empty observer is passed, and the import runs unobserved.
    return import_backup_snapshot(world_.b_ports(), request,
                                  log ? log->observer() : BackupProgressObserver{});
  }

  static SnapshotBackupProtectionChoice local_backup(const fs::path& parent,
                                                     const std::string& name) {
    return {SnapshotBackupProtectionChoice::LocalBackup{{parent.string(), name}}};
  }
  static SnapshotBackupProtectionChoice direct() {
    return {SnapshotBackupProtectionChoice::DirectOverwrite{}};
  }

  // Computed from the source itself and not read from a preview, so it can be used to check what a
  // preview reports.
  std::string git_source_key() const {
    return *snapshot_format::source_key(persistence::test_support::shared_git_source());
  }
  // The key of the backup's folder source, which B's local-directory provider restores.
  std::string folder_source_key(const PreparedSnapshotImport& prepared) const {
    // The first source of that provider is taken, which is enough while the backup holds one
    // folder source. If there is none, the result is an empty key.
    for (const auto& [key, source] : prepared.target.sources) {
      if (source.object.provider_id == "local-directory") return key;
    }
    return {};
  }

  // Must stay before world_, which is built from its path and has to be destroyed first.
  AgentTempFolder folder_;
  BackupWorld world_{folder_.path()};
};

// Follows one library all the way: exported on A, previewed on B, imported there with a backup of
// B written first, and undone by importing that backup. Later steps lean on values saved by
// earlier ones, above all b_before.
TEST_F(BackupSnapshotTest,
       AnExportedLibraryIsPreviewedAndImportedOnAnotherDeviceAndItsBackupUndoesIt) {
  // Export on A, with its progress.
  ProgressLog exported;
  auto receipt = export_backup_snapshot(world_.a_ports(), {world_.backups().string(), "from-a"},
                                        exported.observer());
  ASSERT_TRUE(receipt.has_value()) << receipt.error().code();
  const fs::path backup = world_.backups() / "from-a";
  const std::string files = std::to_string(receipt->files);
  // The first report comes before anything is counted, hence 0/0. The later steps end with done
  // equal to total, the number of files on the receipt.
  EXPECT_EQ(exported.lines.front(), "capture 0/0");
  EXPECT_TRUE(exported.has("write " + files + "/" + files));
  EXPECT_TRUE(exported.has("verify " + files + "/" + files));
  // A SHA-256 digest has 32 bytes, which makes 64 hex digits.
  EXPECT_EQ(receipt->tree_sha256.size(), 64u);

  // Preview on B: what would change, and the source B cannot restore.
  const std::string b_before = library_digest(world_.b());
  // The digest stands for B's library and is needed again after the undo; the picture serves to
  // show that the preview changes nothing.
  const auto b_picture = picture_of(world_.b());
  ProgressLog previewed;
  auto prepared = read_backup_snapshot(world_.b_ports(), backup, {}, previewed.observer());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().code();
  // The local side of the preview is B as it is now, the target side is A's library, and the size
  // of the target is the one the export's receipt gave.
  EXPECT_EQ(prepared->preview.local_digest, b_before);
  EXPECT_EQ(prepared->preview.target_digest, library_digest(world_.a()));
  EXPECT_EQ(prepared->preview.target_files, receipt->files);
  EXPECT_EQ(prepared->preview.target_bytes, receipt->bytes);
  // Each change becomes "kind action name". The name is the one after the change, or the one
  // before if there is none after, or empty if there is neither, which is why "preferences replace
  // " ends in a space.
  std::set<std::string> changes;
  for (const auto& change : prepared->preview.changes) {
    changes.insert(std::string(import_kind_text(change.kind)) + " " +
                   std::string(import_action_text(change.action)) + " " +
                   change.after_name.value_or(change.before_name.value_or("")));
  }
  // Only asks that these changes are among those found, not that there are no others.
  for (const char* expected :
       {"skill add Code Review", "skill add Writing", "subagent replace Reviewer",
        "source add Team skills", "source add Shared", "preferences replace "}) {
    EXPECT_TRUE(changes.contains(expected)) << expected;
  }
  ASSERT_EQ(prepared->preview.source_problems.size(), 1u);
  // A source whose provider B lacks is reported as a problem and does not stop the preview. The
  // import below goes through with the same problem in its result.
  EXPECT_EQ(prepared->preview.source_problems[0],
            (SourceRestoreProblem{git_source_key(), "git", "provider_not_found"}));
  ASSERT_EQ(prepared->resolutions.size(), 2u);
  // The two sources are resolved differently: the git source is deferred with the reason, the
  // folder source is restored. get_if gives null for the other alternative, so the pointer is
  // checked before use.
  for (const auto& [key, resolution] : prepared->resolutions) {
    if (key == git_source_key()) {
      const auto* deferred = std::get_if<PreparedSourceConfiguration::Deferred>(&resolution.value);
      ASSERT_NE(deferred, nullptr);
      EXPECT_EQ(deferred->code, "provider_not_found");
    } else {
      const auto* restored = std::get_if<RestoredSourceConfiguration>(&resolution.value);
      ASSERT_NE(restored, nullptr);
      // Without a mapping, the folder source is placed under B's own home.
      EXPECT_EQ(restored->locator, (world_.b().home() / "skills").string());
    }
  }
  EXPECT_TRUE(previewed.has("read " + files + "/" + files));
  // The total matches the two resolutions checked above.
  EXPECT_TRUE(previewed.has("prepare 2/2"));
  // Reading and preparing a backup must leave B as it was.
  EXPECT_EQ(picture_of(world_.b()), b_picture);

  // Import with a backup of B first: B's library becomes A's.
  const std::string token = *import_confirmation_of(*prepared);
  ProgressLog imported_log;
  // The token is from the preview of this same backup with no mappings, so the request has to pass
  // none either. B's old state goes to b-before.
  auto imported = import_backup_snapshot(
      world_.b_ports(), {backup.string(), {}, token, local_backup(world_.backups(), "b-before")},
      imported_log.observer());
  ASSERT_TRUE(imported.has_value()) << imported.error().code();
  EXPECT_EQ(imported->target_digest, library_digest(world_.a()));
  EXPECT_EQ(library_digest(world_.b()), library_digest(world_.a()));
  // The import reports the same unrestored source as the preview did, so the user is told nothing
  // new afterwards.
  EXPECT_EQ(imported->source_problems, prepared->preview.source_problems);
  EXPECT_FALSE(imported->cleanup_pending);
  EXPECT_TRUE(imported->device_problems.empty());
  // The receipt holds one of several kinds of protection; null here would mean that B was
  // overwritten without the backup asked for.
  const auto* saved = std::get_if<sync_contracts::SnapshotImportProtectionReceipt::LocalBackup>(
      &imported->protection.protection);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->destination, world_.backups() / "b-before");
  // Both skills are new here: two artifacts written.
  EXPECT_TRUE(imported_log.has("import 1/2"));
  EXPECT_TRUE(imported_log.has("import 2/2"));
  EXPECT_TRUE(imported_log.has_step("write"));
  // The skill appears in the agent's folder as a link and not as a copy.
  EXPECT_TRUE(fs::is_symlink(world_.b().home() / ".claude/skills/Writing"));

  // The backup B wrote first is itself a backup: importing it puts B back as it was.
  auto restored = import_on_b(world_.backups() / "b-before", direct());
  ASSERT_TRUE(restored.has_value()) << restored.error().code();
  // The digest B had before everything began, so the undo is compared with the true starting point
  // and not with the backup's own account of it.
  EXPECT_EQ(library_digest(world_.b()), b_before);
  EXPECT_EQ(restored->target_digest, b_before);
  // symlink_status looks at the link itself. Asking fs::exists for the path would follow the link,
  // and one left dangling would look as if it were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(world_.b().home() / ".claude/skills/Writing")));
  // The digests compare libraries; this looks at the file in the agent's folder, which has to be
  // put back as well.
  EXPECT_NE(read_text(world_.b().home() / ".claude/agents/Reviewer.md").find("old code"),
            std::string::npos);
}

TEST_F(BackupSnapshotTest, TheLocalProjectionIsTheLibraryEncodedAsASnapshot) {
  auto projection = encode_local_projection(world_.a_ports());
  ASSERT_TRUE(projection.has_value()) << projection.error().code();
  // The projection is compared with a snapshot captured and encoded separately, file by file, and
  // then by its digest.
  EXPECT_EQ(*projection,
            *snapshot_format::encode_snapshot(agents_testing::capture_target(world_.a())));
  EXPECT_EQ(snapshot_format::snapshot_digest(*projection), library_digest(world_.a()));
}

// The backup's files are the local projection byte for byte: the export reads the store once
// and keeps what it read, the projection reads every file again.
TEST_F(BackupSnapshotTest, ABackupHoldsExactlyTheLocalProjection) {
  const fs::path backup = export_a();
  auto projection = encode_local_projection(world_.a_ports());
  ASSERT_TRUE(projection.has_value()) << projection.error().code();
  auto read = world_.a_ports().exporter->read_export(backup);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  // The export keeps its files under "snapshot" with the manifest beside them. What is read back
  // equals the projection, so the manifest is not part of it.
  EXPECT_EQ(*read, *projection);
}

TEST_F(BackupSnapshotTest, ADirectOverwriteWritesNoFolderAndSaysSo) {
  const fs::path backup = export_a();
  // Listed after the export, so A's backup is in both lists and only a folder added by the import
  // would make them differ.
  const auto before = names_in(world_.backups());
  auto imported = import_on_b(backup, direct());
  ASSERT_TRUE(imported.has_value()) << imported.error().code();
  EXPECT_TRUE(
      std::holds_alternative<sync_contracts::SnapshotImportProtectionReceipt::DirectOverwrite>(
          imported->protection.protection));
  EXPECT_EQ(library_digest(world_.b()), library_digest(world_.a()));
  EXPECT_EQ(names_in(world_.backups()), before);
}

// The token stands for one preview: this backup, these mappings and this state of B. Changing one
// of them at a time has to turn the import away before it changes anything.
TEST_F(BackupSnapshotTest, AnImportGoesOnOnlyWithTheTokenOfThePreviewOfTheCurrentState) {
  const fs::path backup = export_a();
  auto prepared = read_backup_snapshot(world_.b_ports(), backup, {});
  ASSERT_TRUE(prepared.has_value());
  const std::string token = *import_confirmation_of(*prepared);

  // Varies the token alone; backup, mappings and protection stay the same in each attempt.
  auto attempt = [&](const std::string& confirmation) {
    return import_backup_snapshot(world_.b_ports(), {backup.string(), {}, confirmation, direct()});
  };
  const auto before = picture_of(world_.b());
  // The first token has the right length and the wrong value, the second is the right one cut from
  // 64 to 63 characters. A matching beginning is not enough.
  EXPECT_EQ(code_of(attempt(std::string(64, '0')).error()), "confirmation_required");
  EXPECT_EQ(code_of(attempt(token.substr(0, 63)).error()), "confirmation_required");
  // A mapping the preview did not have changes the token as well.
  auto mapped = import_backup_snapshot(
      world_.b_ports(),
      {backup.string(),
       {{folder_source_key(*prepared), (world_.b().home() / "work/team").string()}},
       token,
       direct()});
  EXPECT_EQ(code_of(mapped.error()), "confirmation_required");

  // B changes after the preview: its token no longer stands.
  agents_testing::exec(world_.b(),
                       "UPDATE subagents SET description='Changed' WHERE id='b-reviewer'");
  const auto changed = picture_of(world_.b());
  // Makes sure that the picture notices the edit. If it did not, the comparison after the refused
  // import would prove nothing.
  EXPECT_NE(changed, before);
  EXPECT_EQ(code_of(attempt(token).error()), "confirmation_required");
  EXPECT_EQ(picture_of(world_.b()), changed);
  // No mutation row was recorded for the refused imports either.
  EXPECT_EQ(agents_testing::query_count(world_.b(), "SELECT COUNT(*) FROM mutations"), 0);
}

// The import reads the backup again: one that is still a sound backup, but no longer the one
// previewed, does not stand for the token either, and nothing changes.
TEST_F(BackupSnapshotTest, ABackupChangedAfterItsPreviewIsNotImported) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
  };
  // Both changes leave a backup that can still be read, so the token is the only thing that can
  // hold the import off.
  const std::vector<Case> cases = {
      {"one content file's bytes, listed again in the manifest",
       [](const fs::path& f) {
         auto m = host_services::parse_export_manifest(read_text(f / "export.json")).value();
         const auto listed = std::find_if(m.files.begin(), m.files.end(), [](const auto& file) {
           return file.first.ends_with("/content/SKILL.md");
         });
         // ASSERT needs a function without a return value, which this lambda is. When it fails, it
         // leaves the lambda and not the whole test.
         ASSERT_NE(listed, m.files.end());
         const std::string text = read_text(f / "snapshot" / listed->first) + "\nChanged.\n";
         write_text(f / "snapshot" / listed->first, text);
         // Size and digest are brought in line with the new text. With the old entry the read
         // would end in a checksum error, and the token would never be compared.
         listed->second.bytes = text.size();
         listed->second.sha256 = base::sha256_hex(text);
         write_text(f / "export.json", host_services::export_manifest_text(m).value());
       }},
      {"another library's backup in its place",
       [this](const fs::path& f) {
         auto other =
             export_backup_snapshot(world_.b_ports(), {world_.backups().string(), "other"});
         ASSERT_TRUE(other.has_value()) << other.error().code();
         // The old folder has to go first, since a rename cannot replace a folder that is not
         // empty. The path in the import request stays the same while its content becomes B's
         // library.
         fs::remove_all(f);
         fs::rename(world_.backups() / "other", f);
       }},
  };
  const auto before = picture_of(world_.b());
  int index = 0;
  for (const auto& c : cases) {
    // A new name for each case, because an export to a folder that is already there is refused.
    const fs::path backup = export_a("changed-" + std::to_string(index++));
    auto prepared = read_backup_snapshot(world_.b_ports(), backup, {});
    ASSERT_TRUE(prepared.has_value()) << c.name;
    const std::string token = *import_confirmation_of(*prepared);
    c.change(backup);
    // Shows that the changed backup still reads well and now leads to another target, so the
    // refusal below is not about a damaged folder.
    auto changed = read_backup_snapshot(world_.b_ports(), backup, {});
    ASSERT_TRUE(changed.has_value()) << c.name;
    EXPECT_NE(changed->preview.target_digest, prepared->preview.target_digest) << c.name;
    auto imported =
        import_backup_snapshot(world_.b_ports(), {backup.string(), {}, token, direct()});
    ASSERT_FALSE(imported.has_value()) << c.name;
    EXPECT_EQ(code_of(imported.error()), "confirmation_required") << c.name;
  }
  EXPECT_EQ(picture_of(world_.b()), before);
  EXPECT_EQ(agents_testing::query_count(world_.b(), "SELECT COUNT(*) FROM mutations"), 0);
}

// A backup read again with the manifest of the read before is not digested again; each of two
// backups read in turn is still previewed and imported as itself.
TEST_F(BackupSnapshotTest, TwoBackupsReadInTurnAreEachPreviewedAndImportedAsThemselves) {
  const fs::path one = export_a("one");
  auto exported = export_backup_snapshot(world_.b_ports(), {world_.backups().string(), "two"});
  ASSERT_TRUE(exported.has_value()) << exported.error().code();
  const fs::path two = world_.backups() / "two";

  // The order matters: the third read follows that of a different backup, the fourth follows a
  // read of the same one. Both must give the preview of the first read.
  auto first = read_backup_snapshot(world_.b_ports(), one, {});
  auto other = read_backup_snapshot(world_.b_ports(), two, {});
  auto again = read_backup_snapshot(world_.b_ports(), one, {});
  auto once_more = read_backup_snapshot(world_.b_ports(), one, {});
  ASSERT_TRUE(first && other && again && once_more);
  EXPECT_NE(other->preview.target_digest, first->preview.target_digest);
  // The second backup is B's own library, so its target is what B already has.
  EXPECT_EQ(other->preview.target_digest, other->preview.local_digest);
  EXPECT_EQ(again->preview, first->preview);
  EXPECT_EQ(once_more->preview, first->preview);

  // Taken from the last of the four reads, so a token from a repeated read has to be good for an
  // import as well.
  const std::string token = *import_confirmation_of(*once_more);
  auto imported = import_backup_snapshot(world_.b_ports(), {one.string(), {}, token, direct()});
  ASSERT_TRUE(imported.has_value()) << code_of(imported.error());
  // B's library is now the first backup's snapshot.
  auto after = read_backup_snapshot(world_.b_ports(), one, {});
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->preview.local_digest, first->preview.target_digest);
  // Once B equals the backup, a preview of it finds nothing to change.
  EXPECT_TRUE(after->preview.changes.empty());
}

TEST_F(BackupSnapshotTest, APreviewRefusesAMappingForASourceTheBackupLacks) {
  const fs::path backup = export_a();
  // No source has a key of 64 f's. The mapping is not ignored: the whole preview is refused.
  auto prepared = read_backup_snapshot(world_.b_ports(), backup, {{std::string(64, 'f'), "x"}});
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(code_of(prepared.error()), "snapshot_source_mapping_invalid");

  // A mapping of a source it has reaches that source's provider.
  const std::string local_key =
      folder_source_key(*read_backup_snapshot(world_.b_ports(), backup, {}));
  auto mapped = read_backup_snapshot(world_.b_ports(), backup,
                                     {{local_key, (world_.b().home() / "work/team").string()}});
  ASSERT_TRUE(mapped.has_value()) << mapped.error().code();
  // The mapped folder takes the place of the one under B's home that is chosen without a mapping.
  EXPECT_EQ(std::get<RestoredSourceConfiguration>(mapped->resolutions.at(local_key).value).locator,
            (world_.b().home() / "work/team").string());
}

// The import needs the provider's operation lock. While another holder has it the import is
// refused, and it works again once the lock is free.
TEST_F(BackupSnapshotTest, SourcesBeingChangedOnThisDeviceHoldTheImportOff) {
  const fs::path backup = export_a();
  auto prepared = read_backup_snapshot(world_.b_ports(), backup, {});
  ASSERT_TRUE(prepared.has_value());
  const auto before = picture_of(world_.b());
  {
    // A source operation of the local folders' provider runs, in this process or another.
    auto busy = platform::acquire_file_lock(world_.b_guards().lock_path("local-directory"),
                                            std::chrono::milliseconds(0));
    // The lock was asked for with a wait of zero, so if it could not be had at once the test ends
    // here.
    ASSERT_TRUE(busy.has_value());
    auto refused = import_backup_snapshot(
        world_.b_ports(), {backup.string(), {}, *import_confirmation_of(*prepared), direct()});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(code_of(refused.error()), "snapshot_import_source_operations_unavailable");
    EXPECT_EQ(picture_of(world_.b()), before);
  }
  // The lock was released with busy at the end of the block. B has not changed in between, so the
  // same preview still gives a good token.
  auto imported = import_backup_snapshot(
      world_.b_ports(), {backup.string(), {}, *import_confirmation_of(*prepared), direct()});
  ASSERT_TRUE(imported.has_value()) << imported.error().code();
}

// Where a backup may not be written, on export and as the protection of an import.
TEST_F(BackupSnapshotTest, BackupFoldersInsideWhatTheLibraryManagesOrAlreadyThereAreRefused) {
  const AgentDevice& a = world_.a();
  const fs::path skills = a.home() / ".claude/skills";
  // Made in advance, so the link has a target and the check for an empty folder at the end has
  // something to look at.
  fs::create_directories(skills);
  fs::create_directory_symlink(skills, world_.backups() / "to-skills");
  fs::create_directory_symlink(a.data(), world_.backups() / "to-data");
  fs::create_directories(world_.backups() / "taken");
  // Stands for a file of the user's own; its text is read again below to show that it was not
  // touched.
  write_text(world_.backups() / "taken/notes.txt", "mine\n");
  fs::create_directories(world_.backups() / "empty");
  struct Case {
    std::string name;
    SnapshotBackupFolder folder;
    std::string code;
  };
  // Three kinds of refusal. The same link gives two of them: as the parent it leads into a managed
  // folder, as the name it is something already there. The .claude folder exists too, yet is
  // refused as managed, because it contains the skills folder. The dot-dot path counts on A's home
  // being at a/home beside the backups folder.
  const std::vector<Case> cases = {
      {"inside the data folder",
       {a.data().string(), "backup"},
       "snapshot_export_destination_managed"},
      {"inside the content store",
       {a.store().content_root().string(), "backup"},
       "snapshot_export_destination_managed"},
      {"inside an agent's skills folder",
       {skills.string(), "backup"},
       "snapshot_export_destination_managed"},
      {"through a link into the agent's folder",
       {(world_.backups() / "to-skills").string(), "b"},
       "snapshot_export_destination_managed"},
      {"through a link into the data folder",
       {(world_.backups() / "to-data").string(), "b"},
       "snapshot_export_destination_managed"},
      {"through dot-dot into the agent's folder",
       {(world_.backups() / ".." / "a" / "home" / ".claude" / "skills").string(), "b"},
       "snapshot_export_destination_managed"},
      {"above the home's agent folders",
       {a.home().string(), ".claude"},
       "snapshot_export_destination_managed"},
      {"a folder with the user's files",
       {world_.backups().string(), "taken"},
       "snapshot_export_destination_exists"},
      {"an empty folder",
       {world_.backups().string(), "empty"},
       "snapshot_export_destination_exists"},
      {"a link as the name",
       {world_.backups().string(), "to-skills"},
       "snapshot_export_destination_exists"},
      {"a name with a slash", {world_.backups().string(), "a/b"}, "snapshot_backup_folder_invalid"},
      {"a name of two dots", {world_.backups().string(), ".."}, "snapshot_backup_folder_invalid"},
      {"a name with a backslash",
       {world_.backups().string(), "a\\b"},
       "snapshot_backup_folder_invalid"},
  };
  const auto a_before = picture_of(a);
  for (const auto& c : cases) {
    auto receipt = export_backup_snapshot(world_.a_ports(), c.folder);
    ASSERT_FALSE(receipt.has_value()) << c.name;
    EXPECT_EQ(code_of(receipt.error()), c.code) << c.name;
  }
  // One comparison after the loop covers all the refused exports.
  EXPECT_EQ(picture_of(a), a_before);
  EXPECT_EQ(read_text(world_.backups() / "taken/notes.txt"), "mine\n");
  EXPECT_TRUE(fs::is_empty(world_.backups() / "empty"));
  EXPECT_TRUE(fs::is_empty(skills));

  // As the protection of an import, the same refusal comes before anything is imported.
  const fs::path backup = export_a();
  const auto b_before = picture_of(world_.b());
  auto imported = import_on_b(backup, local_backup(world_.backups(), "taken"));
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(code_of(imported.error()), "snapshot_export_destination_exists");
  // B's own agent folders are managed for B's ports just as A's are for A's.
  imported = import_on_b(backup, local_backup(world_.b().home() / ".claude/agents", "x"));
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(code_of(imported.error()), "snapshot_export_destination_managed");
  // The protection is written before the library is touched, so when it is refused B stays as it
  // was.
  EXPECT_EQ(picture_of(world_.b()), b_before);
  EXPECT_EQ(agents_testing::query_count(world_.b(), "SELECT COUNT(*) FROM mutations"), 0);
}

// A backup folder is outside input: whatever was done to it, the preview refuses it, naming no
// more than that the backup is invalid, and nothing on the device changes.
TEST_F(BackupSnapshotTest, ADamagedOrForeignBackupFolderIsRefusedAndNothingChanges) {
  // The two helpers read and rewrite only the manifest, so a case can make it disagree with the
  // files on disk.
  const auto manifest_of = [](const fs::path& folder) {
    return host_services::parse_export_manifest(read_text(folder / "export.json")).value();
  };
  const auto write_manifest = [](const fs::path& folder, const host_services::ExportManifest& m) {
    write_text(folder / "export.json", host_services::export_manifest_text(m).value());
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string reason;
  };
  // The reason is what the exporter says when it reads the folder. The preview and the import turn
  // each of them into the same code.
  const std::vector<Case> cases = {
      {"a manifest listing more bytes than a snapshot holds",
       [&](const fs::path& f) {
         auto m = manifest_of(f);
         // One byte more than 256 MiB (268,435,456), listed for a single file. The real file is
         // far smaller, yet the reason given is the size, so the listed total is judged before the
         // file is compared.
         m.files.begin()->second.bytes = 268'435'457;
         write_manifest(f, m);
       },
       "export_size_overflow"},
      {"a manifest listing more entries than a snapshot holds",
       [&](const fs::path& f) {
         auto m = manifest_of(f);
         // With these the manifest lists at least 100,001 entries, whatever it held before. They
         // have no files on disk, but the count is refused before that comes up.
         for (int i = 0; i < 100'001; ++i) {
           m.files.emplace("library/x" + std::to_string(i),
                           host_services::ExportFile{false, 0, std::string(64, '0')});
         }
         write_manifest(f, m);
       },
       "export_size_overflow"},
      {"a file edited by hand",
       [](const fs::path& f) {
         const fs::path file = f / "snapshot/settings/preferences.json";
         std::string text = read_text(file);
         // Swaps the last character but one for a different bracket: '}' becomes ']', anything
         // else becomes '}'. The byte always changes and the size never does, so only the checksum
         // can tell.
         text[text.size() - 2] = text[text.size() - 2] == '}' ? ']' : '}';
         write_text(file, text);
       },
       "export_checksum_mismatch"},
      {"a file the manifest does not list",
       [](const fs::path& f) { write_text(f / "snapshot/library/notes.txt", "x"); },
       "unlisted_export_file"},
      {"a listed file replaced by a link",
       [](const fs::path& f) {
         const fs::path file = f / "snapshot/repository.json";
         fs::rename(file, f / "../elsewhere.json");
         // The link leads to the very bytes that were listed, so the checksum would match. It is
         // the link itself that is refused.
         fs::create_symlink(f / "../elsewhere.json", file);
       },
       "unsafe_export_entry"},
      {"a folder replaced by a link",
       [](const fs::path& f) {
         fs::rename(f / "snapshot/library", f / "../library-elsewhere");
         // The same with a folder: each file below it can still be reached and is unchanged.
         fs::create_directory_symlink(f / "../library-elsewhere", f / "snapshot/library");
       },
       "unsafe_export_entry"},
      {"a link where nothing is listed",
       [](const fs::path& f) { fs::create_symlink("/etc/passwd", f / "snapshot/passwd"); },
       "unsafe_export_entry"},
      {"the manifest a link",
       [](const fs::path& f) {
         fs::rename(f / "export.json", f / "../export-elsewhere.json");
         fs::create_symlink(f / "../export-elsewhere.json", f / "export.json");
       },
       "unsafe_export_entry"},
  };
  const auto before = picture_of(world_.b());
  int index = 0;
  for (const auto& c : cases) {
    // Each case damages a new export, so no case sees the damage of another.
    const fs::path backup = export_a("damaged-" + std::to_string(index++));
    c.damage(backup);
    // The exporter's own reason, for the record; the engine's code says no more than invalid.
    auto read = world_.b_ports().exporter->read_export(backup);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().text(), c.reason) << c.name;
    auto prepared = read_backup_snapshot(world_.b_ports(), backup, {});
    ASSERT_FALSE(prepared.has_value()) << c.name;
    EXPECT_EQ(code_of(prepared.error()), "snapshot_backup_invalid") << c.name;
    // A backup that cannot be previewed has no token, so 64 zeros are passed. The backup is read
    // before the token is compared, which is why the code is not "confirmation_required".
    auto imported = import_backup_snapshot(world_.b_ports(),
                                           {backup.string(), {}, std::string(64, '0'), direct()});
    ASSERT_FALSE(imported.has_value()) << c.name;
    EXPECT_EQ(code_of(imported.error()), "snapshot_backup_invalid") << c.name;
  }
  // The backup folder itself a link.
  const fs::path real = export_a("real");
  // The link leads to an undamaged export, which leaves the link as the reason for the refusal.
  fs::create_directory_symlink(real, world_.backups() / "linked");
  EXPECT_EQ(
      code_of(read_backup_snapshot(world_.b_ports(), world_.backups() / "linked", {}).error()),
      "snapshot_backup_invalid");
  // Files that are no snapshot, listed and checked.
  const fs::path foreign = export_a("foreign");
  write_text(foreign / "snapshot/stray.txt", "x");
  auto m = manifest_of(foreign);
  // The entry gives the true size and digest of the one byte written, so the file agrees with the
  // manifest. What refuses it is that a snapshot has no place for it.
  m.files.emplace("stray.txt", host_services::ExportFile{false, 1, base::sha256_hex("x")});
  write_manifest(foreign, m);
  EXPECT_EQ(code_of(read_backup_snapshot(world_.b_ports(), foreign, {}).error()),
            "snapshot_backup_invalid");
  // No folder at all.
  EXPECT_EQ(
      code_of(read_backup_snapshot(world_.b_ports(), world_.backups() / "missing", {}).error()),
      "snapshot_backup_storage_unavailable");
  // Taken before the first case, so this covers each refused preview and import in this test.
  EXPECT_EQ(picture_of(world_.b()), before);
  EXPECT_EQ(agents_testing::query_count(world_.b(), "SELECT COUNT(*) FROM mutations"), 0);
}

}  // namespace backup_snapshot_test
}  // namespace corvane::membership_sync
