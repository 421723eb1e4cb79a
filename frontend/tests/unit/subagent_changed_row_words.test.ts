// A subagent whose file was changed outside Corvane: the refusal's two sentences are joined as
// each language joins sentences (a space in English, none after 。 in Chinese), and the row
// that says the change is left as it is offers only Look again, never an Uninstall that could
// only be refused.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentDescriptor, SubagentEntry, SubagentInstallationState, SubagentsView } from '../../src/client/types';
import { SubagentFailure, changedPlaces, changedSentences } from '../../src/areas/subagents/ChangedFile';
import { SubagentDetail } from '../../src/areas/subagents/SubagentDetail';
import { rememberKeptFiles, subagentsView } from '../../src/state/subagents';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, type MiniElement } from './mini_dom';
import { mount, unmount } from './screen';

const codex: AgentDescriptor = {
  id: 'codex', displayName: 'Codex', displayNameKey: 'agent.codex.none', order: 0, availability: { state: 'available' }, userSkillsPath: '/h/.codex/skills', canCreateRoot: true,
};
const file = '/h/.codex/agents/code-reviewer.toml';

const installation = (configurationState: string): SubagentInstallationState => ({
  agentId: 'codex', installed: true, revision: 1, configurationState, dependencyIssues: [], loadState: 'unverified', diagnostics: [],
});
const entryIn = (configurationState: string): SubagentEntry => ({
  subagent: { id: 's-words', name: 'code-reviewer', description: 'x', rolePrompt: 'y', revision: 1, members: [] },
  members: [], agentIds: ['codex'], reasonCode: null, installations: [installation(configurationState)],
});
const shown: SubagentsView = {
  subagents: [], agents: [{ agent: codex, capability: { supported: true, mechanism: 'file', reload: 'restart', emptyPromptMinimumVersion: null } }],
  agentReferences: [], members: [], storageIssues: [],
};
const changedError = { code: 'subagent_configuration_changed', message: 'x', retryable: false };

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  subagentsView.data.value = null;
  language.value = 'en';
});

describe('the refusal of a change to a changed subagent file', () => {
  it.each([
    ['en', ' '],
    ['zh-CN', ''],
  ] as const)('in %s, joins its two sentences with %j between them', async (shown_, between) => {
    language.value = shown_;
    subagentsView.data.value = shown;
    const entry = entryIn('changed');
    // Seen kept in its file before it was changed.
    rememberKeptFiles('s-words', 'codex', 1, [file]);
    for (const action of ['save', 'uninstall', 'delete'] as const) {
      root = await mount(h(SubagentFailure, { error: changedError, action, entry, view: shown }));
      const [what, way] = changedSentences(action, changedPlaces(entry, shown), entry.subagent.name);
      const text = byTestId('error-notice', root)!.querySelector('p')!.textContent;
      expect(text).toBe(`${what}${between}${way}`);
      expect(way).toContain(file);
      if (shown_ === 'zh-CN') expect(text).not.toMatch(/。\s/);
      await unmount(root);
      root = null;
    }
  });
});

describe('the row of an installation whose file was changed', () => {
  const detail = (entry: SubagentEntry) =>
    h(SubagentDetail, { entry, view: shown, onEdit: () => {}, onDelete: () => {}, onOutcome: () => {}, deleting: false, error: null });

  it.each([
    ['changed', false],
    ['installed', true],
    ['outdated', true],
    ['missing', true],
  ])('offers Uninstall only while it is not changed: %s', async (state, offered) => {
    fakeShell({ preview_subagent: () => ({ confirmation: 'c', unchanged: false, agents: [] }) });
    subagentsView.data.value = shown;
    root = await mount(detail(entryIn(state)));
    const row = byTestId('installation-codex', root)!;
    expect(byTestId('uninstall-codex', row) !== null).toBe(offered);
    if (!offered) {
      // The sentence with the way out, and Look again, stay.
      const notice = byTestId('installation-changed', row)!;
      expect(notice.textContent).toContain(t('subagents.changed.here', { agent: 'Codex' }));
      expect(allByTestId('look-again-codex', row)).toHaveLength(1);
      expect(allByTestId('error-notice', row)).toHaveLength(0);
    }
  });
});
