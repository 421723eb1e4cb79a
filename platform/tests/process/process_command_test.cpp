/*
 * Exercises the ProcessCommand builder, its key comparison and the SecretText wrapper without
 * starting a process. The builder keeps plain settings, secret settings and removed keys in
 * separate lists, and the tests check that a key, compared without regard to ASCII case, stays in
 * just one of them after each call. The last call for a key wins, so the order of the chained
 * calls is what these tests vary. The SecretText test looks at raw bytes through pointers taken
 * before a move or a wipe.
 */
#include "corvane/platform/process/process_command.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace corvane::platform {
namespace process_command_test {

// Joins key and value in list order, so one vector comparison checks spelling, value and position
// together.
std::vector<std::string> setting_keys(const ProcessCommand& command) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : command.envs()) keys.push_back(key + "=" + value);
  return keys;
}

TEST(ProcessCommandTest, StartsWithTheDocumentedDefaults) {
  ProcessCommand command("/bin/true");
  EXPECT_EQ(command.program(), "/bin/true");
  EXPECT_TRUE(command.arg_list().empty());
  EXPECT_EQ(command.timeout(), std::chrono::seconds(300));
  EXPECT_EQ(command.output_limit(), 16u * 1024 * 1024);
  EXPECT_TRUE(command.job_object());
  EXPECT_FALSE(command.stdin().has_value());
  EXPECT_FALSE(command.current_dir().has_value());
}

TEST(ProcessCommandTest, SettingAfterRemovingInAnotherCaseLeavesOnlyTheSetting) {
  ProcessCommand command("/bin/true");
  command.env_remove("PATH").env("Path", "/x");
  EXPECT_EQ(setting_keys(command), std::vector<std::string>{"Path=/x"});
  EXPECT_TRUE(command.removed_envs().empty());
  // Removing under a third spelling drops "Path" from the settings and records the key as spelled
  // in this call.
  command.env_remove("path");
  EXPECT_TRUE(command.envs().empty());
  EXPECT_EQ(command.removed_envs(), std::vector<std::string>{"path"});
}

TEST(ProcessCommandTest, SettingAKeyAgainMovesItToTheEnd) {
  ProcessCommand command("/bin/true");
  command.env("A", "1").env("B", "2").env("a", "3");
  EXPECT_EQ(setting_keys(command), (std::vector<std::string>{"B=2", "a=3"}));
}

TEST(ProcessCommandTest, SecretAndPlainSettingsReplaceEachOther) {
  ProcessCommand command("/bin/true");
  command.env("TOKEN", "plain");
  command.env_secret("token", std::string("hidden-value"));
  EXPECT_TRUE(command.envs().empty());
  ASSERT_EQ(command.secret_envs().size(), 1u);
  EXPECT_EQ(command.secret_envs()[0].second.view(), "hidden-value");
  command.env("Token", "again");
  EXPECT_TRUE(command.secret_envs().empty());
  EXPECT_EQ(setting_keys(command), std::vector<std::string>{"Token=again"});
}

// The bytes of "[" and "{" (0x5B and 0x7B) differ by 0x20 just as "A" and "a" do, so a fold that
// flips that bit without checking for a letter would fail here.
TEST(ProcessCommandTest, KeysFoldOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"a", "A", true},       {"Path", "PATH", true}, {"\xC3\x84", "\xC3\xA4", false},
      {"ab", "a", false},     {"a_1", "A_1", true},   {"", "", true},
      {"\xFF", "\xFE", true},  // both become U+FFFD
      {"[", "{", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env_key_eq_ignore_ascii_case(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(ProcessCommandTest, SecretTextWipesItsBytesAndTheSource) {
  std::string source = "short";  // lives inside the string object, so a move copies it
  const char* source_bytes = source.data();
  SecretText secret(std::move(source));
  EXPECT_EQ(secret.view(), "short");
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(std::memcmp(source_bytes, "\0\0\0\0\0", 5), 0);

  std::string long_value(100, 'k');
  SecretText long_secret(std::move(long_value));
  // Taken before the wipe, because the view is empty afterwards and no longer leads to the 100
  // bytes.
  const char* bytes = long_secret.view().data();
  long_secret.wipe();
  EXPECT_TRUE(long_secret.empty());
  // wipe() keeps the allocation, so the zeros can still be seen.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], '\0');
}

TEST(ProcessCommandTest, NegativeTimeoutBecomesZero) {
  ProcessCommand command("/bin/true");
  command.timeout(std::chrono::seconds(-5));
  EXPECT_EQ(command.timeout(), std::chrono::nanoseconds::zero());
}

}  // namespace process_command_test
}  // namespace corvane::platform
