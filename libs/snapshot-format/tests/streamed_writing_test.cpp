/*
 * Checks that a snapshot's digest does not depend on how file bytes are split across updates, and
 * that the folder computed from a skill's name is where the encoder puts its content. Both tests
 * encode the same fixture and compare the tree with a separate helper's answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "golden_vectors.hpp"
#include "snapshot_fixture.hpp"

namespace corvane::snapshot_format {
namespace streamed_writing_test {

// Feeds each file in pieces of `piece` bytes, as a writer streaming from disk would.
std::string digest_in_pieces(const SnapshotFiles& files, std::size_t piece) {
  SnapshotDigester digester;
  for (const auto& [path, file] : files) {
    digester.begin_file(path, file.executable, file.bytes.size());
    // `piece` must be above zero or the loop never advances; an empty file gets no update, only
    // its `begin_file`.
    for (std::size_t at = 0; at < file.bytes.size(); at += piece) {
      // `substr` shortens the last piece: 10 bytes in pieces of 3 go in as 3, 3, 3 and 1.
      digester.update(std::string_view(file.bytes).substr(at, piece));
    }
  }
  return digester.finish();
}

TEST(SnapshotDigester, PieceByPieceEqualsTheWholeTree) {
  auto tree = encode_snapshot(testing::full_snapshot().snapshot);
  ASSERT_TRUE(tree.has_value()) << tree.error().text();
  const std::string whole = snapshot_digest(*tree);
  for (std::size_t piece : {1u, 3u, 4096u}) EXPECT_EQ(digest_in_pieces(*tree, piece), whole);
  EXPECT_EQ(SnapshotDigester().finish(), testing::golden::empty_tree_digest);
}

TEST(SkillContentFolder, NamesTheFolderTheEncoderWritesContentInto) {
  const auto full = testing::full_snapshot();
  auto tree = encode_snapshot(full.snapshot);
  ASSERT_TRUE(tree.has_value());
  auto folder = skill_content_folder("Code Review");
  ASSERT_TRUE(folder.has_value());
  // The expected name is lowercased and its space percent-encoded.
  EXPECT_EQ(*folder, "library/skills/code%20review/content/");
  EXPECT_TRUE(tree->contains(*folder + "SKILL.md"));
  EXPECT_TRUE(tree->at(*folder + "scripts/run.sh").executable);
  EXPECT_EQ(testing::code_of(skill_content_folder("a/b")), "invalid_name");
}

}  // namespace streamed_writing_test
}  // namespace corvane::snapshot_format
