// The skills a take-in left out because the library cannot take their content: which, whether
// anything was taken in, and, once it stopped after too many, that the rest was not sent; then
// each reason with what to do about it, said once for all the skills it is about. When they
// were left out for more than one reason, each reason names its skills; the sentence of skills
// too large for the library reads right for one and for several. Where the take-in was asked for
// words its stop. A reason that names the refused file names it for a skill alone; said for
// several skills, the general reason is followed by each skill's file.
import type { ComponentChildren } from 'preact';
import { formatList, t, tn, type PluralKey } from '../../i18n';
import { codeText, describeError, errorCode, refusedEntry } from '../../ui/errors';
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
  // By name, not in the order the back end happened to refuse them.
  const sorted = [...items].sort((a, b) => a.name.localeCompare(b.name));
  const quoted = (of: readonly LeftOutSkill[]) => formatList(of.map((item) => t('discovery.quotedName', { name: item.name })));
  const names = quoted(sorted);
  const key = stopped
    ? took > 0
      ? stoppedKeys.part
      : stoppedKeys.none
    : took > 0
      ? 'discovery.leftOut'
      : 'discovery.leftOutNothing';
  const reasons = new Map<string, LeftOutSkill[]>();
  for (const item of sorted) {
    const code = errorCode(item.error) ?? '';
    reasons.set(code, [...(reasons.get(code) ?? []), item]);
  }
  const named = reasons.size > 1;
  // Named only beside other reasons: alone, the line above has named them already.
  const text = (code: string, about: readonly LeftOutSkill[]) => {
    // A skill alone has its own reason, which names its refused file where there is one.
    if (about.length === 1 && (code !== 'skill_too_large' || refusedEntry(about[0]!.error))) {
      return named ? t('discovery.leftOutReason', { names: quoted(about), reason: describeError(about[0]!.error).message }) : undefined;
    }
    if (code === 'skill_too_large') {
      return named ? tn('error.skill_too_large.named', about.length, { names: quoted(about) }) : tn('error.skill_too_large.these', about.length);
    }
    if (code === 'unsafe_skill_name') {
      return named ? tn('error.unsafe_skill_name.named', about.length, { names: quoted(about) }) : tn('error.unsafe_skill_name.these', about.length);
    }
    return named ? t('discovery.leftOutReason', { names: quoted(about), reason: codeText(code) }) : codeText(code);
  };
  // Several skills of one reason: each with its refused file, where the refusal names one.
  const entries = (about: readonly LeftOutSkill[]) =>
    about.length < 2 ? [] : about.flatMap((item) => {
      const path = refusedEntry(item.error);
      return path ? [{ item, path }] : [];
    });
  return (
    <div data-testid={testid}>
      <p data-testid={`${testid}-text`}>{tn(key, items.length, { ...params, names, others: tn('discovery.othersTaken', took) })}</p>
      {[...reasons].map(([code, about]) => {
        const files = entries(about);
        return (
          <ErrorNotice key={code} error={about[0]!.error} text={text(code, about)}>
            {files.length > 0 ? (
              <ul class="issues" data-testid={`${testid}-entries`}>
                {files.map(({ item, path }) => (
                  <li key={item.itemId}>{t('discovery.leftOutEntry', { name: item.name, path })}</li>
                ))}
              </ul>
            ) : null}
          </ErrorNotice>
        );
      })}
      {children}
    </div>
  );
}
