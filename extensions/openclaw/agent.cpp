// The built-in OpenClaw agent extension.
#include "exports.hpp"

CORVANE_AGENT_EXPORTS(corvane::guest::AgentKind::openclaw)
