/*
 * Narrows error codes to those callers can tell apart: the two prefixed families and the listed
 * store codes are kept, and the rest become the general state failure.
 */
#include "corvane/subagents/subagent_codes.hpp"

#include <array>

namespace corvane::subagents {
namespace {

// Store codes the front end tells apart, passed on as they are.
constexpr std::array<std::string_view, 8> k_kept_store_codes = {
    "busy",
    "state_failed",
    "state_incomplete",
    "unsupported_state",
    "agent_root_unwritable",
    "agent_root_unavailable",
    "center_content_missing",
    "invalid_application_request",
};

}  // namespace

std::string normalize_subagent_error_code(std::string_view code) {
  if (code == k_storage_failed) return std::string(k_state_failed);
  if (code.starts_with("subagent_") || code.starts_with("application_")) return std::string(code);
  for (std::string_view kept : k_kept_store_codes) {
    if (code == kept) return std::string(code);
  }
  // A new code without either prefix has to join the list above, or it arrives here.
  return std::string(k_state_failed);
}

}  // namespace corvane::subagents
