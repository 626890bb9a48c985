// The typed settings object over the back end's text rows, with a draft that the
// settings view commits or discards as a whole.
import { createStore } from './store';
import { getAllSettings, getSetting, setSetting } from './commands';

export type UiScale = 'auto' | '0.9' | '1' | '1.15' | '1.3';
export const UI_SCALE_OPTIONS: UiScale[] = ['auto', '0.9', '1', '1.15', '1.3'];
export const ONBOARDING_VERSION = 3;

export interface Settings {
  detectionProfile: string;
  enabledTypes: string[];
  ocrEngine: string;
  ocrDpi: number;
  nerEnabled: boolean;
  nerVariant: string;
  minConfidence: number;
  theme: string;
  language: string;
  retentionDays: number;
  defaultExportMode: string;
  watermarkEnabled: boolean;
  watermarkText: string;
  sidebarCollapsed: boolean;
  foldersCollapsed: boolean;
  autoProcessOnImport: boolean;
  autoOpenReview: boolean;
  tourSeen: boolean;
  modelSetupSeen: boolean;
  onboardingVersion: number;
  onboardingStatus: string;
  learnSuggestRegex: boolean;
  hotfolders: unknown[];
  closeBehavior: string;
  apiServerEnabled: boolean;
  apiServerPort: number;
  experimentalFeatures: boolean;
  uiMode: 'simple' | 'expert';
  uiScale: UiScale;
}

export type SettingField = keyof Settings;

export const SETTING_KEYS: Record<SettingField, string> = {
  detectionProfile: 'detection_profile',
  enabledTypes: 'enabled_types',
  ocrEngine: 'ocr_engine',
  ocrDpi: 'ocr_dpi',
  nerEnabled: 'ner_enabled',
  nerVariant: 'ner_variant',
  minConfidence: 'min_confidence',
  theme: 'theme',
  language: 'language',
  retentionDays: 'retention_days',
  defaultExportMode: 'default_export_mode',
  watermarkEnabled: 'watermark_enabled',
  watermarkText: 'watermark_text',
  sidebarCollapsed: 'sidebar_collapsed',
  foldersCollapsed: 'folders_collapsed',
  autoProcessOnImport: 'auto_process_on_import',
  autoOpenReview: 'auto_open_review',
  tourSeen: 'tour_seen',
  modelSetupSeen: 'model_setup_seen',
  onboardingVersion: 'onboarding_version',
  onboardingStatus: 'onboarding_status',
  learnSuggestRegex: 'learn_suggest_regex',
  hotfolders: 'hotfolders',
  closeBehavior: 'close_behavior',
  apiServerEnabled: 'api_server_enabled',
  apiServerPort: 'api_server_port',
  experimentalFeatures: 'experimental_features',
  uiMode: 'ui_mode',
  uiScale: 'ui_scale',
};

export const SETTING_DEFAULTS: Settings = {
  detectionProfile: 'dsgvo',
  enabledTypes: [],
  ocrEngine: 'auto',
  ocrDpi: 300,
  nerEnabled: true,
  nerVariant: 'auto',
  minConfidence: 50,
  theme: 'system',
  language: 'de',
  retentionDays: 30,
  defaultExportMode: 'blackout',
  watermarkEnabled: false,
  watermarkText: 'VERTRAULICH',
  sidebarCollapsed: false,
  foldersCollapsed: false,
  autoProcessOnImport: true,
  autoOpenReview: true,
  tourSeen: false,
  modelSetupSeen: false,
  onboardingVersion: 0,
  onboardingStatus: 'not_started',
  learnSuggestRegex: true,
  hotfolders: [],
  closeBehavior: 'smart',
  apiServerEnabled: false,
  apiServerPort: 47190,
  experimentalFeatures: false,
  uiMode: 'expert',
  uiScale: 'auto',
};

const BOOL_FIELDS = new Set<SettingField>([
  'nerEnabled',
  'watermarkEnabled',
  'sidebarCollapsed',
  'foldersCollapsed',
  'autoProcessOnImport',
  'autoOpenReview',
  'tourSeen',
  'modelSetupSeen',
  'learnSuggestRegex',
  'apiServerEnabled',
  'experimentalFeatures',
]);
const NUMBER_FIELDS = new Set<SettingField>(['ocrDpi', 'minConfidence', 'retentionDays', 'apiServerPort', 'onboardingVersion']);

export function encodeSettingValue(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return JSON.stringify(value);
}

// The typed value, or undefined to keep the default.
export function parseSettingValue(field: SettingField, text: string | null | undefined): unknown {
  if (text === undefined || text === null || text === '') return undefined;
  if (field === 'enabledTypes' || field === 'hotfolders') {
    let v: unknown;
    try {
      v = JSON.parse(text);
    } catch {
      return undefined;
    }
    if (!Array.isArray(v)) return undefined;
    return field === 'enabledTypes' ? v.map((e) => String(e)) : v;
  }
  if (NUMBER_FIELDS.has(field)) {
    const n = Number(text);
    return Number.isFinite(n) ? n : undefined;
  }
  if (BOOL_FIELDS.has(field)) return text === 'true';
  if (field === 'uiMode') return text === 'simple' || text === 'expert' ? text : undefined;
  if (field === 'uiScale') return (UI_SCALE_OPTIONS as string[]).includes(text) ? text : undefined;
  return text;
}

// An installation that has been used before keeps the full interface.
export function inferUiMode(rows: Record<string, string>): 'simple' | 'expert' {
  const status = rows['onboarding_status'];
  if (status !== undefined && status !== '' && status !== 'not_started') return 'expert';
  if (rows['model_setup_seen'] === 'true' || rows['tour_seen'] === 'true') return 'expert';
  return 'simple';
}

export function settingsFromRows(rows: Record<string, string>): { settings: Settings; inferredUiMode: boolean } {
  const settings: Settings = { ...SETTING_DEFAULTS, enabledTypes: [], hotfolders: [] };
  const target = settings as unknown as Record<string, unknown>;
  for (const field of Object.keys(SETTING_KEYS) as SettingField[]) {
    const v = parseSettingValue(field, rows[SETTING_KEYS[field]]);
    if (v !== undefined) target[field] = v;
  }
  const inferredUiMode = parseSettingValue('uiMode', rows['ui_mode']) === undefined;
  if (inferredUiMode) settings.uiMode = inferUiMode(rows);
  return { settings, inferredUiMode };
}

interface SettingsState {
  settings: Settings;
  draft: Partial<Settings>;
  loaded: boolean;
  load(): Promise<void>;
  update<K extends SettingField>(field: K, value: Settings[K]): Promise<void>;
  setDraft<K extends SettingField>(field: K, value: Settings[K]): void;
  revertDraft(): void;
  commitDraft(): Promise<void>;
}

export const useSettingsStore = createStore<SettingsState>((set, get) => ({
  settings: { ...SETTING_DEFAULTS },
  draft: {},
  loaded: false,
  async load() {
    let rows: Record<string, string>;
    try {
      rows = (await getAllSettings()) ?? {};
    } catch {
      set({ loaded: true });
      return;
    }
    const { settings, inferredUiMode } = settingsFromRows(rows);
    if (inferredUiMode) setSetting(SETTING_KEYS.uiMode, settings.uiMode).catch(() => {});
    set({ settings, loaded: true });
  },
  async update(field, value) {
    set({ settings: { ...get().settings, [field]: value } });
    try {
      await setSetting(SETTING_KEYS[field], encodeSettingValue(value));
    } catch {
      // The in-memory value holds until the next start.
    }
  },
  setDraft(field, value) {
    // Re-drafting a field keeps its first position, so commits follow first-draft order.
    set({ draft: { ...get().draft, [field]: value } });
  },
  revertDraft() {
    set({ draft: {} });
  },
  async commitDraft() {
    const draft = get().draft;
    const fields = Object.keys(draft) as SettingField[];
    if (fields.length === 0) return;
    for (const f of fields) {
      try {
        await setSetting(SETTING_KEYS[f], encodeSettingValue(draft[f]));
      } catch {
        // Swallowed like every settings write.
      }
    }
    set({ settings: { ...get().settings, ...draft }, draft: {} });
  },
}));

export const useIsSimpleMode = () => useSettingsStore((s) => s.settings.uiMode === 'simple');

export async function autoUpdateCheckEnabled(): Promise<boolean> {
  try {
    return (await getSetting('autoCheckUpdates')) !== '0';
  } catch {
    return true;
  }
}

export const setAutoUpdateCheck = (on: boolean) => setSetting('autoCheckUpdates', on ? '1' : '0');
