// The repository cache: the reference rule, creation through a stage folder, fetches that
// follow a force-pushed branch, SHA-256 repositories, the refusals of a cache that is not a
// real bare repository, and the commit id Git answers.
#include "corvane/source_providers/git/git_repository_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "git_test_support.hpp"

namespace corvane::source_providers {
namespace git_repository_cache_test {

using testing::fake_git;
using testing::GitCacheFixture;
using testing::GitRepo;
using testing::system_git;

struct ReferenceCase {
  std::string reference;
  bool valid;

  friend void PrintTo(const ReferenceCase& c, std::ostream* out) { *out << c.reference; }
};

class GitReferenceRule : public ::testing::TestWithParam<ReferenceCase> {};

// A reference must not be empty, start with a dash, or contain a space, tab, newline, form feed,
// carriage return or NUL. A leading dash would let Git take the text as an option. A vertical tab
// is accepted.
TEST_P(GitReferenceRule, AcceptsOnlyReferencesThatCannotBeReadAsOptions) {
  EXPECT_EQ(is_valid_git_reference(GetParam().reference), GetParam().valid) << GetParam().reference;
}

// The case with a NUL passes the length 3 explicitly. Without it the string would end at the NUL
// and become "a", a reference with nothing wrong in it.
INSTANTIATE_TEST_SUITE_P(
    Cases, GitReferenceRule,
    ::testing::Values(ReferenceCase{"HEAD", true}, ReferenceCase{"refs/heads/main", true},
                      ReferenceCase{"v1.0^{commit}", true}, ReferenceCase{"a\vb", true},
                      ReferenceCase{"", false}, ReferenceCase{"-x", false},
                      ReferenceCase{"--upload-pack=evil", false}, ReferenceCase{"a b", false},
                      ReferenceCase{"a\tb", false}, ReferenceCase{"a\nb", false},
                      ReferenceCase{"a\fb", false}, ReferenceCase{"a\rb", false},
                      ReferenceCase{std::string("a\0b", 3), false}));

TEST(GitRepositoryCache, RefusesABadReferenceBeforeTouchingAnything) {
  GitCacheFixture fixture;
  CancellationFlag flag;
  // The remote does not exist either, yet the error is about the reference, which shows that it is
  // checked before Git is asked for anything.
  for (std::string reference : {"-x", "a b", ""}) {
    auto cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                         "/nowhere", reference, flag);
    ASSERT_FALSE(cache);
    EXPECT_EQ(cache.error(), SourceObservationError::unsafe_content("invalid Git reference"));
  }
  // Even the root folder of the caches is not created for a refused reference.
  EXPECT_FALSE(std::filesystem::exists(fixture.cache_root));
}

TEST(GitRepositoryCache, CreatesThroughAStageFolderAndFollowsAForcePushedBranch) {
  GitCacheFixture fixture;
  GitRepo remote(fixture.dir.path() / "remote");
  remote.skill("alpha");
  const std::string first = remote.commit("first");
  remote.skill("beta");
  const std::string second = remote.commit("second");
  CancellationFlag flag;

  auto cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                       remote.url(), "HEAD", flag);
  ASSERT_TRUE(cache) << cache.error().describe();
  // The returned cache names its final path and not the stage folder it was built in.
  EXPECT_EQ(cache->repository, fixture.cache_path());
  EXPECT_TRUE(std::filesystem::is_directory(fixture.cache_root / "disabled-hooks"));
  EXPECT_TRUE(fixture.leftovers().empty());
  // The fetched commit is kept under one fixed reference, whatever name was asked for: HEAD here
  // and main below.
  auto revision = resolve_repository_revision(*cache, k_git_source_reference);
  ASSERT_TRUE(revision) << revision.error().describe();
  EXPECT_EQ(*revision, second);

  // The branch is moved back to its first commit, which does not descend from the second.
  remote.git("reset -q --hard " + first);
  // The cache exists by now, so this call updates it. The update is not a fast-forward, and a
  // fetch that insisted on one would leave the reference at the second commit.
  cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(), remote.url(),
                                  "main", flag);
  ASSERT_TRUE(cache) << cache.error().describe();
  // A failed lookup turns into an empty string, which cannot equal a commit id.
  EXPECT_EQ(resolve_repository_revision(*cache, k_git_source_reference).value_or(""), first);
}

TEST(GitRepositoryCache, FetchesASha256Repository) {
  GitCacheFixture fixture;
  // Git does not fetch between repositories of different object formats, so the cache must be
  // created with the format of the remote.
  GitRepo remote(fixture.dir.path() / "remote", "sha256");
  remote.skill("alpha");
  const std::string head = remote.commit();
  // A SHA-256 id has 64 hex digits where SHA-1 has 40. The check makes sure that the remote really
  // uses the longer format.
  ASSERT_EQ(head.size(), 64u);
  CancellationFlag flag;
  auto cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                       remote.url(), "HEAD", flag);
  ASSERT_TRUE(cache) << cache.error().describe();
  EXPECT_EQ(resolve_repository_revision(*cache, k_git_source_reference).value_or(""), head);
  EXPECT_TRUE(fixture.leftovers().empty());
}

TEST(GitRepositoryCache, AFailedCreationLeavesNoCacheAndNoStageFolder) {
  GitCacheFixture fixture;
  GitRepo remote(fixture.dir.path() / "remote");
  remote.commit();
  CancellationFlag flag;
  // The remote exists but the branch does not, so the failure comes from the fetch and not from a
  // bad reference.
  auto cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                       remote.url(), "refs/heads/missing", flag);
  ASSERT_FALSE(cache);
  const auto* network = cache.error().get_if<SourceObservationError::Network>();
  ASSERT_NE(network, nullptr) << cache.error().describe();
  // The start of the message names the failed step. What follows is Git's own text, which differs
  // between Git versions and is not compared.
  EXPECT_TRUE(network->message.starts_with("refresh repository: ")) << network->message;
  // With nothing at the final path, a later call can start the creation from the beginning.
  EXPECT_FALSE(std::filesystem::exists(fixture.cache_path()));
  EXPECT_TRUE(fixture.leftovers().empty());
}

TEST(GitRepositoryCache, ACancelledCreationLeavesNoCache) {
  GitCacheFixture fixture;
  GitRepo remote(fixture.dir.path() / "remote");
  remote.commit();
  CancellationFlag flag;
  // The flag is set before the call, so creation is expected to stop without publishing anything.
  flag.cancel();
  auto cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                       remote.url(), "HEAD", flag);
  ASSERT_FALSE(cache);
  EXPECT_TRUE(cache.error().is<SourceObservationError::Cancelled>());
  EXPECT_FALSE(std::filesystem::exists(fixture.cache_path()));
  EXPECT_TRUE(fixture.leftovers().empty());
}

// Git removes its lock files when it ends by itself, not when it is killed: a fetch cancelled
// while it held them must not leave the cache refusing every later fetch.
TEST(GitRepositoryCache, AFetchCancelledWhileItHoldsGitsLocksLeavesTheNextFetchFree) {
  GitCacheFixture fixture;
  GitRepo remote(fixture.dir.path() / "remote");
  remote.skill("alpha");
  remote.commit("first");
  // calm stays uncancelled and serves the first and the last fetch; the fetch in between gets a
  // flag of its own.
  CancellationFlag calm;
  ASSERT_TRUE(ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                      remote.url(), "HEAD", calm));
  remote.skill("beta");
  const std::string second = remote.commit("second");

  // A fetch that takes Git's locks, as a real one does, and is still at work when cancelled.
  const auto slow =
      fake_git(fixture.dir, "slow-git",
               "for a in \"$@\"; do case \"$a\" in --git-dir=*) dir=\"${a#--git-dir=}\";; "
               "esac; done\n"
               "case \" $* \" in *\" fetch \"*) : > \"$dir/shallow.lock\"; "
               "mkdir -p \"$dir/refs/corvane\"; : > \"$dir/refs/corvane/source.lock\"; "
               "exec sleep 60;; esac\n"
               "exec " +
                   system_git().string() + " \"$@\"");
  // Built by hand so that the script runs in place of Git on the cache created above.
  GitRepositoryCache held{slow, fixture.cache_path(), fixture.cache_root, fixture.owner, {}};
  CancellationFlag flag;
  // Waits for the lock file, so that the cancellation falls within the fetch and not before it.
  // The wait ends after 6,000 rounds of 10 ms, about 60 seconds, and then cancels anyway, so the
  // test cannot hang here.
  std::thread canceller([&] {
    for (int i = 0; i < 6'000 && !std::filesystem::exists(fixture.cache_path() / "shallow.lock");
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    flag.cancel();
  });
  auto cancelled = fetch_repository(held, remote.url(), "HEAD", flag);
  // Must come before the ASSERTs: a failed one returns from the test, and destroying a thread that
  // was not joined ends the whole program.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is<SourceObservationError::Cancelled>());
  // Both locks have to go. Git refuses to update the shallow file or the reference while its lock
  // file exists.
  EXPECT_FALSE(std::filesystem::exists(fixture.cache_path() / "shallow.lock"));
  EXPECT_FALSE(std::filesystem::exists(fixture.cache_path() / "refs/corvane/source.lock"));

  // The real Git now works on the same folder. A lock left behind would show up here as a network
  // failure, whose message is printed below.
  auto cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                       remote.url(), "HEAD", calm);
  if (!cache) {
    const auto* network = cache.error().get_if<SourceObservationError::Network>();
    FAIL() << (network != nullptr ? network->message : "not a network failure");
  }
  auto revision = resolve_repository_revision(*cache, std::string(k_git_source_reference));
  ASSERT_TRUE(revision);
  // Finding the second commit shows that the fetch moved the reference and did not merely return
  // without an error.
  EXPECT_EQ(*revision, second);
}

TEST(GitRepositoryCache, RefusesACacheThatIsNotARealBareRepository) {
  GitCacheFixture fixture;
  GitRepo remote(fixture.dir.path() / "remote");
  remote.commit();
  CancellationFlag flag;
  // The link below points at this working cache, so being a link is the one thing wrong with it.
  auto real = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path("real"),
                                      remote.url(), "HEAD", flag);
  ASSERT_TRUE(real) << real.error().describe();

  std::filesystem::create_directory_symlink(fixture.cache_path("real"), fixture.cache_path("link"));
  // The other two have the right name but not the right content: a plain file, and a folder
  // holding just a HEAD file without the rest of a repository.
  fixture.dir.write("git-cache/file.git", "not a repository");
  fixture.dir.write("git-cache/empty.git/HEAD", "ref: refs/heads/main\n");
  for (std::string name : {"link", "file", "empty"}) {
    auto opened = prepare_git_cache_dir(fixture.owner, system_git(), fixture.cache_path(name));
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error(),
              SourceObservationError::unsafe_content("Git cache is not a real bare repository"))
        << name;
    // An existing cache is never replaced, whatever it is.
    auto ensured = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(name),
                                           remote.url(), "HEAD", flag);
    EXPECT_FALSE(ensured) << name;
  }
  // The link is still in place after both refused calls.
  EXPECT_TRUE(std::filesystem::is_symlink(fixture.cache_path("link")));
}

TEST(GitRepositoryCache, MakesTheHooksFolderAgainWhenItIsGone) {
  GitCacheFixture fixture;
  GitRepo remote(fixture.dir.path() / "remote");
  remote.commit();
  CancellationFlag flag;
  ASSERT_TRUE(ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                      remote.url(), "HEAD", flag));
  // remove deletes a folder only when it is empty, so this step also relies on nothing having been
  // put there.
  std::filesystem::remove(fixture.cache_root / "disabled-hooks");
  // Opening the cache, without a fetch, is enough to bring the folder back.
  auto opened = prepare_git_cache_dir(fixture.owner, system_git(), fixture.cache_path());
  ASSERT_TRUE(opened) << opened.error().describe();
  EXPECT_EQ(opened->hooks, fixture.cache_root / "disabled-hooks");
  EXPECT_TRUE(std::filesystem::is_directory(fixture.cache_root / "disabled-hooks"));
}

TEST(GitRepositoryCache, RunsNoHookOfTheRepository) {
  GitCacheFixture fixture;
  GitRepo remote(fixture.dir.path() / "remote");
  remote.commit();
  CancellationFlag flag;
  auto cache = ensure_repository_cache(fixture.owner, system_git(), fixture.cache_path(),
                                       remote.url(), "HEAD", flag);
  ASSERT_TRUE(cache);
  // The hook leaves this file behind if it runs, so its absence is the evidence.
  const std::filesystem::path marker = fixture.dir.path() / "hook-ran";
  // Git runs reference-transaction whenever it updates references, which a fetch does. In the
  // repository's own hooks folder it would run if Git were not pointed at another one.
  const std::filesystem::path hook = fixture.cache_path() / "hooks" / "reference-transaction";
  // write takes a path relative to the temporary folder, so the absolute hook path is converted
  // back first.
  fixture.dir.write(std::filesystem::relative(hook, fixture.dir.path()).string(),
                    "#!/bin/sh\ntouch " + marker.string() + "\n");
  ::chmod(hook.c_str(), 0755);
  // A new commit gives the fetch a reference to move; with nothing to update, the missing marker
  // would prove little.
  remote.commit("another");
  ASSERT_TRUE(fetch_repository(*cache, remote.url(), "HEAD", flag));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// What the fake Git prints, and the id that should come out of it.
struct RevisionCase {
  std::string printed;
  std::optional<std::string> answer;  // none: "Git returned an invalid commit id"

  friend void PrintTo(const RevisionCase& c, std::ostream* out) { *out << c.printed; }
};

class ResolvedRevision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(ResolvedRevision, IsTheTrimmedLowercaseIdOfAtLeastFortyDigits) {
  GitCacheFixture fixture;
  // printf '%s' adds no newline of its own, so the program prints exactly the bytes of the case.
  // It ignores its arguments, and no repository is needed.
  const auto program =
      fake_git(fixture.dir, "fake-git", "printf '%s' '" + GetParam().printed + "'");
  GitRepositoryCache cache{program, fixture.cache_path(), fixture.cache_root, fixture.owner, {}};
  auto revision = resolve_repository_revision(cache, k_git_source_reference);
  if (GetParam().answer) {
    ASSERT_TRUE(revision) << revision.error().describe();
    EXPECT_EQ(*revision, *GetParam().answer);
  } else {
    ASSERT_FALSE(revision);
    EXPECT_EQ(revision.error(),
              SourceObservationError::unsafe_content("Git returned an invalid commit id"));
  }
}

// The first case has 40 upper-case digits and a newline, which come back trimmed and in lower
// case. 64 digits pass as a SHA-256 id. Seven digits are too few, and 39 times 'a' followed by 'g'
// has the right length but ends in a character that is not a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvedRevision,
    ::testing::Values(RevisionCase{"0123456789ABCDEF0123456789ABCDEF01234567\n",
                                   "0123456789abcdef0123456789abcdef01234567"},
                      RevisionCase{std::string(64, 'c'), std::string(64, 'c')},
                      RevisionCase{"0123abc\n", std::nullopt}, RevisionCase{"", std::nullopt},
                      RevisionCase{std::string(39, 'a') + "g", std::nullopt}));

TEST(GitRepositoryCache, ANonZeroExitIsANetworkFailureWithGitsMessage) {
  GitCacheFixture fixture;
  // The spaces around the message are trimmed and the name of the step is put in front, which
  // gives "resolve repository revision: fatal: no such ref". Git itself exits with 128 on fatal
  // errors.
  const auto program =
      fake_git(fixture.dir, "fake-git", "echo '  fatal: no such ref  ' >&2; exit 128");
  GitRepositoryCache cache{program, fixture.cache_path(), fixture.cache_root, fixture.owner, {}};
  auto revision = resolve_repository_revision(cache, "HEAD");
  ASSERT_FALSE(revision);
  EXPECT_EQ(revision.error(),
            SourceObservationError::network("resolve repository revision: fatal: no such ref"));
}

TEST(GitRepositoryCache, CommandsCarryTheIsolationOfTheCache) {
  GitCacheFixture fixture;
  GitRepositoryCache cache{
      system_git(), fixture.cache_path(), fixture.cache_root / "disabled-hooks", fixture.owner, {}};
  // The command is built and inspected but not run, so neither the repository nor the hooks folder
  // has to exist.
  const platform::GitCommand command = git_cache_command(cache);
  const auto& args = command.process().arg_list();
  // Compares whole arguments, so a setting with anything added to its value does not count as
  // found.
  auto has = [&](const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
  };
  // Settings given on the command line take precedence over the repository's own configuration, so
  // a value stored there cannot bring its hooks back.
  EXPECT_TRUE(has("core.hooksPath=" + (fixture.cache_root / "disabled-hooks").string()));
  EXPECT_TRUE(has("submodule.recurse=false"));
  // With an empty smudge command that is not required, Git leaves LFS files as pointers and
  // downloads nothing for them.
  EXPECT_TRUE(has("filter.lfs.smudge="));
  EXPECT_TRUE(has("filter.lfs.required=false"));
  EXPECT_TRUE(has("--git-dir=" + fixture.cache_path().string()));
  // The command may run for five minutes and return 16 MiB, which is 16,777,216 bytes.
  EXPECT_EQ(command.process().timeout(), std::chrono::seconds(300));
  EXPECT_EQ(command.process().output_limit(), 16u * 1024 * 1024);
  // A variable that is not set gives no value, which differs from one set to an empty string.
  auto env = [&](const std::string& key) -> std::optional<std::string> {
    for (const auto& [k, v] : command.process().envs()) {
      if (k == key) return v;
    }
    return std::nullopt;
  };
  // Git then fails instead of waiting for a password that nobody can type. The next variable asks
  // the same of Git Credential Manager, and LC_ALL=C keeps Git's messages untranslated.
  EXPECT_EQ(env("GIT_TERMINAL_PROMPT"), "0");
  EXPECT_EQ(env("GCM_INTERACTIVE"), "Never");
  EXPECT_EQ(env("LC_ALL"), "C");
}

}  // namespace git_repository_cache_test
}  // namespace corvane::source_providers
