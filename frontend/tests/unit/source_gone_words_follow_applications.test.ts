// A library skill that lost its source is said to stay "applied as it is" only when it is applied
// somewhere: a skill applied to no agent is said to stay in the library, and nothing more.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { discoveryView } from '../../src/state/discovery';
import { selectSkill } from '../../src/state/skills';
import { language, t } from '../../src/i18n';
import { stopShell } from './fake_shell';
import { byTestId } from './mini_dom';
import { unmount } from './screen';
import { claude, openSkillDetail, snapshot } from './skills_fixtures';

const applied = { state: 'enabled', relationExists: true, reasonCode: null, actions: ['disable'], entryPath: '/home/u/.claude/skills/pdf' };
const notApplied = { state: 'disabled', relationExists: false, reasonCode: null, actions: ['enable'], entryPath: '/home/u/.claude/skills/pdf' };
// Still linked there, the link to be put right: applied all the same.
const toRepair = { state: 'needs_attention', relationExists: true, reasonCode: 'entry_missing', actions: ['enable', 'disable'], entryPath: '/home/u/.claude/skills/pdf' };

const skillWith = (source: Record<string, unknown>, application: Record<string, unknown> | null) => ({
  id: 'pdf', name: 'pdf', artifactHash: 'a', contentHealth: 'ready', originalContents: [], document: null,
  versions: { state: 'available', versions: [] },
  applications: application ? [{ agent: claude, application, revision: 'r1' }] : [],
  source: {
    state: 'source_removed', sourceId: 'team', sourceName: 'team-skills', sourceRevision: null, checkedArtifactHash: 'a',
    observedContentHash: null, confirmation: null, reasonCode: 'source_removed', checkedAt: 100, ...source,
  },
});

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  selectSkill(null);
  language.value = 'en';
});

const sources: [string, Record<string, unknown>, 'skills.sourceGone' | 'skills.leftSource' | 'skills.leftItsSource'][] = [
  ['its source taken out of Sources', { sourceId: null, sourceName: null }, 'skills.sourceGone'],
  ['its folder gone from a named source', {}, 'skills.leftSource'],
  ['its folder gone from a source with no name', { sourceName: null }, 'skills.leftItsSource'],
];
const applications: [string, Record<string, unknown> | null, boolean][] = [
  ['applied to no agent', null, false],
  ['not applied to its one agent', notApplied, false],
  ['applied', applied, true],
  ['linked and to be repaired', toRepair, true],
];

describe('a skill that lost its source', () => {
  it.each(
    (['en', 'zh-CN'] as const).flatMap((shown) =>
      sources.flatMap(([what, source, key]) => applications.map(([how, application, isApplied]) => [shown, what, how, source, key, application, isApplied] as const)),
    ),
  )('in %s, %s, %s: says "applied as it is" only when it is', async (shown, _what, _how, source, key, application, isApplied) => {
    language.value = shown;
    const { root } = await openSkillDetail(
      { skill_detail: () => skillWith(source, application) },
      () => snapshot([]),
      h(SkillDetailPanel, { onAttention: () => {} }),
    );
    const said = byTestId('source-gone', root)!.textContent;
    const shownKey = isApplied ? (`${key}Applied` as const) : key;
    expect(said).toBe(t(shownKey, { source: 'team-skills' }));
    if (shown === 'en') expect(said.includes('applied as it is')).toBe(isApplied);
    await unmount(root);
  });
});
