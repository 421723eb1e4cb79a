// The agent extension's answers about its invocation surface (descriptor, compatibility probe,
// reserved arguments) and the configured command-line argument record. Pure decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::extension_runtime {

enum class AgentOutputFormat : std::uint8_t { text = 0, json = 1 };

struct AgentInvocationDescriptor {
  std::string agent_id;
  std::string display_name;
  bool available = false;
  std::optional<std::string> unavailable_reason;
  std::vector<AgentOutputFormat> supported_output_formats;

  friend bool operator==(const AgentInvocationDescriptor&,
                         const AgentInvocationDescriptor&) = default;
};

struct AgentInvocationCompatibility {
  std::vector<std::string> probe_arguments;
  std::vector<std::string> required_probe_fragments;
  std::vector<std::string> optional_probe_fragments;

  friend bool operator==(const AgentInvocationCompatibility&,
                         const AgentInvocationCompatibility&) = default;
};

struct AgentCliArgument {
  std::string flag;
  std::optional<std::string> value;

  friend bool operator==(const AgentCliArgument&, const AgentCliArgument&) = default;
};

json::Status read_json(json::Reader& reader, AgentOutputFormat& out);
json::Status read_json(json::Reader& reader, AgentInvocationDescriptor& out);
json::Status read_json(json::Reader& reader, AgentInvocationCompatibility& out);
json::Status read_json(json::Reader& reader, AgentCliArgument& out);
// {"flag":..} or {"flag":..,"value":..}; an absent value is left out, never null.
json::Status write_json(std::string& out, const AgentCliArgument& argument);

json::Result<AgentInvocationDescriptor> deserialize_agent_invocation_descriptor(
    std::string_view text);
json::Result<AgentInvocationCompatibility> deserialize_agent_invocation_compatibility(
    std::string_view text);
json::Result<std::set<std::string>> deserialize_reserved_arguments(std::string_view text);
// The cli-candidates answer: an array of program names in answer order.
json::Result<std::vector<std::string>> deserialize_cli_candidates(std::string_view text);

}  // namespace corvane::extension_runtime
