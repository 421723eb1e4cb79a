/*
 * Scans real folder trees and checks what is reported: an observed bundle, a missing root, or an
 * unreadable tree with its reason. A scan goes over the tree in numbered walks and calls the
 * observer in `ScanLimits` on the way, which lets a test change the disk at a chosen moment. The
 * same trees are read a second way, keeping digests instead of bytes, and both ways must lead to
 * the same content hash. Stored artifacts are staged and published first, then inspected with
 * their recorded file modes applied.
 */
#include "corvane/persistence/artifacts/content_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"
#include "corvane/platform/testing/bind_mount.hpp"

namespace corvane::persistence {
namespace content_scan_test {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using Kind = ContentObservation::Kind;

// Returns the reason even when the kind is wrong. EXPECT records the failure without leaving the
// function, which an ASSERT could not do here because a value has to be returned.
std::string unreadable(const ContentObservation& observation) {
  EXPECT_EQ(observation.kind, Kind::unreadable);
  return observation.reason;
}

class ContentScan : public ::testing::Test {
 protected:
  void SetUp() override {
    // Later bounds are counted from this tree: four entries (`SKILL.md`, `docs`, `docs/a.txt`,
    // `empty`) and 8 + 3 = 11 bytes. Changing a file here means changing those numbers too.
    write_file(skill() / "SKILL.md", "manifest");
    write_file(skill() / "docs/a.txt", "aaa");
    fs::create_directories(skill() / "empty");
  }
  fs::path skill() const { return dir_.path() / "skill"; }

  TempDir dir_;
};

TEST_F(ContentScan, ReadsTheTreeWithEveryFlagOff) {
  ContentObservation seen = scan_artifact_health(skill(), "name", "origin");
  ASSERT_EQ(seen.kind, Kind::observed) << seen.reason;
  EXPECT_EQ(seen.bundle.name, "name");
  EXPECT_EQ(seen.bundle.origin, "origin");
  auto directories = seen.bundle.directories;
  // Folder listings come in no fixed order, so the names are sorted before they are compared.
  // `empty` has to be listed in its own right, since no file path would show that it exists.
  std::sort(directories.begin(), directories.end());
  EXPECT_EQ(directories, (std::vector<std::string>{"docs", "empty"}));
  ASSERT_EQ(seen.bundle.files.size(), 2u);
  for (const auto& file : seen.bundle.files) {
    EXPECT_FALSE(file.executable);
    EXPECT_EQ(file.bytes, file.path == "SKILL.md" ? "manifest" : "aaa");
  }
}

TEST_F(ContentScan, AFileThatMayBeRunKeepsItsFlag) {
  write_file(skill() / "docs/run.sh", "#!/bin/sh\n");
  ::chmod((skill() / "docs/run.sh").c_str(), 0755);
  ContentObservation seen = scan_artifact_health(skill(), "name", "origin");
  ASSERT_EQ(seen.kind, Kind::observed) << seen.reason;
  for (const auto& file : seen.bundle.files) {
    EXPECT_EQ(file.executable, file.path == "docs/run.sh") << file.path;
  }
}

TEST_F(ContentScan, EmptyRootMissingRootAndFileRoot) {
  fs::create_directory(dir_.path() / "bare");
  // Three roots, three results: an empty folder is observed with no files, an absent path is
  // missing, and a plain file is unreadable.
  ContentObservation bare = scan_artifact_health(dir_.path() / "bare", "n", "o");
  ASSERT_EQ(bare.kind, Kind::observed);
  EXPECT_TRUE(bare.bundle.files.empty());
  EXPECT_EQ(scan_artifact_health(dir_.path() / "nothing", "n", "o").kind, Kind::missing);
  EXPECT_EQ(unreadable(scan_artifact_health(skill() / "SKILL.md", "n", "o")),
            "cannot read center content: center content is not a regular directory");
}

TEST_F(ContentScan, RefusesALinkAnywhereWithoutOpeningItsTarget) {
  write_file(dir_.path() / "outside/secret", "do not read");
  fs::create_directory_symlink(dir_.path() / "outside", skill() / "docs/link");
  EXPECT_EQ(unreadable(scan_artifact_health(skill(), "n", "o")),
            "cannot read center content: center content contains a redirected path");
  // The folder link must go before the file link is tried, or the second refusal could still come
  // from the first link.
  fs::remove(skill() / "docs/link");
  fs::create_symlink(dir_.path() / "outside/secret", skill() / "file-link");
  EXPECT_EQ(unreadable(scan_artifact_health(skill(), "n", "o")),
            "cannot read center content: center content contains a redirected path");
}

TEST_F(ContentScan, RootThatIsALinkIsNotARegularDirectory) {
  fs::create_directory_symlink(skill(), dir_.path() / "root-link");
  // A link as the root is refused with the root's own message, not the one for a link found inside
  // the tree.
  EXPECT_EQ(unreadable(scan_artifact_health(dir_.path() / "root-link", "n", "o")),
            "cannot read center content: center content is not a regular directory");
}

TEST_F(ContentScan, RefusesSpecialFiles) {
  // Opening a pipe for reading normally waits for a writer. The scan has to recognise it by its
  // type, or the test would hang instead of failing.
  ASSERT_EQ(::mkfifo((skill() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(unreadable(scan_artifact_health(skill(), "n", "o")),
            "cannot read center content: center content contains a special file");
}

// A folder mounted inside holds what is kept elsewhere: none of it is the skill's.
TEST_F(ContentScan, RefusesAFolderWhereSomethingIsMounted) {
  write_file(dir_.path() / "mine/notes.md", "the user's own");
  fs::create_directory(skill() / "data");
  ::corvane::test_support::BindMount mount(dir_.path() / "mine", skill() / "data");
  // Without the mount, `data` would be an ordinary empty folder and the scan would rightly
  // succeed, so the test can only be skipped.
  if (!mount.mounted()) GTEST_SKIP() << "mounting needs the right to mount";
  EXPECT_EQ(unreadable(scan_artifact_health(skill(), "n", "o")),
            "cannot read center content: center content contains a mounted folder");
}

TEST_F(ContentScan, ChangesDuringObservationAreCaught) {
  // The change runs when the scan reports this walk number together with this path relative to the
  // root.
  struct Case {
    const char* name;
    int walk;
    std::string key;
    std::function<void(const fs::path&)> change;
  };
  // The first case changes the very file being reported, from 3 bytes to 5. The last one writes
  // "bbb" over "aaa", so the size stays the same and cannot give the change away.
  const std::vector<Case> cases = {
      {"file grows between its stamps", 1, "docs/a.txt",
       [](const fs::path& s) { write_file(s / "docs/a.txt", "grown"); }},
      {"file created during the first walk", 1, "SKILL.md",
       [](const fs::path& s) { write_file(s / "new.txt", "x"); }},
      {"file rewritten between the walks", 2, "SKILL.md",
       [](const fs::path& s) { write_file(s / "docs/a.txt", "bbb"); }},
  };
  for (const auto& c : cases) {
    bool fired = false;
    ScanLimits limits;
    limits.observer = [&](int walk, const std::string& key) {
      // The flag limits the change to one run per case, even if the same walk and key were
      // reported again.
      if (!fired && walk == c.walk && key == c.key) {
        fired = true;
        c.change(skill());
      }
    };
    EXPECT_EQ(unreadable(scan_artifact_health(skill(), "n", "o", limits)),
              "cannot read center content: center content changed during observation")
        << c.name;
    // Tells a change that was missed by the scan from one that was never made because the walk or
    // key no longer comes up.
    EXPECT_TRUE(fired) << c.name;
    // Puts the shared tree back for the next case. Removing `new.txt` where the case did not
    // create it is harmless, as `fs::remove` then just returns false.
    write_file(skill() / "docs/a.txt", "aaa");
    fs::remove(skill() / "new.txt");
  }
}

TEST_F(ContentScan, RootSwappedBeforeTheSecondOpenIsCaught) {
  write_file(dir_.path() / "other/SKILL.md", "manifest");
  ScanLimits limits;
  limits.observer = [&](int walk, const std::string&) {
    // The swap relies on walk 3 being reported once. A second call would rename the new root onto
    // `moved`, which is not empty by then, and `fs::rename` would throw.
    if (walk != 3) return;
    fs::rename(skill(), dir_.path() / "moved");
    fs::rename(dir_.path() / "other", skill());
  };
  EXPECT_EQ(unreadable(scan_artifact_health(skill(), "n", "o", limits)),
            "cannot read center content: center content changed during observation");
}

TEST_F(ContentScan, BoundsDepthEntriesAndBytes) {
  ScanLimits shallow;
  // Depth 0 leaves no room for any folder below the root, so `docs` or `empty` is enough to be
  // refused.
  shallow.max_depth = 0;
  EXPECT_EQ(unreadable(scan_artifact_health(skill(), "n", "o", shallow)),
            "cannot read center content: center content is nested too deeply");
  ScanLimits few;
  // The fixture has four entries, two more than this allows.
  few.max_entries = 2;
  EXPECT_EQ(unreadable(scan_artifact_health(skill(), "n", "o", few)),
            "cannot read center content: center content exceeds the entry limit");
  ScanLimits small;
  small.max_total_bytes = 10;
  EXPECT_EQ(unreadable(scan_artifact_health(skill(), "n", "o", small)),
            "cannot read center content: center content exceeds the size limit");
  ScanLimits exact;
  // The byte limit is inclusive: the 11 bytes of the fixture pass at 11 and fail at 10.
  exact.max_total_bytes = 11;
  EXPECT_EQ(scan_artifact_health(skill(), "n", "o", exact).kind, Kind::observed);
}

// The bytes this process has read through read(2) and its kind so far.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // The file holds one "name: number" pair per line, so the extraction reads name and value in
  // turn until the wanted counter appears.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  // Also the result when the file cannot be opened, so two such readings differ by 0.
  return 0;
}

// A tree over a bound (an agent's folder of many files, say) is refused from the walk that
// measures it, before any of its files is read.
TEST_F(ContentScan, RefusesATreeOverItsBoundsBeforeReadingAnyFile) {
  const std::string block(64 * 1024, 'x');
  // Forty files of 65,536 bytes. With the folder `many` and the fixture's four entries this makes
  // 45 entries against a limit of 40, and 2,621,451 bytes against 39 blocks, which is 2,555,904.
  // Either limit is therefore enough to refuse the tree.
  for (int i = 0; i < 40; ++i) write_file(skill() / "many" / ("f" + std::to_string(i)), block);
  ScanLimits few;
  few.max_entries = 40;
  ScanLimits small;
  small.max_total_bytes = 39 * block.size();
  for (const ScanLimits* limits : {&few, &small}) {
    const std::uint64_t before = bytes_read_so_far();
    EXPECT_EQ(scan_artifact_health(skill(), "n", "o", *limits).kind, Kind::unreadable);
    // Reading even one of the large files would add a full block. The slack below that covers
    // small reads, such as that of the counter file itself.
    EXPECT_LT(bytes_read_so_far() - before, block.size());
  }
}

// The scan's default bounds are the bounds an intake checks before it copies: what the check
// lets in, the scan reads back, and the first folder past them fails both.
TEST_F(ContentScan, ItsDefaultBoundsAreTheOnesAnIntakeChecksFirst) {
  fs::path deepest = skill();
  // Builds `d/d/...` exactly as deep as allowed. A file inside the deepest folder still passes,
  // while another folder there does not.
  for (std::uint32_t i = 0; i < content_contracts::k_skill_max_depth; ++i) deepest /= "d";
  write_file(deepest / "notes.md", "deep");
  ContentObservation seen = scan_artifact_health(skill(), "n", "o");
  ASSERT_EQ(seen.kind, Kind::observed) << seen.reason;
  EXPECT_TRUE(content_contracts::check_skill_bounds(seen.bundle).has_value());

  fs::create_directories(deepest / "one-more");
  EXPECT_EQ(unreadable(scan_artifact_health(skill(), "n", "o")),
            "cannot read center content: center content is nested too deeply");
  // The scan now refuses the tree and gives no bundle to check, so the new folder is added by hand
  // to the bundle observed before.
  seen.bundle.directories.push_back(
      fs::path(deepest / "one-more").lexically_relative(skill()).string());
  EXPECT_EQ(content_contracts::check_skill_bounds(seen.bundle).error(),
            content_contracts::k_skill_too_deep);
  EXPECT_EQ(ScanLimits{}.max_entries, content_contracts::k_skill_max_entries);
  EXPECT_EQ(ScanLimits{}.max_total_bytes, content_contracts::k_skill_max_bytes);
}

TEST_F(ContentScan, InspectingAStoredArtifactAppliesItsModes) {
  const fs::path root = dir_.path() / "content";
  ContentBundle bundle = testing::sample_bundle();
  // Staging writes the artifact under the operation id and publishing moves it to its final place;
  // only then can it be inspected by its hash.
  auto staged = stage_artifact(root, "op", bundle);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(publish_staged_artifact(root, *staged));
  ContentObservation seen = inspect_stored_artifact(root, staged->artifact_hash, "n", "o");
  ASSERT_EQ(seen.kind, Kind::observed) << seen.reason;
  for (const auto& file : seen.bundle.files) {
    EXPECT_EQ(file.executable, file.path == "scripts/run.sh") << file.path;
  }

  // A file made executable in the stored folder since (through an agent's link) reads as such,
  // so the folder reads as changed and keeping it keeps the flag; a listed file whose bits were
  // taken away stays executable.
  const fs::path stored = artifact_path(root, staged->artifact_hash);
  fs::permissions(stored / "SKILL.md", fs::perms::owner_exec, fs::perm_options::add);
  fs::permissions(stored / "scripts/run.sh",
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  ContentObservation made = inspect_stored_artifact(root, staged->artifact_hash, "n", "o");
  ASSERT_EQ(made.kind, Kind::observed) << made.reason;
  for (const auto& file : made.bundle.files) {
    EXPECT_EQ(file.executable, file.path == "scripts/run.sh" || file.path == "SKILL.md")
        << file.path;
  }
  // No byte has changed. The added executable flag alone makes the hash differ.
  EXPECT_FALSE(content_contracts::matches_content_hash(made.bundle, staged->artifact_hash));
  // Takes back the bit added above. `scripts/run.sh` lost its bits earlier, so the later check
  // without a modes record finds no executable file.
  fs::permissions(stored / "SKILL.md", fs::perms::owner_exec, fs::perm_options::remove);

  // Removing only `modes.json` leaves the artifact's modes folder in place, and that is an error.
  // Only when the folder is gone too does the scan fall back to the bits on disk.
  fs::remove(root / ".file-modes" / staged->artifact_hash / "modes.json");
  EXPECT_EQ(unreadable(inspect_stored_artifact(root, staged->artifact_hash, "n", "o")),
            "No such file or directory");
  // Without a record of its modes, the bits on disk stand: none is executable now.
  fs::remove_all(root / ".file-modes" / staged->artifact_hash);
  ContentObservation bare = inspect_stored_artifact(root, staged->artifact_hash, "n", "o");
  ASSERT_EQ(bare.kind, Kind::observed);
  EXPECT_TRUE(std::none_of(bare.bundle.files.begin(), bare.bundle.files.end(),
                           [](const ContentFile& f) { return f.executable; }));
  EXPECT_EQ(unreadable(inspect_stored_artifact(root, "bad", "n", "o")),
            "artifact operation failed: invalid artifact hash");
}

// The scan that keeps digests instead of bytes hashes to exactly what the whole read hashes to,
// over files larger than its buffer, flags, empty and nested folders, and names that sort
// differently from the order the folder lists them in; it refuses what the whole read refuses.
TEST_F(ContentScan, TheDigestScanHashesAsTheWholeReadDoes) {
  std::string large(200'000, 'x');
  // Varies the content so that a lost or misplaced piece is likely to show in the hash: every
  // 997th byte becomes a letter, for example index 997 gives 997 % 26 = 9, the letter 'j'.
  for (std::size_t i = 0; i < large.size(); i += 997) large[i] = static_cast<char>('a' + i % 26);
  write_file(skill() / "lib/large.bin", large);
  write_file(skill() / "lib/z.txt", "z");
  write_file(skill() / "lib/B.txt", "B");
  // In byte order '-' comes before '/', so `lib-extra/a.txt` sorts ahead of `lib/B.txt`. Sorting
  // folder by folder would put `lib` first and could give another hash.
  write_file(skill() / "lib-extra/a.txt", "a");
  write_file(skill() / "run.sh", "#!/bin/sh\n");
  ::chmod((skill() / "run.sh").c_str(), 0755);
  fs::create_directories(skill() / "lib/empty/deeper");

  ContentObservation whole = scan_artifact_health(skill(), "name", "origin");
  ASSERT_EQ(whole.kind, Kind::observed) << whole.reason;
  DigestObservation digests = scan_artifact_digests(skill(), "name", "origin");
  ASSERT_EQ(digests.observation.kind, Kind::observed) << digests.observation.reason;
  EXPECT_EQ(content_hash_of(digests), content_hash(whole.bundle));
  // There is one digest per file, and the bundle beside them has its paths and flags but no bytes.
  // Hashing that bundle directly would not describe the content, hence `content_hash_of` takes
  // both parts together.
  ASSERT_EQ(digests.digests.size(), digests.observation.bundle.files.size());
  for (const ContentFile& file : digests.observation.bundle.files) {
    EXPECT_TRUE(file.bytes.empty()) << file.path;
    EXPECT_EQ(file.executable, file.path == "run.sh") << file.path;
  }

  ScanLimits small;
  small.max_total_bytes = 1000;
  EXPECT_EQ(unreadable(scan_artifact_digests(skill(), "n", "o", small).observation),
            "cannot read center content: center content exceeds the size limit");

  // `whole` still holds the earlier content, so the two hashes must now differ.
  write_file(skill() / "lib/z.txt", "changed");
  EXPECT_NE(content_hash_of(scan_artifact_digests(skill(), "name", "origin")),
            content_hash(whole.bundle));

  bool fired = false;
  ScanLimits limits;
  limits.observer = [&](int walk, const std::string& key) {
    // The large file shrinks from 200,000 bytes to 11 when the first walk reports it.
    if (!fired && walk == 1 && key == "lib/large.bin") {
      fired = true;
      write_file(skill() / "lib/large.bin", "shorter now");
    }
  };
  DigestObservation changed = scan_artifact_digests(skill(), "n", "o", limits);
  EXPECT_EQ(unreadable(changed.observation),
            "cannot read center content: center content changed during observation");
  // A failed scan hands out no digests, so a partial result cannot be hashed by mistake.
  EXPECT_TRUE(changed.digests.empty());
  EXPECT_EQ(scan_artifact_digests(dir_.path() / "nothing", "n", "o").observation.kind,
            Kind::missing);
}

TEST_F(ContentScan, AStoredArtifactsDigestsTakeItsModes) {
  const fs::path root = dir_.path() / "content";
  ContentBundle bundle = testing::sample_bundle();
  auto staged = stage_artifact(root, "op", bundle);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(publish_staged_artifact(root, *staged));
  DigestObservation seen = inspect_stored_artifact_digests(root, staged->artifact_hash);
  ASSERT_EQ(seen.observation.kind, Kind::observed) << seen.observation.reason;
  // Compared with the bundle as it was before staging, so this covers the whole way through the
  // store, flags included.
  EXPECT_EQ(content_hash_of(seen), content_hash(bundle));
  auto stored = stored_artifact_content_hash(root, staged->artifact_hash);
  // There are two layers to test: the outer result may be an error, and the inner value may be
  // absent. Both must hold before the double dereference below.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, content_hash(bundle));

  fs::remove(root / ".file-modes" / staged->artifact_hash / "modes.json");
  EXPECT_EQ(unreadable(inspect_stored_artifact_digests(root, staged->artifact_hash).observation),
            "No such file or directory");
  EXPECT_EQ(unreadable(inspect_stored_artifact_digests(root, "bad").observation),
            "artifact operation failed: invalid artifact hash");
}

}  // namespace content_scan_test
}  // namespace corvane::persistence
