// Semantic versions: what parses, the canonical text, and the order, with build metadata only
// as the last tie-break between otherwise equal versions.
#include "corvane/settings/updates/semantic_version.hpp"

#include <gtest/gtest.h>

#include "corvane/settings/updates/update_check.hpp"

namespace corvane::settings {
namespace semantic_version_test {

// Turns test text into a version for the tests below. EXPECT is used because gtest's ASSERT macros
// return without a value, which a function returning a version cannot do. Text that does not parse
// is reported and replaced by a default version, so the calling test goes on.
SemanticVersion v(std::string_view text) {
  auto parsed = SemanticVersion::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(SemanticVersion{});
}

TEST(SemanticVersion, ParsesOnlyTheSemVerSyntax) {
  // Leading zeros are fine in build metadata ("1.0.0+001") but not in a core number or a numeric
  // pre-release part ("1.2.3-01" below). The last entry is the largest unsigned 64-bit value; the
  // refused list holds that number plus one, so overflow must fail rather than wrap.
  for (std::string_view good :
       {"0.0.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
        "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(SemanticVersion::parse(good).has_value()) << good;
  }
  for (std::string_view bad : {"",
                               "v1.2.3",
                               "1.2",
                               "1.2.3.4",
                               "01.2.3",
                               "1.02.3",
                               "1.2.03",
                               " 1.2.3",
                               "1.2.3 ",
                               "1.2.3-",
                               "1.2.3+",
                               "1.2.3-01",
                               "1.2.3-a..b",
                               "1.2.3+a..b",
                               "1.2.3-a_b",
                               "1.2.3+é",
                               "-1.2.3",
                               "1.2.-3",
                               "18446744073709551616.0.0",
                               "1.2.3-beta+",
                               "1..3"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad).has_value()) << bad;
  }
}

TEST(SemanticVersion, IsWrittenBackInItsCanonicalForm) {
  EXPECT_EQ(v("1.2.3").to_string(), "1.2.3");
  EXPECT_EQ(v("1.0.0-beta.11+exp.sha.5114f85").to_string(), "1.0.0-beta.11+exp.sha.5114f85");
  EXPECT_EQ(v("2.0.0+b").to_string(), "2.0.0+b");
}

// Numeric pre-release parts compare as numbers, so beta.2 is below beta.11 although text order
// would reverse them. The same holds for the core numbers: 1.2.10 is below 1.10.0.
TEST(SemanticVersion, OrdersByNumbersThenPreReleaseThenBuild) {
  // Each version is below the next one.
  const std::vector<std::string_view> ascending = {
      "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",  "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0-rc.1+b",     "1.0.0",       "1.0.0+a",
      "1.0.0+a.1",     "1.0.0+a.b",     "1.0.0+b",          "1.0.1-alpha", "1.0.1",
      "1.2.3",         "1.2.10",        "1.10.0",           "2.0.0"};
  // Compares neighbours only, so the 19 entries give 18 pairs, and a new version must be inserted
  // at its exact place. The swapped EXPECT_GT catches an order that answers the same for both
  // directions.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
  // Build metadata never outweighs anything before it.
  EXPECT_LT(v("1.2.3+zzz"), v("1.2.4"));
  // The missing pre-release decides here, before the build text is looked at.
  EXPECT_LT(v("1.3.0-beta+zzz"), v("1.3.0"));
  EXPECT_EQ(v("1.2.3+b"), v("1.2.3+b"));
}

TEST(UpdateCheck, ComparesTheRunningWithTheLatestVersion) {
  struct Case {
    std::string running;
    std::string latest;
    UpdateStatus status;
  };
  // An update is offered only when the latest version orders above the running one. A build tag
  // alone is enough for that (1.2.3 to 1.2.3+b), while a running version ahead of the latest
  // counts as up to date.
  const std::vector<Case> cases = {
      {"1.2.3", "1.2.3", UpdateStatus::up_to_date},
      {"1.2.3", "1.10.0", UpdateStatus::update_available},
      {"1.3.0-beta.1", "1.3.0", UpdateStatus::update_available},
      {"1.3.0", "1.3.0-beta.1", UpdateStatus::up_to_date},
      {"2.0.0", "1.9.9", UpdateStatus::up_to_date},
      {"1.2.3", "1.2.3+b", UpdateStatus::update_available},
      {"1.2.3+b", "1.2.3", UpdateStatus::up_to_date},
      {"1.2.3+a", "1.2.3+b", UpdateStatus::update_available},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.running + " -> " + c.latest);
    int calls = 0;
    // The latest version comes from a callback, so the comparison runs without a network, and the
    // counter shows that one check asks for it exactly once.
    auto result = check_for_update(c.running, [&]() -> std::optional<std::string> {
      ++calls;
      return c.latest;
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->current_version, c.running);
    EXPECT_EQ(result->latest_version, c.latest);
    EXPECT_EQ(calls, 1);
  }
  EXPECT_EQ(update_status_text(UpdateStatus::update_available), "updateAvailable");
  EXPECT_EQ(update_status_text(UpdateStatus::up_to_date), "upToDate");
}

TEST(UpdateCheck, EveryFailureIsTheOneUpdateCheckError) {
  int calls = 0;
  auto source = [&](std::optional<std::string> answer) {
    // The returned lambda holds its own copy of the answer, because the parameter is gone once the
    // outer call returns. The counter is held by reference, so all four sources add to the same
    // total.
    return [&calls, answer]() {
      ++calls;
      return answer;
    };
  };
  // The first three pairs reach the source and fail on its answer: a prefixed version, an
  // incomplete one and none at all. The fourth has a bad running version, which leaves the count
  // at three.
  for (const auto& [running, latest] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"1.2.3", "v1.3.0"}, {"1.2.3", "1.3"}, {"1.2.3", std::nullopt}, {"1.2", "1.3.0"}}) {
    auto result = check_for_update(running, source(latest));
    ASSERT_FALSE(result.has_value()) << running;
    EXPECT_EQ(result.error().code(), "update_check_failed");
  }
  // A running version that does not parse fails before the manifest is fetched.
  EXPECT_EQ(calls, 3);
}

}  // namespace semantic_version_test
}  // namespace corvane::settings
