// The skill open in the Skills detail leaves the library elsewhere (taken out in Discovery):
// once the library is announced changed and the list read again no longer holds it, the
// detail lets go of it rather than going on showing its agents and buttons. A list that still
// holds it, or a list that could not be read, keeps it open.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { deliverEvent } from '../../src/client/transport';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { listenToSkills, selectedId, selectSkill, skillsView } from '../../src/state/skills';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { library, line, resetSkillsPage } from './skills_fixtures';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

const applied = [line('claude', 'enabled', { relationExists: true, actions: ['disable'], entryPath: '/h/.claude/skills/evolving' })];
const detailOf = (id: string) => ({
  id, name: id, artifactHash: 'h', contentHealth: 'ready', applications: applied, originalContents: [], document: null,
  versions: { state: 'available', versions: [] },
  source: { state: 'no_source', sourceId: null, sourceName: null, sourceRevision: null, checkedArtifactHash: null, observedContentHash: null, confirmation: null, reasonCode: null, checkedAt: null },
});
const k_gone = { code: 'skill_not_found', message: 'no such skill', retryable: false };

let root: MiniElement | null = null;
let stopListening: () => void = () => {};
let restoreLists: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopListening();
  restoreLists();
  stopShell();
  resetSkillsPage();
});

type After = { inLibrary: boolean; listFails: boolean };

// evolving open in the detail, then taken out elsewhere (or not), and the library announced changed.
async function takenOutElsewhere(after: After) {
  let out = false;
  fakeShell({
    skills_snapshot: () => {
      if (out && after.listFails) throw { code: 'storage_unavailable', message: 'x', retryable: true };
      return library((out && !after.inLibrary ? ['steady'] : ['evolving', 'steady']).map((id) => ({ id, applications: applied })));
    },
    skill_detail: (args) => {
      if (out && !after.inLibrary) throw k_gone;
      return detailOf(args.centerId as string);
    },
    discovery_snapshot: () => ({ providers: [], operations: [], sources: [] }),
  });
  restoreLists = stillLists();
  await skillsView.reload();
  selectSkill('evolving');
  root = await mount(h(SkillsArea, {}));
  await settle(10);
  expect(byTestId('detail-name', root)!.textContent).toBe('evolving');
  stopListening = listenToSkills();
  out = true;
  await act_(() => deliverEvent('skills://invalidated', { query: 'skills_snapshot' }));
  await settle(10);
}

describe('the Skills detail after its skill left the library elsewhere', () => {
  it('lets go of the skill once the list no longer holds it', async () => {
    await takenOutElsewhere({ inLibrary: false, listFails: false });
    expect(selectedId.value).toBeNull();
    expect(byTestId('skill-detail', root!)).toBeNull();
    expect(byTestId('remove-skill', root!)).toBeNull();
  });

  it.each<[string, After]>([
    ['keeps it while the list still holds it', { inLibrary: true, listFails: false }],
    ['keeps it when the list could not be read', { inLibrary: false, listFails: true }],
  ])('%s', async (_case, after) => {
    await takenOutElsewhere(after);
    expect(selectedId.value).toBe('evolving');
    expect(byTestId('detail-name', root!)!.textContent).toBe('evolving');
  });
});
