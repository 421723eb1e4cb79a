// Where the focus is once a busy button's work has ended: on the button again, or, when the
// work's result took its place, on the row that held it.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import { signal, useSignal } from '@preact/signals';
import type { AgentDescriptor, SkillsView } from '../../src/client/types';
import { AgentsArea } from '../../src/areas/agents/AgentsArea';
import { SubagentDetail } from '../../src/areas/subagents/SubagentDetail';
import { discoveryView } from '../../src/state/discovery';
import { selectedAgentId } from '../../src/state/agents';
import { skillsView } from '../../src/state/skills';
import { BusyButton } from '../../src/ui/common';
import { allByTestId, byTestId, click, testDocument, type MiniElement } from './mini_dom';
import { act_, mount, settle, stillLists, unmount } from './screen';
import { fakeShell, stopShell } from './fake_shell';
import { agentsShell, claude, memberLacking, ownItem as item, showLibrary, subagentsView } from './skills_fixtures';

// The window's engine takes the focus from a button that turns disabled; the test document
// does not, so the tests do it where the engine would.
function pressWithFocus(button: MiniElement) {
  button.focus();
  click(button);
}

function loseFocusIfDisabled(button: MiniElement) {
  if (button.hasAttribute('disabled')) button.blur();
}

describe('a busy button', () => {
  it('has the focus back when its work ends, and only when it had it when the work started', async () => {
    let finish: () => void = () => {};
    function Part() {
      const busy = useSignal(false);
      return h('div', {}, [
        h(BusyButton, {
          busy: busy.value,
          testid: 'work',
          onClick: () => {
            busy.value = true;
            void new Promise<void>((resolve) => (finish = resolve)).then(() => (busy.value = false));
          },
          children: 'Work',
        }),
        h('button', { type: 'button', 'data-testid': 'other' }, 'Other'),
      ]);
    }
    const root = await mount(h(Part, {}));
    const button = byTestId('work', root)!;

    await act_(() => pressWithFocus(button));
    expect(button.hasAttribute('disabled')).toBe(true);
    loseFocusIfDisabled(button);
    expect(testDocument.activeElement).toBe(testDocument.body);
    await act_(() => finish());
    expect(button.hasAttribute('disabled')).toBe(false);
    expect(testDocument.activeElement).toBe(button);

    // Clicked without the focus (the focus elsewhere stays where it is).
    const other = byTestId('other', root)!;
    other.focus();
    await act_(() => click(button));
    await act_(() => finish());
    expect(testDocument.activeElement).toBe(other);

    // The user moved on while it worked: the focus stays where the user put it.
    await act_(() => pressWithFocus(button));
    loseFocusIfDisabled(button);
    other.focus();
    await act_(() => finish());
    expect(testDocument.activeElement).toBe(other);
    await unmount(root);
  });
});

describe("taking an agent's own skill in from the keyboard", () => {
  afterEach(() => {
    stopShell();
    skillsView.data.value = null;
    discoveryView.data.value = null;
    selectedAgentId.value = null;
  });

  it('puts the focus on the skill\'s row once the badge has taken the button\'s place', async () => {
    showLibrary([], [item('mine'), item('other')]);
    let answer: () => void = () => {};
    agentsShell({
      set_discovery_decisions: (args) =>
        new Promise((resolve) => (answer = () => resolve((args.changes as { item_id: string }[]).map((change) => change.item_id)))),
    });
    const restore = stillLists();
    selectedAgentId.value = 'claude';
    const root = await mount(h(AgentsArea, {}));
    const row = (name: string) => allByTestId('agent-own-skill', root).find((entry) => entry.getAttribute('data-skill') === name)!;
    const button = byTestId('agent-own-take-in', row('mine'))!;

    await act_(() => pressWithFocus(button));
    loseFocusIfDisabled(button);
    await act_(() => answer());
    await settle();
    expect(byTestId('agent-own-take-in', row('mine'))).toBeNull();
    expect(byTestId('agent-own-in-library', row('mine'))).not.toBeNull();
    expect(testDocument.activeElement).toBe(row('mine'));
    expect(row('mine').getAttribute('tabindex')).toBe('-1');
    await unmount(root);
    restore();
  });
});

describe("applying a subagent's member skill from the keyboard", () => {
  afterEach(() => {
    stopShell();
    skillsView.data.value = null;
  });

  it('puts the focus on the agent\'s card once the line offering it is gone', async () => {
    const codex: AgentDescriptor = { ...claude, id: 'codex', displayName: 'Codex', displayNameKey: 'codex', userSkillsPath: '/h/.codex/skills' };
    const lacking = memberLacking;
    const view = subagentsView(codex);
    const shown = signal(lacking);
    skillsView.data.value = { agents: [codex], total: 1, skills: [{ id: 'c-team', name: 'team-review', artifactHash: 'a', applications: [], master: null }], storageIssues: [] } as unknown as SkillsView;
    fakeShell({
      preview_subagent: () => new Promise(() => {}),
      command_skill_application: () => ({ operationId: 'o', state: 'completed' }),
      subagents_snapshot: () => {
        shown.value = { ...lacking, installations: [{ ...lacking.installations[0], dependencyIssues: [] }] };
        return view;
      },
      skills_snapshot: () => skillsView.data.value,
    });
    const Card = () => h(SubagentDetail, { entry: shown.value, view, onEdit: () => {}, onDelete: () => {}, onOutcome: () => {}, deleting: false, error: null });
    const root = await mount(h(Card, {}));
    const apply = byTestId('apply-member-codex', root)!;
    await act_(() => pressWithFocus(apply));
    loseFocusIfDisabled(apply);
    await settle();
    expect(byTestId('apply-member-codex', root)).toBeNull();
    expect(testDocument.activeElement).toBe(byTestId('installation-codex', root));
    await unmount(root);
  });
});
