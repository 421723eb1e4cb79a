/*
 * Covers the checks that a sync makes on its stored state before it relies on it: the local
 * commit, the stored baseline, the pending record, the cloud head, the merge base and the local
 * tree. Commits are built in a real Git repository and baselines go into a real state store, then
 * the functions under test read both through the shared services. Most tests store a consistent
 * state, change one part of it and expect a particular error code. Writes name the value they
 * replace, so the order of the stores and pins within a test matters.
 */
#include "corvane/membership_sync/state/sync_state_checks.hpp"

#include <gtest/gtest.h>

#include "../merge/git_snapshot_fixture.hpp"
#include "../merge/snapshot_builder.hpp"
#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/membership_sync/merge/snapshot_merge.hpp"
#include "corvane/membership_sync/state/tree_facts.hpp"
#include "corvane/platform/process/run_owned_process.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync::testing {
namespace sync_state_checks_test {

using sync_contracts::GitRevision;

// For text known to be well formed; a revision that doesn't parse throws here.
GitRevision revision(const std::string& text) { return GitRevision::parse(text).value(); }

// The device id shared by the contexts and the pending records, so they belong together unless a
// test changes one of them.
const std::string k_device(32, 'd');

class StateChecksTest : public GitSnapshotTest {
 protected:
  // The base class goes first, because the data folder and the repository used below come from it.
  // The store lies in that same folder, and the services share the baselines object, so whatever a
  // test saves through `baselines_` is what the checked functions load.
  void SetUp() override {
    GitSnapshotTest::SetUp();
    auto store = persistence::StateStore::open(data_->path() / "store", owner_);
    ASSERT_TRUE(store);
    baselines_ = std::make_shared<StateStoreSyncBaselines>(std::move(*store));
    services_.git_store = repository_;
    services_.baseline_store = baselines_;
  }

  // The baseline of `files` accepted as `accepted`, stored over `expected`.
  SnapshotSyncBaseline store_baseline(const std::string& accepted, const SnapshotFiles& files,
                                      const std::optional<SnapshotSyncBaseline>& expected = {}) {
    // The digests are computed from `files` and never compared with the commit here, so the caller
    // has to pass the files that `accepted` really holds. Tests that want a mismatch alter the
    // returned value.
    SnapshotSyncBaseline baseline{binding_,
                                  {accepted, snapshot_format::snapshot_digest(files)},
                                  snapshot_format::decode_snapshot_map(files).value()};
    // `expected` must be the baseline stored at the moment, or empty when there is none.
    auto saved = baselines_->save_sync_baseline_port(expected, baseline);
    EXPECT_TRUE(saved) << (saved ? "" : std::string(sync_contracts::code(saved.error())));
    return baseline;
  }

  // Leaves the local revision unset; the merge base tests fill it in. A baseline given here is
  // only part of the context and isn't saved in the store.
  SyncContext context(std::optional<SnapshotSyncBaseline> baseline = {}) const {
    SyncContext out;
    out.binding = binding_;
    out.credential = SyncCredential{binding_.account_id, k_device, platform::SecretText()};
    out.baseline = std::move(baseline);
    return out;
  }

  SnapshotPendingSync pending(const std::string& local, const std::string& candidate,
                              std::optional<SnapshotSyncBaseline> previous = {}) const {
    // A plain record of format version 1. The trailing optional parts stay empty, and tests that
    // need a fallback or a reviewed intent set them by name.
    return SnapshotPendingSync{1,
                               binding_,
                               k_device,
                               std::move(previous),
                               revision(local),
                               revision(candidate),
                               std::nullopt,
                               std::nullopt,
                               std::nullopt};
  }

  // Asks Git directly instead of going through the repository class, so the parents are confirmed
  // independently of the code that wrote them.
  std::string parents_of(const std::string& commit) {
    platform::ProcessCommand command(k_git);
    command.arg("--git-dir=" + repository_->repository_directory().native())
        .args({"rev-list", "--parents", "-n", "1", commit});
    auto output = platform::run_owned_process(owner_, command);
    EXPECT_TRUE(output && output->exit_code == 0);
    std::string line = output ? output->stdout : "";
    // The output is the commit, then each parent after a space, then a line break. With 40-digit
    // ids a root commit gives 41 characters, which isn't more than 41, so the result is empty. One
    // parent gives 82, and 82 - 40 - 2 = 40 characters from position 41 are exactly that parent.
    return line.size() > commit.size() + 1
               ? line.substr(commit.size() + 1, line.size() - commit.size() - 2)
               : "";
  }

  SnapshotSyncBinding binding_ = repository_binding();
  std::shared_ptr<StateStoreSyncBaselines> baselines_;
  SnapshotSyncServices services_;
};

TEST_F(StateChecksTest, CommittingTheLocalSnapshotReusesAnUnchangedHead) {
  const SnapshotFiles first = notes_library("one\n");
  auto root = commit_local_snapshot(*repository_, first, 100);
  ASSERT_TRUE(root);
  EXPECT_EQ(parents_of(*root), "");
  EXPECT_EQ(repository_->read_account_head().value(), *root);
  // The later time would give a new commit another id, so the equal id shows that none was made.
  EXPECT_EQ(commit_local_snapshot(*repository_, first, 200).value(), *root);

  auto next = commit_local_snapshot(*repository_, notes_library("two\n"), 300);
  ASSERT_TRUE(next);
  // Changed files build on the previous head and move the account head along.
  EXPECT_EQ(parents_of(*next), *root);
  EXPECT_EQ(repository_->read_account_head().value(), *next);
  EXPECT_EQ(tree(*next), notes_library("two\n"));
}

TEST_F(StateChecksTest, ABaselineIsTrustedOnlyWhileTheRepositoryHoldsItsContent) {
  // With no baseline stored, loading fails instead of returning an empty value.
  EXPECT_EQ(code_of(load_verified_baseline(services_, binding_)), "snapshot_baseline_stale");

  const SnapshotFiles files = notes_library("one\n");
  const std::string accepted = commit(files);
  const SnapshotSyncBaseline good = store_baseline(accepted, files);
  EXPECT_EQ(load_verified_baseline(services_, binding_).value(), good);

  // A baseline whose digests are those of other files than its revision's.
  SnapshotSyncBaseline wrong = good;
  // Moves only the revision. The digests still describe "one" while the commit holds "two", so the
  // content has to be read to notice it.
  wrong.accepted.revision = commit(notes_library("two\n"), {accepted});
  // Names `good` as the value being replaced, and the save further down names `wrong` in turn.
  ASSERT_TRUE(baselines_->save_sync_baseline_port(good, wrong));
  EXPECT_EQ(code_of(load_verified_baseline(services_, binding_)),
            "snapshot_sync_baseline_content_mismatch");

  SnapshotSyncBaseline missing = good;
  missing.accepted.revision = std::string(40, 'a');
  ASSERT_TRUE(baselines_->save_sync_baseline_port(wrong, missing));
  // The revision doesn't exist, so the failure comes from reading Git. Only the prefix is checked,
  // which leaves the exact Git error open.
  EXPECT_TRUE(code_of(load_verified_baseline(services_, binding_)).starts_with("snapshot_git_"));
}

TEST_F(StateChecksTest, APendingSyncIsSettledOnlyOnceANewerBaselineIsStored) {
  // Without a pending record there is nothing to settle, and that counts as success even though no
  // baseline is stored either.
  EXPECT_TRUE(settle_pending_sync(services_, binding_));
  const SnapshotFiles files = notes_library("one\n");
  const std::string first = commit(files);
  const SnapshotSyncBaseline old = store_baseline(first, files);
  const std::string candidate = commit(notes_library("two\n"), {first});
  // The record remembers `old` as the baseline it started from, which is what a newer one is
  // measured against. The empty first argument says that no record is pinned yet.
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, pending(first, candidate, old)));

  // The stored baseline is still the one the record started from, so the outcome of the sync isn't
  // known. The record must survive the refusal, or there would be nothing left to recover from.
  EXPECT_EQ(code_of(settle_pending_sync(services_, binding_)), "snapshot_baseline_stale");
  EXPECT_TRUE(repository_->read_pending_sync().value());

  // Now the store holds the candidate as accepted, so the record has done its job and is cleared.
  store_baseline(candidate, notes_library("two\n"), old);
  EXPECT_EQ(code_of(settle_pending_sync(services_, binding_)), "ok");
  EXPECT_EQ(repository_->read_pending_sync().value(), std::nullopt);
}

TEST_F(StateChecksTest, SettlingAReviewedSyncBringsTheAccountBranchToTheAgreedRevision) {
  const SnapshotFiles files = notes_library("one\n");
  // Besides making the commit, this sets the account head to `local`, the revision from which
  // settling has to move it.
  const std::string local = commit_local_snapshot(*repository_, files, 100).value();
  const std::string agreed = commit(notes_library("cloud\n"), {local});
  SnapshotPendingSync reviewed = pending(local, agreed);
  // The reviewed intent goes with format version 2, where the helper writes 1.
  reviewed.format_version = 2;
  reviewed.reviewed = sync_contracts::SnapshotReviewedSyncIntent{
      {}, {sync_contracts::SnapshotPendingProtection::DirectOverwrite{}}, std::nullopt};
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, reviewed));
  // No baseline was stored before, so it is saved over nothing.
  store_baseline(agreed, notes_library("cloud\n"));
  ASSERT_EQ(code_of(settle_pending_sync(services_, binding_)), "ok");
  // Clearing the record alone wouldn't be enough here: the account head must also have moved from
  // `local` to `agreed`.
  EXPECT_EQ(repository_->read_account_head().value(), agreed);
  EXPECT_EQ(repository_->read_pending_sync().value(), std::nullopt);
}

TEST_F(StateChecksTest, ThePendingBasisIsThePairTheCloudAlreadyContains) {
  // The history has `a` as a root, with `candidate` and `after_a` both on top of it, and
  // `after_candidate` on top of `candidate`. `unrelated` is a second root that shares nothing with
  // them.
  const std::string a = commit(notes_library("a\n"));
  const std::string candidate = commit(notes_library("c\n"), {a});
  const std::string after_candidate = commit(notes_library("d\n"), {candidate});
  const std::string after_a = commit(notes_library("e\n"), {a});
  const std::string unrelated = commit(notes_library("u\n"));
  SnapshotPendingSync record = pending(a, candidate);
  // The fallback names `a` on both sides, so it can't be mistaken for the main pair of `a` and
  // `candidate`.
  record.fallback = sync_contracts::SnapshotSyncRecoveryBasis{revision(a), revision(a)};
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, record));

  // An error also yields an empty basis, but the expectation inside has then already failed the
  // test, so the empty results expected below stand for real answers.
  auto basis = [&](std::optional<std::string> cloud) {
    auto found = pending_sync_basis(services_, context(), cloud);
    EXPECT_TRUE(found) << code_of(found);
    return found ? *found : std::nullopt;
  };
  EXPECT_EQ(basis(after_candidate),
            (sync_contracts::SnapshotSyncRecoveryBasis{revision(a), revision(candidate)}));
  // A cloud that sits exactly on the candidate contains it too.
  EXPECT_EQ(basis(candidate),
            (sync_contracts::SnapshotSyncRecoveryBasis{revision(a), revision(candidate)}));
  // This head descends from `a` but not from the candidate, so the main pair doesn't hold and the
  // fallback is used.
  EXPECT_EQ(basis(after_a), record.fallback);
  // Neither pair is contained in an unrelated history, and an empty cloud contains nothing. Both
  // give no basis, and neither is an error.
  EXPECT_EQ(basis(unrelated), std::nullopt);
  EXPECT_EQ(basis(std::nullopt), std::nullopt);

  // The record was pinned by `k_device`. Another device may not go on with it, even though the
  // cloud head would match.
  SyncContext stranger = context();
  stranger.credential.device_id = std::string(32, 'e');
  EXPECT_EQ(code_of(pending_sync_basis(services_, stranger, after_candidate)),
            "snapshot_sync_operation_identity_changed");
  SyncContext moved = context();
  // Only the generation differs from the record's binding, and that is enough to refuse it.
  moved.binding.generation = 2;
  EXPECT_EQ(code_of(pending_sync_basis(services_, moved, after_candidate)),
            "snapshot_baseline_invalid");
}

TEST_F(StateChecksTest, AnOutdatedPendingSyncIsSettledOnTheWay) {
  const SnapshotFiles files = notes_library("one\n");
  const std::string first = commit(files);
  const std::string candidate = commit(notes_library("two\n"), {first});
  // Pinned without a previous baseline, so any baseline stored afterwards makes the record
  // outdated.
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, pending(first, candidate)));
  // A baseline was stored since the record was pinned without one.
  const SnapshotSyncBaseline stored = store_baseline(candidate, notes_library("two\n"));
  auto basis = pending_sync_basis(services_, context(stored), candidate);
  ASSERT_TRUE(basis) << code_of(basis);
  // The cloud is at the candidate, which would otherwise give a basis. The outdated record is
  // settled first, so no basis is left and the record is gone.
  EXPECT_EQ(*basis, std::nullopt);
  EXPECT_EQ(repository_->read_pending_sync().value(), std::nullopt);
}

TEST_F(StateChecksTest, TheCloudHeadMustAgreeWithGitAndItsDigest) {
  const SnapshotFiles files = notes_library("cloud\n");
  const std::string head = commit(files);
  const SnapshotAcceptance accepted{head, snapshot_format::snapshot_digest(files)};
  // The last digest is made up. It plays no part in the expected codes, and the baseline expected
  // further down has it computed from the files.
  SnapshotSyncBaseline current{binding_, accepted, std::string(64, 'c')};
  SyncContext with_older = context();
  SnapshotSyncBinding later = binding_;
  later.generation = 2;
  with_older.binding = later;
  with_older.baseline = current;  // of generation 1, the binding's is 2

  // `git_head` is what the Git branch shows and `cloud_head` is what the cloud says it accepted.
  // The two have to agree with each other and with the context.
  struct Case {
    std::string name;
    SyncContext context;
    std::optional<std::string> git_head;
    std::optional<SnapshotAcceptance> cloud_head;
    std::string code;
  };
  SnapshotAcceptance wrong_digest = accepted;
  wrong_digest.snapshot_digest = std::string(64, 'f');
  // The two heads being absent is fine for a new cloud, and also when the baseline belongs to
  // generation 1 while the binding is at 2. With a baseline of the same generation it means that
  // an accepted state has disappeared, so it is refused. When just one head is present, or they
  // name different revisions, the remote counts as changed. The digest matters once the revisions
  // agree.
  const std::vector<Case> cases = {
      {"EmptyCloud", context(), std::nullopt, std::nullopt, "ok"},
      {"EmptyCloudOfAnEarlierGenerationsBaseline", with_older, std::nullopt, std::nullopt, "ok"},
      {"GitBranchWithoutAcceptedSnapshot", context(), head, std::nullopt,
       "snapshot_git_remote_changed"},
      {"StateLostInThisGeneration", context(current), std::nullopt, std::nullopt,
       "snapshot_git_remote_changed"},
      {"GitHeadElsewhere", context(), std::string(40, 'b'), accepted,
       "snapshot_git_remote_changed"},
      {"NoGitHead", context(), std::nullopt, accepted, "snapshot_git_remote_changed"},
      {"OtherContent", context(), head, wrong_digest, "snapshot_sync_remote_content_mismatch"},
      {"Agreeing", context(), head, accepted, "ok"},
  };
  for (const Case& c : cases) {
    auto verified = verify_cloud_head(*repository_, c.context, c.git_head, c.cloud_head);
    EXPECT_EQ(code_of(verified), c.code) << c.name;
    // Success has two forms. With an accepted head the result holds its files and a baseline built
    // for the context's binding; with an empty cloud it holds nothing.
    if (verified && c.cloud_head) {
      ASSERT_TRUE(*verified) << c.name;
      EXPECT_EQ((*verified)->files, files);
      EXPECT_EQ((*verified)->baseline,
                (SnapshotSyncBaseline{c.context.binding, accepted,
                                      snapshot_format::decode_snapshot_map(files).value()}));
    } else if (verified) {
      EXPECT_EQ(*verified, std::nullopt) << c.name;
    }
  }
}

TEST_F(StateChecksTest, TheMergeBaseComesFromThePendingSyncTheBaselineOrTheHistory) {
  const SnapshotFiles base_files = notes_library("base\n");
  const std::string base = commit(base_files);
  const std::string local = commit(notes_library("local\n"), {base});
  const std::string cloud = commit(notes_library("cloud\n"), {base});
  const std::string unrelated = commit(notes_library("unrelated\n"));

  SyncContext plain = context();
  // The local side of the merge. The helper leaves it unset, and the history can't be searched
  // without it.
  plain.local_revision = local;
  // No baseline and no pending record, so the answer comes from the history: `local` and `cloud`
  // were both made on top of `base`.
  EXPECT_EQ(merge_base_tree(services_, plain, cloud).value(), base_files);
  // Two roots have no common commit. That is an empty answer, not an error, and the caller has to
  // merge without a base.
  EXPECT_EQ(merge_base_tree(services_, plain, unrelated).value(), std::nullopt);

  // The stored baseline of this binding, verified.
  const SnapshotSyncBaseline stored = store_baseline(base, base_files);
  SyncContext with_baseline = context(stored);
  with_baseline.local_revision = local;
  // The history gives nothing for `unrelated`, as shown above, so these files can only come from
  // the baseline.
  EXPECT_EQ(merge_base_tree(services_, with_baseline, unrelated).value(), base_files);
  SyncContext tampered = with_baseline;
  // Altered in the context only, while the store still holds the right digest. The baseline handed
  // in is therefore checked against the commit's content.
  tampered.baseline->accepted.snapshot_digest = std::string(64, 'e');
  EXPECT_EQ(code_of(merge_base_tree(services_, tampered, unrelated)),
            "snapshot_sync_baseline_content_mismatch");

  // A pending sync whose candidate the cloud contains wins: its local files are the base.
  const std::string candidate = commit(notes_library("merged\n"), {local, cloud});
  const std::string later = commit(notes_library("later\n"), {candidate});
  // Carries `stored` as its previous baseline, so the record still matches the store and isn't
  // outdated.
  ASSERT_TRUE(repository_->pin_pending_sync(std::nullopt, pending(local, candidate, stored)));
  // The baseline is available here as well and would give `base_files`. The pending record goes
  // first, since the cloud already contains what this device had locally.
  EXPECT_EQ(merge_base_tree(services_, with_baseline, later).value(), notes_library("local\n"));
}

// "ok", or the text of the format error.
template <typename Result>
std::string format_text(const Result& result) {
  if (result) return "ok";
  // Chosen at compile time, because the two error types have different members. A format error has
  // its text directly, while the wider error may wrap one and returns null if it doesn't; its own
  // text is used then.
  if constexpr (std::is_same_v<typename Result::error_type, snapshot_format::SnapshotFormatError>) {
    return result.error().text();
  } else {
    const snapshot_format::SnapshotFormatError* format = result.error().format_error();
    return format != nullptr ? format->text() : result.error().text();
  }
}

// The one decoding of the local files gives the verdict, digests and reference verdict that the
// separate computations give, and keeps them for the files' own tree only.
TEST_F(StateChecksTest, TheLocalTreeCheckGivesWhatEachComputationGives) {
  // Reviewer refers to Beta, so this set becomes invalid once Beta's files are taken out below.
  SnapshotBuilder referenced;
  referenced.skill("Alpha").skill("Beta").subagent("Reviewer", {"Beta"});
  SnapshotFiles missing_beta = referenced.files();
  const std::string beta = object_directory("skills", "Beta");
  // Drops everything below Beta's directory and leaves the subagent that refers to it.
  std::erase_if(missing_beta, [&](const auto& entry) { return entry.first.starts_with(beta); });
  SnapshotFiles spaced = notes_library();
  // Still the same kind of JSON but with other spacing, so it decodes while its bytes differ from
  // the canonical encoding.
  spaced.at("repository.json").bytes = "{ \"formatVersion\": 1 }\n";
  SnapshotBuilder tools;
  tools.skill("Tools", {{"bin/run.sh", {"#!/bin/sh\n", true}}, {"docs/a/b.md", {"{}", false}}});
  SnapshotFiles unknown = notes_library();
  unknown.emplace("stray.txt", SnapshotFile{"?", false});
  // Whether each decodes, and whether it is its own canonical encoding.
  const struct {
    const char* name;
    SnapshotFiles files;
    bool decodes;
    bool canonical;
  } cases[] = {{"canonical", notes_library(), true, true},
               {"referenced", referenced.files(), true, true},
               {"executable and nested content", tools.files(), true, true},
               {"missing referenced skill", missing_beta, false, false},
               {"other JSON layout", spaced, true, false},
               {"unknown file", unknown, false, false}};
  for (const auto& [name, files, decodes, canonical] : cases) {
    SCOPED_TRACE(name);
    // A newly opened handle for each case, so the facts read below come from this case's check and
    // not from an earlier one.
    auto repository = open_repository(repository_binding(2));
    ASSERT_TRUE(repository);
    const host_services::SnapshotTreePlan plan(files);
    ASSERT_TRUE(plan.tree());
    EXPECT_EQ(plan.tree(), host_services::snapshot_tree_id(files));
    // A success must match a success, and a refusal must carry the very same text as the separate
    // check.
    EXPECT_EQ(format_text(check_local_tree(*repository, plan)),
              format_text(snapshot_format::check_snapshot_files(files)));
    const host_services::SnapshotTreeFacts facts = repository->known_tree_facts(*plan.tree());
    auto projection = snapshot_format::decode_snapshot_map(files);
    // Files that don't decode must leave no projection digest behind, because a later check would
    // take it as proof that the tree is valid.
    EXPECT_EQ(facts.projection_digest,
              projection ? std::optional<std::string>(*projection) : std::nullopt);
    ASSERT_EQ(projection.has_value(), decodes);
    // The rest needs decoded files. For this reason the `canonical` value of the undecodable cases
    // is never read.
    if (!projection) continue;
    EXPECT_EQ(facts.references_clean, reference_conflicts(files).empty());
    // Taken only when the files are their own canonical encoding.
    ASSERT_EQ(
        snapshot_format::encode_snapshot(snapshot_format::decode_snapshot(files).value()) == files,
        canonical);
    // For the other JSON layout the projection digest is known but this one stays empty: a digest
    // taken from such files wouldn't be that of their canonical form.
    EXPECT_EQ(facts.snapshot_digest,
              canonical ? std::optional<std::string>(snapshot_format::snapshot_digest(files))
                        : std::nullopt);
  }
}

TEST_F(StateChecksTest, ALocalTreeVerdictIsTakenForThatTreeAlone) {
  SnapshotFiles invalid = notes_library();
  invalid.emplace("stray.txt", SnapshotFile{"?", false});
  const SnapshotFiles valid = notes_library();
  const host_services::SnapshotTreePlan valid_plan(valid);
  const host_services::SnapshotTreePlan invalid_plan(invalid);
  // The valid tree is checked first on purpose, so that a kept verdict exists which could wrongly
  // be applied to the other tree.
  ASSERT_TRUE(check_local_tree(*repository_, valid_plan));
  EXPECT_TRUE(repository_->known_tree_facts(*valid_plan.tree()).projection_digest);
  // Known to decode: the tree next to it is still decoded, and refused; so is its commit.
  const std::string refused = format_text(snapshot_format::check_snapshot_files(invalid));
  EXPECT_NE(refused, "ok");
  EXPECT_EQ(format_text(check_local_tree(*repository_, invalid_plan)), refused);
  // The refusal must not be recorded as a success, or the commit attempted next would skip the
  // decoding.
  EXPECT_FALSE(repository_->known_tree_facts(*invalid_plan.tree()).projection_digest);
  EXPECT_EQ(format_text(commit_local_snapshot(*repository_, invalid_plan, 100)), refused);
  // The refused commit must leave the account without a head.
  EXPECT_EQ(repository_->read_account_head().value(), std::nullopt);

  // The verdict kept for a tree answers for that tree without decoding it: the commit of the
  // valid files takes it and reads back the same files.
  const std::string head = commit_local_snapshot(*repository_, valid_plan, 200).value();
  // After the commit the handle knows which tree the new head has, and it is the one the plan
  // computed beforehand.
  EXPECT_EQ(repository_->known_snapshot_tree(head), valid_plan.tree());
  EXPECT_EQ(tree(head), notes_library());
}

}  // namespace sync_state_checks_test
}  // namespace corvane::membership_sync::testing
