// A source restored with a library from the cloud, or one that failed before it listed
// anything here, has not read what it holds on this computer: its row says it counts its
// skills once read rather than "0 in the library", and removing it says that the skills it
// brought into the library stay, without counting them.
import { afterEach, describe, expect, it } from 'vitest';
import { h } from 'preact';
import type { DiscoverySnapshot, SourceProviderDescriptor, SourceRecord } from '../../src/client/types';
import { discoveryView } from '../../src/state/discovery';
import { SourcesArea } from '../../src/areas/sources/SourcesArea';
import { language, t } from '../../src/i18n';
import { fakeShell, stopShell } from './fake_shell';
import { byTestId, click, type MiniElement } from './mini_dom';
import { act_, mount, unmount } from './screen';

let root: MiniElement | null = null;

afterEach(async () => {
  if (root) await unmount(root);
  root = null;
  stopShell();
  discoveryView.data.value = null;
  language.value = 'en';
});

const folders = {
  id: 'local-directory', displayName: 'Local folder', tabVisible: true, tabOrder: 0, availability: { state: 'available' },
  discoveryMode: 'configured', refreshScopes: ['provider', 'source'], removable: true, supportedKinds: ['skill'], addForm: null,
} as unknown as SourceProviderDescriptor;

const item = (name: string, decision: 'managed' | 'pending') => ({ id: `i-${name}`, source_id: 's-1', kind: 'skill', name, relative_path: name, decision });

function source(status: SourceRecord['status'], code: string | null, items: ReturnType<typeof item>[]): SourceRecord {
  return {
    id: 's-1', provider_id: 'local-directory', provider_key: 'k', name: 'extra-skills', locator: '/home/u/extra-skills', revision: 'r',
    provider_state: null, metadata: null, status, last_error_code: code, last_error_message: null, items,
  } as unknown as SourceRecord;
}

async function show(shown: SourceRecord) {
  fakeShell({ discovery_snapshot: () => discoveryView.data.value });
  discoveryView.data.value = { providers: [folders], operations: [], descriptionTranslations: [], sourceDescriptions: [], sources: [shown] } as unknown as DiscoverySnapshot;
  root = await mount(h(SourcesArea, {}));
}

describe('the counts of a source', () => {
  it.each<[string, SourceRecord, string]>([
    ['waiting for a refresh after a restore', source('failed', 'source_restore_scan_required', []), 'Its skills are counted once it has been read on this computer'],
    ['whose folder was gone when it was first read here', source('failed', 'source_io', []), 'Its skills are counted once it has been read on this computer'],
    ['that was read', source('ready', null, [item('a', 'managed'), item('b', 'pending')]), '2 skills found · 1 in the library'],
  ])('%s', async (_, shown, counts) => {
    await show(shown);
    expect(byTestId('source-counts')!.textContent).toBe(counts);
  });

  it.each<[string, SourceRecord, string[]]>([
    ['not read here', source('failed', 'source_restore_scan_required', []), ['It has not been read on this computer yet. The skills it brought into your library stay there, applied as they are.']],
    [
      'read here',
      source('ready', null, [item('a', 'managed'), item('b', 'pending')]),
      ['It found 2 skills.', '1 of them is in your library and stays there, applied as it is.', '1 skill not in your library will no longer be listed.'],
    ],
  ])('removing one %s says what stays', async (_, shown, lines) => {
    await show(shown);
    await act_(() => click(byTestId('remove-source')!));
    const impact = byTestId('source-removal-impact')!;
    expect(impact.querySelectorAll('li').map((line) => line.textContent)).toEqual(lines);
    // Whatever it found, its folder or repository is left as it is.
    expect(byTestId('source-place-stays', impact)!.textContent).toBe(t('remove.sourcePlaceStays'));
  });

  it('speaks Chinese too', async () => {
    language.value = 'zh-CN';
    await show(source('failed', 'source_restore_scan_required', []));
    expect(byTestId('source-counts')!.textContent).toBe('在这台电脑上读取后才会统计其中的技能');
  });
});
