// The skills a take-in left out because the library cannot take their content: which, whether
// anything was taken in, and, once it stopped after too many, that the rest was not sent; then
// each reason with what to do about it. Where the take-in was asked for words its stop.
import type { ComponentChildren } from 'preact';
import { formatList, t, tn, type PluralKey } from '../../i18n';
import { errorCode } from '../../ui/errors';
import { ErrorNotice } from '../../ui/ErrorNotice';
import type { LeftOutSkill } from '../discovery/decisions';

export function LeftOutNotice({
  items,
  stopped,
  took,
  stoppedKeys,
  params,
  testid,
  children,
}: {
  items: readonly LeftOutSkill[];
  stopped: boolean;
  took: number;
  // The stop's words when nothing was taken in, and when some were.
  stoppedKeys: { none: PluralKey; part: PluralKey };
  params?: Record<string, string>;
  testid: string;
  children?: ComponentChildren;
}) {
  const names = formatList(items.map((item) => t('discovery.quotedName', { name: item.name })));
  const key = stopped
    ? took > 0
      ? stoppedKeys.part
      : stoppedKeys.none
    : took > 0
      ? 'discovery.leftOut'
      : 'discovery.leftOutNothing';
  const reasons = new Map<string, unknown>();
  for (const item of items) {
    const code = errorCode(item.error) ?? '';
    if (!reasons.has(code)) reasons.set(code, item.error);
  }
  return (
    <div data-testid={testid}>
      <p data-testid={`${testid}-text`}>{tn(key, items.length, { ...params, names })}</p>
      {[...reasons].map(([code, error]) => (
        <ErrorNotice key={code} error={error} />
      ))}
      {children}
    </div>
  );
}
