// How the suggestion panel sorts the review list: lanes, type and category groups, and
// the value rows inside them. Everything here is recomputed from the list on each change,
// so it stays linear in the number of suggestions.
import type { Suggestion } from '../reviewStore';

export type Lane = 'open' | 'accepted' | 'rejected';
export type Risk = 'critical' | 'high' | 'medium';

export function laneOf(s: Suggestion): Lane {
  if (s.status === 'suggested') return 'open';
  if (s.status === 'rejected') return 'rejected';
  return 'accepted';
}

const CRITICAL = new Set(['ssn', 'iban', 'credit_card', 'passport', 'tax_id', 'insurance_number', 'diagnosis']);
const HIGH = new Set(['qr_code', 'barcode', 'face', 'signature', 'stamp', 'email', 'phone', 'name', 'address', 'birth_date']);

export function typeRisk(type: string): Risk {
  if (CRITICAL.has(type)) return 'critical';
  if (HIGH.has(type)) return 'high';
  return 'medium';
}

export const dotColor = (type: string) => `var(--vx-dot-${typeRisk(type)})`;

export const CATEGORY_ORDER = [
  'datenart.personendaten',
  'datenart.kontaktdaten',
  'datenart.adresse',
  'datenart.nummern',
  'datenart.finanzdaten',
  'datenart.gesundheitsdaten',
  'datenart.bildmarke',
  'datenart.sonstiges',
] as const;
export type Category = (typeof CATEGORY_ORDER)[number];

const CATEGORY_OF: Record<string, Category> = {
  name: 'datenart.personendaten',
  birth_date: 'datenart.personendaten',
  email: 'datenart.kontaktdaten',
  phone: 'datenart.kontaktdaten',
  address: 'datenart.adresse',
  ssn: 'datenart.nummern',
  passport: 'datenart.nummern',
  tax_id: 'datenart.nummern',
  insurance_number: 'datenart.nummern',
  customer_number: 'datenart.nummern',
  license_plate: 'datenart.nummern',
  iban: 'datenart.finanzdaten',
  credit_card: 'datenart.finanzdaten',
  diagnosis: 'datenart.gesundheitsdaten',
  qr_code: 'datenart.bildmarke',
  barcode: 'datenart.bildmarke',
};

export function dataCategory(type: string): Category {
  return CATEGORY_OF[type] ?? 'datenart.sonstiges';
}

// Trimmed, lower-cased, inner white space as one blank: the key of a value across rows,
// decisions and the case mapping.
export function normValue(v: string): string {
  return v.trim().toLowerCase().replace(/\s+/g, ' ');
}

export const EMPTY_VALUE = '(leer)';

export interface ValueRow {
  key: string;
  type: string;
  value: string;
  items: Suggestion[];
}

export interface Group {
  // "type:open:email", or the category key in simple mode.
  key: string;
  type: string | null;
  category: Category | null;
  items: Suggestion[];
  rows: ValueRow[];
}

function rowsOf(items: Suggestion[], keyPrefix: string): ValueRow[] {
  const rows = new Map<string, ValueRow>();
  for (const s of items) {
    const value = s.detectedText ?? EMPTY_VALUE;
    let row = rows.get(value);
    if (!row) rows.set(value, (row = { key: `${keyPrefix}|${value}`, type: s.sensitivityType, value, items: [] }));
    row.items.push(s);
  }
  return [...rows.values()];
}

// Groups by type, most suggestions first; equal counts keep their first appearance.
function byType(items: Suggestion[], lane: Lane): Group[] {
  const groups = new Map<string, Suggestion[]>();
  for (const s of items) {
    let g = groups.get(s.sensitivityType);
    if (!g) groups.set(s.sensitivityType, (g = []));
    g.push(s);
  }
  return [...groups.entries()]
    .map(([type, list]) => ({ key: `type:${lane}:${type}`, type, category: null, items: list, rows: rowsOf(list, `${lane}:${type}`) }))
    .sort((a, b) => b.items.length - a.items.length);
}

function byCategory(items: Suggestion[]): Group[] {
  const groups = new Map<Category, Suggestion[]>();
  for (const s of items) {
    const c = dataCategory(s.sensitivityType);
    let g = groups.get(c);
    if (!g) groups.set(c, (g = []));
    g.push(s);
  }
  return CATEGORY_ORDER.filter((c) => groups.has(c)).map((c) => {
    const list = groups.get(c)!;
    return { key: c, type: null, category: c, items: list, rows: rowsOf(list, `open:${c}`) };
  });
}

export interface PanelModel {
  open: Suggestion[];
  // The open suggestions that pass the type filter, in review-list order.
  focusList: Suggestion[];
  accepted: Suggestion[];
  rejected: Suggestion[];
  openGroups: Group[];
  acceptedGroups: Group[];
  rejectedGroups: Group[];
  // Types of the open lane with their counts, most first.
  typeCounts: { type: string; count: number }[];
}

export function buildPanel(list: readonly Suggestion[], simple: boolean, filter: ReadonlySet<string>): PanelModel {
  const open: Suggestion[] = [];
  const accepted: Suggestion[] = [];
  const rejected: Suggestion[] = [];
  for (const s of list) {
    const lane = laneOf(s);
    (lane === 'open' ? open : lane === 'accepted' ? accepted : rejected).push(s);
  }
  const focusList = filter.size === 0 ? open : open.filter((s) => filter.has(s.sensitivityType));
  const counts = new Map<string, number>();
  for (const s of open) counts.set(s.sensitivityType, (counts.get(s.sensitivityType) ?? 0) + 1);
  const typeCounts = [...counts.entries()].map(([type, count]) => ({ type, count })).sort((a, b) => b.count - a.count);
  return {
    open,
    focusList,
    accepted,
    rejected,
    openGroups: simple ? byCategory(focusList) : byType(focusList, 'open'),
    acceptedGroups: byType(accepted, 'accepted'),
    rejectedGroups: byType(rejected, 'rejected'),
    typeCounts,
  };
}

// Distinct pages, ascending; more than five end in " …".
export function pagesText(items: readonly Suggestion[]): string {
  const pages = [...new Set(items.map((s) => s.pageNumber))].sort((a, b) => a - b);
  return pages.length <= 5 ? pages.join(', ') : `${pages.slice(0, 5).join(', ')} …`;
}

export const SOURCE_TAGS: { source: string; tag: string; title: string; tone: 'blue' | 'muted' | 'inverted' | 'yellow' | 'outline' }[] = [
  { source: 'ner', tag: 'NER', title: 'suggest.sourceNer', tone: 'blue' },
  { source: 'regex', tag: 'RX', title: 'suggest.sourceRegex', tone: 'muted' },
  { source: 'custom', tag: 'EIGEN', title: 'suggest.sourceCustom', tone: 'muted' },
  { source: 'barcode', tag: 'CODE', title: 'suggest.sourceBarcode', tone: 'blue' },
  { source: 'find', tag: 'SUCHE', title: 'suggest.sourceFind', tone: 'inverted' },
  { source: 'image', tag: 'IMG', title: 'suggest.sourceImage', tone: 'yellow' },
  { source: 'manual', tag: 'MAN', title: 'suggest.sourceManual', tone: 'outline' },
];
