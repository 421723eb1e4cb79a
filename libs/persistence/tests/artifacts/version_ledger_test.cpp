/*
 * Checks a ledger that keeps content versions as commits in a Git repository, with one ref for
 * each center id. A bundle is first published to the content root, its hash is then recorded as a
 * commit, and the ref is moved in a step of its own. The batch path computes its commits without
 * Git and afterwards writes commits and refs in one go; it must agree with the single path. Most
 * results are read back with plain Git commands, so the ledger's functions are not checked only
 * against themselves.
 */
#include "corvane/persistence/artifacts/version_ledger.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "corvane/base/uuid.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"
#include "corvane/platform/process/run_owned_process.hpp"
#include "corvane/platform/testing/small_file_system.hpp"

namespace corvane::persistence {
namespace version_ledger_test {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The tests need a Git at this path. Those that must show that no Git runs pass a path that does
// not exist.
const fs::path k_git = "/usr/bin/git";

// Each test gets its own folder, repository path and clock. The repository does not exist at the
// start; the first recording or batch write creates it.
class VersionLedgerTest : public ::testing::Test {
 protected:
  // The ref's value; a failed read fails the test.
  std::optional<std::string> ref(const std::string& center_id) {
    // Two layers: the result says whether the read worked, the optional inside whether the ref
    // exists. A failed read would look like a missing ref to the caller, which is why the
    // expectation comes first.
    auto value = read_version_ref(ledger_, k_git, center_id);
    EXPECT_TRUE(value) << value.error();
    return value.value_or(std::nullopt);
  }

  // Stages and publishes in one go and returns the hash that recordings refer to. A test that
  // publishes several bundles gives each its own operation name.
  std::string publish(const ContentBundle& bundle, const std::string& op = "op") {
    auto staged = stage_artifact(ledger_.content_root, op, bundle);
    EXPECT_TRUE(staged);
    EXPECT_TRUE(publish_staged_artifact(ledger_.content_root, *staged));
    return staged->artifact_hash;
  }

  // Git's answer to a read-only question about the ledger's repository.
  std::string git(const std::vector<std::string>& arguments) {
    // The command is built isolated and given the repository explicitly, so the answers hold even
    // while a test points the GIT_ variables elsewhere. Output comes back untrimmed, which lets
    // blobs be compared byte for byte.
    platform::ProcessCommand command = isolated_git_command(k_git);
    command.arg("--git-dir=" + ledger_.repository.native());
    command.args(arguments);
    auto output = platform::run_owned_process(ledger_.owner, command);
    EXPECT_TRUE(output);
    EXPECT_EQ(output->exit_code, 0) << output->stderr;
    return output->stdout;
  }

  // For single ids, which Git ends with a line feed. File contents must not pass through here,
  // since their own trailing line feeds would be lost.
  std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  // The order of these members matters: ledger_ is built from dir_ and keeps the address of
  // clock_, so both must be declared before it. Destruction runs the other way, and the folder
  // goes last.
  TempDir dir_;
  // In milliseconds. Versions carry whole seconds, so 1'700'000'000'000 here becomes a created_at
  // of 1'700'000'000.
  base::ManualClock clock_{1'700'000'000'000};
  VersionLedger ledger_{platform::create_process_host(), dir_.path() / "versions.git",
                        dir_.path() / "content", &clock_};
};

TEST_F(VersionLedgerTest, FirstRecordingIsAParentlessCommitOfTheArtifact) {
  std::string hash = publish(testing::sample_bundle());
  // The empty last argument expects no earlier revision and no ref exists yet, so the commit gets
  // no parent.
  auto recorded = record_content_version(ledger_, k_git, "center-1", hash, "baseline", true, {});
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_FALSE(recorded->previous_version_ref);
  ASSERT_TRUE(recorded->version);
  const PreparedContentVersion& version = *recorded->version;
  EXPECT_EQ(version.center_id, "center-1");
  EXPECT_EQ(version.artifact_hash, hash);
  EXPECT_EQ(version.reason, "baseline");
  EXPECT_EQ(version.created_at, 1'700'000'000);
  // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens. Version 7 begins with the
  // time, so ids made later sort later by the millisecond.
  EXPECT_EQ(version.id.size(), 36u);
  EXPECT_EQ(base::Uuid::parse(version.id)->version(), 7);
  EXPECT_EQ(version.git_revision.size(), 40u);

  std::string commit = git({"cat-file", "commit", version.git_revision});
  EXPECT_EQ(commit.find("\nparent "), std::string::npos);
  EXPECT_NE(commit.find("author Corvane Version Ledger <versions@corvane.invalid>"),
            std::string::npos);
  // The first blank line ends a commit's headers, and adding 2 steps over both line feeds to the
  // message.
  std::string message = commit.substr(commit.find("\n\n") + 2);
  EXPECT_EQ(message,
            "center-id: center-1\nartifact-hash: " + hash + "\nreason: baseline\ntime: 1700000000");
  // Four lines with three line feeds: the message must not end in one, or the commit would get
  // another id.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 3);

  std::string listing =
      git({"ls-tree", "-r", "--format=%(objectmode) %(path)", version.git_revision});
  // The mode keeps the executable bit: 100755 for the script, 100644 for the others.
  EXPECT_EQ(listing, "100644 SKILL.md\n100644 docs/deep/notes.txt\n100755 scripts/run.sh\n");
  // No ref moves while recording.
  EXPECT_EQ(ref("center-1"), std::optional<std::string>());
}

// A skill may hold far more than a command's usual output: a version of it reads back whole.
TEST_F(VersionLedgerTest, AVersionLargerThanACommandsUsualOutputReadsBackWhole) {
  // One small file and three of 8 MiB each, so the version passes 24 MiB.
  std::vector<ContentFile> files{{"SKILL.md", "---\nname: big\n---\n", false}};
  for (int i = 0; i < 3; ++i) {
    std::string bytes(8 * 1024 * 1024, static_cast<char>('a' + i));
    // "part 0" and two line feeds are 8 bytes and replace 8 bytes, so the size stays exactly 8
    // MiB.
    bytes.replace(0, 8, "part " + std::to_string(i) + "\n\n");
    files.push_back({"data/part-" + std::to_string(i) + ".bin", std::move(bytes), false});
  }
  const ContentBundle bundle = new_content_bundle("big", "", files, {"data"});
  const std::string hash = publish(bundle);
  auto recorded = record_content_version(ledger_, k_git, "center-1", hash, "baseline", true, {});
  ASSERT_TRUE(recorded) << recorded.error();
  auto read = read_version_files(ledger_, k_git, recorded->version->git_revision);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), files.size());
  std::size_t total = 0;
  // Files are matched by path because their order on reading back is not part of the promise.
  for (const ContentFile& file : *read) {
    const auto same = std::find_if(files.begin(), files.end(), [&](const ContentFile& wrote) {
      return wrote.path == file.path;
    });
    ASSERT_NE(same, files.end()) << file.path;
    // Compared with == inside EXPECT_TRUE, so a mismatch prints the path and not megabytes of
    // content.
    EXPECT_TRUE(same->bytes == file.bytes) << file.path;
    total += file.bytes.size();
  }
  // The three parts make exactly 24 MiB, and SKILL.md takes the total above it.
  EXPECT_GT(total, 24u * 1024 * 1024);
}

TEST_F(VersionLedgerTest, NotRecordingStillCreatesTheRepository) {
  // With recording switched off neither the slash in the id nor the empty hash is refused; the
  // call only sets up the repository.
  auto recorded = record_content_version(ledger_, k_git, "any/id", "", "baseline", false, {});
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_FALSE(recorded->previous_version_ref);
  EXPECT_FALSE(recorded->version);
  EXPECT_TRUE(fs::is_regular_file(ledger_.repository / "HEAD"));
}

TEST_F(VersionLedgerTest, ChainedRecordingsParentOnTheExpectedRevision) {
  ContentBundle changed = testing::sample_bundle();
  std::string first_hash = publish(testing::sample_bundle(), "op1");
  changed.files[0].bytes = "changed";
  std::string second_hash = publish(changed, "op2");

  auto baseline = record_content_version(ledger_, k_git, "c", first_hash, "baseline", true, {});
  ASSERT_TRUE(baseline);
  // No ref has been set yet, so the parent comes from the revision passed in, and
  // previous_version_ref stays empty for both recordings.
  auto next = record_content_version(ledger_, k_git, "c", second_hash, "sync_skill", true,
                                     baseline->version->git_revision);
  ASSERT_TRUE(next);
  EXPECT_FALSE(baseline->previous_version_ref);
  EXPECT_FALSE(next->previous_version_ref);
  EXPECT_EQ(trimmed(git({"rev-parse", next->version->git_revision + "^"})),
            baseline->version->git_revision);

  // An expected value of nullopt means that the ref must not exist yet.
  ASSERT_TRUE(set_version_ref(ledger_, k_git, "c", std::nullopt, next->version->git_revision));
  // Now the ref exists and no revision is passed in: the parent is taken from the ref, which is
  // also reported as the previous value.
  auto third = record_content_version(ledger_, k_git, "c", first_hash, "restore_skill", true, {});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->previous_version_ref, next->version->git_revision);
  EXPECT_EQ(trimmed(git({"rev-parse", third->version->git_revision + "^"})),
            next->version->git_revision);
}

TEST_F(VersionLedgerTest, UnsafeCenterIdsAreRefusedBeforeAnyUpdate) {
  std::string hash = publish(testing::sample_bundle());
  // The id becomes the last part of the ref name refs/skills/<id>, so a slash, a parent folder, a
  // space or an empty id must not get that far.
  for (const std::string id : {"a/b", "", "../x", "a b"}) {
    EXPECT_EQ(record_content_version(ledger_, k_git, id, hash, "baseline", true, {}).error(),
              "unsafe center identifier");
    EXPECT_EQ(set_version_ref(ledger_, k_git, id, {}, std::string(40, 'a')).error(),
              "unsafe center identifier");
    EXPECT_EQ(rewind_version_ref(ledger_, k_git, id, {}, std::string(40, 'a')).error(),
              "unsafe center identifier");
  }
}

TEST_F(VersionLedgerTest, RefMovesOnlyFromTheExpectedValue) {
  // Without a new revision nothing runs: not even a Git that does not exist.
  EXPECT_TRUE(set_version_ref(ledger_, "/nonexistent/git", "c", {}, std::nullopt));
  // The arguments after the id are the value to go back to and the value that was planned. With
  // nothing planned there is nothing to undo.
  EXPECT_TRUE(rewind_version_ref(ledger_, "/nonexistent/git", "c", {}, std::nullopt));

  std::string hash_a = publish(testing::sample_bundle(), "a");
  ContentBundle other = testing::sample_bundle();
  other.files[0].bytes = "other";
  std::string hash_b = publish(other, "b");
  // Three recordings without a ref move in between, so none is the parent of another. They serve
  // only as distinct values for the ref.
  auto a = record_content_version(ledger_, k_git, "c", hash_a, "baseline", true, {});
  auto b = record_content_version(ledger_, k_git, "c", hash_b, "sync_skill", true, {});
  auto x = record_content_version(ledger_, k_git, "c", hash_b, "center_changes", true, {});
  ASSERT_TRUE(a && b && x);
  const std::string rev_a = a->version->git_revision, rev_b = b->version->git_revision,
                    rev_x = x->version->git_revision;

  // The ref does not exist yet, so expecting rev_b fails just as a wrong value would.
  EXPECT_EQ(set_version_ref(ledger_, k_git, "c", rev_b, rev_a).error(), "version_ref_changed");
  ASSERT_TRUE(set_version_ref(ledger_, k_git, "c", std::nullopt, rev_a));
  // Shows where the ref lives: as a loose file under refs/skills, named after the center id.
  EXPECT_TRUE(fs::is_regular_file(ledger_.repository / "refs/skills/c"));
  // Already there: success whatever the expected value says.
  EXPECT_TRUE(set_version_ref(ledger_, k_git, "c", rev_x, rev_a));
  // A second creation must not overwrite what exists.
  EXPECT_EQ(set_version_ref(ledger_, k_git, "c", std::nullopt, rev_b).error(),
            "version_ref_changed");
  ASSERT_TRUE(set_version_ref(ledger_, k_git, "c", rev_a, rev_b));
  // The ref is at rev_b by now, so a caller that still expects rev_a is refused and must not
  // overwrite it.
  EXPECT_EQ(set_version_ref(ledger_, k_git, "c", rev_a, rev_x).error(), "version_ref_changed");
  EXPECT_EQ(ref("c"), rev_b);

  // Git itself refuses to create over an existing ref when handed the all-zero old value.
  auto forced = run_version_git(ledger_.owner, k_git, ledger_.repository,
                                {"update-ref", "refs/skills/c", rev_x, std::string(40, '0')});
  ASSERT_FALSE(forced);
  // Only the prefix is compared; what follows is Git's own wording.
  EXPECT_TRUE(forced.error().starts_with("version_git_failed: ")) << forced.error();
  EXPECT_EQ(ref("c"), rev_b);

  // Rewinding: already at the previous value, moved back, deleted, already deleted.
  EXPECT_TRUE(rewind_version_ref(ledger_, k_git, "c", rev_b, rev_x));
  // The ref is at rev_b, which is neither the value to go back to nor the planned one. Someone
  // else moved it, so it is left alone.
  EXPECT_EQ(rewind_version_ref(ledger_, k_git, "c", rev_x, rev_a).error(), "version_ref_changed");
  // The ref holds the planned rev_b, so it moves back to rev_a.
  ASSERT_TRUE(rewind_version_ref(ledger_, k_git, "c", rev_a, rev_b));
  EXPECT_EQ(ref("c"), rev_a);
  // Going back to nullopt deletes the ref, since there was none before. Repeating the call
  // succeeds, so an undo can be run again after an interruption.
  ASSERT_TRUE(rewind_version_ref(ledger_, k_git, "c", std::nullopt, rev_a));
  EXPECT_EQ(ref("c"), std::optional<std::string>());
  EXPECT_TRUE(rewind_version_ref(ledger_, k_git, "c", std::nullopt, rev_a));
  // The ref is gone, but rev_a should have been there before: that is a change by others and no
  // finished undo.
  EXPECT_EQ(rewind_version_ref(ledger_, k_git, "c", rev_a, rev_b).error(), "version_ref_changed");
}

// A first take-in on a full disk can leave the repository half made, without its HEAD: undoing
// that take-in finds no ref to move back, and the next recording makes the repository whole.
TEST_F(VersionLedgerTest, AHalfMadeRepositoryHasNoRefToRewind) {
  fs::create_directories(ledger_.repository / "refs" / "heads");
  // HEAD and refs are there but no objects folder, and without one Git does not take the folder
  // for a repository.
  write_file(ledger_.repository / "HEAD", "ref: refs/heads/main\n");
  const std::string planned(40, 'a');
  EXPECT_TRUE(rewind_version_ref(ledger_, k_git, "c", std::nullopt, planned));
  // A ref that was there before cannot be in a repository that was never made.
  EXPECT_EQ(rewind_version_ref(ledger_, k_git, "c", std::string(40, 'b'), planned).error(),
            "version_ref_changed");
  // Recording completes the half-made folder in place, and the ref can then be created in it as in
  // any other repository.
  std::string hash = publish(testing::sample_bundle());
  auto recorded = record_content_version(ledger_, k_git, "c", hash, "baseline", true, {});
  ASSERT_TRUE(recorded) << recorded.error();
  ASSERT_TRUE(set_version_ref(ledger_, k_git, "c", std::nullopt, recorded->version->git_revision));
  EXPECT_EQ(ref("c"), recorded->version->git_revision);
}

// The same on a real disk out of file slots: Git's own half-made repository, then space freed.
TEST(VersionLedgerOnAFullDisk, AFirstRecordingThatRanOutOfFilesIsUndoneAndTheNextMakesTheLedger) {
  // Room for Git to write HEAD, its configuration and the references' folders, not its objects'.
  corvane::test_support::SmallFileSystem disk(8 * 1024 * 1024, 7);
  // Mounting needs rights that many machines do not give a test, so the test is skipped there and
  // does not fail.
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system is not allowed here";
  // The content lies outside the small disk, so staging does not use up the few file slots meant
  // for Git.
  TempDir content_dir;
  base::ManualClock clock{1'700'000'000'000};
  VersionLedger ledger{platform::create_process_host(), disk.path() / "versions.git",
                       content_dir.path() / "content", &clock};
  auto staged = stage_artifact(ledger.content_root, "op", testing::sample_bundle());
  ASSERT_TRUE(staged);
  ASSERT_TRUE(publish_staged_artifact(ledger.content_root, *staged));
  auto failed =
      record_content_version(ledger, k_git, "c", staged->artifact_hash, "baseline", true, {});
  ASSERT_FALSE(failed);
  // Undoing a recording that failed this early must succeed, though there is no ref and no usable
  // repository.
  EXPECT_TRUE(rewind_version_ref(ledger, k_git, "c", std::nullopt, std::string(40, 'a')));

  // The size stays at 8 MiB and only the number of file slots grows, so the slots alone decide
  // between failure and success.
  ASSERT_TRUE(disk.resize(8 * 1024 * 1024, 100'000));
  auto recorded =
      record_content_version(ledger, k_git, "c", staged->artifact_hash, "baseline", true, {});
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_TRUE(set_version_ref(ledger, k_git, "c", std::nullopt, recorded->version->git_revision));
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may not outlive
  // the change.
  void set(const char* key, const std::string& value) {
    const char* old = std::getenv(key);
    saved_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(key, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // Restored in reverse, so a key that was set twice ends with the value it had before the first
    // call.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  // An empty optional means that the variable was not set before and has to be unset again, which
  // differs from setting it to an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Git must store the artifact's bytes as they are. The bundle holds what would normally make it
// convert, filter, expand or skip files, and the environment adds the user's settings on top.
TEST_F(VersionLedgerTest, StoredBytesIgnoreAttributesUserConfigurationAndNestedRepositories) {
  ContentBundle bundle;
  bundle.origin = "test";
  bundle.name = "crlf";
  // "empty" holds no file and "vendored/.git" looks like a nested repository. An ordinary git add
  // would drop the first and not store the second as plain files.
  bundle.directories = {"vendored", "vendored/.git", "empty"};
  bundle.files = {
      {"SKILL.md", "line one\r\nline two\r\n", false},
      {".gitattributes", "* text eol=lf\n*.md filter=evil ident\n", false},
      {".gitignore", "*\n", false},
      {"vendored/.git/config", "[core]\n\tbare = false\n", false},
      {"vendored/tool.sh", "#!/bin/sh\r\n$Id$\r\n", true},
      {"weird\nname.txt", "x", false},
  };
  // Published before the environment changes, so only the recording runs under it.
  std::string hash = publish(bundle);

  // The user's session and configuration ask for conversion and point Git elsewhere.
  write_file(dir_.path() / "user-home/.gitconfig",
             "[core]\n\tautocrlf = true\n[filter \"evil\"]\n\tclean = sed s/one/EVIL/\n");
  ScopedEnvironment environment;
  // HOME leads Git to the .gitconfig written above, with its line-end conversion and the filter
  // that .gitattributes asks for.
  environment.set("HOME", (dir_.path() / "user-home").native());
  environment.set("GIT_DIR", (dir_.path() / "elsewhere.git").native());
  environment.set("GIT_INDEX_FILE", (dir_.path() / "elsewhere.index").native());
  environment.set("GIT_CONFIG_PARAMETERS", "'core.autocrlf'='true'");

  auto recorded = record_content_version(ledger_, k_git, "c", hash, "baseline", true, {});
  ASSERT_TRUE(recorded) << recorded.error();
  const std::string revision = recorded->version->git_revision;
  // Had GIT_DIR been followed, the repository would have appeared at this path.
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere.git"));

  for (const auto& file : bundle.files) {
    // A revision, a colon and a path name one blob. The path is passed as an argument, so even the
    // name with a line feed needs no quoting.
    std::string id = trimmed(git({"rev-parse", revision + ":" + file.path}));
    // Compared untrimmed: the CRLF ends and the literal $Id$ must still be there.
    EXPECT_EQ(git({"cat-file", "blob", id}), file.bytes) << file.path;
  }
  std::string modes = git({"ls-tree", "-r", "--format=%(objectmode) %(path)", revision});
  EXPECT_NE(modes.find("100755 vendored/tool.sh"), std::string::npos) << modes;
  std::string folders = git({"ls-tree", "-d", "--name-only", revision});
  // Git's index lists files only, so an empty folder appears here only if its tree was written on
  // purpose.
  EXPECT_NE(folders.find("empty"), std::string::npos) << folders;
}

TEST_F(VersionLedgerTest, GitOutputChecks) {
  // The three fields are standard output, standard error and exit code. Success returns the output
  // without the white space around it.
  EXPECT_EQ(check_version_git_output({"  abc\n", "", 0}), "abc");
  EXPECT_EQ(check_version_git_output({"", "", 1}).error(), "version_git_failed: ");
  // The byte 0xff is not valid UTF-8 and becomes U+FFFD, written EF BF BD, so the message can be
  // passed on as text. The line feed at the end is cut.
  EXPECT_EQ(check_version_git_output({"", "fatal: bad\xff\n", 128}).error(),
            "version_git_failed: fatal: bad\xef\xbf\xbd");
  // A Git that cannot be started reports the process error as it is, without the
  // version_git_failed prefix that marks an answer from Git.
  auto missing = record_content_version(ledger_, "/nonexistent/git", "c", "", "r", true, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "process_start_failed");
}

// Newest first as they were recorded, whatever times they carry: `z` was recorded last with a
// clock that had gone back.
TEST_F(VersionLedgerTest, ListsVersionsNewestRecordedFirstAndSerializesThem) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  // Takes over the connection, so it is closed even when a later assertion leaves the test early.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  // Rows a and b share the time 5 and z has 4, so sorting by time would put z last. Row q belongs
  // to another center and must not show up.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE content_versions (id TEXT PRIMARY KEY, center_id TEXT NOT "
                         "NULL, artifact_hash TEXT NOT NULL, git_revision TEXT NOT NULL, reason "
                         "TEXT NOT NULL, created_at INTEGER NOT NULL);"
                         "INSERT INTO content_versions VALUES ('a', 'c', 'h', 'r1', 'baseline', 5),"
                         "('b', 'c', 'h', 'r2', 'sync_skill', 5), ('z', 'c', 'h', 'r0', 'x', 4),"
                         "('q', 'other', 'h', 'r3', 'x', 9);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto listed = list_content_versions(raw, "c");
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> ids;
  for (const auto& version : *listed) ids.push_back(version.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "b", "a"}));
  EXPECT_TRUE(list_content_versions(raw, "none")->empty());

  // Index 1 is row b. The text is compared whole, so the order of the fields is fixed as well.
  EXPECT_EQ(serialize_prepared_content_version((*listed)[1]),
            "{\"id\":\"b\",\"center_id\":\"c\",\"artifact_hash\":\"h\",\"git_revision\":\"r2\","
            "\"reason\":\"sync_skill\",\"created_at\":5}");
  // 5,000 ms before 1970 would be second -5; the result is held at 0.
  base::ManualClock before_1970(-5000);
  EXPECT_EQ(now_unix_seconds(before_1970), 0);
}

// --- versions of many skills through one Git process ------------------------------------------

class VersionBatchTest : public VersionLedgerTest {
 protected:
  // Only the first file differs, which is enough to give each text its own artifact hash.
  ContentBundle variant(const std::string& text) {
    ContentBundle bundle = testing::sample_bundle();
    bundle.files[0].bytes = text;
    return bundle;
  }

  // Two trees have the same id only when names, modes and contents agree. Commit ids cannot be
  // compared this way, since the message and the parent go into them.
  std::string tree_of(const std::string& revision) {
    return trimmed(git({"rev-parse", revision + "^{tree}"}));
  }
};

TEST_F(VersionBatchTest, WritesTheComputedCommitsAndTreesAndMovesEveryRef) {
  const std::string first = publish(variant("one"), "a");
  const std::string second = publish(variant("two with \"quoted\" \\ text"), "b");
  ContentBundle odd = variant("three");
  // Names like these have to be quoted when they are handed to Git in a stream: one has quotes and
  // a line feed inside, the other starts with a quote.
  odd.files.push_back({"name with \"quotes\"\nand a line feed", "odd", true});
  odd.files.push_back({"\"leading quote", "q", false});
  const std::string third = publish(odd, "c");
  // "c" already has a version, which the batch's commit must take as its parent.
  auto earlier = record_content_version(ledger_, k_git, "center-c", first, "baseline", true, {});
  ASSERT_TRUE(earlier) << earlier.error();
  const std::string parent = earlier->version->git_revision;
  ASSERT_TRUE(set_version_ref(ledger_, k_git, "center-c", std::nullopt, parent));

  // The last field of each request is the revision its ref must hold: none for the first two, the
  // earlier commit for center-c.
  auto batch = prepare_content_versions(ledger_, {{"center-a", first, "baseline", {}},
                                                  {"center-b", second, "baseline", {}},
                                                  {"center-c", third, "sync_skill", parent}});
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->versions.size(), 3u);
  // Computing touches no Git and moves no ref.
  EXPECT_EQ(ref("center-a"), std::optional<std::string>());
  // One call stores the objects and moves all three refs.
  ASSERT_TRUE(write_content_versions(ledger_, k_git, *batch));

  for (std::size_t i = 0; i < 3; ++i) {
    const PreparedContentVersion& version = *batch->versions[i];
    // The ref holds exactly the id computed beforehand, so the computed commit and Git's agree
    // byte for byte.
    EXPECT_EQ(ref(version.center_id), version.git_revision);
    EXPECT_EQ(version.created_at, 1'700'000'000);
    EXPECT_EQ(base::Uuid::parse(version.id)->version(), 7);
    const std::string commit = git({"cat-file", "commit", version.git_revision});
    EXPECT_EQ(commit.substr(commit.find("\n\n") + 2),
              "center-id: " + version.center_id + "\nartifact-hash: " + version.artifact_hash +
                  "\nreason: " + version.reason + "\ntime: 1700000000");
  }
  EXPECT_EQ(trimmed(git({"rev-parse", batch->versions[2]->git_revision + "^"})), parent);
  EXPECT_EQ(git({"cat-file", "commit", batch->versions[0]->git_revision}).find("\nparent "),
            std::string::npos);

  // The same artifact recorded one at a time gives the same tree, byte for byte.
  auto single = record_content_version(ledger_, k_git, "center-x", third, "baseline", true, {});
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(tree_of(batch->versions[2]->git_revision), tree_of(single->version->git_revision));
  for (const auto& file : odd.files) {
    EXPECT_EQ(git({"cat-file", "blob", batch->versions[2]->git_revision + ":" + file.path}),
              file.bytes);
  }
}

TEST_F(VersionBatchTest, AnArtifactWithAnEmptyFolderIsLeftToTheSingleRecording) {
  ContentBundle hollow = variant("hollow");
  // Two nested folders without a file in them, which the batch does not take on.
  hollow.directories.push_back("empty/deeper");
  const std::string with_empty = publish(hollow, "a");
  const std::string plain = publish(variant("plain"), "b");
  auto batch = prepare_content_versions(
      ledger_, {{"center-a", with_empty, "baseline", {}}, {"center-b", plain, "baseline", {}}});
  ASSERT_TRUE(batch) << batch.error();
  // The request keeps its place in the result but holds no version, so callers can match results
  // to requests by index. They must test each one before using it and record the empty ones
  // singly.
  EXPECT_FALSE(batch->versions[0]);
  ASSERT_TRUE(batch->versions[1]);
  // Empty places are passed over: center-b gets its ref and center-a gets none.
  ASSERT_TRUE(write_content_versions(ledger_, k_git, *batch));
  EXPECT_EQ(ref("center-a"), std::optional<std::string>());
  EXPECT_EQ(ref("center-b"), batch->versions[1]->git_revision);
}

TEST_F(VersionBatchTest, ARefThatMovedRefusesTheBatchAndPutsTheOthersBack) {
  const std::string first = publish(variant("one"), "a");
  const std::string second = publish(variant("two"), "b");
  // "center-b" got a ref behind the batch's back.
  auto other = record_content_version(ledger_, k_git, "center-b", first, "baseline", true, {});
  ASSERT_TRUE(other);
  ASSERT_TRUE(
      set_version_ref(ledger_, k_git, "center-b", std::nullopt, other->version->git_revision));

  // Preparing takes no Git and so cannot see that center-b has a ref by now. The stale expectation
  // comes out only on writing.
  auto batch = prepare_content_versions(
      ledger_, {{"center-a", first, "baseline", {}}, {"center-b", second, "baseline", {}}});
  ASSERT_TRUE(batch);
  auto written = write_content_versions(ledger_, k_git, *batch);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("version_git_failed: ")) << written.error();
  // The ref of center-a matched its expectation, yet it must not remain: a batch takes effect as a
  // whole or not at all.
  EXPECT_EQ(ref("center-a"), std::optional<std::string>());
  EXPECT_EQ(ref("center-b"), other->version->git_revision);
}

TEST_F(VersionBatchTest, ACommitGitNamesOtherwiseIsRefusedAndItsRefRemoved) {
  const std::string first = publish(variant("one"), "a");
  auto batch = prepare_content_versions(ledger_, {{"center-a", first, "baseline", {}}});
  ASSERT_TRUE(batch);
  // As if the ids computed here went wrong.
  batch->versions[0]->git_revision = std::string(40, 'e');
  // The commit Git makes has its real id and not forty times "e". The comparison catches this, and
  // the ref must not stay on a wrong value.
  auto written = write_content_versions(ledger_, k_git, *batch);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "version_content_mismatch");
  EXPECT_EQ(ref("center-a"), std::optional<std::string>());
}

// Every file under `folder`, relative to it.
std::set<std::string> files_below(const fs::path& folder) {
  // Sorted and relative to the folder, so two snapshots can be compared directly.
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
  }
  return files;
}

TEST_F(VersionBatchTest, AFullDiskFailsTheBatchAndLeavesNoUnfinishedPackBehind) {
  corvane::test_support::SmallFileSystem disk(1024 * 1024);
  // Without the small disk the write would not fail, so there would be nothing to check.
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
  // The ledger on the small disk, the content beside it on the ordinary one.
  ledger_.repository = disk.path() / "versions.git";
  ContentBundle large = variant("large");
  std::string noise;
  // A xorshift generator with a fixed start gives the same noise on every run. The start must not
  // be zero, since zero would stay zero and compress to almost nothing.
  std::uint64_t state = 88172645463325252u;
  // 3 MiB that cannot be compressed go to a disk of 1 MiB, so the pack is sure not to fit.
  for (int i = 0; i < 3 * 1024 * 1024; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    noise += static_cast<char>(state & 0xff);
  }
  large.files.push_back({"data.bin", noise, false});
  const std::string big = publish(large, "a");
  const std::string small = publish(variant("small"), "b");
  // Sets up the repository without recording, so the snapshot that follows holds its basic files
  // and no content.
  ASSERT_TRUE(record_content_version(ledger_, k_git, "center-x", small, "baseline", false, {}));
  const std::set<std::string> empty_repository = files_below(ledger_.repository);

  auto batch = prepare_content_versions(ledger_, {{"center-a", big, "baseline", {}}});
  ASSERT_TRUE(batch) << batch.error();
  // The batch was prepared without trouble, because nothing is written to the small disk until
  // here.
  auto written = write_content_versions(ledger_, k_git, *batch);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("version_git_failed: ")) << written.error();
  EXPECT_EQ(ref("center-a"), std::optional<std::string>());
  // Neither the unfinished pack nor Git's crash report stays to fill the disk.
  EXPECT_EQ(files_below(ledger_.repository), empty_repository);

  // A later batch that fits succeeds and leaves only its own pack.
  auto later = prepare_content_versions(ledger_, {{"center-b", small, "baseline", {}}});
  ASSERT_TRUE(later);
  ASSERT_TRUE(write_content_versions(ledger_, k_git, *later));
  EXPECT_EQ(ref("center-b"), later->versions[0]->git_revision);
  // A finished pack may stay, so this looks only for the names Git gives unfinished files and
  // crash reports.
  for (const std::string& file : files_below(ledger_.repository)) {
    EXPECT_FALSE(file.find("tmp_") != std::string::npos ||
                 file.find("fast_import_crash_") != std::string::npos)
        << file;
  }
}

TEST_F(VersionLedgerTest, ARepositoryThatIsALinkIsRefusedAndNothingIsWrittenWhereItPoints) {
  const std::string hash = publish(testing::sample_bundle());
  const fs::path elsewhere = dir_.path() / "elsewhere.git";
  // The link points to a path that does not exist. If it were followed, Git would create a
  // repository there.
  fs::create_symlink(elsewhere, ledger_.repository);
  auto recorded = record_content_version(ledger_, k_git, "center-1", hash, "baseline", true, {});
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error(), ledger_.repository.string() + " is a link");
  // Preparing does not touch the repository and succeeds; the link is refused on writing.
  auto batch = prepare_content_versions(ledger_, {{"center-1", hash, "baseline", {}}});
  ASSERT_TRUE(batch);
  EXPECT_FALSE(write_content_versions(ledger_, k_git, *batch));
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(VersionBatchTest, RefusesUnsafeRequestsBeforeReadingAnything) {
  const std::string hash = publish(variant("one"), "a");
  struct Case {
    std::vector<ContentVersionRequest> requests;
    std::string error;
  };
  // The errors are told apart by text. The last two hashes differ in kind: one is malformed and
  // could lead out of the content root, the other is well formed but nothing was published under
  // it.
  const std::vector<Case> cases = {
      {{{"a/b", hash, "baseline", {}}}, "unsafe center identifier"},
      {{{"c", hash, "baseline", {}}, {"c", hash, "baseline", {}}},
       "center c is named twice in one version batch"},
      {{{"c", hash, "baseline", std::string("not a commit")}}, "version_ref_changed"},
      {{{"c", "../escape", "baseline", {}}}, "artifact operation failed: invalid artifact hash"},
      {{{"c", "v2-" + std::string(64, '0'), "baseline", {}}}, "managed artifact is missing"},
  };
  for (const Case& c : cases) {
    auto batch = prepare_content_versions(ledger_, c.requests);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), c.error);
  }
  // An empty batch runs nothing, not even a Git that does not exist.
  auto empty = prepare_content_versions(ledger_, {});
  ASSERT_TRUE(empty);
  // Returning before any process starts is what lets the missing Git go unnoticed.
  EXPECT_TRUE(write_content_versions(ledger_, "/nonexistent/git", *empty));
}

// The blocks every file and folder under `root` takes on its disk.
std::uint64_t disk_usage(const fs::path& root) {
  std::uint64_t used = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    // lstat counts a link itself and not its target. st_blocks is in units of 512 bytes whatever
    // the file system's block size, so 8 blocks are 4,096 bytes.
    if (::lstat(entry.path().c_str(), &info) == 0)
      used += static_cast<std::uint64_t>(info.st_blocks) * 512;
  }
  return used;
}

// An intake asks for what staging, publishing and versioning it really take, not a multiple of
// its size: measured here on a real disk with content that does not compress, beside many small
// files, with the stream on another disk.
TEST_F(VersionLedgerTest, AnIntakeAsksForWhatItsCopyAndItsVersionTakeOnDisk) {
  // The repository and the content root exist before the intake, as in a library in use.
  const std::string seed = publish(testing::sample_bundle(), "seed");
  // Recording once up front creates the shared folders and the repository, so their cost does not
  // fall into the measurement.
  auto seeded = prepare_content_versions(ledger_, {{"center-seed", seed, "baseline", {}}});
  ASSERT_TRUE(seeded) << seeded.error();
  ASSERT_TRUE(write_content_versions(ledger_, k_git, *seeded));

  ContentBundle bundle = testing::sample_bundle();
  bundle.name = "large";
  // A fixed seed gives the same bytes, and so nearly the same disk use, on every run.
  std::mt19937_64 random(77);
  std::string noise(8 * 1024 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  bundle.files.push_back({"data.bin", std::move(noise), false});
  // 300 files of 5 bytes spread over three folders; i = 4 gives notes/1/n4.md. Here the cost is in
  // the blocks and folders, not in the content.
  for (int i = 0; i < 300; ++i) {
    bundle.files.push_back(
        {"notes/" + std::to_string(i % 3) + "/n" + std::to_string(i) + ".md", "note\n", false});
  }
  // Worked out from the bundle alone, before anything is written, as an intake has to do.
  const IntakeExtent extent = intake_extent({bundle});
  const std::uint64_t before = disk_usage(dir_.path());
  const std::string hash = publish(bundle, "large");
  auto batch = prepare_content_versions(ledger_, {{"center-large", hash, "baseline", {}}});
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_TRUE(write_content_versions(ledger_, k_git, *batch));
  // Both readings cover the whole temporary folder, so the difference holds the published copy and
  // its version together.
  const std::uint64_t used = disk_usage(dir_.path()) - before;

  const std::uint64_t needed = intake_space_needed(extent, false);
  // The hard limit: asking for less than is used would let an intake start and then run out of
  // space. It is checked before the skip below, so it counts on every file system.
  EXPECT_GE(needed, used);
  // How close the figure comes holds where a small file takes a whole 4 KiB block (ext4, XFS,
  // tmpfs); a file system that keeps small files inline uses less than it plans for.
  struct stat small {};
  // The first note, i = 0, stands for all small files.
  ASSERT_EQ(::lstat((artifact_path(ledger_.content_root, hash) / "notes/0/n0.md").c_str(), &small),
            0);
  if (small.st_blocks * 512 != 4096)
    GTEST_SKIP() << "small files are not kept in 4 KiB blocks here";
  // At most a tenth too much: with 20 MiB used, the figure may reach 22 MiB. A larger one would
  // turn away intakes that fit.
  EXPECT_LE(needed, used + used / 10) << "used " << used;
}

}  // namespace version_ledger_test
}  // namespace corvane::persistence
