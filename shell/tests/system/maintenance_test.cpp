// Product information and the feedback mail: the exact mail links in both languages, only to
// the accepted support address, opened in the interface language, and the failures.
#include "corvane/shell/system/maintenance.hpp"

#include <gtest/gtest.h>

#include "../support/fake_platform.hpp"
#include "../support/window_thread.hpp"

namespace corvane::shell {
namespace maintenance_test {

using testing::FakePlatform;
using testing::WindowThread;

// Checks the feedback mail from the link's text to its opening. build_feedback_mail_link writes
// the link, is_feedback_mail_query admits the same form when it comes back from the page, and
// open_maintenance picks the language and opens it through the window thread. A link is built when
// the configured address equals the accepted one exactly, and a refusal at that point opens
// nothing. The expected links below serve both the builder's tests and the opening tests, so they
// must match the configuration used there.
constexpr std::string_view k_support = "mailto:support@corvane.app";

// Escaping goes further than a mail link requires: "-" becomes %2D and "." becomes %2E, so version
// 1.0.0 reads 1%2E0%2E0. Line breaks are %0A alone.
constexpr std::string_view k_english_link =
    "mailto:support@corvane.app?subject=%5BFeedback%5D%20Corvane&body=Feedback%20type%3A%20Issue"
    "%20%2F%20Suggestion%20%2F%20Other%0ADetails%3A%0A%0AAdditional%20context%20%28optional%29%3A"
    "%0A%0A%2D%2D%2D%0AApp%20version%3A%201%2E0%2E0%0AOperating%20system%3A%20linux";

// Text outside ASCII is escaped byte by byte in UTF-8, so one character takes several groups: the
// full-width colon before the version is %EF%BC%9A.
constexpr std::string_view k_chinese_link =
    "mailto:support@corvane.app?subject=%E3%80%90%E7%94%A8%E6%88%B7%E5%8F%8D%E9%A6%88%E3%80%91"
    "Corvane&body=%E5%8F%8D%E9%A6%88%E7%B1%BB%E5%9E%8B%EF%BC%9A%E9%97%AE%E9%A2%98%20%2F%20%E5%BB"
    "%BA%E8%AE%AE%20%2F%20%E5%85%B6%E4%BB%96%0A%E5%8F%8D%E9%A6%88%E5%86%85%E5%AE%B9%EF%BC%9A%0A"
    "%0A%E8%A1%A5%E5%85%85%E4%BF%A1%E6%81%AF%EF%BC%88%E5%8F%AF%E9%80%89%EF%BC%89%EF%BC%9A%0A%0A"
    "%2D%2D%2D%0A%E5%BA%94%E7%94%A8%E7%89%88%E6%9C%AC%EF%BC%9A1%2E0%2E0%0A%E6%93%8D%E4%BD%9C%E7"
    "%B3%BB%E7%BB%9F%EF%BC%9Alinux";

TEST(FeedbackMailLink, IsByteExactInBothLanguages) {
  // The first address is the configured one, the second the accepted one; true asks for English.
  EXPECT_EQ(build_feedback_mail_link(k_support, k_support, true, "Corvane", "1.0.0", "linux"),
            k_english_link);
  EXPECT_EQ(build_feedback_mail_link(k_support, k_support, false, "Corvane", "1.0.0", "linux"),
            k_chinese_link);
}

TEST(FeedbackMailLink, GoesOnlyToTheAcceptedSupportAddress) {
  // The comparison is exact: another address, a trailing space, capital letters, an added query
  // and an empty link are all refused, with no trimming or case folding.
  for (std::string_view link :
       {"mailto:someone@example.com", "mailto:support@corvane.app ", "MAILTO:support@corvane.app",
        "mailto:support@corvane.app?cc=x@example.com", ""}) {
    EXPECT_EQ(build_feedback_mail_link(link, k_support, true, "Corvane", "1.0.0", "linux"),
              std::nullopt)
        << link;
  }
  // Every byte that is not an ASCII letter or digit is escaped, including one in the name.
  auto escaped = build_feedback_mail_link(k_support, k_support, true, "A&B=c", "1.0.0-rc.1", "x");
  ASSERT_TRUE(escaped.has_value());
  // An unescaped "&" or "=" in the name would start a new field in the query. "A&B=c" must
  // therefore arrive as A%26B%3Dc, inside the subject.
  EXPECT_TRUE(
      escaped->starts_with("mailto:support@corvane.app?subject=%5BFeedback%5D%20A%26B%3Dc&"))
      << *escaped;
  EXPECT_TRUE(escaped->ends_with("1%2E0%2E0%2Drc%2E1%0AOperating%20system%3A%20x")) << *escaped;
}

// The page may open the support address only with what the feedback itself writes after it.
TEST(FeedbackMailLink, WhatTheFeedbackWritesIsTheOnlyQueryAdmitted) {
  for (const bool english : {true, false}) {
    // Ties the builder to the check: the name holds "&", "=", a space and "?", and the result must
    // still be admitted. If one side's format changes, the other has to follow.
    auto link = build_feedback_mail_link(k_support, k_support, english, "A&B=c ?", "1.0.0", "x");
    ASSERT_TRUE(link.has_value());
    // Cutting off the address leaves the text from "?" on, which is the form the check expects.
    EXPECT_TRUE(is_feedback_mail_query(std::string_view(*link).substr(k_support.size()))) << *link;
  }
  // Nothing after the address is fine: it is the bare support link.
  EXPECT_TRUE(is_feedback_mail_query(""));
  // In turn: no fields, an unknown field, an extra field after the two expected, a raw space, an
  // escape that is not hexadecimal, and a body without its subject.
  for (std::string_view query : {"?", "?attach=/etc/passwd", "?subject=a&body=b&attach=c",
                                 "?subject=a b&body=c", "?subject=%zz&body=c", "?body=c"}) {
    EXPECT_FALSE(is_feedback_mail_query(query)) << query;
  }
}

TEST(ProductInformation, NamesThisPlatformAndTheFeedbackLink) {
  ProductConfiguration configuration{"Corvane", "1.4.0", std::string(k_support),
                                     std::string(k_support)};
  auto information = product_information(configuration);
  EXPECT_EQ(information.platform, "linux");
  EXPECT_EQ(information.name, "Corvane");
  EXPECT_EQ(information.version, "1.4.0");
  EXPECT_TRUE(information.update_check_available);
  EXPECT_EQ(information.feedback_link, k_support);

  // Missing values pass through as they are: an empty name gets no replacement, and an absent link
  // stays absent instead of turning into an empty string.
  configuration.name.clear();
  configuration.feedback_link.reset();
  information = product_information(configuration);
  EXPECT_EQ(information.name, "");
  EXPECT_EQ(information.feedback_link, std::nullopt);
}

TEST(ProductInformation, ThisBuildAcceptsItsOwnFeedbackLink) {
  auto configuration = read_product_configuration();
  ASSERT_TRUE(configuration.has_value());
  EXPECT_EQ(configuration->name, "Corvane");
  // The number itself is not fixed here, so a new version does not break the test.
  EXPECT_FALSE(configuration->version.empty());
  ASSERT_TRUE(configuration->feedback_link.has_value());
  // If the two differed, the builder would return nothing and this build could not open its own
  // feedback mail.
  EXPECT_EQ(*configuration->feedback_link, configuration->expected_support_link);
}

class OpenMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellOptions options;
    // Fixed so that the first mail is English whatever the locale of the machine running the
    // tests.
    options.system_language = "en";
    shell = std::make_unique<DesktopShell>(platform, options);
    ASSERT_TRUE(shell->setup(nullptr, nullptr, nullptr).has_value());
  }
  // Changes the language alone; the revision stays at its default.
  void set_language(settings::Language language) {
    EffectivePreferences preferences;
    preferences.language = language;
    shell->store_preferences(preferences);
  }

  // The name and version must stay as they are in the expected links above, which are compared
  // byte for byte.
  ProductConfiguration configuration{"Corvane", "1.0.0", std::string(k_support),
                                     std::string(k_support)};
  FakePlatform platform;
  std::unique_ptr<DesktopShell> shell;
};

TEST_F(OpenMaintenanceTest, OpensTheMailInTheInterfaceLanguage) {
  WindowThread window(platform);
  // No preferences have been stored yet, so the setting is still "system" and the desktop's "en"
  // decides.
  ASSERT_TRUE(open_maintenance(*shell, configuration).has_value());
  set_language(settings::Language::zh_cn);
  ASSERT_TRUE(open_maintenance(*shell, configuration).has_value());
  ASSERT_EQ(platform.opened.size(), 2u);
  EXPECT_EQ(platform.opened[0], k_english_link) << "the desktop's language while on system";
  EXPECT_EQ(platform.opened[1], k_chinese_link);
}

TEST_F(OpenMaintenanceTest, RefusesWithoutAnAcceptedLinkAndReportsAFailedOpen) {
  WindowThread window(platform);
  // Changed copies, so the fixture's valid configuration is still there for the failed open at the
  // end.
  ProductConfiguration none = configuration;
  none.feedback_link.reset();
  // Copied out because the result is a temporary; a pointer or reference into it would not outlive
  // the statement.
  const ApiError absent = open_maintenance(*shell, none).error();
  EXPECT_EQ(absent.code, "maintenance_unavailable");
  EXPECT_EQ(absent.message, "not configured");
  ProductConfiguration other = configuration;
  // Well formed but not the accepted address. It is answered exactly like an absent one.
  other.feedback_link = "mailto:someone@example.com";
  const ApiError foreign = open_maintenance(*shell, other).error();
  EXPECT_EQ(foreign.code, "maintenance_unavailable");
  EXPECT_EQ(foreign.message, "not configured");
  EXPECT_TRUE(platform.opened.empty()) << "nothing opened";

  // Set after the refusals, which must be decided before the opener is reached.
  platform.fail_open = true;
  const ApiError failed = open_maintenance(*shell, configuration).error();
  EXPECT_EQ(failed.code, "maintenance_open_failed");
  EXPECT_EQ(failed.message, "no default program") << "the opener's own text";
}

TEST_F(OpenMaintenanceTest, AWindowThreadThatDoesNotAnswerFailsToOpen) {
  auto late = open_maintenance(*shell, configuration, std::chrono::milliseconds(20));
  // The same code as a failed open: the caller is not told that the step merely ran out of time.
  EXPECT_EQ(late.error().code, "maintenance_open_failed");
}

}  // namespace maintenance_test
}  // namespace corvane::shell
