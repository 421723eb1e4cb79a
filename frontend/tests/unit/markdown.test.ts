// SKILL.md is shown as text, never as markup or script of its own.
import { describe, expect, it } from 'vitest';
import { renderMarkdown, stripFrontMatter } from '../../src/ui/markdown';

describe('SKILL.md rendering', () => {
  it('leaves the front matter out', () => {
    const text = '---\nname: pdf\ndescription: Reads PDFs\n---\n# PDF\n\nBody';
    expect(stripFrontMatter(text)).toBe('# PDF\n\nBody');
    expect(renderMarkdown(text)).toContain('<h1>PDF</h1>');
    expect(renderMarkdown(text)).not.toContain('description');
  });

  it('keeps a text without front matter whole', () => {
    expect(stripFrontMatter('# Title\n---\nnot front matter')).toBe('# Title\n---\nnot front matter');
  });

  it('shows raw HTML as text', () => {
    const html = renderMarkdown('<script>alert(1)</script>\n\n<img src=x onerror=alert(1)>');
    expect(html).not.toMatch(/<script|<img/);
    expect(html).toContain('&lt;script&gt;');
  });

  it('keeps only web links, which open outside the window', () => {
    const html = renderMarkdown('[ok](https://example.com/a) [bad](javascript:alert(1)) [file](file:///etc/passwd)');
    expect(html).toContain('href="https://example.com/a" target="_blank" rel="noopener noreferrer"');
    expect(html).not.toContain('href="javascript');
    expect(html).not.toContain('href="file');
  });
});
