// The interface language: the desktop's locale, the setting and the page's report, and the
// tray relabelled on the window thread (or not, for a report about older preferences or a
// window thread that does not answer).
#include "corvane/shell/system/desktop_language.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "../support/fake_platform.hpp"
#include "../support/window_thread.hpp"

namespace corvane::shell {
namespace desktop_language_test {

using testing::FakePlatform;
using testing::WindowThread;

// Checks how the interface language is chosen and when the tray follows it. The locale table feeds
// system_language a lookup function in place of the process environment. The fixture then fixes
// the desktop's language through ShellOptions, stores preferences with a chosen revision, and
// sends page reports through sync_desktop_language, which relabels the tray by a step posted to
// the window thread. A report counts when its revision matches the stored preferences, so tests
// that expect a failure must pass the current revision, or the report would be dropped as a
// success.
struct LocaleCase {
  std::map<std::string, std::string> variables;
  std::string language;
};

TEST(SystemLanguage, FollowsTheFirstLocaleVariableThatIsSet) {
  // LC_ALL goes before LC_MESSAGES, and that before LANG. A variable set to an empty string is
  // passed over, so the last row falls through to LANG and gives zh-CN. Regions do not matter:
  // zh_TW also gives zh-CN, and languages other than Chinese give en.
  const std::vector<LocaleCase> cases = {
      {{}, "en"},
      {{{"LANG", "zh_CN.UTF-8"}}, "zh-CN"},
      {{{"LANG", "zh_TW.UTF-8"}}, "zh-CN"},
      {{{"LANG", "zh"}}, "zh-CN"},
      {{{"LANG", "en_US.UTF-8"}}, "en"},
      {{{"LANG", "de_DE.UTF-8"}}, "en"},
      {{{"LANG", "C"}}, "en"},
      // A language code that merely starts with the letters is another language.
      {{{"LANG", "zha_CN"}}, "en"},
      {{{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, "en"},
      {{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "zh-CN"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "zh_CN.GB2312"}}, "zh-CN"},
  };
  for (const auto& c : cases) {
    // Tells an unset variable (nullopt) from one set to an empty string, since the table holds
    // both cases.
    auto lookup = [&c](const char* name) -> std::optional<std::string> {
      auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(system_language(lookup), c.language)
        << (c.variables.empty() ? "none" : c.variables.begin()->second);
  }
}

class DesktopLanguageTest : public ::testing::Test {
 protected:
  void start(ResolvedLanguage system = "zh-CN") {
    ShellOptions options;
    options.system_language = std::move(system);
    shell = std::make_unique<DesktopShell>(platform, options);
    // Without a runtime factory: the language and the tray need the shell alone.
    ASSERT_TRUE(shell->setup(nullptr, nullptr, nullptr).has_value());
  }
  // Sets the preferences directly in the shell, with no settings service, so a test can pick the
  // revision that later reports are compared with.
  void store(settings::Language language, std::uint64_t revision) {
    EffectivePreferences preferences;
    preferences.language = language;
    preferences.revision = revision;
    shell->store_preferences(preferences);
  }
  // Needs a tray to exist, as the optional is read unchecked. Index 0 opens the main window, 1 is
  // the settings and 2 quits.
  std::string tray_label(std::size_t index) const { return (*platform.tray)[index].label; }
  // The last language accepted from a report, which can differ from the labels shown when the
  // setting names a language. The lock is needed because a window thread may be running steps
  // meanwhile.
  std::string tray_language() const {
    std::lock_guard lock(shell->state()->tray_language.mutex);
    return shell->state()->tray_language.value;
  }

  FakePlatform platform;
  std::unique_ptr<DesktopShell> shell;
};

TEST_F(DesktopLanguageTest, TheSettingDecidesUnlessItIsSystem) {
  start();
  // The value answers "is it English?": false stands for Chinese, here taken from the zh-CN
  // desktop.
  EXPECT_EQ(resolve_interface_language(shell->state()), false) << "Chinese before any report";
  store(settings::Language::en, 1);
  EXPECT_EQ(resolve_interface_language(shell->state()), true);
  store(settings::Language::zh_cn, 2);
  EXPECT_EQ(resolve_interface_language(shell->state()), false);
  EXPECT_EQ(resolve_interface_language(nullptr).error().code, "internal");
}

TEST_F(DesktopLanguageTest, AnEnglishDesktopStartsWithAnEnglishTray) {
  start("en");
  EXPECT_EQ(resolve_interface_language(shell->state()), true);
  // No window thread runs in this test, so applying the preferences directly must not depend on a
  // posted step.
  ASSERT_TRUE(shell->apply_shell_preferences(EffectivePreferences{}).has_value());
  EXPECT_EQ(tray_label(0), "Open main window");
}

TEST_F(DesktopLanguageTest, AReportRelabelsTheTrayOnlyForTheCurrentPreferences) {
  start();
  WindowThread window(platform);
  store(settings::Language::system, 5);
  // Makes the tray from default preferences, yet the stored revision stays 5: below, a report for
  // 4 is ignored and one for 5 is accepted.
  ASSERT_TRUE(shell->apply_shell_preferences(EffectivePreferences{}).has_value());
  EXPECT_EQ(tray_label(0), "打开主窗口");

  EXPECT_TRUE(sync_desktop_language(*shell, "en", 4).has_value());
  EXPECT_EQ(tray_label(0), "打开主窗口") << "a report about older preferences changes nothing";
  EXPECT_EQ(tray_language(), "zh-CN");

  EXPECT_TRUE(sync_desktop_language(*shell, "en", 5).has_value());
  EXPECT_EQ(tray_label(0), "Open main window");
  EXPECT_EQ(tray_label(1), "Settings");
  EXPECT_EQ(tray_label(2), "Quit");
  EXPECT_EQ(resolve_interface_language(shell->state()), true);

  // With Chinese chosen the labels stay Chinese, but the page's language is remembered for a
  // later "system".
  store(settings::Language::zh_cn, 6);
  // The earlier report left the remembered language at "en". Setting it back to zh-CN first makes
  // the next report a real change, so that the check on tray_language() proves something.
  ASSERT_TRUE(sync_desktop_language(*shell, "zh-CN", 6).has_value());
  EXPECT_TRUE(sync_desktop_language(*shell, "en", 6).has_value());
  EXPECT_EQ(tray_label(1), "设置");
  EXPECT_EQ(tray_language(), "en");
  store(settings::Language::system, 7);
  // No new report is sent: the English label can come only from the language remembered while
  // Chinese was chosen.
  ASSERT_TRUE(shell->apply_shell_preferences(shell->state()->preferences.value).has_value());
  EXPECT_EQ(tray_label(1), "Settings");
}

TEST_F(DesktopLanguageTest, AWindowThreadThatDoesNotAnswerIsUnavailableInTime) {
  start();
  ASSERT_TRUE(shell->apply_shell_preferences(EffectivePreferences{}).has_value());
  // Nothing runs the posted step.
  auto late = sync_desktop_language(*shell, "en", 0, std::chrono::milliseconds(20));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code, "settings_system_unavailable");
  EXPECT_EQ(late.error().message, "dispatch failed");
  // The remembered language changes together with the tray, so a step that has not run leaves it
  // as it was.
  EXPECT_EQ(tray_language(), "zh-CN");

  platform.refuse_posts = true;
  // Revision 0 is that of default preferences, so the report is current and gets as far as
  // posting. A refused post and a step that runs out of time look the same to the caller.
  auto refused = sync_desktop_language(*shell, "en", 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "settings_system_unavailable");
  EXPECT_EQ(refused.error().message, "dispatch failed");
}

TEST_F(DesktopLanguageTest, ATrayThatCannotBeRelabelledKeepsTheOldLanguage) {
  start();
  WindowThread window(platform);
  ASSERT_TRUE(shell->apply_shell_preferences(EffectivePreferences{}).has_value());
  // Set after the tray has been made, so what fails is the relabelling and not the first creation.
  platform.fail_tray = true;
  auto failed = sync_desktop_language(*shell, "en", 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "settings_system_unavailable");
  EXPECT_EQ(tray_language(), "zh-CN");
}

}  // namespace desktop_language_test
}  // namespace corvane::shell
