/*
 * Checks reading one skill folder out of a source directory, and checking whether such a folder is
 * still there. The first test covers the read token, from which the path to read is taken. The
 * others run read_directory_candidate and check_directory_candidate on a real temporary directory
 * with two skills, changing the disk to bring about each outcome. A check also needs an
 * observation of the whole directory, which the fixture takes anew on each call so that it
 * reflects the changes made before it.
 */
#include "corvane/source_providers/scan/candidate_read.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../test_support.hpp"
#include "corvane/content_contracts/skill_folder_reader.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"

namespace corvane::source_providers {
namespace candidate_read_test {

using content_contracts::CancellationFlag;
using testing::TempDir;

json::Value token(json::Object members) { return json::Value(std::move(members)); }

// The code is looked at only when content_path is empty, so accepted rows leave it as "". An
// accepted path may itself be "", which is why refusal is marked by the missing optional and not
// by an empty string.
struct TokenCase {
  const char* label;
  json::Value token;
  std::optional<std::string> content_path;  // none: refused
  const char* code;
};

// A token must have the number 1 as its version and the same relativePath as the candidate. The
// path returned is contentPath if that is text, otherwise relativePath: a contentPath of 3 gives
// "s/a". An accepted path is not tidied, so "x//y" comes back as it was, but one that climbs out
// is refused with a code of its own.
TEST(ReadToken, AcceptsVersionOneTokensOfTheCandidate) {
  const std::vector<TokenCase> cases = {
      {"no content path", token({{"relativePath", "s/a"}, {"version", 1}}), "s/a", ""},
      {"content path", token({{"contentPath", "x"}, {"relativePath", "s/a"}, {"version", 1}}), "x",
       ""},
      {"root", token({{"contentPath", ""}, {"relativePath", "s/a"}, {"version", 1}}), "", ""},
      {"unnormalised kept",
       token({{"contentPath", "x//y"}, {"relativePath", "s/a"}, {"version", 1}}), "x//y", ""},
      {"content path not text",
       token({{"contentPath", 3}, {"relativePath", "s/a"}, {"version", 1}}), "s/a", ""},
      {"version 2", token({{"relativePath", "s/a"}, {"version", 2}}), std::nullopt,
       "unsafe_content"},
      {"version text", token({{"relativePath", "s/a"}, {"version", "1"}}), std::nullopt,
       "unsafe_content"},
      {"no relative path", token({{"version", 1}}), std::nullopt, "unsafe_content"},
      {"other relative path", token({{"relativePath", "s/b"}, {"version", 1}}), std::nullopt,
       "unsafe_content"},
      {"not an object", json::Value(json::Array{}), std::nullopt, "unsafe_content"},
      {"climbs out", token({{"contentPath", "../x"}, {"relativePath", "s/a"}, {"version", 1}}),
       std::nullopt, "invalid_input"},
  };
  for (const TokenCase& c : cases) {
    auto parsed = parse_read_token(c.token, "s/a");
    if (c.content_path) {
      ASSERT_TRUE(parsed.has_value()) << c.label;
      EXPECT_EQ(*parsed, *c.content_path) << c.label;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.label;
      EXPECT_EQ(parsed.error().code, c.code) << c.label;
    }
  }
  // Tokens of the wrong form get a general message, while a path that climbs out is itself the
  // message.
  auto refused = parse_read_token(token({{"relativePath", "s/a"}, {"version", 2}}), "s/a");
  EXPECT_EQ(refused.error().message, "source read token is invalid");
  auto climbing = parse_read_token(
      token({{"contentPath", "../x"}, {"relativePath", "s/a"}, {"version", 1}}), "s/a");
  EXPECT_EQ(climbing.error().message, "../x");
}

// gtest builds a new fixture object for each test, so a deleted folder or a cancelled flag in one
// test does not reach the next.
class CandidateReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.skill("skills/demo", "demo");
    dir_.skill("skills/other", "other");
  }

  SavedSourceRecord saved() const {
    // The values go in by position, and several neighbours are strings, so swapping two of them
    // would still compile. The directory is given twice, as provider key and as locator.
    return SavedSourceRecord{
        "id", dir_.str(), "name", dir_.str(), "rev", versioned_object(), versioned_object()};
  }

  // Without an expected hash the read has nothing to compare with, which is how the tests get a
  // first bundle to hash. Relative path and content path are the same here, as the skill lies
  // directly in the source directory's tree.
  CandidateReference reference(std::optional<std::string> expected = std::nullopt) const {
    return CandidateReference{saved(),
                              "item",
                              "demo",
                              "skills/demo",
                              std::move(expected),
                              directory_read_token("skills/demo", "skills/demo")};
  }

  ProviderSourceRecord observed() const {
    return *observe_local_directory(dir_.str(), dir_.str(), "name", std::nullopt);
  }

  TempDir dir_;
  CancellationFlag flag_;
};

TEST_F(CandidateReadTest, ReadAnswersTheBundleAndRefusesStaleContent) {
  auto bundle = read_directory_candidate(reference(), flag_);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message;
  EXPECT_EQ(bundle->origin, "item");
  EXPECT_EQ(bundle->name, "demo");
  const std::string hash = content_contracts::content_hash(*bundle);
  ASSERT_TRUE(read_directory_candidate(reference(hash), flag_).has_value());

  dir_.write("skills/demo/notes.txt", "changed\n");
  auto stale = read_directory_candidate(reference(hash), flag_);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code, "stale_candidate");
  EXPECT_EQ(stale.error().message, "source changed; refresh it before adding");
  EXPECT_TRUE(stale.error().retryable);
}

TEST_F(CandidateReadTest, ReadOfADeletedFolderIsCandidateMissing) {
  std::filesystem::remove_all(dir_.path() / "skills/demo");
  auto missing = read_directory_candidate(reference(), flag_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "candidate_missing");
  EXPECT_EQ(missing.error().message, "candidate directory or Skill manifest is missing");
  EXPECT_TRUE(missing.error().retryable);
}

// The flag is set before either call. Taking the observation does not use the flag, so the
// cancelled result must come from the check itself.
TEST_F(CandidateReadTest, ReadAndCheckHonourCancellation) {
  flag_.cancel();
  EXPECT_EQ(read_directory_candidate(reference(), flag_).error().code, "cancelled");
  EXPECT_EQ(check_directory_candidate(observed(), {saved(), "skills/demo"}, flag_).error().code,
            "cancelled");
}

TEST_F(CandidateReadTest, CheckOfAnObservedCandidateCarriesTheLiveHash) {
  auto outcome = check_directory_candidate(observed(), {saved(), "skills/demo"}, flag_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  const auto* present = std::get_if<CandidateCheckOutcome::Present>(&outcome->value);
  ASSERT_NE(present, nullptr);
  auto bundle = read_directory_candidate(reference(), flag_);
  // The check and the read have to agree on the hash. A hash obtained from a check can then serve
  // as the expected hash of a later read without being taken for stale.
  EXPECT_EQ(present->candidate.content_hash, content_contracts::content_hash(*bundle));
  EXPECT_EQ(present->source, observed());
  EXPECT_TRUE(present->diagnostics.empty());
}

// Absent is an answer and not an error. It is given for a deleted folder and also for an existing
// folder without a manifest. A skill that is on disk but not in the observation is an error
// instead, so that it is not mistaken for a deleted one.
TEST_F(CandidateReadTest, CheckTellsAbsentFromUnrepresentable) {
  std::filesystem::remove_all(dir_.path() / "skills/other");
  auto absent = check_directory_candidate(observed(), {saved(), "skills/other"}, flag_);
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(std::holds_alternative<CandidateCheckOutcome::Absent>(absent->value));

  // A skill the observation's walk does not list is there, but cannot be represented.
  dir_.skill("node_modules/hidden");
  auto hidden = check_directory_candidate(observed(), {saved(), "node_modules/hidden"}, flag_);
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error().code, "source_io");
  EXPECT_EQ(hidden.error().message, "Skill member could not be represented by the source snapshot");

  dir_.mkdir("no-manifest");
  auto no_manifest = check_directory_candidate(observed(), {saved(), "no-manifest"}, flag_);
  ASSERT_TRUE(no_manifest.has_value());
  EXPECT_TRUE(std::holds_alternative<CandidateCheckOutcome::Absent>(no_manifest->value));
}

TEST_F(CandidateReadTest, CheckRefusesMembersThatAreNotSkillFolders) {
  dir_.write("a-file", "x");
  // Makes SKILL.md a directory. The name is present but is no regular file, so the check refuses
  // the folder, unlike one with no manifest at all, which counts as absent.
  dir_.mkdir("dir-manifest/SKILL.md");
  struct Case {
    const char* path;
    const char* code;
    const char* message;
  };
  // Each row spells out Case because a loop over a braced list takes the element type from the
  // elements, and bare inner braces have none.
  for (const Case& c :
       {Case{"", "unsafe_content", "Skill member path is empty"},
        Case{"../up", "invalid_input", "../up"},
        Case{"a-file", "unsafe_content", "Skill member path is not a real directory"},
        Case{"dir-manifest", "unsafe_content", "Skill manifest is not a regular file"}}) {
    auto outcome = check_directory_candidate(observed(), {saved(), c.path}, flag_);
    ASSERT_FALSE(outcome.has_value()) << c.path;
    EXPECT_EQ(outcome.error().code, c.code) << c.path;
    EXPECT_EQ(outcome.error().message, c.message) << c.path;
  }
}

}  // namespace candidate_read_test
}  // namespace corvane::source_providers
