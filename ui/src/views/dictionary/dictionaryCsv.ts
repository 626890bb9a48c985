// The two CSV files of the dictionary view and the reading of a rules file. The builders
// write no byte-order mark: the save step puts exactly one in front.
import type { CaseAlias, CasePseudonymEntry } from '../review/panel/panelCommands';

export type RuleAction = 'immer' | 'nie' | 'pseudonym';
export type RuleScope = 'kanzlei' | 'fall';

export interface WoerterbuchRule {
  id: string;
  scope: RuleScope;
  refId?: string | null;
  action: string;
  begriff: string;
  sensitivityType: string;
  label?: string | null;
  active: boolean;
  origin: string;
}

export interface ImportedRule {
  begriff: string;
  action: RuleAction;
  scope: RuleScope;
  fallName: string;
  sensitivityType: string;
  label: string | null;
  active: boolean;
}

export interface ImportPreview {
  rules: ImportedRule[];
  errors: string[];
}

export const BOM = '\uFEFF';

const quote = (field: string) => `"${field.replace(/"/g, '""')}"`;
const csvLines = (rows: string[][], sep: string) => rows.map((r) => r.map(quote).join(sep)).join('\r\n');

export const RULES_HEADER = ['begriff', 'aktion', 'bereich', 'fall', 'typ', 'fester_name', 'aktiv', 'herkunft'];

export function buildRulesCsv(rules: WoerterbuchRule[], folderName: (id: string) => string | undefined): string {
  const rows = rules.map((r) => [
    r.begriff,
    r.action,
    r.scope,
    r.scope === 'fall' ? (folderName(r.refId ?? '') ?? '?') : '',
    r.sensitivityType,
    r.label ?? '',
    r.active ? '1' : '0',
    r.origin,
  ]);
  return csvLines([RULES_HEADER, ...rows], ';');
}

// Trimmed, lower-cased, inner white space runs made one blank.
export function normalizedValue(text: string): string {
  return text.trim().toLowerCase().replace(/\s+/gu, ' ');
}

export const rowKey = (e: { sensitivityType: string; original: string }) => `${e.sensitivityType}|${normalizedValue(e.original)}`;

export function aliasMap(aliases: CaseAlias[]): Map<string, string> {
  const map = new Map<string, string>();
  for (const a of aliases) map.set(`${a.sensitivityType}|${a.canonicalNorm}`, a.aliasNorm);
  return map;
}

export function originText(entry: CasePseudonymEntry, aliases: Map<string, string>): string {
  const alias = aliases.get(rowKey(entry));
  return alias === undefined ? '' : `Alias: ${alias} → ${entry.original}`;
}

export function buildCaseMappingCsv(mapping: { entries: CasePseudonymEntry[]; aliases: CaseAlias[] }): string {
  const aliases = aliasMap(mapping.aliases);
  const rows = mapping.entries.map((e) => [e.original, e.sensitivityType, e.customLabel ?? e.token, e.role ?? '', originText(e, aliases)]);
  return csvLines([['Original', 'Typ', 'Ersetzt durch', 'Rolle', 'Herkunft'], ...rows], ',');
}

function splitFields(line: string): string[] {
  const fields: string[] = [];
  let cur = '';
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i]!;
    if (c === '"') {
      if (quoted && line[i + 1] === '"') {
        cur += '"';
        i++;
      } else quoted = !quoted;
    } else if (c === ';' && !quoted) {
      fields.push(cur.trim());
      cur = '';
    } else cur += c;
  }
  fields.push(cur.trim());
  return fields;
}

const ACTIONS = ['immer', 'nie', 'pseudonym'];
const SCOPES = ['fall', 'kanzlei'];

export function parseRulesCsv(text: string): ImportPreview {
  const lines = text
    .replace(/^\uFEFF/, '')
    .split(/\r?\n/)
    .filter((l) => l.trim() !== '');
  if (lines.length === 0) return { rules: [], errors: ['Leere Datei.'] };
  const header = splitFields(lines[0]!).map((h) => h.toLowerCase());
  const missing = ['begriff', 'aktion', 'bereich'].filter((c) => !header.includes(c));
  if (missing.length > 0) return { rules: [], errors: missing.map((c) => `Kopfzeile fehlt: ${c}`) };
  const rules: ImportedRule[] = [];
  const errors: string[] = [];
  for (let n = 1; n < lines.length; n++) {
    const fields = splitFields(lines[n]!);
    const col = (name: string) => {
      const i = header.indexOf(name);
      return i < 0 ? '' : (fields[i] ?? '');
    };
    const start = `Zeile ${n + 1}: `;
    const begriff = col('begriff');
    const action = col('aktion').toLowerCase();
    const scope = col('bereich').toLowerCase();
    if ([...begriff].length < 2) {
      errors.push(`${start}Begriff zu kurz.`);
      continue;
    }
    if (!ACTIONS.includes(action)) {
      errors.push(`${start}unbekannte Aktion "${action}".`);
      continue;
    }
    if (!SCOPES.includes(scope)) {
      errors.push(`${start}unbekannter Bereich "${scope}".`);
      continue;
    }
    const type = col('typ');
    const label = col('fester_name');
    rules.push({
      begriff,
      action: action as RuleAction,
      scope: scope as RuleScope,
      fallName: col('fall'),
      sensitivityType: type === '' ? 'other' : type,
      label: label === '' ? null : label,
      active: col('aktiv') !== '0',
    });
  }
  return { rules, errors };
}
