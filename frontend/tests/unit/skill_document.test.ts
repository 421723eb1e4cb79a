// A skill's detail compares the library copy with the found skill of its source: which found
// skill that is, and what happens when the back end no longer has it.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { StoredItem } from '../../src/client/types';
import { comparedCandidate, SkillDetailPanel } from '../../src/areas/skills/SkillDetailPanel';
import { discoveryView } from '../../src/state/discovery';
import { detail, selectSkill } from '../../src/state/skills';
import { t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId } from './mini_dom';
import { mount, settle, unmount } from './screen';
import { snapshot } from './skills_fixtures';

const found = (id: string, sourceId: string, decision: StoredItem['decision'], name = 'pdf') =>
  ({ id, name, decision, source_id: sourceId, kind: 'skill', relative_path: name }) as unknown as StoredItem;

const skillFrom = (sourceId: string | null) => ({
  id: 'pdf', name: 'pdf', description: null, artifactHash: 'a', contentHealth: 'ready', applications: [], originalContents: [],
  versions: { state: 'ready', versions: [] }, document: null,
  source: {
    state: 'unchanged', sourceId, sourceName: sourceId, sourceRevision: null, checkedArtifactHash: null,
    observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null,
  },
});

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  selectSkill(null);
});

describe('the found skill a library skill is compared with', () => {
  const agentOwn = found('claude-pdf', 'agent:claude', 'managed');
  const team = found('team-pdf', 'team', 'managed');
  const teamPending = found('team-pdf-2', 'team', 'pending');
  const other = found('other-pdf', 'other', 'pending');
  it.each<[string, StoredItem[], string | null, string | undefined]>([
    ["the one of the skill's own source, though another is in the library", [agentOwn, other, teamPending], 'team', 'team-pdf-2'],
    ["the one of its own source taken into the library first", [teamPending, team, agentOwn], 'team', 'team-pdf'],
    ['none when its own source lists none, though another is in the library', [other, agentOwn], 'team', undefined],
    ['none when the skill has no source', [other], null, undefined],
    ['none when no found skill has the name', [found('x', 'team', 'managed', 'docx')], 'team', undefined],
  ])('is %s', (_case, items, sourceId, wanted) => {
    expect(comparedCandidate(items, { name: 'pdf', source: skillFrom(sourceId).source as never })?.id).toBe(wanted);
  });
});

describe("a comparison whose found skill is gone", () => {
  it('reads the list of found skills again once and compares the one it then names, without an error', async () => {
    let listed = [found('agent-pdf', 'agent:claude', 'managed'), found('team-pdf', 'team', 'managed'), found('agent-pdf-2', 'agent:claude', 'managed')];
    const shell = fakeShell({
      skills_snapshot: () => ({ skills: [] }),
      skill_detail: () => skillFrom('agent:claude'),
      discovery_snapshot: () => snapshot(listed),
      compare_discovery_content: (args) => {
        if (args.itemId === 'agent-pdf') {
          // An apply took in the agent's identical folder: its candidate is retired.
          listed = listed.filter((item) => item.id !== 'agent-pdf');
          throw { code: 'preflight_failed', message: 'candidate was not found', retryable: false };
        }
        return { library: {}, incoming: {}, changes: [{ path: 'NOTES.md', change: 'added' }], totalChanges: 1 };
      },
    });
    discoveryView.data.value = snapshot(listed);
    selectSkill('pdf');
    await detail.reload();
    const root = await mount(h(SkillDetailPanel, { onAttention: () => {} }));
    await settle(12);
    expect(shell.named('compare_discovery_content').map((call) => call.args.itemId)).toEqual(['agent-pdf', 'agent-pdf-2']);
    expect(shell.named('discovery_snapshot')).toHaveLength(1);
    expect(allByTestId('error-notice', root)).toHaveLength(0);
    expect(root.textContent).toContain(t('skills.filesVsSource'));
    expect(root.textContent).toContain('NOTES.md');
    await unmount(root);
  });

  it('says the error when the list read again still names the same found skill', async () => {
    const listed = [found('team-pdf', 'team', 'managed')];
    const shell = fakeShell({
      skills_snapshot: () => ({ skills: [] }),
      skill_detail: () => skillFrom('team'),
      discovery_snapshot: () => snapshot(listed),
      compare_discovery_content: () => {
        throw { code: 'preflight_failed', message: 'same-name library Skill was not found', retryable: false };
      },
    });
    discoveryView.data.value = snapshot(listed);
    selectSkill('pdf');
    await detail.reload();
    const root = await mount(h(SkillDetailPanel, { onAttention: () => {} }));
    await settle(12);
    expect(shell.named('compare_discovery_content')).toHaveLength(2);
    expect(shell.named('discovery_snapshot')).toHaveLength(1);
    expect(allByTestId('error-notice', root).map((notice) => notice.getAttribute('data-code'))).toEqual(['preflight_failed']);
    await unmount(root);
  });
});
