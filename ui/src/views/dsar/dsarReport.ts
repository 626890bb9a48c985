// The data-subject report: grouping the stored suggestions of a case by type and value,
// and the two text files the view saves.
import { safeFileStem } from '../../lib/fileNames';
import type { CasePseudonymEntry } from '../review/panel/panelCommands';

export { safeFileStem };

export interface DsarOccurrence {
  docName: string;
  page: number;
}

export interface DsarValue {
  value: string;
  occurrences: DsarOccurrence[];
}

// Ordered by type, then by value, as first met until sorted.
export type DsarAggregation = Map<string, DsarValue[]>;

interface StoredSuggestion {
  status?: unknown;
  detectedText?: unknown;
  sensitivityType?: unknown;
  page?: unknown;
  pageNumber?: unknown;
}

export function withheldKey(type: string, value: string): string {
  return `${type}::${value}`;
}

// Adds one document's stored suggestions; rejected ones never reach the report.
export function addDocument(agg: DsarAggregation, docName: string, suggestions: unknown[]): void {
  for (const raw of suggestions) {
    const s = (raw ?? {}) as StoredSuggestion;
    if (s.status === 'rejected') continue;
    const text = typeof s.detectedText === 'string' ? s.detectedText.trim() : '';
    const value = text === '' ? '(leer)' : text;
    const type = typeof s.sensitivityType === 'string' ? s.sensitivityType : 'other';
    // The store keeps the page as `page`; the review's own records call it `pageNumber`.
    const page = typeof s.page === 'number' ? s.page : typeof s.pageNumber === 'number' ? s.pageNumber : 0;
    let values = agg.get(type);
    if (!values) agg.set(type, (values = []));
    let entry = values.find((v) => v.value === value);
    if (!entry) values.push((entry = { value, occurrences: [] }));
    entry.occurrences.push({ docName, page });
  }
}

const occurrencesOf = (values: DsarValue[]) => values.reduce((n, v) => n + v.occurrences.length, 0);

// Largest first; Array.prototype.sort is stable, so ties keep the order first met.
export function sortAggregation(agg: DsarAggregation): DsarAggregation {
  const types = [...agg.entries()].map(([type, values]) => [type, [...values].sort((a, b) => b.occurrences.length - a.occurrences.length)] as const);
  types.sort((a, b) => occurrencesOf(b[1]) - occurrencesOf(a[1]));
  return new Map(types);
}

export function totalOccurrences(agg: DsarAggregation): number {
  let n = 0;
  for (const values of agg.values()) n += occurrencesOf(values);
  return n;
}

export function distinctDocuments(v: DsarValue): number {
  return new Set(v.occurrences.map((o) => o.docName)).size;
}

export function buildDsarReport(
  subject: string,
  documentCount: number,
  agg: DsarAggregation,
  withheld: Set<string>,
  typeLabel: (type: string) => string,
  now: Date = new Date(),
): string {
  const lines = [
    '# DSAR-Auskunft (Art. 15 DSGVO)',
    '',
    `**Betroffener / Fall:** ${subject}`,
    `**Dokumente im Fall:** ${documentCount}`,
    `**Erstellt (lokal):** ${now.toISOString()}`,
    '',
    '> Automatisch aggregiert aus den erkannten Vorschlägen der Dokumente. Vor Versand als Auskunft auf Vollständigkeit prüfen.',
    '',
  ];
  let kept = 0;
  let withheldValues = 0;
  for (const [type, values] of agg) {
    const shown = values.filter((v) => !withheld.has(withheldKey(type, v.value)));
    withheldValues += values.length - shown.length;
    if (shown.length === 0) continue;
    lines.push(`## ${typeLabel(type)} (${shown.length})`, '');
    for (const v of shown) {
      kept += v.occurrences.length;
      const where = v.occurrences.map((o) => `${o.docName}:S.${o.page}`).join(', ');
      lines.push(`- **${v.value}** — ${v.occurrences.length}× (${where})`);
    }
    lines.push('');
  }
  lines.push('---', `**Gesamt (Vorkommen):** ${kept}`);
  if (withheldValues > 0) lines.push(`**Nach Art. 15 Abs. 4 DSGVO zurückbehalten (Rechte Dritter):** ${withheldValues}`);
  return lines.join('\n');
}

export function buildCaseMappingText(caseName: string, entries: CasePseudonymEntry[], now: Date = new Date()): string {
  const lines = [
    'VERTRAULICH — Fall-Zuordnungsdatei (Pseudonymisierung)',
    `Erstellt: ${now.toISOString()}`,
    `Fall: ${caseName}`,
    '',
    'Token\tTyp\tOriginal',
  ];
  if (entries.length === 0) lines.push('');
  for (const e of entries) lines.push(`${e.token}\t${e.sensitivityType}\t${e.original}`);
  return lines.map((l) => `${l}\n`).join('');
}
