// The notes an import answers with (`warnings` of `normalize_document`), in the user's
// language. The program writes them in German; the ones it is known to write are looked
// up in the language tables, anything else is shown as written rather than dropped.
import { interpolate, translate, useLanguageStore } from '../i18n';
import { toast } from './toasts';

const FIXED_NOTES: Record<string, string> = {
  'Anhänge werden nicht eingebettet; Nachrichtentext und Betreff werden lokal übernommen.': 'library.importNote.eml',
  'Anhänge werden nicht eingebettet; Nachrichtentext und Kopfzeilen werden lokal übernommen.': 'library.importNote.msg',
  'DOCX wurde sicher als durchsuchbare Textansicht normalisiert; komplexes Layout kann abweichen.': 'library.importNote.docx',
  'XLSX wurde als Tabellenansicht normalisiert; Formeln werden als berechnete Zellwerte übernommen.': 'library.importNote.xlsx',
  'Das PDF ist beschädigt und wurde repariert. Geöffnet werden die Seiten, die sich wiederherstellen ließen; Inhalte können fehlen.':
    'library.importNote.repaired',
};

const MSG_PARTS: Record<string, string> = {
  Kopfzeilen: 'library.msgPart.headers',
  Absender: 'library.msgPart.sender',
  Betreff: 'library.msgPart.subject',
  Nachrichtentext: 'library.msgPart.body',
  Empfänger: 'library.msgPart.recipients',
};

const UNREADABLE = /^Nicht lesbare Teile der Nachricht fehlen in der Ansicht: (.+)\.$/;

export interface ImportNotes {
  lines: string[];
  // Some of the file did not reach the PDF: the user must not miss that.
  partsMissing: boolean;
}

export function importNotes(lang: string, warnings: readonly string[]): ImportNotes {
  let partsMissing = false;
  const lines = warnings.map((w) => {
    const fixed = FIXED_NOTES[w];
    // A repaired file may have lost content, like a message with unreadable parts.
    if (fixed === 'library.importNote.repaired') partsMissing = true;
    if (fixed) return translate(lang, fixed);
    const m = UNREADABLE.exec(w);
    if (!m) return w;
    partsMissing = true;
    const parts = (m[1] as string).split(', ').map((p) => (MSG_PARTS[p] ? translate(lang, MSG_PARTS[p]) : p));
    return interpolate(translate(lang, 'library.importNote.msgParts'), { parts: parts.join(', ') });
  });
  return { lines, partsMissing };
}

// One toast per imported file that came with notes. A note about missing parts stays until
// the user closes it; the fixed notes of a conversion close by themselves, and a batch
// (`onlyMissing`) shows only the files that lost parts.
export function showImportNotes(name: string, warnings: readonly string[], onlyMissing = false) {
  if (warnings.length === 0) return;
  const lang = useLanguageStore.getState().lang;
  const { lines, partsMissing } = importNotes(lang, warnings);
  if (onlyMissing && !partsMissing) return;
  toast({
    kind: partsMissing ? 'warning' : 'info',
    title: interpolate(translate(lang, 'library.importNotesTitle'), { name }),
    description: lines.join('\n'),
    ...(partsMissing ? { durationMs: null } : {}),
    scope: null,
  });
}
