#include "corvane/snapshot_format/snapshot_files.hpp"

#include <gtest/gtest.h>

namespace corvane::snapshot_format {
namespace snapshot_files_test {

TEST(SnapshotFiles, ListingsUnderAPrefix) {
  const SnapshotFiles files = {
      {"library/skills/a/content/SKILL.md", {}},
      {"library/skills/a/content/x/y.md", {}},
      {"library/skills/a/object.json", {}},
      {"library/skills/ab/content/SKILL.md", {}},
      {"library/skills/B/object.json", {}},
      {"library/skills/loose.json", {}},
      {"library/skills//odd", {}},
      {"library/subagents/s/object.json", {}},
  };
  EXPECT_EQ(snapshot_paths_under(files, "library/skills/a/content/"),
            (std::vector<std::string>{"library/skills/a/content/SKILL.md",
                                      "library/skills/a/content/x/y.md"}));
  EXPECT_TRUE(snapshot_paths_under(files, "sources/").empty());
  EXPECT_EQ(snapshot_child_names(files, "library/skills/"),
            (std::set<std::string>{"", "B", "a", "ab"}));
  EXPECT_EQ(snapshot_child_names(files, "library/"),
            (std::set<std::string>{"skills", "subagents"}));
  EXPECT_TRUE(snapshot_child_names(files, "library/skills/loose.json").empty());
}

// A copied map shares its files' bytes; changing a copy's file, or taking its text out, leaves
// every other copy as it was.
TEST(SnapshotFiles, CopiesShareBytesAndChangeAlone) {
  const std::string text(4096, 'x');
  SnapshotFiles original = {{"a.md", {text, false}}, {"b.md", {"", true}}};
  SnapshotFiles copy = original;
  EXPECT_EQ(copy.at("a.md").bytes.data(), original.at("a.md").bytes.data());
  EXPECT_EQ(copy, original);

  copy.at("a.md").bytes.edit() += "!";
  EXPECT_EQ(original.at("a.md").bytes, text);
  EXPECT_EQ(copy.at("a.md").bytes, text + "!");
  EXPECT_NE(copy, original);

  SnapshotFiles third = original;
  std::string taken = std::move(third.at("a.md").bytes).release();
  EXPECT_EQ(taken, text);
  EXPECT_TRUE(third.at("a.md").bytes.empty());
  EXPECT_EQ(original.at("a.md").bytes, text);

  // A value of its own is changed in place; one with no bytes gets a text of its own.
  SnapshotBytes own(std::string("abc"));
  const char* before = own.data();
  own.edit().push_back('d');
  EXPECT_EQ(own, "abcd");
  EXPECT_EQ(own.data(), before);
  SnapshotBytes none;
  none.edit() = "new";
  EXPECT_EQ(none, std::string_view("new"));
  EXPECT_EQ(SnapshotBytes(), SnapshotBytes(std::string()));
  EXPECT_EQ(original.at("b.md").bytes.size(), 0u);
}

}  // namespace snapshot_files_test
}  // namespace corvane::snapshot_format
