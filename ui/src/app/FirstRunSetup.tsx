// The first-run set-up: language, what is installed, the model packages (or patterns
// only), then the demo tour or the user's own document. The shell hands in the three
// ways out; each writes the set-up as seen before it moves on.
import { useEffect, useState } from 'preact/hooks';
import { interpolate, isLang, useLanguageStore, useTranslation, type Lang, type TextKey } from '../i18n';
import {
  downloadModels,
  modelDownloadPlan,
  readSidecarError,
  systemInfo,
  versionProbe,
  type VersionProbe,
} from '../lib/commands';
import { listenModelDownloadProgress } from '../lib/events';
import { useSettingsStore } from '../lib/settings';
import { usePoliciesStore } from '../lib/policies';
import {
  NER_MODES,
  downloadPercent,
  downloadPhaseKey,
  formatBytes,
  groupsToInstall,
  hardwareFrom,
  ocrModelsReady,
  recommendedMode,
  secureModelsReady,
  systemLine,
  type Hardware,
  type ModelDownloadProgress,
  type NerMode,
} from './firstRun';
import { Logo } from './Logo';
import './onboarding.css';

type Phase = 'checking' | 'choose' | 'downloading' | 'ready' | 'error';

interface Plan {
  secureBytes?: number;
  ocrBytes?: number;
  recommendedBytes?: number;
}

export interface FirstRunProps {
  onStartDemo(): void;
  onOpenDocument(): void;
  onManageModels(): void;
}

const LANGS: [Lang, TextKey][] = [
  ['de', 'settings.langGerman'],
  ['en', 'settings.langEnglish'],
  ['fr', 'settings.langFrench'],
];

const MODE_LABEL: Record<NerMode, TextKey> = {
  auto: 'settings.nerAuto',
  full: 'settings.nerFull',
  lite: 'settings.nerLite',
  pii: 'settings.nerLite',
};
const MODE_TIP: Record<NerMode, TextKey> = {
  auto: 'settings.nerAutoDesc',
  full: 'settings.nerFullDesc',
  lite: 'settings.nerLiteDesc',
  pii: 'settings.nerPiiDesc',
};

function FirstRunProgress({ current }: { current: 1 | 2 | 3 }) {
  const t = useTranslation();
  const steps: TextKey[] = ['onboarding.step.welcome', 'onboarding.step.detection', 'onboarding.step.document'];
  return (
    <ol class="vx-onb-progress" aria-label={t('onboarding.progressAria')} data-testid="first-run-progress">
      {steps.map((k, i) => (
        <li key={k} data-done={i + 1 <= current ? 'true' : 'false'} aria-current={i + 1 === current ? 'step' : undefined}>
          <b>{`0${i + 1}`}</b>
          {t(k)}
        </li>
      ))}
    </ol>
  );
}

export function FirstRunSetup({ onStartDemo, onOpenDocument, onManageModels }: FirstRunProps) {
  const t = useTranslation();
  const lang = useLanguageStore((s) => s.lang);
  const updateSetting = useSettingsStore((s) => s.update);
  const blocked = usePoliciesStore((s) => s.policies.blockModelDownload);
  const [started, setStarted] = useState(false);
  const [phase, setPhase] = useState<Phase>('checking');
  const [probe, setProbe] = useState<VersionProbe | null>(null);
  const [firstProbeComplete, setFirstProbeComplete] = useState(false);
  const [plan, setPlan] = useState<Plan | null>(null);
  const [planFailed, setPlanFailed] = useState(false);
  const [hardware, setHardware] = useState<Hardware>({ cores: 4, memoryGb: null });
  const [mode, setMode] = useState<NerMode>('auto');
  const [ocrSelected, setOcrSelected] = useState(true);
  const [confirmBasic, setConfirmBasic] = useState(false);
  const [basic, setBasic] = useState(false);
  const [downloaded, setDownloaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState<ModelDownloadProgress | null>(null);

  useEffect(() => {
    let live = true;
    const off = listenModelDownloadProgress((p) => live && setProgress((p ?? {}) as ModelDownloadProgress));
    modelDownloadPlan().then(
      (p) => live && setPlan(p as Plan),
      () => live && setPlanFailed(true),
    );
    systemInfo().then(
      (info) => {
        if (!live) return;
        const h = hardwareFrom(info);
        setHardware(h);
        setMode(recommendedMode(h));
      },
      () => {},
    );
    void usePoliciesStore
      .getState()
      .load()
      .then((policies) => {
        if (!live) return;
        versionProbe().then(
          (p) => {
            if (!live) return;
            setProbe(p);
            const complete = secureModelsReady(p) && ocrModelsReady(p);
            setFirstProbeComplete(complete);
            // A machine that may not download models goes straight to pattern detection.
            if (!complete && policies.blockModelDownload) {
              setBasic(true);
              setPhase('ready');
            } else setPhase(complete ? 'ready' : 'choose');
          },
          (e) => {
            if (!live) return;
            setError(readSidecarError(e).message || t('onboarding.error.title'));
            setPhase('error');
          },
        );
      });
    return () => {
      live = false;
      void off.then((f) => f());
    };
  }, []);

  const chooseLanguage = (l: Lang) => {
    useLanguageStore.getState().setLang(l);
    void updateSetting('language', l);
  };

  const begin = () => {
    void updateSetting('onboardingStatus', 'setup');
    setStarted(true);
  };

  const install = async () => {
    setError(null);
    setProgress(null);
    setPhase('downloading');
    await updateSetting('nerVariant', mode).catch(() => {});
    try {
      const groups = groupsToInstall(probe, ocrSelected);
      if (groups.length > 0) {
        await downloadModels(groups);
        setDownloaded(true);
      }
      const after = await versionProbe();
      setProbe(after);
      if (!secureModelsReady(after) || (ocrSelected && !ocrModelsReady(after))) throw new Error(t('onboarding.error.title'));
      setBasic(false);
      setPhase('ready');
    } catch (e) {
      setError(readSidecarError(e).message || (e instanceof Error ? e.message : '') || t('onboarding.error.title'));
      setPhase('error');
    }
  };

  const current: 1 | 2 | 3 = !started ? 1 : phase === 'ready' ? 3 : 2;

  return (
    <div class="vx-onb vx-fade-in" data-testid="first-run" data-phase={started ? phase : 'welcome'}>
      <div class="vx-onb-inner">
        <Logo />
        <FirstRunProgress current={current} />
        {!started ? (
          <Welcome lang={lang} onLanguage={chooseLanguage} onStart={begin} />
        ) : phase === 'checking' ? (
          <section aria-busy="true">
            <h1>{t('onboarding.checking.title')}</h1>
            <p class="vx-muted">{t('onboarding.checking.body')}</p>
            <div class="vx-onb-skeleton" />
            <div class="vx-onb-skeleton" />
          </section>
        ) : phase === 'choose' ? (
          <Choose
            probe={probe}
            plan={plan}
            planFailed={planFailed}
            hardware={hardware}
            mode={mode}
            onMode={setMode}
            ocrSelected={ocrSelected}
            onOcr={setOcrSelected}
            confirmBasic={confirmBasic}
            onConfirmBasic={setConfirmBasic}
            onBasic={() => {
              setBasic(true);
              setPhase('ready');
            }}
            onInstall={() => void install()}
          />
        ) : phase === 'downloading' ? (
          <Downloading progress={progress} plan={plan} />
        ) : phase === 'ready' ? (
          <Ready
            basic={basic}
            blocked={blocked}
            body={
              basic
                ? 'onboarding.ready.basic'
                : downloaded
                  ? 'onboarding.ready.downloaded'
                  : firstProbeComplete
                    ? 'onboarding.ready.bundled'
                    : 'onboarding.ready.existing'
            }
            // Scans are read whenever the OCR engine is there; patterns-only mode leaves
            // out the entity models, not the OCR.
            ocr={probe !== null && (probe.hasOcr === true || ocrModelsReady(probe))}
            onStartDemo={onStartDemo}
            onOpenDocument={onOpenDocument}
            onManageModels={onManageModels}
          />
        ) : (
          <section role="alert" data-testid="first-run-error">
            <p class="vx-onb-figure" aria-hidden="true">
              ⚠
            </p>
            <h1>{t('onboarding.error.title')}</h1>
            {error && <p class="vx-onb-error">{error}</p>}
            <p class="vx-muted">{t('onboarding.error.body')}</p>
            <div class="vx-onb-row">
              <button type="button" class="vx-button vx-button-primary" onClick={() => (setConfirmBasic(false), setPhase('choose'))}>
                {t('onboarding.error.retry')}
              </button>
              <button type="button" class="vx-button" onClick={() => (setConfirmBasic(true), setPhase('choose'))}>
                {t('onboarding.basic.confirm')}
              </button>
            </div>
          </section>
        )}
      </div>
    </div>
  );
}

function Welcome({ lang, onLanguage, onStart }: { lang: Lang; onLanguage(l: Lang): void; onStart(): void }) {
  const t = useTranslation();
  const trust: [TextKey, TextKey][] = [
    ['onboarding.trust.local.title', 'onboarding.trust.local.body'],
    ['onboarding.trust.permanent.title', 'onboarding.trust.permanent.body'],
    ['onboarding.trust.verified.title', 'onboarding.trust.verified.body'],
  ];
  return (
    <section>
      <p class="vx-onb-eyebrow">{t('onboarding.welcome.eyebrow')}</p>
      <h1>{t('onboarding.welcome.title')}</h1>
      <p class="vx-muted">{t('onboarding.welcome.body')}</p>
      <div class="vx-onb-modes" role="group" aria-label={t('tour.setup.language')}>
        {LANGS.map(([l, key]) => (
          <button
            key={l}
            type="button"
            class="vx-button"
            aria-pressed={isLang(lang) && lang === l}
            onClick={() => onLanguage(l)}
          >
            {t(key)}
          </button>
        ))}
      </div>
      <p class="vx-muted">{t('onboarding.welcome.languageHint')}</p>
      <p>
        <button type="button" class="vx-button vx-button-primary vx-press" onClick={onStart}>
          {t('onboarding.welcome.cta')}
        </button>
      </p>
      <div class="vx-onb-row">
        {trust.map(([title, body]) => (
          <div key={title} class="vx-onb-card">
            <h3>{t(title)}</h3>
            <p class="vx-muted">{t(body)}</p>
          </div>
        ))}
      </div>
    </section>
  );
}

interface ChooseProps {
  probe: VersionProbe | null;
  plan: Plan | null;
  // The model server did not answer the size question.
  planFailed: boolean;
  hardware: Hardware;
  mode: NerMode;
  onMode(m: NerMode): void;
  ocrSelected: boolean;
  onOcr(on: boolean): void;
  confirmBasic: boolean;
  onConfirmBasic(on: boolean): void;
  onBasic(): void;
  onInstall(): void;
}

function Choose(p: ChooseProps) {
  const t = useTranslation();
  const recommended = recommendedMode(p.hardware);
  const sizeText = (ready: boolean, bytes: number | undefined) =>
    ready
      ? t('onboarding.installed')
      : p.plan && typeof bytes === 'number'
        ? interpolate(t('onboarding.size'), { size: formatBytes(bytes) })
        : p.planFailed
          ? t('onboarding.sizeUnreachable')
          : t('onboarding.sizePending');
  const secureReady = p.probe !== null && secureModelsReady(p.probe);
  const ocrReady = p.probe !== null && ocrModelsReady(p.probe);
  return (
    <section data-testid="first-run-choose">
      <p class="vx-onb-eyebrow">{t('onboarding.setup.eyebrow')}</p>
      <h1>{t('onboarding.setup.title')}</h1>
      <p class="vx-muted">{t('onboarding.setup.body')}</p>
      <div class="vx-onb-row">
        <div class="vx-onb-card" data-selected="true" title={t('onboarding.digital.tip')}>
          <span class="vx-onb-tag">{t('onboarding.digital.required')}</span>
          <h3>{t('onboarding.digital.title')}</h3>
          <p class="vx-muted">{t('onboarding.digital.body')}</p>
          <span>{sizeText(secureReady, p.plan?.secureBytes)}</span>
        </div>
        <label class="vx-onb-card" data-selected={p.ocrSelected ? 'true' : 'false'} title={t('onboarding.ocr.tip')}>
          <span class="vx-onb-tag">{t('onboarding.ocr.recommended')}</span>
          <h3>
            <input type="checkbox" checked={p.ocrSelected} onChange={(e) => p.onOcr(e.currentTarget.checked)} /> {t('onboarding.ocr.title')}
          </h3>
          <p class="vx-muted">{t('onboarding.ocr.body')}</p>
          <span>{sizeText(ocrReady, p.plan?.ocrBytes)}</span>
        </label>
      </div>
      <div class="vx-onb-card" data-testid="first-run-resources">
        <h3>{t('onboarding.resources.title')}</h3>
        <p data-testid="first-run-system">{systemLine(t, p.hardware)}</p>
        <div class="vx-onb-modes" role="group" aria-label={t('settings.nerModeTitle')}>
          {NER_MODES.map((m) => (
            <button
              key={m}
              type="button"
              class="vx-button"
              data-mode={m}
              aria-pressed={p.mode === m}
              title={m === recommended ? `${t(MODE_TIP[m])} — ${t('onboarding.resources.recommended')}` : t(MODE_TIP[m])}
              onClick={() => p.onMode(m)}
            >
              {m === 'pii' ? 'PII' : t(MODE_LABEL[m])}
              {m === recommended && <span title={t('onboarding.resources.recommended')}> ★</span>}
            </button>
          ))}
        </div>
        <p class="vx-muted">{t('onboarding.resources.hint')}</p>
      </div>
      <ul class="vx-onb-list">
        <li>{t('onboarding.security.signature')}</li>
        <li>{t('onboarding.security.offline')}</li>
        <li>{t('onboarding.security.noUpload')}</li>
      </ul>
      {p.confirmBasic ? (
        <div
          class="vx-onb-note vx-onb-actions"
          role="alertdialog"
          aria-labelledby="vx-onb-basic-title"
          data-testid="first-run-basic"
          tabIndex={-1}
          // The question appears at the foot of a long page: it is brought into sight and
          // takes the focus, or the user would not see what the link did.
          ref={(el) => {
            if (el && !el.dataset.shown) {
              el.dataset.shown = '1';
              el.scrollIntoView({ block: 'nearest' });
              el.focus({ preventScroll: true });
            }
          }}
        >
          <h3 id="vx-onb-basic-title">{t('onboarding.basic.title')}</h3>
          {/* Scans need no further package when the OCR set is already there. */}
          <p data-testid="first-run-basic-body">{t(ocrReady ? 'onboarding.basic.bodyOcrReady' : 'onboarding.basic.body')}</p>
          <div class="vx-onb-row">
            <button type="button" class="vx-button" onClick={() => p.onConfirmBasic(false)}>
              {t('onboarding.basic.cancel')}
            </button>
            <button type="button" class="vx-button vx-button-primary" onClick={p.onBasic}>
              {t('onboarding.basic.confirm')}
            </button>
          </div>
        </div>
      ) : (
        <div class="vx-onb-row vx-onb-actions" data-testid="first-run-actions">
          <button type="button" class="vx-button vx-button-primary" onClick={p.onInstall}>
            {p.ocrSelected ? t('onboarding.install.recommended') : t('onboarding.install.selection')}
          </button>
          <button type="button" class="vx-link-button" onClick={() => p.onConfirmBasic(true)}>
            {t('onboarding.basic.link')}
          </button>
        </div>
      )}
      <p class="vx-muted">{t('onboarding.airgap')}</p>
    </section>
  );
}

function Downloading({ progress, plan }: { progress: ModelDownloadProgress | null; plan: Plan | null }) {
  const t = useTranslation();
  const percent = downloadPercent(progress);
  const total = Number(progress?.totalBytes || plan?.recommendedBytes || 0);
  const ph = progress?.phase;
  const lit1 = !ph || ph === 'downloading' || ph === 'preparing';
  return (
    <section aria-live="polite" data-testid="first-run-downloading">
      <p class="vx-onb-eyebrow">{t('onboarding.download.eyebrow')}</p>
      <h1>{t('onboarding.download.title')}</h1>
      <p class="vx-muted">{t('onboarding.download.body')}</p>
      <div class="vx-onb-card">
        <p>{t(downloadPhaseKey(ph))}</p>
        <p class="vx-muted">{progress?.currentFile || t('onboarding.download.manifest')}</p>
        <p class="vx-onb-figure">{percent}%</p>
        <div class="vx-onb-bar">
          <span style={{ width: `${percent}%` }} />
        </div>
        <p class="vx-muted">
          {formatBytes(Number(progress?.downloadedBytes ?? 0))} / {formatBytes(total)}
        </p>
        <p class="vx-muted">
          {interpolate(t('onboarding.download.files'), { current: progress?.completedFiles ?? 0, total: progress?.totalFiles ?? 0 })}
        </p>
        <div class="vx-onb-markers">
          <span data-lit={lit1 ? 'true' : 'false'}>01 {t('onboarding.download.step1')}</span>
          <span data-lit={ph === 'verifying' ? 'true' : 'false'}>02 {t('onboarding.download.step2')}</span>
          <span data-lit={ph === 'complete' ? 'true' : 'false'}>03 {t('onboarding.download.step3')}</span>
        </div>
      </div>
    </section>
  );
}

interface ReadyProps {
  basic: boolean;
  blocked: boolean;
  body: TextKey;
  ocr: boolean;
  onStartDemo(): void;
  onOpenDocument(): void;
  onManageModels(): void;
}

function Ready(p: ReadyProps) {
  const t = useTranslation();
  return (
    <section data-testid="first-run-ready">
      <p class="vx-onb-eyebrow">{t('onboarding.ready.eyebrow')}</p>
      <h1>{t('onboarding.ready.title')}</h1>
      {p.blocked && (
        <p class="vx-onb-note" data-testid="first-run-policy">
          {t('models.policyBlocked')}
        </p>
      )}
      <p class="vx-muted">{t(p.body)}</p>
      <ul class="vx-onb-list">
        <li>{p.basic ? t('onboarding.ready.patterns') : t('onboarding.ready.digital')}</li>
        <li>{p.ocr ? t('onboarding.ready.ocr') : t('onboarding.ready.noOcr')}</li>
        <li>{p.basic ? t('onboarding.trust.local.title') : t('onboarding.ready.integrity')}</li>
      </ul>
      <div class="vx-onb-row">
        <div class="vx-onb-card">
          <h3>{t('onboarding.ready.demo.title')}</h3>
          <p class="vx-muted">{t('onboarding.ready.demo.body')}</p>
          <button type="button" class="vx-button vx-button-primary" onClick={p.onStartDemo}>
            {t('onboarding.ready.demo.button')}
          </button>
        </div>
        <div class="vx-onb-card">
          <h3>{t('onboarding.ready.open.title')}</h3>
          <p class="vx-muted">{t('onboarding.ready.open.body')}</p>
          <button type="button" class="vx-button" onClick={p.onOpenDocument}>
            {t('onboarding.ready.open.button')}
          </button>
        </div>
      </div>
      {!p.basic && (
        <button type="button" class="vx-link-button" onClick={p.onManageModels}>
          {t('onboarding.ready.manage')}
        </button>
      )}
    </section>
  );
}
