/*
 * Checks the startup evidence that the shell writes to a folder named by its environment: when it
 * is on, off or refused, what startup.json holds, and how a quit file in that folder triggers a
 * callback. The fixture gives each test a fresh temporary folder and a valid set of variables,
 * which a test changes before it calls start. Start has three outcomes here: a recorder, a null
 * pointer when evidence is off, and an error when the configuration is refused.
 */
#include "corvane/shell/startup_evidence.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

namespace corvane::shell {
namespace startup_evidence_test {

// A token that start accepts; the refusal cases vary it by a single character.
const std::string k_token(64, 'a');

class EvidenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-evidence-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and is
    // read only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    env = {{"CORVANE_DESKTOP_ACCEPTANCE", "1"},
           {"CORVANE_DESKTOP_SMOKE_DIR", folder.native()},
           {"CORVANE_DESKTOP_SMOKE_TOKEN", k_token}};
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // The lookup reads the fixture's map at each call, so the process environment is never touched.
  // It captures the fixture and must not outlive it.
  EnvironmentLookup lookup() {
    return [this](const char* name) -> std::optional<std::string> {
      auto found = env.find(name);
      if (found == env.end()) return std::nullopt;
      return found->second;
    };
  }
  // A missing file reads as an empty string, so a comparison fails instead of throwing.
  std::string document() {
    std::ifstream in(folder / "startup.json");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The keys stand in alphabetical order. `stages` is pasted in as raw JSON, so callers supply the
  // quotes and commas themselves.
  std::string expected_document(const std::string& stages, bool failed) {
    // The recorder runs inside the test process, so the executable and pid expected are the test's
    // own.
    auto executable = std::filesystem::canonical("/proc/self/exe").native();
    return "{\"executable\":\"" + executable + "\",\"failed\":" + (failed ? "true" : "false") +
           ",\"pid\":" + std::to_string(getpid()) + ",\"schema_version\":1,\"stages\":[" + stages +
           "],\"token\":\"" + k_token + "\",\"version\":\"0.1.0\"}";
  }

  std::filesystem::path folder;
  std::map<std::string, std::string> env;
};

TEST_F(EvidenceTest, StartsWithNativeReadyAndKeepsEachStageOnce) {
  auto evidence = StartupEvidence::start(lookup(), "0.1.0", [] {});
  ASSERT_TRUE(evidence.has_value());
  ASSERT_NE(evidence->get(), nullptr);
  EXPECT_EQ(document(), expected_document(R"("native_ready")", false));
  (*evidence)->record_stage("frontend_ready");
  (*evidence)->record_stage("frontend_ready");
  (*evidence)->record_stage("failed");
  // The repeated stage appears once, and "failed" turns the flag to true without joining the list
  // of stages.
  EXPECT_EQ(document(), expected_document(R"("native_ready","frontend_ready")", true));
  EXPECT_FALSE(std::filesystem::exists(folder / "startup.tmp"));
}

TEST_F(EvidenceTest, OffUnlessAcceptanceIsExactlyOneAndBothSmokeVariablesAreSet) {
  env["CORVANE_DESKTOP_ACCEPTANCE"] = "true";
  EXPECT_EQ(StartupEvidence::start(lookup(), "0.1.0", [] {}).value(), nullptr);
  // Acceptance is valid again, so the missing token alone must turn evidence off.
  env["CORVANE_DESKTOP_ACCEPTANCE"] = "1";
  env.erase("CORVANE_DESKTOP_SMOKE_TOKEN");
  EXPECT_EQ(StartupEvidence::start(lookup(), "0.1.0", [] {}).value(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder / "startup.json"));
}

TEST_F(EvidenceTest, RefusesABadFolderOrToken) {
  const std::pair<const char*, std::string> cases[] = {
      {"CORVANE_DESKTOP_SMOKE_TOKEN", std::string(63, 'a')},
      {"CORVANE_DESKTOP_SMOKE_TOKEN", std::string(63, 'a') + "g"},
      {"CORVANE_DESKTOP_SMOKE_DIR", "relative/folder"},
      {"CORVANE_DESKTOP_SMOKE_DIR", "/nonexistent/corvane-evidence"},
  };
  // Each case starts again from the valid variables, so exactly one value is bad at a time.
  const auto original = env;
  for (const auto& [name, value] : cases) {
    env = original;
    env[name] = value;
    auto evidence = StartupEvidence::start(lookup(), "0.1.0", [] {});
    ASSERT_FALSE(evidence.has_value()) << name << "=" << value;
    EXPECT_EQ(evidence.error().message, "invalid acceptance startup evidence configuration");
  }
}

// A folder or token that is not text counts as not given: the start goes on without evidence,
// rather than writing it to that folder or refusing to start.
TEST_F(EvidenceTest, OffWhenTheSmokeFolderOrTokenIsNotText) {
  // The folder really exists, so its name alone decides the outcome; a nonexistent folder with a
  // readable name is refused with an error instead.
  const std::filesystem::path unreadable_name = folder / "evidence-\xff";
  ASSERT_TRUE(std::filesystem::create_directory(unreadable_name));
  const std::pair<const char*, std::string> cases[] = {
      {"CORVANE_DESKTOP_SMOKE_TOKEN", std::string(63, 'a') + "\xff"},
      {"CORVANE_DESKTOP_SMOKE_DIR", unreadable_name.native()},
  };
  const auto original = env;
  for (const auto& [name, value] : cases) {
    env = original;
    env[name] = value;
    auto evidence = StartupEvidence::start(lookup(), "0.1.0", [] {});
    ASSERT_TRUE(evidence.has_value()) << name << ": " << evidence.error().message;
    EXPECT_EQ(evidence->get(), nullptr) << name;
    EXPECT_FALSE(std::filesystem::exists(unreadable_name / "startup.json")) << name;
    EXPECT_FALSE(std::filesystem::exists(folder / "startup.json")) << name;
  }
}

TEST_F(EvidenceTest, QuitFileEndsOnlyWithTheExactToken) {
  // Declared before the recorder, so it is destroyed after it and the callback never refers to a
  // dead promise. A second callback would make set_value throw.
  std::promise<void> asked;
  auto evidence = StartupEvidence::start(lookup(), "0.1.0", [&] { asked.set_value(); });
  ASSERT_TRUE(evidence.has_value());
  auto future = asked.get_future();
  // The temporary stream closes at the end of the statement, so the content is on file before the
  // wait begins. The newline makes it 65 bytes, which must not match.
  std::ofstream(folder / "quit") << k_token << "\n";
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The same file now holds the bare token, so a mismatch seen earlier must not end the watch.
  std::ofstream(folder / "quit", std::ios::trunc) << k_token;
  EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace startup_evidence_test
}  // namespace corvane::shell
