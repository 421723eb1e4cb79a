// Why a name the user typed is refused as a folder's name or a backup's key, where one rule is
// plainly broken: a refusal then names that rule rather than every one. Null where the page
// sees no single reason (the back end's own sentence, which lists them all, is shown then). The
// back end decides; this only chooses the words.
export type NameRefusal =
  | { rule: 'character'; character: string }
  | { rule: 'device'; stem: string }
  | { rule: 'dot' }
  | { rule: 'leadingDot' }
  | { rule: 'git' }
  | { rule: 'control' }
  | { rule: 'long' };

const k_reserved_characters = '<>:"|?*/\\';
// A backup names each record by its name lowered, each byte other than a–z, 0–9, - and _ as
// three: at most this long.
const k_key_limit = 240;

// `leadingDot`: whether a name may not start with a dot (a skill's, which names a folder an
// agent would take for hidden).
export function nameRefusal(typed: string, { leadingDot = false }: { leadingDot?: boolean } = {}): NameRefusal | null {
  const name = typed.normalize('NFC').trim();
  if (name === '') return null;
  for (const character of name) {
    if (k_reserved_characters.includes(character)) return { rule: 'character', character };
  }
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f-\u009f]/.test(name)) return { rule: 'control' };
  const stem = name.slice(0, name.includes('.') ? name.indexOf('.') : name.length);
  if (/^(con|prn|aux|nul|com[1-9¹²³]|lpt[1-9¹²³])$/i.test(stem)) return { rule: 'device', stem };
  if (name.endsWith('.')) return { rule: 'dot' };
  if (leadingDot && name.startsWith('.')) return { rule: 'leadingDot' };
  if (name.toLowerCase() === '.git') return { rule: 'git' };
  let length = 0;
  for (const byte of new TextEncoder().encode(name.toLowerCase())) {
    length += /[a-z0-9_-]/.test(String.fromCharCode(byte)) ? 1 : 3;
  }
  return length > k_key_limit ? { rule: 'long' } : null;
}
