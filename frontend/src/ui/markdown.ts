// SKILL.md to HTML: the front matter is left out, raw HTML in the text stays text, and only
// web links survive. The component sanitises the result once more before it reaches the page.
import MarkdownIt from 'markdown-it';

const renderer = new MarkdownIt({ html: false, linkify: true, typographer: false });

const defaultLink =
  renderer.renderer.rules.link_open ??
  ((tokens, index, options, _env, self) => self.renderToken(tokens, index, options));

renderer.renderer.rules.link_open = (tokens, index, options, env, self) => {
  const token = tokens[index];
  const href = String(token.attrGet('href') ?? '');
  if (/^https?:\/\//i.test(href)) {
    // Web links open in the user's browser; the window itself never leaves the application.
    token.attrSet('target', '_blank');
    token.attrSet('rel', 'noopener noreferrer');
  } else {
    token.attrSet('href', '#');
  }
  return defaultLink(tokens, index, options, env, self);
};

export function stripFrontMatter(text: string): string {
  const normalized = text.replace(/^\uFEFF/, '');
  const match = /^---[ \t]*\r?\n[\s\S]*?\r?\n---[ \t]*(\r?\n|$)/.exec(normalized);
  return match ? normalized.slice(match[0].length) : normalized;
}

export function renderMarkdown(text: string): string {
  return renderer.render(stripFrontMatter(text));
}
