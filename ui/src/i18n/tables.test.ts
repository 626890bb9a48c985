import { describe, expect, it } from 'vitest';
import { LANGUAGE_TABLES, interpolate, placeholdersOf, translate } from './index';
import { de } from './de';
import { ALL_KEYS, EXTRA_KEYS, KEY_LIST } from './keyList';

const langs = ['de', 'en', 'fr'] as const;

describe('language tables', () => {
  it('hold the same keys, no empty text, and the same placeholders in every language', () => {
    const keys = Object.keys(de).sort();
    for (const lang of langs) {
      const table = LANGUAGE_TABLES[lang] as Record<string, string>;
      expect(Object.keys(table).sort()).toEqual(keys);
      for (const key of keys) {
        const text = table[key]!;
        expect(text.trim(), `${lang} ${key}`).not.toBe('');
        expect(text, `${lang} ${key}`).not.toBe(key);
        expect(placeholdersOf(text), `${lang} ${key}`).toEqual(placeholdersOf(de[key as keyof typeof de]));
        // Each placeholder is used once.
        expect(new Set(placeholdersOf(text)).size, `${lang} ${key}`).toBe(placeholdersOf(text).length);
      }
    }
  });

  it('hold exactly the keys the interface looks up', () => {
    expect(KEY_LIST).toHaveLength(44);
    expect(ALL_KEYS.length - EXTRA_KEYS.length).toBe(1124);
    expect(new Set(ALL_KEYS).size).toBe(ALL_KEYS.length);
    expect(Object.keys(de).sort()).toEqual([...ALL_KEYS].sort());
  });

  it('keys are a namespace, a dot and a name', () => {
    for (const key of Object.keys(de)) expect(key).toMatch(/^[a-zA-Z]+\.[a-zA-Z0-9_.-]+$/);
  });

  it('language names read the same everywhere', () => {
    for (const lang of langs) {
      expect(translate(lang, 'settings.langGerman')).toBe('Deutsch');
      expect(translate(lang, 'settings.langEnglish')).toBe('English');
      expect(translate(lang, 'settings.langFrench')).toBe('Français');
    }
  });
});

describe('translate', () => {
  it('falls back to German, then to the key', () => {
    expect(translate('en', 'work.stage.parse')).toBe('Reading page {current}/{total}');
    expect(translate('fr', 'work.stage.detect-ner')).toBe('Modèle IA : page {current}/{total}');
    expect(translate('xx', 'work.stage.parse')).toBe('Seite {current}/{total} wird gelesen');
    expect(translate('en', 'no.such.key')).toBe('no.such.key');
    expect(translate('de', 'constructor')).toBe('constructor');
  });

  it('interpolates the first occurrence of each placeholder and leaves unknown ones visible', () => {
    expect(interpolate('Seite {current}/{total} wird gelesen', { current: 2, total: 5 })).toBe('Seite 2/5 wird gelesen');
    expect(interpolate('{n} und {n}', { n: 1 })).toBe('1 und {n}');
    expect(interpolate('{a} {b}', { a: '$&' })).toBe('$& {b}');
    expect(interpolate('{total}', { total: 12345 })).toBe('12345');
  });
});
