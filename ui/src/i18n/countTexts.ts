// The singular and plural of texts that carry a count. The key's own text (for example
// "{n} Stelle(n) entschieden") stays in the tables; `countText` shows the form of
// `key.one` or `key.other` that the language's plural rule picks for the number. German
// and English use the singular for 1 only, French for 0 and 1.

type Row = readonly [de: string, en: string, fr: string];
type Forms = readonly [one: Row, other: Row];

const COUNT_FORMS = {
  'suggest.undoneBatch': [
    ['{n} Stelle entschieden', '{n} item decided', '{n} élément décidé'],
    ['{n} Stellen entschieden', '{n} items decided', '{n} éléments décidés'],
  ],
  'suggest.acceptOccurrences': [
    ['{n} Vorkommen akzeptieren', 'Accept {n} occurrence', 'Accepter {n} occurrence'],
    ['{n} Vorkommen akzeptieren', 'Accept {n} occurrences', 'Accepter {n} occurrences'],
  ],
  'suggest.rejectOccurrences': [
    ['{n} Vorkommen ablehnen', 'Reject {n} occurrence', 'Refuser {n} occurrence'],
    ['{n} Vorkommen ablehnen', 'Reject {n} occurrences', 'Refuser {n} occurrences'],
  ],
  'pdf.selectedBoxes': [
    ['{n} Kasten', '{n} box', '{n} cadre'],
    ['{n} Kästen', '{n} boxes', '{n} cadres'],
  ],
  'export.titleCount': [
    ['{n} Schwärzung dauerhaft exportieren', 'Export {n} redaction permanently', 'Exporter définitivement {n} caviardage'],
    ['{n} Schwärzungen dauerhaft exportieren', 'Export {n} redactions permanently', 'Exporter définitivement {n} caviardages'],
  ],
  'export.pendingBody': [
    [
      '{n} Vorschlag ist noch nicht entschieden und wird NICHT geschwärzt. Später könnte der Export deshalb automatisch blockiert werden.',
      '{n} suggestion is still undecided and will NOT be redacted. The export could therefore be blocked automatically later.',
      '{n} suggestion n’est pas encore tranchée et ne sera PAS caviardée. L’export pourrait donc être bloqué automatiquement plus tard.',
    ],
    [
      '{n} Vorschläge sind noch nicht entschieden und werden NICHT geschwärzt. Später könnte der Export deshalb automatisch blockiert werden.',
      '{n} suggestions are still undecided and will NOT be redacted. The export could therefore be blocked automatically later.',
      '{n} suggestions ne sont pas encore tranchées et ne seront PAS caviardées. L’export pourrait donc être bloqué automatiquement plus tard.',
    ],
  ],
  'export.recoverButton': [
    ['{n} Stelle ebenfalls schwärzen und erneut exportieren', 'Redact {n} more spot and export again', 'Caviarder aussi {n} endroit et exporter à nouveau'],
    ['{n} Stellen ebenfalls schwärzen und erneut exportieren', 'Redact {n} more spots and export again', 'Caviarder aussi {n} endroits et exporter à nouveau'],
  ],
  'export.redactionsLabel': [
    ['Schwärzung', 'redaction', 'caviardage'],
    ['Schwärzungen', 'redactions', 'caviardages'],
  ],
  'audit.redactions': [
    ['Schwärzung', 'redaction', 'caviardage'],
    ['Schwärzungen', 'redactions', 'caviardages'],
  ],
  'audit.remainingCheck': [
    ['Rest prüfen', 'remainder to check', 'reste à vérifier'],
    ['Reste prüfen', 'remainders to check', 'restes à vérifier'],
  ],
  'audit.events': [
    ['Ereignis', 'event', 'événement'],
    ['Ereignisse', 'events', 'événements'],
  ],
  'library.auditEventsInHistory': [
    ['Ereignis im Verlauf', 'event in the history', 'événement dans l’historique'],
    ['Ereignisse im Verlauf', 'events in the history', 'événements dans l’historique'],
  ],
  'library.batchImported': [
    ['{n} Dokument importiert', '{n} document imported', '{n} document importé'],
    ['{n} Dokumente importiert', '{n} documents imported', '{n} documents importés'],
  ],
  'library.batchRefused': [
    ['{n} Datei nicht importiert:', '{n} file not imported:', '{n} fichier non importé :'],
    ['{n} Dateien nicht importiert:', '{n} files not imported:', '{n} fichiers non importés :'],
  ],
} as const satisfies Record<string, Forms>;

export type CountedKey = keyof typeof COUNT_FORMS;
type FormKey = `${CountedKey}.${'one' | 'other'}`;

export const COUNT_FORM_KEYS: readonly FormKey[] = (Object.keys(COUNT_FORMS) as CountedKey[]).flatMap((k) => [
  `${k}.one` as const,
  `${k}.other` as const,
]);

function column(i: 0 | 1 | 2): Record<FormKey, string> {
  const out = {} as Record<FormKey, string>;
  for (const [key, [one, other]] of Object.entries(COUNT_FORMS) as [CountedKey, Forms][]) {
    out[`${key}.one`] = one[i];
    out[`${key}.other`] = other[i];
  }
  return out;
}

export const countTextsDe = column(0);
export const countTextsEn = column(1);
export const countTextsFr = column(2);
