// The built-in Codex agent extension.
#include "exports.hpp"

CORVANE_AGENT_EXPORTS(corvane::guest::AgentKind::codex)
