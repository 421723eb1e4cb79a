// Text as a search compares it: in one Unicode form (a name copied from a Mac spells "é" as
// "e" and a combining accent, a keyboard as one letter) and in lower case.
export function searchForm(text: string): string {
  return text.normalize('NFC').toLocaleLowerCase();
}
