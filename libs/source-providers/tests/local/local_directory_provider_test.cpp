/*
 * Runs LocalDirectoryProvider on real temporary folders and pins which paths it accepts, what it
 * reports after the disk has changed, and with which error codes. The usual path is add, which
 * yields a ProviderSourceRecord, then saved(), which turns that into the SavedSourceRecord handed
 * back to refresh, read and check. Reading also needs the read_token of a candidate from the added
 * record. Tests often alter the folder between these steps, so the saved record describes an older
 * state than the one on disk.
 */
#include "corvane/source_providers/local/local_directory_provider.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../test_support.hpp"
#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/json/write.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"

namespace corvane::source_providers {
namespace local_directory_provider_test {

using content_contracts::CancellationFlag;
using testing::RecordingSink;
using testing::TempDir;

class LocalDirectoryProviderTest : public ::testing::Test {
 protected:
  LocalDirectoryProviderTest() : provider_(home_.path()) {}

  static SourceInput input(const std::string& path) { return SourceInput{{"path", path}}; }

  // Reports a failed add with EXPECT, because the ASSERT macros cannot be used in a function that
  // returns a value. The test is then marked as failed but goes on with an empty record, so a
  // later candidates.at(0) would throw.
  ProviderSourceRecord add(const std::filesystem::path& root) {
    auto record = provider_.add(input(root.string()), flag_);
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().message);
    return record ? *record : ProviderSourceRecord{};
  }

  // Derives source_id from the provider key, which lets tests compare it with the field of a
  // refresh error. The candidates are not carried over, so a refresh has to find them on disk
  // again.
  static SavedSourceRecord saved(const ProviderSourceRecord& record) {
    return SavedSourceRecord{content_contracts::source_id("local-directory", record.provider_key),
                             record.provider_key,
                             record.name,
                             record.locator,
                             record.revision,
                             record.provider_state,
                             record.metadata};
  }

  // Members are built in declaration order. home_ must stay above provider_, whose constructor
  // takes the path of home_.
  TempDir home_;
  TempDir work_;
  LocalDirectoryProvider provider_;
  CancellationFlag flag_;
};

TEST_F(LocalDirectoryProviderTest, AddObservesTheCanonicalFolder) {
  work_.skill("project/skills/one", "first");
  work_.skill("project/two");
  work_.symlink(work_.str() + "/project", "alias");
  RecordingSink sink;
  SourceOperationContext context{flag_, &sink, 2};
  auto record = provider_.add_with_progress(input(work_.str() + "/project"), context);
  ASSERT_TRUE(record.has_value()) << record.error().message;
  // The key is the full path, and the name is its last component.
  EXPECT_EQ(record->provider_key, work_.str() + "/project");
  EXPECT_EQ(record->locator, record->provider_key);
  EXPECT_EQ(record->name, "project");
  // Skills are found at different depths: skills/one lies two levels below the root and two lies
  // one level below it.
  ASSERT_EQ(record->candidates.size(), 2u);
  EXPECT_EQ(record->candidates[0].relative_path, "skills/one");
  EXPECT_EQ(record->candidates[0].description, "first");
  // The revision is computed from the candidates, so a changed set of skills shows as a changed
  // revision. The refresh test relies on this after adding a skill.
  EXPECT_EQ(record->revision, candidate_set_revision(record->candidates));
  EXPECT_EQ(sink.batches().back().state, ProgressState::completed);
  EXPECT_EQ(sink.batches().back().processed, 2u);
}

TEST_F(LocalDirectoryProviderTest, AddRefusesWhatIsNoLocalFolder) {
  work_.mkdir("real");
  work_.symlink(work_.str() + "/real", "link");
  work_.write("file", "x");
  // This link lies inside home and points back to it, giving home a second spelling for the last
  // case below.
  home_.symlink(home_.str(), "home-alias");
  struct Case {
    std::string path;
    const char* code;
    std::string message;
    bool retryable;
  };
  // The link is refused although its target is a real directory, since the path itself has to be
  // one. Home is recognised in three spellings. In the last, the trailing "/." makes the path
  // resolve through the link, so it names a directory and is refused as home rather than as a
  // link. The missing folder is the one case marked retryable.
  const std::vector<Case> cases = {
      {"relative/dir", "invalid_input", "local source must use an absolute path", false},
      {work_.str() + "/link", "unsafe_source", "local source must be a real directory", false},
      {work_.str() + "/file", "unsafe_source", "local source must be a real directory", false},
      {work_.str() + "/missing", "source_io", "No such file or directory", true},
      {home_.str(), "invalid_input", "home is not a project root", false},
      {home_.str() + "/", "invalid_input", "home is not a project root", false},
      {home_.str() + "/home-alias/.", "invalid_input", "home is not a project root", false},
  };
  for (const Case& c : cases) {
    auto record = provider_.add(input(c.path), flag_);
    ASSERT_FALSE(record.has_value()) << c.path;
    EXPECT_EQ(record.error().code, c.code) << c.path;
    EXPECT_EQ(record.error().message, c.message) << c.path;
    EXPECT_EQ(record.error().retryable, c.retryable) << c.path;
  }
}

TEST_F(LocalDirectoryProviderTest, AddNeedsAPathField) {
  // No field at all, a value of blanks only, and a value under another key all count as a missing
  // path and give the same error.
  for (const SourceInput& bad :
       {SourceInput{}, SourceInput{{"path", " \t"}}, SourceInput{{"url", "/x"}}}) {
    auto record = provider_.add(bad, flag_);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().code, "invalid_input");
    EXPECT_EQ(record.error().message, "source field is required: path");
    EXPECT_EQ(record.error().field, "path");
  }
}

TEST_F(LocalDirectoryProviderTest, AddOfAFolderWhosePathIsNotUtf8IsRefused) {
  // Input texts are UTF-8; a link on the way can still lead to a folder whose name is not.
  work_.skill("odd\xff/p/s");
  // The link sits in the middle of the added path, whose last part, p, is a real directory. The
  // add therefore gets past the link check and fails on the resolved path, which contains the byte
  // 0xff, a byte that cannot occur in UTF-8.
  work_.symlink(work_.str() + "/odd\xff", "alias");
  auto record = provider_.add(input(work_.str() + "/alias/p"), flag_);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().code, "unsafe_content");
  EXPECT_TRUE(record.error().message.starts_with("project path is not UTF-8: "));
}

TEST_F(LocalDirectoryProviderTest, AddIsCancelledBeforeTheScan) {
  work_.mkdir("p");
  // The folder exists and would be accepted, so the cancelled flag is the sole reason for the
  // error. GoogleTest builds a new fixture for each test, so the flag does not stay set for
  // others.
  flag_.cancel();
  auto record = provider_.add(input(work_.str() + "/p"), flag_);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().code, "cancelled");
  EXPECT_EQ(record.error().message, "source operation cancelled");
  EXPECT_TRUE(record.error().retryable);
}

TEST_F(LocalDirectoryProviderTest, AddManyAnswersOneOutcomePerInput) {
  work_.skill("a/s");
  work_.skill("b/s");
  RecordingSink sink;
  SourceOperationContext context{flag_, &sink, 5};
  auto outcomes = provider_.add_many(
      {input(work_.str() + "/a"), SourceInput{}, input(work_.str() + "/b")}, context);
  // There are two levels of result: the outer one for the batch, the inner ones for the single
  // inputs. A bad input leaves the outer one successful.
  ASSERT_TRUE(outcomes.has_value());
  ASSERT_EQ(outcomes->size(), 3u);
  EXPECT_TRUE((*outcomes)[0].has_value());
  ASSERT_FALSE((*outcomes)[1].has_value());
  EXPECT_EQ((*outcomes)[1].error().message, "source field is required: path");
  // Outcomes keep the position of their inputs. The failure at index 1 still takes its slot, so b
  // is found at index 2.
  ASSERT_TRUE((*outcomes)[2].has_value());
  EXPECT_EQ((*outcomes)[2]->name, "b");
}

TEST_F(LocalDirectoryProviderTest, RefreshReportsADeletedFolderAndCoversTheRest) {
  work_.skill("keep/s");
  work_.skill("gone/s");
  const SavedSourceRecord keep = saved(add(work_.path() / "keep"));
  const SavedSourceRecord gone = saved(add(work_.path() / "gone"));
  // Added after keep was saved, so the two candidates and the new revision below can come only
  // from a fresh scan, not from the saved record.
  work_.skill("keep/new");
  std::filesystem::remove_all(work_.path() / "gone");

  auto refreshed = provider_.refresh(std::nullopt, {keep, gone}, flag_);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message;
  // One deleted folder does not fail the whole call: keep is returned as a record and gone as an
  // entry in errors.
  ASSERT_EQ(refreshed->records.size(), 1u);
  EXPECT_EQ(refreshed->records[0].provider_key, keep.provider_key);
  EXPECT_EQ(refreshed->records[0].candidates.size(), 2u);
  EXPECT_NE(refreshed->records[0].revision, keep.revision);
  ASSERT_EQ(refreshed->errors.size(), 1u);
  EXPECT_EQ(refreshed->errors[0].code, "source_io");
  EXPECT_EQ(refreshed->errors[0].field, gone.source_id);
  // Coverage tells the caller which sources this answer speaks for. Without a target that is all
  // of them except the failed one, so the absence of a record for gone must not be read as a
  // normal result.
  EXPECT_EQ(refreshed->coverage.value,
            (RefreshCoverage{RefreshCoverage::AllExcept{{gone.source_id}}}.value));

  // The same deleted folder, now asked for by id. Coverage names just the target even though it
  // failed, and keep is left out of the answer.
  auto targeted = provider_.refresh(gone.source_id, {keep, gone}, flag_);
  ASSERT_TRUE(targeted.has_value());
  EXPECT_TRUE(targeted->records.empty());
  ASSERT_EQ(targeted->errors.size(), 1u);
  EXPECT_EQ(targeted->errors[0].field, gone.source_id);
  EXPECT_EQ(targeted->coverage.value,
            (RefreshCoverage{RefreshCoverage::Only{{gone.source_id}}}.value));

  // With keep as the target, the deleted folder of the other saved source causes no error.
  auto one = provider_.refresh(keep.source_id, {keep, gone}, flag_);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->records.size(), 1u);
  EXPECT_TRUE(one->errors.empty());
}

// A source folder the user replaced by a link (to another folder of skills) is not followed, as
// adding a link is refused: the refresh says so for that source and never moves it to the
// link's target, by a targeted refresh or a whole one.
TEST_F(LocalDirectoryProviderTest, RefreshRefusesASourceFolderReplacedByALink) {
  work_.skill("team/mine");
  work_.skill("other/theirs");
  work_.skill("keep/s");
  const SavedSourceRecord team = saved(add(work_.path() / "team"));
  const SavedSourceRecord keep = saved(add(work_.path() / "keep"));
  // The original folder survives under another name, and its old path becomes a link to a folder
  // that also holds a skill. Following the link would look like a successful refresh, which is
  // what the checks below rule out.
  std::filesystem::rename(work_.path() / "team", work_.path() / "team-moved");
  work_.symlink(work_.str() + "/other", "team");

  // The empty target refreshes all saved sources and the second one just team. The loop over
  // records accepts any number of them, so it fits both runs.
  for (const std::optional<std::string>& target :
       {std::optional<std::string>(), std::optional<std::string>(team.source_id)}) {
    auto refreshed = provider_.refresh(target, {team, keep}, flag_);
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message;
    for (const ProviderSourceRecord& record : refreshed->records) {
      EXPECT_EQ(record.provider_key, keep.provider_key);
      EXPECT_NE(record.locator, work_.str() + "/other");
    }
    ASSERT_EQ(refreshed->errors.size(), 1u);
    EXPECT_EQ(refreshed->errors[0].code, "unsafe_source");
    EXPECT_EQ(refreshed->errors[0].field, team.source_id);
  }
  // Nor is a skill of it read or checked through the link, which holds a skill of that path too.
  work_.skill("other/mine");
  // Adding the moved folder serves to obtain a genuine candidate and read token for mine. The
  // reference then pairs them with the old team source, whose path is now the link. Because
  // other/mine exists too, a read that followed the link would find a skill there instead of
  // failing.
  const ProviderSourceRecord moved = add(work_.path() / "team-moved");
  const ProviderCandidate& mine = moved.candidates.at(0);
  auto read = provider_.read(CandidateReference{team, "item", mine.name, mine.relative_path,
                                                std::nullopt, mine.read_token},
                             flag_);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, "unsafe_source");
  auto checked = provider_.check({team, "mine"}, flag_);
  ASSERT_FALSE(checked.has_value());
  // The same replaced root gives unsafe_content from check but unsafe_source from read and
  // refresh, so code that matches on error codes has to know both.
  EXPECT_EQ(checked.error().code, "unsafe_content");
}

TEST_F(LocalDirectoryProviderTest, RefreshTargetMustBeASavedSource) {
  // An unknown target fails the whole call. It is not reported through the errors list, which is
  // for saved sources that could not be refreshed.
  auto missing = provider_.refresh(std::string("abc"), {}, flag_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "source_not_found");
  EXPECT_EQ(missing.error().message, "source was not found: abc");

  // Having no saved sources is fine when no target is named: the result is empty and its coverage
  // has no exceptions.
  auto empty = provider_.refresh(std::nullopt, {}, flag_);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->records.empty());
  EXPECT_TRUE(empty->errors.empty());
  EXPECT_EQ(empty->coverage.value, (RefreshCoverage{RefreshCoverage::AllExcept{}}.value));
}

TEST_F(LocalDirectoryProviderTest, RefreshStoppedByAFailingSinkIsCancelledNotPartial) {
  std::vector<SavedSourceRecord> sources;
  for (int i = 0; i < 4; ++i) {
    const std::string folder = "p" + std::to_string(i);
    for (int s = 0; s < 5; ++s) work_.skill(folder + "/s" + std::to_string(s));
    sources.push_back(saved(add(work_.path() / folder)));
  }
  // Four sources with five skills make twenty candidates, so there is more progress to report than
  // this sink will take.
  RecordingSink sink(1);
  SourceOperationContext context{flag_, &sink, 2};
  auto refreshed = provider_.refresh_with_progress(std::nullopt, sources, context);
  // The test does not set flag_, yet the error is cancelled. The outer result fails, so the caller
  // gets no partial records that could be mistaken for a complete refresh.
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().code, "cancelled");
}

TEST_F(LocalDirectoryProviderTest, ReadAndCheckGoThroughTheReadTokens) {
  work_.skill("p/skills/demo");
  const ProviderSourceRecord record = add(work_.path() / "p");
  const SavedSourceRecord source = saved(record);
  const ProviderCandidate& demo = record.candidates.at(0);
  // Passing std::nullopt for the content hash asks for the skill as it is now, without tying the
  // read to an earlier content.
  auto bundle = provider_.read(CandidateReference{source, "item", demo.name, demo.relative_path,
                                                  std::nullopt, demo.read_token},
                               flag_);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message;

  auto present = provider_.check({source, "skills/demo"}, flag_);
  ASSERT_TRUE(present.has_value());
  const auto* found = std::get_if<CandidateCheckOutcome::Present>(&present->value);
  ASSERT_NE(found, nullptr);
  // Hashing the bundle from read gives the hash reported by check, so the two calls agree on what
  // the content of the skill is.
  EXPECT_EQ(found->candidate.content_hash, content_contracts::content_hash(*bundle));

  // Removes the skill but leaves the source folder p in place. For read this is an error, while
  // check succeeds and answers Absent, because finding out whether a skill is there is its
  // purpose.
  std::filesystem::remove_all(work_.path() / "p/skills/demo");
  auto missing = provider_.read(CandidateReference{source, "item", demo.name, demo.relative_path,
                                                   std::nullopt, demo.read_token},
                                flag_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "candidate_missing");
  auto absent = provider_.check({source, "skills/demo"}, flag_);
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(std::holds_alternative<CandidateCheckOutcome::Absent>(absent->value));
}

TEST_F(LocalDirectoryProviderTest, SourceWhoseRootIsASkillChecksAsPresent) {
  work_.skill("solo", "the only skill");
  work_.write("solo/examples/usage.md", "usage\n");
  const ProviderSourceRecord record = add(work_.path() / "solo");
  ASSERT_EQ(record.candidates.size(), 1u);
  // Named by its folder, so it has a candidate id; its content is the root itself.
  EXPECT_EQ(record.candidates[0].relative_path, "solo");
  EXPECT_EQ(record.candidates[0].name, "solo");
  // Comparing the serialized token pins its keys, their order and its version, so a change to the
  // token format shows up here.
  EXPECT_EQ(json::to_compact_string(record.candidates[0].read_token),
            R"({"contentPath":"","relativePath":"solo","version":1})");

  auto checked = provider_.check({saved(record), "solo"}, flag_);
  ASSERT_TRUE(checked.has_value()) << checked.error().code << ": " << checked.error().message;
  const auto* present = std::get_if<CandidateCheckOutcome::Present>(&checked->value);
  ASSERT_NE(present, nullptr);
  // The check sees what adding saw, and the root reads as the skill it is.
  EXPECT_EQ(present->source.revision, record.revision);
  const ProviderCandidate& root = record.candidates[0];
  // Unlike the earlier reads, this one passes the hash that check has just reported, so it must be
  // accepted for unchanged content.
  auto bundle = provider_.read(CandidateReference{saved(record), "item", root.name, "solo",
                                                  present->candidate.content_hash, root.read_token},
                               flag_);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
  // The count covers the usage file in the subfolder as well as what the skill helper writes, so a
  // change to that helper changes this number.
  EXPECT_EQ(bundle->files.size(), 3u);
}

TEST_F(LocalDirectoryProviderTest, CheckOfARootThatIsNoLongerAFolder) {
  work_.skill("p/s");
  const SavedSourceRecord source = saved(add(work_.path() / "p"));
  std::filesystem::remove_all(work_.path() / "p");
  work_.mkdir("elsewhere");
  // The path of the source exists again, but as a link to a real directory. Checking that
  // something is there would not be enough to notice the change.
  work_.symlink(work_.str() + "/elsewhere", "p");
  auto checked = provider_.check({source, "s"}, flag_);
  // A root that is no longer a real directory is an error, not Absent: the provider cannot tell
  // from it whether the skill s is gone.
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code, "unsafe_content");
  EXPECT_EQ(checked.error().message, "local source must be a real directory");
}

TEST_F(LocalDirectoryProviderTest, DescriptorAndSharedDefaults) {
  const SourceProviderDescriptor descriptor = provider_.descriptor();
  EXPECT_EQ(descriptor.id, "local-directory");
  EXPECT_EQ(descriptor.display_name, "Local path");
  EXPECT_EQ(descriptor.display_name_key, "discovery.localDirectory");
  EXPECT_EQ(descriptor.display_group, "project-history");
  EXPECT_TRUE(descriptor.availability.available);
  EXPECT_FALSE(descriptor.tab_visible);
  EXPECT_EQ(descriptor.tab_order, 100);
  EXPECT_EQ(descriptor.discovery_mode, extension_runtime::SourceDiscoveryMode::configured);
  // The empty list agrees with the discover call further down, which is refused. Sources of this
  // provider come in through add.
  EXPECT_TRUE(descriptor.discovery_scopes.empty());
  EXPECT_EQ(descriptor.refresh_scopes,
            (std::vector{extension_runtime::SourceRefreshScope::provider,
                         extension_runtime::SourceRefreshScope::source}));
  EXPECT_TRUE(descriptor.removable);
  // Its add form asks for the one field the add reads.
  ASSERT_TRUE(descriptor.add_form.has_value());
  ASSERT_EQ(descriptor.add_form->fields.size(), 1u);
  EXPECT_EQ(descriptor.add_form->fields[0].key, "path");
  EXPECT_TRUE(descriptor.add_form->fields[0].required);
  ASSERT_TRUE(descriptor.presentation.has_value());
  EXPECT_EQ(descriptor.presentation->icon, "folder");
  EXPECT_EQ(descriptor.presentation->empty_source_visibility,
            extension_runtime::EmptySourceVisibility::hidden_always);

  // Filled by hand instead of through add, since the answers expected below do not depend on a
  // folder existing at /k.
  const SavedSourceRecord source{
      "id", "/k", "n", "/k", "r", versioned_object(), versioned_object()};
  auto discovered = provider_.discover(DiscoveryScope{}, flag_);
  ASSERT_FALSE(discovered.has_value());
  EXPECT_EQ(discovered.error().code, "operation_not_supported");
  EXPECT_EQ(discovered.error().message, "source discovery is not supported");
  EXPECT_TRUE(provider_.release_source(source).has_value());
  EXPECT_EQ(provider_.prepare_browse_directory(source, std::nullopt, flag_).error().message,
            "local source browsing is unavailable");
  EXPECT_EQ(provider_.browser_address(source).error().code, "source_management_not_supported");
  // The call succeeds and holds an empty optional, meaning there is nothing to show. That differs
  // from the browsing calls above, which return errors.
  EXPECT_EQ(provider_.saved_content_listing(source, flag_).value(), std::nullopt);
  EXPECT_EQ(provider_.saved_readme_text(source, flag_).value(), std::nullopt);
}

}  // namespace local_directory_provider_test
}  // namespace corvane::source_providers
