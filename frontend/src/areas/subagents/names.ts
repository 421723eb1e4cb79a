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

// Why the library refuses a subagent's name, where one rule a backup of the library keeps is
// plainly broken: the refusal names that rule rather than every one. Null where the page sees
// no single reason (the back end's own sentence, which lists them all, is shown then).
export type NameRefusal =
  | { rule: 'character'; character: string }
  | { rule: 'device'; stem: string }
  | { rule: 'dot' }
  | { rule: 'git' }
  | { rule: 'control' }
  | { rule: 'long' };

const k_reserved_characters = '<>:"|?*/\\';
const k_key_limit = 240;

export function nameRefusal(typed: string): NameRefusal | null {
  const name = typed.normalize('NFC').trim();
  if (name === '') return null;
  for (const character of name) {
    if (k_reserved_characters.includes(character)) return { rule: 'character', character };
  }
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(name)) return { rule: 'control' };
  const stem = name.slice(0, name.includes('.') ? name.indexOf('.') : name.length);
  if (/^(con|prn|aux|nul|com[1-9¹²³]|lpt[1-9¹²³])$/i.test(stem)) return { rule: 'device', stem };
  if (name.endsWith('.')) return { rule: 'dot' };
  if (name.toLowerCase() === '.git') return { rule: 'git' };
  // A backup writes the name lowered, each byte other than a–z, 0–9, - and _ as three.
  let length = 0;
  for (const byte of new TextEncoder().encode(name.toLowerCase())) {
    const c = String.fromCharCode(byte);
    length += /[a-z0-9_-]/.test(c) ? 1 : 3;
  }
  return length > k_key_limit ? { rule: 'long' } : null;
}
