// Word-list reading and the pattern assistant of the custom-patterns card.

export const DICTIONARY_MAX_ENTRIES = 2000;
export const DICTIONARY_MAX_BYTES = 512 * 1024;
export const ENTRY_MIN = 2;
export const ENTRY_MAX = 160;

// The types a custom pattern may carry, in the order of the settings view.
export const PATTERN_TYPES = [
  'name', 'address', 'phone', 'email', 'birth_date', 'iban', 'customer_number', 'insurance_number', 'ssn',
  'credit_card', 'url', 'passport', 'license_plate', 'tax_id', 'diagnosis', 'qr_code', 'barcode', 'other',
] as const;

export type DictionaryKind = 'names' | 'parties' | 'employees' | 'customers';

export const DICTIONARY_KINDS: Record<DictionaryKind, { prefix: string; type: string }> = {
  names: { prefix: 'Namenswörterbuch', type: 'name' },
  parties: { prefix: 'Parteienwörterbuch', type: 'name' },
  employees: { prefix: 'Mitarbeiterwörterbuch', type: 'other' },
  customers: { prefix: 'Kundenwörterbuch', type: 'customer_number' },
};

export interface ParsedDictionary {
  entries: string[];
  rejected: number;
  duplicates: number;
  truncated: boolean;
  delimiter: string | null;
}

const HEADER_WORDS = new Set(['name', 'value', 'wert', 'entry', 'eintrag', 'employee', 'mitarbeiter', 'customer', 'kunde', 'party', 'partei']);
const DELIMITERS = [';', '\t', ','];

const germanLower = (s: string) => s.toLocaleLowerCase('de-DE');

function countOutsideQuotes(line: string, delimiter: string): number {
  let quoted = false;
  let n = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === '"') {
      if (quoted && line[i + 1] === '"') i++;
      else quoted = !quoted;
    } else if (c === delimiter && !quoted) n++;
  }
  return n;
}

function firstField(line: string, delimiter: string | null): string {
  if (delimiter === null) return line;
  let out = '';
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i]!;
    if (c === '"') {
      if (quoted && line[i + 1] === '"') {
        out += '"';
        i++;
      } else quoted = !quoted;
    } else if (c === delimiter && !quoted) break;
    else out += c;
  }
  return out;
}

function clean(field: string): string {
  return field
    .normalize('NFKC')
    .replace(/[\u0000-\u001f\u007f]/g, ' ')
    .replace(/\s+/gu, ' ')
    .trim();
}

export function parseDictionaryText(text: string, max: number = DICTIONARY_MAX_ENTRIES): ParsedDictionary {
  const lines = text.replace(/^\uFEFF/, '').split(/\r?\n/);
  const content = lines.filter((l) => l.trim() !== '');
  let delimiter: string | null = null;
  if (content.length > 0) {
    let best = 0;
    for (const d of DELIMITERS) {
      const n = countOutsideQuotes(content[0]!, d);
      if (n > best) {
        best = n;
        delimiter = d;
      }
    }
  }
  const result: ParsedDictionary = { entries: [], rejected: 0, duplicates: 0, truncated: false, delimiter };
  const seen = new Set<string>();
  content.forEach((line, i) => {
    const field = clean(firstField(line, delimiter));
    if (i === 0 && HEADER_WORDS.has(germanLower(field))) return;
    const length = [...field].length;
    if (length < ENTRY_MIN || length > ENTRY_MAX) {
      result.rejected++;
      return;
    }
    const key = germanLower(field);
    if (seen.has(key)) {
      result.duplicates++;
      return;
    }
    if (result.entries.length >= max) {
      result.rejected++;
      result.truncated = true;
      return;
    }
    seen.add(key);
    result.entries.push(field);
  });
  return result;
}

type CharClass = 'digit' | 'upper' | 'lower' | 'space' | 'other';

function classOf(c: string): CharClass {
  if (c >= '0' && c <= '9') return 'digit';
  if (c >= 'A' && c <= 'Z') return 'upper';
  if (c >= 'a' && c <= 'z') return 'lower';
  if (/\s/u.test(c)) return 'space';
  return 'other';
}

const escapeLiteral = (c: string) => (/[.*+?^${}()|[\]\\]/.test(c) ? `\\${c}` : c);

export function suggestPattern(example: string): { pattern: string; note: string } {
  const text = example.trim();
  if (text === '') return { pattern: '', note: '' };
  const runs: { cls: CharClass; ch: string; n: number }[] = [];
  for (const ch of text) {
    const cls = classOf(ch);
    const last = runs[runs.length - 1];
    if (last && last.cls === cls && (cls !== 'other' || last.ch === ch)) last.n++;
    else runs.push({ cls, ch, n: 1 });
  }
  const pieces = runs.map(({ cls, ch, n }) => {
    const base = cls === 'digit' ? '\\d' : cls === 'upper' ? '[A-Z]' : cls === 'lower' ? '[a-z]' : cls === 'space' ? '\\s' : escapeLiteral(ch);
    return n > 1 ? `${base}{${n}}` : base;
  });
  const notes = runs.map(({ cls, ch, n }) => {
    const plural = n > 1 ? 'n' : '';
    if (cls === 'digit') return `${n} Ziffer${plural}`;
    if (cls === 'upper') return `${n} Großbuchstabe${plural}`;
    if (cls === 'lower') return `${n} Kleinbuchstabe${plural}`;
    if (cls === 'space') return `${n} Leerzeichen`;
    return n > 1 ? `'${ch}' ×${n}` : `'${ch}'`;
  });
  return { pattern: `\\b${pieces.join('')}\\b`, note: notes.join(' · ') };
}

// The number of matches of a pattern in a text under the web view's own engine, or null
// when that engine cannot compile it.
export function countMatches(pattern: string, text: string): number | null {
  let re: RegExp;
  try {
    re = new RegExp(pattern, 'g');
  } catch {
    return null;
  }
  return [...text.matchAll(re)].length;
}
