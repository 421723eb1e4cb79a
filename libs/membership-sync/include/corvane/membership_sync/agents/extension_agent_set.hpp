// The agent set of a backup export or snapshot import over the agent extensions: when a set is
// opened, every agent adapter is asked once for its skills-root record (identity, skills folder
// and any problem of the home or root check) and the agent detector for its snapshot of the
// agents' programs; later questions read those records, and only `agents_unchanged` probes
// again. While a set is open its agents' components keep an instance between runs, rewound
// before each to its state after instantiation (an import asks every agent about every skill);
// once the set is closed nothing is kept for it.
//
// An agent is available for an operation when its record exists (ids compared byte for byte),
// has no problem, and its program was found when the set was opened; `is_agent_available` looks
// at the record alone.
//
// Thread-safety: the factory is built once at runtime assembly and shared; it keeps no state of
// its own. A set belongs to one operation on one thread, which may ask `agent_skill_target` from
// several threads at once (the records and the detection never change once the set is open);
// the adapters and the detector it shares may be asked from several threads at once.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/extension_runtime/adapter/agent_providers.hpp"
#include "corvane/extension_runtime/engine/kept_instances.hpp"
#include "corvane/lifecycle/imports/agent_set.hpp"

namespace corvane::membership_sync {

using AgentAdapter = extension_runtime::adapter::AgentContentProvider;
using AgentAdapters = std::vector<std::shared_ptr<const AgentAdapter>>;

class ExtensionAgentSet final : public lifecycle::AgentSet {
 public:
  ExtensionAgentSet(AgentAdapters adapters, std::filesystem::path home,
                    std::shared_ptr<agent_detection::AgentDetector> detector);

  const std::filesystem::path& home() const override { return home_; }
  std::vector<std::filesystem::path> agent_roots() const override;
  lifecycle::AgentSetResult<persistence::AgentEntryPlan> agent_skill_target(
      std::string_view agent_id, std::string_view skill_name,
      const std::filesystem::path& artifact_path) const override;
  bool answers_agents_at_once() const override { return true; }
  bool agents_unchanged() const override;
  bool is_agent_available(std::string_view agent_id) const override;
  lifecycle::AgentSetResult<lifecycle::NativeSubagentPlan> agent_subagent_plan(
      std::string_view agent_id,
      const lifecycle::NativeSubagentDefinition& definition) const override;

  // The records as the set was opened, in adapter order.
  const std::vector<extension_runtime::adapter::AgentDescriptor>& records() const {
    return records_;
  }

 private:
  lifecycle::AgentSetResult<const AgentAdapter*> available_agent(std::string_view agent_id) const;

  // Before the records: the set's first questions already run on kept instances.
  extension_runtime::engine::KeptInstances keep_instances_;
  std::vector<extension_runtime::adapter::AgentDescriptor> records_;
  AgentAdapters adapters_;
  std::filesystem::path home_;
  std::shared_ptr<agent_detection::AgentDetector> detector_;
  agent_detection::AgentDetectionSnapshot detection_;
};

class ExtensionAgentSetFactory final : public lifecycle::AgentSetFactory {
 public:
  // `detector` may be null: then no program counts as found, and every operation that needs an
  // available agent refuses it.
  ExtensionAgentSetFactory(AgentAdapters adapters, std::filesystem::path home,
                           std::shared_ptr<agent_detection::AgentDetector> detector);

  std::unique_ptr<lifecycle::AgentSet> open_agent_set() const override;

 private:
  AgentAdapters adapters_;
  std::filesystem::path home_;
  std::shared_ptr<agent_detection::AgentDetector> detector_;
};

}  // namespace corvane::membership_sync
