// The names agents are known to take for a subagent. The library keeps any name; an agent
// writes the name into its own file and entry names and may refuse what they cannot hold. The
// editor only warns with this, since each agent decides for itself.
const k_agent_safe_name = /^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$/;

// Whether an agent may refuse this name: it is not made of letters, digits, - and _ (neither
// first), at most 64 characters, as the library keeps it (trimmed).
export function agentsMayRefuseName(name: string): boolean {
  const kept = name.trim();
  return kept !== '' && !k_agent_safe_name.test(kept);
}

// Why the library refuses a subagent's name (a backup of the library could not carry it), where
// the page sees the one rule the name breaks.
export { nameRefusal, type NameRefusal } from '../../ui/nameRules';
