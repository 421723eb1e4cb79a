// The provider gate: reading and checking candidates through their providers under the access
// guard and the operation lock, and the busy rule of providers claimed by running operations.
#include "corvane/discovery/gate/provider_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "../support/discovery_fixture.hpp"
#include "../support/lock_holder.hpp"

namespace corvane::discovery {
namespace provider_gate_test {

using source_providers::AddManyOutcome;
using source_providers::CandidateCheckOutcome;
using source_providers::ProviderResult;
using testing::DiscoveryTest;
using testing::eventually;
using testing::LockHolder;
using testing::provider_record;
using testing::scripted_descriptor;
using testing::ScriptedProvider;

class ProviderGateTest : public DiscoveryTest {
 protected:
  // Gives a copy of the source's first item. With no such source, or one without items, it records
  // a failure and returns an empty item, so the calling test runs on and may report further
  // failures.
  persistence::StoredItem first_item(const std::string& source_id) {
    for (const auto& source : present_sources()) {
      if (source.id == source_id && !source.items.empty()) return source.items.front();
    }
    ADD_FAILURE() << "no item";
    return {};
  }
  ProviderCandidateContentReader reader() {
    // The deleter does nothing because the service keeps ownership of its lifecycle. The reader
    // must therefore not outlive the service, and build() has to run before this is called.
    return ProviderCandidateContentReader(
        std::shared_ptr<const SourceLifecycle>(&service().lifecycle(), [](auto*) {}));
  }
};

TEST_F(ProviderGateTest, AStoredCandidateIsReadThroughItsProviderOnceTheGuardIsFree) {
  build();
  work_.skill("project/writer", "writer", "Writes");
  const std::string source = add_folder(work_.path() / "project");
  const auto item = first_item(source);

  auto read = reader().read_candidate_content(item);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->name, "writer");

  LockHolder holder(root_.path() / "provider.local-directory.lock");
  ASSERT_TRUE(holder.holding());
  // Written by the waiting thread and polled by the test thread, so it has to be atomic.
  std::atomic<bool> done{false};
  std::jthread waiting([&] {
    // A failed EXPECT does not leave the lambda, so done is set either way and means that the read
    // returned, not that it succeeded.
    EXPECT_TRUE(reader().read_candidate_content(item).has_value());
    done = true;
  });
  // While the lock file is held the read must wait, not fail: done has to stay false for the whole
  // 300 ms.
  EXPECT_FALSE(eventually([&] { return done.load(); }, std::chrono::milliseconds(300)));
  // The holder has to go before the join, since the thread is still waiting for the lock it holds.
  holder.kill();
  waiting.join();
  EXPECT_TRUE(done);
}

TEST_F(ProviderGateTest, ACandidateOfAnUninstalledProviderIsUnavailableWithoutAnyLockFile) {
  const std::string source = seed_source("gone-extension", provider_record("repo", {"s"}));
  build();
  auto read = reader().read_candidate_content(first_item(source));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), (ContentReadFailure{"provider_unavailable",
                                              "source provider is not available: gone-extension"}));
  // The missing provider must be noticed before the guard opens its lock file, or reading
  // leftovers of removed providers would leave a file for each key.
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "provider.gone-extension.lock"));

  // Checking a candidate reports the same missing provider as provider_not_found, where reading a
  // stored item reports provider_unavailable.
  auto checked = service().source_content_access().check_source_candidate("gone-extension", {},
                                                                          CancellationFlag());
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code, "provider_not_found");
  EXPECT_EQ(checked.error().message, "source provider was not found: gone-extension");
}

TEST_F(ProviderGateTest, AnUnavailableProviderAnswersInTheFormOfEachUser) {
  auto descriptor = scripted_descriptor("disabled");
  descriptor.availability = {false, "extension_disabled", "Extension is disabled"};
  auto provider = std::make_shared<ScriptedProvider>(descriptor);
  const std::string source = seed_source("disabled", provider_record("repo", {"s"}));
  build({provider});
  auto read = reader().read_candidate_content(first_item(source));
  ASSERT_FALSE(read.has_value());
  // The content reader uses one fixed code and puts the provider's key and its reason into the
  // text.
  EXPECT_EQ(read.error(),
            (ContentReadFailure{"provider_unavailable",
                                "source provider is not available: disabled: Extension is "
                                "disabled"}));
  // The port hands on the provider's own code and reason unchanged, with the retryable flag false.
  auto port = service().source_content_access().read_source_candidate(
      "disabled", build_saved_candidate(first_item(source)), CancellationFlag());
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error(),
            SourceProviderError::make("extension_disabled", "Extension is disabled", false));
}

TEST_F(ProviderGateTest, ThePortPassesTheProvidersAnswerAndAPoisonedLockIsRetryable) {
  auto provider = std::make_shared<ScriptedProvider>(scripted_descriptor("scripted"));
  const std::string source = seed_source("scripted", provider_record("repo", {"s"}));
  // Captured by reference, so the test can switch the provider from answering to throwing after
  // the service is built.
  bool throw_next = false;
  provider->on_read =
      [&](const auto& reference) -> ProviderResult<content_contracts::ContentBundle> {
    if (throw_next) throw std::logic_error("provider bug");
    EXPECT_EQ(reference.relative_path, "s");
    EXPECT_EQ(reference.source.provider_key, "repo");
    return std::unexpected(SourceProviderError::make("stale_candidate", "changed", true));
  };
  build({provider});
  const auto candidate = build_saved_candidate(first_item(source));
  auto stale = service().source_content_access().read_source_candidate("scripted", candidate, {});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), SourceProviderError::make("stale_candidate", "changed", true));

  throw_next = true;
  // The exception reaches the caller as it is, and the operation lock it passed through stays
  // poisoned.
  EXPECT_THROW(
      (void)service().source_content_access().read_source_candidate("scripted", candidate, {}),
      std::logic_error);
  // throw_next is still true, so reaching the provider again would throw. Getting an error value
  // shows that the poisoned lock refuses the call first.
  auto poisoned =
      service().source_content_access().read_source_candidate("scripted", candidate, {});
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error().code, "provider_contract");
  EXPECT_EQ(poisoned.error().message,
            "source provider contract failed: provider scripted operation lock is poisoned");
  // Set for this case in particular: the plain conversion of a provider_contract error to a
  // provider error leaves the flag false.
  EXPECT_TRUE(poisoned.error().retryable);
  auto reader_answer = reader().read_candidate_content(first_item(source));
  ASSERT_FALSE(reader_answer.has_value());
  EXPECT_EQ(reader_answer.error().code, "provider_contract");
}

TEST_F(ProviderGateTest, AProviderClaimedElsewhereRefusesAnExclusiveStartAsBusy) {
  CancellationFlag release;
  std::atomic<bool> adding{false};
  auto provider = std::make_shared<ScriptedProvider>(scripted_descriptor("scripted"));
  // Reports that the first operation is inside the provider, then holds it there until release is
  // cancelled. The cancellation flag serves only as a signal between the two threads.
  provider->on_add_many = [&](const auto& inputs, auto&) -> ProviderResult<AddManyOutcome> {
    adding = true;
    eventually([&] { return release.is_cancelled(); });
    // One failure for each input, so the outcome has as many entries as the request.
    return AddManyOutcome(inputs.size(),
                          std::unexpected(SourceProviderError::make("network", "down", true)));
  };
  build({provider});
  // Chosen by the test so that the refusal of the second start can be compared with it.
  const std::string first = "0190a000-0000-7000-8000-0000000000f1";
  std::jthread running([&] {
    (void)service().add_sources("scripted", {{{"url", "a"}}}, token_, 5, first);
  });
  // The second start must come after the first has claimed the provider, otherwise either of them
  // could be the one refused.
  ASSERT_TRUE(eventually([&] { return adding.load(); }));
  auto second = service().add_sources("scripted", {{{"url", "b"}}}, CancellationFlag(), 5);
  // Released before the assertions: if one of them ended the test early, the jthread's destructor
  // would still have to join the first operation.
  release.cancel();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().operation_id, first);
  EXPECT_EQ(second.error().error.code(), "source_busy");
  EXPECT_TRUE(second.error().error.provider_error()->retryable);
  // The first operation must be over before the lock file is taken below, so that the next refusal
  // comes from the outside holder and not from this claim.
  running.join();

  // A holder of the provider's guard in another process is named "unknown".
  LockHolder holder(root_.path() / "provider.scripted.lock");
  ASSERT_TRUE(holder.holding());
  auto blocked = service().add_sources("scripted", {{{"url", "c"}}}, CancellationFlag(), 5);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().operation_id, "unknown");
  EXPECT_EQ(blocked.error().error.message(), "source_busy:unknown");
}

}  // namespace provider_gate_test
}  // namespace corvane::discovery
