// What the settings view computes apart from drawing: effective values over the draft,
// templates, the profile choice, the number fields and the hot-folder list.
import type { Settings, SettingField } from '../../lib/settings';
import { interpolate, translate } from '../../i18n';

export const TAB_VALUES = ['erkennung', 'ocr', 'darstellung', 'allgemein', 'ordner', 'system'] as const;
export type SettingsTab = (typeof TAB_VALUES)[number];

export const DEFAULT_API_PORT = 47190;
export const TEMPLATE_NAME_MAX = 80;

// The types a custom profile offers, in the order of its boxes.
export const CUSTOM_PROFILE_TYPES = [
  'name',
  'address',
  'phone',
  'email',
  'birth_date',
  'iban',
  'customer_number',
  'insurance_number',
  'ssn',
  'credit_card',
  'url',
  'passport',
  'license_plate',
  'tax_id',
  'diagnosis',
  'qr_code',
  'barcode',
  'other',
] as const;

export function effectiveValue<K extends SettingField>(settings: Settings, draft: Partial<Settings>, field: K): Settings[K] {
  return Object.prototype.hasOwnProperty.call(draft, field) ? (draft[field] as Settings[K]) : settings[field];
}

// ---- profile ------------------------------------------------------------------------

// What choosing a profile drafts: "custom" over an empty type list also ticks every type.
export function profileDraft(profile: string, effectiveTypes: string[]): Partial<Settings> {
  if (profile === 'custom' && effectiveTypes.length === 0) return { detectionProfile: profile, enabledTypes: [...CUSTOM_PROFILE_TYPES] };
  return { detectionProfile: profile };
}

export function toggleType(types: string[], type: string, on: boolean): string[] {
  if (on) return types.includes(type) ? types : [...types, type];
  return types.filter((t) => t !== type);
}

// ---- number fields ------------------------------------------------------------------

// An empty, zero or non-numeric port falls back to the default. A port above 65535 is
// no port at all: the field refuses it (null) instead of drafting it.
export function parsePort(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return DEFAULT_API_PORT;
  const n = Number(trimmed);
  if (n === 0) return DEFAULT_API_PORT;
  return n > 65535 ? null : n;
}

export const effectivePort = (port: number | null | undefined) => (port && port > 0 ? port : DEFAULT_API_PORT);

// Whole days, at least 0; anything else is 0 (never delete).
export function parseRetention(text: string): number {
  const n = Math.trunc(Number(text.trim()));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// ---- templates ----------------------------------------------------------------------

export const TEMPLATE_KEYS = [
  'detectionProfile',
  'enabledTypes',
  'nerVariant',
  'minConfidence',
  'defaultExportMode',
  'watermarkEnabled',
  'watermarkText',
  'retentionDays',
] as const satisfies readonly SettingField[];

export interface SettingsTemplate {
  id: string;
  name: string;
  createdAt: number;
  snapshot: Record<string, unknown>;
}

export function parseTemplates(text: string | null | undefined): SettingsTemplate[] {
  if (!text) return [];
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return v.filter(
    (e): e is SettingsTemplate =>
      typeof e === 'object' &&
      e !== null &&
      typeof e.id === 'string' &&
      typeof e.name === 'string' &&
      typeof e.createdAt === 'number' &&
      typeof e.snapshot === 'object' &&
      e.snapshot !== null &&
      !Array.isArray(e.snapshot),
  );
}

export function templateSnapshot(settings: Settings, draft: Partial<Settings>): Record<string, unknown> {
  const snap: Record<string, unknown> = {};
  for (const k of TEMPLATE_KEYS) snap[k] = effectiveValue(settings, draft, k);
  return snap;
}

export function newTemplateId(now: number = Date.now()): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  let tail = '';
  for (let i = 0; i < 6; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `tpl_${now.toString(36)}_${tail}`;
}

// The stored list with the new entry, newest first.
export function addTemplate(stored: SettingsTemplate[], entry: SettingsTemplate): SettingsTemplate[] {
  return [...stored.filter((t) => t.id !== entry.id), entry].sort((a, b) => b.createdAt - a.createdAt);
}

export function makeTemplate(name: string, snapshot: Record<string, unknown>, id: string, now: number): SettingsTemplate {
  return { id, name: name.trim().slice(0, TEMPLATE_NAME_MAX), createdAt: now, snapshot };
}

// The snapshot's keys that the settings object knows, in the snapshot's order.
export function templateUpdates(t: SettingsTemplate): [SettingField, unknown][] {
  return Object.entries(t.snapshot).filter(([k]) => (TEMPLATE_KEYS as readonly string[]).includes(k)) as [SettingField, unknown][];
}

// ---- hot folders --------------------------------------------------------------------

export interface HotfolderEntry {
  id: string;
  path: string;
  enabled: boolean;
  modus: 'review' | 'auto';
  autoExportAck?: boolean;
  [other: string]: unknown;
}

export interface HotfolderFolderStatus {
  id?: string;
  path?: string;
  enabled?: boolean;
  // Whether the back end watches the folder now, and why not (German text).
  watched?: boolean;
  problem?: string | null;
}

export interface HotfolderStatus {
  running: boolean;
  folders: HotfolderFolderStatus[];
}

export function readHotfolderStatus(v: unknown): HotfolderStatus | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  const list = Array.isArray(o.folders) ? o.folders : Array.isArray(o.hotfolders) ? o.hotfolders : [];
  return { running: o.running === true, folders: list.filter((f): f is HotfolderFolderStatus => typeof f === 'object' && f !== null) };
}

export const enabledFolderCount = (s: HotfolderStatus) => s.folders.filter((f) => f.enabled === true).length;

// Enabled folders the back end reports as not watched (missing, renamed, unreadable).
export const unwatchedFolders = (s: HotfolderStatus) => s.folders.filter((f) => f.enabled === true && f.watched === false);

export function hotfolderStatusLine(s: HotfolderStatus, lang = 'de'): string {
  if (!s.running) return translate(lang, 'settings.hfPaused');
  const enabled = enabledFolderCount(s);
  const missing = unwatchedFolders(s).length;
  if (missing === 0) return interpolate(translate(lang, 'settings.hfRunning'), { n: enabled });
  return interpolate(translate(lang, 'settings.hfPartly'), { a: enabled - missing, b: enabled });
}

// The warning shown under one folder of the list: the back end's problem text, or none.
export function hotfolderProblem(s: HotfolderStatus | null, id: string, lang = 'de'): string | null {
  const f = s?.folders.find((x) => x.id === id);
  if (!f) return null;
  if (typeof f.problem === 'string' && f.problem !== '') return f.problem;
  return f.enabled === true && f.watched === false ? translate(lang, 'settings.hfNotWatched') : null;
}

// A saved list that holds an enabled folder while the watcher does not run.
export const hotfolderActivationFailed = (s: HotfolderStatus) => !s.running && enabledFolderCount(s) > 0;

export function updateHotfolder(list: HotfolderEntry[], id: string, change: Partial<HotfolderEntry>): HotfolderEntry[] {
  return list.map((e) => (e.id === id ? { ...e, ...change } : e));
}

export function readHotfolders(v: unknown[]): HotfolderEntry[] {
  return v.filter((e): e is HotfolderEntry => typeof e === 'object' && e !== null && typeof (e as HotfolderEntry).id === 'string');
}
