// Two contents side by side: their SKILL.md texts and the files that differ, file by file.
import type { ContentComparison } from '../client/types';
import { formatNumber, t } from '../i18n';
import { Markdown } from './Markdown';

export function Comparison({
  comparison,
  leftLabel,
  rightLabel,
}: {
  comparison: ContentComparison;
  leftLabel: string;
  rightLabel: string;
}) {
  const { library, incoming, changes, totalChanges } = comparison;
  return (
    <div class="comparison" data-testid="comparison">
      <div class="sides">
        {[
          { label: leftLabel, side: library, key: 'library' },
          { label: rightLabel, side: incoming, key: 'incoming' },
        ].map(({ label, side, key }) => (
          <section key={key} class="side" aria-label={label} data-testid={`side-${key}`}>
            <h3>{label}</h3>
            <p class="quiet mono" title={side.contentHash}>
              {side.contentHash.slice(0, 12)}
            </p>
            {side.description ? <p>{side.description}</p> : null}
            {side.body !== null ? <Markdown text={side.body} /> : <p class="quiet">{t('compare.noBody')}</p>}
            {side.bodyTruncated ? <p class="quiet">{t('compare.truncated')}</p> : null}
          </section>
        ))}
      </div>
      <h3>{t('compare.files', { count: formatNumber(totalChanges) })}</h3>
      {changes.length === 0 ? (
        <p class="quiet">{t('compare.same')}</p>
      ) : (
        <ul class="changes" data-testid="changes">
          {changes.map((change) => (
            <li key={change.path} class={`change change-${change.change}`}>
              <span class="change-kind">{t(`compare.${change.change}`)}</span>
              <span class="mono">{change.path}</span>
            </li>
          ))}
          {totalChanges > changes.length ? (
            <li class="quiet">{t('compare.more', { count: formatNumber(totalChanges - changes.length) })}</li>
          ) : null}
        </ul>
      )}
    </div>
  );
}
