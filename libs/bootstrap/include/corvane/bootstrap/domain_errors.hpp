// The errors of the domain services as the runtime's service error wraps them. The state store,
// the extension registry, the skill action service, the discovery service's source management,
// its agent text jobs and the settings service bring their own error values (named here for the
// service error); the shape below stands for what has no module of its own yet: the candidate
// decisions of discovery. It holds the kind that decides its public code and the data that the
// public form reports (blocked agents, batch progress, a name conflict).
//
// Plain values, safe to copy and move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/bootstrap/source_provider_error.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/content_contracts/library_error.hpp"
#include "corvane/discovery/errors/source_lifecycle_error.hpp"
#include "corvane/discovery/text_jobs/description_job_error.hpp"
#include "corvane/extension_runtime/registry/extension_error.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/settings/preferences/settings_error.hpp"

namespace corvane::bootstrap {

using catalog::SkillsActionError;
using content_contracts::LibraryError;
using extension_runtime::ExtensionError;
using persistence::StateStoreError;

// The error of source management in the discovery service, and that error with the source
// operation it ended.
using discovery::SourceLifecycleError;
using discovery::SourceOperationFailure;

// A library Skill as a name conflict reports it.
struct CenterSnapshot {
  std::string id{};
  std::string kind{};
  std::string name{};
  std::string artifact_hash{};
  std::optional<std::string> origin_item_id{};

  friend bool operator==(const CenterSnapshot&, const CenterSnapshot&) = default;
};

struct DiscoveryError {
  enum class Kind {
    AgentExtensionsInactive,
    ConfirmationRequired,
    PreviewStale,
    Coded,
    SkillNameConflict,
    OperationFailed,
  };
  Kind kind = Kind::Coded;
  std::vector<std::string> agent_ids{};
  // Coded: its code.
  std::string code{};
  // SkillNameConflict.
  std::string item_id{};
  std::string candidate_name{};
  std::string candidate_hash{};
  CenterSnapshot existing{};
  std::optional<std::string> relation{};
  // OperationFailed.
  std::string failed_item_id{};
  std::vector<std::string> completed_item_ids{};
  std::vector<std::string> not_started_item_ids{};

  friend bool operator==(const DiscoveryError&, const DiscoveryError&) = default;
};

using settings::SettingsErrorKind;

// The agent text jobs' error: "translation_candidate_not_found", …, "translation_storage_failed".
using discovery::DescriptionJobError;

}  // namespace corvane::bootstrap
