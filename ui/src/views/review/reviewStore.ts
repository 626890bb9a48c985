// Review state of the open document, shared by the library (which fills it) and the
// review workspace (which reads and changes it).
import { createStore } from '../../lib/store';
import { findTextSuggestions, type ParsedDocument } from '../../lib/geometry';
import { LANGUAGE_TABLES, translate, useLanguageStore } from '../../i18n';

export type SuggestionStatus = 'suggested' | 'accepted' | 'rejected' | 'manual';

export interface Suggestion {
  id: string;
  sensitivityType: string;
  detectedText: string | null;
  confidence: number;
  pageNumber: number;
  bboxX: number;
  bboxY: number;
  bboxWidth: number;
  bboxHeight: number;
  status: SuggestionStatus;
  source: string;
  bboxDegraded: boolean;
  dictionaryNie?: boolean;
}

export interface SuggestionPersist {
  id: string;
  page: number;
  sensitivityType: string;
  detectedText: string | null;
  status: string;
  confidence: number;
  bboxX: number;
  bboxY: number;
  bboxW: number;
  bboxH: number;
  source: string;
  dictionaryNie?: boolean;
}

export interface ReviewDocument {
  id: string;
  originalName: string;
  sourcePath: string;
  pageCount: number;
  status: string;
  folderId: string | null;
}

export type BoxFields = Partial<Pick<Suggestion, 'bboxX' | 'bboxY' | 'bboxWidth' | 'bboxHeight' | 'detectedText'>>;

export function suggestionToPersist(s: Suggestion): SuggestionPersist {
  return {
    id: s.id,
    page: s.pageNumber,
    sensitivityType: s.sensitivityType,
    detectedText: s.detectedText,
    status: s.status,
    confidence: s.confidence,
    bboxX: s.bboxX,
    bboxY: s.bboxY,
    bboxW: s.bboxWidth,
    bboxH: s.bboxHeight,
    source: s.source,
  };
}

export function suggestionFromPersist(p: SuggestionPersist): Suggestion {
  return {
    id: p.id,
    sensitivityType: p.sensitivityType,
    detectedText: p.detectedText ?? null,
    confidence: p.confidence,
    pageNumber: p.page,
    bboxX: p.bboxX,
    bboxY: p.bboxY,
    bboxWidth: p.bboxW,
    bboxHeight: p.bboxH,
    status: p.status as SuggestionStatus,
    source: p.source === '' || p.source == null ? 'regex' : p.source,
    bboxDegraded: false,
    dictionaryNie: p.dictionaryNie,
  };
}

export function boxKey(s: Pick<Suggestion, 'pageNumber' | 'bboxX' | 'bboxY' | 'bboxWidth' | 'bboxHeight'>): string {
  return `${s.pageNumber}:${s.bboxX},${s.bboxY},${s.bboxWidth},${s.bboxHeight}`;
}

const GERMAN_TYPE_LABELS: Record<string, string> = {
  email: 'E-Mail',
  phone: 'Telefon',
  name: 'Name',
  address: 'Adresse',
  birth_date: 'Datum',
  iban: 'IBAN',
  customer_number: 'Kunden-Nr.',
  insurance_number: 'Vers.-Nr.',
  ssn: 'SV-Nummer',
  credit_card: 'Kreditkarte',
  url: 'URL',
  passport: 'Ausweis',
  license_plate: 'Kennzeichen',
  tax_id: 'Steuernr.',
  diagnosis: 'Diagnose',
  qr_code: 'QR-Code',
  barcode: 'Barcode',
  face: 'Gesicht',
  signature: 'Unterschrift',
  stamp: 'Stempel',
  logo: 'Logo',
  image: 'Bild',
  other: 'Sonstiges',
};

export function typeLabel(type: string): string {
  const key = `type.${type}`;
  const lang = useLanguageStore.getState().lang;
  const tables: Record<string, Partial<Record<string, string>>> = LANGUAGE_TABLES;
  if (Object.prototype.hasOwnProperty.call(tables[lang] ?? {}, key) || Object.prototype.hasOwnProperty.call(tables.de ?? {}, key))
    return translate(lang, key);
  return GERMAN_TYPE_LABELS[type] ?? type;
}

export interface ReviewState {
  document: ReviewDocument | null;
  suggestions: Suggestion[];
  parseResult: ParsedDocument | null;
  focusedId: string | null;
  focusSync: boolean;
  selectedIds: Set<string>;
  previewMode: boolean;
  password: string | null;
  // Places of the residual findings of the last failed export, marked on their pages.
  residualMarks: ResidualMark[];
  // A page on which the page editor is asked to enter draw mode (the export's rescue
  // asks for it where it found no place); the editor clears it.
  drawRequest: number | null;
  requestDraw(page: number | null): void;
  setDocument(d: ReviewDocument | null): void;
  setDocStatus(status: string): void;
  setParseResult(p: ParsedDocument | null): void;
  setSuggestions(list: Suggestion[]): void;
  setStatus(id: string, status: SuggestionStatus): void;
  batchStatus(ids: string[], status: SuggestionStatus): void;
  restoreStatuses(pairs: [string, SuggestionStatus][]): void;
  updateBboxes(map: Record<string, BoxFields>): void;
  addManual(s: Suggestion): void;
  // Puts back a drawn box that undo took away, without counting it again.
  restoreManual(s: Suggestion): void;
  removeSuggestion(id: string): void;
  removeSuggestions(ids: string[]): void;
  findAndRedact(query: string, scope: 'page' | 'document', page?: number | null): { added: number; pages: number[] };
  setFocused(id: string | null, opts?: { sync?: boolean }): void;
  setSelected(ids: Set<string>): void;
  toggleSelected(id: string): void;
  clearSelection(): void;
  setPreviewMode(on: boolean): void;
  setPassword(p: string | null): void;
  setResidualMarks(marks: ResidualMark[]): void;
  reset(): void;
}

// The learn prompt counts manual redactions; the counting store hooks in here.
let trackManual: (value: string) => void = () => {};
export function setManualTracker(fn: (value: string) => void) {
  trackManual = fn;
}

export interface ResidualMark {
  pageNumber: number;
  x: number;
  y: number;
  width: number;
  height: number;
  text: string;
}

export const useReviewStore = createStore<ReviewState>((set, get) => ({
  document: null,
  suggestions: [],
  parseResult: null,
  focusedId: null,
  focusSync: true,
  selectedIds: new Set(),
  previewMode: false,
  password: null,
  residualMarks: [],
  drawRequest: null,
  requestDraw: (drawRequest) => set({ drawRequest }),
  setDocument: (document) => set({ document }),
  setDocStatus: (status) => {
    const d = get().document;
    if (d) set({ document: { ...d, status } });
  },
  setParseResult: (parseResult) => set({ parseResult }),
  setSuggestions: (suggestions) => set({ suggestions, selectedIds: new Set(), focusedId: null }),
  setStatus: (id, status) => set((s) => ({ suggestions: s.suggestions.map((x) => (x.id === id ? { ...x, status } : x)) })),
  batchStatus: (ids, status) => {
    const want = new Set(ids);
    set((s) => ({ suggestions: s.suggestions.map((x) => (want.has(x.id) ? { ...x, status } : x)) }));
  },
  restoreStatuses: (pairs) => {
    const m = new Map(pairs);
    set((s) => ({ suggestions: s.suggestions.map((x) => (m.has(x.id) ? { ...x, status: m.get(x.id)! } : x)) }));
  },
  updateBboxes: (map) =>
    set((s) => ({ suggestions: s.suggestions.map((x) => (map[x.id] ? { ...x, ...map[x.id] } : x)) })),
  addManual: (sug) => {
    if (sug.detectedText && sug.detectedText.trim() !== '') trackManual(sug.detectedText);
    set((s) => ({ suggestions: [...s.suggestions, sug] }));
  },
  restoreManual: (sug) => set((s) => ({ suggestions: [...s.suggestions, sug] })),
  removeSuggestion: (id) => get().removeSuggestions([id]),
  removeSuggestions: (ids) => {
    if (ids.length === 0) return;
    const gone = new Set(ids);
    set((s) => {
      const selectedIds = new Set([...s.selectedIds].filter((i) => !gone.has(i)));
      return {
        suggestions: s.suggestions.filter((x) => !gone.has(x.id)),
        selectedIds,
        focusedId: s.focusedId !== null && gone.has(s.focusedId) ? null : s.focusedId,
      };
    });
  },
  findAndRedact: (query, scope, page) => {
    const parse = get().parseResult;
    if (!parse) return { added: 0, pages: [] };
    const found = findTextSuggestions(parse, query, scope, page);
    const keys = new Set(get().suggestions.map(boxKey));
    const fresh = found.suggestions.filter((s) => {
      const k = boxKey(s);
      if (keys.has(k)) return false;
      keys.add(k);
      return true;
    });
    if (fresh.length > 0) set((s) => ({ suggestions: [...s.suggestions, ...fresh] }));
    return { added: fresh.length, pages: found.pages };
  },
  setFocused: (focusedId, opts) => set({ focusedId, focusSync: opts?.sync ?? true }),
  setSelected: (selectedIds) => set({ selectedIds: new Set(selectedIds) }),
  toggleSelected: (id) =>
    set((s) => {
      const next = new Set(s.selectedIds);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return { selectedIds: next, focusedId: id, focusSync: true };
    }),
  clearSelection: () => set({ selectedIds: new Set() }),
  setPreviewMode: (previewMode) => set({ previewMode }),
  setPassword: (password) => set({ password }),
  setResidualMarks: (residualMarks) => set({ residualMarks }),
  reset: () =>
    set({
      document: null,
      parseResult: null,
      focusedId: null,
      password: null,
      residualMarks: [],
      drawRequest: null,
      suggestions: [],
      selectedIds: new Set(),
      previewMode: false,
    }),
}));
