// The interface language: one catalogue per language, the active one chosen from the
// settings (or the system when the settings say so), and formatting through Intl.
import { computed, signal } from '@preact/signals';
import { en, type Catalogue, type MessageKey, type PluralForms, type PluralKey } from './en';
import { zhCN } from './zh-CN';
import type { Language, ResolvedLanguage } from '../client/types';

export type { Catalogue, MessageKey, PluralForms, PluralKey };
export const catalogues: Record<ResolvedLanguage, Catalogue> = {
  en,
  'zh-CN': zhCN,
};

export function systemLanguage(): ResolvedLanguage {
  const languages = typeof navigator === 'undefined' ? [] : [...(navigator.languages ?? []), navigator.language];
  return languages.some((tag) => tag?.toLowerCase().startsWith('zh')) ? 'zh-CN' : 'en';
}

export function resolveLanguage(setting: Language | null | undefined): ResolvedLanguage {
  return setting === 'en' || setting === 'zh-CN' ? setting : systemLanguage();
}

export const language = signal<ResolvedLanguage>(resolveLanguage('system'));
const active = computed(() => catalogues[language.value]);
const pluralRules = computed(() => new Intl.PluralRules(language.value));

export type Params = Record<string, string | number>;

export function format(template: string, params?: Params): string {
  if (!params) return template;
  return template.replace(/\{(\w+)\}/g, (whole, name: string) =>
    name in params ? String(params[name]) : whole,
  );
}

// Chinese puts a space between a Chinese character and a word in Latin letters or digits, and
// none between Chinese characters or beside full-width punctuation. A value filled into a
// Chinese text can be either (an agent's name, a translated folder name, a count), so the space
// on each side of it follows the value, not the template; any other neighbour keeps the
// template's spacing.
const k_wide = /[\u2e80-\u9fff\uf900-\ufaff\uff00-\uffef]/u;
const k_ideograph = /[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]/u;
const k_latin = /[A-Za-z0-9]/u;

function spaceBetween(left: string, right: string, written: boolean): boolean {
  if (left === '' || right === '') return written;
  if (k_wide.test(left) && k_wide.test(right)) return false;
  if ((k_ideograph.test(left) && k_latin.test(right)) || (k_latin.test(left) && k_ideograph.test(right))) return true;
  if ((k_wide.test(left) && k_latin.test(right)) || (k_latin.test(left) && k_wide.test(right))) return false;
  return written;
}

function formatChinese(template: string, params: Params): string {
  return template.replace(/( ?)\{(\w+)\}( ?)/g, (whole, before: string, name: string, after: string, at: number) => {
    if (!(name in params)) return whole;
    const value = String(params[name]);
    if (value === '') return `${before}${after}`;
    const previous = template.slice(0, at).slice(-1);
    const next = template.slice(at + whole.length, at + whole.length + 1);
    const left = spaceBetween(previous, value.slice(0, 1), before !== '') ? ' ' : '';
    const right = spaceBetween(value.slice(-1), next, after !== '') ? ' ' : '';
    return `${left}${value}${right}`;
  });
}

function fill(template: string, params?: Params): string {
  if (!params || language.value !== 'zh-CN') return format(template, params);
  return formatChinese(template, params);
}

// The form of a counted text for `count` in the interface language; `other` stands in for a
// form the catalogue leaves out.
function pluralForm(forms: PluralForms, count: number): string {
  return forms[pluralRules.value.select(count)] ?? forms.other;
}

export function t(key: MessageKey, params?: Params): string {
  const entry: string | PluralForms = active.value[key] ?? en[key];
  if (typeof entry === 'string') return fill(entry, params);
  // A counted text asked for with its count already written out still finds its form.
  return fill(pluralForm(entry, Number(params?.count)), params);
}

// A counted text: the form the language uses for `count`, with {count} written out in it.
export function tn(key: PluralKey, count: number, params?: Params): string {
  const entry: PluralForms = active.value[key] ?? en[key];
  return fill(pluralForm(entry, count), { ...params, count: formatNumber(count) });
}

// A catalogue text for a key that comes from the back end (an agent's or provider's name
// key, an error code), else the fallback.
export function tryT(key: string, fallback: string, params?: Params): string {
  const text = (active.value as Readonly<Record<string, string | PluralForms>>)[key];
  if (text === undefined) return fallback;
  return fill(typeof text === 'string' ? text : pluralForm(text, Number(params?.count)), params);
}

// The formatters of the language shown, made once per language: a list of hundreds of rows
// formats a time or a number many times a drawing, and a formatter made for each call costs
// the web process memory it does not give back.
const numbers = computed(() => new Intl.NumberFormat(language.value));
const lists = computed(() => new Intl.ListFormat(language.value, { type: 'conjunction' }));
const minutes = computed(() => new Intl.DateTimeFormat(language.value, { dateStyle: 'medium', timeStyle: 'short' }));
const seconds = computed(() => new Intl.DateTimeFormat(language.value, { dateStyle: 'medium', timeStyle: 'medium' }));
const days = computed(() => new Intl.DateTimeFormat(language.value, { dateStyle: 'long' }));

export function formatNumber(value: number): string {
  return numbers.value.format(value);
}

// Chinese joins the last two items with a word (和) written without spaces; next to a name in
// Latin letters or digits it takes a space on that side, as Chinese text does around Latin
// words. The list's punctuation (、) never takes one.
const spacedFrom = (neighbour: string) => neighbour !== '' && !/\s/u.test(neighbour) && !k_wide.test(neighbour);

export function formatList(items: readonly string[]): string {
  const parts = lists.value.formatToParts(items);
  if (language.value !== 'zh-CN') return parts.map((part) => part.value).join('');
  return parts
    .map((part, index) => {
      if (part.type !== 'literal' || !/[\u4e00-\u9fff]/u.test(part.value)) return part.value;
      const before = parts[index - 1]?.value.slice(-1) ?? '';
      const after = parts[index + 1]?.value.slice(0, 1) ?? '';
      return `${spacedFrom(before) ? ' ' : ''}${part.value.trim()}${spacedFrom(after) ? ' ' : ''}`;
    })
    .join('');
}

// Seconds since 1970, as the back end writes its times.
export function formatSeconds(since: number): string {
  return minutes.value.format(new Date(since * 1000));
}

// The same to the second, where two times of one minute must read apart.
export function formatSecondsExactly(since: number): string {
  return seconds.value.format(new Date(since * 1000));
}

// Milliseconds and microseconds since 1970, as the account records write their times.
export function formatMillis(milliseconds: number): string {
  return minutes.value.format(new Date(milliseconds));
}

export function formatMicros(microseconds: number): string {
  return seconds.value.format(new Date(Math.floor(microseconds / 1000)));
}

export function formatDate(milliseconds: number): string {
  return days.value.format(new Date(milliseconds));
}

const k_byte_units = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte'] as const;
const byteUnits = computed(() =>
  k_byte_units.map(
    (unit, index) =>
      new Intl.NumberFormat(language.value, {
        style: 'unit',
        unit,
        unitDisplay: index === 0 ? 'long' : 'short',
        minimumFractionDigits: index === 0 ? 0 : 1,
        maximumFractionDigits: index === 0 ? 0 : 1,
      }),
  ),
);

// A size in the largest unit that keeps it at 1 or more; the units are those Intl names
// (kB, MB, GB), so the steps are of 1,000. Above bytes always with one decimal ("392.0 kB",
// "3.4 MB"), as the desktop's file manager writes sizes, so that sizes side by side read alike.
export function formatBytes(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < k_byte_units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return byteUnits.value[unit]!.format(value);
}
