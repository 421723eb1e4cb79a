// The agent extension's answers about its invocation surface (descriptor, compatibility probe,
// reserved arguments) and the configured command-line argument record. Pure decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/agent_invocation.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

// The readers stand in the records' own namespace, where the JSON readers look for them.
namespace corvane::base {

json::Status read_json(json::Reader& reader, AgentOutputFormat& out);
json::Status read_json(json::Reader& reader, AgentInvocationDescriptor& out);
json::Status read_json(json::Reader& reader, AgentInvocationCompatibility& out);
json::Status read_json(json::Reader& reader, AgentCliArgument& out);
// {"flag":..} or {"flag":..,"value":..}; an absent value is left out, never null.
json::Status write_json(std::string& out, const AgentCliArgument& argument);

}  // namespace corvane::base

namespace corvane::extension_runtime {

json::Result<base::AgentInvocationDescriptor> deserialize_agent_invocation_descriptor(
    std::string_view text);
json::Result<base::AgentInvocationCompatibility> deserialize_agent_invocation_compatibility(
    std::string_view text);
json::Result<std::set<std::string>> deserialize_reserved_arguments(std::string_view text);
// The cli-candidates answer: an array of program names in answer order.
json::Result<std::vector<std::string>> deserialize_cli_candidates(std::string_view text);

}  // namespace corvane::extension_runtime
