// The stored records of subagent installations and their changes.
//
// SubagentInstallation is stored alone in `subagent_installations.configuration_json`
// (camelCase keys "subagentId", "agentId", "revision", "homePath", "files", all required).
// SubagentsState ("subagents", "installations"), SubagentChange and SubagentInstallationChange
// ("before", "after", each an optional record, null or absent is none, both always written) travel
// inside the subagent configuration and account import journals. Every record skips unknown keys.
// The installation types are those of the subagent contracts, named qualified because the
// import planning of this module has record types of the same names. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/records/native_config_content.hpp"
#include "corvane/persistence/records/subagent.hpp"

namespace corvane::persistence {

// The whole stored subagent state, in the store's load order: subagents by normalized name then
// id, installations by subagent id then agent id. Equality is order-sensitive on purpose.
struct SubagentsState {
  std::vector<Subagent> subagents;
  std::vector<content_contracts::SubagentInstallation> installations;

  friend bool operator==(const SubagentsState&, const SubagentsState&) = default;
};

// One definition before and after a change: no `before` creates the subagent, no `after`
// deletes it; both absent is an invalid change that the store refuses when applying it.
struct SubagentChange {
  std::optional<Subagent> before;
  std::optional<Subagent> after;

  friend bool operator==(const SubagentChange&, const SubagentChange&) = default;
};

json::Status read_subagent_installation(json::Reader& reader,
                                        content_contracts::SubagentInstallation& out);
json::Status write_subagent_installation(
    std::string& out, const content_contracts::SubagentInstallation& installation);
json::Status read_installation_change(json::Reader& reader,
                                      content_contracts::SubagentInstallationChange& out);
json::Status write_installation_change(std::string& out,
                                       const content_contracts::SubagentInstallationChange& change);

json::Status read_json(json::Reader& reader, SubagentsState& out);
json::Status write_json(std::string& out, const SubagentsState& state);
json::Status read_json(json::Reader& reader, SubagentChange& out);
json::Status write_json(std::string& out, const SubagentChange& change);

json::Result<std::optional<content_contracts::SubagentInstallation>>
deserialize_optional_subagent_installation(json::Reader& reader);

}  // namespace corvane::persistence

namespace corvane::json {

template <>
struct Decode<content_contracts::SubagentInstallation> {
  static Status read(Reader& reader, content_contracts::SubagentInstallation& out) {
    return persistence::read_subagent_installation(reader, out);
  }
};
template <>
struct Encode<content_contracts::SubagentInstallation> {
  static Status write(std::string& out, const content_contracts::SubagentInstallation& value) {
    return persistence::write_subagent_installation(out, value);
  }
};
template <>
struct Decode<content_contracts::SubagentInstallationChange> {
  static Status read(Reader& reader, content_contracts::SubagentInstallationChange& out) {
    return persistence::read_installation_change(reader, out);
  }
};
template <>
struct Encode<content_contracts::SubagentInstallationChange> {
  static Status write(std::string& out,
                      const content_contracts::SubagentInstallationChange& value) {
    return persistence::write_installation_change(out, value);
  }
};

}  // namespace corvane::json
