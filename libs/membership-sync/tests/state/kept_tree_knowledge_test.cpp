/*
 * Exercises the record, kept on disk for a repository, of which commits and trees have already
 * been checked. An agreed sync writes it, a newly opened handle starts with no such knowledge, and
 * restoring the record gives it back once Git confirms it. The tests compare whole sync histories
 * run with and without the record, inspect its content, and damage it in several ways to see it
 * ignored and rewritten. Reopening the handle between steps matters, since a handle that ran the
 * sync already knows the answers.
 */
#include "corvane/membership_sync/state/kept_tree_knowledge.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "../publication/cloud_fixture.hpp"
#include "corvane/host_services/account/sync_activity_records.hpp"
#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/membership_sync/sync/synchronization_pass.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/git/git_objects.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync::testing {
namespace kept_tree_knowledge_test {

// A file that can't be opened reads as an empty string, which the decoding in the tests then has
// to judge.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// reader sees all the bytes.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The same arguments give the same files, so tests call this again instead of passing files
// around. `beta` adds a second skill with an executable file, which changes the tree without
// touching the notes.
SnapshotFiles library(const std::string& notes, bool beta = false) {
  SnapshotBuilder builder;
  builder.skill("Alpha", {{"notes.md", {notes, false}}});
  if (beta) builder.skill("Beta", {{"run.sh", {"#!/bin/sh\n", true}}});
  return builder.files();
}

class KeptKnowledgeTest : public CloudTest {
 protected:
  // The device's handle and remote let go and opened again on the same data folder, as the
  // runtime opens them for every operation.
  void reopen(Device& device) {
    // The device owns its data folder. Taking the folder out first keeps it alive while the device
    // is reset; otherwise the repository and its record would go with the old handle.
    std::optional<host_services::TempDirectory> data = std::move(device.data);
    const fs::path folder = data->path();
    // The old handle is released before another is opened on the same folder.
    device = Device{};
    device = open_device(binding_, std::string(32, 'd'), &folder);
    // Ownership goes back to the device, because the next reopen reads the folder from here.
    device.data = std::move(data);
  }

  fs::path record_of(const Device& device) const { return kept_knowledge_path(*device.repository); }

  // Turns an outcome or an error into one string, so that tests can search it for a state name and
  // compare two whole histories as lists of text.
  std::string report(const SyncResult<SyncOutcome>& outcome) {
    if (!outcome) return "error " + outcome.error().code();
    std::string text;
    EXPECT_TRUE(host_services::write_json(text, sync_report_from_outcome(*outcome)));
    return text;
  }

  std::string sync(Device& device, const SnapshotFiles& files, std::int64_t now) {
    return report(run_synchronization(device.services, binding_, device.credential, files, now));
  }

  // The cloud moved by another device: `files` committed on the cloud head and pushed.
  void move_cloud(const SnapshotFiles& files, std::int64_t now) {
    // A second device with its own id and data folder, so the first device learns of the change
    // only through the cloud. The new commit takes the observed head as its parent, which means
    // the cloud must already have one: call this after a sync has pushed. The assertions end only
    // this helper, not the test that calls it.
    Device other = open_device(binding_, std::string(32, 'e'));
    const SnapshotRemoteAccess access{account_, binding_.git_uri, "main", binding_.generation};
    auto head = other.remote->observe_remote(access, other.credential);
    ASSERT_TRUE(head && *head);
    const std::string parents[] = {**head};
    auto commit = other.repository->write_snapshot_commit(files, parents, {"Elsewhere", now});
    ASSERT_TRUE(commit);
    ASSERT_TRUE(other.remote->push_candidate(access, other.credential, *commit, **head));
  }

  // A history that branches: two local changes, a change made elsewhere that comes back to be
  // applied, the applied state agreed, one more local change. Every pass on a fresh handle,
  // with the record of the handle before it or with none. The reports and where the cloud ends.
  std::vector<std::string> branching_history(bool keep_records) {
    std::vector<std::string> answers;
    Device device = open_device(binding_, std::string(32, 'd'));
    const auto pass = [&](const SnapshotFiles& files, std::int64_t now) {
      reopen(device);
      // Removed after the reopen and before the sync, so the handle has neither memory nor a
      // record to start from.
      if (!keep_records) {
        (void)platform::remove_file(record_of(device));
      } else if (now > 1'700'000'001) {
        // Git confirms what the record holds, so the pass starts from it.
        EXPECT_GT(restore_kept_knowledge(*device.repository), 0u) << now;
      }
      answers.push_back(sync(device, files, now));
    };
    pass(library("one\n"), 1'700'000'001);
    pass(library("two\n"), 1'700'000'002);
    // The cloud gains Beta while the local files stay at "two". The pass at ...004 therefore has
    // something to apply, and the one at ...005 presents the files as if they had been applied.
    move_cloud(library("two\n", true), 1'700'000'003);
    pass(library("two\n"), 1'700'000'004);
    pass(library("two\n", true), 1'700'000'005);
    pass(library("five\n", true), 1'700'000'006);
    // Added last, after the five reports, so equal answers also mean that both histories ended on
    // the same cloud commit.
    answers.push_back(cloud_main());
    return answers;
  }

  // A fresh cloud for a second history.
  void empty_cloud() {
    (void)platform::remove_tree(cloud_repository_);
    // Recreated at the same path with the same first branch, so the address in the binding stays
    // valid.
    plain_git({"init", "--quiet", "--bare", "--initial-branch=main", cloud_repository_.native()});
  }
};

TEST_F(KeptKnowledgeTest, AFreshHandleAfterAKeptRecordAnswersAsOneWithout) {
  // The histories open their own device, so the one from the fixture is let go.
  device_ = Device{};
  const std::vector<std::string> kept = branching_history(true);
  // Both histories must start from an empty cloud. Their times are fixed too, because a commit id
  // depends on its time and parents and the last answers compare commits.
  empty_cloud();
  const std::vector<std::string> without = branching_history(false);
  EXPECT_EQ(kept, without);
  ASSERT_EQ(kept.size(), 6u);
  EXPECT_NE(kept[2].find("apply_required"), std::string::npos) << kept[2];
  // Index 2 is the pass that found the change made elsewhere and index 5 is the cloud head, so
  // neither belongs in this list.
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    EXPECT_NE(kept[i].find("confirmed"), std::string::npos) << kept[i];
  }
}

TEST_F(KeptKnowledgeTest, TheRecordHoldsTheAgreedCommitAndGitConfirmsIt) {
  ASSERT_EQ(sync(device_, library("one\n"), 1'700'000'001).find("error"), std::string::npos);
  const std::string head = device_.repository->read_account_head().value().value();
  // The record is tied to its repository by the name of the repository directory, which the
  // decoder needs as the key.
  auto commits =
      decode_kept_knowledge(read_bytes(record_of(device_)),
                            device_.repository->repository_directory().filename().native());
  ASSERT_TRUE(commits);
  ASSERT_EQ(commits->size(), 1u);
  const KeptSnapshotCommit& commit = commits->front();
  EXPECT_EQ(commit.revision, head);
  EXPECT_EQ(commit.tree, device_.repository->known_snapshot_tree(head));
  EXPECT_EQ(commit.facts.snapshot_digest, snapshot_format::snapshot_digest(library("one\n")));
  EXPECT_EQ(commit.facts.projection_digest,
            snapshot_format::decode_snapshot_map(library("one\n")).value());
  // Every tree below the root: "library", "skills", the skill, "content".
  EXPECT_EQ(commit.objects.size(),
            host_services::snapshot_directory_ids(library("one\n"))->size() - 1);
  // Encoding what was decoded must give the same bytes, so nothing in the file is lost or
  // reordered on the way through.
  EXPECT_EQ(encode_kept_knowledge(device_.repository->repository_directory().filename().native(),
                                  *commits),
            read_bytes(record_of(device_)));

  reopen(device_);
  // Opening a handle doesn't load the record by itself. Without this check the expectations below
  // could pass on knowledge that came from elsewhere.
  EXPECT_EQ(device_.repository->known_snapshot_tree(head), std::nullopt);
  // The result counts the commits taken over from the record: one here, and zero on the second
  // call below.
  EXPECT_EQ(restore_kept_knowledge(*device_.repository), 1u);
  EXPECT_EQ(device_.repository->known_snapshot_tree(head), commit.tree);
  EXPECT_TRUE(device_.repository->known_valid_snapshot(head));
  const host_services::SnapshotTreeFacts facts = device_.repository->known_tree_facts(commit.tree);
  EXPECT_EQ(facts.snapshot_digest, commit.facts.snapshot_digest);
  EXPECT_EQ(facts.projection_digest, commit.facts.projection_digest);
  EXPECT_EQ(facts.references_clean, commit.facts.references_clean);
  // Known now: nothing is asked of Git again.
  EXPECT_EQ(restore_kept_knowledge(*device_.repository), 0u);
}

// Each record is refused whole and the next agreed pass writes a sound one in its place.
struct BadRecord {
  const char* name;
  // Receives the sound record, the repository key and the decoded commits, and returns the bytes
  // to store instead. A case either edits the bytes or encodes altered commits again.
  std::function<std::string(const std::string& record, const std::string& key,
                            const std::vector<KeptSnapshotCommit>& commits)>
      damage;
};

class KeptKnowledgeDamageTest : public KeptKnowledgeTest,
                                public ::testing::WithParamInterface<BadRecord> {};

// Runs a sync to get a sound record, replaces it with the damaged one and reopens. Restoring must
// take nothing from it, and the next sync must still be confirmed and leave a record that a
// further handle can restore in full.
TEST_P(KeptKnowledgeDamageTest, IsIgnoredAndRebuilt) {
  ASSERT_EQ(sync(device_, library("one\n"), 1'700'000'001).find("error"), std::string::npos);
  const fs::path path = record_of(device_);
  const std::string key = device_.repository->repository_directory().filename().native();
  const std::string record = read_bytes(path);
  // Throws if the record doesn't decode, so a case never starts from a record that was already
  // bad.
  const std::vector<KeptSnapshotCommit> commits = decode_kept_knowledge(record, key).value();
  write_bytes(path, GetParam().damage(record, key, commits));

  reopen(device_);
  EXPECT_EQ(restore_kept_knowledge(*device_.repository), 0u);
  // The count alone could hide a partial restore, so the commit itself is looked up as well.
  EXPECT_EQ(device_.repository->known_snapshot_tree(commits.front().revision), std::nullopt);
  const std::string answer = sync(device_, library("two\n"), 1'700'000'002);
  EXPECT_NE(answer.find("confirmed"), std::string::npos) << answer;
  auto rebuilt = decode_kept_knowledge(read_bytes(path), key);
  ASSERT_TRUE(rebuilt);
  // The first entry of the rebuilt record is the commit just agreed, not the one from before the
  // damage.
  EXPECT_EQ(rebuilt->front().revision, device_.repository->read_account_head().value());
  reopen(device_);
  EXPECT_EQ(restore_kept_knowledge(*device_.repository), rebuilt->size());
}

// Takes the commit by value, so the caller's copy keeps its original objects.
KeptSnapshotCommit with_object(KeptSnapshotCommit commit, std::string id) {
  commit.objects.push_back(std::move(id));
  return commit;
}

// The first four cases break the bytes themselves. The others are encoded properly but claim
// something untrue of this repository, so decoding alone isn't enough to refuse them all. The
// names become part of the test names and must therefore be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Records, KeptKnowledgeDamageTest,
    ::testing::Values(
        BadRecord{"Truncated", [](const std::string& record, auto&,
                                  auto&) { return record.substr(0, record.size() / 2); }},
        BadRecord{"WithoutItsLastByte", [](const std::string& record, auto&,
                                           auto&) { return record.substr(0, record.size() - 1); }},
        BadRecord{"Empty", [](auto&, auto&, auto&) { return std::string(); }},
        BadRecord{"OneDigitChanged",
                  [](const std::string& record, auto&, auto&) {
                    std::string changed = record;
                    // Picks the tenth byte after the first line break, so the first line stays
                    // intact. An 'a' becomes 'b' and anything else becomes 'a', which guarantees a
                    // real change whatever stood there.
                    const std::size_t at = changed.find('\n') + 10;
                    changed[at] = changed[at] == 'a' ? 'b' : 'a';
                    return changed;
                  }},
        BadRecord{"OfAnotherRepository",
                  [](auto&, auto&, const std::vector<KeptSnapshotCommit>& commits) {
                    return encode_kept_knowledge(std::string(64, 'f') + ".git", commits);
                  }},
        BadRecord{
            "NamingAnObjectThatIsGone",
            [](auto&, const std::string& key, const std::vector<KeptSnapshotCommit>& commits) {
              // The span covers this one local commit, which lives until the encoded string has
              // been returned.
              const KeptSnapshotCommit gone = with_object(commits.front(), std::string(40, 'e'));
              return encode_kept_knowledge(key, std::span(&gone, 1));
            }},
        BadRecord{
            "NamingABlobAsATree",
            [](auto&, const std::string& key, const std::vector<KeptSnapshotCommit>& commits) {
              // The same files that the test synced, so the blob hashed below does exist in the
              // repository. Only its kind is wrong, unlike the case above where the object is
              // absent.
              const SnapshotFiles files = library("one\n");
              const KeptSnapshotCommit blob =
                  with_object(commits.front(),
                              platform::git_object_id_hex("blob", files.rbegin()->second.bytes));
              return encode_kept_knowledge(key, std::span(&blob, 1));
            }},
        BadRecord{
            "GivingTheCommitAnotherTree",
            [](auto&, const std::string& key, const std::vector<KeptSnapshotCommit>& commits) {
              KeptSnapshotCommit other = commits.front();
              // Borrows one of the directories listed for this commit. It exists and is a tree, so
              // only a comparison with the commit's real root tree can expose it.
              other.tree = other.objects.front();
              return encode_kept_knowledge(key, std::span(&other, 1));
            }},
        BadRecord{
            "NamingACommitThatIsGone",
            [](auto&, const std::string& key, const std::vector<KeptSnapshotCommit>& commits) {
              KeptSnapshotCommit other = commits.front();
              // Just the revision changes: the tree and objects still name things Git has, so the
              // commit itself has to be looked up.
              other.revision = std::string(40, 'c');
              return encode_kept_knowledge(key, std::span(&other, 1));
            }}),
    [](const ::testing::TestParamInfo<BadRecord>& info) { return std::string(info.param.name); });

}  // namespace kept_tree_knowledge_test
}  // namespace corvane::membership_sync::testing
