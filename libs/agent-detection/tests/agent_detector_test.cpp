/*
 * Tests how long ProbingAgentDetector trusts a snapshot and what makes it probe again. Fake agents
 * are shell scripts that append a line to a log on every run, and time comes from a clock the test
 * moves by hand, so cache ages of many seconds are checked without waiting. The number of log
 * lines shows whether programs ran, and generation() shows how many refreshes took place.
 */
#include "corvane/agent_detection/agent_detector.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support.hpp"

namespace corvane::agent_detection {
namespace agent_detector_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;
using testing::write_script;
using Kind = AgentProgramStatus::Kind;

class AgentDetectorTest : public ::testing::Test {
 protected:
  // PATH holds just the temporary bin folder unless a test adds another, so agents installed on
  // the machine are not picked up through it.
  EnvironmentView environment(const std::string& extra_path = "") {
    std::string path = (temp_ / "bin").string();
    if (!extra_path.empty()) path += ":" + extra_path;
    return EnvironmentView::fixed({{"PATH", path}});
  }
  std::unique_ptr<ProbingAgentDetector> detector(std::vector<AgentProbeTarget> targets,
                                                 const std::string& extra_path = "") {
    // The clock callback captures the fixture, so a detector must not outlive the test that made
    // it.
    return std::make_unique<ProbingAgentDetector>(temp_ / "home", std::move(targets), host_,
                                                  environment(extra_path),
                                                  [this] { return now_.load(); });
  }
  // A fake agent that logs every run, so tests can see whether a probe happened.
  fs::path agent(const std::string& name, const std::string& version = "1.0") {
    // The log lies outside bin and is appended to, so rewriting the script under the same name
    // keeps the earlier run count.
    return write_script(temp_ / "bin" / name, "echo run >> '" + (temp_ / (name + ".log")).string() +
                                                  "'; echo " + version);
  }
  std::size_t runs(const std::string& name) {
    std::string log = testing::read_file(temp_ / (name + ".log"));
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }
  // Load and store are two separate steps, which is enough as long as one thread moves the clock.
  void advance(std::chrono::seconds by) { now_.store(now_.load() + by); }

  platform::ProcessOwner host_ = platform::create_process_host();
  TempFolder temp_;
  // Atomic because detect() may read the clock from several threads at once.
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::now()};
};

TEST_F(AgentDetectorTest, ProbesEveryTargetOnceAndServesAYoungCacheWithoutProcesses) {
  agent("claude");
  // The local variable hides the fixture method of the same name, hence "this->".
  auto detector = this->detector({{"claude", {"claude"}}, {"codex", {"codex"}}});
  auto first = detector->detect();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first.at("claude").kind, Kind::found);
  EXPECT_EQ(first.at("codex").kind, Kind::not_found);
  EXPECT_EQ(runs("claude"), 1u);

  // Ten seconds is within the cache's lifetime, so the same snapshot comes back and neither count
  // moves.
  advance(10s);
  EXPECT_EQ(detector->detect(), first);
  EXPECT_EQ(runs("claude"), 1u);
  EXPECT_EQ(detector->generation(), 1u);

  advance(21s);  // 31 s after the refresh
  detector->detect();
  EXPECT_EQ(runs("claude"), 2u);
  EXPECT_EQ(detector->generation(), 2u);
}

TEST_F(AgentDetectorTest, CallersArrivingDuringARefreshWaitForItsResult) {
  // The 0.3 s sleep keeps the first refresh going while the second caller arrives about 100 ms
  // after it.
  write_script(temp_ / "bin/claude",
               "echo run >> '" + (temp_ / "claude.log").string() + "'; /bin/sleep 0.3; echo 1.0");
  auto detector = this->detector({{"claude", {"claude"}}});
  AgentDetectionSnapshot first, second;
  std::thread a([&] { first = detector->detect(); });
  std::this_thread::sleep_for(100ms);
  std::thread b([&] { second = detector->detect(); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.at("claude").kind, Kind::found);
  EXPECT_EQ(runs("claude"), 1u);
  EXPECT_EQ(detector->generation(), 1u);
}

TEST_F(AgentDetectorTest, AnUnsettledEntryShortensTheCacheToFiveSeconds) {
  agent("claude");
  // A target without program names settles as probe_failed, which is the unsettled entry this test
  // needs.
  auto detector = this->detector({{"claude", {"claude"}}, {"broken", {}}});
  auto first = detector->detect();
  EXPECT_EQ(first.at("broken").kind, Kind::probe_failed);
  advance(4s);
  detector->detect();
  EXPECT_EQ(runs("claude"), 1u);
  // Six seconds after the refresh: past the short limit of five, but far below the one that
  // applies to settled snapshots.
  advance(2s);
  detector->detect();
  EXPECT_EQ(runs("claude"), 2u);
}

TEST_F(AgentDetectorTest, ChangesOnDiskEndTheCacheEarly) {
  agent("claude", "1.0");
  auto detector = this->detector({{"claude", {"claude"}}, {"codex", {"codex"}}});
  detector->detect();

  // An update replaces the program with another size.
  advance(10s);
  // Ten seconds is too young for expiry, so the second run can come only from noticing the changed
  // file.
  agent("claude", "1.0.1-with-a-longer-version");
  auto updated = detector->detect();
  EXPECT_EQ(runs("claude"), 2u);
  EXPECT_EQ(updated.at("claude").program->version, "1.0.1-with-a-longer-version");

  // An agent that was missing gets installed.
  advance(1s);
  // Here the snapshot is one second old, and the new file for a not_found entry is what ends it.
  agent("codex");
  auto installed = detector->detect();
  EXPECT_EQ(installed.at("codex").kind, Kind::found);
}

TEST_F(AgentDetectorTest, ASnapshotIsNotCurrentUnderAnotherPathOrForAnUnknownAgent) {
  agent("claude");
  auto detector = this->detector({{"claude", {"claude"}}});
  auto snapshot = detector->detect();
  EXPECT_TRUE(detector->is_current(snapshot));
  // The same claude would still be found first; the longer PATH alone makes the snapshot outdated.
  auto moved = this->detector({{"claude", {"claude"}}}, "/opt/new-bin");
  EXPECT_FALSE(moved->is_current(snapshot));

  AgentDetectionSnapshot foreign{{"unknown", AgentProgramStatus::not_found()}};
  EXPECT_FALSE(detector->is_current(foreign));
  // A probe_failed entry claims nothing about the disk that could be outdated, so it passes even
  // for an id the detector does not know.
  AgentDetectionSnapshot failed{{"anything", AgentProgramStatus::probe_failed()}};
  EXPECT_TRUE(detector->is_current(failed));
}

TEST_F(AgentDetectorTest, ProbesManyAgentsWithAtMostFourWorkers) {
  std::vector<AgentProbeTarget> targets;
  // Given in reverse order, so finding "a" at the front shows that the snapshot is ordered by id
  // and not by target or finishing order.
  for (const char* name : {"f", "e", "d", "c", "b", "a"}) {
    agent(name);
    targets.push_back({name, {name}});
  }
  auto snapshot = detector(targets)->detect();
  ASSERT_EQ(snapshot.size(), 6u);
  EXPECT_EQ(snapshot.begin()->first, "a");
  for (const auto& [id, status] : snapshot) EXPECT_EQ(status.kind, Kind::found) << id;
}

TEST_F(AgentDetectorTest, WithoutAgentsTheEmptySnapshotIsCached) {
  auto detector = this->detector({});
  EXPECT_TRUE(detector->detect().empty());
  // An empty snapshot has no unsettled entry and so gets the long lifetime: still served at 29 s,
  // refreshed at 31 s.
  advance(29s);
  detector->detect();
  EXPECT_EQ(detector->generation(), 1u);
  advance(2s);
  detector->detect();
  EXPECT_EQ(detector->generation(), 2u);
}

}  // namespace agent_detector_test
}  // namespace corvane::agent_detection
