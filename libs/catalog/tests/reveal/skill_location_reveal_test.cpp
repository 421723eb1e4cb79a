// Revealing a skill's place in an agent's folder: the place handed over, the refusals, and the
// desktop revealer through the platform openers, with the file manager and the folder opener
// as scripts that record what they were asked.
#include "corvane/catalog/reveal/skill_location_reveal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../support/action_world.hpp"
#include "corvane/catalog/reveal/location_revealer.hpp"

namespace corvane::catalog {
namespace skill_location_reveal_test {

namespace fs = std::filesystem;

// Stands in for the desktop: it keeps each place it is asked to show and answers as the test has
// set it, so the service can be tested without opening anything.
class RecordingRevealer final : public LocationRevealer {
 public:
  base::MessageResult<void> reveal(const fs::path& place) const override {
    // The place is recorded before the answer is looked at, so a reveal that fails is recorded
    // too. An empty list therefore means that the service never got as far as asking.
    places.push_back(place);
    if (answer) return std::unexpected(*answer);
    return {};
  }
  // While this is unset, reveals succeed. Once set, its text is returned as the failure.
  std::optional<std::string> answer;
  // Mutable because reveal is const in the interface and still has to record.
  mutable std::vector<fs::path> places;
};

class SkillLocationRevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.catalog().add_skill("c1", "pdf");
    revealer_ = std::make_shared<RecordingRevealer>();
    // The fixture keeps its own share of the revealer, so a test can change the answer and read
    // the places while the service uses the same object.
    world_.service().with_location_revealer(revealer_);
  }

  // A script that appends its arguments, one per line, to `log` and exits with `status`.
  fs::path recording_script(const std::string& name, int status) {
    const fs::path path = world_.home().parent_path() / "tools" / name;
    // The quoted "$@" keeps an argument with spaces on one line. The log is the script's path with
    // .log added, and it appears only once the script has run with at least one argument, so its
    // absence shows that the tool was not asked.
    testing::write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" +
                                  (path.string() + ".log") + "\"; done\nexit " +
                                  std::to_string(status) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  testing::ActionWorld world_;
  std::shared_ptr<RecordingRevealer> revealer_;
};

TEST_F(SkillLocationRevealTest, RevealsWhereTheEntryWouldBeEvenBeforeItExists) {
  // Nothing has enabled the skill for alpha, so the place is worked out from the agent's folder
  // and the skill's name and does not depend on the entry being there.
  ASSERT_TRUE(reveal_skill_location(world_.service(), "c1", "alpha").has_value());
  EXPECT_EQ(revealer_->places, std::vector<fs::path>{world_.entry("alpha", "pdf")});
  world_.enable("c1", "beta");
  ASSERT_TRUE(reveal_skill_location(world_.service(), "c1", "beta").has_value());
  EXPECT_EQ(revealer_->places.back(), world_.entry("beta", "pdf"));
}

TEST_F(SkillLocationRevealTest, RefusesBeforeRevealingAnything) {
  world_.catalog().add_skill("c2", "pdf.");
  // Both the name with its trailing dot and the agent are unacceptable here. Getting the name's
  // error shows that it is checked before the agent is looked up.
  EXPECT_EQ(reveal_skill_location(world_.service(), "c2", "no-such-agent").error(),
            SkillsActionError::unavailable("unsafe_skill_name",
                                           "Skill name cannot be used as an Agent entry"));
  EXPECT_EQ(reveal_skill_location(world_.service(), "c1", "no-such-agent").error(),
            SkillsActionError::agent_not_found("no-such-agent"));
  EXPECT_EQ(reveal_skill_location(world_.service(), "nope", "alpha").error(),
            SkillsActionError::skill_not_found("nope"));
  EXPECT_TRUE(revealer_->places.empty());

  // Rebuilding gives a service without the revealer that the setup attached, so a request that is
  // otherwise valid fails for want of one.
  world_.rebuild();
  EXPECT_EQ(reveal_skill_location(world_.service(), "c1", "alpha").error(),
            SkillsActionError::unavailable("reveal_unsupported",
                                           "Skill location reveal is unavailable on this host"));
}

TEST_F(SkillLocationRevealTest, TheRevealersTextDecidesTheCode) {
  // Only reveal_unsupported is kept as a code of its own; the other texts here become
  // reveal_failed. The text itself is passed on as the message, so "spawn_failed: no such program"
  // still reaches the caller.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"system_root_unavailable", "reveal_failed"},
      {"reveal_failed", "reveal_failed"},
      {"spawn_failed: no such program", "reveal_failed"},
      {"reveal_unsupported", "reveal_unsupported"},
  };
  for (const auto& [text, code] : cases) {
    revealer_->answer = text;
    EXPECT_EQ(reveal_skill_location(world_.service(), "c1", "alpha").error(),
              SkillsActionError::unavailable(code, text));
  }
}

TEST_F(SkillLocationRevealTest, TheDesktopRevealerAsksTheFileManagerToSelectTheEntry) {
  world_.enable("c1", "alpha");
  const fs::path gdbus = recording_script("gdbus", 0);
  // The folder opener would succeed as well if it were asked, so its missing log at the end shows
  // that it is only a fallback.
  const fs::path opener = recording_script("xdg-open", 0);
  world_.service().with_location_revealer(std::make_shared<DesktopLocationRevealer>(
      world_.catalog().host(), platform::OpenerTools{opener.string(), {}, gdbus.string()}));
  ASSERT_TRUE(reveal_skill_location(world_.service(), "c1", "alpha").has_value());
  const std::string asked = testing::read_file(gdbus.string() + ".log");
  EXPECT_NE(asked.find("org.freedesktop.FileManager1.ShowItems\n"), std::string::npos) << asked;
  // The call takes a list of URIs, so the single entry is written as a one-element array. Matching
  // the newline too shows that the argument ends there.
  EXPECT_NE(asked.find("['" + platform::file_uri(world_.entry("alpha", "pdf")) + "']\n"),
            std::string::npos)
      << asked;
  EXPECT_FALSE(fs::exists(opener.string() + ".log"));
}

TEST_F(SkillLocationRevealTest, WithoutAFileManagerTheParentFolderOpens) {
  // Exit status 1 stands for a file manager that cannot be reached, which is what sends the
  // revealer on to the folder opener.
  const fs::path gdbus = recording_script("gdbus", 1);
  const fs::path opener = recording_script("xdg-open", 0);
  // The skill was not enabled for alpha, so the folder that is to be opened has to be made here.
  fs::create_directories(world_.entry("alpha", "pdf").parent_path());
  world_.service().with_location_revealer(std::make_shared<DesktopLocationRevealer>(
      world_.catalog().host(), platform::OpenerTools{opener.string(), {}, gdbus.string()}));
  ASSERT_TRUE(reveal_skill_location(world_.service(), "c1", "alpha").has_value());
  // Equality with the whole log shows that the opener was asked once, with the parent folder as
  // its only argument.
  EXPECT_EQ(testing::read_file(opener.string() + ".log"),
            world_.entry("alpha", "pdf").parent_path().string() + "\n");

  // An opener that fails is the revealer's failure.
  world_.service().with_location_revealer(std::make_shared<DesktopLocationRevealer>(
      world_.catalog().host(),
      platform::OpenerTools{recording_script("failing-open", 4).string(), {}, ""}));
  // With no gdbus path given and an opener that exits with 4, no way of showing the place is left.
  // The exit status does not appear in the error.
  EXPECT_EQ(reveal_skill_location(world_.service(), "c1", "alpha").error(),
            SkillsActionError::unavailable("reveal_failed", "reveal_failed"));
  // Without any opener tools the failure has its own text but the same code, in line with the
  // table of texts above.
  world_.service().with_location_revealer(
      std::make_shared<DesktopLocationRevealer>(world_.catalog().host(), std::nullopt));
  EXPECT_EQ(reveal_skill_location(world_.service(), "c1", "alpha").error(),
            SkillsActionError::unavailable("reveal_failed", "system_root_unavailable"));
}

}  // namespace skill_location_reveal_test
}  // namespace corvane::catalog
