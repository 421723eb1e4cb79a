/*
 * Exercises the folder exporter on real temporary directories: writing a snapshot map to disk,
 * reading it back, and refusing bad destinations or damaged folders. The fixture makes a small
 * encoded snapshot and an empty root for each test; most tests export below that root, alter
 * something on disk, and then compare the error text or kind with an expected one. Changes that
 * must happen in the middle of an export or a read are made from observer and progress callbacks,
 * which the exporter calls at known steps. Larger generated snapshots bring in the threaded paths,
 * whose results are compared with an expected tree or with a read on one thread. Listing the root
 * after a refusal shows whether a staging folder or partial destination was left.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/host_services/account/export_manifest_records.hpp"
#include "corvane/host_services/private_files.hpp"
#include "corvane/host_services/snapshot_directory/snapshot_exporter.hpp"
#include "corvane/platform/testing/permissions_bind.hpp"
#include "corvane/snapshot_format/portable_snapshot.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"

namespace corvane::host_services {
namespace export_folder_test {

namespace fs = std::filesystem;
using Kind = SnapshotExportError::Kind;

// Builds the smallest useful input: one skill with a plain file and an executable one, so both
// values of the flag pass through the manifest. A gtest ASSERT cannot be used in a function that
// returns a value, so an encoding failure is recorded with EXPECT and an empty map is returned;
// SetUp then stops on the empty map.
SnapshotFiles demo_snapshot() {
  snapshot_format::PortableSnapshot snapshot;
  snapshot_format::PortableSkill skill;
  skill.object.name = "Demo";
  skill.content.emplace("SKILL.md",
                        snapshot_format::SnapshotFile{"---\ndescription: Demo\n---\n", false});
  skill.content.emplace("scripts/run.sh",
                        snapshot_format::SnapshotFile{"#!/bin/sh\necho demo\n", true});
  snapshot.skills.emplace(content_contracts::name_key("Demo"), std::move(skill));
  auto files = snapshot_format::encode_snapshot(snapshot);
  EXPECT_TRUE(files) << (files ? "" : files.error().text());
  return files.value_or(SnapshotFiles{});
}

// Reads in binary mode, so line endings and stray bytes come back unchanged. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the content in place: an existing file keeps its identity and permissions, and a link
// is followed. The temporary stream closes at the end of the statement, so the bytes are on the
// file before the caller's next step.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Lists one level without descending. Hidden names are included, so a leftover staging folder such
// as ".snapshot-export-AbC123" shows up in comparisons. The set makes the order of the directory
// listing irrelevant, and a folder that cannot be opened throws.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Turns either outcome into one string, so a table can compare success and failure with a single
// EXPECT_EQ. The parentheses keep the success marker apart from the error texts expected in these
// tests.
std::string text_of(const std::expected<SnapshotFiles, SnapshotExportError>& result) {
  return result ? "(read)" : result.error().text();
}

class ExportFolderTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so tests may use dir_ and files_
  // without checking them.
  void SetUp() override {
    auto made = TempDirectory::create();
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
    files_ = demo_snapshot();
    ASSERT_FALSE(files_.empty());
  }

  // Valid only once SetUp has filled dir_. It starts empty in each test, which is why tests can
  // compare its complete listing.
  fs::path root() const { return dir_->path(); }

  // An export folder written by the exporter, for the reading tests to damage.
  fs::path exported(const std::string& name = "backup") {
    // Writes whatever files_ holds at the time of the call, so a test that wants another snapshot
    // must assign files_ first. Each call in one test needs its own name, because an existing
    // destination is refused.
    auto receipt = exporter_.export_snapshot(root() / name, files_, {});
    EXPECT_TRUE(receipt) << (receipt ? "" : receipt.error().text());
    return root() / name;
  }

  // Parses the manifest, applies the edit and writes it back with the exporter's own writer, so
  // the result is well-formed text with altered values. An edit the writer cannot express makes
  // value() throw. A failed ASSERT returns from this helper only, not from the calling test.
  void edit_manifest(const fs::path& folder, const std::function<void(ExportManifest&)>& edit) {
    auto manifest = parse_export_manifest(read_text(folder / "export.json"));
    ASSERT_TRUE(manifest);
    edit(*manifest);
    write_text(folder / "export.json", export_manifest_text(*manifest).value());
  }

  // Optional because creating the directory can fail and is done in SetUp, not in the constructor.
  std::optional<TempDirectory> dir_;
  SnapshotFiles files_;
  // Has no observer. Tests that need hooks construct their own exporter with one.
  FolderSnapshotExporter exporter_;
};

TEST(ExportManifestTextTest, IsIndentedInDeclarationOrderWithOneFinalLineFeed) {
  ExportManifest manifest;
  manifest.format_version = 1;
  // Inserted before "a/x" although it is expected after it, so the check covers ordering by path.
  // The quotes in the name also check that keys are escaped.
  manifest.files.emplace("b \"q\"", ExportFile{true, 3, std::string(64, 'b')});
  manifest.files.emplace("a/x", ExportFile{false, 0, std::string(64, 'a')});
  const std::string a = std::string(64, 'a');
  const std::string b = std::string(64, 'b');
  EXPECT_EQ(export_manifest_text(manifest).value(),
            "{\n  \"formatVersion\": 1,\n  \"files\": {\n    \"a/x\": {\n"
            "      \"executable\": false,\n      \"bytes\": 0,\n      \"sha256\": \"" +
                a +
                "\"\n    },\n    \"b \\\"q\\\"\": {\n      \"executable\": true,\n"
                "      \"bytes\": 3,\n      \"sha256\": \"" +
                b + "\"\n    }\n  }\n}\n");
  // The compact form has the same order of keys but no whitespace and no final line feed. Its
  // exact bytes matter because the receipt's tree digest is computed over them.
  EXPECT_EQ(export_manifest_compact_text(manifest).value(),
            "{\"formatVersion\":1,\"files\":{\"a/x\":{\"executable\":false,\"bytes\":0,"
            "\"sha256\":\"" +
                a + "\"},\"b \\\"q\\\"\":{\"executable\":true,\"bytes\":3,\"sha256\":\"" + b +
                "\"}}}");
  // An empty listing stays on one line as "{}" instead of opening an indented block.
  EXPECT_EQ(export_manifest_text(ExportManifest{1, {}}).value(),
            "{\n  \"formatVersion\": 1,\n  \"files\": {}\n}\n");
  // What the writer produces, the reader takes back.
  EXPECT_EQ(parse_export_manifest(*export_manifest_text(manifest)).value(), manifest);
  // A lone 0xff byte is not valid UTF-8, so the writer has to report an error. This comes last
  // because the manifest cannot be written once it holds such a name.
  manifest.files.emplace(std::string("\xff"), ExportFile{});
  EXPECT_FALSE(export_manifest_text(manifest));
}

TEST_F(ExportFolderTest, ExportThenReadGivesTheSameSnapshotAndAReceiptOfTheManifest) {
  auto receipt = exporter_.export_snapshot(root() / "backup", files_, {});
  ASSERT_TRUE(receipt) << receipt.error().text();
  const fs::path folder = root() / "backup";
  // Comparing whole sets checks both that the expected names exist and that nothing else does. The
  // next check does the same for the root, where a forgotten staging folder would appear.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"export.json", "snapshot"}));
  EXPECT_EQ(names_in(root()), std::set<std::string>{"backup"});

  std::uint64_t bytes = 0;
  for (const auto& [path, file] : files_) bytes += file.bytes.size();
  const ExportManifest manifest = build_export_manifest(files_);
  EXPECT_EQ(receipt->files, files_.size());
  EXPECT_EQ(receipt->bytes, bytes);
  // The digest covers the compact text, while export.json holds the indented one, so hashing the
  // file on disk would give a different value.
  EXPECT_EQ(receipt->tree_sha256, base::sha256_hex(export_manifest_compact_text(manifest).value()));
  EXPECT_EQ(read_text(folder / "export.json"), export_manifest_text(manifest).value());

  // The flag is in the manifest only; the written file is an ordinary one.
  const std::string script = "library/skills/" + std::string(content_contracts::name_key("Demo")) +
                             "/content/scripts/run.sh";
  ASSERT_TRUE(files_.at(script).executable);
  // The source entry is marked executable, yet the written file must not carry the owner's execute
  // bit. The flag can then be restored from the manifest alone, which the full comparison after
  // the read confirms.
  EXPECT_EQ(fs::status(folder / "snapshot" / script).permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_NE(read_text(folder / "export.json").find("\"executable\": true"), std::string::npos);

  auto read = exporter_.read_export(folder);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, files_);

  // The digest depends on the files only, not on where or when they were written.
  auto again = exporter_.export_snapshot(root() / "second", files_, {});
  ASSERT_TRUE(again);
  // Compares the whole receipt, so neither the file count, the byte total nor the digest may
  // depend on the name of the destination folder.
  EXPECT_EQ(*again, *receipt);
}

TEST_F(ExportFolderTest, AFileMapThatIsNotASnapshotIsRefusedBeforeAnythingIsWritten) {
  SnapshotFiles broken = files_;
  // One path the snapshot format does not know is enough to make the whole map invalid. The empty
  // root afterwards shows that neither a destination nor a staging folder remains.
  broken.emplace("stray.txt", snapshot_format::SnapshotFile{"x", false});
  auto receipt = exporter_.export_snapshot(root() / "backup", broken, {});
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().kind(), Kind::Snapshot);
  EXPECT_TRUE(names_in(root()).empty());
}

TEST_F(ExportFolderTest, DestinationsThatCannotBeCreatedAreRefusedAndNothingIsLeft) {
  fs::create_directory(root() / "empty");
  write_text(root() / "file", "x");
  // The target "nowhere" is not created, so the link dangles. Its name still counts as taken: a
  // check that followed the link would see nothing there and go on.
  fs::create_symlink(root() / "nowhere", root() / "dangling");
  struct Case {
    fs::path destination;
    std::string expected;
  };
  // The cases fall into three groups. A path with no usable final name is invalid, even where it
  // resolves to an existing folder as "empty/.." does. A name that is taken by a folder, file or
  // link exists already. A parent that is missing or is a regular file gives a storage error, so
  // the exporter does not create parents.
  const std::vector<Case> cases = {
      {"/", "invalid_export_destination"},
      {"", "invalid_export_destination"},
      {root() / "empty" / "..", "invalid_export_destination"},
      {root() / "empty", "export_destination_exists"},
      {root() / "file", "export_destination_exists"},
      {root() / "dangling", "export_destination_exists"},
      {root() / "missing" / "backup", "export_storage_unavailable"},
      {root() / "file" / "backup", "export_storage_unavailable"},
  };
  // Taken after the setup above and compared after each case, so an entry left behind is reported
  // with the destination that caused it.
  const std::set<std::string> before = names_in(root());
  for (const auto& c : cases) {
    auto receipt = exporter_.export_snapshot(c.destination, files_, {});
    ASSERT_FALSE(receipt) << c.destination;
    EXPECT_EQ(receipt.error().text(), c.expected) << c.destination;
    EXPECT_EQ(names_in(root()), before) << c.destination;
    EXPECT_TRUE(names_in(root() / "empty").empty());
  }
}

// "x/." and "x/./" name the folder x, as every path does whose last components are "."; a path
// made only of "." and separators names no folder to create.
TEST_F(ExportFolderTest, TrailingDotComponentsNameTheFolderBeforeThem) {
  fs::create_directory(root() / "empty");
  struct Case {
    std::string destination;
    std::string expected;  // "" for an export written at root()/fresh
  };
  const std::vector<Case> cases = {
      {root().native() + "/fresh/.", ""},
      {root().native() + "/fresh/.//./", ""},
      {root().native() + "/empty/.", "export_destination_exists"},
      {".", "invalid_export_destination"},
      {"./", "invalid_export_destination"},
      {"/.", "invalid_export_destination"},
      {root().native() + "/empty/./..", "invalid_export_destination"},
  };
  // Only the accepted spellings go past the continue. Their export must appear as "fresh" beside
  // "empty", with no extra entry for the dots.
  for (const auto& c : cases) {
    auto receipt = exporter_.export_snapshot(c.destination, files_, {});
    EXPECT_EQ(receipt ? std::string() : receipt.error().text(), c.expected) << c.destination;
    if (!receipt) continue;
    EXPECT_EQ(names_in(root()), (std::set<std::string>{"empty", "fresh"})) << c.destination;
    auto read = exporter_.read_export(root() / "fresh");
    EXPECT_EQ(text_of(read), "(read)") << c.destination;
    // Frees the name for the next case. Without this the second spelling of "fresh" would be
    // refused as an existing destination.
    fs::remove_all(root() / "fresh");
  }
  EXPECT_TRUE(names_in(root() / "empty").empty());
}

TEST_F(ExportFolderTest, DestinationsOverlappingAProtectedFolderAreRefused) {
  const fs::path library = root() / "library";
  fs::create_directories(library / "skills");
  fs::create_symlink(library, root() / "link-to-library");
  fs::create_directory(root() / "elsewhere");
  struct Case {
    std::string name;
    fs::path destination;
    fs::path protected_folder;
    bool refused;
  };
  // Overlap counts in both directions: the destination may lie inside the protected folder or
  // contain it. Two refused destinations already exist, and the expected kind is still
  // DestinationManaged, so overlap takes precedence over existence. Comparison goes by path
  // component, not by text: "library-backup" starts with "library" but is a separate folder. For
  // "future-home" neither path exists yet, so the missing parts have to be compared by name.
  // "future/backup" and "future/library" are siblings and do not overlap.
  const std::vector<Case> cases = {
      {"inside", library / "skills" / "backup", library, true},
      {"the folder itself", library / "skills", library / "skills", true},
      {"an ancestor", root() / "library", library / "skills" / "deep", true},
      {"through a link", root() / "link-to-library" / "backup", library, true},
      {"spelled with dot-dot", root() / "elsewhere" / ".." / "library" / "backup", library, true},
      {"inside one that does not exist yet", root() / "future" / "backup",
       root() / "future" / "library", false},
      {"its future home", root() / "future-home", root() / "future-home" / "a" / "b", true},
      {"a sibling with a longer name", root() / "library-backup", library, false},
      {"a folder beside it", root() / "elsewhere" / "backup", library, false},
  };
  // The case with "future" as its parent needs that folder to exist, since a missing parent is a
  // storage error. The table above holds only paths, so creating it here, before the loop, is
  // early enough.
  fs::create_directory(root() / "future");
  for (const auto& c : cases) {
    const std::vector<fs::path> protected_folders = {c.protected_folder};
    // Some refused destinations exist beforehand, such as library/skills, so the check is that
    // existence did not change rather than that nothing is there. symlink_status looks at the last
    // name itself and does not follow it.
    const bool existed = fs::exists(fs::symlink_status(c.destination));
    auto receipt = exporter_.export_snapshot(c.destination, files_, protected_folders);
    if (c.refused) {
      ASSERT_FALSE(receipt) << c.name;
      EXPECT_EQ(receipt.error().kind(), Kind::DestinationManaged) << c.name;
      EXPECT_EQ(fs::exists(fs::symlink_status(c.destination)), existed) << c.name;
    } else {
      // gtest evaluates the streamed message only when the check fails, so error() is not called
      // on a successful receipt.
      EXPECT_TRUE(receipt) << c.name << ": " << receipt.error().text();
    }
  }
}

// A backup made inside an earlier one, at any depth, would leave the earlier one unreadable: it is
// refused, and the earlier one still reads back whole.
TEST_F(ExportFolderTest, ADestinationInsideAnEarlierBackupIsRefused) {
  // This export is both the obstacle and the thing to protect. One destination below lies directly
  // in it and the other inside its snapshot folder, so looking at the immediate parent alone would
  // miss the second.
  ASSERT_TRUE(exporter_.export_snapshot(root() / "first", files_, {}));
  fs::create_directory(root() / "first-sibling");
  for (const fs::path& destination :
       {root() / "first" / "second", root() / "first" / "snapshot" / "third"}) {
    auto receipt = exporter_.export_snapshot(destination, files_, {});
    ASSERT_FALSE(receipt) << destination;
    EXPECT_EQ(receipt.error().kind(), Kind::DestinationManaged) << destination;
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination))) << destination;
  }
  // The reader refuses extra entries, so a good read also shows that the refused attempts left
  // nothing inside the earlier backup.
  EXPECT_TRUE(exporter_.read_export(root() / "first"));
  // Beside it is fine, and so is a folder where another program left a file of that name.
  EXPECT_TRUE(exporter_.export_snapshot(root() / "first-sibling" / "second", files_, {}));
  fs::create_directory(root() / "exports");
  // The text "{}" is not a manifest, so the file name alone must not make a folder count as a
  // backup.
  write_text(root() / "exports" / "export.json", "{}");
  EXPECT_TRUE(exporter_.export_snapshot(root() / "exports" / "backup", files_, {}));
}

TEST_F(ExportFolderTest, AProtectedFolderReachedUnderAnotherNameIsFoundByItsIdentity) {
  // A bind mount cannot be made here; a second name of the same folder through a link in the
  // protected path itself has the same effect on the identity comparison of ancestors.
  const fs::path library = root() / "library";
  fs::create_directory(library);
  fs::create_symlink(library, root() / "alias");
  // Here the protected path goes through the link and the destination uses the real name, the
  // reverse of the link case in the overlap table. The two paths share no "library" component, so
  // comparing their spelling would not find the overlap.
  const std::vector<fs::path> protected_folders = {root() / "alias"};
  auto receipt = exporter_.export_snapshot(library / "backup", files_, protected_folders);
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().kind(), Kind::DestinationManaged);
}

// A folder on the way that may be passed through but not listed (0311, as shared folders often
// are) does not stop an export beside protected folders: they are told apart by identity, which
// needs no right to read a folder. Permissions bind only an ordinary user: a child that gives
// up root first where the tests run as root.
TEST_F(ExportFolderTest, AFolderOnTheWayThatCannotBeListedDoesNotStopTheExport) {
  const fs::path library = root() / "library";
  const fs::path locked = root() / "locked";
  const fs::path open = locked / "open";
  fs::create_directories(library);
  fs::create_directories(open);
  // As root, the folders belong to root, so the unprivileged child needs search permission on the
  // temporary root, access to library, and ownership of the folder it writes into. In locked
  // itself, the last digit of 0311 lets it pass through.
  if (test_support::running_as_root()) {
    ASSERT_EQ(::chmod(root().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(library.c_str(), 0755), 0);
    ASSERT_EQ(::chown(open.c_str(), test_support::k_nobody, test_support::k_nobody), 0);
  }
  // Must follow the creation of the folders inside. The owner keeps write and search permission
  // but loses read, so opening a path below works while listing the folder fails. The mode is put
  // back right after the export, before any ASSERT can leave the test.
  ASSERT_EQ(::chmod(locked.c_str(), 0311), 0);
  const std::vector<fs::path> protected_folders = {library};
  // The result has two layers: the outer one is empty when no child could run as an ordinary user,
  // and the inner bool says whether the export worked. Only that bool is returned, so a failure is
  // reported without the exporter's error text.
  const auto exported = test_support::where_permissions_bind(open, [&] {
    return exporter_.export_snapshot(open / "backup", files_, protected_folders).has_value();
  });
  ::chmod(locked.c_str(), 0755);
  ASSERT_TRUE(exported.has_value()) << "no child could run as an ordinary user";
  EXPECT_TRUE(*exported) << "the export failed";
  EXPECT_TRUE(fs::is_regular_file(open / "backup" / "export.json"));
}

TEST_F(ExportFolderTest, ALeftoverStagingFolderOfAnEarlierCrashIsLeftAlone) {
  // Named like a staging folder but not made by this export. The exporter must neither reuse it
  // nor clean it up, and its own staging folder must be gone at the end, so exactly two names
  // remain.
  fs::create_directory(root() / ".snapshot-export-AbC123");
  write_text(root() / ".snapshot-export-AbC123" / "partial", "x");
  ASSERT_TRUE(exporter_.export_snapshot(root() / "backup", files_, {}));
  EXPECT_EQ(names_in(root()), (std::set<std::string>{".snapshot-export-AbC123", "backup"}));
  EXPECT_EQ(read_text(root() / ".snapshot-export-AbC123" / "partial"), "x");
}

TEST_F(ExportFolderTest, AnEmptyFolderAppearingAtTheDestinationIsNeverReplaced) {
  ExportObserver observer;
  // The callback runs just before the final rename, after any earlier look at the destination. A
  // plain POSIX rename would silently replace an empty directory with the staged one, so the
  // exporter needs a rename that refuses an existing target.
  observer.before_step = [](ExportStep step, const fs::path& target) {
    if (step == ExportStep::rename) fs::create_directory(target);
  };
  FolderSnapshotExporter racing(observer);
  auto receipt = racing.export_snapshot(root() / "backup", files_, {});
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().kind(), Kind::DestinationExists);
  // The folder from the callback is still there and empty, and the staging folder has been
  // removed.
  EXPECT_EQ(names_in(root()), std::set<std::string>{"backup"});
  EXPECT_TRUE(names_in(root() / "backup").empty());
}

TEST_F(ExportFolderTest, AParentFolderSwappedWhileTheExportRunsIsNoticed) {
  fs::create_directory(root() / "parent");
  ExportObserver observer;
  // Moves the parent away and puts a new folder at the same path just before the exporter checks
  // it. The path still resolves, so only comparing the folder's identity with the one seen earlier
  // reveals the swap.
  observer.before_step = [&](ExportStep step, const fs::path&) {
    if (step != ExportStep::check_parent) return;
    fs::rename(root() / "parent", root() / "parent.old");
    fs::create_directory(root() / "parent");
  };
  FolderSnapshotExporter racing(observer);
  auto receipt = racing.export_snapshot(root() / "parent" / "backup", files_, {});
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().text(), "export_parent_changed");
  EXPECT_TRUE(names_in(root() / "parent").empty());
}

// One row of the damage table. The callback gets the export folder and the undamaged file map, so
// it can derive altered content from the original; expected is the full error text of the read.
struct ReadCase {
  std::string name;
  std::function<void(const fs::path& folder, const SnapshotFiles& files)> damage;
  std::string expected;
};

// Path relative to the snapshot folder, as the file map and the manifest spell it; callers put
// "snapshot" in front to reach the file on disk.
std::string skill_file(const std::string& name) {
  return "library/skills/" + std::string(content_contracts::name_key("Demo")) + "/content/" + name;
}

TEST_F(ExportFolderTest, EveryDamagedFolderIsRefused) {
  // Takes the edit by value and copies it into the returned function, which runs later, in the
  // loop, when the argument is gone.
  const auto manifest_edit = [this](std::function<void(ExportManifest&)> edit) {
    return
        [this, edit](const fs::path& folder, const SnapshotFiles&) { edit_manifest(folder, edit); };
  };
  // Works on the raw text, for damage that a parsed ExportManifest cannot hold, such as a repeated
  // key, an unknown key or trailing characters.
  const auto text_edit = [](std::function<void(std::string&)> edit) {
    return [edit](const fs::path& folder, const SnapshotFiles&) {
      std::string text = read_text(folder / "export.json");
      edit(text);
      write_text(folder / "export.json", text);
    };
  };
  const std::vector<ReadCase> cases = {
      {"a third entry in the folder",
       [](const fs::path& f, const SnapshotFiles&) { write_text(f / "desktop.ini", ""); },
       "invalid_export_root"},
      {"no snapshot folder",
       [](const fs::path& f, const SnapshotFiles&) { fs::remove_all(f / "snapshot"); },
       "invalid_export_root"},
      {"the manifest a link",
       [](const fs::path& f, const SnapshotFiles&) {
         // The real manifest moves out of the folder and a link to it takes its place. Its content
         // is still correct, so the link itself is the only fault. The two later link cases work
         // the same way on a file and a folder.
         fs::rename(f / "export.json", f / "../real.json");
         fs::create_symlink(f / "../real.json", f / "export.json");
       },
       "unsafe_export_entry"},
      {"the manifest a folder",
       [](const fs::path& f, const SnapshotFiles&) {
         fs::remove(f / "export.json");
         fs::create_directory(f / "export.json");
       },
       "unsafe_export_entry"},
      {"the snapshot a file",
       [](const fs::path& f, const SnapshotFiles&) {
         fs::remove_all(f / "snapshot");
         write_text(f / "snapshot", "");
       },
       "unsafe_export_entry"},
      {"a file a link",
       [](const fs::path& f, const SnapshotFiles&) {
         fs::rename(f / "snapshot/repository.json", f / "../repository.json");
         fs::create_symlink(f / "../repository.json", f / "snapshot/repository.json");
       },
       "unsafe_export_entry"},
      {"a folder a link",
       [](const fs::path& f, const SnapshotFiles&) {
         fs::rename(f / "snapshot/library", f / "../library");
         fs::create_symlink(f / "../library", f / "snapshot/library");
       },
       "unsafe_export_entry"},
      {"a named pipe",
       [](const fs::path& f, const SnapshotFiles&) {
         // Opening a pipe for reading normally waits for a writer, so a reader that opened this
         // entry like a file would hang. It has to be refused by its type.
         ASSERT_EQ(::mkfifo((f / "snapshot/pipe").c_str(), 0600), 0);
       },
       "unsafe_export_entry"},
      {"an unknown manifest key", text_edit([](std::string& t) { t.insert(1, "\"extra\":1,"); }),
       "invalid_export_manifest"},
      {"a path listed twice", text_edit([](std::string& t) {
         // The searched text is 10 characters long, so start is just behind the opening brace of
         // the listing. The next closing brace ends the first entry, and end is one past it.
         // Inserting that piece again with a comma gives the same path twice in a row, which the
         // parser must refuse rather than keep one of them.
         const std::size_t start = t.find("\"files\": {") + 10;
         const std::size_t end = t.find('}', start) + 1;
         t.insert(start, t.substr(start, end - start) + ",");
       }),
       "invalid_export_manifest"},
      {"text after the manifest", text_edit([](std::string& t) { t += "x"; }),
       "invalid_export_manifest"},
      {"format version 2", manifest_edit([](ExportManifest& m) { m.format_version = 2; }),
       "unsupported_export_format"},
      {"a listed path with dot-dot", manifest_edit([](ExportManifest& m) {
         // The size and digest are well-formed, so only the path can be at fault. It is refused as
         // unsafe and not reported as a missing file.
         m.files.emplace("library/../x", ExportFile{false, 0, std::string(64, '0')});
       }),
       "invalid_snapshot: unsafe_path"},
      {"an upper-case digest", manifest_edit([](ExportManifest& m) {
         for (char& c : m.files.begin()->second.sha256) c = static_cast<char>(std::toupper(c));
       }),
       "invalid_export_checksum"},
      {"an empty folder",
       [](const fs::path& f, const SnapshotFiles&) { fs::create_directory(f / "snapshot/extra"); },
       "unlisted_export_directory"},
      {"an unlisted file",
       [](const fs::path& f, const SnapshotFiles&) { write_text(f / "snapshot/notes.txt", "x"); },
       "unlisted_export_file"},
      {"a name differing in letter case",
       [](const fs::path& f, const SnapshotFiles&) {
         // Now a listed name is missing and an unlisted one is present. The expected answer is the
         // unlisted file, so names are compared exactly and that fault is the one reported.
         fs::rename(f / "snapshot/repository.json", f / "snapshot/Repository.json");
       },
       "unlisted_export_file"},
      {"other content of the listed length",
       [](const fs::path& f, const SnapshotFiles& files) {
         std::string text = files.at("repository.json").bytes;
         // Picks a character that differs from the current one: '[' becomes '{' and anything else
         // becomes '['. The length stays as listed, so only the digest can show the change.
         text[0] = text[0] == '[' ? '{' : '[';
         write_text(f / "snapshot/repository.json", text);
       },
       "export_checksum_mismatch"},
      {"one byte more",
       [](const fs::path& f, const SnapshotFiles& files) {
         write_text(f / "snapshot/repository.json", files.at("repository.json").bytes.str() + " ");
       },
       "export_checksum_mismatch"},
      {"a listed file missing",
       [](const fs::path& f, const SnapshotFiles&) {
         fs::remove(f / "snapshot" / skill_file("SKILL.md"));
       },
       "export_file_missing"},
      {"files that are no snapshot",
       [](const fs::path& f, const SnapshotFiles&) {
         write_text(f / "snapshot/stray.txt", "x");
         std::string text = read_text(f / "export.json");
         auto manifest = parse_export_manifest(text).value();
         // The listing is extended with the right size and digest, so disk and manifest agree. The
         // read gets past the folder checks and fails where the files are decoded as a snapshot.
         manifest.files.emplace("stray.txt", ExportFile{false, 1, base::sha256_hex("x")});
         write_text(f / "export.json", export_manifest_text(manifest).value());
       },
       "invalid_snapshot: unknown_snapshot_file"},
      {"a missing folder", [](const fs::path& f, const SnapshotFiles&) { fs::remove_all(f); },
       "export_storage_unavailable"},
      {"a name that is not UTF-8",
       [](const fs::path& f, const SnapshotFiles&) { write_text(f / "snapshot" / "\xff", "x"); },
       "export_storage_unavailable"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // A fresh export for each case, because the damage is permanent and a second fault could hide
    // the first.
    const fs::path folder = exported("case" + std::to_string(index++));
    c.damage(folder, files_);
    EXPECT_EQ(text_of(exporter_.read_export(folder)), c.expected) << c.name;
  }

  const fs::path linked = exported("linked-target");
  // The target is a good export; being reached through a link is enough for the folder itself to
  // be refused.
  fs::create_symlink(linked, root() / "linked");
  EXPECT_EQ(text_of(exporter_.read_export(root() / "linked")), "unsafe_export_entry");
}

// A folder made elsewhere may list anything: what it lists is held to what one snapshot may be
// before a single listed file is opened, so its listing alone cannot make the reader take more
// than a snapshot's worth of memory.
TEST_F(ExportFolderTest, AManifestOverTheSnapshotLimitsIsRefusedBeforeAnyFileIsOpened) {
  const std::string digest(64, '0');
  // Each edit changes the manifest alone, so the listed sizes and paths do not match what is on
  // disk. The expected answer is the size error and not a mismatch or a missing file, which shows
  // that the limits are checked first.
  const std::vector<std::pair<std::string, std::function<void(ExportManifest&)>>> cases = {
      {"one file listed larger than a snapshot",
       [&](ExportManifest& m) { m.files.begin()->second.bytes = 268'435'457; }},
      {"files listed larger than a snapshot together",
       [&](ExportManifest& m) {
         // Neither file exceeds the limit alone: 268'435'456 + 1 is 268'435'457, the value the
         // case above gives to a single file. The total has to be what is checked.
         m.files.begin()->second.bytes = 268'435'456;
         std::next(m.files.begin())->second.bytes = 1;
       }},
      {"a listing whose sum overflows",
       [&](ExportManifest& m) {
         // Two such sizes already add up to more than std::uint64_t can hold. The answer must be
         // the same size error as for an ordinary excess.
         for (auto& [path, file] : m.files) file.bytes = std::numeric_limits<std::uint64_t>::max();
       }},
      {"more entries than a snapshot",
       [&](ExportManifest& m) {
         // The added entries have zero length, so the byte total stays as it was and only the
         // number of entries can be refused.
         for (int i = 0; i < 100'000; ++i) {
           m.files.emplace("x/" + std::to_string(i), ExportFile{false, 0, digest});
         }
       }},
      {"a path of 129 segments",
       [&](ExportManifest& m) {
         std::string path = "x";
         // One segment to begin with and 128 more give 129 segments.
         for (int i = 0; i < 128; ++i) path += "/x";
         m.files.emplace(path, ExportFile{false, 0, digest});
       }},
  };
  int index = 0;
  for (const auto& [name, edit] : cases) {
    const fs::path folder = exported("limits" + std::to_string(index++));
    edit_manifest(folder, edit);
    int opened = 0;
    ExportObserver observer;
    // Counts entries the reader opens below the folder. The manifest must have been read to be
    // refused, so a count of zero means that reading it is not reported and that no listed file
    // was reached.
    observer.entry_opened = [&](int, std::string_view) { ++opened; };
    EXPECT_EQ(text_of(FolderSnapshotExporter(observer).read_export(folder)), "export_size_overflow")
        << name;
    EXPECT_EQ(opened, 0) << name;
  }
}

TEST_F(ExportFolderTest, NothingIsWrittenThatItsReaderWouldRefuse) {
  snapshot_format::PortableSnapshot snapshot;
  snapshot_format::PortableSkill skill;
  skill.object.name = "Deep";
  skill.content.emplace("SKILL.md", snapshot_format::SnapshotFile{"---\n---\n", false});
  std::string deep = "d";
  // Gives 125 segments; the file name and at least four more for library, skills, the key and
  // content bring the path to 130. The encoder accepts this, but the reader test above refuses
  // 129, so the exporter must apply the reader's limit before it writes.
  for (int i = 0; i < 124; ++i) deep += "/d";
  skill.content.emplace(deep + "/file.txt", snapshot_format::SnapshotFile{"x", false});
  snapshot.skills.emplace(content_contracts::name_key("Deep"), std::move(skill));
  auto files = snapshot_format::encode_snapshot(snapshot);
  ASSERT_TRUE(files) << files.error().text();

  auto receipt = exporter_.export_snapshot(root() / "deep", *files, {});
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().text(), "export_size_overflow");
  EXPECT_TRUE(names_in(root()).empty());
}

TEST_F(ExportFolderTest, ExportAndReadTellHowManyFilesAreDone) {
  std::vector<std::string> seen;
  // The phase is used as an index into names, so the array must follow the order of the enum:
  // write, verify, read. For three files an export would record "write 1/3" to "write 3/3", then
  // "verify 1/3" to "verify 3/3".
  const ExportProgress progress = [&](ExportPhase phase, std::uint64_t done, std::uint64_t total) {
    const char* names[] = {"write", "verify", "read"};
    seen.push_back(std::string(names[static_cast<int>(phase)]) + " " + std::to_string(done) + "/" +
                   std::to_string(total));
  };
  ASSERT_TRUE(exporter_.export_snapshot(root() / "backup", files_, {}, progress));
  std::vector<std::string> expected;
  for (const char* phase : {"write", "verify"}) {
    for (std::size_t i = 1; i <= files_.size(); ++i) {
      expected.push_back(std::string(phase) + " " + std::to_string(i) + "/" +
                         std::to_string(files_.size()));
    }
  }
  // Comparing the whole sequence checks that the count rises by one for each file and that
  // verifying begins after the last file is written.
  EXPECT_EQ(seen, expected);

  seen.clear();
  ASSERT_TRUE(exporter_.read_export(root() / "backup", progress));
  ASSERT_EQ(seen.size(), files_.size());
  EXPECT_EQ(seen.back(),
            "read " + std::to_string(files_.size()) + "/" + std::to_string(files_.size()));
}

// The staged copy is read back against the files it was written from: a staged file changed
// after it was written is refused, and nothing is left.
TEST_F(ExportFolderTest, AStagedFileChangedBeforeItIsReadBackIsRefused) {
  struct Case {
    std::string name;
    std::function<std::string(std::string)> change;
  };
  const std::vector<Case> cases = {
      {"other bytes of the same length",
       [](std::string bytes) {
         // Swaps the last byte for a different one whatever it was, so the length is unchanged and
         // only the content can give it away.
         bytes.back() = bytes.back() == 'x' ? 'y' : 'x';
         return bytes;
       }},
      {"one byte more", [](std::string bytes) { return bytes + "x"; }},
  };
  for (const auto& c : cases) {
    const ExportProgress change = [&](ExportPhase phase, std::uint64_t done, std::uint64_t total) {
      // Acts on the last write report, when the staged files are written and their verification
      // has not begun. An earlier change could be overwritten, and a later one could come after
      // the file was checked.
      if (phase != ExportPhase::write || done != total) return;
      // The destination does not exist yet at this point, so the one entry in the root is the
      // staging folder. This finds it without knowing its random name.
      for (const auto& entry : fs::directory_iterator(root())) {
        const fs::path file = entry.path() / "snapshot/repository.json";
        write_text(file, c.change(read_text(file)));
      }
    };
    auto receipt = exporter_.export_snapshot(root() / "backup", files_, {}, change);
    ASSERT_FALSE(receipt) << c.name;
    EXPECT_EQ(receipt.error().text(), "export_checksum_mismatch") << c.name;
    EXPECT_TRUE(names_in(root()).empty()) << c.name;
  }
}

TEST_F(ExportFolderTest, AManifestInAnyLayoutIsReadAndTheFlagsComeFromIt) {
  const fs::path folder = exported();
  std::string text = read_text(folder / "export.json");
  std::string relaid;
  // Replaces each line feed with CR LF and each space with a tab, which JSON treats as whitespace
  // between tokens. The loop does not recognise strings, so it suits only a listing whose paths
  // contain no spaces.
  for (char c : text) {
    if (c == '\n') {
      relaid += "\r\n";
    } else if (c == ' ') {
      relaid += '\t';
    } else {
      relaid += c;
    }
  }
  write_text(folder / "export.json", relaid);
  // An executable bit on disk counts for nothing.
  fs::permissions(folder / "snapshot/repository.json", fs::perms::owner_exec,
                  fs::perm_options::add);
  auto read = exporter_.read_export(folder);
  ASSERT_TRUE(read) << read.error().text();
  // Equality covers the executable flags too, so the execute bit just added on disk must not
  // appear in the result.
  EXPECT_EQ(*read, files_);
}

TEST_F(ExportFolderTest, AnEntryChangedWhileTheFolderIsReadIsNoticed) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& folder, int pass, std::string_view relative)> change;
  };
  // Each change leaves the bytes as they were, so comparing content or digests cannot find it. The
  // reader has to notice it from the file's identity or metadata.
  const std::vector<Case> cases = {
      {"a file changed while it is read",
       [](const fs::path& f, int pass, std::string_view relative) {
         // Removing one permission bit leaves the content and length alone but updates the file's
         // metadata while the first pass has it open.
         if (pass == 1 && relative == "repository.json") {
           fs::permissions(f / "snapshot/repository.json", fs::perms::others_read,
                           fs::perm_options::remove);
         }
       }},
      {"a file replaced between the passes",
       [](const fs::path& f, int pass, std::string_view relative) {
         // The folder "library" is opened in the second pass, when the first has already seen
         // repository.json. The copy has equal bytes but is a different file, and the rename puts
         // it under the old name in one step.
         if (pass == 2 && relative == "library") {
           const fs::path file = f / "snapshot/repository.json";
           fs::copy_file(file, f / "copy");
           fs::rename(f / "copy", file);
         }
       }},
      {"the manifest replaced",
       [](const fs::path& f, int pass, std::string_view relative) {
         // Triggered late, once the second pass has reached repository.json. The manifest was
         // parsed long before, so the reader must look at it again before it returns a result.
         if (pass == 2 && relative == "repository.json") {
           fs::copy_file(f / "export.json", f / "../manifest-copy");
           fs::rename(f / "../manifest-copy", f / "export.json");
         }
       }},
  };
  int index = 0;
  for (const auto& c : cases) {
    const fs::path folder = exported("changed" + std::to_string(index++));
    ExportObserver observer;
    observer.entry_opened = [&](int pass, std::string_view relative) {
      c.change(folder, pass, relative);
    };
    EXPECT_EQ(text_of(FolderSnapshotExporter(observer).read_export(folder)),
              "export_changed_during_read")
        << c.name;
  }
}

// Enough skills for the export to be written and read back on several threads.
SnapshotFiles many_skills(int skills, const std::set<int>& large = {}) {
  snapshot_format::PortableSnapshot snapshot;
  for (int i = 0; i < skills; ++i) {
    snapshot_format::PortableSkill skill;
    skill.object.name = "skill-" + std::to_string(i);
    skill.content.emplace("SKILL.md",
                          snapshot_format::SnapshotFile{"---\ndescription: s\n---\n", false});
    for (int f = 0; f < 5; ++f) {
      const std::size_t size = large.contains(i) && f == 4 ? 100 * 1024 : 50 + i + f;
      skill.content.emplace(
          (f % 2 == 0 ? "docs/" : "scripts/") + std::to_string(f) + ".txt",
          snapshot_format::SnapshotFile{std::string(size, static_cast<char>('a' + f)), f == 1});
    }
    snapshot.skills.emplace(content_contracts::name_key(skill.object.name), std::move(skill));
  }
  auto files = snapshot_format::encode_snapshot(snapshot);
  EXPECT_TRUE(files) << (files ? "" : files.error().text());
  return files.value_or(SnapshotFiles{});
}

// The umask can only be read by setting it, so it is set to zero briefly and put back. It belongs
// to the whole process, so no other thread should be creating files during the call.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Every entry below `folder`, links not followed: its kind, permission bits and a file's bytes.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::file_status status = fs::symlink_status(entry.path());
    const std::string relative = entry.path().lexically_relative(folder).string();
    // The mask is octal but to_string prints decimal, so 0644 appears as 420 and 0755 as 493. The
    // expected tree uses the same form.
    const std::string mode = std::to_string(static_cast<unsigned>(status.permissions()) & 07777);
    if (fs::is_directory(status)) {
      tree[relative] = "folder " + mode;
    } else if (fs::is_regular_file(status)) {
      tree[relative] = "file " + mode + " " + read_text(entry.path());
    } else {
      // Links, pipes and the like get a value that no expected tree contains, so they make the
      // comparison fail.
      tree[relative] = "other";
    }
  }
  return tree;
}

// What a backup of `files` holds: each file 0644 whatever its flag, each folder as made under
// the umask, the manifest.
std::map<std::string, std::string> expected_tree(const SnapshotFiles& files, mode_t umask) {
  std::map<std::string, std::string> tree;
  const std::string folder = "folder " + std::to_string(0777 & ~umask);
  tree["snapshot"] = "folder " + std::to_string(0755 & ~umask);
  tree["export.json"] = "file 420 " + export_manifest_text(build_export_manifest(files)).value();
  for (const auto& [path, file] : files) {
    tree["snapshot/" + path] = "file 420 " + file.bytes.str();
    // Adds each folder on the way to the file: "a/b/c" yields "a" and "a/b". Files in the same
    // folder write the same entry again with the same value.
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      tree["snapshot/" + path.substr(0, slash)] = folder;
    }
  }
  return tree;
}

TEST_F(ExportFolderTest, ALargeExportIsWrittenAsOneThreadWritesItWhateverTheUmask) {
  const SnapshotFiles files = many_skills(150);
  // Guards the premise of the test: a smaller snapshot might not exercise the threaded path.
  ASSERT_GT(files.size(), 1000u);
  for (const mode_t umask : {current_umask(), mode_t{077}}) {
    const fs::path folder = root() / ("umask" + std::to_string(umask));
    // Changed for the export alone, since it affects the whole process. It is restored before the
    // first ASSERT, so a failure cannot leave the altered umask to later tests.
    const mode_t old = ::umask(umask);
    auto receipt = exporter_.export_snapshot(folder, files, {});
    ::umask(old);
    ASSERT_TRUE(receipt) << receipt.error().text();
    EXPECT_EQ(receipt->files, files.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two maps with over a thousand
    // entries each.
    EXPECT_TRUE(tree_of(folder) == expected_tree(files, umask)) << "umask " << umask;
    auto read = exporter_.read_export(folder);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_TRUE(*read == files);
  }
  EXPECT_EQ(names_in(root()).size(), 2u);
}

// A file that cannot be written fails the whole export with the storage error, whichever thread
// meets it and whatever the others were doing, and nothing is left.
TEST_F(ExportFolderTest, AFileThatCannotBeWrittenOnAnyThreadFailsTheWholeExport) {
  struct Case {
    std::string name;
    std::set<int> large;
  };
  // The oversized file moves from the first skill to the last, and then there are two of them, so
  // the failure can arise early, late or in more than one place.
  const std::vector<Case> cases = {
      {"the first skill", {0}},
      {"the last skill", {149}},
      {"skills in the middle and at the end", {70, 149}},
  };
  // A file over the size limit fails its write with EFBIG instead of ending the process.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  for (const auto& c : cases) {
    const SnapshotFiles files = many_skills(150, c.large);
    rlimit limit = old_limit;
    // Lowers only the soft limit, because an unprivileged process cannot raise a lowered hard
    // limit again. The limit is 65,536 bytes, and the large files have 102,400.
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // Thread timing differs from run to run, so each case is repeated. The same destination can be
    // used each time because a failed export must leave nothing behind.
    for (int round = 0; round < 3; ++round) {
      auto receipt = exporter_.export_snapshot(root() / "backup", files, {});
      ASSERT_FALSE(receipt) << c.name;
      EXPECT_EQ(receipt.error().kind(), Kind::Storage) << c.name;
      EXPECT_TRUE(names_in(root()).empty()) << c.name;
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  }
  ::signal(SIGXFSZ, old_handler);
}

// Read on several threads, a damaged large folder gives the answer of a read on one thread
// (a watched read stays on one), which walks in listing order and stops at the first fault.
TEST_F(ExportFolderTest, ALargeDamagedFolderGivesTheAnswerOfAReadOnOneThread) {
  // Must come before the calls to exported(), which write whatever files_ holds.
  files_ = many_skills(150);
  // Unlike skill_file, the path starts at the export folder and includes "snapshot", and the skill
  // is chosen by its number.
  const auto skill = [](int i, const std::string& name) {
    return "snapshot/library/skills/" +
           std::string(content_contracts::name_key("skill-" + std::to_string(i))) + "/content/" +
           name;
  };
  const auto changed = [](const fs::path& path) {
    std::string text = read_text(path);
    text[0] = text[0] == 'x' ? 'y' : 'x';
    write_text(path, text);
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"one file changed", [&](const fs::path& f) { changed(f / skill(90, "docs/0.txt")); }},
      {"an unlisted file", [&](const fs::path& f) { write_text(f / skill(3, "x.txt"), "x"); }},
      {"an unlisted file and a changed one in other folders",
       [&](const fs::path& f) {
         write_text(f / skill(10, "docs/x.txt"), "x");
         changed(f / skill(120, "scripts/1.txt"));
         fs::create_directory(f / skill(60, "extra"));
       }},
      {"a file missing", [&](const fs::path& f) { fs::remove(f / skill(149, "SKILL.md")); }},
      {"a link",
       [&](const fs::path& f) {
         fs::remove(f / skill(40, "docs/2.txt"));
         fs::create_symlink(f / skill(41, "docs/2.txt"), f / skill(40, "docs/2.txt"));
       }},
  };
  ExportObserver watching;
  // The hook does nothing, but its presence is what keeps the read on one thread.
  watching.entry_opened = [](int, std::string_view) {};
  const FolderSnapshotExporter one_thread(watching);
  int index = 0;
  for (const auto& c : cases) {
    const fs::path folder = exported("damaged" + std::to_string(index++));
    c.damage(folder);
    // The expected text is taken from the reader on one thread instead of being fixed in the
    // table, so the test is about agreement between the two ways of reading.
    const std::string expected = text_of(one_thread.read_export(folder));
    // Without this check, damage that both readers overlooked would count as agreement.
    EXPECT_NE(expected, "(read)") << c.name;
    // Repeated because a wrong choice among several faults may depend on which thread finishes
    // first.
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(text_of(exporter_.read_export(folder)), expected) << c.name;
    }
  }
}

}  // namespace export_folder_test
}  // namespace corvane::host_services
