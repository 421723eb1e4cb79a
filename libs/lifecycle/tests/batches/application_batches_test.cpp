/*
 * Sends batches to store_set_skill_applications, directly, through the fixture's run or through
 * the port, and then compares the agents' folders, the store's rows and the mutations journal.
 * Each target carries the entry state observed when it was planned, and the batch checks the disk
 * against it before changing anything. The observer in the context is called as the batch passes
 * its steps, which lets a test alter the disk or start threads at one chosen point. Refusals that
 * come before the row is journaled leave no trace, while failures after it end in a "rolled_back"
 * row. The concurrency tests rely on batches_waiting_for_lock to know that a thread is in line
 * before they go on.
 */
#include "corvane/lifecycle/batches/application_batches.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "batch_test_support.hpp"
#include "corvane/lifecycle/batches/batch_disk_steps.hpp"
#include "corvane/lifecycle/batches/batch_lock_queue.hpp"
#include "corvane/lifecycle/ports/application_batch_port.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle {
namespace application_batches_test {

namespace fs = std::filesystem;
using test_support::k_other_hash;
using test_support::k_skill_text;
using test_support::request_uuid;
using test_support::tree_picture;
using test_support::write_file;

class ApplicationBatchesTest : public test_support::BatchStoreTest {
 protected:
  // The payload as it stands after the run, including the identities the batch filled in on its
  // way. This is what a recovery would have had to work from.
  persistence::BatchMutation payload_of(int n) {
    auto row = mutation(request_uuid(n));
    EXPECT_TRUE(row.has_value());
    auto decoded =
        persistence::decode_stored_record<persistence::BatchMutation>(row ? row->second : "");
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(persistence::BatchMutation{});
  }

  // The identity the store holds for the agent's entry. Tests compare it with the object on disk,
  // because a row naming another object would make the entry look like someone else's.
  std::string recorded_identity(const std::string& agent) {
    auto guard = store().lock_connection();
    auto text = guard->connection().query_row(
        "SELECT entry_identity_json FROM managed_entries WHERE agent_id = ?1",
        persistence::read_first_column<std::string>, agent);
    return text.value_or("");
  }

  // Moves the center to another stored artifact, as a content change would.
  void move_center_to_other_artifact() {
    write_file(artifact(k_other_hash) / "SKILL.md",
               "---\nname: pdf\ndescription: Reads PDFs better.\n---\n# PDF\n");
    // The row and center_ must change together: later requests are built from center_, while the
    // store answers from the row. After both moved, a link made earlier is observed as
    // managed_stale.
    exec("UPDATE centers SET artifact_hash = ?1 WHERE id = 'c1'", k_other_hash);
    center_.artifact_hash = k_other_hash;
  }

  // What the planner records of the agent's folder at `entry` when it holds the skill's content.
  persistence::SameContentAdoption adoption_of(const fs::path& entry) {
    // The hash comes from the stored artifact and not from the folder, so it says what the folder
    // ought to hold and leaves the comparison to the batch. The first value() unwraps the result,
    // the second the optional in it.
    const std::string hash =
        persistence::stored_artifact_content_hash(store().content_root(), center_.artifact_hash)
            .value()
            .value();
    // The identity is read at the time of the call, so the folder must already be in place.
    return {persistence::entry_identity_text_of_path(entry).value(), hash};
  }

  // Staging and backup names begin with ".corvane-". One that stays behind would sit in the
  // agent's skill folder beside the real skills, so tests look for them after success and after
  // rollback alike.
  void expect_no_working_names(const fs::path& folder) {
    for (const auto& [path, what] : tree_picture(folder)) {
      EXPECT_EQ(fs::path(path).filename().string().find(".corvane-"), std::string::npos) << path;
    }
  }
};

TEST_F(ApplicationBatchesTest, EnablingLinksEveryAgentThroughAJournaledStagedCreation) {
  auto done = run(request(1, {planned(entry_plan("a"), persistence::ApplicationPlanKind::enable),
                              planned(entry_plan("b"), persistence::ApplicationPlanKind::enable)}));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, request_uuid(1));
  EXPECT_EQ(state_of(1), "completed");
  for (const std::string agent : {"a", "b"}) {
    const fs::path entry = home_ / agent / "skills" / "pdf";
    EXPECT_TRUE(is_link_to_artifact(entry)) << agent;
    EXPECT_EQ(rows_for(agent), 2);
    EXPECT_EQ(intent_of(agent), 1);
    EXPECT_EQ(recorded_identity(agent), persistence::entry_identity_text_of_path(entry).value());
  }
  const persistence::BatchMutation payload = payload_of(1);
  ASSERT_EQ(payload.targets.size(), 2u);
  for (std::size_t n = 0; n < 2; ++n) {
    const persistence::BatchTarget& target = payload.targets[n];
    ASSERT_TRUE(target.creation.has_value());
    // The name is built from the request id, the target's place in the payload and the role, so
    // the second target here ends in "-1-created". Recovery can tell from such a name which batch
    // and target it belongs to, and two targets in one folder do not collide.
    EXPECT_EQ(target.creation->staging.filename(),
              ".corvane-" + request_uuid(1) + "-" + std::to_string(n) + "-created");
    // One identity for the staged and the created link shows that publishing moves the staged
    // object into place. A second link made at the entry would have an inode of its own.
    EXPECT_EQ(target.created_identity, target.creation->staged);
    EXPECT_TRUE(target.created_identity.has_value());
  }
  expect_no_working_names(home_);
  // The batch also has a staging path under the content root, which a look through the home would
  // not show.
  EXPECT_FALSE(fs::exists(batch_staging_path(store().content_root(), request_uuid(1))));
}

TEST_F(ApplicationBatchesTest, AMissingSkillFolderIsMadeAndListedDeepestFirst) {
  // The skill folder does not exist yet, which the last argument states. "a" itself does exist, so
  // only the two levels below it are listed.
  auto plan = entry_plan("a", fs::path("a") / ".x" / "skills", true);
  auto done = run(request(1, {planned(plan, persistence::ApplicationPlanKind::enable)}));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(is_link_to_artifact(plan.entry_path));
  // Deepest first is the order an undo needs, since a folder can be removed only once the folders
  // inside it are gone.
  EXPECT_EQ(payload_of(1).missing_directories,
            (std::vector<fs::path>{home_ / "a" / ".x" / "skills", home_ / "a" / ".x"}));
}

TEST_F(ApplicationBatchesTest, MissingFoldersOfSeveralRootsSortByDepthThenPath) {
  // The list is computed from the plans alone, without running a batch, so the order can be
  // checked on roots that are never created.
  std::vector<PlannedTarget> targets;
  for (const char* agent : {"b", "a"}) {
    PlannedTarget target;
    target.entry = entry_plan(agent, fs::path("new") / agent / "deep" / "skills", true);
    target.plan = persistence::ApplicationPlan{persistence::ApplicationPlanKind::enable, false};
    targets.push_back(target);
  }
  // A repair makes a link just as an enable does, so the folders it needs are listed too.
  PlannedTarget shallow;
  shallow.entry = entry_plan("c", fs::path("top"), true);
  shallow.plan =
      persistence::ApplicationPlan{persistence::ApplicationPlanKind::repair_missing, false};
  targets.push_back(shallow);
  // This root is absent as well, but disabling creates nothing in it, so neither "other" nor
  // "other/skills" may appear in the list.
  PlannedTarget untouched;
  untouched.entry = entry_plan("d", fs::path("other") / "skills", true);
  untouched.plan = persistence::ApplicationPlan{persistence::ApplicationPlanKind::disable, false};
  targets.push_back(untouched);
  const auto missing =
      collect_missing_directories({CenterApplication{center_, targets, "r", "f"}}).value();
  const fs::path n = home_ / "new";
  // Counted below the home, the two "skills" folders lie four levels deep, the "deep" folders
  // three, "new/a" and "new/b" two, and "new" and "top" one. Equal depths go by path, so "new"
  // comes before "top". The parent that "a" and "b" share is listed once.
  EXPECT_EQ(missing, (std::vector<fs::path>{n / "a" / "deep" / "skills",
                                            n / "b" / "deep" / "skills", n / "a" / "deep",
                                            n / "b" / "deep", n / "a", n / "b", n, home_ / "top"}));
}

TEST_F(ApplicationBatchesTest, DisablingMovesTheLinkAsideThenDeletesItAndTheRows) {
  enable("a", 1);
  enable("b", 2);
  const fs::path artifact_file = artifact(center_.artifact_hash) / "SKILL.md";
  // "b" lost its link meanwhile: disabling it only drops the rows.
  fs::remove(home_ / "b" / "skills" / "pdf");
  // The flag is true for "a", whose link is still there, and false for "b", whose link is already
  // gone. Both lose their rows, but only "a" has something to move aside.
  auto done =
      run(request(3, {planned(entry_plan("a"), persistence::ApplicationPlanKind::disable, true),
                      planned(entry_plan("b"), persistence::ApplicationPlanKind::disable, false)}));
  ASSERT_TRUE(done.has_value()) << done.error();
  for (const std::string agent : {"a", "b"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / agent / "skills" / "pdf"))) << agent;
    EXPECT_EQ(rows_for(agent), 0);
    EXPECT_EQ(intent_of(agent), 0);
  }
  const persistence::BatchMutation payload = payload_of(3);
  ASSERT_TRUE(payload.targets[0].backup.has_value());
  // The link is first renamed to this name and deleted later, so a batch that fails before its
  // commit can still put the same object back.
  EXPECT_EQ(payload.targets[0].backup->backup.filename(),
            ".corvane-" + request_uuid(3) + "-0-disabled");
  // No disk step is planned for "b", so an undo or a recovery would have nothing to do for it in
  // the agent's folder.
  EXPECT_FALSE(payload.targets[1].backup || payload.targets[1].creation ||
               payload.targets[1].replacement || payload.targets[1].created_identity);
  // Removing a link never touches what it pointed at.
  EXPECT_TRUE(fs::exists(artifact_file));
  expect_no_working_names(home_);
}

TEST_F(ApplicationBatchesTest, RetargetingSwapsAStaleLinkForOneToTheNewArtifact) {
  enable("a", 1);
  const std::string before = recorded_identity("a");
  move_center_to_other_artifact();
  auto target = planned(entry_plan("a"), persistence::ApplicationPlanKind::retarget_managed);
  // The entry is still the link that the first batch made, but it points to the artifact the
  // center has left. That is what tells a retarget from an entry that belongs to the user.
  EXPECT_EQ(target.observed, EntryObservation::managed_stale());
  auto done = run(request(2, {target}));
  ASSERT_TRUE(done.has_value()) << done.error();
  const fs::path entry = home_ / "a" / "skills" / "pdf";
  EXPECT_EQ(fs::read_symlink(entry), artifact(k_other_hash));
  // A symlink's target cannot be edited in place, so moving to the new artifact means a new
  // object, and the recorded identity has to change with it.
  EXPECT_NE(recorded_identity("a"), before);
  EXPECT_EQ(recorded_identity("a"), persistence::entry_identity_text_of_path(entry).value());
  // The applied hash must move together with the link. With the old hash in the row, the store
  // would claim content that the agent no longer sees.
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_applications WHERE applied_artifact_hash = '" +
                  k_other_hash + "'"),
            1);
  expect_no_working_names(home_);
}

TEST_F(ApplicationBatchesTest, AnIdenticalFolderOfTheAgentIsAdoptedAfterItsContentIsChecked) {
  const fs::path entry = home_ / "a" / "skills" / "pdf";
  write_file(entry / "SKILL.md", k_skill_text);
  auto target = planned(entry_plan("a"), persistence::ApplicationPlanKind::adopt_same_content);
  // To the entry check this is only a directory that is not managed. That it holds the skill's own
  // content is carried by the adoption, without which the batch could not justify replacing it.
  EXPECT_EQ(target.observed, EntryObservation::occupied("directory"));
  target.adoption = adoption_of(entry);
  auto done = run(request(1, {target}));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(is_link_to_artifact(entry));
  EXPECT_EQ(rows_for("a"), 2);
  expect_no_working_names(home_);
}

TEST_F(ApplicationBatchesTest, AnAdoptedFolderStopsBeingADiscoveredItemOfTheAgentsOwnFolder) {
  const fs::path entry = home_ / "a" / "skills" / "pdf";
  write_file(entry / "SKILL.md", k_skill_text);
  write_file(home_ / "a" / "skills" / "other" / "SKILL.md", "---\nname: other\n---\n");
  auto add_source = [&](const std::string& id, const std::string& metadata,
                        const fs::path& locator) {
    // The locator is stored in canonical form, so a temporary folder reached through a symlink
    // still compares equal. fs::canonical throws for a path that does not exist, so the folders
    // must be there before the sources are added.
    exec(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
        "provider_state_json, metadata_json, status, present) "
        "VALUES (?1, 'agent-filesystem', ?1, ?1, ?2, 'rev-1', '{}', ?3, 'ready', 1)",
        id, fs::canonical(locator).string(), metadata);
  };
  auto add_item = [&](const std::string& id, const std::string& source,
                      const std::string& relative) {
    exec(
        "INSERT INTO items (id, source_id, kind, name, relative_path, content_hash, "
        "read_token_json, present) VALUES (?1, ?2, 'skill', ?3, ?3, '', '{}', 1)",
        id, source, relative);
  };
  // Each of the other items differs from "the-folder" in a single respect: the path ("a-sibling"),
  // the kind of source ("system-a"), the agent ("own-b"), or a shared source with another root.
  add_source("own-a", R"({"agentSourceKind":"user","agentId":"a","version":1})",
             home_ / "a" / "skills");
  add_source("system-a", R"({"agentSourceKind":"system","agentId":"a","version":1})",
             home_ / "a" / "skills");
  add_source("own-b", R"({"agentSourceKind":"user","agentId":"b","version":1})",
             home_ / "b" / "skills");
  add_source("shared", R"({"agentSourceKind":"shared","version":1})", home_);
  add_item("the-folder", "own-a", "pdf");
  add_item("a-sibling", "own-a", "other");
  add_item("not-the-agents-own", "system-a", "pdf");
  add_item("another-agent", "own-b", "pdf");
  // Joined to the shared source's root, this path leads to the very folder being adopted. It has
  // to stay present all the same, because the source is not the agent's own.
  add_item("elsewhere", "shared", "a/skills/pdf");

  auto target = planned(entry_plan("a"), persistence::ApplicationPlanKind::adopt_same_content);
  target.adoption = adoption_of(entry);
  auto done = run(request(1, {target}));
  ASSERT_TRUE(done.has_value()) << done.error();
  ASSERT_TRUE(is_link_to_artifact(entry));
  // Only the item that stood for the adopted folder goes; its decision stays with it.
  for (const auto& [item, present] :
       std::vector<std::pair<std::string, int>>{{"the-folder", 0},
                                                {"a-sibling", 1},
                                                {"not-the-agents-own", 1},
                                                {"another-agent", 1},
                                                {"elsewhere", 1}}) {
    // The row is marked with present = 0 and not deleted, so whatever is stored against the item's
    // id still has something to refer to.
    EXPECT_EQ(count("SELECT present FROM items WHERE id = '" + item + "'"), present) << item;
  }
}

TEST_F(ApplicationBatchesTest, AFolderThatChangedSinceItWasComparedIsNotAdopted) {
  const fs::path entry = home_ / "a" / "skills" / "pdf";
  write_file(entry / "SKILL.md", k_skill_text);
  auto target = planned(entry_plan("a"), persistence::ApplicationPlanKind::adopt_same_content);
  target.adoption = adoption_of(entry);
  // Adding a file leaves the folder's device and inode as they were, so the identity check alone
  // would let it through. Only comparing the content again finds the user's notes, which adoption
  // would otherwise have replaced by a link.
  write_file(entry / "notes.md", "mine");
  const auto picture = tree_picture(home_);
  EXPECT_EQ(run(request(1, {target})).error(), k_application_state_stale);
  EXPECT_EQ(tree_picture(home_), picture);
}

TEST_F(ApplicationBatchesTest, AReplayAnswersTheSameIdAndWritesNothing) {
  const auto batch =
      request(1, {planned(entry_plan("a"), persistence::ApplicationPlanKind::enable)});
  ASSERT_TRUE(run(batch).has_value());
  const auto journal = mutation(request_uuid(1));
  // Taken at the root and not at the home alone, so the comparison reaches beyond the agents'
  // folders.
  const auto picture = tree_picture(root_);
  auto again = run(batch);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, request_uuid(1));
  EXPECT_EQ(mutation(request_uuid(1)), journal);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mutations"), 1);
  EXPECT_EQ(tree_picture(root_), picture);

  auto changed = batch;
  // The fingerprint stands for what was asked. The same id with another fingerprint is a different
  // request, and answering it with the old outcome would hide that it never ran.
  changed.fingerprint = "another";
  EXPECT_EQ(run(changed).error(), "application_request_conflict");
}

TEST_F(ApplicationBatchesTest, ARequestFinishedByAnotherHolderOfTheLockIsNotRunAgain) {
  const auto batch =
      request(1, {planned(entry_plan("a"), persistence::ApplicationPlanKind::enable)});
  // Held in an optional so that reset() can release the lock at a chosen moment, before the end of
  // the test.
  std::optional<persistence::StoreResult<persistence::FileLockGuard>> lock(
      store().acquire_mutation_lock());
  ASSERT_TRUE(lock->has_value());
  std::optional<base::MessageResult<std::string>> answer;
  std::thread waiting([&] { answer = run(batch); });
  // The other holder completes the same request while this one waits for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The fingerprint must equal the one in the request, or the answer would be a conflict. The row
  // lists no targets, so a link for "a" could come only from running the batch again. Should the
  // thread start late, it finds this row at its first look and the answer is the same.
  seed_mutation(request_uuid(1), "set_skill_applications", "completed",
                "{\"fingerprint\":\"print\",\"targets\":[],\"missing_directories\":[]}");
  lock.reset();
  waiting.join();
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(**answer, request_uuid(1));
  // The request had to look at the journal again once it held the lock. Trusting what it saw
  // before the wait, it would have made this link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / "a" / "skills" / "pdf")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM mutations"), 1);
}

TEST_F(ApplicationBatchesTest, TheSameRequestSentAgainWhileItRunsWaitsAndAnswersItsOutcome) {
  const auto batch =
      request(1, {planned(entry_plan("a"), persistence::ApplicationPlanKind::enable)});
  StateStoreApplicationBatchPort port(store(), application_batch_apply(store(), batch_context()));
  std::vector<std::optional<base::MessageResult<std::string>>> again(3);
  std::optional<base::MessageResult<std::optional<std::string>>> replayed;
  std::vector<std::thread> duplicates;
  auto context = batch_context();
  // Called on the thread that holds the lock. The duplicates use run, which has a context of its
  // own, so they do not come back into this observer.
  context.observe = [&](BatchStep step, std::size_t) {
    // The first run holds the lock and its row is "prepared" when the duplicates arrive, both
    // at the store and at the port's replay check that the service asks first.
    if (step != BatchStep::journaled) return;
    for (auto& answer : again) duplicates.emplace_back([&] { answer = run(batch); });
    duplicates.emplace_back(
        [&] { replayed = port.check_request_replay(batch.request_id, batch.fingerprint); });
    // Time for the duplicates to reach their wait. They must not be joined here: they wait for
    // this run, which cannot go on until the observer returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  auto first = store_set_skill_applications(store(), context, batch);
  // Joined before the first assertion, because a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the process.
  for (std::thread& duplicate : duplicates) duplicate.join();
  ASSERT_TRUE(first.has_value()) << first.error();
  for (const auto& answer : again) {
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value()) << answer->error();
    EXPECT_EQ(**answer, request_uuid(1));
  }
  ASSERT_TRUE(replayed && replayed->has_value()) << replayed->error();
  EXPECT_EQ(**replayed, std::optional(request_uuid(1)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM mutations"), 1);
  EXPECT_EQ(state_of(1), "completed");
  EXPECT_TRUE(is_link_to_artifact(home_ / "a" / "skills" / "pdf"));

  // A row left unfinished by a run that is gone still needs recovery, lock or no lock.
  seed_mutation(request_uuid(2), "set_skill_applications", "prepared",
                "{\"fingerprint\":\"print\",\"targets\":[],\"missing_directories\":[]}");
  // Nobody is working on this row, so waiting would not settle it. The port has to tell a batch
  // that is still running, whose outcome is worth waiting for, from one that only recovery can
  // finish.
  EXPECT_EQ(port.check_request_replay(request_uuid(2), "print").error(),
            k_application_recovery_required);
}

TEST_F(ApplicationBatchesTest, BatchesOfOneProcessRunOneAfterAnotherInTheOrderTheyAsked) {
  // A page's batch sends the next skills while one still holds the lock: each waits its turn,
  // none is refused as busy, and each runs whole before the next begins.
  const std::vector<std::string> agents{"a", "b", "c", "d"};
  std::vector<ApplicationBatchRequest> batches;
  for (std::size_t n = 0; n < agents.size(); ++n) {
    fs::create_directories(home_ / agents[n] / "skills");
    batches.push_back(
        request(static_cast<int>(n) + 1,
                {planned(entry_plan(agents[n]), persistence::ApplicationPlanKind::enable)}));
  }
  // The observers run on the threads of their own batches, so the shared list needs a mutex.
  std::mutex mutex;
  std::vector<std::pair<std::size_t, BatchStep>> steps;
  const auto recording = [&](std::size_t n) {
    auto context = batch_context();
    context.observe = [&, n](BatchStep step, std::size_t) {
      // The first and the last step are enough: if two batches overlapped, a second "journaled"
      // would be recorded before the "completed" of the first.
      if (step != BatchStep::journaled && step != BatchStep::completed) return;
      std::lock_guard lock(mutex);
      steps.emplace_back(n, step);
    };
    return context;
  };
  std::vector<std::optional<base::MessageResult<std::string>>> answers(agents.size());
  std::vector<std::thread> later;
  auto first = recording(0);
  // The capture copies the recording observer before the assignment replaces it, so the first
  // batch is still recorded while it also starts the others.
  first.observe = [&, record = first.observe](BatchStep step, std::size_t target) {
    record(step, target);
    if (step != BatchStep::journaled) return;
    // Each asks once the one before it is in line.
    for (std::size_t n = 1; n < batches.size(); ++n) {
      // Started one at a time while batch 0 holds the lock, so nobody can leave the line: the loop
      // goes on at one waiting, then two, then three. Without that wait the threads could queue in
      // any order and the expected list would not be fixed.
      later.emplace_back([&, n] {
        answers[n] =
            store_set_skill_applications(store(), recording(n), batches[n], always_current_guard());
      });
      while (batches_waiting_for_lock(store()) < n) std::this_thread::yield();
    }
  };
  answers[0] = store_set_skill_applications(store(), first, batches[0], always_current_guard());
  for (std::thread& thread : later) thread.join();

  // Batch 0 journaled and completed, then batch 1 the same, up to batch 3: eight entries with no
  // pair interleaved.
  std::vector<std::pair<std::size_t, BatchStep>> expected;
  for (std::size_t n = 0; n < agents.size(); ++n) {
    expected.emplace_back(n, BatchStep::journaled);
    expected.emplace_back(n, BatchStep::completed);
  }
  EXPECT_EQ(steps, expected);
  for (std::size_t n = 0; n < agents.size(); ++n) {
    ASSERT_TRUE(answers[n].has_value());
    ASSERT_TRUE(answers[n]->has_value()) << answers[n]->error();
    EXPECT_EQ(**answers[n], request_uuid(static_cast<int>(n) + 1));
    EXPECT_TRUE(is_link_to_artifact(home_ / agents[n] / "skills" / "pdf")) << agents[n];
  }
  // Each batch must leave the line once it has had its turn. A count that stayed up would make the
  // waiting loops here pass too early.
  EXPECT_EQ(batches_waiting_for_lock(store()), 0u);
}

TEST_F(ApplicationBatchesTest, ALineOfBatchesLongerThanOneLockWaitIsNotBusy) {
  // On a slow disk the changes ahead in the line can together take longer than the store's lock
  // wait; each holds the lock well within it, so the last one still gets its turn.
  const auto hold = store().lock_wait() * 2 / 5;
  // Each hold lasts two fifths of the lock wait. The last thread waits through three of them, the
  // first holder's and those of the two threads ahead, which is 1.2 lock waits. A limit on the
  // whole time in line would turn it away, while a limit on each single holder does not.
  std::vector<std::thread> line;
  // Elements of char and not bool: the threads write side by side, and std::vector<bool> packs its
  // elements into shared words, which would make those writes a data race.
  std::vector<char> taken(3, 0);
  {
    // Released at the end of the block, after the whole line has formed and the first hold has
    // passed.
    auto first = acquire_batch_lock(store());
    ASSERT_TRUE(first.has_value());
    for (std::size_t n = 0; n < taken.size(); ++n) {
      line.emplace_back([&, n] {
        auto lock = acquire_batch_lock(store());
        taken[n] = lock.has_value() ? 1 : 0;
        if (n + 1 < taken.size()) std::this_thread::sleep_for(hold);
      });
      while (batches_waiting_for_lock(store()) < n + 1) std::this_thread::yield();
    }
    std::this_thread::sleep_for(hold);
  }
  for (std::thread& thread : line) thread.join();
  EXPECT_EQ(taken, std::vector<char>(3, 1));
}

TEST_F(ApplicationBatchesTest, ARequestIdOfAnotherKindConflicts) {
  // The fingerprint is the one the request carries, so only the kind differs, and that alone is
  // enough to refuse the id.
  seed_mutation(request_uuid(1), "configure_subagents", "completed", "{\"fingerprint\":\"print\"}");
  EXPECT_EQ(
      run(request(1, {planned(entry_plan("a"), persistence::ApplicationPlanKind::enable)})).error(),
      "application_request_conflict");
}

TEST_F(ApplicationBatchesTest, RefusedRequestsLeaveDiskAndJournalAsTheyWere) {
  // Gives the journal one row that must stay the only one, and "b" a link that the double entry
  // case can use.
  enable("b", 1);
  const auto enable_a = [&] {
    return planned(entry_plan("a"), persistence::ApplicationPlanKind::enable);
  };
  // Planned now, while the entry is absent. Its case puts a folder there first and then sends this
  // old observation.
  auto stale = enable_a();
  auto trailing = entry_plan("b");
  // The same entry spelled with a trailing slash. Compared as plain text the two paths differ, so
  // the check has to see through the spelling.
  trailing.entry_path = trailing.root_path.string() + "/pdf/";
  // One refused request. The request is built by a function so that its targets are planned inside
  // the loop, after "before" has changed the disk. A case that needs an older observation captures
  // one made earlier.
  struct Case {
    const char* name;
    std::function<ApplicationBatchRequest()> make;
    std::function<void()> before;
    ApplicationStateGuard guard;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"request id is not a UUID",
       [&] {
         auto r = request(2, {enable_a()});
         r.request_id = "batch-2";
         return r;
       },
       {},
       always_current_guard(),
       "invalid_application_request"},
      {"empty fingerprint",
       [&] { return request(2, {enable_a()}, ""); },
       {},
       always_current_guard(),
       "invalid_application_request"},
      {"guard refuses",
       [&] { return request(2, {enable_a()}); },
       {},
       []() -> base::MessageResult<void> {
         return std::unexpected(std::string("application_state_stale"));
       },
       "application_state_stale"},
      {"no targets",
       [&] { return request(2, {}); },
       {},
       always_current_guard(),
       "no_detected_agents"},
      {"entry appeared after planning", [&] { return request(2, {stale}); },
       [&] { write_file(home_ / "a" / "skills" / "pdf" / "SKILL.md", "mine"); },
       always_current_guard(), "application_state_stale"},
      {"one entry twice across applications",
       [&] {
         auto r = request(2, {planned(entry_plan("b"), persistence::ApplicationPlanKind::noop)});
         auto second = r.applications[0];
         second.targets[0].entry = trailing;
         // Another agent id and an observation made anew leave the shared path as the only thing
         // wrong with the second application, so the refusal cannot come from a stale entry.
         second.targets[0].entry.agent_id = "b2";
         second.targets[0].application.reset();
         second.targets[0].observed =
             inspect_agent_entry(store(), center_.id, second.targets[0].entry).value();
         r.applications.push_back(second);
         return r;
       },
       {},
       always_current_guard(),
       "invalid_application_request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    // Taken after the case's own setup, so that only changes made by the refused request would
    // show.
    const auto picture = tree_picture(root_);
    const auto rows = count("SELECT COUNT(*) FROM mutations");
    auto refused = store_set_skill_applications(store(), batch_context(), c.make(), c.guard);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_EQ(tree_picture(root_), picture);
    EXPECT_EQ(count("SELECT COUNT(*) FROM mutations"), rows);
    // Clears the folder the "appeared" case wrote, so that "a" is free again when later cases plan
    // it. For the other cases there is nothing to remove.
    fs::remove_all(home_ / "a" / "skills" / "pdf");
  }
}

TEST_F(ApplicationBatchesTest, AnUnfinishedBatchOnTheSameAgentBlocksANewOne) {
  enable("b", 1);
  // Makes the finished batch look like one whose process stopped right after its commit. The link
  // and the rows stay in place.
  exec("UPDATE mutations SET state = 'committed'");
  const auto picture = tree_picture(root_);
  EXPECT_EQ(
      run(request(2, {planned(entry_plan("b"), persistence::ApplicationPlanKind::disable, true)}))
          .error(),
      k_application_recovery_required);
  EXPECT_EQ(tree_picture(root_), picture);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mutations"), 1);
}

TEST_F(ApplicationBatchesTest, AGuardRefusingAtTheCommitRollsEverythingBack) {
  enable("b", 1);
  auto plan = entry_plan("a", fs::path("a") / ".x" / "skills", true);
  const auto picture = tree_picture(root_ / "home");
  int calls = 0;
  auto second_call_refuses = [&]() -> base::MessageResult<void> {
    // The guard is asked once before anything is journaled and again at the commit. Passing the
    // first call and refusing the second lets the links be changed first, so there is something to
    // undo.
    if (++calls == 2) return std::unexpected(std::string("application_state_stale"));
    return {};
  };
  const auto batch =
      request(2, {planned(plan, persistence::ApplicationPlanKind::enable),
                  planned(entry_plan("b"), persistence::ApplicationPlanKind::disable, true)});
  EXPECT_EQ(run(batch, second_call_refuses).error(), "application_state_stale");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(state_of(2), "rolled_back");
  // The folders made for "a" are gone again and the link of "b" is back from its backup name. Only
  // the home is compared, since the journal has gained the rolled back row.
  EXPECT_EQ(tree_picture(root_ / "home"), picture);
  EXPECT_EQ(rows_for("a"), 0);
  EXPECT_EQ(rows_for("b"), 2);
  EXPECT_EQ(run(batch).error(), "application_request_rolled_back");
}

TEST_F(ApplicationBatchesTest, AnEntryReplacedByTheUserBeforeItIsMovedAsideStaysAsTheUserLeftIt) {
  enable("a", 1);
  const fs::path entry = home_ / "a" / "skills" / "pdf";
  auto context = batch_context();
  context.observe = [&](BatchStep step, std::size_t) {
    // At this moment the entry has passed its check and is about to be moved aside. The user's
    // folder takes its place in between, so the move itself must notice that it holds a different
    // object.
    if (step != BatchStep::publishing) return;
    fs::remove(entry);
    write_file(entry / "SKILL.md", "the user's own");
  };
  auto refused = store_set_skill_applications(
      store(), context,
      request(2, {planned(entry_plan("a"), persistence::ApplicationPlanKind::disable, true)}));
  // The caller is told that the disk was not as expected, although the batch has already been
  // rolled back and leaves no open row behind.
  EXPECT_EQ(refused.error(), k_application_recovery_required);
  EXPECT_EQ(state_of(2), "rolled_back");
  EXPECT_EQ(tree_picture(entry),
            (std::map<std::string, std::string>{{"SKILL.md", "file:the user's own"}}));
  expect_no_working_names(home_);
}

TEST_F(ApplicationBatchesTest,
       AFolderAppearingAtTheNewEntryBeforePublicationIsKeptAndNothingWaits) {
  const fs::path entry = home_ / "a" / "skills" / "pdf";
  // The folder appears once the plan was checked (at the publication itself) or between
  // staging and publication (so the plan check sees it).
  for (const BatchStep moment : {BatchStep::publishing, BatchStep::staged}) {
    SCOPED_TRACE(static_cast<int>(moment));
    // Each round needs its own request id, or the second would only replay the first one's
    // outcome. The enables further down use 11 and 12 for the same reason.
    const int n = moment == BatchStep::publishing ? 1 : 2;
    auto context = batch_context();
    context.observe = [&](BatchStep step, std::size_t) {
      if (step == moment) write_file(entry / "SKILL.md", "the user's own");
    };
    auto refused = store_set_skill_applications(
        store(), context,
        request(n, {planned(entry_plan("a"), persistence::ApplicationPlanKind::enable)}));
    // Either way the answer is the one for a stale plan, which the caller can settle by planning
    // again, and not a demand for recovery.
    EXPECT_EQ(refused.error(), "application_state_stale");
    EXPECT_EQ(state_of(n), "rolled_back");
    EXPECT_EQ(tree_picture(home_ / "a" / "skills"),
              (std::map<std::string, std::string>{{"pdf", "dir"},
                                                  {"pdf/SKILL.md", "file:the user's own"}}));
    expect_no_working_names(home_);
    EXPECT_EQ(rows_for("a"), 0);
    // Nothing is left unfinished: once the user moves the folder away, the skill goes in.
    fs::remove_all(entry);
    // An unfinished row for "a" would block this batch, so its success shows that the refused one
    // is fully settled.
    enable("a", 10 + n);
    EXPECT_TRUE(is_link_to_artifact(entry));
    // Brings the agent back to an untouched state for the next round. The rows have to go with the
    // link, or the next plan would start from an application that is still recorded.
    fs::remove(entry);
    exec("DELETE FROM agent_applications");
    exec("DELETE FROM managed_entries");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM mutations WHERE state IN ('prepared', 'committed')"), 0);
}

TEST_F(ApplicationBatchesTest, AnEntryGoneBeforeItsReplacementWasStagedRollsBackCleanly) {
  enable("a", 1);
  move_center_to_other_artifact();
  const fs::path entry = home_ / "a" / "skills" / "pdf";
  auto context = batch_context();
  context.observe = [&](BatchStep step, std::size_t) {
    // The link to be replaced vanishes after the row is journaled but before its successor is
    // made, so the swap has nothing to swap with.
    if (step == BatchStep::staging) fs::remove(entry);
  };
  auto refused = store_set_skill_applications(
      store(), context,
      request(2, {planned(entry_plan("a"), persistence::ApplicationPlanKind::retarget_managed)}));
  EXPECT_EQ(refused.error(), k_application_recovery_required);
  // Settled at once, so nothing waits for recovery.
  EXPECT_EQ(state_of(2), "rolled_back");
  // The rollback does not bring back the link that was taken away from outside, and it leaves no
  // staging link either.
  EXPECT_EQ(tree_picture(home_ / "a" / "skills"), (std::map<std::string, std::string>{}));
}

TEST_F(ApplicationBatchesTest, ALaterTargetFailingUndoesItselfFirstThenTheReplacement) {
  enable("a", 1);
  move_center_to_other_artifact();
  const auto picture = tree_picture(home_);
  auto context = batch_context();
  // The name the batch will use for its second target: request 2, index 1. It is spelled out here
  // so that the observer can remove exactly that link.
  const fs::path staging_b =
      home_ / "b" / "skills" / (".corvane-" + request_uuid(2) + "-1-created");
  context.observe = [&](BatchStep step, std::size_t target) {
    // The staged link of the second target vanishes before it is published.
    if (step == BatchStep::publishing && target == 1) fs::remove(staging_b);
  };
  auto refused = store_set_skill_applications(
      store(), context,
      request(2, {planned(entry_plan("a"), persistence::ApplicationPlanKind::retarget_managed),
                  planned(entry_plan("b"), persistence::ApplicationPlanKind::enable)}));
  EXPECT_EQ(refused.error(), k_application_recovery_required);
  EXPECT_EQ(state_of(2), "rolled_back");
  // The picture was taken while the link of "a" still pointed to the old artifact, so the undo
  // must restore that link although the center has moved on.
  EXPECT_EQ(tree_picture(home_), picture);
}

TEST_F(ApplicationBatchesTest, TheBatchApplyServesTheApplicationBatchPort) {
  StateStoreApplicationBatchPort port(store(), application_batch_apply(store(), batch_context()));
  // No request id is passed in: the port makes one and returns it, and the rest of the test finds
  // the batch by that id.
  auto id = port.apply_single_application(
      center_, entry_plan("a"),
      persistence::ApplicationPlan{persistence::ApplicationPlanKind::enable, false});
  ASSERT_TRUE(id.has_value()) << id.error();
  auto loaded = port.load_application_mutation(*id).value();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->state, persistence::MutationState::completed);
  // A single application has no fingerprint from a caller, so one is derived from its id. It
  // therefore differs for each call, and two equal calls are not taken for a replay of each other.
  EXPECT_EQ(loaded->batch.fingerprint, "single:" + *id);
  EXPECT_EQ(summarize_application_mutation(*id, *loaded),
            (ApplicationMutationSummary{*id, "c1", {"a"}, persistence::MutationState::completed}));
  EXPECT_TRUE(is_link_to_artifact(home_ / "a" / "skills" / "pdf"));
}

}  // namespace application_batches_test
}  // namespace corvane::lifecycle
