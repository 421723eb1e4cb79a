// Two contents side by side: their SKILL.md texts and the files that differ, file by file.
// The list reads from the left side to the right one: a file only on the right is named as
// such, so it is never taken for something that will happen.
import type { ContentComparison, FrontMatterIssue } from '../client/types';
import { formatNumber, t } from '../i18n';
import { Icon } from './Icon';
import { Markdown } from './Markdown';

// A SKILL.md whose front matter cannot be read has no description: said here, with where
// (a noun phrase such as "the library copy"); under a side's own heading, without it, since
// the heading already says where.
export function FrontMatterNotice({ issue, where }: { issue: FrontMatterIssue; where?: string }) {
  const line = formatNumber(issue.line);
  let text;
  if (where === undefined) {
    text = issue.line > 0 ? t('compare.frontMatterLineHere', { file: issue.file, line }) : t('compare.frontMatterHere', { file: issue.file });
  } else {
    text = issue.line > 0 ? t('compare.frontMatterLine', { file: issue.file, line, where }) : t('compare.frontMatter', { file: issue.file, where });
  }
  return (
    <div class="notice notice-warn" role="status" data-testid="front-matter-issue">
      <Icon name="warning" />
      <p>{text}</p>
    </div>
  );
}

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
  const kind = {
    added: t('compare.onlyIn', { side: rightLabel }),
    removed: t('compare.onlyIn', { side: leftLabel }),
    modified: t('compare.modified'),
  };
  return (
    <div class="comparison" data-testid="comparison">
      <div class="sides">
        {[
          { label: leftLabel, side: library, key: 'library' },
          { label: rightLabel, side: incoming, key: 'incoming' },
        ].map(({ label, side, key }) => (
          <section key={key} class="side" aria-label={label} data-testid={`side-${key}`}>
            <h3>{label}</h3>
            {side.frontMatterIssue ? <FrontMatterNotice issue={side.frontMatterIssue} /> : null}
            {side.description ? <p>{side.description}</p> : null}
            {side.body !== null ? <Markdown text={side.body} under={3} /> : <p class="quiet">{t('compare.noBody')}</p>}
            {side.bodyTruncated ? <p class="quiet">{t('compare.truncated')}</p> : null}
          </section>
        ))}
      </div>
      <h3>{t('compare.filesBetween', { count: formatNumber(totalChanges) })}</h3>
      <p class="quiet">{t('compare.nothingChangesYet')}</p>
      {changes.length === 0 ? (
        <p class="quiet">{t('compare.same')}</p>
      ) : (
        <ul class="changes" data-testid="changes">
          {changes.map((change) => (
            // A file only on the left side (the library) is drawn like any other difference,
            // not in the colour of a loss.
            <li key={change.path} class={`change change-${change.change === 'removed' ? 'one-side' : change.change}`} data-change={change.change}>
              <span class="change-kind">{kind[change.change]}</span>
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
