// Same-name conflicts with library skills: the comparison of a candidate with the skill that
// holds its name, and the two resolutions (the skill takes the candidate's content, or the
// candidate goes in under a new name), on a real store and real folders.
#include <gtest/gtest.h>

#include "../support/decision_fixture.hpp"

namespace corvane::discovery {
namespace conflicts_test {

using persistence::Decision;
using testing::DecisionTest;
using testing::provider_record;
using testing::scripted_descriptor;
using testing::ScriptedProvider;

class ConflictsTest : public DecisionTest {
 protected:
  // A library skill "writer" and a pending candidate of the same name with other content.
  void SetUp() override {
    DecisionTest::SetUp();
    library_item_ = item(add_skills("library", {"writer"}), "writer");
    decide({{library_item_, Decision::managed}});
    work_.write("incoming/writer/SKILL.md",
                "---\nname: writer\ndescription: better\n---\nNew body\n");
    work_.write("incoming/writer/extra.md", "extra\n");
    incoming_source_ = add_folder(work_.path() / "incoming");
    incoming_ = item(incoming_source_, "writer");
    center_ = *center_of(library_item_);
  }

  std::string library_item_;
  std::string incoming_source_;
  std::string incoming_;
  CenterSnapshot center_;
};

TEST_F(ConflictsTest, ComparingShowsTheLibrarySkillBesideTheCandidate) {
  auto comparison = service().compare_with_library_skill(incoming_);
  ASSERT_TRUE(comparison) << comparison.error().message();
  EXPECT_EQ(comparison->library.content_hash, center_.artifact_hash);
  EXPECT_EQ(comparison->incoming.content_hash,
            content_contracts::content_hash(bundle_of(incoming_)));
  EXPECT_EQ(comparison->library.description, "A skill");
  EXPECT_EQ(comparison->incoming.description, "better");
  EXPECT_GE(comparison->total_changes, 2u);

  const std::string lonely = item(add_skills("lonely", {"unique"}), "unique");
  EXPECT_EQ(service().compare_with_library_skill(lonely).error(),
            DiscoveryError::item_failed(lonely, k_preflight_failed,
                                        "same-name library Skill was not found"));
  EXPECT_EQ(service().compare_with_library_skill("missing").error(),
            DiscoveryError::item_failed("missing", k_preflight_failed, "candidate was not found"));
}

TEST_F(ConflictsTest, UseCurrentGivesTheSkillTheCandidatesContent) {
  auto resolved = service().resolve_discovery_conflict(incoming_, ConflictResolution::use_current,
                                                       std::nullopt);
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(*resolved, incoming_);
  const std::string replaced =
      text("SELECT artifact_hash FROM centers WHERE id = '" + center_.id + "'");
  EXPECT_EQ(replaced, content_contracts::content_hash(bundle_of(incoming_)));
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 1);
  EXPECT_TRUE(unfinished().empty());

  // Resolving again: the contents are equal now and the candidate joins the skill.
  auto again = service().resolve_discovery_conflict(incoming_, ConflictResolution::use_current,
                                                    std::nullopt);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(decision(incoming_), "managed");
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 1);
  EXPECT_EQ(center_of(incoming_)->id, center_.id);
}

TEST_F(ConflictsTest, UseCurrentWithTheSkillsOwnContentJoinsItAsAnotherOrigin) {
  const std::string copy = item(add_skills("copy", {"writer"}), "writer");
  auto resolved =
      service().resolve_discovery_conflict(copy, ConflictResolution::use_current, std::nullopt);
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(decision(copy), "managed");
  EXPECT_EQ(center_of(copy)->id, center_.id);
  EXPECT_EQ(center_of(library_item_)->id, center_.id);
  EXPECT_EQ(text("SELECT artifact_hash FROM centers"), center_.artifact_hash);
  EXPECT_EQ(count("SELECT count(*) FROM origins"), 2);
}

TEST_F(ConflictsTest, UseCurrentAfterTheSkillWasRemovedTakesThePendingCandidateIn) {
  const std::string token =
      service().preview_discovery_decisions({{library_item_, Decision::pending}})->confirmation;
  decide({{library_item_, Decision::pending}}, token);
  ASSERT_EQ(count("SELECT count(*) FROM centers"), 0);
  auto resolved = service().resolve_discovery_conflict(incoming_, ConflictResolution::use_current,
                                                       std::nullopt);
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(center_of(incoming_)->name, "writer");
  EXPECT_EQ(decision(incoming_), "managed");

  // A candidate that is no longer pending is stale once the skill is gone.
  const std::string token2 =
      service().preview_discovery_decisions({{incoming_, Decision::ignored}})->confirmation;
  decide({{incoming_, Decision::ignored}}, token2);
  EXPECT_EQ(
      service()
          .resolve_discovery_conflict(incoming_, ConflictResolution::use_current, std::nullopt)
          .error(),
      DiscoveryError::item_failed(incoming_, k_stale_candidate, "candidate is no longer pending"));
}

// With the library skill gone, a candidate taken in under its own name is held to the rule a
// take-in holds it to: a name no backup can carry is refused, and nothing is taken in.
TEST_F(ConflictsTest, UseCurrentAfterTheSkillWentRefusesANameNoBackupCanCarry) {
  work_.write("odd/con/SKILL.md", "---\nname: con\ndescription: odd\n---\nBody\n");
  const std::string odd = item(add_folder(work_.path() / "odd"), "con");
  auto resolved =
      service().resolve_discovery_conflict(odd, ConflictResolution::use_current, std::nullopt);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().code(), "unsafe_skill_name");
  EXPECT_EQ(decision(odd), "pending");
  EXPECT_EQ(count("SELECT count(*) FROM centers WHERE name = 'con'"), 0);
}

TEST_F(ConflictsTest, RenameTakesTheCandidateInUnderAFreeName) {
  decide({{item(add_skills("other", {"reviewer"}), "reviewer"), Decision::managed}});
  struct Case {
    std::optional<std::string> name;
    std::string code;
    std::string message;
  };
  const std::vector<Case> refused = {
      {std::nullopt, std::string(k_conflict_unresolved), "new name is required"},
      {"   ", std::string(k_conflict_unresolved), "new name is required"},
      {" Reviewer ", std::string(k_skill_name_conflict), "new Skill name is already in use"},
      {"REVIEWER", std::string(k_skill_name_conflict), "new Skill name is already in use"},
      {"writer", std::string(k_skill_name_conflict), "new Skill name is already in use"},
  };
  // A typed name that no agent's folder, or no backup, could hold is refused before anything.
  const std::string cannot_name = "new Skill name cannot name a folder";
  for (const std::string& name :
       {std::string(300, 'x'), std::string("a/b"), std::string("../escape"), std::string(".."),
        std::string("back\\slash"), std::string(".hidden"), std::string("trailing."),
        std::string("co:lon"), std::string("tab\there"), std::string("CON"),
        // 27 characters of three bytes: the backup writes each byte as three.
        [] {
          std::string long_chinese;
          for (int i = 0; i < 27; ++i) long_chinese += "\xe6\x95\xb0";
          return long_chinese;
        }()}) {
    EXPECT_EQ(
        service().resolve_discovery_conflict(incoming_, ConflictResolution::rename, name).error(),
        DiscoveryError::item_failed(incoming_, "invalid_skill_name", cannot_name))
        << name;
  }
  for (const Case& c : refused) {
    EXPECT_EQ(
        service().resolve_discovery_conflict(incoming_, ConflictResolution::rename, c.name).error(),
        DiscoveryError::item_failed(incoming_, c.code, c.message))
        << c.name.value_or("<none>");
  }
  EXPECT_EQ(decision(incoming_), "pending");

  auto renamed = service().resolve_discovery_conflict(incoming_, ConflictResolution::rename,
                                                      std::string("  writer two "));
  ASSERT_TRUE(renamed) << renamed.error().message();
  const auto center = center_of(incoming_);
  ASSERT_TRUE(center);
  EXPECT_EQ(center->name, "writer two");
  EXPECT_NE(center->id, center_.id);
  EXPECT_EQ(decision(incoming_), "managed");
  EXPECT_EQ(text("SELECT artifact_hash FROM centers WHERE id = '" + center_.id + "'"),
            center_.artifact_hash);
  EXPECT_TRUE(version_ref(center->id).has_value());
}

// A candidate the library could not keep (from a provider that hands back a tree one folder
// deeper than the library keeps) is refused with that reason before the skill changes: its
// content, versions and journal stay as they were, whether it would replace the skill's content
// or come in under a new name.
TEST_F(ConflictsTest, ACandidateOverTheLibrarysBoundsIsRefusedBeforeTheSkillChanges) {
  ContentBundle deep = bundle_of(incoming_);
  std::string nested = "d";
  for (std::uint32_t i = 0; i < content_contracts::k_skill_max_depth; ++i) nested += "/d";
  deep.directories.push_back(nested);
  auto provider = std::make_shared<ScriptedProvider>(scripted_descriptor("remote"));
  provider->on_read = [deep](const source_providers::CandidateReference& reference) {
    ContentBundle read = deep;
    read.origin = reference.item_id;
    return source_providers::ProviderResult<ContentBundle>(std::move(read));
  };
  build({provider});
  const std::string remote =
      item(seed_source("remote", provider_record("repo", {"writer"})), "writer");
  const auto rows = journal();
  const auto ref = version_ref(center_.id);

  for (ConflictResolution resolution :
       {ConflictResolution::use_current, ConflictResolution::rename}) {
    auto refused =
        service().resolve_discovery_conflict(remote, resolution, std::string("writer deep"));
    ASSERT_FALSE(refused);
    const auto* failed = refused.error().get_if<DiscoveryError::ItemFailed>();
    ASSERT_NE(failed, nullptr) << refused.error().message();
    EXPECT_EQ(failed->target, remote);
    EXPECT_EQ(refused.error().code(), content_contracts::k_skill_too_large_code);
    EXPECT_EQ(failed->message, content_contracts::k_skill_too_deep);
  }
  EXPECT_EQ(text("SELECT artifact_hash FROM centers WHERE id = '" + center_.id + "'"),
            center_.artifact_hash);
  EXPECT_EQ(count("SELECT count(*) FROM centers"), 1);
  EXPECT_EQ(decision(remote), "pending");
  EXPECT_EQ(journal(), rows);
  EXPECT_EQ(version_ref(center_.id), ref);
  const std::filesystem::path staging = root_.path() / "content" / ".staging";
  EXPECT_TRUE(!std::filesystem::exists(staging) || std::filesystem::is_empty(staging));
}

}  // namespace conflicts_test
}  // namespace corvane::discovery
