// A library skill against the found skill of its own source: which found skill that is, and
// the files and folders that differ between them.
import type { ContentChange, SkillDetail, StoredItem } from '../../client/types';
import { t } from '../../i18n';

// The found skill of the skill's own source that a library skill is compared with, one taken
// into the library before one still undecided. Another source's skill of the same name is
// never it, and a skill without a source has none.
export function comparedCandidate(items: readonly StoredItem[], skill: Pick<SkillDetail, 'name' | 'source'>): StoredItem | undefined {
  const sourceId = skill.source.sourceId;
  if (sourceId === null) return undefined;
  const own = items.filter((item) => item.name === skill.name && item.source_id === sourceId);
  return own.find((item) => item.decision === 'managed') ?? own[0];
}

// The files and folders that differ, each by how: changed, or on one side only.
export function ChangeList({ changes }: { changes: readonly ContentChange[] }) {
  return (
    <ul class="changes" data-testid="changed-files">
      {changes.map((change) => (
        <li key={change.path} class={`change change-${change.change}`}>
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

