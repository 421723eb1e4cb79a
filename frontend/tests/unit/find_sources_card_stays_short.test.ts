// A card of a find that read many projects lists the ones still being read and then the first
// by name, and counts the rest on one line; an agent's record of its projects that could not be
// read is named by its agent, so that two such records are told apart; a folder the find was
// refused says why.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { ApiError, DiscoverySnapshot, OperationProgress, SkillsView, SourcePreview } from '../../src/client/types';
import { discoveryView, type LiveOperation } from '../../src/state/discovery';
import { skillsView } from '../../src/state/skills';
import { OperationPanel } from '../../src/areas/sources/OperationPanel';
import { language, t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId } from './mini_dom';
import { mount, unmount } from './screen';

const preview = (name: string, phase: SourcePreview['phase']): SourcePreview => ({
  sourceId: `s-${name}`, providerKey: `/home/u/${name}`, name, locator: `/home/u/${name}`, phase, discovered: 1,
  items: [{ id: `i-${name}`, name: `${name}-skill`, kind: 'skill', relativePath: 'skill' }], diagnostics: [],
});

const find = (previews: SourcePreview[], diagnostics: ApiError[] = [], finished = true): LiveOperation => ({
  progress: {
    id: 'op', kind: 'discover_sources', state: finished ? 'partial' : 'running', message: null, diagnostics, targets: [],
    sourceScope: { providerId: 'project-history' }, cancellable: !finished, cancelRequested: false,
  } as OperationProgress,
  previews: new Map(previews.map((entry) => [entry.sourceId, entry])),
  sequence: 0,
  finished,
});

const unreadable = (agentId: string): ApiError => ({ code: 'history_index_unavailable', message: 'The operation could not be completed.', retryable: true, field: agentId });

afterEach(() => {
  stopShell();
  discoveryView.data.value = null;
  skillsView.data.value = null;
  language.value = 'en';
});

describe('the card of a find that read many projects', () => {
  it('lists ten sources, those still being read first, and counts the rest', async () => {
    discoveryView.data.value = { providers: [], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [] } as unknown as DiscoverySnapshot;
    fakeShell({});
    const names = Array.from({ length: 150 }, (_, index) => `p${index}`);
    const previews = names.map((name) => preview(name, name === 'p148' || name === 'p7' ? 'scanning' : 'completed'));
    const root = await mount(h(OperationPanel, { operation: find(previews, [], false) }));
    const lines = allByTestId('operation-preview', root).map((line) => line.textContent!.split(' · ')[0]);
    expect(lines).toEqual(['p7', 'p148', 'p0', 'p1', 'p2', 'p3', 'p4', 'p5', 'p6', 'p8']);
    expect(byTestId('operation-more-sources', root)!.textContent).toBe(tn('operation.moreSources', 140));
    await unmount(root);
  });

  it('leaves out a place that another kind of source holds, which the find leaves alone', async () => {
    discoveryView.data.value = {
      providers: [], operations: [], descriptionTranslations: [], sourceDescriptions: [],
      sources: [{ id: 's-.claude', provider_id: 'agent-filesystem', items: [] }],
    } as unknown as DiscoverySnapshot;
    fakeShell({});
    const root = await mount(h(OperationPanel, { operation: find([preview('app', 'completed'), preview('.claude', 'completed')]) }));
    const lines = allByTestId('operation-preview', root).map((line) => line.textContent!.split(' · ')[0]);
    expect(lines).toEqual(['app']);
    expect(byTestId('operation-found', root)!.textContent).toBe(tn('operation.found', 1));
    await unmount(root);
  });

  it.each(['en', 'zh-CN'] as const)('names the agent whose record could not be read (%s)', async (lang) => {
    language.value = lang;
    discoveryView.data.value = { providers: [], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [] } as unknown as DiscoverySnapshot;
    skillsView.data.value = {
      agents: [
        { id: 'codex', displayName: 'Codex', displayNameKey: 'codex', order: 1, availability: { state: 'available' } },
        { id: 'opencode', displayName: 'OpenCode', displayNameKey: 'opencode', order: 2, availability: { state: 'available' } },
      ],
      skills: [], total: 0, storageIssues: [],
    } as unknown as SkillsView;
    fakeShell({});
    const root = await mount(h(OperationPanel, { operation: find([preview('app', 'completed')], [unreadable('codex'), unreadable('opencode'), unreadable('gone-agent')]) }));
    const texts = allByTestId('operation-diagnostic', root).map((line) => line.textContent!);
    expect(texts[0]).toContain(t('error.history_index_unavailable.named', { agent: 'Codex' }));
    expect(texts[1]).toContain(t('error.history_index_unavailable.named', { agent: 'OpenCode' }));
    expect(texts[2]).toContain(t('error.history_index_unavailable'));
    expect(texts[0]).not.toBe(texts[1]);
    await unmount(root);
  });

  it.each(['en', 'zh-CN'] as const)('says why a folder chosen to find in was refused, and what to choose instead (%s)', async (lang) => {
    language.value = lang;
    discoveryView.data.value = { providers: [], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [] } as unknown as DiscoverySnapshot;
    fakeShell({});
    const refused = (message: string): ApiError => ({ code: 'invalid_input', message, retryable: false });
    // As the operation's record keeps them, and as its events carry them (the public message).
    const operation = find([], [refused('home is not a project scan root'), refused('scan root must be a real absolute directory'), refused('The operation could not be completed.')]);
    operation.progress.state = 'failed';
    const root = await mount(h(OperationPanel, { operation }));
    const texts = allByTestId('operation-diagnostic', root).map((line) => line.textContent!);
    expect(texts[0]).toContain(t('sources.findIn.home'));
    expect(texts[1]).toContain(t('sources.findIn.notFolder'));
    expect(texts[2]).toContain(t('sources.findIn.refused'));
    await unmount(root);
    // Unusable input of another kind of operation keeps the general sentence.
    const other = find([], [refused('The operation could not be completed.')]);
    other.progress = { ...other.progress, state: 'failed', sourceScope: { providerId: 'local-directory' } };
    const second = await mount(h(OperationPanel, { operation: other }));
    expect(byTestId('operation-diagnostic', second)!.textContent).toContain(t('error.invalid_input'));
    await unmount(second);
  });
});
