// The errors of the domain services as the runtime's service error wraps them: the state store,
// the extension registry, the skill action service, the discovery service's source management,
// candidate decisions and agent text jobs, and the settings service bring their own error values,
// named here for the service error.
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
#include "corvane/discovery/errors/discovery_error.hpp"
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

// The error of the candidate decisions, the decision preview and the same-name conflicts.
using discovery::DiscoveryError;

using settings::SettingsErrorKind;

// The agent text jobs' error: "translation_candidate_not_found", …, "translation_storage_failed".
using discovery::DescriptionJobError;

}  // namespace corvane::bootstrap
