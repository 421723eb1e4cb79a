/*
 * Reads subagent capability and plan records from JSON, and builds the JSON request text for a
 * subagent plan. Each read_json fills a local record and moves it into the caller's object only
 * after the whole record has been read, so a failed read leaves the target as it was. The request
 * is built from the inside out: skill bindings go into a definition, and the definition goes into
 * the request next to the home path. A path with invalid UTF-8 at any of these levels ends the
 * build with a message, and no partial text is returned.
 */
#include "corvane/extension_runtime/contracts/native_subagent.hpp"

#include "corvane/base/utf8.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/write.hpp"

namespace corvane::extension_runtime {
namespace {

constexpr std::string_view k_invalid_path = "path contains invalid UTF-8 characters";

// JSON text has to be valid UTF-8, but a POSIX path may hold other bytes, so the native bytes are
// checked before they become a string value. The path is passed on byte for byte, with no
// normalisation.
base::MessageResult<json::Value> path_value(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!base::is_valid_utf8(text)) return std::unexpected(std::string(k_invalid_path));
  return json::Value(text);
}

}  // namespace

json::Status read_json(json::Reader& reader, SubagentCapability& out) {
  SubagentCapability capability;
  CORVANE_TRY(json::RecordReader("SubagentCapability")
                  .required("supported", capability.supported)
                  .required("mechanism", capability.mechanism)
                  .required("reload", capability.reload)
                  .optional("emptyPromptMinimumVersion", capability.empty_prompt_minimum_version)
                  .read(reader));
  out = std::move(capability);
  return {};
}

json::Status read_json(json::Reader& reader, NativeSubagentPlan& out) {
  NativeSubagentPlan plan;
  CORVANE_TRY(json::RecordReader("NativeSubagentPlan")
                  .required("agentId", plan.agent_id)
                  .required("homePath", plan.home_path)
                  .required("files", plan.files)
                  .required("diagnostics", plan.diagnostics)
                  .read(reader));
  out = std::move(plan);
  return {};
}

json::Result<SubagentCapability> deserialize_subagent_capability(std::string_view text) {
  return json::read_stored_record<SubagentCapability>(text);
}

json::Result<NativeSubagentPlan> deserialize_native_subagent_plan(std::string_view text) {
  return json::read_stored_record<NativeSubagentPlan>(text);
}

base::MessageResult<json::Value> serialize_native_skill_binding(const NativeSkillBinding& binding) {
  json::Object object;
  object.push_back("name", binding.name);
  object.push_back("path", CORVANE_TRY(path_value(binding.path)));
  return json::Value(std::move(object));
}

base::MessageResult<json::Value> serialize_native_subagent_definition(
    const NativeSubagentDefinition& definition) {
  // Skills keep the order they have in the definition, and the first binding that fails ends the
  // whole definition. With no skills the member is still written, as an empty array.
  json::Array skills;
  for (const auto& binding : definition.skills) {
    skills.push_back(CORVANE_TRY(serialize_native_skill_binding(binding)));
  }
  json::Object object;
  object.push_back("id", definition.id);
  object.push_back("name", definition.name);
  object.push_back("description", definition.description);
  object.push_back("rolePrompt", definition.role_prompt);
  object.push_back("skills", json::Value(std::move(skills)));
  return json::Value(std::move(object));
}

base::MessageResult<std::string> subagent_plan_request(const NativeSubagentDefinition& definition,
                                                       const std::filesystem::path& home) {
  json::Object request;
  request.push_back("definition", CORVANE_TRY(serialize_native_subagent_definition(definition)));
  request.push_back("home", CORVANE_TRY(path_value(home)));
  // The extension reads a value tree: every object's members in byte order of their names.
  return json::to_compact_string(json::Value(std::move(request)), json::KeyOrder::sorted);
}

}  // namespace corvane::extension_runtime
