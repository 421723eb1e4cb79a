/*
 * Reads stored process plans, their files, invocation results and safety-probe replies from JSON
 * text. A plan nests its files, so the AgentProcessFile overload describes both an element of a
 * plan and a file stored alone. The record overloads fill a local and assign it to the caller's
 * object as their last step, so a partly read record is not handed over.
 */
#include "corvane/extension_runtime/contracts/agent_process_plan.hpp"

#include "corvane/json/record.hpp"

namespace corvane::base {

json::Status read_json(json::Reader& reader, AgentProcessFile& out) {
  AgentProcessFile file;
  CORVANE_TRY(json::RecordReader("AgentProcessFile")
                  .required("relativePath", file.relative_path)
                  .required("contents", file.contents)
                  .read(reader));
  out = std::move(file);
  return {};
}

json::Status read_json(json::Reader& reader, AgentProcessPlan& out) {
  AgentProcessPlan plan;
  // Only "stdin" may be left out. A plan with no arguments, environment changes or files must
  // still carry those keys with empty values.
  CORVANE_TRY(json::RecordReader("AgentProcessPlan")
                  .required("program", plan.program)
                  .required("currentDirectory", plan.current_directory)
                  .required("arguments", plan.arguments)
                  .required("environment", plan.environment)
                  .required("removedEnvironment", plan.removed_environment)
                  .optional("stdin", plan.stdin_bytes)
                  .required("files", plan.files)
                  .read(reader));
  out = std::move(plan);
  return {};
}

json::Status read_json(json::Reader& reader, AgentInvocationResult& out) {
  AgentInvocationResult result;
  CORVANE_TRY(json::RecordReader("AgentInvocationResult")
                  .required("requestId", result.request_id)
                  .required("agentId", result.agent_id)
                  .required("text", result.text)
                  .optional("diagnosticCode", result.diagnostic_code)
                  .read(reader));
  out = std::move(result);
  return {};
}

}  // namespace corvane::base

namespace corvane::extension_runtime {

using base::AgentInvocationResult;
using base::AgentProcessFile;
using base::AgentProcessPlan;

json::Result<AgentProcessPlan> deserialize_agent_process_plan(std::string_view text) {
  return json::read_stored_record<AgentProcessPlan>(text);
}

json::Result<AgentProcessFile> deserialize_agent_process_file(std::string_view text) {
  return json::read_stored_record<AgentProcessFile>(text);
}

json::Result<AgentInvocationResult> deserialize_agent_invocation_result(std::string_view text) {
  return json::read_stored_record<AgentInvocationResult>(text);
}

// Three outcomes stay apart here: text that fails to decode is an error, while a decoded answer
// either holds a plan or holds none.
json::Result<std::optional<AgentProcessPlan>> deserialize_safety_probe_answer(
    std::string_view text) {
  return json::read_stored_record<std::optional<AgentProcessPlan>>(text);
}

// The verdict sits inside the Result, so a caller must look at both: a decoded false is not the
// same as a failed decode.
json::Result<bool> deserialize_safety_probe_verdict(std::string_view text) {
  return json::read_stored_record<bool>(text);
}

}  // namespace corvane::extension_runtime
