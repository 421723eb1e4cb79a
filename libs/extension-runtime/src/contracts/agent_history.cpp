/*
 * Decodes history index records from JSON and, separately, filters candidate project folders down
 * to existing directories in canonical form. The record readers fill a local value and move it out
 * at the end, so a failed read leaves the caller's object as it was. The folder filter works on
 * paths alone and drops unfit ones without reporting an error.
 */
#include "corvane/extension_runtime/contracts/agent_history.hpp"

#include <array>
#include <system_error>

#include "corvane/base/utf8.hpp"
#include "corvane/json/record.hpp"

namespace corvane::extension_runtime {
namespace {

constexpr std::array<json::EnumName<HistoryIndexStatus>, 4> k_statuses = {{
    {"available", HistoryIndexStatus::available},
    {"missing", HistoryIndexStatus::missing},
    {"unreadable", HistoryIndexStatus::unreadable},
    {"incompatible", HistoryIndexStatus::incompatible},
}};

// Folders whose contents are build output, dependencies or repository internals, never a
// project of its own.
constexpr std::array<std::string_view, 9> k_excluded_components = {
    ".git",         "artifacts",    "build",  "coverage", "dist",
    "e2e-evidence", "node_modules", "target", "vendor",
};

// Compares whole components at any depth, with case: "/p/build/x" is excluded, "/p/builder" and
// "/p/Build" are not.
bool has_excluded_component(const std::filesystem::path& path) {
  for (const auto& component : path) {
    const std::string& name = component.native();
    // The excluded names are all ASCII, so a component that is not valid UTF-8 could not equal one
    // of them; skipping it loses nothing.
    if (!base::is_valid_utf8(name)) continue;
    for (std::string_view excluded : k_excluded_components) {
      if (name == excluded) return true;
    }
  }
  return false;
}

}  // namespace

json::Status read_json(json::Reader& reader, HistoryCapability& out) {
  HistoryCapability capability;
  CORVANE_TRY(json::RecordReader("HistoryCapability")
                  .required("id", capability.id)
                  .required("name", capability.name)
                  .read(reader));
  out = std::move(capability);
  return {};
}

json::Status read_json(json::Reader& reader, HistoryIndexStatus& out) {
  return json::read_enum(reader, out,
                         std::span<const json::EnumName<HistoryIndexStatus>>(k_statuses));
}

json::Status read_json(json::Reader& reader, HistoryIndexResult& out) {
  HistoryIndexResult result;
  CORVANE_TRY(json::RecordReader("HistoryIndexResult")
                  .required("capability", result.capability)
                  .required("status", result.status)
                  .required("projects", result.projects)
                  .read(reader));
  out = std::move(result);
  return {};
}

json::Result<HistoryIndexResult> deserialize_history_index_result(std::string_view text) {
  return json::read_stored_record<HistoryIndexResult>(text);
}

// Keeps the input order and does not merge duplicates: two links to one folder give the same
// canonical path twice.
std::vector<std::filesystem::path> collect_history_entries(
    std::vector<std::filesystem::path> projects, const std::filesystem::path& home) {
  std::error_code error;
  std::filesystem::path canonical_home = std::filesystem::canonical(home, error);
  // A home that cannot be resolved is compared as it was given instead of failing the whole call.
  if (error) canonical_home = home;
  std::vector<std::filesystem::path> kept;
  for (auto& project : projects) {
    if (!project.is_absolute()) continue;
    // The error-code overloads report filesystem failures without throwing, so a missing or
    // unreadable folder is passed over and the rest still get their turn.
    if (!std::filesystem::is_directory(project, error) || error) continue;
    std::filesystem::path canonical = std::filesystem::canonical(project, error);
    if (error) continue;
    // Tested on the resolved path, so a link "/p/app" that leads to "/p/build/app" is dropped
    // although its own name is harmless.
    if (has_excluded_component(canonical)) continue;
    // Home itself is not kept as a project; folders below it are.
    if (canonical.lexically_normal() == canonical_home.lexically_normal()) continue;
    kept.push_back(std::move(canonical));
  }
  return kept;
}

}  // namespace corvane::extension_runtime
