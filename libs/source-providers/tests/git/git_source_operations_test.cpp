// Observing a Git-backed source, and what is done with it at its saved revision: web address,
// fingerprints, README, browse folders, candidate reads and the removal of its cache.
#include "corvane/source_providers/git/git_source_operations.hpp"

#include <gtest/gtest.h>

#include "corvane/base/sha256.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "git_test_support.hpp"

namespace corvane::source_providers {
namespace git_source_operations_test {

namespace fs = std::filesystem;
using testing::GitCacheFixture;
using testing::GitRepo;
using testing::RecordingSink;

// Drives the provider's Git operations end to end against a real repository on local disk. In the
// fixture-based tests, sync() observes the remote, saved() turns the result into the record that
// later calls take, and reference() picks one candidate out of it. Those values then go to the
// listing, reading, browsing and removal calls, which share one cache root where the repository is
// named after the source id. A test that uses a saved record therefore commits first and syncs
// second. The address cases stand apart: they need a locator string and no repository.
struct AddressCase {
  std::string remote;
  // Without a value the remote must be refused, and the error then carries the remote's text
  // unchanged.
  std::optional<std::string> address;

  // GoogleTest finds this by argument-dependent lookup and shows the remote as the parameter's
  // value.
  friend void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.remote; }
};

class GitHubAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(GitHubAddress, IsTheWebPageOfOwnerAndRepository) {
  SavedSourceRecord source;
  source.locator = GetParam().remote;
  auto address = git_browser_address(source);
  if (GetParam().address) {
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(address) << GetParam().remote;
    EXPECT_EQ(*address, *GetParam().address);
  } else {
    ASSERT_FALSE(address) << GetParam().remote;
    EXPECT_EQ(address.error(),
              SourceProviderError::make("invalid_input", GetParam().remote, false));
  }
}

// The accepted cases cover the https, scp-like and ssh spellings; "Owner/Repo.git" becomes
// "owner/repo", so case is folded and the suffix dropped. The refused ones have a third path part,
// an empty part, a "..", a space or another host.
INSTANTIATE_TEST_SUITE_P(Cases, GitHubAddress,
                         ::testing::Values(AddressCase{"https://github.com/Owner/Repo.git",
                                                       "https://github.com/owner/repo"},
                                           AddressCase{"git@github.com:owner/repo",
                                                       "https://github.com/owner/repo"},
                                           AddressCase{"ssh://git@github.com/Owner/Repo",
                                                       "https://github.com/owner/repo"},
                                           AddressCase{"https://github.com/a/b/c", std::nullopt},
                                           AddressCase{"https://github.com/a//b", std::nullopt},
                                           AddressCase{"https://github.com/../b", std::nullopt},
                                           AddressCase{"https://github.com/a b/c", std::nullopt},
                                           AddressCase{"https://gitlab.com/a/b", std::nullopt}));

class GitSource : public ::testing::Test {
 protected:
  // Must stay the first member: the remote's path and the context are initialised from it, and
  // members are built in declaration order.
  GitCacheFixture fixture;
  GitRepo remote{fixture.dir.path() / "remote"};
  RecordingSink sink;
  CancellationFlag flag;
  GitAccessContext context = fixture.context();

  // The state holds version 1 and the metadata version 2, so a sync that swapped the two would
  // fail the comparisons with request().
  GitAccessRequest request(std::string subpath = "") const {
    GitAccessRequest request;
    request.provider_id = "github";
    request.provider_key = "example/skills";
    request.name = "Example";
    request.remote = remote.url();
    request.subpath = std::move(subpath);
    request.provider_state = json::Value(json::Object{{"version", json::Value(1)}});
    request.metadata = json::Value(json::Object{{"version", json::Value(2)}});
    return request;
  }
  ProviderResult<ProviderSourceRecord> sync(const GitAccessRequest& request) {
    SourceOperationContext operation{flag, &sink, 5};
    return sync_git_access(context, request, operation);
  }
  // Has to use the same provider id and key as request(). The tests build the expected cache paths
  // from it: "<id>.git" for the repository and "browse/<id>" for the browse folders.
  std::string source_id() const { return content_contracts::source_id("github", "example/skills"); }
  SavedSourceRecord saved(const ProviderSourceRecord& record) const {
    return SavedSourceRecord{source_id(),     record.provider_key,   record.name,    record.locator,
                             record.revision, record.provider_state, record.metadata};
  }
  // The "item" given here comes back as the origin of the bundle that is read. at() throws on an
  // index past the candidates instead of reading beyond them.
  CandidateReference reference(const ProviderSourceRecord& record, std::size_t index) const {
    const ProviderCandidate& candidate = record.candidates.at(index);
    return CandidateReference{saved(record),           "item",       candidate.name,
                              candidate.relative_path, std::nullopt, candidate.read_token};
  }
};

TEST_F(GitSource, ObservesTheSourceAtTheFetchedCommit) {
  remote.skill("alpha", "First");
  remote.skill("beta");
  remote.commit();
  auto record = sync(request());
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->provider_key, "example/skills");
  EXPECT_EQ(record->locator, remote.url());
  // The request names no revision; the one recorded is the commit at the remote's HEAD.
  EXPECT_EQ(record->revision, remote.head());
  ASSERT_EQ(record->candidates.size(), 2u);
  EXPECT_EQ(record->candidates[0].relative_path, "alpha");
  EXPECT_EQ(record->candidates[0].description, "First");
  EXPECT_EQ(record->provider_state, request().provider_state);
  EXPECT_EQ(record->metadata, request().metadata);
  EXPECT_TRUE(fs::is_directory(fixture.cache_root / (source_id() + ".git")));
  const auto batches = sink.batches();
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(batches.back().state, ProgressState::completed);
  // The last batch counts both skills, alpha and beta, as processed.
  EXPECT_EQ(batches.back().processed, 2u);
  EXPECT_EQ(batches.front().locator, remote.url());
}

TEST_F(GitSource, AFailedListingReachesTheSinkFirst) {
  remote.skill("alpha");
  remote.commit();
  // A subpath that climbs out of the repository is refused. Exactly one batch is expected, so no
  // running progress may be reported before the failure, and that batch holds the same error the
  // caller gets.
  auto record = sync(request("../escape"));
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().code, "invalid_input");
  const auto batches = sink.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].state, ProgressState::failed);
  EXPECT_EQ(batches[0].errors, std::vector<SourceProviderError>{record.error()});
}

TEST_F(GitSource, WithoutGitTheProviderIsUnavailable) {
  // An empty program path makes the fixture's locator answer "git_missing". The provider must turn
  // that code into "provider_unavailable" and keep the message.
  context = fixture.context("");
  auto record = sync(request());
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), SourceProviderError::make("provider_unavailable",
                                                      "Git was not found on this computer", true));
}

TEST_F(GitSource, ACandidateOfASubpathIsReadFromThatSubpath) {
  remote.skill("tools/pdf", "The real one");
  remote.write("tools/pdf/real.txt", "real");
  // A folder at the repository root with the label the subpath's skill gets.
  remote.skill("pdf", "A decoy");
  remote.write("pdf/decoy.txt", "decoy");
  remote.commit();
  // Both subpaths give the label "pdf": "tools/pdf" is itself the skill folder and takes its last
  // part, while "tools" has the skill one level below. The label alone would also fit the decoy at
  // the root, so the read has to go by the content path below the subpath.
  for (std::string subpath : {"tools/pdf", "tools"}) {
    auto record = sync(request(subpath));
    ASSERT_TRUE(record) << record.error().message;
    ASSERT_EQ(record->candidates.size(), 1u) << subpath;
    EXPECT_EQ(record->candidates[0].relative_path, "pdf");
    auto bundle = read_git_candidate(context, reference(*record, 0), flag);
    ASSERT_TRUE(bundle) << bundle.error().message;
    std::vector<std::string> paths;
    for (const auto& file : bundle->files) paths.push_back(file.path);
    // Comparing the full list fixes the order of the files and fails if decoy.txt is read instead
    // of, or along with, real.txt.
    EXPECT_EQ(paths, (std::vector<std::string>{"SKILL.md", "real.txt"})) << subpath;
    EXPECT_EQ(bundle->origin, "item");
  }
}

TEST_F(GitSource, ACandidateReadChecksItsTokenItsPlaceAndItsHash) {
  // An empty folder name puts SKILL.md at the repository root, where there is no folder to name
  // the skill after; its label is then "skill".
  remote.skill("");
  remote.write("docs/guide.md", "guide");
  remote.commit();
  auto record = sync(request());
  ASSERT_TRUE(record) << record.error().message;
  ASSERT_EQ(record->candidates.size(), 1u);
  EXPECT_EQ(record->candidates[0].relative_path, "skill");
  CandidateReference whole = reference(*record, 0);
  auto bundle = read_git_candidate(context, whole, flag);
  ASSERT_TRUE(bundle) << bundle.error().message;
  EXPECT_EQ(bundle->directories, std::vector<std::string>{"docs"});

  CandidateReference stale = whole;
  stale.expected_content_hash = "v2-" + std::string(64, '0');
  EXPECT_EQ(read_git_candidate(context, stale, flag).error().code, "stale_candidate");
  // The hash of the bundle just read must be accepted, where a differing one gave
  // "stale_candidate". From here on, whole and the copies made of it carry this hash.
  whole.expected_content_hash = content_contracts::content_hash(*bundle);
  EXPECT_TRUE(read_git_candidate(context, whole, flag));

  CandidateReference elsewhere = whole;
  // The token is well formed and "docs" exists in the commit, but it holds guide.md and no
  // SKILL.md. The result is a missing candidate, not an invalid token.
  elsewhere.read_token = json::Value(json::Object{{"contentPath", json::Value("docs")},
                                                  {"relativePath", json::Value("skill")},
                                                  {"version", json::Value(1)}});
  EXPECT_EQ(read_git_candidate(context, elsewhere, flag).error().code, "candidate_missing");
  CandidateReference bad_token = whole;
  bad_token.read_token = json::Value(json::Object{{"version", json::Value(2)}});
  EXPECT_EQ(read_git_candidate(context, bad_token, flag).error(),
            SourceProviderError::make("unsafe_content", "source read token is invalid", false));

  // Comes last because the reads above need the repository. The reference that was just accepted
  // now fails with a retryable error: a read does not fetch the repository again by itself.
  ASSERT_TRUE(remove_git_source_cache(fixture.cache_root, source_id()));
  auto gone = read_git_candidate(context, whole, flag);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "git_cache_unavailable");
  EXPECT_TRUE(gone.error().retryable);
}

TEST_F(GitSource, ListsReadsAndBrowsesAtTheSavedRevisionWithoutFetching) {
  remote.skill("alpha");
  remote.write("README.md", "Read me\n");
  remote.commit();
  auto record = sync(request());
  ASSERT_TRUE(record);
  // Taken before the second commit, so the record keeps the first revision while the remote moves
  // on.
  const SavedSourceRecord source = saved(*record);
  remote.skill("later");
  remote.write("README.md", "Changed\n");
  remote.commit();

  auto listing = list_saved_git_content(context, source, flag);
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(listing->revision, source.revision);
  // One fingerprint stands for alpha; a listing at the remote's new HEAD would also count "later".
  EXPECT_EQ(listing->fingerprints.size(), 1u);
  // value_or turns a failed read into an absent README, so an error shows as a failed comparison.
  EXPECT_EQ(read_saved_readme(context, source, flag).value_or(std::nullopt), "Read me\n");

  auto browsed = prepare_git_browse_directory(context, source, std::string("alpha"), flag);
  ASSERT_TRUE(browsed) << browsed.error().message;
  // The skill's folder is named by the SHA-256 of its label, not by the label itself, and lies
  // below the source id and the revision. canonical() resolves links in the temporary path and
  // throws if the folder was not made.
  const fs::path expected = fixture.cache_root / "browse" / source_id() / source.revision /
                            ("skill-" + base::sha256_hex("alpha"));
  EXPECT_EQ(browsed->path, fs::canonical(expected).string());
  EXPECT_EQ(browsed->revision, source.revision);
  // Without a skill label the entire repository is laid out, in a folder called "repository".
  auto whole = prepare_git_browse_directory(context, source, std::nullopt, flag);
  ASSERT_TRUE(whole);
  EXPECT_EQ(fs::path(whole->path).filename(), "repository");

  // A flag of its own, since the shared one must stay clear for the call further down.
  CancellationFlag cancelled;
  cancelled.cancel();
  EXPECT_EQ(list_saved_git_content(context, source, cancelled).error().code, "cancelled");
  SavedSourceRecord short_revision = source;
  // A SHA-1 commit id has 40 hex digits, so 39 are one too few, although Git itself would take
  // such a prefix as an abbreviation.
  short_revision.revision = source.revision.substr(0, 39);
  EXPECT_EQ(
      list_saved_git_content(context, short_revision, flag).error(),
      SourceProviderError::make("unsafe_content", "saved source revision is not a Commit", false));
}

TEST_F(GitSource, RemovingTheCacheRemovesBrowseFoldersAndAllowsANewCache) {
  remote.skill("alpha");
  remote.commit();
  auto record = sync(request());
  ASSERT_TRUE(record);
  // Makes a browse folder first, so that the removal has both it and the repository to delete.
  ASSERT_TRUE(prepare_git_browse_directory(context, saved(*record), std::nullopt, flag));
  ASSERT_TRUE(remove_git_source_cache(fixture.cache_root, source_id()));
  EXPECT_FALSE(fs::exists(fixture.cache_root / (source_id() + ".git")));
  EXPECT_FALSE(fs::exists(fixture.cache_root / "browse" / source_id()));
  // A cache never made, or already gone, is removed without complaint.
  EXPECT_TRUE(remove_git_source_cache(fixture.cache_root, source_id()));
  EXPECT_TRUE(sync(request()));
  // Neither the two syncs nor the browse call may leave a stage folder anywhere below the cache
  // root.
  EXPECT_TRUE(fixture.leftovers().empty());
}

TEST_F(GitSource, RemovalRefusesABrowseRootThatIsALinkAndIdsThatAreNotIds) {
  // The commit is empty: a repository without skills still syncs.
  remote.commit();
  ASSERT_TRUE(sync(request()));
  const fs::path elsewhere = fixture.dir.mkdir("elsewhere");
  fixture.dir.write("elsewhere/" + source_id() + "/keep.txt", "keep");
  // Works only while "browse" does not exist yet, so no browse folder may be prepared earlier in
  // this test. A removal that followed the link would delete "elsewhere/<id>" outside the cache.
  fs::create_directory_symlink(elsewhere, fixture.cache_root / "browse");
  auto removed = remove_git_source_cache(fixture.cache_root, source_id());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), SourceProviderError::make("cache_cleanup_failed",
                                                       "browse cache root is a link", false));
  // The repository is still there too, so the link is noticed before anything is deleted.
  EXPECT_TRUE(fs::exists(fixture.cache_root / (source_id() + ".git")));
  EXPECT_TRUE(fs::exists(elsewhere / source_id() / "keep.txt"));

  // Joined below "browse", ".." would name the cache root itself and "../../x" a path beside it.
  for (std::string id : {"..", "../../x", ""}) {
    auto refused = remove_git_source_cache(fixture.cache_root, id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().code, "cache_cleanup_failed");
  }
  EXPECT_TRUE(fs::exists(fixture.cache_root));
}

// Only what is there is removed: a path that cannot be looked at is passed over, so a "browse"
// that is a file does not keep the source's repository from going.
TEST_F(GitSource, RemovalPassesOverAPathThatCannotBeLookedAt) {
  remote.commit();
  ASSERT_TRUE(sync(request()));
  // write() takes a path relative to the temporary folder, hence the conversion. With a file at
  // "browse", looking up "browse/<id>" fails because its parent is not a folder.
  fixture.dir.write(fs::relative(fixture.cache_root / "browse", fixture.dir.path()).string(),
                    "not a folder");
  auto removed = remove_git_source_cache(fixture.cache_root, source_id());
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(fixture.cache_root / (source_id() + ".git")));
  EXPECT_TRUE(fs::is_regular_file(fixture.cache_root / "browse"));
}

}  // namespace git_source_operations_test
}  // namespace corvane::source_providers
