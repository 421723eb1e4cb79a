/*
 * Checks how a native config file is read from below a home and how its text is compared with
 * expected content. The read gives the text, nothing for a missing file, or an error that tells an
 * unsafe path from unreadable bytes. The two content functions take that same optional text, so a
 * read can be passed straight on: one asks whether the expected value is there, the other whether
 * anything is there at all.
 */
#include "corvane/lifecycle/subagents/native_config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "corvane/json/json5.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::lifecycle {
namespace native_config_test {

namespace fs = std::filesystem;
using content_contracts::NativeConfigContent;

class NativeConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so the string names the real folder
    // only after the call, and home_ must be set after it.
    std::string pattern = (fs::temp_directory_path() / "corvane-native-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    // Native files live in an agent's own folder below the home, never directly in it.
    fs::path path = home_ / ".agent" / name;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path home_;
};

TEST_F(NativeConfigTest, ReadsRegularFilesUpToFourMebibytes) {
  // The limit is inclusive: a file of exactly that size is read, and one more byte makes it
  // unsafe. The content is no JSON, which does not matter because reading does not parse.
  auto exact = write("exact.json", std::string(native_config_size_limit, 'x'));
  auto read = read_native_config_file(home_, exact);
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->size(), native_config_size_limit);

  auto larger = write("larger.json", std::string(native_config_size_limit + 1, 'x'));
  EXPECT_EQ(read_native_config_file(home_, larger).error(), native_config_unsafe);

  // The parent folder is missing too, and that still counts as an absent file and not as an error.
  auto missing = read_native_config_file(home_, home_ / "nested" / "missing.json");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // These two bytes are not valid UTF-8. The path is fine, so the answer is unreadable and not
  // unsafe.
  auto binary = write("bad.json", std::string("\xff\xfe", 2));
  EXPECT_EQ(read_native_config_file(home_, binary).error(), native_config_unreadable);
}

TEST_F(NativeConfigTest, RefusesLinksFoldersAndPathsOutsideTheHome) {
  auto target = write("real.json", "{}");
  fs::create_symlink(target, home_ / "link.json");
  // A link to nothing must be refused as a link and not reported as a missing file.
  fs::create_symlink(home_ / "nowhere.json", home_ / "dangling.json");
  fs::create_directories(home_ / "folder");
  fs::create_directories(home_ / ".agents" / "skills");
  // The shape of a path counts before its existence: top-level.json does not exist, but is refused
  // for lying directly in the home. A path with .. is refused even where it would resolve to a
  // place inside.
  const fs::path unsafe[] = {
      home_ / "link.json",
      home_ / "dangling.json",
      home_ / "folder",
      home_ / ".agents/skills",
      home_,
      home_ / "top-level.json",
      home_ / ".." / "other.json",
      home_ / "a" / ".." / "b",
      "relative.json",
      "/etc/passwd",
  };
  for (const auto& path : unsafe) {
    auto read = read_native_config_file(home_, path);
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_EQ(read.error(), native_config_unsafe) << path;
  }
  EXPECT_TRUE(read_native_config_file(home_, target).has_value());
}

TEST(NativeConfigContent, TextContentMatchesByteForByteAndIsPresentWheneverTheFileIs) {
  auto content = NativeConfigContent::whole_text("a = 1\n");
  EXPECT_FALSE(*native_config_content_matches(std::nullopt, content));
  EXPECT_FALSE(*native_config_content_present(std::nullopt, content));
  EXPECT_TRUE(*native_config_content_matches(std::string("a = 1\n"), content));
  EXPECT_FALSE(*native_config_content_matches(std::string("a = 1"), content));
  // A whole-text content claims the entire file, so any existing text counts as present, even one
  // that does not match.
  EXPECT_TRUE(*native_config_content_present(std::string("anything"), content));
}

TEST(NativeConfigContent, JsonEntriesCompareValuesWithTheirNumberKinds) {
  auto expected = json::parse_value(R"({"b":[1,"x"],"a":null})");
  ASSERT_TRUE(expected);
  auto content = NativeConfigContent::json_entry({"agents", "helper"}, *expected);
  // The file uses comments, bare keys, single quotes and another key order, none of which changes
  // the value.
  const std::string file = "{ // comment\n agents: { helper: { a: null, b: [1, 'x'] } } }";
  EXPECT_TRUE(*native_config_content_matches(file, content));
  EXPECT_TRUE(*native_config_content_present(file, content));

  auto one = NativeConfigContent::json_entry({"n"}, json::Value(std::uint64_t{1}));
  EXPECT_FALSE(*native_config_content_matches(std::string("{n: 1.0}"), one));
  EXPECT_TRUE(*native_config_content_matches(std::string("{n: 1}"), one));

  // The expected value is null, yet an absent entry does not match it: null has to be written in
  // the file.
  auto missing = NativeConfigContent::json_entry({"agents", "other"}, json::Value());
  EXPECT_FALSE(*native_config_content_matches(file, missing));
  EXPECT_FALSE(*native_config_content_present(file, missing));

  // A path through an array or a text is invalid, not absent.
  auto through = NativeConfigContent::json_entry({"agents", "helper", "b", "0"}, json::Value());
  EXPECT_EQ(native_config_content_matches(file, through).error(), json::k_native_config_invalid);
  EXPECT_EQ(native_config_content_present(
                std::string("{a: 'x'}"), NativeConfigContent::json_entry({"a", "b"}, json::Value()))
                .error(),
            json::k_native_config_invalid);
  // A file that cannot be parsed is an error too, so a caller never takes it for one without the
  // entry.
  EXPECT_EQ(native_config_content_present(std::string("{"), missing).error(),
            json::k_native_config_invalid);
}

}  // namespace native_config_test
}  // namespace corvane::lifecycle
