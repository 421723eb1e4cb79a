// The three sides of a conflict next to each other: the value both last agreed on, this
// computer's and the cloud's. An object made of several files is shown file by file, each
// file's three sides in one row.
import type { ComponentChildren } from 'preact';
import type * as W from '../../client/types';
import { formatBytes, t, tn } from '../../i18n';
import { describeObjectFile, describeReference, describeSettingValue, type ConflictNames } from './describe';

export const k_sides = ['base', 'local', 'remote'] as const;
export type ShownSide = (typeof k_sides)[number];

export function sideLabel(side: ShownSide): string {
  return t(`conflict.side.${side}`);
}

// The text as stored, for whoever wants to see it, behind a closed disclosure.
function Raw({ children }: { children: ComponentChildren }) {
  return (
    <details class="code-details" data-testid="side-raw">
      <summary class="quiet">{t('conflict.rawText')}</summary>
      {children}
    </details>
  );
}

// `record`: the value is one of the records Corvane keeps beside a skill, subagent or source,
// whose text is shown only on request. `conflict`: the conflict the value is a side of, whose
// place may say what the value means (a setting's value is shown as the settings page words it).
export function SideValue({
  value,
  names,
  record = false,
  conflict,
}: {
  value: W.SnapshotConflictValue;
  names?: ConflictNames;
  record?: boolean;
  conflict?: W.SnapshotConflict;
}) {
  switch (value.type) {
    case 'missing':
      return <p class="quiet side-missing">{t('conflict.missing')}</p>;
    case 'json': {
      const raw = <pre class="prompt side-text">{JSON.stringify(value.value, null, 2)}</pre>;
      const setting = conflict ? describeSettingValue(conflict, value.value) : null;
      if (setting !== null) {
        return (
          <>
            <p class="side-setting" data-testid="side-words">
              {setting}
            </p>
            <Raw>{raw}</Raw>
          </>
        );
      }
      const words = describeReference(value.value, names);
      if (!words) return record ? <Raw>{raw}</Raw> : raw;
      return (
        <>
          <ul class="side-words" data-testid="side-words">
            {words.map((line, index) => (
              <li key={index}>{line}</li>
            ))}
          </ul>
          <Raw>{raw}</Raw>
        </>
      );
    }
    case 'text':
      if (record) {
        return (
          <Raw>
            <pre class="prompt side-text">{value.content}</pre>
          </Raw>
        );
      }
      return (
        <>
          <pre class="prompt side-text">{value.content === '' ? t('conflict.emptyFile') : value.content}</pre>
          <p class="quiet side-meta">
            {formatBytes(value.bytes)}
            {value.executable ? ` · ${t('conflict.executable')}` : ''}
          </p>
        </>
      );
    case 'binary':
      return (
        <p class="quiet side-meta">
          {t('conflict.binary', { size: formatBytes(value.bytes), hash: value.sha256.slice(0, 12) })}
          {value.executable ? ` · ${t('conflict.executable')}` : ''}
        </p>
      );
    case 'object':
      return <p class="quiet">{tn('conflict.files', value.files.length)}</p>;
  }
}

function filesOf(value: W.SnapshotConflictValue): Map<string, W.SnapshotConflictValue> {
  return new Map(value.type === 'object' ? value.files.map((file) => [file.path, file.value]) : []);
}

const k_missing: W.SnapshotConflictValue = { type: 'missing' };

function sameValue(a: W.SnapshotConflictValue, b: W.SnapshotConflictValue): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// `path`: the place of the conflict, whose files an object's sides list; `names`: what the
// conflicts tell of the names of sources and found skills; `record`: the sides are whole
// records Corvane keeps, not the user's own text.
export function ThreeSides({
  values,
  testid,
  path = '',
  names,
  record = false,
  conflict,
}: {
  values: Record<ShownSide, W.SnapshotConflictValue>;
  testid?: string;
  path?: string;
  names?: ConflictNames;
  record?: boolean;
  conflict?: W.SnapshotConflict;
}) {
  const objects = k_sides.some((side) => values[side].type === 'object');
  if (!objects) {
    return (
      <div class="sides sides-three" data-testid={testid}>
        {k_sides.map((side) => (
          <section key={side} class="side" aria-label={sideLabel(side)} data-testid={`side-${side}`} data-type={values[side].type}>
            <h4>{sideLabel(side)}</h4>
            <SideValue value={values[side]} names={names} record={record} conflict={conflict} />
          </section>
        ))}
      </div>
    );
  }
  // File by file: every path any side has, the files that differ first.
  const files = Object.fromEntries(k_sides.map((side) => [side, filesOf(values[side])])) as Record<ShownSide, Map<string, W.SnapshotConflictValue>>;
  const paths = [...new Set(k_sides.flatMap((side) => [...files[side].keys()]))];
  const differs = (path: string) => !sameValue(files.local.get(path) ?? k_missing, files.remote.get(path) ?? k_missing);
  paths.sort((a, b) => Number(differs(b)) - Number(differs(a)) || (a < b ? -1 : a > b ? 1 : 0));
  return (
    <div class="object-sides" data-testid={testid}>
      <div class="sides sides-three sides-head" aria-hidden="true">
        {k_sides.map((side) => (
          <h4 key={side}>
            {sideLabel(side)}
            {values[side].type === 'missing' ? <span class="quiet"> · {t('conflict.missing')}</span> : null}
          </h4>
        ))}
      </div>
      {paths.map((file) => {
        const shown = describeObjectFile(path, file, names);
        return (
          <section key={file} class="object-file" data-testid="conflict-file" data-path={file} data-record={shown.record ? 'yes' : 'no'} data-differs={differs(file) ? 'yes' : 'no'}>
            <h5 class={shown.record ? undefined : 'mono'}>
              {shown.label}
              {differs(file) ? null : <span class="quiet"> · {t('conflict.sameOnBoth')}</span>}
            </h5>
            <div class="sides sides-three">
              {k_sides.map((side) => (
                <div key={side} class="side" aria-label={`${sideLabel(side)}: ${shown.label}`}>
                  <SideValue value={files[side].get(file) ?? k_missing} names={names} record={shown.record} />
                </div>
              ))}
            </div>
          </section>
        );
      })}
    </div>
  );
}
