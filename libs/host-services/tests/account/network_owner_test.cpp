/*
 * Exercises write_network_owner and read_network_owner on real files, with a new temporary
 * directory for each test. The fixture's read() inspects the entry first and hands the resulting
 * attributes to the reader with the expected binding, turning the outcome into text the tests can
 * compare. Between them the tests pin the exact bytes written, the refusal to overwrite, a file
 * that goes away between inspection and reading, and the forms and size the reader accepts.
 */
#include "corvane/host_services/account/network_owner.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::host_services {
namespace network_owner_test {

using network_owner::Binding;

class NetworkOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters inside the string itself, so pattern has to be a writable
    // copy and holds the real directory name only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-cache-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    cache_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(cache_); }

  std::filesystem::path file() const { return cache_ / "network-owner.json"; }
  std::string read(const Binding& expected) const {
    auto attributes = platform::inspect_entry(file());
    if (!attributes) return "no file";
    auto outcome = read_network_owner(file(), *attributes, expected);
    return outcome ? "ok" : outcome.error().text();
  }
  // The temporary stream closes at the end of the statement, so the text is written out before a
  // following read; earlier content is truncated.
  void write_text(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }

  std::filesystem::path cache_;
  const Binding binding_{std::string(64, 'a'), "https://a.example", 4};
};

TEST_F(NetworkOwnerTest, WrittenOnceAndComparedOnEveryUse) {
  ASSERT_TRUE(write_network_owner(cache_, file(), binding_).has_value());
  std::ifstream in(file());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"account_id":")" + std::string(64, 'a') +
                      R"(","origin":"https://a.example","generation":4})");
  EXPECT_EQ(read(binding_), "ok");
  EXPECT_EQ(read(Binding{binding_.account_id, binding_.origin, 3}),
            "snapshot_git_remote_generation_changed");
  EXPECT_EQ(read(Binding{binding_.account_id, "https://b.example", 4}),
            "snapshot_git_remote_invalid");
  // Origin and generation both differ here, and the answer is the origin's error, not the
  // generation one.
  EXPECT_EQ(read(Binding{binding_.account_id, "https://b.example", 9}),
            "snapshot_git_remote_invalid");
  EXPECT_EQ(read(Binding{std::string(64, 'b'), binding_.origin, 4}), "snapshot_git_remote_invalid");
  for (const auto& entry : std::filesystem::directory_iterator(cache_)) {
    EXPECT_EQ(entry.path().filename(), "network-owner.json");
  }
}

TEST_F(NetworkOwnerTest, NeverReplacesAFileThatAppeared) {
  write_text("theirs");
  EXPECT_EQ(write_network_owner(cache_, file(), binding_).error().text(),
            "snapshot_git_transfer_unavailable");
  std::ifstream in(file());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "theirs");
  // A count of 1 shows that the refused write left no extra entry beside the existing file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(cache_)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(NetworkOwnerTest, AFileThatVanishedIsNeverCreatedByTheReader) {
  ASSERT_TRUE(write_network_owner(cache_, file(), binding_).has_value());
  // Taken before the removal, so the reader gets attributes of a file that is gone. The read()
  // helper would stop at "no file" and not reach the reader.
  const auto attributes = platform::inspect_entry(file()).value();
  std::filesystem::remove(file());
  EXPECT_EQ(read_network_owner(file(), attributes, binding_).error().text(),
            "snapshot_git_repository_invalid");
  EXPECT_FALSE(std::filesystem::exists(file()));
  // So the cache's next user can still write it.
  EXPECT_TRUE(write_network_owner(cache_, file(), binding_).has_value());
}

TEST_F(NetworkOwnerTest, AnythingButOneSmallBindingIsAnInvalidRepository) {
  const std::string good = R"({"account_id":")" + std::string(64, 'a') +
                           R"(","origin":"https://a.example","generation":4})";
  // good is 125 bytes long, so 899 spaces fill the file to 1024 bytes, which still reads. One more
  // space makes 1025 and is refused, though the JSON value is the same.
  write_text(good + std::string(1024 - good.size(), ' '));
  EXPECT_EQ(read(binding_), "ok");
  write_text(good + std::string(1025 - good.size(), ' '));
  EXPECT_EQ(read(binding_), "snapshot_git_repository_invalid");
  write_text(R"([")" + std::string(64, 'a') + R"(","https://a.example",4])");
  EXPECT_EQ(read(binding_), "ok");
  // In turn: an undeclared key, missing keys, text after the value, and an array without its
  // generation.
  for (const std::string& bad :
       {good.substr(0, good.size() - 1) + R"(,"extra":1})", std::string(R"({"account_id":"a"})"),
        good + " x", std::string(R"([")") + std::string(64, 'a') + R"(","o"])"}) {
    write_text(bad);
    EXPECT_EQ(read(binding_), "snapshot_git_repository_invalid") << bad;
  }
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  EXPECT_EQ(read(binding_), "snapshot_git_repository_invalid");
  std::filesystem::remove(file());
  // The link's target does not exist. Getting the error instead of "no file" means inspect_entry
  // reported the link itself.
  std::filesystem::create_symlink(cache_ / "elsewhere", file());
  EXPECT_EQ(read(binding_), "snapshot_git_repository_invalid");
  EXPECT_FALSE(std::filesystem::exists(cache_ / "elsewhere"));
}

}  // namespace network_owner_test
}  // namespace corvane::host_services
