// The settings view: six tabs and the draft bar. Controls that change how documents are
// processed collect their values in the settings store's draft and are written together;
// controls that change only the interface write at once.
import { useEffect, useState } from 'preact/hooks';
import { isLang, useLanguageStore, useTranslation, type TextKey } from '../../i18n';
import { getSetting, hotfolderStatus, reloadHotfolders, setSetting } from '../../lib/commands';
import { openFileDialog } from '../../lib/dialogs';
import { useSettingsStore, UI_SCALE_OPTIONS, type Settings, type SettingField, type UiScale } from '../../lib/settings';
import { applyTheme } from '../../app/theme';
import { toast } from '../../app/toasts';
import { typeLabel } from '../review/reviewStore';
import { ButtonGroup, Card, CheckRow, Field } from './controls';
import { CustomPatternsCard } from '../customPatterns/CustomPatternsCard';
import { SystemTab } from './SystemTab';
import {
  CUSTOM_PROFILE_TYPES,
  TAB_VALUES,
  addTemplate,
  effectiveValue,
  hotfolderActivationFailed,
  hotfolderProblem,
  hotfolderStatusLine,
  makeTemplate,
  newTemplateId,
  parseRetention,
  parseTemplates,
  profileDraft,
  readHotfolderStatus,
  readHotfolders,
  templateSnapshot,
  templateUpdates,
  toggleType,
  updateHotfolder,
  type HotfolderEntry,
  type HotfolderStatus,
  type SettingsTab,
  type SettingsTemplate,
} from './settingsLogic';
import './settings.css';

const TAB_LABELS: Record<SettingsTab, TextKey> = {
  erkennung: 'settings.tabDetection',
  ocr: 'settings.tabOcr',
  darstellung: 'settings.tabAppearance',
  allgemein: 'settings.tabGeneral',
  ordner: 'settings.tabFolders',
  system: 'settings.tabSystem',
};

// The effective value of one key and the function that drafts it.
function useDrafted<K extends SettingField>(field: K): [Settings[K], (v: Settings[K]) => void] {
  const value = useSettingsStore((s) => effectiveValue(s.settings, s.draft, field));
  const setDraft = useSettingsStore((s) => s.setDraft);
  return [value, (v) => setDraft(field, v)];
}

function useSaved<K extends SettingField>(field: K): [Settings[K], (v: Settings[K]) => void] {
  const value = useSettingsStore((s) => s.settings[field]);
  const update = useSettingsStore((s) => s.update);
  return [value, (v) => void update(field, v)];
}

export function SettingsView() {
  const t = useTranslation();
  const [tab, setTab] = useState<SettingsTab>('erkennung');
  const [hfStatus, setHfStatus] = useState<HotfolderStatus | null>(null);
  // Each activation of a tab reloads what it shows.
  const [activation, setActivation] = useState(0);
  const choose = (next: SettingsTab) => {
    setTab(next);
    setActivation((n) => n + 1);
  };
  return (
    <div class="vx-view vx-settings" data-testid="settings-view">
      <header class="vx-settings-head">
        <h1 class="vx-heading">{t('settings.title')}</h1>
        <p class="vx-muted">{t('settings.subtitle')}</p>
      </header>
      <div class="vx-settings-tabs" role="tablist" data-testid="settings-tabs">
        {TAB_VALUES.map((v) => (
          <button
            key={v}
            type="button"
            role="tab"
            aria-selected={tab === v}
            data-tab={v}
            class={`vx-settings-tab${tab === v ? ' active' : ''}`}
            onClick={() => choose(v)}
          >
            {t(TAB_LABELS[v])}
          </button>
        ))}
      </div>
      <div class="vx-settings-body" role="tabpanel" data-testid={`settings-tab-${tab}`}>
        {tab === 'erkennung' && <DetectionTab key={activation} />}
        {tab === 'ocr' && <OcrTab />}
        {tab === 'darstellung' && <AppearanceTab />}
        {tab === 'allgemein' && <GeneralTab />}
        {tab === 'ordner' && <FoldersTab key={activation} status={hfStatus} onStatus={setHfStatus} />}
        {tab === 'system' && <SystemTab key={activation} />}
      </div>
      <DraftBar onStatus={setHfStatus} />
    </div>
  );
}

// ---- draft bar ----------------------------------------------------------------------

function DraftBar({ onStatus }: { onStatus: (s: HotfolderStatus) => void }) {
  const t = useTranslation();
  const dirty = useSettingsStore((s) => Object.keys(s.draft).length > 0);
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    try {
      await useSettingsStore.getState().commitDraft();
      await reloadHotfolders().catch(() => {});
      try {
        const status = readHotfolderStatus(await hotfolderStatus());
        if (status) {
          onStatus(status);
          if (hotfolderActivationFailed(status))
            toast({ kind: 'error', title: t('settings.hfEnableFailed'), description: t('settings.hfEnableFailedHint') });
        }
      } catch {
        // The status line keeps its last state.
      }
    } finally {
      setSaving(false);
    }
  };
  return (
    <div class="vx-settings-draftbar" data-testid="settings-draftbar" data-dirty={dirty}>
      <span class={dirty ? 'vx-settings-unsaved' : 'vx-muted'}>{dirty ? `✱ ${t('settings.draftUnsaved')}` : t('settings.draftAppliesNext')}</span>
      <span class="vx-settings-draftactions">
        <button type="button" class="vx-button" disabled={!dirty || saving} onClick={() => useSettingsStore.getState().revertDraft()}>
          {t('settings.draftRevert')}
        </button>
        <button type="button" class="vx-button vx-button-primary" disabled={!dirty || saving} onClick={() => void save()}>
          {saving ? t('settings.draftSaving') : t('settings.draftSave')}
        </button>
      </span>
    </div>
  );
}

// ---- Erkennung ----------------------------------------------------------------------

const PROFILES: { value: string; label: string; desc: TextKey }[] = [
  { value: 'dsgvo', label: 'DSGVO / GDPR', desc: 'settings.profileDsgvoDesc' },
  { value: 'bdsg', label: 'BDSG (Deutschland)', desc: 'settings.profileBdsgDesc' },
  { value: 'hipaa', label: 'HIPAA', desc: 'settings.profileHipaaDesc' },
  { value: 'foia', label: 'FOIA / IFG', desc: 'settings.profileFoiaDesc' },
];

function DetectionTab() {
  const t = useTranslation();
  const [profile] = useDrafted('detectionProfile');
  const [types, setTypes] = useDrafted('enabledTypes');
  const [nerEnabled, setNerEnabled] = useDrafted('nerEnabled');
  const [nerVariant, setNerVariant] = useDrafted('nerVariant');
  const [minConfidence, setMinConfidence] = useDrafted('minConfidence');
  const [learn, setLearn] = useSaved('learnSuggestRegex');
  const chooseProfile = (p: string) => {
    const s = useSettingsStore.getState();
    const changes = profileDraft(p, effectiveValue(s.settings, s.draft, 'enabledTypes'));
    for (const [k, v] of Object.entries(changes)) s.setDraft(k as SettingField, v as never);
  };
  const profileLine = (value: string, label: string, desc: string) => (
    <label key={value} class="vx-settings-radio">
      <input type="radio" name="vx-profile" value={value} checked={profile === value} onChange={() => chooseProfile(value)} />
      <span>
        <strong>{label}</strong> <span class="vx-muted">· {desc}</span>
      </span>
    </label>
  );
  return (
    <>
      <TemplatesCard />
      <Card title={t('settings.detection')}>
        <Field label={t('settings.redactionProfile')}>
          <div role="radiogroup" data-testid="settings-profiles">
            {PROFILES.map((p) => profileLine(p.value, p.label, t(p.desc)))}
            {profileLine('custom', t('settings.custom'), t('settings.customDesc'))}
          </div>
        </Field>
        {profile === 'custom' && (
          <div class="vx-settings-types" data-testid="settings-types">
            <span class="vx-settings-label">
              {t('settings.activeTypes')} ({types.length}/{CUSTOM_PROFILE_TYPES.length})
            </span>
            <div class="vx-settings-typegrid">
              {CUSTOM_PROFILE_TYPES.map((type) => (
                <label key={type}>
                  <input
                    type="checkbox"
                    data-type={type}
                    checked={types.includes(type)}
                    onChange={(e) => setTypes(toggleType(types, type, (e.currentTarget as HTMLInputElement).checked))}
                  />{' '}
                  {typeLabel(type)}
                </label>
              ))}
            </div>
          </div>
        )}
        <CheckRow label={t('settings.nerLabel')} hint={t('settings.nerHint')} checked={nerEnabled} onChange={setNerEnabled} />
        {nerEnabled && (
          <Field label={t('settings.nerModeTitle')}>
            <ButtonGroup
              value={nerVariant}
              onChange={setNerVariant}
              options={[
                { value: 'auto', label: t('settings.nerAuto') },
                { value: 'full', label: t('settings.nerFull') },
                { value: 'lite', label: t('settings.nerLite') },
                { value: 'pii', label: 'PII' },
              ]}
            />
            <span class="vx-muted vx-settings-hint">
              {t('settings.nerAutoDesc')} {t('settings.nerFullDesc')} {t('settings.nerLiteDesc')} {t('settings.nerPiiDesc')}
            </span>
          </Field>
        )}
        <Field label={`${t('settings.minConfidence')}: ${minConfidence}%`}>
          <input
            type="range"
            min={0}
            max={99}
            step={1}
            value={minConfidence}
            data-testid="settings-min-confidence"
            aria-label={t('settings.minConfidence')}
            onInput={(e) => setMinConfidence(Number((e.currentTarget as HTMLInputElement).value))}
          />
        </Field>
        <CheckRow label={t('settings.learnLabel')} hint={t('settings.learnHint')} checked={learn} onChange={setLearn} />
      </Card>
      <CustomPatternsCard />
    </>
  );
}

function TemplatesCard() {
  const t = useTranslation();
  const [templates, setTemplates] = useState<SettingsTemplate[]>([]);
  const [name, setName] = useState('');
  const readStored = async () => parseTemplates(await getSetting('templates'));
  useEffect(() => {
    readStored().then(setTemplates, () => setTemplates([]));
  }, []);
  const save = async () => {
    const s = useSettingsStore.getState();
    try {
      const stored = await readStored();
      const now = Date.now();
      const next = addTemplate(stored, makeTemplate(name, templateSnapshot(s.settings, s.draft), newTemplateId(now), now));
      await setSetting('templates', JSON.stringify(next));
      setTemplates(next);
      setName('');
    } catch {
      // The list shown stays as it was.
    }
  };
  const apply = async (tpl: SettingsTemplate) => {
    const update = useSettingsStore.getState().update;
    for (const [k, v] of templateUpdates(tpl)) await update(k, v as never);
  };
  const remove = async (id: string) => {
    try {
      const next = (await readStored()).filter((x) => x.id !== id);
      await setSetting('templates', JSON.stringify(next));
      setTemplates(next);
    } catch {
      // The list shown stays as it was.
    }
  };
  return (
    <Card title={t('settings.templatesTitle')} testId="settings-templates">
      <p class="vx-muted">{t('settings.templatesHint')}</p>
      <div class="vx-settings-inline">
        <input
          type="text"
          class="vx-input"
          value={name}
          placeholder={t('settings.templatesNamePlaceholder')}
          aria-label={t('settings.templatesNamePlaceholder')}
          data-testid="template-name"
          onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="button" class="vx-button" disabled={name.trim() === ''} onClick={() => void save()}>
          {t('settings.templatesSave')}
        </button>
      </div>
      {templates.length === 0 ? (
        <p class="vx-muted">{t('settings.templatesEmpty')}</p>
      ) : (
        <ul class="vx-settings-list" data-testid="template-list">
          {templates.map((tpl) => (
            <li key={tpl.id}>
              <span class="vx-settings-grow">{tpl.name}</span>
              <button type="button" class="vx-button" onClick={() => void apply(tpl)}>
                {t('settings.templatesApply')}
              </button>
              <button type="button" class="vx-button" onClick={() => void remove(tpl.id)}>
                {t('settings.templatesDelete')}
              </button>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

// ---- OCR ----------------------------------------------------------------------------

// The line-level engine's value, shared with the back end's OCR settings.
const LINE_ENGINE = 'tesseract';

function OcrTab() {
  const t = useTranslation();
  const [engine, setEngine] = useDrafted('ocrEngine');
  const [dpi, setDpi] = useDrafted('ocrDpi');
  return (
    <Card title={t('settings.ocrEngine')}>
      <ButtonGroup
        value={engine}
        onChange={setEngine}
        testId="settings-ocr-engine"
        options={[
          { value: 'paddle', label: t('settings.ocrPaddle') },
          { value: LINE_ENGINE, label: LINE_ENGINE },
          { value: 'auto', label: t('settings.ocrAuto') },
        ]}
      />
      <p class="vx-muted vx-settings-hint">{t('settings.ocrEngineHint')}</p>
      <Field label={`${t('settings.ocrDpi')}: ${dpi}`} hint={t('settings.ocrDpiHint')}>
        <input
          type="range"
          min={150}
          max={600}
          step={50}
          value={dpi}
          aria-label={t('settings.ocrDpi')}
          onInput={(e) => setDpi(Number((e.currentTarget as HTMLInputElement).value))}
        />
      </Field>
    </Card>
  );
}

// ---- Darstellung --------------------------------------------------------------------

function AppearanceTab() {
  const t = useTranslation();
  const [uiMode, setUiMode] = useSaved('uiMode');
  const [theme, setTheme] = useSaved('theme');
  const [language, setLanguage] = useSaved('language');
  const [foldersCollapsed, setFoldersCollapsed] = useSaved('foldersCollapsed');
  const [uiScale, setUiScale] = useSaved('uiScale');
  return (
    <>
      <Card title={t('uiMode.cardTitle')}>
        <p class="vx-muted">{t('uiMode.cardHint')}</p>
        <ButtonGroup
          value={uiMode}
          onChange={setUiMode}
          options={[
            { value: 'simple', label: t('uiMode.simpleShort') },
            { value: 'expert', label: t('uiMode.expertShort') },
          ]}
        />
        <p class="vx-muted vx-settings-hint">{t('uiMode.expertHint')}</p>
      </Card>
      <Card title={t('settings.appearance')}>
        <Field label={t('settings.theme')}>
          <ButtonGroup
            value={theme}
            testId="settings-theme"
            onChange={(v) => {
              setTheme(v);
              applyTheme(v);
            }}
            options={[
              { value: 'light', label: t('settings.themeLight') },
              { value: 'dark', label: t('settings.themeDark') },
              { value: 'system', label: t('settings.themeSystem') },
            ]}
          />
        </Field>
        <Field label={t('settings.language')} hint={t('settings.langHint')}>
          <select
            class="vx-input"
            value={language}
            data-testid="settings-language"
            onChange={(e) => {
              const v = (e.currentTarget as HTMLSelectElement).value;
              if (!isLang(v)) return;
              setLanguage(v);
              useLanguageStore.getState().setLang(v);
            }}
          >
            <option value="de">{t('settings.langGerman')}</option>
            <option value="en">{t('settings.langEnglish')}</option>
            <option value="fr">{t('settings.langFrench')}</option>
          </select>
        </Field>
        <CheckRow
          label={t('settings.foldersPanel')}
          hint={t('settings.foldersPanelHint')}
          checked={!foldersCollapsed}
          onChange={(on) => setFoldersCollapsed(!on)}
        />
      </Card>
      <Card title={t('settings.uiScaleLabel')}>
        <ButtonGroup<UiScale>
          value={uiScale}
          onChange={setUiScale}
          options={UI_SCALE_OPTIONS.map((o) => ({ value: o, label: o === 'auto' ? t('settings.uiScaleAuto') : `${Math.round(Number(o) * 100)} %` }))}
        />
        <p class="vx-muted vx-settings-hint">{t('settings.uiScaleHint')}</p>
      </Card>
    </>
  );
}

// ---- Allgemein ----------------------------------------------------------------------

function GeneralTab() {
  const t = useTranslation();
  const [exportMode, setExportMode] = useDrafted('defaultExportMode');
  const [retention, setRetention] = useDrafted('retentionDays');
  const [autoProcess, setAutoProcess] = useDrafted('autoProcessOnImport');
  const [autoOpen, setAutoOpen] = useDrafted('autoOpenReview');
  const [watermark, setWatermark] = useDrafted('watermarkEnabled');
  const [watermarkText, setWatermarkText] = useDrafted('watermarkText');
  return (
    <Card title={t('settings.general')}>
      <Field label={t('settings.defaultExportMode')} hint={t('settings.exportModeHint')}>
        <ButtonGroup
          value={exportMode}
          onChange={setExportMode}
          options={[
            { value: 'blackout', label: t('settings.exportBlackout') },
            { value: 'anonymize', label: t('settings.exportAnonymize') },
          ]}
        />
      </Field>
      <Field label={t('settings.retention')} hint={t('settings.retentionHint')}>
        <input
          type="number"
          class="vx-input vx-settings-number"
          min={0}
          step={1}
          value={retention}
          data-testid="settings-retention"
          onChange={(e) => setRetention(parseRetention((e.currentTarget as HTMLInputElement).value))}
        />
      </Field>
      <CheckRow label={t('settings.autoProcessOnImport')} hint={t('settings.autoProcessOnImportHint')} checked={autoProcess} onChange={setAutoProcess} />
      <CheckRow label={t('settings.autoOpenReview')} hint={t('settings.autoOpenReviewHint')} checked={autoOpen} onChange={setAutoOpen} />
      <CheckRow label={t('settings.watermark')} hint={t('settings.watermarkHint')} checked={watermark} onChange={setWatermark} />
      {watermark && (
        <input
          type="text"
          class="vx-input"
          value={watermarkText}
          placeholder={t('settings.watermarkPlaceholder')}
          aria-label={t('settings.watermark')}
          onInput={(e) => setWatermarkText((e.currentTarget as HTMLInputElement).value)}
        />
      )}
    </Card>
  );
}

// ---- Ordner -------------------------------------------------------------------------

function FoldersTab({ status, onStatus }: { status: HotfolderStatus | null; onStatus: (s: HotfolderStatus) => void }) {
  const t = useTranslation();
  const lang = useLanguageStore((s) => s.lang);
  const [raw, setRaw] = useDrafted('hotfolders');
  const [closeBehavior, setCloseBehavior] = useSaved('closeBehavior');
  const list = readHotfolders(raw);
  useEffect(() => {
    hotfolderStatus().then(
      (v) => {
        const s = readHotfolderStatus(v);
        if (s) onStatus(s);
      },
      () => {},
    );
  }, []);
  const change = (id: string, c: Partial<HotfolderEntry>) => setRaw(updateHotfolder(list, id, c));
  const add = async () => {
    const path = await openFileDialog({ directory: true }).catch(() => null);
    if (!path) return;
    setRaw([...list, { id: crypto.randomUUID(), path, enabled: true, modus: 'review' }]);
  };
  return (
    <>
      <Card title={t('settings.hotfolderTitle')} testId="settings-hotfolders">
        <p class="vx-muted">
          {t('settings.hotfolderIntroPre')} <code>{t('settings.hfProcessed')}</code> {t('settings.hotfolderIntroMid')} <code>{t('settings.hfRedacted')}</code>{' '}
          {t('settings.hotfolderIntroPost')}
        </p>
        {status && (
          <p class="vx-settings-status" data-testid="hotfolder-status">
            {hotfolderStatusLine(status, lang)}
          </p>
        )}
        {list.length === 0 ? (
          <p class="vx-muted">{t('settings.hfEmpty')}</p>
        ) : (
          <ul class="vx-settings-list">
            {list.map((e) => (
              <li key={e.id} class="vx-settings-hotfolder">
                <span class="vx-settings-grow vx-settings-path" title={e.path}>
                  {e.path}
                </span>
                <label>
                  <input type="checkbox" checked={e.enabled} onChange={(ev) => change(e.id, { enabled: (ev.currentTarget as HTMLInputElement).checked })} />{' '}
                  {t('settings.hfActive')}
                </label>
                <button type="button" class="vx-link" onClick={() => setRaw(list.filter((x) => x.id !== e.id))}>
                  {t('settings.hfRemove')}
                </button>
                <ButtonGroup
                  value={e.modus}
                  onChange={(modus) => change(e.id, { modus })}
                  options={[
                    { value: 'review', label: t('settings.hfModeReview') },
                    { value: 'auto', label: t('settings.hfModeAuto') },
                  ]}
                />
                {hotfolderProblem(status, e.id, lang) && (
                  <p class="vx-settings-warning" role="alert" data-testid="hotfolder-problem">
                    {hotfolderProblem(status, e.id, lang)}
                  </p>
                )}
                {e.modus === 'auto' && (
                  <label class="vx-settings-ack">
                    <input
                      type="checkbox"
                      checked={e.autoExportAck === true}
                      onChange={(ev) => change(e.id, { autoExportAck: (ev.currentTarget as HTMLInputElement).checked })}
                    />{' '}
                    {t('settings.hfAutoAck')}
                  </label>
                )}
              </li>
            ))}
          </ul>
        )}
        <button type="button" class="vx-button" onClick={() => void add()}>
          {t('settings.hfAdd')}
        </button>
      </Card>
      <Card title={t('settings.closeBehaviorTitle')}>
        <ButtonGroup
          value={closeBehavior}
          onChange={setCloseBehavior}
          options={[
            { value: 'smart', label: t('settings.closeSmart') },
            { value: 'tray', label: t('settings.closeTray') },
            { value: 'exit', label: t('settings.closeExit') },
          ]}
        />
        <ul class="vx-muted vx-settings-hint vx-settings-plain">
          <li>
            {t('settings.closeSmart')}: {t('settings.closeSmartDesc')}
          </li>
          <li>
            {t('settings.closeTray')}: {t('settings.closeTrayDesc')}
          </li>
          <li>
            {t('settings.closeExit')}: {t('settings.closeExitDesc')}
          </li>
        </ul>
      </Card>
    </>
  );
}
