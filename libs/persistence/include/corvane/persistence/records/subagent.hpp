// Subagent: the stored form of one subagent definition inside the subagent configuration
// journal. camelCase keys "id", "name", "description", "rolePrompt", "revision" (u64) and
// "members", all required in both forms; unknown keys skipped. A member
// (SubagentSkillReference) has the single key "nameKey" and refuses any other. Values are not
// checked beyond their kinds: the rules of definitions belong to the subagents service.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {

using content_contracts::Subagent;
using content_contracts::SubagentSkillReference;

json::Status read_skill_reference(json::Reader& reader, SubagentSkillReference& out);
json::Status write_skill_reference(std::string& out, const SubagentSkillReference& reference);
json::Status read_subagent(json::Reader& reader, Subagent& out);
json::Status write_subagent(std::string& out, const Subagent& subagent);

json::Result<std::optional<Subagent>> deserialize_optional_subagent(json::Reader& reader);
json::Result<std::vector<Subagent>> deserialize_subagent_list(json::Reader& reader);
json::Result<std::vector<SubagentSkillReference>> deserialize_skill_reference_list(
    json::Reader& reader);

}  // namespace corvane::persistence

namespace corvane::json {

template <>
struct Decode<content_contracts::SubagentSkillReference> {
  static Status read(Reader& reader, content_contracts::SubagentSkillReference& out) {
    return persistence::read_skill_reference(reader, out);
  }
};
template <>
struct Encode<content_contracts::SubagentSkillReference> {
  static Status write(std::string& out, const content_contracts::SubagentSkillReference& value) {
    return persistence::write_skill_reference(out, value);
  }
};
template <>
struct Decode<content_contracts::Subagent> {
  static Status read(Reader& reader, content_contracts::Subagent& out) {
    return persistence::read_subagent(reader, out);
  }
};
template <>
struct Encode<content_contracts::Subagent> {
  static Status write(std::string& out, const content_contracts::Subagent& value) {
    return persistence::write_subagent(out, value);
  }
};

}  // namespace corvane::json
