// The description and health of a skill's stored manifest, read through the catalog port.
#include <gtest/gtest.h>

#include <fstream>

#include "corvane/lifecycle/ports/catalog_port.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::lifecycle {
namespace center_metadata_test {

namespace fs = std::filesystem;

const std::string k_metadata_hash = "v2-" + std::string(64, 'b');

class CenterMetadataTest : public persistence::test_support::StoreTest {
 protected:
  void SetUp() override {
    persistence::test_support::StoreTest::SetUp();
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES ('c1', 'skill', 'PDF', 'pdf', ?1)",
        k_metadata_hash);
    folder_ = persistence::artifact_path(store().content_root(), k_metadata_hash);
    fs::create_directories(folder_);
  }
  void manifest(const std::string& text) {
    std::ofstream(folder_ / "SKILL.md", std::ios::binary | std::ios::trunc) << text;
  }
  base::MessageResult<CenterMetadata> read() {
    StateStoreCatalogPort port(store());
    return port.center_metadata(center_);
  }

  fs::path folder_;
  persistence::CenterSnapshot center_{"c1", persistence::ContentKind::skill, "PDF", k_metadata_hash,
                                      std::nullopt};
};

TEST_F(CenterMetadataTest, TheFrontMatterDescriptionHasItsWhiteSpaceRunsJoined) {
  manifest("---\nname: pdf\ndescription: \"  Reads\\t\\tPDF\\n files  \"\n---\nbody");
  EXPECT_EQ(read().value(), (CenterMetadata{"Reads PDF files", std::nullopt}));

  manifest("---\nname: pdf\n---\nno description");
  EXPECT_EQ(read().value(), CenterMetadata{});
}

TEST_F(CenterMetadataTest, AConfirmedTranslationStandsInForTheFrontMatter) {
  manifest("---\ndescription: Reads PDF files\n---\n");
  exec("INSERT INTO center_description_translations VALUES ('c1', 'Liest PDF', 'manual', 'h')");
  EXPECT_EQ(read().value(), (CenterMetadata{"Liest PDF", std::nullopt}));
}

TEST_F(CenterMetadataTest, AManifestThatIsNotAPlainFileIsMissingContent) {
  const CenterMetadata missing{std::nullopt, "center_content_missing"};
  EXPECT_EQ(read().value(), missing);
  // A kept translation is no description of content that is gone.
  exec("INSERT INTO center_description_translations VALUES ('c1', 'Liest PDF', 'manual', 'h')");
  EXPECT_EQ(read().value(), missing);

  fs::create_directories(folder_ / "SKILL.md");
  EXPECT_EQ(read().value(), missing);
  fs::remove(folder_ / "SKILL.md");

  std::ofstream(folder_ / "real.md") << "---\ndescription: x\n---\n";
  fs::create_symlink(folder_ / "real.md", folder_ / "SKILL.md");
  EXPECT_EQ(read().value(), missing);
}

// A manifest one byte over the limit is not read: the skill shows no description and no
// problem, so a large SKILL.md does not fail the views that list its skill. Bytes that are not
// UTF-8 are a manifest that cannot be read.
TEST_F(CenterMetadataTest, AnOversizedManifestHasNoDescriptionAndANonUtf8OneIsUnavailable) {
  const std::string head = "---\ndescription: Reads PDF files\n---\n";
  manifest(head + std::string(k_center_manifest_max_bytes - head.size(), 'a'));
  EXPECT_EQ(read().value(), (CenterMetadata{"Reads PDF files", std::nullopt}));
  manifest(head + std::string(k_center_manifest_max_bytes + 1 - head.size(), 'a'));
  EXPECT_EQ(read().value(), CenterMetadata{});
  manifest("---\ndescription: \xff\n---\n");
  EXPECT_EQ(read().error(), "skill_metadata_unavailable");
}

}  // namespace center_metadata_test
}  // namespace corvane::lifecycle
