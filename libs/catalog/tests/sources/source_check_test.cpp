// Source checks of library skills taken from a real folder source, on a real store: what each
// state of the source gives, cancellation, locally edited content, the operation's row, and the
// end of the operation on every path a run can leave by.
#include "corvane/catalog/sources/source_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "../support/action_world.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/base/uuid.hpp"

namespace corvane::catalog {
namespace source_check_test {

namespace fs = std::filesystem;
using persistence::SourceCheckOutcome;
using persistence::SourceCheckState;
using persistence::SourceOperationKind;

// A runner's context that records what it is told and answers the gate as set.
class RecordingContext final : public SourceOperationContext {
 public:
  // The hook runs before the answer is returned, so a test can change the store after the member
  // was checked and before the check is committed.
  base::MessageResult<bool> commit_gate() override {
    ++gates;
    if (on_gate) on_gate();
    return gate;
  }
  // Records the call and reports success, so a run never fails because of this context's finish.
  base::MessageResult<void> finish(SourceOperationState state,
                                   const std::vector<SourceProviderError>& failures) override {
    finished.push_back({state, failures});
    return {};
  }

  // True lets the commit go ahead, false stands for a cancel that came in time, and an error
  // stands for a gate that could not answer, which a run reports as state_failed.
  base::MessageResult<bool> gate = true;
  // Empty unless a test sets it, which is why commit_gate looks before calling it.
  std::function<void()> on_gate;
  int gates = 0;
  // One entry per call of finish. Tests expect exactly one, so an end reported twice fails as
  // surely as one never reported.
  std::vector<std::pair<SourceOperationState, std::vector<SourceProviderError>>> finished;
};

// Gives each test a skill c1 named pdf that came from a folder source. Tests that loop over cases
// build a world of their own for each case, so that one case's stored check or provider setting
// cannot reach the next.
class SourceCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { pdf_ = world_.add_sourced_skill("c1", "pdf"); }

  // Prepares, records and runs a check of the skill.
  ActionResult<SourceCheckRunResult> check(RecordingContext& context,
                                           const std::string& id = "c1") {
    // A failed preparation returns here, before anything is recorded, so last_operation_ keeps its
    // earlier value and no row appears.
    auto job = check_skill_source_action(world_.service(), id);
    if (!job) return std::unexpected(job.error());
    // The id is copied now because the job is moved into the run below, and row() needs it
    // afterwards.
    last_operation_ = job->operation.id;
    // The row has to exist before the run starts, since the run ends that row and does not create
    // one.
    if (auto started = record_source_check_start(world_.service(), job->operation); !started) {
      return std::unexpected(started.error());
    }
    return run_source_check(world_.service(), std::move(*job), context);
  }

  // An empty result means that no check is stored. A load that fails also gives an empty result,
  // but it fails the test through the expectation.
  std::optional<ContentSourceSnapshot> stored(const std::string& id = "c1") {
    auto loaded = world_.catalog().catalog()->load_source_check(id);
    EXPECT_TRUE(loaded.has_value());
    return loaded ? *loaded : std::nullopt;
  }

  // Reads the row of the last operation started through check(). A missing row fails the test but
  // yields a default record, so the following expectations can still report.
  persistence::SourceOperationRecord row() {
    auto found = world_.operation(last_operation_);
    EXPECT_TRUE(found.has_value()) << "no operation row " << last_operation_;
    return found.value_or(persistence::SourceOperationRecord{});
  }

  testing::ActionWorld world_;
  CenterSnapshot pdf_;
  // Set only by check(). A test that uses check_source_inline cannot rely on row().
  std::string last_operation_;
};

TEST(SourceCheckDigest, TakesEveryTextWithItsOwnZeroByte) {
  // Four empty texts still add one zero byte each, so the digest is that of four zero bytes and
  // not of nothing.
  EXPECT_EQ(source_check_digest("", "", "", ""), base::sha256_hex(std::string(4, '\0')));
  // The length of 8 is given because a plain C string would end at the first zero byte: four
  // letters and four zeros make 8. Without the zeros, ("ab", "", "c", "d") and ("a", "b", "c",
  // "d") would both hash "abcd".
  EXPECT_EQ(source_check_digest("a", "b", "c", "d"),
            base::sha256_hex(std::string("a\0b\0c\0d\0", 8)));
  // The zero bytes keep the texts apart.
  EXPECT_NE(source_check_digest("ab", "", "c", "d"), source_check_digest("a", "b", "c", "d"));
}

TEST_F(SourceCheckTest, PreparesARunningCancellableOperationOfTheSkillAndItsOrigin) {
  auto job = check_skill_source_action(world_.service(), "c1");
  ASSERT_TRUE(job.has_value()) << job.error();
  const auto& operation = job->operation;
  const auto id = base::Uuid::parse(operation.id);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->version(), 7);
  // Printing the parsed id gives the same text, so the operation carries the canonical spelling of
  // the UUID.
  EXPECT_EQ(operation.id, id->to_string());
  EXPECT_EQ(operation.kind, SourceOperationKind::check_content);
  EXPECT_EQ(operation.state, SourceOperationState::running);
  EXPECT_EQ(operation.provider_id, testing::k_folder_provider);
  EXPECT_EQ(operation.source_id, "source-c1");
  // The order matters: the skill comes first and its origin second, and the check result later
  // takes its content_id and origin_id from them.
  EXPECT_EQ(operation.targets, (std::vector<std::string>{"c1", "item-c1"}));
  EXPECT_TRUE(operation.cancellable);
  EXPECT_FALSE(operation.cancel_requested);
  EXPECT_TRUE(operation.diagnostics.empty());
  // No check has been stored yet, so the job starts from unchecked. A stored check that appears
  // after this point makes the commit fail as source_check_stale.
  EXPECT_EQ(job->current_snapshot.state, SourceCheckState::unchecked);
  EXPECT_EQ(job->current_snapshot.source_name, "Team skills");
  EXPECT_FALSE(job->stored_check.has_value());
  // Preparing writes nothing.
  EXPECT_EQ(world_.catalog().count("SELECT COUNT(*) FROM source_operations"), 0);
}

TEST_F(SourceCheckTest, ASkillWithoutOriginIsRefusedBeforeAnyOperationExists) {
  // This skill exists but came from no source, while "nope" below does not exist at all. The two
  // give different errors, and neither leaves a row.
  world_.catalog().add_skill("c2", "docx");
  RecordingContext context;
  EXPECT_EQ(
      check(context, "c2").error(),
      SkillsActionError::unavailable("source_not_associated", "Skill has no source association"));
  EXPECT_EQ(check(context, "nope").error(), SkillsActionError::skill_not_found("nope"));
  EXPECT_EQ(world_.catalog().count("SELECT COUNT(*) FROM source_operations"), 0);
}

TEST_F(SourceCheckTest, AnUnchangedMemberIsCommittedWithoutConfirmation) {
  RecordingContext context;
  auto result = check(context);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->operation_id, last_operation_);
  EXPECT_EQ(result->skill_id, "c1");
  const ContentSourceSnapshot& snapshot = result->snapshot;
  EXPECT_EQ(snapshot.state, SourceCheckState::unchanged);
  // A confirmation comes with an update on offer, and an unchanged member offers none.
  EXPECT_FALSE(snapshot.confirmation.has_value());
  EXPECT_FALSE(snapshot.reason_code.has_value());
  EXPECT_EQ(snapshot.source_id, "source-c1");
  EXPECT_EQ(snapshot.source_revision, "r1");
  // The member hashes to the same value as the stored content, and this equality is what makes the
  // check unchanged.
  EXPECT_EQ(snapshot.observed_content_hash, pdf_.artifact_hash);
  EXPECT_EQ(snapshot.checked_artifact_hash, pdf_.artifact_hash);
  // What the run returns and what the store holds must be the same snapshot, so a later reader
  // sees what the caller was told.
  EXPECT_EQ(stored(), snapshot);

  const auto operation = row();
  EXPECT_EQ(operation.state, SourceOperationState::completed);
  EXPECT_FALSE(operation.cancellable);
  EXPECT_FALSE(operation.cancel_requested);
  ASSERT_TRUE(operation.check_result.has_value());
  EXPECT_EQ(operation.check_result->content_id, "c1");
  EXPECT_EQ(operation.check_result->origin_id, "item-c1");
  EXPECT_EQ(operation.check_result->outcome, SourceCheckOutcome::unchanged);
  EXPECT_EQ(operation.check_result->source_revision, "r1");
  // The row and the snapshot carry the same time, so the two records of one check can be matched.
  EXPECT_EQ(operation.check_result->checked_at, snapshot.checked_at);
  ASSERT_EQ(context.finished.size(), 1u);
  EXPECT_EQ(context.finished[0].first, SourceOperationState::completed);
  // The gate is asked exactly once in a run that commits.
  EXPECT_EQ(context.gates, 1);
}

TEST_F(SourceCheckTest, AChangedMemberOffersAnUpdateBoundToWhatWasChecked) {
  world_.edit_member("pdf", "SKILL.md", testing::skill_text("pdf", "Newer."));
  // The revision is set by hand, because editing the member does not change what this test
  // provider reports.
  world_.provider().set_revision("r2");
  RecordingContext context;
  auto result = check(context);
  ASSERT_TRUE(result.has_value()) << result.error();
  const ContentSourceSnapshot& snapshot = result->snapshot;
  EXPECT_EQ(snapshot.state, SourceCheckState::update_available);
  ASSERT_TRUE(snapshot.observed_content_hash.has_value());
  EXPECT_NE(*snapshot.observed_content_hash, pdf_.artifact_hash);
  ASSERT_TRUE(snapshot.confirmation.has_value());
  // The confirmation covers the skill, its stored hash, the source revision and the hash seen at
  // the source. If any of the four changes, the digest differs and no longer matches this offer.
  EXPECT_EQ(*snapshot.confirmation,
            source_check_digest("c1", pdf_.artifact_hash, "r2", *snapshot.observed_content_hash));
  // A SHA-256 digest has 32 bytes, which makes 64 hex digits.
  EXPECT_EQ(snapshot.confirmation->size(), 64u);
  EXPECT_EQ(stored(), snapshot);
  EXPECT_EQ(row().check_result->outcome, SourceCheckOutcome::update_available);
}

TEST_F(SourceCheckTest, AVanishedMemberIsACompletedCheckOfARemovedSource) {
  fs::remove_all(world_.sources() / "pdf");
  RecordingContext context;
  auto result = check(context);
  // A vanished member is an answer and not an error: the run succeeds and the row ends as
  // completed.
  ASSERT_TRUE(result.has_value()) << result.error();
  const ContentSourceSnapshot& snapshot = result->snapshot;
  EXPECT_EQ(snapshot.state, SourceCheckState::source_removed);
  EXPECT_EQ(snapshot.reason_code, "source_removed");
  // There was no member to read, so neither a revision nor a hash may be claimed.
  EXPECT_FALSE(snapshot.source_revision.has_value());
  EXPECT_FALSE(snapshot.observed_content_hash.has_value());
  // Without a member answer the stored name stands.
  EXPECT_EQ(snapshot.source_name, "Team skills");
  EXPECT_EQ(stored(), snapshot);
  const auto operation = row();
  EXPECT_EQ(operation.state, SourceOperationState::completed);
  EXPECT_EQ(operation.check_result->outcome, SourceCheckOutcome::source_removed);
}

// An agent's own folder taken into the library and then adopted by an apply is the library's
// link now: its source no longer has the member. A link there that the library did not make is
// still refused as unsafe content.
TEST_F(SourceCheckTest, AMemberThatBecameTheSkillsOwnEntryIsARemovedSource) {
  // The own_link field decides who made the link, and with it whether the run succeeds.
  struct Case {
    const char* what;
    bool own_link;
    SourceCheckState state;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{
           {"the skill's managed entry", true, SourceCheckState::source_removed, "source_removed"},
           {"a link of the user's", false, SourceCheckState::failed, "unsafe_content"}}) {
    SCOPED_TRACE(c.what);
    testing::ActionWorld world;
    world.add_sourced_skill("c1", "pdf");
    fs::path folder;
    // enable() lets the library make the entry in the agent's folder. In the other case the test
    // makes the link itself, and although it leads to the real member folder it is still refused.
    if (c.own_link) {
      world.enable("c1", "alpha");
      folder = world.entry("alpha", "pdf").parent_path();
    } else {
      folder = world.home() / "elsewhere";
      fs::create_directories(folder);
      fs::create_directory_symlink(world.sources() / "pdf", folder / "pdf");
    }
    // Both cases must really meet a link, or the comparison would prove nothing.
    ASSERT_TRUE(fs::is_symlink(folder / "pdf"));
    // Points the source at the folder that holds the link, so that the member "pdf" of this source
    // is the link.
    world.catalog().exec("UPDATE sources SET locator = ?1 WHERE id = 'source-c1'",
                         folder.string());
    // The provider gives the same refusal in both cases. The different outcomes therefore come
    // from the check itself, which has to recognise the skill's own entry.
    world.provider().fail_checks("unsafe_content", "Skill member path is not a real directory");
    RecordingContext context;
    auto job = check_skill_source_action(world.service(), "c1");
    ASSERT_TRUE(job.has_value());
    ASSERT_TRUE(record_source_check_start(world.service(), job->operation).has_value());
    auto result = run_source_check(world.service(), std::move(*job), context);
    auto snapshot = world.catalog().catalog()->load_source_check("c1");
    ASSERT_TRUE(snapshot.has_value() && snapshot->has_value());
    EXPECT_EQ((*snapshot)->state, c.state);
    EXPECT_EQ((*snapshot)->reason_code, c.reason);
    // A removed source is a completed check and returns a value, while a failed one returns the
    // error.
    EXPECT_EQ(result.has_value(), c.own_link);
  }
}

// A check pressed right after Apply can read the member while the apply still holds the
// library, moving the agent's folder aside for its link. A read that failed on what it found in
// a folder is made again once the change has let go: it tells what the change left, and a
// member that still fails is read once more only. A failure no folder's change explains is
// answered at once.
TEST_F(SourceCheckTest, AReadThatFailedDuringAChangeIsMadeAgainOnceTheChangeEnds) {
  // The checks field is the number of times the provider must have been asked: 2 means the read
  // was made again, 1 that the first answer stood.
  struct Case {
    const char* what;
    const char* code;
    bool change_mends_it;
    SourceCheckState state;
    int checks;
  };
  // The last case would also be mended by the change, yet it must end as failed after one read.
  // That shows a provider's own failure is not tried again. In the third case nothing is mended,
  // so the second read fails too and no third follows.
  for (const Case& c : std::vector<Case>{
           {"a folder moved away during the read", "source_io", true, SourceCheckState::unchanged,
            2},
           {"a link met before the change recorded it", "unsafe_content", true,
            SourceCheckState::unchanged, 2},
           {"a folder that stays unreadable", "source_io", false, SourceCheckState::failed, 2},
           {"a failure of the provider's own", "provider_unavailable", true,
            SourceCheckState::failed, 1}}) {
    SCOPED_TRACE(c.what);
    testing::ActionWorld world;
    world.add_sourced_skill("c1", "pdf");
    world.provider().fail_checks(c.code, "the member could not be read");
    // Tells the test that the other thread has the lock, so the check cannot start before the
    // change does.
    std::promise<void> held;
    // The change holds the library until the check has met the failure, and a while longer: a
    // read made again without waiting for it would still fail.
    std::thread change([&] {
      // The lock lives until the end of this lambda. pass_checks() is called before that, so a
      // read that waits for the lock finds the member mended.
      auto lock = world.catalog().store().acquire_mutation_lock();
      EXPECT_TRUE(lock.has_value());
      held.set_value();
      // The limit keeps the test from hanging if the check never reaches the provider.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (world.provider().checks() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (c.change_mends_it) world.provider().pass_checks();
    });
    held.get_future().wait();
    RecordingContext context;
    // Preparing and recording take place while the other thread holds the library. If either
    // waited for that lock, only the 30 second limit would let it go on.
    auto job = check_skill_source_action(world.service(), "c1");
    ASSERT_TRUE(job.has_value());
    ASSERT_TRUE(record_source_check_start(world.service(), job->operation).has_value());
    auto result = run_source_check(world.service(), std::move(*job), context);
    // The thread uses the world, the promise and the case by reference, so it has to end before
    // they go out of scope.
    change.join();
    auto snapshot = world.catalog().catalog()->load_source_check("c1");
    ASSERT_TRUE(snapshot.has_value() && snapshot->has_value());
    EXPECT_EQ((*snapshot)->state, c.state);
    EXPECT_EQ(result.has_value(), c.state == SourceCheckState::unchanged);
    if (!result) {
      EXPECT_EQ(result.error().code(), c.code);
    }
    // The state alone cannot tell one failed read from two, so the count is checked as well.
    EXPECT_EQ(world.provider().checks(), c.checks);
  }
}

TEST_F(SourceCheckTest, AFailedCheckIsStillCommittedAndAnswersItsError) {
  struct Case {
    const char* what;
    std::function<void(testing::ActionWorld&)> arrange;
    std::string code;
  };
  // The second case is no provider error: the provider answers, but without a content hash there
  // is nothing to compare, so the check ends as incomplete.
  const std::vector<Case> cases = {
      {"provider error", [](auto& w) { w.provider().fail_checks("source_io", "disk gone"); },
       "source_io"},
      {"no content hash", [](auto& w) { w.provider().answer_without_hash(true); },
       "source_check_incomplete"},
      {"provider unavailable",
       [](auto& w) { w.provider().set_unavailable("provider_offline", "Provider is offline"); },
       "provider_offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case, since the provider settings and the stored check would otherwise
    // carry over.
    testing::ActionWorld world;
    world.add_sourced_skill("c1", "pdf");
    c.arrange(world);
    RecordingContext context;
    auto job = check_skill_source_action(world.service(), "c1");
    ASSERT_TRUE(job.has_value());
    // Copied before the job is moved into the run.
    const std::string id = job->operation.id;
    ASSERT_TRUE(record_source_check_start(world.service(), job->operation).has_value());
    auto result = run_source_check(world.service(), std::move(*job), context);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), c.code);

    auto snapshot = world.catalog().catalog()->load_source_check("c1");
    ASSERT_TRUE(snapshot.has_value() && snapshot->has_value());
    // The failure is also stored as the skill's status with its code, so it can still be seen
    // after the error has been returned.
    EXPECT_EQ((*snapshot)->state, SourceCheckState::failed);
    EXPECT_EQ((*snapshot)->reason_code, c.code);
    EXPECT_FALSE((*snapshot)->confirmation.has_value());
    const auto operation = world.operation(id);
    ASSERT_TRUE(operation.has_value());
    EXPECT_EQ(operation->state, SourceOperationState::failed);
    EXPECT_FALSE(operation->cancel_requested);
    // A check result belongs to a completed operation. A failed one explains itself through its
    // single diagnostic instead.
    EXPECT_FALSE(operation->check_result.has_value());
    ASSERT_EQ(operation->diagnostics.size(), 1u);
    EXPECT_EQ(operation->diagnostics[0].code, c.code);
    // The row holds the same text as the returned error, so the caller and a later reader of the
    // row get one explanation.
    EXPECT_EQ(operation->diagnostics[0].message, skills_action_error_text(result.error()));
    EXPECT_FALSE(operation->diagnostics[0].field.has_value());
    EXPECT_FALSE(operation->diagnostics[0].retryable);
    ASSERT_EQ(context.finished.size(), 1u);
    EXPECT_EQ(context.finished[0].first, SourceOperationState::failed);
  }
}

TEST_F(SourceCheckTest, ACancelledCheckLeavesTheSkillsStatusAlone) {
  struct Case {
    const char* what;
    std::function<void(testing::ActionWorld&, RecordingContext&)> arrange;
  };
  // Covers a cancel at two points: during the member check, through the provider's flag, and after
  // it, through a gate that answers false.
  const std::vector<Case> cases = {
      // The provider sees the flag while it checks.
      {"provider noticed",
       [](auto& w, auto&) {
         w.provider().on_check([](const source_providers::CancellationFlag& f) { f.cancel(); });
       }},
      // The cancel arrives after the member check, before the commit.
      {"commit gate", [](auto&, auto& context) { context.gate = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ActionWorld world;
    world.add_sourced_skill("c1", "pdf");
    // With a changed member, a check that ran to its end would store an offer. Finding nothing
    // stored below therefore shows that the cancel stopped the commit.
    world.edit_member("pdf", "SKILL.md", "changed");
    RecordingContext context;
    c.arrange(world, context);
    auto job = check_skill_source_action(world.service(), "c1");
    ASSERT_TRUE(job.has_value());
    const std::string id = job->operation.id;
    ASSERT_TRUE(record_source_check_start(world.service(), job->operation).has_value());
    auto result = run_source_check(world.service(), std::move(*job), context);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "cancelled");

    // Nothing is stored at all, unlike a failed check, which leaves a failed status on the skill.
    EXPECT_EQ(*world.catalog().catalog()->load_source_check("c1"), std::nullopt);
    const auto operation = world.operation(id);
    ASSERT_TRUE(operation.has_value());
    EXPECT_EQ(operation->state, SourceOperationState::cancelled);
    // The row notes the request even when the cancel was seen only through the provider's flag or
    // the gate.
    EXPECT_TRUE(operation->cancel_requested);
    EXPECT_FALSE(operation->cancellable);
    ASSERT_EQ(operation->diagnostics.size(), 1u);
    EXPECT_EQ(operation->diagnostics[0].code, "cancelled");
    ASSERT_EQ(context.finished.size(), 1u);
    EXPECT_EQ(context.finished[0].first, SourceOperationState::cancelled);
  }
}

TEST_F(SourceCheckTest, LocallyEditedContentTurnsAnOfferIntoASyncConflict) {
  struct Case {
    const char* what;
    std::function<void(testing::ActionWorld&)> arrange;
    SourceCheckState state;
    std::optional<std::string> reason;
  };
  // Even an unchanged member gives update_available here, because the edited copy no longer
  // matches the source. Only an offer turns into a conflict: a removed member and a failed check
  // keep their own state and reason.
  const std::vector<Case> cases = {
      {"unchanged member", [](auto&) {}, SourceCheckState::update_available,
       "source_sync_conflict"},
      {"changed member", [](auto& w) { w.edit_member("pdf", "SKILL.md", "source moved on"); },
       SourceCheckState::update_available, "source_sync_conflict"},
      {"removed member", [](auto& w) { fs::remove_all(w.sources() / "pdf"); },
       SourceCheckState::source_removed, "source_removed"},
      {"failed check", [](auto& w) { w.provider().fail_checks("source_io", "gone"); },
       SourceCheckState::failed, "source_io"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ActionWorld world;
    const CenterSnapshot pdf = world.add_sourced_skill("c1", "pdf");
    // Changes a file inside the stored content, so the library's copy is no longer what was taken
    // from the source.
    world.edit_stored(pdf, "SKILL.md", "edited through an agent");
    c.arrange(world);
    (void)check_source_inline(world.service(), "c1");
    auto snapshot = world.catalog().catalog()->load_source_check("c1");
    ASSERT_TRUE(snapshot.has_value() && snapshot->has_value());
    EXPECT_EQ((*snapshot)->state, c.state);
    EXPECT_EQ((*snapshot)->reason_code, c.reason);
    // No case gives a confirmation, so there is no digest with which the source could be accepted
    // over the local edits.
    EXPECT_FALSE((*snapshot)->confirmation.has_value());
  }
}

TEST_F(SourceCheckTest, MissingStoredContentFailsTheCheck) {
  // Deletes the stored content while the skill keeps its record, so there is nothing left to
  // compare the member with.
  fs::remove_all(world_.catalog().artifact(pdf_.artifact_hash));
  RecordingContext context;
  auto result = check(context);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            SkillsActionError::unavailable("center_content_missing", "Center content is missing"));
  // The failure is committed as the skill's status although the provider and its member are in
  // order.
  EXPECT_EQ(stored()->state, SourceCheckState::failed);
  EXPECT_EQ(stored()->reason_code, "center_content_missing");
  EXPECT_EQ(row().state, SourceOperationState::failed);
}

TEST_F(SourceCheckTest, EveryWayOutOfARunEndsItsOperation) {
  // A run that cannot commit must not leave its operation running: the row ends as failed with
  // the reason and the runner is told.
  struct Case {
    const char* what;
    std::function<void(testing::ActionWorld&, RecordingContext&)> arrange;
    std::string code;
  };
  // Stores a check for c1 behind the run's back. The job was prepared when none was stored, so its
  // starting point no longer holds and the commit must be refused as stale.
  const auto change_stored_check = [](testing::ActionWorld& w) {
    w.catalog().exec(
        "INSERT INTO source_checks (center_id, state, checked_artifact_hash, checked_at) "
        "VALUES ('c1', 'failed', 'v2-x', 1)");
  };
  // The first two cases make the same change at different moments: inside the gate, just before
  // the commit, and earlier, while the provider is being asked. In the last case the log stays and
  // only the second argument is null, so the check cannot be committed but its row can still be
  // ended.
  const std::vector<Case> cases = {
      {"commit refused",
       [&](auto& w, auto& context) {
         context.on_gate = [&w, change_stored_check] { change_stored_check(w); };
       },
       "source_check_stale"},
      {"commit never opened",
       [&](auto& w, auto&) {
         w.provider().on_check([&w, change_stored_check](const auto&) { change_stored_check(w); });
       },
       "source_check_stale"},
      {"gate failed", [](auto&, auto& context) { context.gate = std::unexpected("runtime gone"); },
       "state_failed"},
      {"no commit port",
       [](auto& w, auto&) {
         w.service().with_source_operation_store(
             std::make_shared<persistence::StateStoreSourceOperationLog>(w.catalog().store()),
             nullptr);
       },
       "state_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ActionWorld world;
    world.add_sourced_skill("c1", "pdf");
    RecordingContext context;
    // The arranging comes before the preparation, but the hooks fire only during the run, after
    // the job has read the stored state.
    c.arrange(world, context);
    auto job = check_skill_source_action(world.service(), "c1");
    ASSERT_TRUE(job.has_value());
    const std::string id = job->operation.id;
    ASSERT_TRUE(record_source_check_start(world.service(), job->operation).has_value());
    auto result = run_source_check(world.service(), std::move(*job), context);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), c.code) << result.error();

    // The row has to be read back from the store. The error alone would not show whether the
    // operation was left running.
    const auto operation = world.operation(id);
    ASSERT_TRUE(operation.has_value());
    EXPECT_EQ(operation->state, SourceOperationState::failed);
    EXPECT_FALSE(operation->cancellable);
    EXPECT_EQ(operation->message, skills_action_error_text(result.error()));
    ASSERT_EQ(context.finished.size(), 1u);
    EXPECT_EQ(context.finished[0].first, SourceOperationState::failed);
  }
}

TEST_F(SourceCheckTest, ARunWithoutOperationLogStillReportsItsEnd) {
  auto job = check_skill_source_action(world_.service(), "c1");
  ASSERT_TRUE(job.has_value());
  // The log is taken away only after the job was prepared, so the run starts normally and finds no
  // place to write its end.
  world_.service().with_source_operation_store(nullptr, nullptr);
  world_.provider().on_check([](const source_providers::CancellationFlag& f) { f.cancel(); });
  RecordingContext context;
  auto result = run_source_check(world_.service(), std::move(*job), context);
  // The caller learns that the end could not be recorded, while the context is still told that the
  // run was cancelled. The two answers differ because the missing log must not hide how the run
  // ended.
  EXPECT_EQ(result.error(),
            SkillsActionError::state_failed("source operation persistence is unavailable"));
  ASSERT_EQ(context.finished.size(), 1u);
  EXPECT_EQ(context.finished[0].first, SourceOperationState::cancelled);
}

TEST_F(SourceCheckTest, AClockBefore1970StampsTheCheckAtZero) {
  // A negative clock reading becomes 0 in both the returned snapshot and the stored one, so
  // checked_at does not go below zero.
  world_.service().with_clock(std::make_shared<base::ManualClock>(-86'400'000));
  auto result = check_source_inline(world_.service(), "c1");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->snapshot.checked_at, 0);
  EXPECT_EQ(stored()->checked_at, 0);
}

TEST_F(SourceCheckTest, TheDiscoveryAccessIsAskedInsteadOfTheProvider) {
  auto access = std::make_shared<testing::CountingSourceAccess>(world_.shared_provider());
  // The access wraps the world's provider, so a check that goes through it is counted in both
  // places.
  world_.rebuild(true, true, access);
  auto result = check_source_inline(world_.service(), "c1");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(access->checks.load(), 1);
  // One call in each count means the provider was reached through the access and not asked a
  // second time directly.
  EXPECT_EQ(world_.provider().checks(), 1);
}

TEST(ApplyCheckOutcome, WritesTheRowEachOutcomeLeaves) {
  // Starts with an old diagnostic, so the error cases below can show that it is replaced and not
  // added to.
  SourceOperationRecord running;
  running.id = "op";
  running.cancellable = true;
  running.targets = {"c1"};
  running.diagnostics = {SourceProviderError::make("old", "earlier", true)};

  ContentSourceSnapshot snapshot;
  // The snapshot is failed, but no error is passed with it. The operation still ends as completed,
  // because its state follows the error argument and the snapshot decides only the outcome in the
  // check result.
  snapshot.state = SourceCheckState::failed;
  snapshot.source_revision = "r9";
  snapshot.checked_at = 42;
  // One target: the origin is the empty text; a failed snapshot is a failed outcome.
  auto completed = apply_check_outcome(running, std::nullopt, snapshot);
  EXPECT_EQ(completed.state, SourceOperationState::completed);
  EXPECT_FALSE(completed.cancellable);
  ASSERT_TRUE(completed.check_result.has_value());
  EXPECT_EQ(completed.check_result->content_id, "c1");
  EXPECT_EQ(completed.check_result->origin_id, "");
  EXPECT_EQ(completed.check_result->outcome, SourceCheckOutcome::failed);
  EXPECT_EQ(completed.check_result->source_revision, "r9");
  EXPECT_EQ(completed.check_result->checked_at, 42);

  // An operation without targets is accepted too and still gets a check result.
  running.targets.clear();
  EXPECT_EQ(apply_check_outcome(running, std::nullopt, snapshot).check_result->content_id, "");

  // Only the code decides a cancellation, whichever of the two coded variants carries it.
  const std::vector<std::pair<SkillsActionError, SourceOperationState>> errors = {
      {SkillsActionError::unavailable("cancelled", "source operation cancelled"),
       SourceOperationState::cancelled},
      {SkillsActionError::failed("cancelled", "cancelled"), SourceOperationState::cancelled},
      {SkillsActionError::state_failed("cancelled"), SourceOperationState::failed},
      {SkillsActionError::unavailable("source_io", "disk"), SourceOperationState::failed},
  };
  // The third error has "cancelled" only as its message and its code is state_failed, so it ends
  // as failed. An implementation that searched the text would get this case wrong.
  for (const auto& [error, state] : errors) {
    SCOPED_TRACE(skills_action_error_text(error));
    auto ended = apply_check_outcome(running, error, snapshot);
    EXPECT_EQ(ended.state, state);
    EXPECT_EQ(ended.cancel_requested, state == SourceOperationState::cancelled);
    // The snapshot is passed here as well, but once there is an error it leaves no check result.
    EXPECT_FALSE(ended.check_result.has_value());
    // One diagnostic is left, that of the new error. The earlier "old" entry is gone.
    ASSERT_EQ(ended.diagnostics.size(), 1u);
    EXPECT_EQ(ended.diagnostics[0].code, error.code());
    EXPECT_EQ(ended.message, skills_action_error_text(error));
  }
}

}  // namespace source_check_test
}  // namespace corvane::catalog
