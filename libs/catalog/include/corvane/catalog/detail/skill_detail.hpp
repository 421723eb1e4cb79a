// One library skill's detail: its description, its state in every detected agent, its source
// status, its recorded versions (which need Git), whether its stored content still has its
// hash, and the agent originals kept for it. Read-only; the first failing read fails the
// detail, except that a missing or failing Git only makes the versions unavailable.
//
// Blocking; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/catalog/applications/application_records.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/records/content_source_snapshot.hpp"

namespace corvane::catalog {

using lifecycle::originals::AgentOriginalSummary;
using persistence::ContentSourceSnapshot;

inline constexpr std::string_view k_git_unavailable = "git_unavailable";
inline constexpr std::string_view k_git_capability_unavailable = "Git capability is unavailable";

// One recorded version; `current` only for the newest one, and only while it has the skill's
// artifact hash.
struct ContentVersion {
  persistence::PreparedContentVersion recorded;
  bool current = false;
  friend bool operator==(const ContentVersion&, const ContentVersion&) = default;
};

struct SkillVersions {
  struct Available {
    // Newest first.
    std::vector<ContentVersion> versions;
    friend bool operator==(const Available&, const Available&) = default;
  };
  struct Unavailable {
    std::string code;
    std::string message;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  std::variant<Available, Unavailable> value;
  friend bool operator==(const SkillVersions&, const SkillVersions&) = default;
};

enum class ContentHealth { ready, modified, missing };
// "ready", "modified", "missing".
std::string_view content_health_text(ContentHealth health);

struct SkillDetail {
  ContentSourceSnapshot source;
  std::string id;
  std::string name;
  std::string artifact_hash;
  // One line per detected agent, in agent order.
  std::vector<AgentApplicationPlan> applications;
  // Newest first.
  std::vector<AgentOriginalSummary> original_contents;
  std::optional<std::string> description;
  // The stored SKILL.md (its text, cut like a comparison's side, and whether its front matter
  // can be read); none when the stored content cannot be read, which the health says.
  std::optional<content_contracts::ContentSummary> document;
  SkillVersions versions;
  ContentHealth content_health = ContentHealth::ready;
};

// SkillNotFound before anything else is read when no skill has the id.
ActionResult<SkillDetail> build_skill_detail(const SkillActionService& service,
                                             const std::string& center_id);

// The stored source check, else "unchecked" with the origin's source id and name, else
// "no_source".
ActionResult<ContentSourceSnapshot> read_source_snapshot(const lifecycle::CatalogPort& catalog,
                                                         const std::string& center_id);

}  // namespace corvane::catalog
