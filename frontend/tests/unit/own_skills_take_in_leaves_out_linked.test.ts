// The empty library's card of an agent's own skills takes them in as Discovery does: the back end
// refuses a take-in whole for one skill whose content holds a symbolic link, so the card leaves
// that skill out, takes the others in, and names what it left out with the reason, which stays
// in view once the taken skills fill the library. A skill left out is not offered again, and a
// take-in that stopped after too many such skills lets the card take the rest in.
import { describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DecisionChange, DiscoverySnapshot, SkillsView, StoredItem } from '../../src/client/types';
import { deliverEvent } from '../../src/client/transport';
import { k_refusals_left_out } from '../../src/areas/discovery/decisions';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { discoveryView } from '../../src/state/discovery';
import { listenToSkills, skillsView } from '../../src/state/skills';
import { formatList, language, t, tn } from '../../src/i18n';
import { codeText } from '../../src/ui/errors';
import { fakeShell } from './fake_shell';
import { allByTestId, byTestId, click } from './mini_dom';
import { act_, mount, settle, stillLists } from './screen';
import { claude, ownItem, skillsScreens } from './skills_fixtures';

const screen = skillsScreens();

// Claude Code's own folder and the library as the back end keeps them: a take-in that holds a
// skill with a link is refused whole, naming the first such skill, before anything is written.
function backEnd(names: string[], linked: ReadonlySet<string>) {
  const taken = new Set<string>();
  const items = (): StoredItem[] => names.map((name) => ownItem(name, { decision: taken.has(name) ? 'managed' : 'pending' }));
  const library = (): SkillsView =>
    ({
      agents: [claude],
      total: taken.size,
      skills: [...taken].sort().map((name) => ({ id: `c-${name}`, name, artifactHash: `h-${name}`, master: null, applications: [] })),
      storageIssues: [],
    }) as unknown as SkillsView;
  const discovery = (): DiscoverySnapshot =>
    ({
      providers: [], operations: [], descriptionTranslations: [],
      sources: [{ id: 's-claude', provider_id: 'agent-filesystem', metadata: { agentId: 'claude', agentSourceKind: 'user' }, items: items() }],
    }) as unknown as DiscoverySnapshot;
  const shell = fakeShell({
    skills_snapshot: () => library(),
    discovery_snapshot: () => discovery(),
    extension_snapshot: () => ({ records: [], relationshipCounts: {} }),
    set_discovery_decisions: (args) => {
      const changes = args.changes as DecisionChange[];
      const refused = changes.find((change) => linked.has(change.item_id.slice(2)));
      if (refused) {
        throw { code: 'unsafe_content', message: 'Skill contains an unsupported entry', retryable: false, field: refused.item_id };
      }
      for (const change of changes) taken.add(change.item_id.slice(2));
      return changes.map((change) => change.item_id);
    },
  });
  const sent = () => shell.named('set_discovery_decisions').map((call) => (call.args.changes as DecisionChange[]).map((change) => change.item_id.slice(2)));
  return { shell, sent, library, discovery, taken };
}

async function showCard(disk: ReturnType<typeof backEnd>) {
  screen.restoreLists = stillLists();
  skillsView.data.value = disk.library();
  discoveryView.data.value = disk.discovery();
  const stopListening = listenToSkills();
  const restore = screen.restoreLists;
  screen.restoreLists = () => {
    stopListening();
    restore();
  };
  screen.root = await mount(h(SkillsArea, {}));
  expect(byTestId('agents-own-skills', screen.root)).not.toBeNull();
  return screen.root;
}

// The back end announces the library it changed; the page reads it again.
async function announced() {
  await act_(() => deliverEvent('skills://invalidated', { query: 'skills_snapshot' }));
  await settle(8);
}

const quoted = (names: string[]) => formatList(names.map((name) => t('discovery.quotedName', { name })));

describe.each(['en', 'zh-CN'] as const)("taking Claude Code's own skills in while one holds a symbolic link, in %s", (shown) => {
  it('takes the other four in and names py-tool as left out, with the reason', async () => {
    language.value = shown;
    const disk = backEnd(['api-docs', 'notes', 'py-tool', 'review', 'writer'], new Set(['py-tool']));
    const root = await showCard(disk);
    await act_(() => click(byTestId('take-own-skills', root)!));
    await settle(8);
    expect(disk.sent()).toEqual([
      ['api-docs', 'notes', 'py-tool', 'review', 'writer'],
      ['api-docs', 'notes', 'review', 'writer'],
    ]);
    // The notice stands once the library lists what was taken in, not above the empty library.
    expect(byTestId('own-left-out', root)).not.toBeNull();
    expect(allByTestId('skill-row', root)).toHaveLength(4);
    await announced();
    // The library holds the four, and the list says what was left out and why.
    expect(allByTestId('skill-row', root).map((row) => row.getAttribute('data-name'))).toEqual(['api-docs', 'notes', 'review', 'writer']);
    expect(byTestId('agents-own-skills', root)).toBeNull();
    const notice = byTestId('own-left-out', root)!;
    expect(byTestId('own-left-out-text', notice)!.textContent).toBe(tn('discovery.leftOut', 1, { names: quoted(['py-tool']), others: tn('discovery.othersTaken', 4) }));
    expect(notice.textContent).toContain(codeText('unsafe_content'));
    expect(byTestId('error-notice', root)?.getAttribute('data-code')).toBe('unsafe_content');
    await act_(() => click(byTestId('own-left-out-dismiss', root)!));
    expect(byTestId('own-left-out', root)).toBeNull();
  });
});

describe("the card of an agent's own skills", () => {
  it('says that nothing was taken in when the one skill left holds a link, and offers it no more', async () => {
    const disk = backEnd(['py-tool'], new Set(['py-tool']));
    const root = await showCard(disk);
    await act_(() => click(byTestId('take-own-skills', root)!));
    await settle(8);
    expect(disk.sent()).toEqual([['py-tool']]);
    expect(byTestId('own-left-out-text', root)!.textContent).toBe(tn('discovery.leftOutNothing', 1, { names: quoted(['py-tool']) }));
    // The card still lists it, without a button that would only be refused again.
    expect(byTestId('agent-own-names', root)!.textContent).toBe('py-tool');
    expect(byTestId('take-own-skills', root)).toBeNull();
  });

  it(`stops after ${k_refusals_left_out} linked skills, says so, and takes the rest in from the card`, async () => {
    const linked = Array.from({ length: k_refusals_left_out + 1 }, (_, index) => `link-${index}`);
    const disk = backEnd([...linked, 'zeta'], new Set(linked));
    const root = await showCard(disk);
    await act_(() => click(byTestId('take-own-skills', root)!));
    await settle(12);
    expect(disk.sent()).toHaveLength(k_refusals_left_out);
    expect(byTestId('own-left-out-text', root)!.textContent).toBe(
      tn('firstStart.leftOutStopped', k_refusals_left_out, { names: quoted(linked.slice(0, k_refusals_left_out)), agent: 'Claude Code' }),
    );
    // Only the two it never sent are offered again; of them, the last link is left out too.
    expect(byTestId('take-own-skills', root)!.textContent).toContain(tn('firstStart.takeIn', 2));
    await act_(() => click(byTestId('take-own-skills', root)!));
    await settle(8);
    expect(disk.sent().slice(-2)).toEqual([[linked.at(-1)!, 'zeta'], ['zeta']]);
    expect([...disk.taken]).toEqual(['zeta']);
    await announced();
    expect(allByTestId('skill-row', root).map((row) => row.getAttribute('data-name'))).toEqual(['zeta']);
    expect(byTestId('own-left-out-text', root)!.textContent).toBe(tn('discovery.leftOut', 1, { names: quoted([linked.at(-1)!]), others: tn('discovery.othersTaken', 1) }));
  });
});

describe('a take-in of the own skills that fails having taken nothing in', () => {
  it('says that the batch could not be carried out, not that the rest was done', async () => {
    const disk = backEnd(['api-docs', 'notes'], new Set());
    fakeShell({
      skills_snapshot: () => disk.library(),
      discovery_snapshot: () => disk.discovery(),
      extension_snapshot: () => ({ records: [], relationshipCounts: {} }),
      set_discovery_decisions: () => {
        throw { code: 'operation_failed', message: 'The operation could not be completed.', retryable: false, progress: { completed: [], failed: 'i-api-docs', notStarted: ['i-notes'] } };
      },
    });
    const root = await showCard(disk);
    await act_(() => click(byTestId('take-own-skills', root)!));
    await settle(8);
    const notice = byTestId('error-notice', byTestId('agents-own-skills', root)!)!;
    expect(notice.textContent).toContain(t('discovery.batchNotDone'));
    expect(notice.textContent).not.toContain(t('error.operation_failed'));
  });
});
