// SKILL.md is shown as text, never as markup or script of its own.
import { describe, expect, it } from 'vitest';
import { renderMarkdown, sanitizeOptions, stripFrontMatter } from '../../src/ui/markdown';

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

  it('keeps only secure web links, which open in the browser; every other link goes nowhere', () => {
    const titles = { opens: (a: string) => `opens ${a}`, inert: (a: string) => `inert ${a}` };
    const cases: Array<[string, string | null]> = [
      ['[ok](https://example.com/a?b=1#c)', 'https://example.com/a?b=1#c'],
      ['<https://example.com/auto>', 'https://example.com/auto'],
      ['bare https://example.com/linkified here', 'https://example.com/linkified'],
      ['[caps](HTTPS://example.com/)', 'HTTPS://example.com/'],
      ['[plain](http://example.com/)', null],
      ['[www](www.example.com)', null],
      ['[mail](mailto:someone@example.com?attach=/etc/passwd)', null],
      ['[phone](tel:+123)', null],
      ['[own file](references/guide.md)', null],
      ['[anchor](#usage)', null],
      ['[root](/etc/passwd)', null],
      ['[empty]()', null],
      ['[no host](https://)', null],
    ];
    for (const [text, opened] of cases) {
      const html = renderMarkdown(text, titles);
      if (opened) {
        expect(html, text).toMatch(/<a href="[^"]+" target="_blank" rel="noopener noreferrer" class="link-out" title="opens [^"]+">/);
      } else {
        expect(html, text).not.toMatch(/href=|target=/);
        expect(html, text).toContain('class="link-inert" title="inert');
      }
    }
    // Addresses the renderer refuses outright are not even drawn as links.
    const html = renderMarkdown('[bad](javascript:alert(1)) [file](file:///etc/passwd) [data](data:text/html,x)');
    expect(html).not.toMatch(/href=|<a /);
  });

  it('names where a link goes in the title it shows when pointed at', () => {
    const html = renderMarkdown('[x](https://example.com/"><script>)', {
      opens: (a) => `Opens ${a}`,
      inert: (a) => `Not ${a}`,
    });
    expect(html).toContain('href="https://example.com/%22%3E%3Cscript%3E"');
    expect(html).toContain('title="Opens https://example.com/&quot;&gt;&lt;script&gt;"');
    expect(html).not.toContain('<script');
  });

  it("names a link's address as its author wrote it, accents and spaces, while the link keeps it encoded", () => {
    const titles = { opens: (a: string) => `Opens ${a}`, inert: (a: string) => `Not ${a}` };
    const html = renderMarkdown("[site](https://example.org/été/page?q=a%20b) [letter](modèles/lettre%20d'été.md) [path](https://example.org/a%2Fb)", titles);
    expect(html).toContain('href="https://example.org/%C3%A9t%C3%A9/page?q=a%20b"');
    expect(html).toContain('title="Opens https://example.org/été/page?q=a b"');
    expect(html).toContain(`title="Not modèles/lettre d'été.md"`);
    // An encoded separator stays encoded: decoded, it would name another address.
    expect(html).toContain('title="Opens https://example.org/a%2Fb"');
    // So do control and format characters: a right-to-left override would turn the shown address around.
    const turned = renderMarkdown('[x](https://example.org/%E2%80%AEfdp.exe) [y](notes%00%E2%81%A6.md)', titles);
    expect(turned).toContain('title="Opens https://example.org/%E2%80%AEfdp.exe"');
    expect(turned).toContain('title="Not notes%00%E2%81%A6.md"');
    expect(turned).not.toMatch(/[\u202e\u2066\u0000]/);
  });

  it('asks the sanitiser to keep the new-window target the window opens in the browser', () => {
    expect(sanitizeOptions.ADD_ATTR).toContain('target');
  });
});
