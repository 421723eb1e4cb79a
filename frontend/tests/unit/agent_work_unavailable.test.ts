// The choice of an agent for work done by an agent's program (translating found skills'
// descriptions, writing a source's description): when no agent can do it, the screen says what
// keeps each one from it, with the code under the details, instead of an empty choice and a
// button that does nothing; an agent that cannot do it says so in the choice.
import './mini_dom';
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { AgentChoice, SourceRecord } from '../../src/client/types';
import { TranslateDialog } from '../../src/areas/discovery/Translation';
import { SourceDescription } from '../../src/areas/sources/SourceDescription';
import { translationAgents } from '../../src/areas/shared/agentWork';
import { formatList, language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, isDisabled, testDocument } from './mini_dom';
import { mount, unmount } from './screen';

const agent = (agentId: string, displayName: string, unavailableReason?: string | null): AgentChoice =>
  ({
    agentId, displayName, available: unavailableReason === undefined, supportedOutputFormats: ['text'],
    ...(unavailableReason ? { unavailableReason } : {}),
  }) as AgentChoice;

// Claude Code and Codex run no such work, OpenCode's safe mode is not confirmed, and OpenClaw
// gives no reason.
const k_none = [
  agent('claude', 'Claude Code', 'agent_invocation_unsupported'),
  agent('codex', 'Codex', 'agent_invocation_unsupported'),
  agent('opencode', 'OpenCode', 'agent_safety_unverified'),
  agent('openclaw', 'OpenClaw', null),
];

const source = { id: 's-1', name: 'team-skills', items: [] } as unknown as SourceRecord;

// Each screen with its notice, its sentence, and the button that starts the work.
const screens = [
  {
    name: 'the translation dialog',
    draw: () => h(TranslateDialog, { itemIds: ['a'], onClose: () => {} }),
    notice: 'translate-no-agent',
    text: () => t('translate.noAgent'),
    start: () => byTestId('translate-start', testDocument),
  },
  {
    name: "a source's description",
    draw: () => h(SourceDescription, { source }),
    notice: 'source-description-no-agent',
    text: () => t('sources.noAgent'),
    start: () => testDocument.querySelectorAll('button').find((button) => button.textContent === t('sources.describe')) ?? null,
  },
];

const selects = () => testDocument.querySelectorAll('select').filter((select) => select.querySelectorAll('option').some((option) => option.getAttribute('value') === 'claude'));

afterEach(() => {
  stopShell();
  translationAgents.value = null;
  language.value = 'en';
});

describe.each(screens)('$name', (screen) => {
  it.each(['en', 'zh-CN'] as const)('says in %s why no agent can do the work, and offers no choice', async (shown) => {
    language.value = shown;
    fakeShell({ description_translation_agents: () => k_none });
    const root = await mount(screen.draw());
    const notice = byTestId(screen.notice, testDocument)!;
    const lines = notice.querySelectorAll('p').map((line) => line.textContent);
    expect(lines).toContain(screen.text());
    expect(lines).toContain(t('agentWork.heldBack', { agents: formatList(['Claude Code', 'Codex']), reason: t('agentWork.heldMany.agent_invocation_unsupported') }));
    expect(lines).toContain(t('agentWork.heldBack', { agents: 'OpenCode', reason: t('error.agent_safety_unverified') }));
    expect(lines).toContain(t('agentWork.heldBack', { agents: 'OpenClaw', reason: t('agents.programUnavailable') }));
    expect(allByTestId('error-code', notice).map((code) => code.textContent)).toEqual([
      t('error.code', { code: 'agent_invocation_unsupported' }),
      t('error.code', { code: 'agent_safety_unverified' }),
    ]);
    expect(selects()).toHaveLength(0);
    expect(screen.start()).toBeNull();
    await unmount(root);
  });

  it('says that no agent is known when the list is empty', async () => {
    fakeShell({ description_translation_agents: () => [] });
    const root = await mount(screen.draw());
    expect(byTestId(screen.notice, testDocument)!.textContent).toContain(t('agents.emptyText'));
    expect(screen.start()).toBeNull();
    await unmount(root);
  });

  it('offers the agents that can do it, and says of the others that they cannot and why', async () => {
    fakeShell({ description_translation_agents: () => [agent('codex', 'Codex', 'agent_invocation_unsupported'), agent('claude', 'Claude Code')] });
    const root = await mount(screen.draw());
    expect(byTestId(screen.notice, testDocument)).toBeNull();
    const options = selects()[0]!.querySelectorAll('option');
    const codex = options.find((option) => option.getAttribute('value') === 'codex')!;
    expect(isDisabled(codex)).toBe(true);
    expect(codex.textContent).toBe(t('agentWork.unavailable', { agent: 'Codex' }));
    expect(codex.getAttribute('title')).toBe(t('error.agent_invocation_unsupported'));
    const claude = options.find((option) => option.getAttribute('value') === 'claude')!;
    expect([isDisabled(claude), claude.textContent, claude.getAttribute('title')]).toEqual([false, 'Claude Code', null]);
    expect(isDisabled(screen.start()!)).toBe(false);
    await unmount(root);
  });

  it('reads the agents again when it opens after none could do the work', async () => {
    let agents = k_none;
    const shell = fakeShell({ description_translation_agents: () => agents });
    const first = await mount(screen.draw());
    expect(byTestId(screen.notice, testDocument)).not.toBeNull();
    await unmount(first);
    // Claude Code's program was put right meanwhile.
    agents = [agent('claude', 'Claude Code'), ...k_none.slice(1)];
    const second = await mount(screen.draw());
    expect(shell.named('description_translation_agents')).toHaveLength(2);
    expect(byTestId(screen.notice, testDocument)).toBeNull();
    expect(isDisabled(screen.start()!)).toBe(false);
    await unmount(second);
  });
});
