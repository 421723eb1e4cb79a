// The subagent editor by keys alone: its skill picker is one Tab stop whatever the size of the
// library, and Escape leaves the editor as Cancel does, asking first when something was typed.
import './mini_dom';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, SubagentMember, SubagentsView } from '../../src/client/types';
import { SubagentsArea } from '../../src/areas/subagents/SubagentsArea';
import { draft, selectedSubagentId, subagentsView } from '../../src/state/subagents';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, dispatch, MiniElement, type MiniField, pressKey, testDocument, typeInto } from './mini_dom';
import { act_, mount, stillLists, unmount } from './screen';

const codex: AgentDescriptor = {
  id: 'codex', displayName: 'Codex', displayNameKey: 'agent.codex.none', order: 0, availability: { state: 'available' }, userSkillsPath: '/h/.codex/skills', canCreateRoot: true,
};

const member = (name: string, reasonCode: string | null = null) =>
  ({ name, nameKey: name, description: `${name} things`, reasonCode }) as unknown as SubagentMember;

const shown: SubagentsView = {
  subagents: [],
  agents: [{ agent: codex, capability: { supported: true, mechanism: 'file', reload: 'restart', emptyPromptMinimumVersion: null } }],
  agentReferences: [],
  // The third cannot be chosen: the arrow keys pass over it.
  members: [member('alpha'), member('beta'), member('broken', 'subagent_member_unavailable'), member('gamma')],
  storageIssues: [],
} as unknown as SubagentsView;

Object.defineProperty(MiniElement.prototype, 'clientHeight', { get: () => 480, configurable: true });
beforeAll(() => {
  Object.assign(MiniElement.prototype, {
    closest(this: MiniElement, selector: string) {
      for (let at: MiniElement | null = this; at; at = at.parentNode) if (at.matches(selector)) return at;
      return null;
    },
  });
});
afterAll(() => {
  delete (MiniElement.prototype as { closest?: unknown }).closest;
});

let root: MiniElement | null = null;
let restore: () => void = () => {};
afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  restore();
  stopShell();
  draft.value = null;
  subagentsView.data.value = null;
  selectedSubagentId.value = null;
  testDocument.activeElement = testDocument.body;
});

async function openEditor() {
  fakeShell({ subagents_snapshot: () => shown, subagent_description_agents: () => [] });
  subagentsView.data.value = shown;
  restore = stillLists();
  root = await mount(h(SubagentsArea, {}));
  await act_(() => click(byTestId('empty-new-subagent', root!)!));
  expect(byTestId('subagent-editor', root!)).not.toBeNull();
}

const boxes = () => root!.querySelectorAll('[data-testid="member-option"]');
const named = (name: string) => boxes().find((box) => box.getAttribute('data-name') === name)!;
const stops = () => boxes().filter((box) => (box.getAttribute('tabindex') ?? box.getAttribute('tabIndex')) === '0');
const focusedName = () => (testDocument.activeElement as MiniElement).getAttribute('data-name');

describe('the skill picker of the subagent editor', () => {
  it('is one Tab stop, moved through by the arrow keys, Home and End, passing over a skill that cannot be chosen', async () => {
    await openEditor();
    expect(stops()).toEqual([named('alpha')]);
    named('alpha').focus();
    for (const [key, wanted] of [
      ['ArrowDown', 'beta'],
      ['ArrowDown', 'gamma'],
      ['ArrowDown', 'gamma'],
      ['ArrowUp', 'beta'],
      ['Home', 'alpha'],
      ['End', 'gamma'],
    ] as const) {
      await act_(() => pressKey(key));
      expect(focusedName(), key).toBe(wanted);
      expect(stops(), key).toEqual([named(wanted)]);
    }
    // Space is the box's own: it ticks the one the keys reached.
    await act_(() => {
      (named('gamma') as unknown as MiniField).checked = true;
      dispatch(named('gamma'), 'change');
    });
    expect(draft.value?.memberNames).toEqual(['gamma']);
  });
});

describe('Escape in the subagent editor', () => {
  it('leaves an editor with nothing typed, as Cancel does', async () => {
    await openEditor();
    await act_(() => pressKey('Escape'));
    expect(byTestId('subagent-editor', root!)).toBeNull();
    expect(draft.value).toBeNull();
  });

  it('asks before it loses what was typed: Keep editing keeps it, Discard changes leaves', async () => {
    await openEditor();
    await act_(() => typeInto(byTestId('subagent-name', root!)!, 'reviewer'));
    byTestId('subagent-name', root!)!.focus();
    await act_(() => pressKey('Escape'));
    const question = byTestId('subagent-discard')!;
    expect(question).not.toBeNull();
    expect(byTestId('subagent-editor', root!)).not.toBeNull();

    const keep = question.querySelectorAll('button').find((button) => button.getAttribute('data-testid') !== 'subagent-discard-confirm')!;
    await act_(() => click(keep));
    expect(byTestId('subagent-discard')).toBeNull();
    expect(draft.value?.name).toBe('reviewer');

    byTestId('subagent-name', root!)!.focus();
    await act_(() => pressKey('Escape'));
    await act_(() => click(byTestId('subagent-discard-confirm')!));
    expect(byTestId('subagent-editor', root!)).toBeNull();
    expect(draft.value).toBeNull();
  });

  it('clears the skill search first while it holds text', async () => {
    await openEditor();
    const search = root!.querySelector('.member-picker input[type="search"]')!;
    await act_(() => typeInto(search, 'gam'));
    search.focus();
    await act_(() => pressKey('Escape'));
    expect(byTestId('subagent-editor', root!)).not.toBeNull();
    expect(byTestId('subagent-discard')).toBeNull();
  });
});
