// The review snapshot: the whole suggestion list of a review with its decisions and boxes,
// saved as a JSON file and loaded back into the same (or another) document.
import type { Suggestion } from '../../views/review/reviewStore';

export const SNAPSHOT_SCHEMA = 'tarnwerk-redaction-snapshot';

export interface RedactionSnapshot {
  schema: typeof SNAPSHOT_SCHEMA;
  version: 1;
  documentName: string;
  savedAt: string;
  suggestionCount: number;
  suggestions: Suggestion[];
}

export type SnapshotParse = { ok: true; snapshot: RedactionSnapshot } | { ok: false; error: string };

export function buildSnapshot(documentName: string, savedAt: Date, suggestions: readonly Suggestion[]): RedactionSnapshot {
  return {
    schema: SNAPSHOT_SCHEMA,
    version: 1,
    documentName,
    savedAt: savedAt.toISOString(),
    suggestionCount: suggestions.length,
    suggestions: suggestions.map((s) => ({ ...s })),
  };
}

export function serializeSnapshot(snapshot: RedactionSnapshot): string {
  return JSON.stringify(snapshot, null, 2);
}

function valueText(v: unknown): string {
  if (v === undefined) return 'undefined';
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// Checks the frame of the file only; the suggestions are taken as they were written.
export function parseSnapshot(text: string): SnapshotParse {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
  if (!isObject(raw)) return { ok: false, error: 'snapshot is not a JSON object' };
  if (raw.schema !== SNAPSHOT_SCHEMA) return { ok: false, error: 'not a tarnwerk redaction snapshot (wrong schema)' };
  if (raw.version !== 1) return { ok: false, error: `unsupported snapshot version: ${valueText(raw.version)}` };
  if (typeof raw.documentName !== 'string') return { ok: false, error: 'missing documentName' };
  if (typeof raw.savedAt !== 'string') return { ok: false, error: 'missing savedAt' };
  if (!Array.isArray(raw.suggestions)) return { ok: false, error: 'suggestions is not an array' };
  for (const s of raw.suggestions as unknown[])
    if (!isObject(s) || typeof s.id !== 'string') return { ok: false, error: 'malformed suggestion entry' };
  const suggestions = raw.suggestions as Suggestion[];
  return {
    ok: true,
    snapshot: {
      schema: SNAPSHOT_SCHEMA,
      version: 1,
      documentName: raw.documentName,
      savedAt: raw.savedAt,
      suggestionCount: suggestions.length,
      suggestions,
    },
  };
}

export function snapshotMatchesDocument(snapshot: Pick<RedactionSnapshot, 'documentName'>, documentName: string): boolean {
  return snapshot.documentName === documentName;
}
