#include "corvane/extension_runtime/host/source_host.hpp"

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace corvane::extension_runtime::host {
namespace source_host_test {

namespace fs = std::filesystem;
using testing::TempHome;

std::string listed(const base::MessageResult<std::vector<std::string>>& result) {
  if (!result) return "err:" + result.error();
  std::string out = "ok:";
  for (const auto& name : *result) out += name + "|";
  return out;
}

// The grant is checked on the canonical path; a link put in its place since, at its end or
// higher up, must not lead the listing out of the roots.
TEST(SourceHostTest, ListingOfACheckedPathRefusesALinkSwappedIn) {
  TempHome home;
  TempHome outside;
  outside.file("sub/secret.txt");
  home.file("repos/real/sub/skill.md");
  const fs::path checked = home / "repos/real/sub";
  EXPECT_EQ(listed(list_canonical_source_directory(checked)), "ok:skill.md|");

  fs::rename(home / "repos/real", home / "repos/moved");
  home.link("repos/real", outside.path());
  EXPECT_EQ(listed(list_canonical_source_directory(checked)), "err:path_outside_grant");

  fs::remove(home / "repos/real");
  home.link("repos/real/sub", outside / "sub");
  EXPECT_EQ(listed(list_canonical_source_directory(checked)), "err:path_outside_grant");

  fs::remove(home / "repos/real/sub");
  home.file("repos/real/sub", "a file");
  EXPECT_EQ(listed(list_canonical_source_directory(checked)), "err:source_io");
  EXPECT_EQ(listed(list_canonical_source_directory(home / "repos/none")), "err:source_io");
}

}  // namespace source_host_test
}  // namespace corvane::extension_runtime::host
