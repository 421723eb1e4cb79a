// SKILL.md to HTML: the front matter is left out, raw HTML in the text stays text, and only
// secure web links stay links. The component sanitises the result once more before it reaches
// the page.
import MarkdownIt from 'markdown-it';

const renderer = new MarkdownIt({ html: false, linkify: true, typographer: false });

// What a link says about itself when pointed at: where it goes, or that it goes nowhere.
export interface LinkTitles {
  opens: (address: string) => string;
  inert: (address: string) => string;
}

type RenderEnv = { titles?: LinkTitles; headingsBelow?: number } & Record<string, unknown>;

// Only a secure web address leaves the page, to the user's browser. A skill comes from
// anywhere, so its other links (plain web, mail, files, the skill's own relative files) are
// shown as text that goes nowhere.
export function opensInBrowser(address: string): boolean {
  if (!/^https:\/\//i.test(address)) return false;
  try {
    return new URL(address).protocol === 'https:';
  } catch {
    return false;
  }
}

const defaultLink =
  renderer.renderer.rules.link_open ??
  ((tokens, index, options, _env, self) => self.renderToken(tokens, index, options));

renderer.renderer.rules.link_open = (tokens, index, options, env, self) => {
  const titles = (env as RenderEnv | undefined)?.titles;
  const token = tokens[index];
  const href = String(token.attrGet('href') ?? '');
  // Named as its author wrote it (accents and spaces rather than their %-codes); the link
  // itself keeps the encoded address. Control and format characters stay encoded: decoded, a
  // right-to-left override would show the address in another order than the one it goes to.
  const shown = renderer.normalizeLinkText(href).replace(/[\p{Cc}\p{Cf}]/gu, (character) => encodeURIComponent(character));
  token.attrs = (token.attrs ?? []).filter(([name]) => name !== 'href' && name !== 'title');
  if (opensInBrowser(href)) {
    // A new-window link is what the window hands to the browser; the window itself never
    // leaves the application.
    token.attrSet('href', href);
    token.attrSet('target', '_blank');
    token.attrSet('rel', 'noopener noreferrer');
    token.attrSet('class', 'link-out');
    if (titles) token.attrSet('title', titles.opens(shown));
  } else {
    // Without an address the anchor is no link at all: nothing to click, nothing to follow.
    token.attrSet('class', 'link-inert');
    if (titles) token.attrSet('title', titles.inert(shown));
  }
  return defaultLink(tokens, index, options, env, self);
};

// A document's own headings rank below the page's heading that holds it: under a level-3
// heading its "#" is a level-4 heading, and no level goes past 6. Left in place, a skill's
// title would outrank the panel it is shown in.
export function shiftedHeading(tag: string, below: number): string {
  const level = /^h([1-6])$/.exec(tag);
  if (!level || below <= 0) return tag;
  return `h${Math.min(6, Number(level[1]) + below)}`;
}

for (const rule of ['heading_open', 'heading_close'] as const) {
  renderer.renderer.rules[rule] = (tokens, index, options, env, self) => {
    const token = tokens[index];
    token.tag = shiftedHeading(token.tag, (env as RenderEnv | undefined)?.headingsBelow ?? 0);
    return self.renderToken(tokens, index, options);
  };
}

export function stripFrontMatter(text: string): string {
  const normalized = text.replace(/^\uFEFF/, '');
  const match = /^---[ \t]*\r?\n[\s\S]*?\r?\n---[ \t]*(\r?\n|$)/.exec(normalized);
  return match ? normalized.slice(match[0].length) : normalized;
}

// `headingsBelow` is the level of the page's heading the document is shown under.
export function renderMarkdown(text: string, titles?: LinkTitles, headingsBelow = 0): string {
  const env: RenderEnv = { titles, headingsBelow };
  return renderer.render(stripFrontMatter(text), env);
}

// The sanitiser keeps what the link rule wrote: the new-window target is not among the
// attributes it keeps by default, and without it a web link would try to take the window
// itself somewhere, which the window refuses, so the click would do nothing.
export const sanitizeOptions = { USE_PROFILES: { html: true }, ADD_ATTR: ['target'] };
