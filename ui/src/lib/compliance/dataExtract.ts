// The data extract (Art. 20 DSGVO): the values that a review redacts, as JSON or as CSV.
import type { Suggestion } from '../../views/review/reviewStore';

export interface DataExtractEntry {
  type: string;
  value: string | null;
  page: number;
  confidence: number;
}

export interface DataExtract {
  schema: 'tarnwerk-data-extract';
  version: 1;
  documentName: string;
  extractedAt: string;
  legalBasis: 'Art. 20 DSGVO';
  summary: { type: string; count: number }[];
  entries: DataExtractEntry[];
}

type ExtractSource = Pick<Suggestion, 'sensitivityType' | 'detectedText' | 'pageNumber' | 'confidence' | 'status'>;

export function buildDataExtract(
  documentName: string,
  extractedAt: Date,
  suggestions: readonly ExtractSource[],
  labelOf: (type: string) => string,
): DataExtract {
  const entries: DataExtractEntry[] = suggestions
    .filter((s) => s.status === 'accepted' || s.status === 'manual')
    .map((s) => ({ type: labelOf(s.sensitivityType), value: s.detectedText ?? null, page: s.pageNumber, confidence: s.confidence }));
  const counts = new Map<string, number>();
  for (const e of entries) counts.set(e.type, (counts.get(e.type) ?? 0) + 1);
  // Map keeps first-occurrence order and the sort is stable, so ties stay in that order.
  const summary = [...counts].map(([type, count]) => ({ type, count })).sort((a, b) => b.count - a.count);
  return {
    schema: 'tarnwerk-data-extract',
    version: 1,
    documentName,
    extractedAt: extractedAt.toISOString(),
    legalBasis: 'Art. 20 DSGVO',
    summary,
    entries,
  };
}

export function dataExtractJson(extract: DataExtract): string {
  return JSON.stringify(extract, null, 2);
}

function csvField(text: string): string {
  return /[",\n;]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function dataExtractCsv(extract: DataExtract): string {
  const lines = [['Typ', 'Wert', 'Seite', 'Konfidenz (%)'].map(csvField).join(',')];
  for (const e of extract.entries)
    lines.push([e.type, e.value ?? '', String(e.page), String(e.confidence)].map(csvField).join(','));
  return lines.join('\r\n');
}
