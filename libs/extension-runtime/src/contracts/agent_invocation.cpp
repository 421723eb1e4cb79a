/*
 * Turns stored JSON text about agents and their command lines into typed records, and writes a
 * command-line argument back out. The read_json overloads map the keys of a record to its fields,
 * and the deserialize functions pass a whole text to read_stored_record with the wanted type.
 * Records are built in a local and moved to the caller's object after the read, so a failed read
 * leaves that object as it was.
 */
#include "corvane/extension_runtime/contracts/agent_invocation.hpp"

#include <array>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::base {
namespace {

// The spelling comes from agent_output_format_text and is not repeated here. A new format needs
// its own row and a larger array size before read_json can recognise it.
constexpr std::array<json::EnumName<AgentOutputFormat>, 2> k_formats = {{
    {agent_output_format_text(AgentOutputFormat::text), AgentOutputFormat::text},
    {agent_output_format_text(AgentOutputFormat::json), AgentOutputFormat::json},
}};

}  // namespace

json::Status read_json(json::Reader& reader, AgentOutputFormat& out) {
  return json::read_enum(reader, out,
                         std::span<const json::EnumName<AgentOutputFormat>>(k_formats));
}

json::Status read_json(json::Reader& reader, AgentInvocationDescriptor& out) {
  AgentInvocationDescriptor d;
  CORVANE_TRY(json::RecordReader("AgentInvocationDescriptor")
                  .required("agentId", d.agent_id)
                  .required("displayName", d.display_name)
                  .required("available", d.available)
                  .optional("unavailableReason", d.unavailable_reason)
                  .required("supportedOutputFormats", d.supported_output_formats)
                  .read(reader));
  out = std::move(d);
  return {};
}

json::Status read_json(json::Reader& reader, AgentInvocationCompatibility& out) {
  AgentInvocationCompatibility c;
  CORVANE_TRY(json::RecordReader("AgentInvocationCompatibility")
                  .required("probeArguments", c.probe_arguments)
                  .required("requiredProbeFragments", c.required_probe_fragments)
                  .required("optionalProbeFragments", c.optional_probe_fragments)
                  .read(reader));
  out = std::move(c);
  return {};
}

// A missing "value" is accepted, which matches write_json below: it leaves the key out for a bare
// flag.
json::Status read_json(json::Reader& reader, AgentCliArgument& out) {
  AgentCliArgument a;
  CORVANE_TRY(json::RecordReader("AgentCliArgument")
                  .required("flag", a.flag)
                  .optional_defaulted("value", a.value)
                  .read(reader));
  out = std::move(a);
  return {};
}

// A bare flag becomes {"flag":"--x"}. The test is for presence, so an empty value that is present
// is still written and stays distinct from none.
json::Status write_json(std::string& out, const AgentCliArgument& argument) {
  json::ObjectWriter writer(out);
  writer.field("flag", argument.flag);
  if (argument.value) writer.field("value", *argument.value);
  return writer.finish();
}

}  // namespace corvane::base

namespace corvane::extension_runtime {

using base::AgentInvocationCompatibility;
using base::AgentInvocationDescriptor;

json::Result<AgentInvocationDescriptor> deserialize_agent_invocation_descriptor(
    std::string_view text) {
  return json::read_stored_record<AgentInvocationDescriptor>(text);
}

json::Result<AgentInvocationCompatibility> deserialize_agent_invocation_compatibility(
    std::string_view text) {
  return json::read_stored_record<AgentInvocationCompatibility>(text);
}

// The result is a set, so callers get the arguments sorted and cannot rely on their stored order.
json::Result<std::set<std::string>> deserialize_reserved_arguments(std::string_view text) {
  return json::read_stored_record<std::set<std::string>>(text);
}

// A vector keeps the candidates in their stored order, which a set would lose.
json::Result<std::vector<std::string>> deserialize_cli_candidates(std::string_view text) {
  return json::read_stored_record<std::vector<std::string>>(text);
}

}  // namespace corvane::extension_runtime
