// The few export-panel texts that have no key of their own in the language tables, in the
// three interface languages.
import type { Lang } from '../../../i18n';

const TEXTS = {
  anonymizeTitle: {
    de: 'Anonymisieren ersetzt erkannte Daten durch Platzhalter ([NAME_1] …). Schwärzen füllt schwarz.',
    en: 'Anonymising replaces detected data with placeholders ([NAME_1] …). Redacting fills black.',
    fr: 'L’anonymisation remplace les données détectées par des marqueurs ([NAME_1] …). Le caviardage noircit.',
  },
  pageShort: { de: 'S.', en: 'p.', fr: 'p.' },
} as const satisfies Record<string, Record<Lang, string>>;

export function panelText(lang: string, key: keyof typeof TEXTS): string {
  const row: Record<string, string> = TEXTS[key];
  return row[lang] ?? row.de!;
}
