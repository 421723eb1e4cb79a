// The built-in GitHub source component end to end: its plans carried out by the extension
// provider against repositories served over loopback HTTPS, with github.com addresses mapped to
// the test's server and its certificate trusted by this test's Git commands only.
#include <gtest/gtest.h>

#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/adapter/source_component.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/source_providers/git/saved_revision.hpp"
#include "corvane/source_providers/wasm_source/wasm_source_provider.hpp"
#include "https_git_server.hpp"

namespace corvane::source_providers {
namespace github_source_test {

namespace fs = std::filesystem;
namespace ext = extension_runtime;
using testing::GitCacheFixture;
using testing::GitRepo;
using testing::HttpsGitServer;
using testing::RecordingSink;

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The member order matters. The folder is created before the server that uses it and outlives it
// on destruction, and the operation context comes after the flag and sink it is built from.
class GitHubSource : public ::testing::Test {
 protected:
  GitCacheFixture fixture;
  fs::path served = fixture.dir.mkdir("served");
  HttpsGitServer server{served, fixture.dir.path() / "test-ca.pem"};
  std::shared_ptr<const WasmSourceProvider> provider;
  CancellationFlag flag;
  RecordingSink sink;
  SourceOperationContext context{flag, &sink, 5};

  void SetUp() override {
    auto text = ext::bundled_manifest_text("github");
    auto wasm = ext::adapter::program_bundled_wasm(ext::adapter::k_bundled_source_id);
    // Without the component there is nothing to run, so the test is skipped instead of failed.
    // Skipping in SetUp also keeps the test body from running with a null `provider`.
    if (!text || !wasm || wasm->empty())
      GTEST_SKIP() << "the built-in source component is not built";
    auto manifest = ext::parse_extension_manifest(*text);
    ASSERT_TRUE(manifest);
    auto component =
        ext::adapter::prepare_source_component(*manifest, *wasm, fixture.dir.mkdir("home"),
                                               ext::PermissionSet{ext::Permission::git_sources});
    ASSERT_TRUE(component) << component.error();
    GitAccessContext access = fixture.context();
    // Both settings are needed: the rewrite leads github.com addresses to the local server, and
    // the certificate lets Git accept that server over HTTPS.
    access.remote_settings.certificate_authority = server.certificate_file();
    access.remote_settings.rewrites.push_back(
        GitRemoteRewrite{server.base(), "https://github.com/"});
    provider = WasmSourceProvider::from_component(std::move(*component), std::move(access));
  }

  GitRepo repository(const std::string& name, std::string_view format = "sha1") {
    return GitRepo(served / name, format);
  }
  // Turns a provider's answer into the saved form that later calls expect. The id is computed from
  // the provider key, so it stays the same when a refresh brings a new revision.
  SavedSourceRecord saved(const ProviderSourceRecord& record) const {
    return SavedSourceRecord{content_contracts::source_id("github", record.provider_key),
                             record.provider_key,
                             record.name,
                             record.locator,
                             record.revision,
                             record.provider_state,
                             record.metadata};
  }
  // Keeps the record's order, so comparing the result also checks how candidates are sorted.
  std::vector<std::string> labels(const ProviderSourceRecord& record) const {
    std::vector<std::string> out;
    for (const auto& candidate : record.candidates) out.push_back(candidate.relative_path);
    return out;
  }
  CandidateReference candidate(const ProviderSourceRecord& record, const std::string& label) const {
    for (const auto& c : record.candidates) {
      if (c.relative_path == label) {
        return CandidateReference{saved(record),   "item-" + label, c.name,
                                  c.relative_path, std::nullopt,    c.read_token};
      }
    }
    // This failure does not stop the test: an empty reference is returned and the following call
    // runs with it.
    ADD_FAILURE() << "no candidate " << label;
    return {};
  }
};

// The steps build on one another: the saved record from the add feeds reading, checking, browsing
// and refreshing, and the release comes last because it deletes the cache those steps use.
TEST_F(GitHubSource, AddsReadsRefreshesBrowsesAndRemovesARepository) {
  GitRepo repo = repository("team/skills");
  repo.skill("good", "A good skill");
  repo.write("good/run.sh", "#!/bin/sh\n", true);
  repo.skill("linked");
  repo.symlink("SKILL.md", "linked/alias.md");
  repo.skill("lfs");
  repo.write("lfs/model.bin",
             std::string(k_lfs_pointer_version_line) + "\noid sha256:00\nsize 1\n");
  repo.skill("cased");
  // Two names that differ only in case need a case-sensitive file system; elsewhere the second
  // write would replace the first and there would be no collision to find.
  repo.write("cased/Notes.md", "1");
  repo.write("cased/notes.md", "2");
  const std::string first = repo.commit("first");
  // A submodule entry points at a commit, so an existing commit id is needed first. It yields no
  // candidate in the labels below.
  repo.submodule_entry("vendor/lib", first);
  repo.commit("a submodule entry", false);

  auto added = provider->add_with_progress({{"url", "https://github.com/team/skills"}}, context);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(added->provider_key, "github.com/team/skills");
  EXPECT_EQ(added->locator, "https://github.com/team/skills");
  // The head is the second commit, not `first`, which was made before the submodule entry.
  EXPECT_EQ(added->revision, repo.head());
  // Folders with unusable content are still listed, and in sorted order rather than the order
  // written. Their problems surface when that one folder is read, so they do not spoil the whole
  // repository.
  EXPECT_EQ(labels(*added), (std::vector<std::string>{"cased", "good", "lfs", "linked"}));
  EXPECT_EQ(server.fetches(), 1);
  const SavedSourceRecord source = saved(*added);

  auto bundle = provider->read(candidate(*added, "good"), flag);
  ASSERT_TRUE(bundle) << bundle.error().message;
  ASSERT_EQ(bundle->files.size(), 2u);
  // The script is the file written with the executable flag, which has to survive the trip through
  // Git.
  EXPECT_TRUE(bundle->files[1].executable);
  // 120000 is Git's file mode for a symbolic link. The whole error is compared here, including
  // that it is not retryable.
  EXPECT_EQ(
      provider->read(candidate(*added, "linked"), flag).error(),
      SourceProviderError::make(
          "unsafe_content", "unsupported repository entry linked/alias.md (120000 blob)", false));
  EXPECT_EQ(provider->read(candidate(*added, "lfs"), flag).error().message,
            "repository contains an LFS pointer at lfs/model.bin");
  EXPECT_EQ(provider->read(candidate(*added, "cased"), flag).error().message,
            "repository contains a case-colliding path");

  auto checked = provider->check(CandidateCheckRequest{source, "good"}, flag);
  ASSERT_TRUE(checked) << checked.error().message;
  // The outcome is a variant, and `get_if` gives null for any alternative other than a present
  // candidate.
  const auto* present = std::get_if<CandidateCheckOutcome::Present>(&checked->value);
  ASSERT_NE(present, nullptr);
  // Checking and reading must arrive at the same hash, or an unchanged skill would look changed.
  EXPECT_EQ(present->candidate.content_hash, content_contracts::content_hash(*bundle));

  EXPECT_EQ(provider->browser_address(source).value_or(""), "https://github.com/team/skills");
  auto listing = provider->saved_content_listing(source, flag);
  // The result can fail, and a success can still be empty, so both layers are tested before use.
  // The error is touched only when the outer one failed.
  ASSERT_TRUE(listing && *listing) << (listing ? "" : listing.error().message);
  EXPECT_EQ((*listing)->fingerprints.size(), 4u);

  auto browsed = provider->prepare_browse_directory(source, std::string("good"), flag);
  ASSERT_TRUE(browsed) << browsed.error().message;
  const fs::path manifest = fs::path(*browsed) / "SKILL.md";
  // The write below relies on this: on a read-only file it would fail silently, leaving nothing to
  // repair.
  const std::string original = read_file(manifest);
  ::chmod(manifest.c_str(), 0644);
  // Drops the first character and adds one at the end, as "abc" would become "bcx". The size stays
  // equal, so comparing sizes would miss the change. The temporary stream closes at the end of the
  // statement, so the bytes are on disk before the next call.
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << original.substr(1) << "x";
  auto again = provider->prepare_browse_directory(source, std::string("good"), flag);
  ASSERT_TRUE(again) << again.error().message;
  // The same path comes back with its content restored, so the edited copy was not simply reused.
  EXPECT_EQ(*again, *browsed);
  EXPECT_EQ(read_file(manifest), original);

  // A new commit, then a force push that replaces it.
  repo.skill("fresh");
  const std::string second = repo.commit("second");
  // Given a source id, this refreshes one source; the later call passes no id and so asks for the
  // provider-wide refresh.
  auto refreshed = provider->refresh_with_progress(source.source_id, {source}, context);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  ASSERT_EQ(refreshed->records.size(), 1u);
  EXPECT_EQ(refreshed->records[0].revision, second);
  EXPECT_EQ(labels(refreshed->records[0]).size(), 5u);
  // Amending replaces the last commit, so the new head does not descend from `second`. The refresh
  // has to follow a history that was rewritten, not just extended.
  repo.git("commit -q --amend -m rewritten");
  const std::string rewritten = repo.head();
  ASSERT_NE(rewritten, second);
  // The argument is built from the old result before the assignment overwrites it.
  refreshed =
      provider->refresh_with_progress(std::nullopt, {saved(refreshed->records[0])}, context);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  ASSERT_EQ(refreshed->records.size(), 1u) << refreshed->errors.size();
  EXPECT_EQ(refreshed->records[0].revision, rewritten);

  // The record from the first add still works here, since the cache names depend on the source id
  // and not on the revision.
  ASSERT_TRUE(provider->release_source(source));
  EXPECT_FALSE(fs::exists(fixture.cache_root / (source.source_id + ".git")));
  EXPECT_FALSE(fs::exists(fixture.cache_root / "browse" / source.source_id));
  EXPECT_TRUE(fixture.leftovers().empty());
}

TEST_F(GitHubSource, SeveralInputsOfOneRepositoryCostOneFetch) {
  for (std::string name : {"team/skills", "team/other"}) {
    GitRepo repo = repository(name);
    repo.skill("s");
    repo.commit();
  }
  // The first and third addresses are two spellings of one repository, the second uses the short
  // SSH form and the fourth names another host. The server is reached through an HTTPS rewrite, so
  // the SSH forms must first become HTTPS addresses.
  const std::vector<SourceInput> inputs{{{"url", "https://github.com/team/skills.git"}},
                                        {{"url", "git@github.com:team/other"}},
                                        {{"url", "ssh://git@github.com/team/skills"}},
                                        {{"url", "https://gitlab.com/team/skills"}}};
  auto outcomes = provider->add_many(inputs, context);
  ASSERT_TRUE(outcomes);
  ASSERT_EQ(outcomes->size(), 4u);
  ASSERT_TRUE((*outcomes)[0]) << (*outcomes)[0].error().message;
  ASSERT_TRUE((*outcomes)[1]) << (*outcomes)[1].error().message;
  // Outcomes keep the order of the inputs, and both spellings give equal records.
  EXPECT_EQ(*(*outcomes)[2], *(*outcomes)[0]);
  EXPECT_EQ((*outcomes)[1]->locator, "https://github.com/team/other");
  // One refused address does not fail the batch; its own slot carries the error, with the input as
  // the message.
  EXPECT_EQ((*outcomes)[3].error(),
            SourceProviderError::make("invalid_input", "https://gitlab.com/team/skills", false));
  // Two fetches for three accepted inputs: one per distinct repository.
  EXPECT_EQ(server.fetches(), 2);
}

TEST_F(GitHubSource, AddsASha256Repository) {
  GitRepo repo = repository("team/modern", "sha256");
  repo.skill("s");
  repo.commit();
  auto added = provider->add_with_progress({{"url", "https://github.com/team/modern"}}, context);
  ASSERT_TRUE(added) << added.error().message;
  // A SHA-256 id is 32 bytes, so 64 hex digits, where SHA-1 has 40. Code that assumes 40 would
  // fail here.
  EXPECT_EQ(added->revision.size(), 64u);
  EXPECT_EQ(added->revision, repo.head());
  auto bundle = provider->read(candidate(*added, "s"), flag);
  EXPECT_TRUE(bundle) << bundle.error().message;
}

TEST_F(GitHubSource, AnUntrustedServerIsRefused) {
  GitRepo repo = repository("team/skills");
  repo.commit();
  // Has the same rewrite as the fixture but no certificate authority, so the connection reaches
  // the server and certificate checking refuses it.
  GitAccessContext untrusting = fixture.context();
  untrusting.remote_settings.rewrites.push_back(
      GitRemoteRewrite{server.base(), "https://github.com/"});
  auto text = ext::bundled_manifest_text("github");
  auto wasm = ext::adapter::program_bundled_wasm(ext::adapter::k_bundled_source_id);
  // The fixture's component was moved into its provider, so a second one is prepared in the "home"
  // folder SetUp created. The dereferences rely on SetUp having skipped the test if the text or
  // the module were absent.
  auto component = ext::adapter::prepare_source_component(
      *ext::parse_extension_manifest(*text), *wasm, fixture.dir.path() / "home",
      ext::PermissionSet{ext::Permission::git_sources});
  ASSERT_TRUE(component);
  auto other = WasmSourceProvider::from_component(std::move(*component), std::move(untrusting));
  auto added = other->add_with_progress({{"url", "https://github.com/team/skills"}}, context);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().code, "network");
  // The refusal may surface in either of two steps, so both openings are accepted and the rest of
  // the message is left open.
  EXPECT_TRUE(added.error().message.starts_with("initialize repository cache") ||
              added.error().message.starts_with("refresh repository"))
      << added.error().message;
}

}  // namespace github_source_test
}  // namespace corvane::source_providers
