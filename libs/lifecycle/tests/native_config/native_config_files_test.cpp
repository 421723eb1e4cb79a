// The path rule and the bounded reader of agents' native configuration files, on a real
// temporary folder.
#include "corvane/lifecycle/native_config/native_config_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "native_config_test_support.hpp"

namespace corvane::lifecycle::native_config {
namespace native_config_files_test {

using content_contracts::NativeConfigContent;

class NativeConfigFilesTest : public test_support::AgentHomeTest {};

// The first half varies the file's path below a fixed home, the second the form of the home and of
// the whole path.
TEST_F(NativeConfigFilesTest, PathRuleAcceptsFilesInFoldersOfTheHomeOnly) {
  struct Case {
    std::string relative;
    bool safe;
  };
  // The file must lie at least one folder below the home, so settings.json alone is refused, while
  // folders that do not exist yet are fine. Doubled slashes and single dots are looked through,
  // which is why .agents//skills/./x.md is still recognized as lying in .agents/skills. A double
  // dot is refused even where the path would stay inside the home, as in a/../b/file.md.
  const Case cases[] = {
      {".agents/other/y.md", true},
      {".config/settings.json", true},
      {"a/missing/deeper/file.md", true},
      {".//config/./settings.json", true},
      {".agents/skills/x/y.md", false},
      {".agents/skills", false},
      {".agents//skills/./x.md", false},
      {"settings.json", false},
      {"a/../b/file.md", false},
      {"a/b/..", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto result = validate_native_config_path(home_, home_.string() + "/" + c.relative);
    EXPECT_EQ(result.has_value(), c.safe) << c.relative;
    if (!result) {
      EXPECT_EQ(result.error(), "subagent_native_config_unsafe");
    }
  }
  // Both paths must be absolute, the file must lie under the given home, and the home itself may
  // not contain a double dot even if the file's path has none.
  EXPECT_FALSE(validate_native_config_path("relative/home", home_ / "a/b.md"));
  EXPECT_FALSE(validate_native_config_path(home_, "a/b.md"));
  EXPECT_FALSE(validate_native_config_path(home_, base_ / "other/a/b.md"));
  EXPECT_FALSE(validate_native_config_path(home_ / "x/..", home_ / "x/a/b.md"));
  // A system call would read this path only up to the NUL and act on a/b, another file than the
  // one named. The NUL is pushed as a single character because a literal holding it would be cut
  // off there when appended.
  std::string with_nul = home_.string() + "/a/b";
  with_nul.push_back('\0');
  with_nul += "c";
  EXPECT_FALSE(validate_native_config_path(home_, with_nul));
}

TEST_F(NativeConfigFilesTest, PathRuleRefusesLinksOnTheWayAndAHomeThatIsALink) {
  std::filesystem::create_directory(base_ / "elsewhere");
  std::filesystem::create_directory_symlink(base_ / "elsewhere", home_ / "linked");
  EXPECT_FALSE(validate_native_config_path(home_, home_ / "linked/file.md"));
  // The folder deeper does not exist behind the link, yet the link before it is enough for a
  // refusal.
  EXPECT_FALSE(validate_native_config_path(home_, home_ / "linked/deeper/file.md"));
  std::filesystem::create_directory_symlink(home_, base_ / "home-link");
  // With a real folder below the home, the link that stands for the home is the only thing left to
  // refuse.
  std::filesystem::create_directory(home_ / "real");
  EXPECT_FALSE(validate_native_config_path(base_ / "home-link", base_ / "home-link/real/file.md"));
  // An ordinary file in the place of a folder is refused as well, unlike a folder that is merely
  // missing.
  write(home_ / "plain", "a file");
  EXPECT_FALSE(validate_native_config_path(home_, home_ / "plain/file.md"));
}

TEST_F(NativeConfigFilesTest, ReadsTextAsWrittenAndAMissingFileAsAbsent) {
  // The byte order mark, the carriage returns and both final line feeds must come back, since the
  // text read is compared byte by byte.
  const std::string text = "\xEF\xBB\xBF{\r\n  a: 1\r\n}\n\n";
  write(home_ / ".config/agent.json5", text);
  auto read = read_native_config_file(home_, home_ / ".config/agent.json5");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, text);
  // Absence is a successful read that holds no text, so callers must look at both levels: the
  // result for an error and the optional inside for the file. A missing folder on the way counts
  // as absence too.
  auto missing = read_native_config_file(home_, home_ / ".config/none.json5");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  auto missing_folder = read_native_config_file(home_, home_ / "nowhere/deeper/none.json5");
  ASSERT_TRUE(missing_folder.has_value());
  EXPECT_FALSE(missing_folder->has_value());
}

TEST_F(NativeConfigFilesTest, RefusesLinksFoldersAndSpecialFiles) {
  write(base_ / "outside.md", "secret");
  std::filesystem::create_directories(home_ / "agents");
  std::filesystem::create_symlink(base_ / "outside.md", home_ / "agents/link.md");
  // Following this link would find nothing, but it must be refused as a link and not reported as
  // an absent file.
  std::filesystem::create_symlink(base_ / "gone.md", home_ / "agents/dangling.md");
  std::filesystem::create_directory(home_ / "agents/folder.md");
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that opened it
  // like a plain file would hang here.
  ASSERT_EQ(::mkfifo((home_ / "agents/fifo.md").c_str(), 0600), 0);
  for (const char* name : {"link.md", "dangling.md", "folder.md", "fifo.md"}) {
    auto read = read_native_config_file(home_, home_ / "agents" / name);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error(), "subagent_native_config_unsafe") << name;
  }
}

TEST_F(NativeConfigFilesTest, ReadsUpToFourMebibytesAndRefusesOneByteMore) {
  // The limit itself is allowed: 4 * 1024 * 1024 is 4194304 bytes, and 4194305 is the first size
  // refused.
  write(home_ / "a/limit.md", std::string(4194304, 'x'));
  auto limit = read_native_config_file(home_, home_ / "a/limit.md");
  ASSERT_TRUE(limit.has_value());
  EXPECT_EQ((*limit)->size(), 4194304u);
  write(home_ / "a/over.md", std::string(4194305, 'x'));
  auto over = read_native_config_file(home_, home_ / "a/over.md");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "subagent_native_config_unsafe");
}

TEST_F(NativeConfigFilesTest, InvalidUtf8IsUnreadableNotUnsafe) {
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. The file itself is
  // acceptable, so the code differs from the one for links and oversized files.
  write(home_ / "a/bad.md", "ok \xC3\x28");
  auto read = read_native_config_file(home_, home_ / "a/bad.md");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "subagent_native_config_unreadable");
}

TEST_F(NativeConfigFilesTest, ContentTestComparesTextsAndEntries) {
  // Whole texts must be equal to the last byte: role without its line feed does not match, and
  // neither does a missing file.
  const auto text = NativeConfigContent::whole_text("role\n");
  EXPECT_FALSE(*native_content_matches(std::nullopt, text));
  EXPECT_FALSE(*native_content_matches(std::string("role"), text));
  EXPECT_TRUE(*native_content_matches(std::string("role\n"), text));

  // An entry is compared by value at its keys, so the spelling of the document does not matter,
  // but the kind of number does: 1.0 is not 1. A missing key is a plain mismatch, whereas a string
  // in the way or a text that does not parse is an error, because no answer can be given.
  const auto entry = NativeConfigContent::json_entry({"agent", "reviewer"}, json::Value(1));
  EXPECT_FALSE(*native_content_matches(std::string("{other: {}}"), entry));
  EXPECT_TRUE(*native_content_matches(std::string("{agent: {reviewer: 1}}"), entry));
  EXPECT_FALSE(*native_content_matches(std::string("{agent: {reviewer: 1.0}}"), entry));
  auto through_string = native_content_matches(std::string("{agent: 'x'}"), entry);
  ASSERT_FALSE(through_string.has_value());
  EXPECT_EQ(through_string.error(), "subagent_native_config_invalid");
  auto unparsable = native_content_matches(std::string("{other: }"), entry);
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error(), "subagent_native_config_invalid");
}

}  // namespace native_config_files_test
}  // namespace corvane::lifecycle::native_config
