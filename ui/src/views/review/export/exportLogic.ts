// The decisions of an export that do not need the screen: which suggestions are redacted,
// kept or ignored under a variant, the request pieces, the names of the files written
// next to the output, and how an error text is explained to the user.
import type { Suggestion } from '../reviewStore';

export type ExportPolicy =
  | { mode: 'standard' }
  | { mode: 'recipient'; preserveValues: string[] }
  | { mode: 'inverse_dsar'; requesterValues: string[] };

export interface ExportPartition {
  redactions: Suggestion[];
  preserved: Suggestion[];
  ignored: Suggestion[];
}

export function splitValueList(text: string): string[] {
  return text
    .split(/[\r\n,;]+/)
    .map((v) => v.trim())
    .filter((v) => v !== '');
}

export function matchKey(text: string): string {
  return text.normalize('NFKC').trim().replace(/\s+/g, ' ').toLocaleLowerCase('de-DE');
}

function matcher(values: string[]): (s: Suggestion) => boolean {
  const keys = new Set(values.map(matchKey));
  return (s) => typeof s.detectedText === 'string' && keys.has(matchKey(s.detectedText));
}

const decided = (s: Suggestion) => s.status === 'accepted' || s.status === 'manual';

export function partitionForExport(suggestions: Suggestion[], policy: ExportPolicy): ExportPartition {
  const out: ExportPartition = { redactions: [], preserved: [], ignored: [] };
  if (policy.mode === 'standard') {
    for (const s of suggestions) (decided(s) ? out.redactions : out.ignored).push(s);
    return out;
  }
  if (policy.mode === 'recipient') {
    const listed = matcher(policy.preserveValues);
    for (const s of suggestions) {
      if (!decided(s)) out.ignored.push(s);
      else if (listed(s)) out.preserved.push(s);
      else out.redactions.push(s);
    }
    return out;
  }
  const listed = matcher(policy.requesterValues);
  for (const s of suggestions) {
    if (s.status === 'rejected') out.ignored.push(s);
    else if (listed(s)) out.preserved.push(s);
    else out.redactions.push(s);
  }
  return out;
}

export function policyReady(policy: ExportPolicy, recipientName: string): boolean {
  if (policy.mode === 'recipient') return recipientName.trim() !== '';
  if (policy.mode === 'inverse_dsar') return policy.requesterValues.length > 0;
  return true;
}

export function openPending(partition: ExportPartition): Suggestion[] {
  return partition.ignored.filter((s) => s.status === 'suggested');
}

// The word in front of a proposed output name, in the interface language (plain ASCII, so
// that every mail program and file server keeps the name intact).
const OUTPUT_PREFIX: Record<string, string> = { de: 'geschwaerzt_', en: 'redacted_', fr: 'caviarde_' };

export function defaultExportName(policy: ExportPolicy, recipientName: string, originalName: string, lang = 'de'): string {
  let prefix = OUTPUT_PREFIX[lang] ?? OUTPUT_PREFIX.de!;
  if (policy.mode === 'recipient') prefix += `${recipientName.replace(/[^a-zA-Z0-9_-]+/g, '_').slice(0, 40)}_`;
  else if (policy.mode === 'inverse_dsar') prefix += 'dsar_';
  return prefix + originalName;
}

export interface PageValue {
  pageNumber: number;
  sensitivityType: string;
  text: string;
}

// Rejected values first, then those a variant preserves; one entry per page and value.
export function keptValuesFor(partition: ExportPartition, suggestions: Suggestion[]): PageValue[] {
  const rejected = suggestions.filter((s) => s.status === 'rejected');
  const seen = new Set<string>();
  const out: PageValue[] = [];
  for (const s of [...rejected, ...partition.preserved]) {
    const text = s.detectedText ?? '';
    if (text.trim() === '') continue;
    const key = `${s.pageNumber}\u0000${text.trim().toLowerCase()}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ pageNumber: s.pageNumber, sensitivityType: s.sensitivityType, text });
  }
  return out;
}

export interface ExportRect {
  x: number;
  y: number;
  width: number;
  height: number;
  sensitivityType: string;
  detectedText: string | null;
}

export function pagesFor(redactions: Suggestion[]): { pageNumber: number; rects: ExportRect[] }[] {
  const pages: { pageNumber: number; rects: ExportRect[] }[] = [];
  const byPage = new Map<number, ExportRect[]>();
  for (const s of redactions) {
    let rects = byPage.get(s.pageNumber);
    if (!rects) {
      rects = [];
      byPage.set(s.pageNumber, rects);
      pages.push({ pageNumber: s.pageNumber, rects });
    }
    rects.push({
      x: s.bboxX,
      y: s.bboxY,
      width: s.bboxWidth,
      height: s.bboxHeight,
      sensitivityType: s.sensitivityType,
      detectedText: s.detectedText,
    });
  }
  return pages;
}

// Names of the files written next to the output. The output's final ".pdf" (any case) is
// replaced by the suffix. A chosen name without that ending keeps its full name and gets
// the suffix appended ("akte" → "akte_protokoll.pdf", "akte.PDF.bak" →
// "akte.PDF.bak_protokoll.pdf"): every suffix differs and none is empty, so no follow-up
// file can land on the output or on another follow-up file.
export function followUpPath(outPath: string, suffix: string): string {
  const m = /\.pdf$/i.exec(outPath);
  return m ? outPath.slice(0, m.index) + suffix : outPath + suffix;
}

export const FOLLOW_UP = {
  mapping: '_mapping.txt',
  certificate: '_bescheinigung.pdf',
  vvt: '_vvt-eintrag.pdf',
  protocol: '_protokoll.pdf',
} as const;

export interface MappingEntry {
  token: string;
  sensitivityType: string;
  original: string;
}

export function mappingText(entries: MappingEntry[], createdAt: string, outPath: string | null): string {
  const lines = ['VERTRAULICH — Re-Identifizierungs-Mapping', `Erstellt: ${createdAt}`];
  if (outPath !== null) lines.push(`PDF: ${outPath}`);
  lines.push('', 'Token\tTyp\tOriginal');
  for (const e of entries) lines.push(`${e.token}\t${e.sensitivityType}\t${e.original}`);
  return `${lines.join('\n')}\n`;
}

// The key under which a residual finding and a suggestion count as the same value.
export function residualKey(text: string): string {
  return text
    .trim()
    .replace(/\s+/g, ' ')
    .toLowerCase()
    .replace(/^[!-/:-@[-`{-~]+/, '')
    .replace(/[!-/:-@[-`{-~]+$/, '');
}

export const STYLE_LABELS: Record<string, string> = {
  black: 'Schwarz',
  white: 'Weiß',
  blur: 'Weichzeichnung',
  pixelate: 'Pixel',
};

export const modeLabel = (anonymize: boolean) => (anonymize ? 'Anonymisierung' : 'Schwärzung');

// Type labels of the redactions, each once, in order of first occurrence.
export function categoriesOf(redactions: Suggestion[], label: (type: string) => string): string[] {
  const out: string[] = [];
  for (const s of redactions) {
    const l = label(s.sensitivityType);
    if (!out.includes(l)) out.push(l);
  }
  return out;
}

type Lang = 'de' | 'en' | 'fr';
const ERROR_TEXTS: Record<'residual' | 'denied' | 'missing', Record<Lang, string>> = {
  residual: {
    de: 'Bei der Prüfung wurden Reste gefunden. Bitte die markierten Stellen prüfen.',
    en: 'The verification found residual data. Please review the marked areas.',
    fr: 'La vérification a trouvé des résidus. Veuillez contrôler les zones marquées.',
  },
  denied: {
    de: 'Zugriff verweigert. Datei oder Ordner schreibbar machen.',
    en: 'Access denied. Make the file or folder writable.',
    fr: 'Accès refusé. Rendre le fichier ou le dossier accessible en écriture.',
  },
  missing: {
    de: 'Die Ausgabedatei wurde verschoben oder gelöscht. Erneut exportieren?',
    en: 'The output file was moved or deleted. Export again?',
    fr: 'Le fichier de sortie a été déplacé ou supprimé. Exporter à nouveau ?',
  },
};

// The residual check's own text lists the values it found; the panel shows the sentence
// and marks the places instead of printing it.
export function isResidualError(text: string): boolean {
  return text.toLowerCase().includes('residual pii');
}

export function classifyExportError(text: string, lang: string): { message: string; detail: string | null } {
  const l: Lang = lang === 'en' || lang === 'fr' ? lang : 'de';
  const lower = text.toLowerCase();
  let kind: keyof typeof ERROR_TEXTS | null = null;
  if (isResidualError(text)) kind = 'residual';
  else if (/\bos error (3|5|13)\b/.test(lower) || lower.includes('permission denied') || lower.includes('access is denied'))
    kind = 'denied';
  else if (/\bos error 2\b/.test(lower) || lower.includes('no such file') || lower.includes('not found')) kind = 'missing';
  if (kind === null) return { message: text, detail: null };
  return { message: ERROR_TEXTS[kind][l], detail: text };
}
