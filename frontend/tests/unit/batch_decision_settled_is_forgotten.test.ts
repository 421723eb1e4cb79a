// A decision a batch left goes for good once the list shows it settled: the agent's own folder
// standing in the skill's place again later (its own copy put back) does not bring back the
// batch's notice, nor the count of skills the batch applied. A list read before it showed the
// agent's folder drops nothing.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { batchApplied, batchDecisions, skillsView } from '../../src/state/skills';
import { t, tn } from '../../src/i18n';
import { stopShell } from './fake_shell';
import { byTestId, type MiniElement } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import { agentsShell, library, line, occupied, resetSkillsPage } from './skills_fixtures';

let root: MiniElement | null = null;
let restore: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restore();
  stopShell();
  resetSkillsPage();
});

// Claude Code's runner as each read of the list finds it, in turn; the last one stays.
async function showBatch(states: ('own' | 'applied' | 'free')[]) {
  restore = stillLists();
  let read = 0;
  const claudeLine = (state: 'own' | 'applied' | 'free') =>
    state === 'own' ? occupied('claude') : state === 'applied' ? line('claude', 'enabled') : line('claude', 'disabled');
  agentsShell({
    skills_snapshot: () => {
      const state = states[Math.min(read, states.length - 1)]!;
      read += 1;
      return library([
        { id: 'runner', applications: [claudeLine(state), line('codex', 'enabled')] },
        { id: 'deploy', applications: [line('claude', 'enabled'), line('codex', 'enabled')] },
      ]);
    },
  });
  await skillsView.reload();
  batchDecisions.value = [{ centerId: 'runner', agentId: 'claude' }];
  batchApplied.value = 9;
  root = await mount(h('main', {}, h(SkillsArea, {})));
  return root;
}

const notice = () => byTestId('batch-decisions', root!);
const readAgain = () => act_(() => void skillsView.reload());

describe('a decision a batch left', () => {
  it('settled, does not come back when the agent has its own folder there again', async () => {
    await showBatch(['own', 'applied', 'own']);
    expect(notice()!.textContent).toContain(tn('skills.batchApplied', 9));
    await readAgain();
    expect(notice()).toBeNull();
    expect(batchDecisions.value).toEqual([]);
    expect(batchApplied.value).toBeNull();
    await readAgain();
    expect(notice()).toBeNull();
  });

  it('is kept while the list has not shown it yet, and listed once it does', async () => {
    await showBatch(['free', 'free', 'own']);
    expect(notice()).toBeNull();
    await readAgain();
    expect(batchDecisions.value).toHaveLength(1);
    await readAgain();
    expect(notice()!.textContent).toContain(t('conflict.ownFolder', { agent: 'claude', name: 'runner' }));
  });
});
