// Looking at the Agents area while a batch of Skills runs does not read the list half-way
// through the batch: the back end's journal shows the batch's change under way as unfinished
// then, which would be drawn as an interrupted change. The list is read once the batch ends,
// and what the user asked to be read meanwhile is read then too.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillsView } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { SkillsArea } from '../../src/areas/skills/SkillsArea';
import { selectedAgentId } from '../../src/state/agents';
import { discoveryView } from '../../src/state/discovery';
import { batchDecisions, batchFailures, setChecked, skillsView } from '../../src/state/skills';
import { tn } from '../../src/i18n';
import { stopShell } from './fake_shell';
import { byTestId, click, MiniElement } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';
import { agentsShell, library, line } from './skills_fixtures';

beforeAll(() => Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 600, configurable: true }));
afterAll(() => delete (MiniElement.prototype as { clientHeight?: number }).clientHeight);

let restoreLists: () => void = () => {};
let unanswered: (() => void)[] = [];
afterEach(async () => {
  await act_(() => unanswered.splice(0).forEach((answer) => answer()));
  restoreLists();
  stopShell();
  setChecked([]);
  batchFailures.value = [];
  batchDecisions.value = [];
  skillsView.data.value = null;
  discoveryView.data.value = null;
  selectedAgentId.value = null;
});

// Three skills applied to every agent as one batch, each change held until the test answers
// it. While a change is under way the journal lists it, as the back end's snapshot does.
function batchOfThree() {
  const applied = new Set<string>();
  const held: { id: string; answer: () => void }[] = [];
  const names = ['alpha', 'beta', 'gamma'];
  const view = (): SkillsView => {
    const shown = library(
      names.map((id) => ({
        id,
        applications: ['claude', 'codex'].map((agentId) =>
          applied.has(id)
            ? line(agentId, 'enabled', { relationExists: true, actions: ['disable'] })
            : line(agentId, 'disabled', { actions: ['enable'] }),
        ),
      })),
    );
    shown.storageIssues = held.map(({ id }) => ({ operationId: `op-${id}`, kind: 'set_skill_applications', state: 'pending' }));
    return shown;
  };
  const shell = agentsShell({
    skills_snapshot: () => view(),
    set_skill_applications: (args) => {
      const id = (args.request as { centerId: string }).centerId;
      return new Promise((resolve) =>
        held.push({
          id,
          answer: () => {
            held.splice(held.findIndex((entry) => entry.id === id), 1);
            applied.add(id);
            resolve({ operationId: `op-${id}`, affected: [], value: view().skills.find((skill) => skill.id === id) });
          },
        }),
      );
    },
  });
  unanswered.push(() => held.slice().forEach((entry) => entry.answer()));
  const answerAll = () => act_(() => held.slice().forEach((entry) => entry.answer()));
  return { shell, view, answerAll, reads: () => shell.named('skills_snapshot').length };
}

async function startBatch(view: () => SkillsView) {
  restoreLists = stillLists();
  skillsView.data.value = view();
  setChecked(['alpha', 'beta', 'gamma']);
  const skills = await mount(h(SkillsArea, {}));
  await act_(() => click(byTestId('batch-apply', skills)!));
  await unmount(skills);
}

describe('the Agents area visited while a batch runs', () => {
  it('reads the list only after the batch, and no interrupted change is shown on the way', async () => {
    const { view, answerAll, reads } = batchOfThree();
    await startBatch(view);
    const agents = await mount(h(AgentsArea, {}));
    expect(byTestId('agent-detail', agents)).not.toBeNull();
    await unmount(agents);
    expect(reads()).toBe(0);

    const back = await mount(h(SkillsArea, {}));
    expect(byTestId('batch-bar', back)).not.toBeNull();
    expect(byTestId('storage-issues', back)).toBeNull();
    await answerAll();
    expect(byTestId('batch-bar', back)).toBeNull();
    expect(byTestId('storage-issues', back)).toBeNull();
    // The Agents area asked for the list meanwhile: it is read once, after the batch.
    expect(reads()).toBe(1);
    expect(back.querySelectorAll('[data-testid="toggle-codex"][data-state="enabled"]')).toHaveLength(3);
    await unmount(back);
  });

  it('reads the list again after the batch when "Look again" read it half-way, so its notice goes', async () => {
    const { view, answerAll, reads } = batchOfThree();
    await startBatch(view);
    const agents = await mount(h(AgentsArea, {}));
    // The user asks for it: the list is read at once, with the batch's change under way in it.
    await act_(() => click(byTestId('agents-header-look-again', agents)!));
    expect(reads()).toBe(1);
    expect(skillsView.data.value?.storageIssues.length).toBeGreaterThan(0);
    await answerAll();
    expect(reads()).toBe(2);
    await unmount(agents);

    const back = await mount(h(SkillsArea, {}));
    expect(byTestId('storage-issues', back)).toBeNull();
    expect(back.textContent).not.toContain(tn('skills.storageIssues', 1));
    await unmount(back);
  });
});
