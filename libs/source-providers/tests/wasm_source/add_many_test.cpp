// Adding several inputs: one add per source, outcomes in input order, refused inputs apart,
// cancellation of groups not yet started.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_source_extension.hpp"

namespace corvane::source_providers {
namespace add_many_test {

using testing::FakeSourceExtension;
using testing::git_plan;
using testing::plan_text;
using testing::ProviderFixture;
using testing::RecordingSink;

// Finds the value by text search and not by parsing: it takes the first "url" written without a
// space after the colon and reads up to the next quote. That suits the plain URLs used here, which
// hold no escaped quotes. Without a match the answer is an empty string.
std::string url_of(std::string_view input) {
  const std::string marker = "\"url\":\"";
  const std::size_t start = input.find(marker);
  if (start == std::string_view::npos) return {};
  const std::size_t end = input.find('"', start + marker.size());
  return std::string(input.substr(start + marker.size(), end - start - marker.size()));
}

// "https://git.test/team/one.git" and "https://git.test/team/one" are the source "team/one".
std::string key_of(std::string url) {
  // The base is cut off by length alone, so the URL must already be known to start with it.
  url = url.substr(std::string(testing::k_test_remote_base).size());
  if (url.ends_with(".git")) url.resize(url.size() - 4);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(url.begin(), url.end(), url.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return url;
}

// Scripts the extension so that different spellings of one URL share a key: normalize-input
// answers the key and a URL rebuilt from it, and plan-add answers a Git plan for the matching test
// remote. A test replaces either answer by calling on() again with the same operation name.
class AddMany : public ::testing::Test, protected ProviderFixture {
 protected:
  // Passed to each add through its context, so a scripted answer can cancel the operation while it
  // runs.
  CancellationFlag flag;
  RecordingSink sink;

  void SetUp() override {
    descriptor.id = "acme";
    extension->on("normalize-input", [](std::string_view input) -> FakeSourceExtension::Answer {
      const std::string url = url_of(input);
      if (!url.starts_with(testing::k_test_remote_base))
        return std::unexpected(std::string("invalid_input"));
      const std::string key = key_of(url);
      return R"({"providerKey":")" + key + R"(","canonicalInput":{"url":")" +
             std::string(testing::k_test_remote_base) + key + R"("}})";
    });
    extension->on("plan-add", [this](std::string_view input) -> FakeSourceExtension::Answer {
      const std::string url = url_of(input);
      return git_plan(key_of(url), remote_url(key_of(url)));
    });
  }
  // The outer result speaks for the call as a whole, and failures of single inputs sit inside the
  // outcome. If the call itself fails, the empty list makes the caller's size check fail too.
  AddManyOutcome add(const std::vector<SourceInput>& inputs, std::uint32_t concurrency = 5) {
    SourceOperationContext context{flag, &sink, concurrency};
    auto outcome = provider().add_many(inputs, context);
    EXPECT_TRUE(outcome);
    return outcome.value_or(AddManyOutcome{});
  }
  // Reads the recorded plan-add calls in order, which shows in what order the groups were started.
  std::vector<std::string> added_keys() const {
    std::vector<std::string> keys;
    for (const auto& call : extension->calls()) {
      if (call.operation == "plan-add") keys.push_back(key_of(url_of(call.input)));
    }
    return keys;
  }
};

TEST_F(AddMany, AnEmptyListAddsNothing) {
  EXPECT_TRUE(add({}).empty());
  EXPECT_TRUE(extension->calls().empty());
}

TEST_F(AddMany, InputsOfOneSourceCostOneAddAndShareItsOutcome) {
  for (std::string name : {"team/one", "team/two"}) {
    auto repo = remote(name);
    // substr(5) drops "team/", so "team/one" gets the skill "skill-of-one".
    repo.skill("skill-of-" + name.substr(5));
    repo.commit();
  }
  // The first and third inputs differ only in ".git", so three inputs form two groups.
  const std::vector<SourceInput> inputs{{{"url", "https://git.test/team/one.git"}},
                                        {{"url", "https://git.test/team/two"}},
                                        {{"url", "https://git.test/team/one"}}};
  AddManyOutcome outcomes = add(inputs);
  ASSERT_EQ(outcomes.size(), 3u);
  ASSERT_TRUE(outcomes[0]) << outcomes[0].error().message;
  ASSERT_TRUE(outcomes[1]) << outcomes[1].error().message;
  EXPECT_EQ(outcomes[0]->provider_key, "team/one");
  EXPECT_EQ(outcomes[1]->provider_key, "team/two");
  ASSERT_TRUE(outcomes[2]);
  // The third input gets the full record of the first and not merely the same key.
  EXPECT_EQ(*outcomes[2], *outcomes[0]);
  EXPECT_EQ(extension->count("plan-add"), 2u);
  // Each input normalized once, and each group once more inside its add.
  EXPECT_EQ(extension->count("normalize-input"), 5u);
  // The group's add uses its first input's canonical form.
  for (const auto& call : extension->calls()) {
    if (call.operation == "plan-add") {
      // The first input of team/one ends in ".git" and its canonical URL does not, so the suffix
      // would show up here if the raw input were passed on.
      EXPECT_EQ(call.input.find(".git\""), std::string::npos);
    }
  }
}

TEST_F(AddMany, RefusedInputsGetTheirOwnOutcomesAndTheRestIsAdded) {
  descriptor.add_form->fields.push_back(extension_runtime::SourceInputField{});
  descriptor.add_form->fields.back().key = "path";
  extension->on("normalize-input", [](std::string_view input) -> FakeSourceExtension::Answer {
    const std::string url = url_of(input);
    // An empty provider key identifies nothing and is refused, even though the extension itself
    // reported success.
    if (url == "https://git.test/team/empty") return R"({"providerKey":"","canonicalInput":{}})";
    if (url == "https://git.test/team/swap") {
      // The canonical URL points to another repository than the one typed, so the identity is
      // refused.
      return R"({"providerKey":"swap","canonicalInput":{"url":"https://git.test/team/other"}})";
    }
    // The user typed one folder; the extension answers another inside its grants.
    if (url == "https://git.test/team/folder") {
      return R"({"providerKey":"folder","canonicalInput":{"url":"https://git.test/team/folder","path":"/granted/other"}})";
    }
    if (!url.starts_with(testing::k_test_remote_base))
      return std::unexpected(std::string("invalid_input"));
    // The path is left out of this canonical input although the user gave one. That is accepted:
    // "kept" gets as far as plan-add.
    return R"({"providerKey":")" + key_of(url) + R"(","canonicalInput":{"url":")" + url + R"("}})";
  });
  extension->on("plan-add", [](std::string_view) -> FakeSourceExtension::Answer {
    // No backend is called "svn", so the one accepted input fails at its plan. That error shows it
    // passed normalization, and no repository has to exist.
    return plan_text("svn", "team/kept", "l");
  });
  const std::vector<SourceInput> inputs{
      {{"url", "https://git.test/team/kept"}, {"path", "/granted/mine"}},
      {{"url", "  "}, {"path", "/granted/mine"}},
      {{"url", "https://git.test/team/empty"}, {"path", "/granted/mine"}},
      {{"url", "https://git.test/team/swap"}, {"path", "/granted/mine"}},
      {{"url", "https://git.test/team/folder"}, {"path", "/granted/mine"}},
      {{"url", "https://elsewhere.test/x"}, {"path", "/granted/mine"}}};
  AddManyOutcome outcomes = add(inputs);
  ASSERT_EQ(outcomes.size(), inputs.size());
  const auto invalid_identity =
      SourceProviderError::make("provider_contract", "invalid normalized source identity", false);
  EXPECT_EQ(outcomes[0].error(),
            SourceProviderError::make("provider_contract", "unknown access backend", false));
  // A value of blanks counts as missing, and the message names the field.
  EXPECT_EQ(outcomes[1].error().message, "source field is required: url");
  EXPECT_EQ(outcomes[2].error(), invalid_identity);
  EXPECT_EQ(outcomes[3].error(), invalid_identity);
  EXPECT_EQ(outcomes[4].error(), invalid_identity);
  // The extension's bare refusal string becomes both the code and the message.
  EXPECT_EQ(outcomes[5].error(),
            SourceProviderError::make("invalid_input", "invalid_input", false));
  // Only "kept" reaches planning; the other five inputs are turned away before it.
  EXPECT_EQ(extension->count("plan-add"), 1u);
}

TEST_F(AddMany, OneWorkerAddsTheGreatestKeyFirst) {
  extension->on("plan-add", [](std::string_view) -> FakeSourceExtension::Answer {
    return plan_text("svn", "k", "l");
  });
  const std::vector<SourceInput> inputs{{{"url", "https://git.test/team/b"}},
                                        {{"url", "https://git.test/team/c"}},
                                        {{"url", "https://git.test/team/a"}}};
  // A concurrency of 0 has to behave like 1 and must not leave the work undone.
  for (std::uint32_t concurrency : {1u, 0u}) {
    // A new extension starts with no recorded calls, so the second round is not mixed with the
    // first. SetUp then has to run again to install the scripted answers on it.
    ProviderFixture::extension = std::make_shared<FakeSourceExtension>();
    SetUp();
    extension->on("plan-add", [](std::string_view) -> FakeSourceExtension::Answer {
      return plan_text("svn", "k", "l");
    });
    add(inputs, concurrency);
    // The inputs came as b, c, a, so this order follows the keys from the greatest down and not
    // the input order.
    EXPECT_EQ(added_keys(), (std::vector<std::string>{"team/c", "team/b", "team/a"}));
  }
}

TEST_F(AddMany, ACancellationLeavesTheGroupsNotStartedCancelled) {
  extension->on("plan-add", [this](std::string_view) -> FakeSourceExtension::Answer {
    // Sets the flag while the first group is being planned. With one worker that is team/c, the
    // greatest key, and the other groups have not begun.
    flag.cancel();
    return plan_text("svn", "team/c", "l");
  });
  const std::vector<SourceInput> inputs{{{"url", "https://git.test/team/a"}},
                                        {{"url", "https://git.test/team/c"}},
                                        {{"url", "https://git.test/team/b"}},
                                        {{"url", "https://git.test/team/a.git"}}};
  AddManyOutcome outcomes = add(inputs, 1);
  ASSERT_EQ(outcomes.size(), 4u);
  // The group already under way ends with its own error and is not relabelled as cancelled.
  EXPECT_EQ(outcomes[1].error().message, "unknown access backend");
  // Inputs 0 and 3 are both team/a and input 2 is team/b. Every input of a group that never
  // started gets the cancellation, duplicates included.
  for (std::size_t i : {0u, 2u, 3u}) {
    EXPECT_EQ(outcomes[i].error(), content_contracts::cancelled_provider_error()) << i;
  }
  EXPECT_EQ(extension->count("plan-add"), 1u);
}

}  // namespace add_many_test
}  // namespace corvane::source_providers
