// The JSON answer of the `skills_snapshot` command: the skills view in its wire form (compact,
// camelCase keys in the view's order, enumerated values as their texts).
//
// Pure; any thread.
#pragma once

#include <expected>
#include <string>

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"

namespace corvane::shell {

// Fails with "path contains invalid UTF-8 characters" when a path of the view is not UTF-8.
std::expected<std::string, std::string> write_skills_view(const bootstrap::SkillsSnapshot& view);

}  // namespace corvane::shell
