import { describe, expect, it } from 'vitest';
import { LANGUAGE_TABLES, interpolate, translate } from './index';
import { ALL_KEYS } from './keyList';

describe('view texts', () => {
  it('English and French use no German word of the German table and no German text', () => {
    const words = (s: string) => (s.match(/[A-Za-zÄÖÜäöüß]{4,}/g) ?? []).map((w) => w.toLowerCase());
    const de = LANGUAGE_TABLES.de as Record<string, string>;
    // Words with umlauts or ß are German in any text; so are German quotation marks.
    const german = new Set(Object.values(de).flatMap(words).filter((w) => /[äöüß]/.test(w)));
    expect(german.size).toBeGreaterThan(100);
    // Names, numbers and file names read the same in every language; any other text that
    // equals the German one is a text left untranslated.
    const same = /^[-_.a-zA-Z0-9/ ()[\]·…,:&ç+⊕⇧|$\\{}]*$/;
    const sameWords = /^(Original|Standard|Mapping|Info|Regex|Assistant|Type|Compliance|Snapshot)$/;
    const found: string[] = [];
    for (const key of ALL_KEYS)
      for (const lang of ['en', 'fr'] as const) {
        // The file manager's entry carries its German name in every language.
        const text = translate(lang, key).replace('Schwärzen mit Tarnwerk', '');
        const left = words(text).filter((w) => german.has(w));
        if (/[„‚]/.test(text)) left.push('„');
        if (left.length > 0) found.push(`${lang} ${key}: ${left.join(', ')}`);
        else if (translate(lang, key) === de[key] && !same.test(text) && !sameWords.test(text)) found.push(`${lang} ${key}: ${text}`);
      }
    expect(found).toEqual([]);
  });

  it('the summary line reads as given', () => {
    expect(interpolate(translate('de', 'dsar.summary'), { docs: 3, occ: 12 })).toBe('3 Dokumente · 12 erkannte Vorkommen');
    expect(interpolate(translate('en', 'dsar.summary'), { docs: 3, occ: 12 })).toBe('3 documents · 12 detected occurrences');
    expect(interpolate(translate('fr', 'dsar.summary'), { docs: 3, occ: 12 })).toBe('3 documents · 12 occurrences détectées');
  });
});
