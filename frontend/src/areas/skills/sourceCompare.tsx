// A library skill against the found skill of its own source: which found skill that is, and
// the files and folders that differ between them.
import { useSignal } from '@preact/signals';
import { client } from '../../client';
import type { ContentChange, ContentComparison, ContentSourceSnapshot, SkillDetail, SourceProviderDescriptor, StoredItem } from '../../client/types';
import { discoveryView, providers } from '../../state/discovery';
import { t } from '../../i18n';
import { BusyButton } from '../../ui/common';
import { ErrorNotice } from '../../ui/ErrorNotice';
import { Icon } from '../../ui/Icon';
import { isFolderSource, refreshLabel } from '../sources/providers';

// The found skill of the skill's own source that a library skill is compared with, one taken
// into the library before one still undecided. Another source's skill of the same name is
// never it, and a skill without a source has none.
export function comparedCandidate(items: readonly StoredItem[], skill: Pick<SkillDetail, 'name' | 'source'>): StoredItem | undefined {
  const sourceId = skill.source.sourceId;
  if (sourceId === null) return undefined;
  const own = items.filter((item) => item.name === skill.name && item.source_id === sourceId);
  return own.find((item) => item.decision === 'managed') ?? own[0];
}

// The check found the source holding the very content the library skill was taken from: a
// conflict it records then comes from changes made in the library alone, and taking the
// source's content would only put the old content back over them.
export function sourceUnchanged(source: Pick<ContentSourceSnapshot, 'observedContentHash' | 'checkedArtifactHash'>): boolean {
  return source.observedContentHash !== null && source.observedContentHash === source.checkedArtifactHash;
}

const providerOf = (item: StoredItem | undefined): SourceProviderDescriptor | undefined =>
  item ? providers.value.find((provider) => provider.id === item.source_provider_id) : undefined;

// The found skill is compared as the source was last read. A repository is read into a copy of
// its own, so a check that saw a newer revision than that read saw content the comparison does
// not hold: its list is then not what the update brings. A folder is read where it is, so its
// comparison is the folder as it stands.
export function comparedBeforeCheck(
  skill: Pick<SkillDetail, 'source'>,
  compared: StoredItem | undefined,
  comparison: ContentComparison | null,
): boolean {
  const { observedContentHash, sourceRevision } = skill.source;
  if (!compared || !comparison || !observedContentHash || !sourceRevision) return false;
  if (isFolderSource(providerOf(compared))) return false;
  const incoming = comparison.incoming?.contentHash;
  return !!incoming && incoming !== observedContentHash && compared.source_revision !== sourceRevision;
}

// Says that the list is of the source's last read, and offers reading the source again, after
// which the comparison is made again with what it holds then.
export function ComparedBeforeCheck({ compared }: { compared: StoredItem }) {
  const busy = useSignal(false);
  const error = useSignal<unknown>(null);
  const provider = providerOf(compared);
  const refreshable = !!provider && provider.refreshScopes.includes('source');
  const refresh = async () => {
    busy.value = true;
    error.value = null;
    try {
      const result = await client.refresh_sources({ sourceId: compared.source_id });
      // A source that could not be read again answers with why rather than failing.
      const failed = result?.diagnostics?.find((diagnostic) => !diagnostic.warning_only);
      if (failed) error.value = failed;
      await discoveryView.reload();
    } catch (failure) {
      error.value = failure;
    } finally {
      busy.value = false;
    }
  };
  return (
    <div class="notice notice-warn" role="status" data-testid="compared-before-check">
      <Icon name="warning" />
      <div class="notice-body">
        <p>{refreshable ? t('skills.comparedBeforeCheck') : t('skills.comparedBeforeCheckNoRefresh')}</p>
        {error.value ? <ErrorNotice error={error.value} /> : null}
        {refreshable ? (
          <BusyButton busy={busy.value} onClick={refresh} testid="refresh-compared-source">
            <Icon name="refresh" /> {refreshLabel(provider)}
          </BusyButton>
        ) : null}
      </div>
    </div>
  );
}

// The files and folders that differ, each by how: changed, or on one side only. A file only in
// the library is drawn like a change rather than as a loss: choosing either side keeps it (in
// the library, or in a version saved before the update).
export function ChangeList({ changes }: { changes: readonly ContentChange[] }) {
  return (
    <ul class="changes" data-testid="changed-files">
      {changes.map((change) => (
        <li key={change.path} class={`change change-${change.change === 'removed' ? 'one-side' : change.change}`} data-change={change.change}>
          <span class="change-kind">
            {change.change === 'modified'
              ? t('compare.modified')
              : t('compare.onlyIn', { side: change.change === 'added' ? t('compare.source') : t('compare.library') })}
          </span>
          <span class="mono">{change.path}</span>
        </li>
      ))}
    </ul>
  );
}
