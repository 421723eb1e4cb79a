// The built-in OpenCode agent extension.
#include "exports.hpp"

CORVANE_AGENT_EXPORTS(corvane::guest::AgentKind::opencode)
