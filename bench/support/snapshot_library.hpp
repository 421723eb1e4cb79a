// The library the snapshot benchmarks run on: `skills` library skills of 10 files of 1-16 KiB
// each (every third executable, in three folders) published in a store's content and recorded
// in its rows with one local source whose candidates are their origins, plus the substitutes
// for what that library does not use (source exporters, agents). Benchmarks only; built into
// each benchmark that includes it.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/lifecycle/imports/agent_set.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/snapshot/snapshot_capture.hpp"

namespace corvane::bench {

// Every source of the bench library has its configuration stored.
class NoExporter final : public persistence::SourceConfigurationExporter {
 public:
  // Fails the same way for every source, so a caller that does reach it gets an error rather than
  // a made-up configuration.
  std::expected<content_contracts::SourceObject, content_contracts::SourceProviderError>
  export_source_configuration(std::string_view, const persistence::SavedSource&) override {
    return std::unexpected(content_contracts::SourceProviderError::make("unused", "unused", false));
  }
};

// A device without agents: the bench library applies no skill.
class NoAgents final : public lifecycle::AgentSet {
 public:
  explicit NoAgents(std::filesystem::path home) : home_(std::move(home)) {}
  // The reference points into this object, so it is valid only while the object lives.
  const std::filesystem::path& home() const override { return home_; }
  std::vector<std::filesystem::path> agent_roots() const override { return {}; }
  // Consistent with the empty roots above: whichever agent is named, the answer is an error, not
  // an empty plan.
  lifecycle::AgentSetResult<persistence::AgentEntryPlan> agent_skill_target(
      std::string_view, std::string_view, const std::filesystem::path&) const override {
    return std::unexpected(lifecycle::AgentSetError{"agent_unavailable", "none"});
  }
  // The set is fixed at empty, so it cannot change between two looks at it.
  bool agents_unchanged() const override { return true; }
  bool is_agent_available(std::string_view) const override { return false; }
  lifecycle::AgentSetResult<lifecycle::NativeSubagentPlan> agent_subagent_plan(
      std::string_view, const lifecycle::NativeSubagentDefinition&) const override {
    return std::unexpected(lifecycle::AgentSetError{"agent_unavailable", "none"});
  }

 private:
  std::filesystem::path home_;
};

// Built from the skill number alone, with no randomness, so the same number gives the same bytes
// in every run and results stay comparable.
inline content_contracts::ContentBundle bench_skill_bundle(int skill) {
  content_contracts::ContentBundle bundle;
  bundle.origin = "bench";
  bundle.name = fmt::format("skill-{:04}", skill);
  bundle.directories = {"docs", "docs/reference", "scripts"};
  bundle.files.push_back(
      {"SKILL.md",
       fmt::format("---\nname: {}\ndescription: Bench skill {}\n---\nBody.\n", bundle.name, skill),
       false});
  // Nine files beside SKILL.md make the ten. Files 3, 6 and 9 go to scripts, 1, 4 and 7 to docs,
  // and 2, 5 and 8 to docs/reference.
  for (int i = 1; i < 10; ++i) {
    const char* folder = i % 3 == 0 ? "scripts" : (i % 3 == 1 ? "docs" : "docs/reference");
    // The remainder spreads the sizes over 1024 to 16383 bytes. Skill 0, file 1 gives 7919 + 1024
    // = 8943; file 2 gives 15838 % 15360 + 1024 = 1502.
    const std::size_t size = 1024 + static_cast<std::size_t>(((skill * 10 + i) * 7919) % 15360);
    const std::string line = fmt::format("skill {} file {}: some representative text.\n", skill, i);
    // Only whole lines are appended, so a file can end up to one line less a byte above its size:
    // 8943 becomes 213 lines of 42 bytes, 8946.
    std::string bytes;
    while (bytes.size() < size) bytes += line;
    // The last value uses the same test that picks scripts, so the executable files are exactly
    // the ones in that folder.
    bundle.files.push_back(
        {fmt::format("{}/file-{}.txt", folder, i), std::move(bytes), i % 3 == 0});
  }
  return bundle;
}

// The library's rows and artifacts; the total content bytes.
inline base::MessageResult<std::uint64_t> build_bench_library(const persistence::StateStore& store,
                                                              int skills) {
  std::uint64_t bytes = 0;
  std::vector<std::string> hashes;
  for (int skill = 0; skill < skills; ++skill) {
    const auto bundle = bench_skill_bundle(skill);
    for (const auto& file : bundle.files) bytes += file.bytes.size();
    // Staging and publishing skip the flush for each skill; the single flush after the loop covers
    // them all. The staging name carries the skill number, so no two skills share one.
    auto staged = persistence::stage_artifact_unflushed(store.content_root(),
                                                        fmt::format("bench-{}", skill), bundle);
    if (!staged) return std::unexpected(staged.error().message());
    if (auto done = persistence::publish_staged_artifact_unflushed(store.content_root(), *staged);
        !done) {
      return std::unexpected(done.error().message());
    }
    // Pushed once per skill in loop order, so the index is the skill number; the centers rows
    // below rely on that.
    hashes.push_back(staged->artifact_hash);
  }
  // Must stay ahead of the transaction: the rows record artifact hashes, and the content they
  // refer to should be flushed before they are committed.
  if (!persistence::flush_content_root(store.content_root())) {
    return std::unexpected(std::string("flush failed"));
  }
  // One transaction holds all the rows, so the library costs one commit however many skills it
  // has.
  auto written = persistence::with_immediate_transaction<persistence::StateStoreFamily>(
      store.database(), [&](persistence::Connection& c) -> persistence::StoreResult<int> {
        CORVANE_TRY(persistence::store_result(c.execute(
            "INSERT INTO sources VALUES('source-1', 'local-directory', '/home/u/skills', "
            "'Skills', '/home/u/skills', 'r1', '{}', '{}', "
            "'{\"configurationVersion\":1,\"locator\":{\"type\":\"homeRelative\",\"path\":"
            "\"skills\"},\"configuration\":{}}', 'ready', NULL, NULL, 1)")));
        for (int skill = 0; skill < skills; ++skill) {
          // Must be the same format as the bundle's name, or the rows would name skills other than
          // those published. Skill 7 gives skill-0007, item-skill-0007 and center-skill-0007.
          const std::string name = fmt::format("skill-{:04}", skill);
          const std::string item = "item-" + name;
          const std::string center = "center-" + name;
          CORVANE_TRY(persistence::store_result(c.execute(
              "INSERT INTO items VALUES(?1, 'source-1', 'skill', ?2, ?2, NULL, 'h', '{}', 1)", item,
              name)));
          CORVANE_TRY(persistence::store_result(
              c.execute("INSERT INTO decisions VALUES(?1, 'managed')", item)));
          CORVANE_TRY(persistence::store_result(
              c.execute("INSERT INTO centers VALUES(?1, 'skill', ?2, ?2, ?3)", center, name,
                        hashes[static_cast<std::size_t>(skill)])));
          // Comes last because it links the center to the item, both inserted just above.
          CORVANE_TRY(persistence::store_result(
              c.execute("INSERT INTO origins VALUES(?1, ?2)", center, item)));
        }
        // The value is a filler; only success or failure is looked at afterwards.
        return 0;
      });
  if (!written) return std::unexpected(written.error().text());
  return bytes;
}

}  // namespace corvane::bench
