/*
 * Loads an agent extension from its wasm bytes and gives the finished agent its single way into
 * the component, `call`. `load_agent_extension` checks built-in ids against the bundled bytes,
 * prepares the component, and then asks it for its identity and command candidates through a
 * temporary agent. Only when both agree with the manifest is the real agent built, sharing the
 * same component. Failures come back as `ComponentCallError`, which keeps a refusal by the guest
 * apart from a failure of the component.
 */
#include "corvane/extension_runtime/adapter/extension_agent.hpp"

#include <algorithm>

#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/adapter/agent_paths.hpp"
#include "corvane/extension_runtime/contracts/agent_invocation.hpp"
#include "corvane/extension_runtime/host/host_state.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::extension_runtime::adapter {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t k_plugin_list_limit = 16'777'216;

// Accepts bare names of ASCII letters, digits, dots, underscores and hyphens: "tool-2.1" passes,
// while "bin/tool" and "my tool" do not.
bool is_program_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// The span views the text's own bytes without copying them, so it is valid only as long as they
// are.
std::optional<std::span<const std::uint8_t>> as_bytes(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()),
                                       text->size());
}

}  // namespace

std::optional<std::span<const std::uint8_t>> program_bundled_wasm(std::string_view id) {
  return as_bytes(bundled_component_wasm(id));
}

std::optional<std::span<const std::uint8_t>> program_bundled_precompiled(std::string_view id) {
  return as_bytes(bundled_precompiled_component(id));
}

std::string ComponentCallError::display() const {
  return (kind_ == Kind::guest ? "extension_guest: " : "extension_component: ") + message_;
}

// A code is 1 to 64 characters, starts with a lower-case letter and goes on with lower-case
// letters, digits or underscores: "agent_failed" fits, "2_failed" and "Failed" do not.
bool is_guest_error_code(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.front() < 'a' || text.front() > 'z') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string bounded_guest_text(std::string_view text) {
  constexpr std::size_t limit = 4096;
  if (text.size() <= limit) return std::string(text);
  // The text is longer than the limit here, so `text[end]` exists. The loop steps back while the
  // first byte to be cut is a UTF-8 continuation byte, so no character is split: a three-byte
  // character starting at 4095 moves the end from 4096 to 4095.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// An id in this list obliges `load_agent_extension` to find the bundled component and match its
// bytes, so adding one without a bundled component makes that extension fail to load.
bool is_bundled_agent_id(std::string_view id) {
  return id == "agent.claude-code" || id == "agent.codex" || id == "agent.opencode" ||
         id == "agent.openclaw";
}

ExtensionAgent::ExtensionAgent(ExtensionManifest manifest, fs::path home,
                               std::vector<fs::path> plugin_roots,
                               std::vector<std::string> cli_candidates,
                               std::shared_ptr<const engine::AgentComponent> component,
                               std::shared_ptr<const Identity> identity, PermissionSet permissions)
    : manifest_(std::move(manifest)),
      home_(std::move(home)),
      plugin_roots_(std::move(plugin_roots)),
      cli_candidates_(std::move(cli_candidates)),
      component_(std::move(component)),
      identity_(std::move(identity)),
      permissions_(permissions),
      checked_entry_answers_(std::make_shared<CheckedAnswers>()) {}

// A rejected outcome is the guest's own refusal and keeps its text unchanged, because
// `invocation_plan` and `parse_result` compare it with known codes. An engine error or a failed
// outcome becomes the component kind.
std::expected<std::string, ComponentCallError> ExtensionAgent::call(std::string_view operation,
                                                                    std::string_view input) const {
  auto outcome = engine::run_agent_export(component_, operation, input);
  if (!outcome) return std::unexpected(ComponentCallError::component(outcome.error().message));
  switch (outcome->kind) {
    case engine::OutcomeKind::succeeded:
      return std::move(outcome->text);
    case engine::OutcomeKind::rejected:
      return std::unexpected(ComponentCallError::guest(std::move(outcome->text)));
    case engine::OutcomeKind::failed:
      break;
  }
  return std::unexpected(ComponentCallError::component(std::move(outcome->text)));
}

// Without the cli_probe permission the list is empty even though the component supplied candidates
// at load.
std::vector<std::string> ExtensionAgent::cli_candidates() const {
  if (!permissions_.contains(Permission::cli_probe)) return {};
  return cli_candidates_;
}

// The component must repeat what the manifest declares: agent id, command and Skills root. The
// manifest's command must also be the first candidate, so a component cannot put another program
// ahead of it.
bool is_acceptable_agent_identity(const Identity& identity,
                                  const std::vector<std::string>& candidates,
                                  const ExtensionManifest& manifest) {
  if (identity.agent_id != manifest.agent_id || identity.cli != manifest.cli_program ||
      identity.skills_root != manifest.skill_root)
    return false;
  if (candidates.empty() || candidates.size() > k_max_cli_candidates ||
      candidates.front() != manifest.cli_program)
    return false;
  if (!std::all_of(candidates.begin(), candidates.end(), is_program_name)) return false;
  if (identity.cli.empty() || identity.cli.find_first_of("/\\") != std::string::npos) return false;
  // The root has to stay a plain path below the home: ".x/skills" passes, "/x", "../x" and "x//y"
  // do not.
  return is_plain_relative_components(identity.skills_root);
}

// Collects the existing plugin folders named by the list file. A missing, unreadable or malformed
// list gives no roots and does not fail the load; a bad entry is skipped and the others are kept.
std::vector<fs::path> collect_plugin_roots(const fs::path& home) {
  std::vector<fs::path> roots;
  fs::path list = home / ".claude/plugins/installed_plugins.json";
  // A FIFO left at that name cannot hang the load: it is opened without waiting.
  auto fd = platform::open_for_reading(list);
  if (!fd) return roots;
  // The kind is read from the open descriptor, so it describes the very file that is read next,
  // even if the name is replaced meanwhile.
  auto status = platform::status_of_fd(fd->get());
  if (!status || !status->is_regular_file()) return roots;
  auto text = platform::read_all_fd(fd->get(), k_plugin_list_limit);
  if (!text || !base::is_valid_utf8(*text)) return roots;
  auto document = json::parse_value(*text);
  if (!document || !document->is_object()) return roots;
  const json::Value* plugins = document->find("plugins");
  if (plugins == nullptr || !plugins->is_object()) return roots;
  for (const auto& member : plugins->as_object()) {
    const json::Array* installs = member.value.if_array();
    if (installs == nullptr || installs->empty()) continue;
    // Only the last install of each plugin counts: with two entries, the first one's path is not
    // used.
    const json::Value* install_path = installs->back().find("installPath");
    if (install_path == nullptr || !install_path->is_string()) continue;
    // Resolved before the checks below, so they judge the actual folder, and two spellings of one
    // folder can fall together in the final `unique`.
    auto canonical = host::canonical_form(fs::path(install_path->as_string()));
    if (!canonical) continue;
    std::error_code error;
    if (!fs::is_directory(*canonical, error)) continue;
    // The file-system root would admit every path on the machine.
    if (!canonical->has_parent_path() || canonical->relative_path().empty()) continue;
    roots.push_back(std::move(*canonical));
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

// The order matters: bundled bytes are compared before the component is prepared, and its answers
// are checked before an agent is returned. The `wasm` span is only viewed and must stay valid
// during the call.
std::expected<ExtensionAgent, ComponentCallError> load_agent_extension(
    ExtensionManifest manifest, std::span<const std::uint8_t> wasm, const fs::path& home,
    PermissionSet permissions, const AgentLoadOptions& options) {
  std::vector<fs::path> plugin_roots;
  // Plugin roots widen what the component is prepared with, so they are collected for this one id
  // and only with the file_sources permission; otherwise the list stays empty.
  if (manifest.id == "agent.claude-code" && permissions.contains(Permission::file_sources))
    plugin_roots = collect_plugin_roots(home);

  bool built_in = false;
  std::optional<std::span<const std::uint8_t>> image;
  if (is_bundled_agent_id(manifest.id)) {
    auto bundled = options.bundled_wasm ? options.bundled_wasm(manifest.id)
                                        : program_bundled_wasm(manifest.id);
    // The four-iterator `equal` also compares the lengths, so bytes that are merely a prefix of
    // the bundled component do not match. Only past this test are `built_in` and the precompiled
    // image set.
    if (!bundled || !std::equal(bundled->begin(), bundled->end(), wasm.begin(), wasm.end()))
      return std::unexpected(ComponentCallError::component(std::string(k_bundled_wasm_mismatch)));
    built_in = true;
    image = options.bundled_precompiled ? options.bundled_precompiled(manifest.id)
                                        : program_bundled_precompiled(manifest.id);
  }

  auto roots =
      host::prepare_agent_roots(home.native(), manifest.file_source_roots,
                                manifest.history_file_roots, manifest.history_sqlite_roots);
  auto component =
      engine::prepare_agent_component(wasm, home.native(), permissions, std::move(roots),
                                      plugin_roots, built_in, image, options.program_lookup);
  if (!component) return std::unexpected(ComponentCallError::component(component.error().message));

  // This agent exists only to reach `call`, which uses nothing but the component. Its identity is
  // null, so methods that read `identity_`, such as `history_capability`, must not be used on it.
  // The manifest is copied because the check and the final agent still need it.
  ExtensionAgent probe(manifest, home, plugin_roots, {}, *component, nullptr, permissions);
  auto identity_text = probe.call("identity", "");
  if (!identity_text) return std::unexpected(identity_text.error());
  auto identity = deserialize_identity(*identity_text);
  if (!identity)
    return std::unexpected(ComponentCallError::component(identity.error().to_string()));
  auto candidates_text = probe.call("cli-candidates", "");
  if (!candidates_text) return std::unexpected(candidates_text.error());
  auto candidates = deserialize_cli_candidates(*candidates_text);
  if (!candidates)
    return std::unexpected(ComponentCallError::component(candidates.error().to_string()));
  if (!is_acceptable_agent_identity(*identity, *candidates, manifest))
    return std::unexpected(ComponentCallError::component(std::string(k_invalid_agent_identity)));

  // The manifest, roots and candidates can be moved now that the last check has read them. The
  // probe holds its own copies.
  return ExtensionAgent(std::move(manifest), home, std::move(plugin_roots), std::move(*candidates),
                        *component, std::make_shared<const Identity>(std::move(*identity)),
                        permissions);
}

}  // namespace corvane::extension_runtime::adapter
