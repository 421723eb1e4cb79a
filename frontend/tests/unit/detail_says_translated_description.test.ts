// A skill whose description shown is a translation says so, with the description the agents read
// in its SKILL.md, also when that changed after the translation was made; a description that is
// SKILL.md's own is shown alone.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { language, t } from '../../src/i18n';
import { detail, selectSkill } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId } from './mini_dom';
import { mount, settle, unmount } from './screen';
import { line, snapshot } from './skills_fixtures';

const detailOf = (description: string | null, own: string | null) => ({
  id: 'pdf', name: 'pdf', description, artifactHash: 'h', contentHealth: 'ready',
  applications: [line('claude', 'enabled', { relationExists: true, actions: ['disable'] })],
  originalContents: [], versions: { state: 'available', versions: [] },
  document: { contentHash: 'doc', description: own, body: null, bodyTruncated: false },
  source: {
    state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null,
    observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
  },
});

afterEach(() => {
  stopShell();
  selectSkill(null);
  language.value = 'en';
});

describe('the description at the top of a skill\'s detail', () => {
  it.each([
    { what: 'a translation', shown: '填写、合并和拆分 PDF 文件', own: 'Fill in, merge and split PDF files', said: true },
    { what: 'a translation of an earlier description', shown: '填写 PDF 文件', own: 'Fill in and compress PDF files', said: true },
    { what: 'SKILL.md\'s own', shown: 'Fill in PDF files', own: 'Fill in PDF files', said: false },
    { what: 'SKILL.md\'s own, with no document read', shown: 'Fill in PDF files', own: null, said: false },
    { what: 'SKILL.md\'s own written over two lines', shown: 'Fill in PDF files and forms', own: 'Fill in PDF files\n  and forms ', said: false },
  ])('says whether it is $what', async ({ shown, own, said }) => {
    fakeShell({ skill_detail: () => detailOf(shown, own), discovery_snapshot: () => snapshot([]), skills_snapshot: () => ({ skills: [] }) });
    selectSkill('pdf');
    await detail.reload();
    const root = await mount(h(SkillDetailPanel, { onAttention: () => {} }));
    await settle(6);
    expect(root.textContent).toContain(shown);
    const note = byTestId('detail-translated', root);
    if (said) expect(note!.textContent).toBe(t('skills.translatedFrom', { original: own! }));
    else expect(note).toBeNull();
    await unmount(root);
  });
});
