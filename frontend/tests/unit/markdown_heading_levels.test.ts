// A SKILL.md's own headings rank below the heading of the section that shows it, in the
// skill's detail and in the side-by-side comparison alike: its "#" never makes a second
// level-1 heading on the page, and no level goes past 6.
import './mini_dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { h } from 'preact';
import type { ContentComparison } from '../../src/client/types';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { selectSkill } from '../../src/state/skills';
import { Comparison } from '../../src/ui/Comparison';
import { renderMarkdown, shiftedHeading } from '../../src/ui/markdown';
import { type MiniElement } from './mini_dom';
import { stopShell } from './fake_shell';
import { mount, unmount } from './screen';
import { openSkillDetail, snapshot } from './skills_fixtures';

// The small document cannot parse markup: the sanitiser (which needs a browser's parser) lets
// the rendered text through, and the page's markup is read as the text it was given.
vi.mock('dompurify', () => ({ default: { sanitize: (html: string) => html } }));

const k_document = ['# Title', '## Usage', '### Steps', '#### Detail', '##### Fine print', '###### Last'].join('\n\n');

describe('headings of a rendered SKILL.md', () => {
  it.each<[number, string[]]>([
    [0, ['h1', 'h2', 'h3', 'h4', 'h5', 'h6']],
    [2, ['h3', 'h4', 'h5', 'h6', 'h6', 'h6']],
    [3, ['h4', 'h5', 'h6', 'h6', 'h6', 'h6']],
  ])('under a level-%i heading come out as %j', (below, wanted) => {
    const html = renderMarkdown(k_document, undefined, below);
    expect([...html.matchAll(/<(h[1-6])>/g)].map((match) => match[1])).toEqual(wanted);
    // Each heading closes as it opened, with its text.
    expect(html).toContain(`<${wanted[0]}>Title</${wanted[0]}>`);
    expect(html).toContain(`<${wanted[5]}>Last</${wanted[5]}>`);
  });

  it('changes nothing but headings', () => {
    expect(shiftedHeading('p', 3)).toBe('p');
    expect(shiftedHeading('h6', 3)).toBe('h6');
    expect(renderMarkdown('Title\n=====\n\ntext', undefined, 3)).toBe('<h4>Title</h4>\n<p>text</p>\n');
  });
});

const markupOf = (element: MiniElement | null) => String((element as unknown as { innerHTML: string } | null)?.innerHTML);

describe('the SKILL.md on a page', () => {
  let root: MiniElement | null = null;
  afterEach(async () => {
    if (root) await unmount(root);
    root = null;
    stopShell();
    selectSkill(null);
  });

  it('in the skill\'s detail ranks below the section\'s own heading', async () => {
    const skill = {
      id: 'pdf', name: 'pdf', description: null, artifactHash: 'a', contentHealth: 'ready', applications: [], originalContents: [],
      versions: { state: 'ready', versions: [] },
      document: { contentHash: 'a', description: null, body: '# PDF tools\n\n## Usage\n\ntext', bodyTruncated: false },
      source: { state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null, observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null },
    };
    ({ root } = await openSkillDetail({ skill_detail: () => skill }, () => snapshot([]), h(SkillDetailPanel, { onAttention: () => {} })));
    const shown = root.querySelector('[data-testid="skill-markdown"]');
    expect(shown?.parentNode?.querySelector('h3')?.textContent).toBeTruthy();
    expect(markupOf(shown)).toContain('<h4>PDF tools</h4>');
    expect(markupOf(shown)).toContain('<h5>Usage</h5>');
    expect(markupOf(shown)).not.toMatch(/<h[1-3]>/);
  });

  it('shows each side\'s document below the side\'s own heading', async () => {
    const side = (body: string) => ({ contentHash: 'x', description: null, body, bodyTruncated: false });
    const comparison = { library: side('# Library title'), incoming: side('# Incoming title\n\n## Part'), changes: [], totalChanges: 0 } as unknown as ContentComparison;
    root = await mount(h(Comparison, { comparison, leftLabel: 'Library', rightLabel: 'Folder' }));
    for (const [key, label, title] of [['library', 'Library', 'Library title'], ['incoming', 'Folder', 'Incoming title']]) {
      const shown = root.querySelector(`[data-testid="side-${key}"]`)!;
      expect(shown.querySelector('h3')!.textContent).toBe(label);
      const html = markupOf(shown.querySelector('.markdown'));
      expect(html).toContain(`<h4>${title}</h4>`);
      expect(html).not.toMatch(/<h[1-3]>/);
    }
    expect(markupOf(root.querySelector('[data-testid="side-incoming"] .markdown'))).toContain('<h5>Part</h5>');
  });
});
