// The interface language: one catalogue per language, the active one chosen from the
// settings (or the system when the settings say so), and formatting through Intl.
import { computed, signal } from '@preact/signals';
import { en, type MessageKey } from './en';
import { zhCN } from './zh-CN';
import type { Language, ResolvedLanguage } from '../client/types';

export type { MessageKey };
export const catalogues: Record<ResolvedLanguage, Record<MessageKey, string>> = {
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

export type Params = Record<string, string | number>;

export function format(template: string, params?: Params): string {
  if (!params) return template;
  return template.replace(/\{(\w+)\}/g, (whole, name: string) =>
    name in params ? String(params[name]) : whole,
  );
}

export function t(key: MessageKey, params?: Params): string {
  return format(active.value[key] ?? en[key], params);
}

// A catalogue text for a key that comes from the back end (an agent's or provider's name
// key, an error code), else the fallback.
export function tryT(key: string, fallback: string, params?: Params): string {
  const text = (active.value as Record<string, string>)[key];
  return text === undefined ? fallback : format(text, params);
}

export function formatNumber(value: number): string {
  return new Intl.NumberFormat(language.value).format(value);
}

// Seconds since 1970, as the back end writes its times.
export function formatSeconds(seconds: number): string {
  return new Intl.DateTimeFormat(language.value, { dateStyle: 'medium', timeStyle: 'short' }).format(
    new Date(seconds * 1000),
  );
}
