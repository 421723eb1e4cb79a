// The built-in Claude Code agent extension.
#include "exports.hpp"

CORVANE_AGENT_EXPORTS(corvane::guest::AgentKind::claude_code)
