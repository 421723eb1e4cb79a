// The Translate dialog offers first the agent Settings name for background work, as the
// subagent writer does, when that agent can translate; otherwise the first one that can.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { TranslateDialog, translationRuns } from '../../src/areas/discovery/Translation';
import { translationAgents } from '../../src/areas/shared/agentWork';
import { settings } from '../../src/state/app';
import { discoveryView } from '../../src/state/discovery';
import { stopShell } from './fake_shell';
import { byTestId, click, testDocument, type MiniElement } from './mini_dom';
import { act_, mount, unmount } from './screen';
import { settingsView } from './settings_fixtures';
import { agentChoice, foundSkill, showFound, translationBackEnd } from './translation_fixtures';

let root: MiniElement | null = null;
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  settings.value = null;
  translationRuns.value = [];
  translationAgents.value = null;
  discoveryView.data.value = null;
});

const claude = agentChoice('claude', 'Claude Code');
const codex = agentChoice('codex', 'Codex');
const codexOff = agentChoice('codex', 'Codex', false);
const opencode = agentChoice('opencode', 'OpenCode');

describe('the agent the Translate dialog offers first', () => {
  it.each([
    { what: 'the one for background work', preferred: 'codex', agents: [claude, codex, opencode], chosen: 'codex' },
    { what: 'the first that can, when the one for background work cannot', preferred: 'codex', agents: [codexOff, claude, opencode], chosen: 'claude' },
    { what: 'the first that can, when the one for background work is not listed', preferred: 'openclaw', agents: [opencode, claude], chosen: 'opencode' },
    { what: 'the first that can, when none is named for background work', preferred: null, agents: [codexOff, opencode, claude], chosen: 'opencode' },
  ])('$what', async ({ preferred, agents, chosen }) => {
    const back = translationBackEnd({ agents });
    settings.value = settingsView({ defaultInvocationAgentId: preferred });
    const pdf = foundSkill('pdf-tools');
    showFound([pdf]);
    root = await mount(h(TranslateDialog, { itemIds: [pdf.id], onClose: () => {} }));
    const select = byTestId('translate-dialog', testDocument)!.querySelectorAll('select')[0]!;
    expect((select as unknown as { value: string }).value).toBe(chosen);
    await act_(() => click(byTestId('translate-start', testDocument)!));
    expect(back.shell.named('start_description_translation')[0].args.agentId).toBe(chosen);
  });
});
