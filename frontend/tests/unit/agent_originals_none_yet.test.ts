// An agent's saved originals are read from the skills applied to it; those withdrawn from it
// are looked through only on asking. Until then the page does not say the agent has none.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { SkillSummary } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { selectedAgentId } from '../../src/state/agents';
import { discoveryView } from '../../src/state/discovery';
import { skillsView } from '../../src/state/skills';
import { t } from '../../src/i18n';
import { stopShell } from './fake_shell';
import { byTestId, click } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { agentsShell, claude, showLibrary } from './skills_fixtures';

afterEach(() => {
  stopShell();
  skillsView.data.value = null;
  discoveryView.data.value = null;
  selectedAgentId.value = null;
});

const skill = (id: string, state: 'enabled' | 'disabled') =>
  ({
    id, name: id, artifactHash: 'h', master: { revision: `rev-${id}` },
    applications: [{ agent: claude, application: { state, relationExists: state === 'enabled', reasonCode: null, actions: state === 'enabled' ? ['disable'] : ['enable'], entryPath: null }, revision: `r-${id}` }],
  }) as unknown as SkillSummary;

describe("an agent's saved originals", () => {
  it('are not said to be none while skills withdrawn from it are still to look through', async () => {
    showLibrary([skill('applied', 'enabled'), skill('withdrawn', 'disabled')], []);
    agentsShell();
    const restore = stillLists();
    selectedAgentId.value = 'claude';
    const root = await mount(h(AgentsArea, {}));
    await settle(10);
    expect(byTestId('agent-originals-none', root)!.textContent).toBe(t('agents.noOriginalsYet', { agent: 'Claude Code' }));
    await act_(() => click(byTestId('agent-originals-look-further', root)!));
    await settle(10);
    expect(byTestId('agent-originals-none', root)!.textContent).toBe(t('agents.noOriginals'));
    await unmount(root);
    restore();
  });
});
