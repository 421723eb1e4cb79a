// The extensions built into the application: four agents and the GitHub source provider.
//
// Each has four read-only artefacts carried in the executable: its manifest text (looked up by
// short name), its component, its package archive and its precompiled image (looked up by
// extension id). `load_bundled_extensions` builds their registry records; it reads nothing from
// disk and may be called from any thread as often as needed.
#pragma once

#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/extension_runtime/contracts/registry_state.hpp"
#include "corvane/extension_runtime/registry/extension_error.hpp"

namespace corvane::extension_runtime {

struct BundledExtension {
  std::string_view id;
  std::string_view short_name;
  std::string_view display_name;
};

inline constexpr std::array<BundledExtension, 5> k_bundled_extensions = {{
    {"agent.claude-code", "claude-code", "Claude Code"},
    {"agent.codex", "codex", "Codex"},
    {"agent.opencode", "opencode", "OpenCode"},
    {"agent.openclaw", "openclaw", "OpenClaw"},
    {"source.github", "github", "GitHub"},
}};

// Exact, case-sensitive lookups; none for any other key. The views stay valid for the life of
// the program.
std::optional<std::string_view> bundled_manifest_text(std::string_view short_name);
std::optional<std::string_view> bundled_component_wasm(std::string_view id);
std::optional<std::string_view> bundled_package_bytes(std::string_view id);
std::optional<std::string_view> bundled_precompiled_component(std::string_view id);

bool is_bundled_extension_id(std::string_view id);

// The records of every built-in, by id; the first failure ends the whole call.
std::expected<std::map<std::string, ExtensionRecord>, ExtensionError> load_bundled_extensions();

}  // namespace corvane::extension_runtime
