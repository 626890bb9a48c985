// The language tables, the lookup with its fall-backs, and the current-language store.
import { useCallback } from 'preact/hooks';
import { createStore } from '../lib/store';
import { de, type TextKey, type LanguageTable } from './de';
import { en } from './en';
import { fr } from './fr';
import type { CountedKey } from './countTexts';

export type Lang = 'de' | 'en' | 'fr';
export type { TextKey, CountedKey };

export const LANGUAGE_TABLES: Record<Lang, LanguageTable> = { de, en, fr };

const tables: Record<string, Partial<Record<string, string>>> = LANGUAGE_TABLES;

// The table's text, else the German text, else the key itself.
export function translate(lang: string, key: TextKey | string): string {
  const own = Object.prototype.hasOwnProperty.call(tables, lang) ? tables[lang] : undefined;
  if (own && Object.prototype.hasOwnProperty.call(own, key)) return own[key] as string;
  const german: Partial<Record<string, string>> = de;
  if (Object.prototype.hasOwnProperty.call(german, key)) return german[key] as string;
  return key;
}

// Replaces the first occurrence of each placeholder, one after another; a placeholder
// without a value stays visible as written.
export function interpolate(text: string, values: Record<string, string | number>): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) out = out.replace(`{${name}}`, () => String(value));
  return out;
}

export function placeholdersOf(text: string): string[] {
  return [...text.matchAll(/\{([a-zA-Z]+)\}/g)].map((m) => m[1] as string).sort();
}

export const useLanguageStore = createStore<{ lang: Lang; setLang(lang: Lang): void }>((set) => ({
  lang: 'de',
  setLang: (lang) => {
    set({ lang });
    if (typeof document !== 'undefined') document.documentElement.lang = lang;
  },
}));

export function isLang(v: unknown): v is Lang {
  return v === 'de' || v === 'en' || v === 'fr';
}

export function useTranslation(): (key: TextKey) => string {
  const lang = useLanguageStore((s) => s.lang);
  return useCallback((key: TextKey) => translate(lang, key), [lang]);
}

export const LOCALES: Record<Lang, string> = { de: 'de-DE', en: 'en-GB', fr: 'fr-FR' };

const pluralRules = new Map<string, Intl.PluralRules>();

// The text of a counted key in the form the language's plural rule picks for `n` (the
// table's `key.one` or `key.other`), with "{n}" and the other values filled in. A key
// without forms shows its own text.
export function countText(lang: string, key: CountedKey, n: number, values: Record<string, string | number> = {}): string {
  const locale = isLang(lang) ? LOCALES[lang] : LOCALES.de;
  let rules = pluralRules.get(locale);
  if (!rules) pluralRules.set(locale, (rules = new Intl.PluralRules(locale)));
  const formKey = `${key}.${rules.select(n) === 'one' ? 'one' : 'other'}`;
  const form = translate(lang, formKey);
  return interpolate(form === formKey ? translate(lang, key) : form, { n, ...values });
}

// `countText` in the current language, for the views.
export function useCountText(): (key: CountedKey, n: number, values?: Record<string, string | number>) => string {
  const lang = useLanguageStore((s) => s.lang);
  return useCallback((key: CountedKey, n: number, values?: Record<string, string | number>) => countText(lang, key, n, values), [lang]);
}

// A value quoted with the marks of the language: „…“ in German, “…” in English, « … » in French.
export function quote(lang: string, text: string): string {
  if (lang === 'en') return `“${text}”`;
  if (lang === 'fr') return `« ${text} »`;
  return `„${text}“`;
}
