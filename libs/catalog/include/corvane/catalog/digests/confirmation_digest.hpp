// Confirmation digests: what binds a request to the state the user was shown. A record is
// written as compact JSON (no whitespace, members in the order below, absent optionals as null
// unless left out), the bytes are hashed with SHA-256 and the hash is written as 64 lowercase
// hexadecimal digits. The only writer failure is a path that is not valid UTF-8 ("path contains
// invalid UTF-8 characters").
//
// Compact forms:
//   CenterSnapshot           {"id","kind":"skill","name","artifactHash","originItemId"}
//   AgentAvailability        {"state":"available"} or {"state":"unavailable","code","message"}
//   AgentDescriptor          {"id","displayName","displayNameKey","order","availability",
//                             "userSkillsPath","canCreateRoot","icon"} ("icon" left out when
//                             absent)
//   AgentEntryState          {"state","relationExists","reasonCode","actions","entryPath",
//                             "contentRelation"} ("contentRelation" left out when absent)
//   SkillApplicationTarget   {"kind":"all_detected"} or {"kind":"agent","agentId"}
//   SkillApplicationRequest  {"centerId","target","command","revision","requestId"}
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/base/sha256.hpp"
#include "corvane/catalog/applications/application_records.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/json/error.hpp"

namespace corvane::catalog {

json::Status write_compact(std::string& out, const CenterSnapshot& center);
json::Status write_compact(std::string& out, const AgentAvailability& availability);
json::Status write_compact(std::string& out, const AgentDescriptor& agent);
json::Status write_compact(std::string& out, const AgentEntryState& state);
json::Status write_compact(std::string& out, const SkillApplicationTarget& target);
json::Status write_compact(std::string& out, const SkillApplicationRequest& request);

// An array of two-element arrays, the descriptor first, in list order.
json::Status write_agent_state_pairs(std::string& out, const AgentStatePairs& pairs);

base::Sha256Digest sha256_of_buffer(std::string buffer);

// The digest of compact JSON text: SHA-256 as 64 lowercase hexadecimal digits.
std::string digest_of_compact_json(std::string buffer);

// The summary of a skill over its (agent, entry state) pairs: none for an empty list. Its
// revision is the digest of [skill, pairs]; the order of the pairs is part of it.
ActionResult<std::optional<ApplicationSummary>> summarize_skill_application(
    const CenterSnapshot& center, const AgentStatePairs& pairs);

// The revision of one agent's line: the digest of [skill, [[agent, state]]], equal to the
// summary's revision over that one pair.
ActionResult<std::string> agent_application_revision(const CenterSnapshot& center,
                                                     const AgentDescriptor& agent,
                                                     const AgentEntryState& state);

// The request's fingerprint; every member takes part, the request id included.
ActionResult<std::string> application_request_digest(const SkillApplicationRequest& request);

}  // namespace corvane::catalog
