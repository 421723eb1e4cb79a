// An add of several addresses at once where some could not be added: each line says which
// address and why, and the lines not added come back in the form, to correct or send again.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, SourceProviderDescriptor } from '../../src/client/types';
import { discoveryView } from '../../src/state/discovery';
import { withoutUserPart } from '../../src/areas/sources/sourceState';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { t, tn } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { allByTestId, byTestId, click, typeInto, type MiniElement } from './mini_dom';
import { act_, mount, settle, unmount } from './screen';

const github = {
  id: 'github', displayName: 'GitHub', displayNameKey: 'discovery.github', tabVisible: true, tabOrder: 2,
  availability: { state: 'available' }, discoveryMode: 'configured', discoveryScopes: [], refreshScopes: ['provider', 'source'],
  removable: true, supportedKinds: ['skill'],
  addForm: { fields: [{ key: 'url', label: 'Repository URL', labelKey: 'discovery.repository', kind: 'url', required: true, defaultValue: null, options: [], cardinality: 'multiple' }] },
  presentation: { addLabelKey: 'discovery.addRepository', addDescriptionKey: 'discovery.addRepositoryHelp', emptySourceVisibility: 'visible', refreshAllSources: false },
} as unknown as SourceProviderDescriptor;

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  discoveryView.data.value = null;
});

const invalid = { code: 'invalid_input', message: 'the address is not a repository', retryable: false, field: 'url' };

async function addLines(lines: string[], failed: { index: number; error: object }[]) {
  const shell = fakeShell({
    add_sources: (args) => ({
      succeeded: (args.inputs as unknown[])
        .map((_, index) => ({ index, sourceId: `s-${index}` })).filter(({ index }) => !failed.some((entry) => entry.index === index)),
      failed,
    }),
  });
  discoveryView.data.value = { providers: [github], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [] } as unknown as DiscoverySnapshot;
  root = await mount(h(SourcesArea, {}));
  await act_(() => click(byTestId('add-github', root!)!));
  await act_(() => typeInto(byTestId('field-url')!, lines.join('\n')));
  await act_(() => click(byTestId('add-source-submit')!));
  await settle();
  return shell;
}

describe('several addresses added at once', () => {
  it('names each address that was not added, with why, and never a token given with one', async () => {
    await addLines(
      ['https://github.com/team/skills', 'https://github.com/team/skills/', 'https://x-access-token:ghp_secret@github.com/team/b', 'https://github.com/team/late'],
      [
        { index: 1, error: invalid },
        { index: 2, error: invalid },
        { index: 3, error: { code: 'network', message: 'fetch failed', retryable: true, field: 'not_found' } },
      ],
    );
    const notice = byTestId('add-partly')!;
    expect(notice.textContent).toContain(t('sources.addPartly', { added: '1', failed: '3' }));
    const lines = allByTestId('add-partly-line').map((line) => line.textContent);
    expect(lines[0]).toBe(
      t('sources.inputFailed', {
        line: '2',
        reason: t('sources.addFailed.invalidAddress', { input: 'https://github.com/team/skills/', hint: t('discovery.addRepositoryHelp') }),
      }),
    );
    expect(lines[1]).toContain('https://github.com/team/b');
    expect(lines[1]).not.toContain('ghp_secret');
    expect(lines[2]).toContain('https://github.com/team/late');
    expect(lines[2]).toContain(t('sources.inputFailed', { line: '4', reason: '' }).trim());
  });

  it('counts an address given twice as one source added', async () => {
    fakeShell({
      add_sources: () => ({ succeeded: [{ index: 0, sourceId: 's-a' }, { index: 2, sourceId: 's-a' }], failed: [{ index: 1, error: invalid }] }),
    });
    discoveryView.data.value = { providers: [github], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [] } as unknown as DiscoverySnapshot;
    root = await mount(h(SourcesArea, {}));
    await act_(() => click(byTestId('add-github', root!)!));
    await act_(() => typeInto(byTestId('field-url')!, 'https://github.com/team/a\nnot an address\nhttps://github.com/team/a'));
    await act_(() => click(byTestId('add-source-submit')!));
    await settle();
    expect(byTestId('add-partly')!.textContent).toContain(t('sources.addPartly', { added: '1', failed: '1' }));
  });

  it('numbers each line as it was typed, blank lines counted', async () => {
    await addLines(['https://github.com/team/a', '', '  ', 'github.com/team/c'], [{ index: 1, error: invalid }]);
    const lines = allByTestId('add-partly-line').map((line) => line.textContent);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toContain(t('sources.inputFailed', { line: '4', reason: '' }).trim());
  });

  it('says back no token given in an address\'s query or fragment', async () => {
    await addLines(
      ['https://github.com/team/skills', 'https://github.com/team/q?access_token=ghp_query', 'https://github.com/team/f#ghp_fragment'],
      [
        { index: 1, error: invalid },
        { index: 2, error: invalid },
      ],
    );
    const lines = allByTestId('add-partly-line').map((line) => line.textContent);
    expect(lines[0]).toContain(t('sources.addFailed.userPart', { input: 'https://github.com/team/q' }));
    expect(lines[1]).toContain(t('sources.addFailed.userPart', { input: 'https://github.com/team/f' }));
    expect(lines.join(' ')).not.toMatch(/ghp_|access_token/);
  });

  it('brings the lines that can be corrected back into the form, and only those', async () => {
    const shell = await addLines(
      ['https://github.com/team/skills', 'https://github.com/team/skills/', 'github.com/team/other'],
      [
        { index: 1, error: invalid },
        { index: 2, error: invalid },
      ],
    );
    expect(byTestId('add-source-dialog')).toBeNull();
    const correct = byTestId('add-partly-correct')!;
    expect(correct.textContent).toBe(tn('sources.addPartlyCorrect', 2));
    await act_(() => click(correct));
    expect((byTestId('field-url') as unknown as { value: string }).value).toBe('https://github.com/team/skills/\ngithub.com/team/other');
    expect(byTestId('add-partly')).toBeNull();
    await act_(() => click(byTestId('add-source-submit')!));
    await settle();
    expect(shell.named('add_sources').at(-1)!.args).toEqual({
      providerId: 'github',
      inputs: [{ url: 'https://github.com/team/skills/' }, { url: 'github.com/team/other' }],
    });
  });

  it('brings a line that only could not be reached back as well, with one to correct or to send again as it is', async () => {
    await addLines(
      ['https://github.com/team/a', 'https://github.com/team/b', 'github.com/team/c'],
      [
        { index: 1, error: { code: 'network', message: 'unreachable', retryable: true } },
        { index: 2, error: invalid },
      ],
    );
    const correct = byTestId('add-partly-correct')!;
    expect(correct.textContent).toBe(tn('sources.addPartlyCorrect', 2));
    await act_(() => click(correct));
    expect((byTestId('field-url') as unknown as { value: string }).value).toBe('https://github.com/team/b\ngithub.com/team/c');
  });

  it('offers to send again a line that only failed for now, as it is', async () => {
    const shell = await addLines(['https://github.com/team/a', 'https://github.com/team/b'], [{ index: 1, error: { code: 'busy', message: 'busy', retryable: true } }]);
    const again = byTestId('add-partly-correct')!;
    expect(again.textContent).toBe(tn('sources.addPartlyAgain', 1));
    await act_(() => click(again));
    await act_(() => click(byTestId('add-source-submit')!));
    await settle();
    // One line is added by itself.
    expect(shell.named('add_source').at(-1)!.args).toEqual({ providerId: 'github', input: { url: 'https://github.com/team/b' } });
  });
});

describe('an address said back without what a token could be in', () => {
  it.each([
    ['https://x-access-token:ghp_secret@github.com/team/a', 'https://github.com/team/a', true],
    ['https://ghp_secret@github.com/team/a.git', 'https://github.com/team/a.git', true],
    ['https://github.com/team/a?access_token=ghp_secret', 'https://github.com/team/a', true],
    ['https://github.com/team/a#ghp_secret', 'https://github.com/team/a', true],
    // SSH keeps its own user, which the address needs: the suggestion given is one that is taken.
    ['ssh://git:ghp_secret@github.com/team/d.git', 'ssh://git@github.com/team/d.git', true],
    ['ssh://ghp_secret@github.com/team/d.git', 'ssh://git@github.com/team/d.git', true],
    ['ssh://git@github.com/team/d.git', 'ssh://git@github.com/team/d.git', false],
    ['git@github.com:team/d.git', 'git@github.com:team/d.git', false],
    ['https://github.com/team/a', 'https://github.com/team/a', false],
  ])('%s', (given, said, had) => {
    expect(withoutUserPart(given)).toEqual({ address: said, had });
  });
});
