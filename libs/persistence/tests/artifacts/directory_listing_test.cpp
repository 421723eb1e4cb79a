/*
 * Lists one folder level on a real disk and checks which paths come back and which failures are
 * reported as errors. The fixture supplies a fresh root per test, under which the folders are
 * built before they are listed.
 */
#include "corvane/persistence/artifacts/directory_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::persistence {
namespace directory_listing_test {

namespace fs = std::filesystem;

class DirectoryListingTest : public test_support::TempRootTest {};

TEST_F(DirectoryListingTest, ListsFullPathsOfEveryEntryWithoutDescending) {
  const fs::path folder = root_ / "skill";
  fs::create_directories(folder / "scripts");
  std::ofstream(folder / "SKILL.md") << "x";
  std::ofstream(folder / "scripts" / "run.sh") << "y";
  // The link's target is relative. The link is listed under its own path, not under that of
  // `SKILL.md`.
  fs::create_symlink("SKILL.md", folder / "link");

  auto listed = list_directory_entries(folder).value();
  // The order of a listing is not fixed, so it is sorted before comparing.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed,
            (std::vector<std::string>{(folder / "SKILL.md").string(), (folder / "link").string(),
                                      (folder / "scripts").string()}));

  fs::create_directories(root_ / "empty");
  EXPECT_TRUE(list_directory_entries(root_ / "empty").value().empty());
}

TEST_F(DirectoryListingTest, FailuresAreIoErrors) {
  const auto missing = list_directory_entries(root_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());

  std::ofstream(root_ / "file") << "x";
  EXPECT_FALSE(list_directory_entries(root_ / "file").has_value());

  const fs::path odd = root_ / "odd";
  fs::create_directories(odd);
  std::ofstream(odd / "ok.md") << "x";
  // The byte 0xff never occurs in UTF-8, though Linux file systems commonly accept it in a name.
  // One such name fails the whole listing, even with `ok.md` beside it.
  std::ofstream(odd / std::string("bad\xff")) << "x";
  const auto listed = list_directory_entries(odd);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().message, "center content path is not UTF-8");
}

}  // namespace directory_listing_test
}  // namespace corvane::persistence
