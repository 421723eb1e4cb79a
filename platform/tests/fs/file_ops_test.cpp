/*
 * Exercises the file operations on real temporary folders: creating, renaming, replacing, linking
 * and removing entries, opening and listing them, and comparing paths. Much of it checks what must
 * stay untouched: existing entries, the targets of links and folders mounted inside a tree. Cases
 * that need a lasting change to the process, such as a seccomp filter or giving up root, run in a
 * forked child that reports through its exit code. Cases that need a mount or a filter are skipped
 * where it cannot be had.
 */
#include "corvane/platform/fs/file_ops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_link.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/platform/fs/private_file.hpp"
#include "corvane/platform/testing/bind_mount.hpp"
#include "corvane/platform/testing/small_file_system.hpp"
#include "fs_test_support.hpp"

namespace corvane::platform {
namespace file_ops_test {

using testing::TempDir;

// A file that cannot be opened reads as an empty string, so the checks compare with non-empty text
// to notice a missing file.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A new file is written alike whether it is flushed at once or with others later.
using NewFile = FsResult<void> (*)(const std::filesystem::path&, std::string_view, unsigned);
// Tests loop over this table, so both forms are held to the same rules; each round takes its own
// temporary folder, as the names are used again.
const NewFile k_new_file_forms[] = {create_new_file, create_new_file_unflushed};

TEST(FileOps, NewFileKeepsItsModeWhateverTheUmask) {
  for (NewFile create : k_new_file_forms) {
    TempDir dir;
    // Under this umask an open with mode 0755 gives just 0700, so the mode has to be set again
    // after the create. The umask belongs to the whole process and is put back before an assertion
    // can leave the test.
    mode_t old = ::umask(077);
    auto made = create(dir / "run.sh", "#!/bin/sh\n", 0755);
    ::umask(old);
    ASSERT_TRUE(made);
    auto status = inspect_entry(dir / "run.sh");
    ASSERT_TRUE(status);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so none of those may
    // appear either.
    EXPECT_EQ(status->mode & 07777, 0755u);
    EXPECT_EQ(read_text(dir / "run.sh"), "#!/bin/sh\n");
  }
}

TEST(FileOps, NewFileRefusesAnExistingEntryOrALink) {
  for (NewFile create : k_new_file_forms) {
    TempDir dir;
    ASSERT_TRUE(create(dir / "a", "one", 0644));
    EXPECT_EQ(create(dir / "a", "two", 0644).error().kind(), FsErrorKind::already_exists);
    EXPECT_EQ(read_text(dir / "a"), "one");
    // The link points at nothing, so a create that followed it would succeed and make "elsewhere".
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(create(dir / "link", "x", 0644));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  }
}

// Inside an open folder: a file gets exactly its mode whatever the umask, and `check` tells
// whether the create alone gave it; nothing existing is replaced and no link is followed.
TEST(FileOps, NewFileAndFolderInAnOpenFolder) {
  TempDir dir;
  auto folder = open_directory_at_nofollow(AT_FDCWD, dir.path());
  ASSERT_TRUE(folder);
  // Umask 022 takes nothing from 0755, so the create alone gives the mode and the answer is true.
  // Umask 077 cuts it to 0700, the mode has to be corrected, and the answer is false.
  for (const mode_t umask : {mode_t{022}, mode_t{077}}) {
    // The number is written in decimal: 022 gives "run18.sh", the name tried again below, and 077
    // gives "run63.sh".
    const std::string name = "run" + std::to_string(umask) + ".sh";
    const mode_t old = ::umask(umask);
    auto made =
        create_new_file_at_unflushed(folder->get(), name, "#!/bin/sh\n", 0755, NewFileMode::check);
    ::umask(old);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, umask == 022);
    auto status = inspect_entry(dir / name);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->mode & 07777, 0755u);
    EXPECT_EQ(read_text(dir / name), "#!/bin/sh\n");
  }
  auto again =
      create_new_file_at_unflushed(folder->get(), "run18.sh", "x", 0644, NewFileMode::as_created);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), FsErrorKind::already_exists);
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
  EXPECT_FALSE(create_new_file_at_unflushed(folder->get(), "link", "x", 0644, NewFileMode::check));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

  ASSERT_TRUE(make_directory_at(folder->get(), "sub", 0700));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
  EXPECT_EQ(make_directory_at(folder->get(), "sub", 0700).error().kind(),
            FsErrorKind::already_exists);
  // The broken link still occupies its name, so no folder is made there or at its target.
  EXPECT_EQ(make_directory_at(folder->get(), "link", 0700).error().kind(),
            FsErrorKind::already_exists);
}

// Listed through its own descriptor, a folder gives the same names every time, also after the
// descriptor was read to its end.
TEST(DirectoryWalk, ListsAnOpenFolderThroughItsOwnDescriptor) {
  TempDir dir;
  std::vector<std::string> made;
  for (int i = 0; i < 300; ++i) {
    made.push_back("entry-with-a-longer-name-" + std::to_string(i));
    ASSERT_TRUE(create_new_file(dir / made.back(), "", 0644));
  }
  // A folder lists its names in no fixed order, so both sides are sorted before they are compared.
  std::sort(made.begin(), made.end());
  auto folder = open_directory_at_nofollow(AT_FDCWD, dir.path());
  ASSERT_TRUE(folder);
  // Both rounds use one descriptor, and the first leaves it at its end. The second gives the full
  // list only if the listing starts from the beginning by itself.
  for (int round = 0; round < 2; ++round) {
    auto names = list_open_directory(folder->get());
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, made);
  }
  // A descriptor of a regular file opens without trouble but cannot be listed.
  auto file = open_nofollow(dir / made.front());
  ASSERT_TRUE(file);
  EXPECT_FALSE(list_open_directory(file->get()));
}

TEST(DirectoryWalk, ReadsIntoABufferUntilItIsFullOrTheFileEnds) {
  TempDir dir;
  ASSERT_TRUE(create_new_file(dir / "f", "abcdef", 0644));
  auto file = open_nofollow(dir / "f");
  ASSERT_TRUE(file);
  // Six bytes through a buffer of four come as 4, then 2, then 0. The descriptor's position moves
  // on with each read, and 0 means the end, not an error.
  char buffer[4];
  EXPECT_EQ(read_into_fd(file->get(), buffer).value(), 4u);
  EXPECT_EQ(std::string_view(buffer, 4), "abcd");
  EXPECT_EQ(read_into_fd(file->get(), buffer).value(), 2u);
  EXPECT_EQ(std::string_view(buffer, 2), "ef");
  EXPECT_EQ(read_into_fd(file->get(), buffer).value(), 0u);
}

TEST(FileOps, DurableFoldersAreMadeAsMakeDirectoriesMakesThem) {
  TempDir dir;
  ASSERT_TRUE(make_directories_durably(dir / "a" / "b" / "c"));
  EXPECT_TRUE(inspect_entry(dir / "a" / "b" / "c")->is_directory());
  EXPECT_TRUE(make_directories_durably(dir / "a" / "b"));  // already there
  // Through a link to a folder, as a data folder on another disk is reached.
  ASSERT_TRUE(make_directories(dir / "disk"));
  // The link stands in the middle of the path and has to be followed, so the new folders are
  // looked for under "disk".
  ASSERT_EQ(::symlink((dir / "disk").c_str(), (dir / "data").c_str()), 0);
  ASSERT_TRUE(make_directories_durably(dir / "data" / "new" / "deeper"));
  EXPECT_TRUE(inspect_entry(dir / "disk" / "new" / "deeper")->is_directory());
  // A file in the way is refused, and nothing is made below it.
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(make_directories_durably(dir / "file" / "below"));
  EXPECT_EQ(read_text(dir / "file"), "x");
}

TEST(FileOps, RenameNoReplaceRefusesAnOccupiedDestination) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "from"));
  ASSERT_TRUE(make_directory(dir / "to"));
  // Both folders are empty, and a plain rename would quietly replace an empty folder, so this
  // refusal cannot come from the destination being full.
  auto renamed = rename_no_replace(dir / "from", dir / "to");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().kind(), FsErrorKind::already_exists);
  ASSERT_TRUE(rename_no_replace(dir / "from", dir / "free"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "free"));
}

// Makes this process's renames that forbid replacing fail with EINVAL, as NFS, 9p and FUSE file
// systems without that flag (sshfs) answer them; a rename without flags still runs.
bool refuse_rename_flags() {
  // A jump's two numbers say how many instructions to skip when the test holds and when it does
  // not. Another architecture is allowed at once, since its call numbers differ. A call other than
  // renameat2 skips 3, straight to the last line, which allows it. For renameat2 the fifth
  // argument holds the flags: 0 skips the error and is allowed, anything else gets EINVAL.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  // Without the no-new-privileges bit an ordinary user may not install a filter, so it is set
  // first. Neither can be undone, so this belongs in a process that is about to end.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where the file system refuses the flag, a folder or a file is still renamed to a free name,
// and still never over anything: what is there stays as it was.
TEST(FileOps, RenameNoReplaceWorksWhereTheFileSystemRefusesItsFlag) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "folder"));
  std::ofstream(dir / "folder" / "inside") << "kept";
  ASSERT_TRUE(make_directory(dir / "taken"));
  std::ofstream(dir / "taken" / "theirs") << "theirs";
  std::ofstream(dir / "file") << "mine";
  std::ofstream(dir / "taken-file") << "theirs";
  // The filter would stay with the test program for good, so a child carries it. The folders and
  // files are made before the fork and checked again by the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child tells its result by exit code: 2 for no filter, 10 to 14 for the step that failed,
    // 0 for success. It leaves with _exit, so no destructor of its copy of the test runs, the
    // temporary folder's included.
    if (!refuse_rename_flags()) ::_exit(2);
    const auto refused = [](const FsResult<void>& result) {
      return !result && result.error().kind() == FsErrorKind::already_exists;
    };
    // The refusals come before the successful renames and use the same sources, so the later moves
    // also show that a refused rename left its source in place.
    if (!refused(rename_no_replace(dir / "folder", dir / "taken"))) ::_exit(10);
    // This is the case where a plain rename would silently overwrite the other file.
    if (!refused(rename_no_replace(dir / "file", dir / "taken-file"))) ::_exit(11);
    if (!refused(rename_no_replace(dir / "file", dir / "taken"))) ::_exit(12);
    if (!rename_no_replace(dir / "folder", dir / "moved")) ::_exit(13);
    if (!rename_no_replace(dir / "file", dir / "moved-file")) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code, so that is ruled out before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no seccomp filter can be installed here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(dir / "taken" / "theirs"), "theirs");
  EXPECT_EQ(read_text(dir / "taken-file"), "theirs");
  EXPECT_EQ(read_text(dir / "moved" / "inside"), "kept");
  EXPECT_EQ(read_text(dir / "moved-file"), "mine");
  // With symlink_status a leftover link would count as well, even one that points nowhere.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "folder")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "file")));
}

TEST(FileOps, DirectoryWritableAnswersForAFolderAndFailsForAMissingOne) {
  TempDir dir;
  auto writable = directory_writable(dir.path());
  ASSERT_TRUE(writable);
  EXPECT_TRUE(*writable);
  auto missing = directory_writable(dir / "none");
  // A missing folder is an error, not an answer of "not writable".
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST(FileOps, DurableReplaceLeavesOnlyTheNewBytes) {
  TempDir dir;
  ASSERT_TRUE(replace_file_durably(dir / "record.json", "old"));
  ASSERT_TRUE(replace_file_durably(dir / "record.json", "new"));
  EXPECT_EQ(read_text(dir / "record.json"), "new");
  // Exactly one entry may remain; a temporary file left by either replacement would make the count
  // 2.
  int count = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir.path())) ++count;
  EXPECT_EQ(count, 1);
}

TEST(FileOps, RemoveTreeRemovesLinksButNeverWhatTheyPointAt) {
  TempDir dir;
  ASSERT_TRUE(make_directories(dir / "outside" / "deep"));
  ASSERT_TRUE(create_new_file(dir / "outside" / "deep" / "precious", "keep"));
  ASSERT_TRUE(make_directories(dir / "tree" / "sub"));
  ASSERT_TRUE(create_new_file(dir / "tree" / "sub" / "file", "x"));
  // The link sits inside the tree, so a removal that followed it would reach "precious".
  ASSERT_TRUE(create_directory_link(dir / "outside", dir / "tree" / "sub" / "link"));
  ASSERT_TRUE(remove_tree(dir / "tree"));
  EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
  EXPECT_EQ(read_text(dir / "outside" / "deep" / "precious"), "keep");
  // A missing tree, and a link given as the root itself.
  EXPECT_TRUE(remove_tree(dir / "tree"));
  // Given as the root, the link alone is removed; the folder behind it is not emptied.
  ASSERT_TRUE(create_directory_link(dir / "outside", dir / "root-link"));
  ASSERT_TRUE(remove_tree(dir / "root-link"));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside" / "deep" / "precious"));
}

// A tree of read-only folders (a skill folder kept 0555, a vendored module inside it) that is to
// go: the plain removal stops at the first, the one for moved-aside entries gives this user's
// own folders their bits and removes everything; a folder outside reached through a link keeps
// its mode. As an ordinary user, since permissions do not hold for the superuser: a child that
// gives up root first where the tests run as root.
TEST(FileOps, ARemovalOfReadOnlyFoldersMakesOnlyThoseBelowItWritable) {
  TempDir dir;
  const std::filesystem::path place = dir / "place";
  ASSERT_TRUE(make_directories(place));
  const uid_t nobody = 65534;
  if (::geteuid() == 0) {
    // When running as root, the child's user needs to pass through the temporary folder, for which
    // the execute bit in 0711 is enough, and has to own "place" to make and change entries there.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(::chown(place.c_str(), nobody, nobody), 0);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is changed first: once the user is no longer root, the process may not change its
    // group any more.
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(10);
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::create_directories(place / "outside", ignored);
    fs::create_directories(place / "tree" / "vendor" / "mod", ignored);
    std::ofstream(place / "tree" / "SKILL.md") << "x";
    std::ofstream(place / "tree" / "vendor" / "mod" / "mod.go") << "package mod";
    fs::create_directory_symlink(place / "outside", place / "tree" / "link", ignored);
    // The modes come after everything is filled, as 0555 takes away even the owner's right to add
    // entries. "vendor" drops to mode 0 last, since no path leads through it after that and "mod"
    // could not be reached.
    for (const char* folder : {"tree/vendor/mod", "tree/vendor", "tree", "outside"}) {
      if (::chmod((place / folder).c_str(), 0555) != 0) ::_exit(11);
    }
    ::chmod((place / "tree" / "vendor").c_str(), 0);
    // The plain removal has to fail, and the check after it shows that the file in the read-only
    // root folder is still there.
    if (remove_tree(place / "tree")) ::_exit(12);
    if (!fs::exists(place / "tree" / "SKILL.md")) ::_exit(13);
    if (!remove_tree_even_read_only(place / "tree")) ::_exit(14);
    if (fs::exists(fs::symlink_status(place / "tree"))) ::_exit(15);
    // "outside" was 0555 before the removal and is linked from inside the tree, so a mode change
    // that followed the link would show here.
    struct stat outside {};
    if (::stat((place / "outside").c_str(), &outside) != 0 || (outside.st_mode & 07777) != 0555)
      ::_exit(16);
    ::chmod((place / "outside").c_str(), 0755);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A folder mounted inside a tree (the user's own folder mounted again there, or another file
// system) is never entered: its files stay, the mount point and the folders above it too.
TEST(FileOps, RemoveTreeStopsAtAFolderWhereSomethingIsMounted) {
  for (const bool bind : {true, false}) {
    SCOPED_TRACE(bind ? "a bind mount of the user's folder" : "another file system");
    TempDir dir;
    ASSERT_TRUE(make_directories(dir / "mine" / "deep"));
    ASSERT_TRUE(create_new_file(dir / "mine" / "deep" / "notes.md", "the user's"));
    ASSERT_TRUE(make_directories(dir / "tree" / "sub" / "data"));
    ASSERT_TRUE(create_new_file(dir / "tree" / "SKILL.md", "x"));
    // Both are optional because just one case needs a file system of its own, and because the
    // mount has to end in the middle of the test, by reset().
    std::optional<test_support::BindMount> bound;
    std::optional<test_support::SmallFileSystem> other;
    if (bind) {
      // Both folders lie in the same temporary folder, so the device number is the same on either
      // side of this mount. Comparing device numbers alone would not notice it.
      bound.emplace(dir / "mine", dir / "tree" / "sub" / "data");
      if (!bound->mounted()) GTEST_SKIP() << "mounting needs the right to mount";
    } else {
      // A file system of 1 MiB, first mounted on a folder of its own and then bound into the tree,
      // so here the device number does change.
      other.emplace(1 << 20);
      if (!other->mounted()) GTEST_SKIP() << "mounting needs the right to mount";
      ASSERT_TRUE(create_new_file(other->path() / "notes.md", "elsewhere"));
      bound.emplace(other->path(), dir / "tree" / "sub" / "data");
      ASSERT_TRUE(bound->mounted());
    }
    // This path exists in the second case alone; in the first, the mounted folder shows
    // "deep/notes.md" instead.
    const std::filesystem::path seen = dir / "tree" / "sub" / "data" / "notes.md";
    const std::string before =
        bind ? read_text(dir / "mine" / "deep" / "notes.md") : read_text(seen);

    auto removed = remove_tree(dir / "tree");
    ASSERT_FALSE(removed);
    // EXDEV tells the stop at a mount from a removal that failed for some other reason.
    EXPECT_EQ(removed.error().code, EXDEV);
    if (bind) {
      EXPECT_EQ(read_text(dir / "mine" / "deep" / "notes.md"), before);
      EXPECT_TRUE(std::filesystem::exists(dir / "tree" / "sub" / "data" / "deep" / "notes.md"));
    } else {
      EXPECT_EQ(read_text(seen), before);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "tree" / "sub"));
    // Given the mount point itself, it stops there too.
    EXPECT_FALSE(remove_tree(dir / "tree" / "sub" / "data"));
    // Nor does the removal that opens up read-only folders change the mode of what is mounted.
    const std::filesystem::path mounted = dir / "tree" / "sub" / "data";
    // The mode is kept to be put back later: in the bind case the mounted folder is the user's own
    // "mine", so a change made through the mount changes that folder.
    struct stat before_mode {};
    ASSERT_EQ(::stat(mounted.c_str(), &before_mode), 0);
    // Made read-only, it looks just like a folder this removal would open up, so the mode still
    // being 0555 afterwards shows that it was left alone.
    ASSERT_EQ(::chmod(mounted.c_str(), 0555), 0);
    EXPECT_FALSE(remove_tree_even_read_only(dir / "tree"));
    struct stat after_mode {};
    ASSERT_EQ(::stat(mounted.c_str(), &after_mode), 0);
    EXPECT_EQ(after_mode.st_mode & 07777, 0555u);
    ASSERT_EQ(::chmod(mounted.c_str(), before_mode.st_mode & 07777), 0);
    // The mount has to end before the next removal, which would otherwise stop at it again.
    bound.reset();
    // Once nothing is mounted there, the rest goes.
    EXPECT_TRUE(remove_tree(dir / "tree"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
    EXPECT_EQ(read_text(dir / "mine" / "deep" / "notes.md"), "the user's");
  }
}

TEST(FileOps, AnOrdinaryFolderIsNoMountRoot) {
  TempDir dir;
  ASSERT_TRUE(make_directories(dir / "sub"));
  auto parent = open_nofollow(dir.path());
  ASSERT_TRUE(parent);
  auto child = open_directory_at_nofollow(parent->get(), "sub");
  ASSERT_TRUE(child);
  // The parent's descriptor comes first, then the child's. For a folder in the same mount the
  // answer is false, and it is an answer, not an error.
  auto mounted = is_mount_root_fd(parent->get(), child->get());
  ASSERT_TRUE(mounted);
  EXPECT_FALSE(*mounted);
}

TEST(FileOps, IdentityChangesWhenAFolderIsReplacedByOneOfTheSameName) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "entry"));
  auto before = read_file_identity(dir / "entry");
  ASSERT_TRUE(before);
  ASSERT_TRUE(remove_tree(dir / "entry"));
  ASSERT_TRUE(make_directory(dir / "entry"));
  auto after = read_file_identity(dir / "entry");
  ASSERT_TRUE(after);
  // A file system may give the new folder the inode number that was just freed, so device and
  // inode alone might not tell the two apart.
  EXPECT_NE(*before, *after);
  // Read twice without a change in between, the identity stays the same.
  EXPECT_EQ(*after, *read_file_identity(dir / "entry"));
}

TEST(PrivateFile, CreatesAMissingFileEmptyAndPrivate) {
  TempDir dir;
  auto fd = open_regular_file_nofollow(dir / "account.lock");
  ASSERT_TRUE(fd);
  auto status = status_of_fd(fd->get());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->is_regular_file());
  EXPECT_EQ(status->size, 0u);
  // No access for the group or others, although the caller named no mode.
  EXPECT_EQ(status->mode & 0777, 0600u);
}

TEST(PrivateFile, RefusesLinksAndFolders) {
  TempDir dir;
  ASSERT_TRUE(create_new_file(dir / "real", "secret"));
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  auto linked = open_regular_file_nofollow(dir / "link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, "regular private file required");

  ASSERT_TRUE(make_directory(dir / "folder"));
  EXPECT_FALSE(open_regular_file_nofollow(dir / "folder"));
  ASSERT_TRUE(create_directory_link(dir / "folder", dir / "folder-link"));
  EXPECT_FALSE(open_regular_file_nofollow(dir / "folder-link"));
  // A begin iterator equal to the end means the folder is empty: the refused open through the link
  // left no file inside.
  EXPECT_EQ(std::filesystem::directory_iterator(dir / "folder"),
            std::filesystem::directory_iterator());
  // Nothing has the other end open, and an ordinary read-only open of a FIFO waits for a writer,
  // so the refusal has to come without such a wait.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fifo = open_regular_file_nofollow(dir / "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message, "regular private file required");
}

TEST(PrivateFile, FollowsLinksInParentFolders) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "real"));
  ASSERT_TRUE(create_directory_link(dir / "real", dir / "via"));
  // Just the last part of the path must not be a link; "via" is followed, and the missing file is
  // made in "real".
  ASSERT_TRUE(open_regular_file_nofollow(dir / "via" / "file"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "real" / "file"));
}

TEST(DirectoryWalk, OpeningALinkByNameFailsInsteadOfFollowingIt) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "real"));
  ASSERT_TRUE(create_directory_link(dir / "real", dir / "link"));
  auto root = open_nofollow(dir.path());
  ASSERT_TRUE(root);
  auto link = open_at_nofollow(root->get(), "link");
  ASSERT_FALSE(link);
  // ELOOP is what an open that does not follow links gives for a link.
  EXPECT_EQ(link.error().code, ELOOP);
  auto names = list_directory_fd(root->get());
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  // The link is listed by its own name, and "." and ".." are left out.
  EXPECT_EQ(*names, (std::vector<std::string>{"link", "real"}));
}

TEST(FileOps, RemovesOnlyAnEmptyFolder) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "full"));
  ASSERT_TRUE(create_new_file(dir / "full" / "f", "x"));
  EXPECT_EQ(remove_empty_directory(dir / "full").error().code, ENOTEMPTY);
  ASSERT_TRUE(make_directory(dir / "real"));
  ASSERT_TRUE(create_directory_link(dir / "real", dir / "link"));
  // The link is not followed to the empty folder behind it, which would otherwise have been
  // removed.
  EXPECT_EQ(remove_empty_directory(dir / "link").error().code, ENOTDIR);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "real"));
  EXPECT_TRUE(remove_empty_directory(dir / "real"));
  EXPECT_FALSE(std::filesystem::exists(dir / "real"));
  // A missing folder is an error here, unlike for remove_tree, which takes it as done.
  EXPECT_TRUE(remove_empty_directory(dir / "real").error().is_not_found());
}

TEST(FileOps, HardLinkGivesTheSameFileASecondNameAndNeverReplaces) {
  TempDir dir;
  ASSERT_TRUE(create_new_file(dir / "a", "one"));
  ASSERT_TRUE(create_new_file(dir / "b", "two"));
  EXPECT_EQ(make_hard_link(dir / "a", dir / "b").error().kind(), FsErrorKind::already_exists);
  EXPECT_EQ(read_text(dir / "b"), "two");
  ASSERT_TRUE(make_hard_link(dir / "a", dir / "c"));
  // Equal identities show that both names lead to one file; a copy with the same bytes would
  // differ.
  EXPECT_EQ(read_file_identity(dir / "c"), read_file_identity(dir / "a"));
  EXPECT_EQ(inspect_entry(dir / "a")->link_count, 2u);
  EXPECT_EQ(inspect_entry(dir / "b")->link_count, 1u);
  // A link is linked itself, never what it points at.
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "s").c_str()), 0);
  ASSERT_TRUE(make_hard_link(dir / "s", dir / "t"));
  EXPECT_TRUE(inspect_entry(dir / "t")->is_symlink());
  // Had the link been followed, "t" would be a third name of "a" and the count would be 3.
  EXPECT_EQ(inspect_entry(dir / "a")->link_count, 2u);
}

TEST(EntryStatus, ExecutableFileAndRealPath) {
  TempDir dir;
  ASSERT_TRUE(create_new_file(dir / "run", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(create_new_file(dir / "text", "x", 0644));
  ASSERT_TRUE(make_directory(dir / "folder", 0755));
  ASSERT_EQ(::symlink((dir / "run").c_str(), (dir / "via").c_str()), 0);
  EXPECT_TRUE(is_executable_file(dir / "run"));
  EXPECT_TRUE(is_executable_file(dir / "via"));
  EXPECT_FALSE(is_executable_file(dir / "text"));
  // The folder has execute bits as well, but being a regular file is also required.
  EXPECT_FALSE(is_executable_file(dir / "folder"));
  EXPECT_FALSE(is_executable_file(dir / "missing"));

  auto real = real_path(dir / "folder" / ".." / "via");
  ASSERT_TRUE(real);
  // The temporary folder may itself be reached through a link, so its own real path is used for
  // the expected text.
  EXPECT_EQ(*real, real_path(dir.path())->native() + "/run");
  EXPECT_TRUE(real_path(dir / "missing").error().is_not_found());
  // The given length keeps the zero byte inside the string. Cut at that byte, the path would name
  // the existing "run", so it has to be refused rather than shortened.
  EXPECT_EQ(real_path(std::string((dir / "run").native() + std::string("\0x", 2))).error().code,
            EINVAL);
}

TEST(DirectoryWalk, ListsEntriesWithTheirKindsAndOpensOnlyRealFolders) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "real"));
  ASSERT_TRUE(create_directory_link(dir / "real", dir / "link"));
  ASSERT_TRUE(create_new_file(dir / "file", "x"));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto root = open_directory_at_nofollow(AT_FDCWD, dir.path());
  ASSERT_TRUE(root);
  auto entries = list_directory_entries_fd(root->get());
  ASSERT_TRUE(entries);
  std::sort(entries->begin(), entries->end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  // The link is reported as a link and not as the folder it points at, and a FIFO counts as
  // "other".
  EXPECT_EQ(*entries, (std::vector<DirectoryEntry>{{"fifo", EntryKind::other},
                                                   {"file", EntryKind::regular_file},
                                                   {"link", EntryKind::symlink},
                                                   {"real", EntryKind::directory}}));
  EXPECT_TRUE(open_directory_at_nofollow(root->get(), "real"));
  // A link gives ENOTDIR here and not the ELOOP of open_at_nofollow, because a folder is asked
  // for.
  EXPECT_EQ(open_directory_at_nofollow(root->get(), "link").error().code, ENOTDIR);
  EXPECT_EQ(open_directory_at_nofollow(root->get(), "file").error().code, ENOTDIR);
  // The caller's descriptor is left where it was: listing again gives the same.
  EXPECT_EQ(list_directory_entries_fd(root->get())->size(), 4u);
}

TEST(DirectoryWalk, OpensForReadingThroughALinkAndNeverHangsOnAFifo) {
  TempDir dir;
  ASSERT_TRUE(create_new_file(dir / "file", "0123456789"));
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "via").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto via = open_for_reading(dir / "via");
  ASSERT_TRUE(via);
  // Each read goes on where the last one stopped: 4 bytes, then the 6 that are left although 100
  // were asked for, then none at the end.
  EXPECT_EQ(read_prefix_fd(via->get(), 4).value(), "0123");
  EXPECT_EQ(read_prefix_fd(via->get(), 100).value(), "456789");
  EXPECT_EQ(read_prefix_fd(via->get(), 100).value(), "");
  // No writer exists, so a blocking open would wait here for good.
  EXPECT_TRUE(open_for_reading(dir / "fifo"));
  EXPECT_TRUE(open_for_reading(dir / "missing").error().is_not_found());
}

TEST(PathCompare, ComparesComponentsNotText) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Doubled and trailing slashes and inner "." parts make no difference. A ".." is kept, since the
  // folder before it may be a link, so "/a/../b" is not "/b". Case counts, a backslash is an
  // ordinary character, and a leading "." sets "./a" apart from "a".
  const Case cases[] = {
      {"/a/b", "/a/b/", true},  {"/a//b", "/a/b", true},  {"/a/./b", "/a/b", true},
      {"/a/B", "/a/b", false},  {"/a/../b", "/b", false}, {"a/b", "/a/b", false},
      {"/a\\b", "/a/b", false}, {"./a", "./a/", true},    {"./a", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
  EXPECT_TRUE(path_starts_with("/home/u/.claude/skills", "/home/u"));
  EXPECT_TRUE(path_starts_with("/home/u", "/home/u/"));
  // Whole components are compared, so "user" does not start with "u" although the text does.
  EXPECT_FALSE(path_starts_with("/home/user", "/home/u"));
  EXPECT_TRUE(path_starts_with("/", "/"));
  EXPECT_TRUE(path_starts_with("./a/b", "."));
  EXPECT_FALSE(path_starts_with("/home", "/home/u"));
  EXPECT_FALSE(path_starts_with("home/u", "/home"));
}

TEST(PathCompare, ComponentViewsAreTheComponents) {
  for (const char* path : {"/", "", "//a//b/", "/a/./b/.", "./a/../b", "a", ".", "/..", "./."}) {
    const auto owned = path_components(path);
    const auto views = path_component_views(path);
    // The views are copied into strings, so the two forms are compared by content and order.
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), owned) << path;
  }
  // The root is a component of its own, and "." parts after it are dropped.
  EXPECT_EQ(path_components("/a/./b/."), (std::vector<std::string>{"/", "a", "b"}));
  // A "." is kept just at the start of the path.
  EXPECT_EQ(path_components("./a/./b"), (std::vector<std::string>{".", "a", "b"}));
}

}  // namespace file_ops_test
}  // namespace corvane::platform
