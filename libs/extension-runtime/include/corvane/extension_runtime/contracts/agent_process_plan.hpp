// The agent extension's answers about running its program: the process plan (also the optional
// safety probe), the files it places, the verdict on a probe and the parsed invocation result.
// Decoders take the whole answer text and are pure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/base/agent_invocation.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

// The readers stand in the records' own namespace, where the JSON readers look for them.
namespace corvane::base {

json::Status read_json(json::Reader& reader, AgentProcessFile& out);
json::Status read_json(json::Reader& reader, AgentProcessPlan& out);
json::Status read_json(json::Reader& reader, AgentInvocationResult& out);

}  // namespace corvane::base

namespace corvane::extension_runtime {

json::Result<base::AgentProcessPlan> deserialize_agent_process_plan(std::string_view text);
json::Result<base::AgentProcessFile> deserialize_agent_process_file(std::string_view text);
json::Result<base::AgentInvocationResult> deserialize_agent_invocation_result(
    std::string_view text);
// The safety-probe answer: null (no probe) or a plan.
json::Result<std::optional<base::AgentProcessPlan>> deserialize_safety_probe_answer(
    std::string_view text);
// The verify-safety-probe answer: a bare JSON boolean.
json::Result<bool> deserialize_safety_probe_verdict(std::string_view text);

}  // namespace corvane::extension_runtime
