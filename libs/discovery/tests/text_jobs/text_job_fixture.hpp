// Agent text jobs over real parts: the discovery test store with seeded sources and candidates,
// the real agent runner with the program's own four agent extensions, and a fake "claude"
// program first on the agents' PATH. The fake keeps every prompt (its standard input) and
// argument list it was run with, and answers as the test tells it through files: a fixed
// output and exit code, a pause, a hold the test lets go of, and a longer pause for prompts
// that mention "SLOW".
//
// A second process can own operations: it runs as a test of this binary that is skipped unless
// started by `OwnerProcess`, over the same store, agents and file clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../support/discovery_fixture.hpp"
#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/agent_detection/agent_runner.hpp"
#include "corvane/base/clock.hpp"
#include "corvane/discovery/descriptions/source_descriptions.hpp"
#include "corvane/discovery/translation/description_translations.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::discovery::testing {

// A wall clock kept in a file, so that two processes read one time that the test moves.
class FileClock final : public base::Clock {
 public:
  explicit FileClock(std::filesystem::path file) : file_(std::move(file)) {}
  std::chrono::system_clock::time_point now() const override;
  void set(std::int64_t unix_millis) const;

 private:
  std::filesystem::path file_;
};

class RecordingDescriptionEvents final : public DescriptionEventSink {
 public:
  void emit_description_translation_invalidated(std::string_view operation_id,
                                                std::string_view item_id) override;
  std::vector<std::pair<std::string, std::string>> events() const;
  std::size_t count(const std::string& operation_id, const std::string& item_id) const;
  // The count once it reached `expected`, or as it stands when it did not in time: an item's
  // state is stored before it is announced.
  std::size_t count_reaching(const std::string& operation_id, const std::string& item_id,
                             std::size_t expected) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// The agents' side: the fake program, its instructions and what it kept.
class AgentWorld {
 public:
  // `install` writes the fake program and its first instructions; a second process attaches.
  AgentWorld(std::filesystem::path root, bool install);

  // False when the built-in agent components were not built.
  bool loaded() const { return agents_.size() == 4; }
  std::shared_ptr<agent_detection::AgentRunner> runner(std::size_t limit = 5) const;

  // The agent answers `result` in Claude Code's JSON form.
  void answer(const std::string& result) const;
  // The agent prints `bytes` and exits with `exit_code`.
  void print(const std::string& bytes, int exit_code = 0) const;
  // Every run first pauses this long; prompts with "SLOW" in them pause a minute besides.
  void pause(int seconds) const;
  // While held, every run waits before it answers.
  void hold(bool held) const;

  std::vector<std::string> prompts() const;
  std::vector<std::string> argument_lists() const;
  std::size_t runs() const { return prompts().size(); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path bin_;
  std::filesystem::path jobs_;
  platform::ProcessOwner host_ = platform::create_process_host();
  std::vector<std::shared_ptr<extension_runtime::adapter::ExtensionAgent>> agents_;
  std::vector<agent_detection::AgentProbeTarget> targets_;
};

// One candidate to seed: its relative path (also its name) and description.
struct SeededCandidate {
  std::string path;
  std::optional<std::string> description;
};

class TextJobTest : public DiscoveryTest {
 protected:
  static constexpr std::int64_t k_start_ms = 1'750'000'000'000;

  void SetUp() override;

  // Background threads look at the clock every few milliseconds.
  static DescriptionJobTiming quick_timing();

  // A present source of the provider keyed `key` with the candidates; its id. Blank
  // descriptions are written past the provider checks, which refuse them.
  std::string seed_candidates(const std::string& key, const std::vector<SeededCandidate>& items,
                              const std::string& revision = "r1",
                              const std::string& provider_id = "scripted");
  // The source's item ids in relative path order.
  std::vector<std::string> item_ids(const std::string& source_id);

  DescriptionTranslations translations(const base::Clock& clock,
                                       DescriptionJobTiming timing = quick_timing(),
                                       std::size_t runner_limit = 5);
  // Source descriptions over the built-in providers and `providers`.
  SourceDescriptions source_descriptions(
      const base::Clock& clock, std::vector<std::shared_ptr<const SourceProvider>> providers,
      DescriptionJobTiming timing = quick_timing());

  // Waits until every item of the operation is final; the stored record.
  DescriptionTranslationOperation finished(const DescriptionJobService& jobs,
                                           const std::string& operation_id);
  // The stored item's state and error code.
  std::pair<TranslationItemState, std::optional<std::string>> item_state(
      const DescriptionJobService& jobs, const std::string& operation_id,
      const std::string& item_id);
  std::int64_t lease_until(const std::string& operation_id,
                           const std::string& table = "description_translation_operations");

  base::ManualClock clock_{k_start_ms};
  std::shared_ptr<RecordingDescriptionEvents> events_ =
      std::make_shared<RecordingDescriptionEvents>();
  std::unique_ptr<AgentWorld> agents_;
};

// The owner of one translation operation in a second process, over the test's store, agents
// and a file clock. It starts the operation and keeps working (renewing, answering cancel
// requests) until released or killed.
class OwnerProcess {
 public:
  OwnerProcess(const std::filesystem::path& store_root, const AgentWorld& agents,
               const std::filesystem::path& clock_file, const std::string& operation_id,
               const std::vector<std::string>& item_ids);
  ~OwnerProcess();

  // Whether the operation was started; false when the process could not start it in time.
  bool started() const { return pid_ > 0; }
  void kill();
  // Lets the process finish and waits for its exit status.
  int release();

 private:
  std::filesystem::path spec_;
  std::unique_ptr<corvane::test_support::HelperChild> child_;
  int pid_ = -1;
};

// The item ids of an operation record, in its order.
std::vector<std::string> items_of(const DescriptionTranslationOperation& operation);

}  // namespace corvane::discovery::testing
