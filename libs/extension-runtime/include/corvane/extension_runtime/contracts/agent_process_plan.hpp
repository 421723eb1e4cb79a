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

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::extension_runtime {

struct AgentProcessFile {
  std::filesystem::path relative_path;
  std::vector<std::uint8_t> contents;

  friend bool operator==(const AgentProcessFile&, const AgentProcessFile&) = default;
};

struct AgentProcessPlan {
  std::filesystem::path program;
  std::filesystem::path current_directory;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> removed_environment;
  std::optional<std::vector<std::uint8_t>> stdin_bytes;
  std::vector<AgentProcessFile> files;

  friend bool operator==(const AgentProcessPlan&, const AgentProcessPlan&) = default;
};

struct AgentInvocationResult {
  std::string request_id;
  std::string agent_id;
  std::string text;
  std::optional<std::string> diagnostic_code;

  friend bool operator==(const AgentInvocationResult&, const AgentInvocationResult&) = default;
};

json::Status read_json(json::Reader& reader, AgentProcessFile& out);
json::Status read_json(json::Reader& reader, AgentProcessPlan& out);
json::Status read_json(json::Reader& reader, AgentInvocationResult& out);

json::Result<AgentProcessPlan> deserialize_agent_process_plan(std::string_view text);
json::Result<AgentProcessFile> deserialize_agent_process_file(std::string_view text);
json::Result<AgentInvocationResult> deserialize_agent_invocation_result(std::string_view text);
// The safety-probe answer: null (no probe) or a plan.
json::Result<std::optional<AgentProcessPlan>> deserialize_safety_probe_answer(
    std::string_view text);
// The verify-safety-probe answer: a bare JSON boolean.
json::Result<bool> deserialize_safety_probe_verdict(std::string_view text);

}  // namespace corvane::extension_runtime
