// Installed model packages: which capabilities are ready, installing or updating the
// recommended set or an optional group, and the download's progress.
import { useEffect, useState } from 'preact/hooks';
import { translate, useLanguageStore, useTranslation, type TextKey } from '../../i18n';
import { downloadModels, readSidecarError, versionProbe, type VersionProbe } from '../../lib/commands';
import { listenModelDownloadProgress } from '../../lib/events';
import { usePoliciesStore } from '../../lib/policies';
import {
  compatibilityModelsReady,
  downloadPercent,
  lastPathComponent,
  ocrModelsReady,
  secureModelsReady,
  type ModelDownloadProgress,
} from '../../app/firstRun';

type Choice = 'recommended' | 'secure' | 'ocr' | 'compatibility';

const GROUP_TITLE: Record<Exclude<Choice, 'recommended'>, TextKey> = {
  secure: 'models.group.secure.title',
  ocr: 'models.group.ocr.title',
  compatibility: 'models.group.compat.title',
};

function ready(choice: Choice, p: VersionProbe): boolean {
  switch (choice) {
    case 'recommended':
      return secureModelsReady(p) && ocrModelsReady(p);
    case 'secure':
      return secureModelsReady(p);
    case 'ocr':
      return ocrModelsReady(p);
    case 'compatibility':
      return compatibilityModelsReady(p);
  }
}

export function ModelPackagesCard() {
  const t = useTranslation();
  const blocked = usePoliciesStore((s) => s.policies.blockModelDownload);
  const [probe, setProbe] = useState<VersionProbe | null>(null);
  const [checking, setChecking] = useState(false);
  const [probeError, setProbeError] = useState<string | null>(null);
  const [installing, setInstalling] = useState<Choice | null>(null);
  const [progress, setProgress] = useState<ModelDownloadProgress | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [installError, setInstallError] = useState<string | null>(null);

  const runProbe = async () => {
    setChecking(true);
    try {
      setProbe(await versionProbe());
      setProbeError(null);
    } catch (e) {
      setProbeError(readSidecarError(e).message || t('models.probeFailed'));
    } finally {
      setChecking(false);
    }
  };

  useEffect(() => {
    void usePoliciesStore.getState().load();
    void runProbe();
    const off = listenModelDownloadProgress((p) => setProgress((p ?? {}) as ModelDownloadProgress));
    return () => void off.then((f) => f());
  }, []);

  const install = async (choice: Choice) => {
    setInstalling(choice);
    setProgress(null);
    setSuccess(null);
    setInstallError(null);
    try {
      await downloadModels(choice === 'recommended' ? ['secure', 'ocr'] : [choice]);
      const after = await versionProbe();
      setProbe(after);
      if (!ready(choice, after)) throw new Error('Die installierten Dateien konnten nicht vollständig aktiviert werden.');
      const lang = useLanguageStore.getState().lang;
      const title = choice === 'recommended' ? 'Empfohlene Modelle' : translate(lang, GROUP_TITLE[choice]);
      setSuccess(`${title} ist geprüft und sofort aktiv — kein Neustart erforderlich.`);
    } catch (e) {
      setInstallError(readSidecarError(e).message || (e instanceof Error ? e.message : '') || t('models.installFailed'));
    } finally {
      setInstalling(null);
    }
  };

  const state = (isReady: boolean | null) =>
    isReady === null ? t('models.checking') : isReady ? t('models.ready') : t('models.missing');
  const bothReady = probe !== null && ready('recommended', probe);
  const disabled = probe === null || installing !== null;
  const files = `${progress?.completedFiles ?? 0}/${progress?.totalFiles ?? 0}`;

  return (
    <div data-testid="settings-models" class="vx-settings-field">
      <div class="vx-settings-inline">
        <h3 class="vx-settings-subhead vx-settings-grow">{t('models.title')}</h3>
        <button type="button" class="vx-button" disabled={checking || installing !== null} onClick={() => void runProbe()}>
          {checking ? (
            <>
              <span class="vx-spin" aria-hidden="true">
                ↻
              </span>{' '}
              {t('models.checking')}
            </>
          ) : (
            t('models.checkButton')
          )}
        </button>
      </div>
      <p class="vx-muted">{t('models.subtitle')}</p>
      {probeError && (
        <p class="vx-models-error" role="alert">
          {probeError}
        </p>
      )}
      {blocked && (
        <p class="vx-onb-note" data-testid="models-policy">
          {t('models.policyBlocked')}
        </p>
      )}
      <div class="vx-models-box">
        <div class="vx-models-line">
          <span>
            <strong>{t('models.recommendedTitle')}</strong>
            <br />
            <span class="vx-muted">{t('models.recommendedDesc')}</span>
          </span>
          {!blocked && (
            <button
              type="button"
              class={bothReady ? 'vx-button' : 'vx-button vx-button-primary'}
              disabled={disabled}
              onClick={() => void install('recommended')}
            >
              {installing === 'recommended' ? (
                <>
                  <span class="vx-spin" aria-hidden="true">
                    ↻
                  </span>{' '}
                  {t('models.installing')}
                </>
              ) : bothReady ? (
                t('models.updateAll')
              ) : (
                t('models.installRecommended')
              )}
            </button>
          )}
        </div>
        <div class="vx-models-line" data-testid="models-cap-digital">
          <span>{t('models.capDigital')}</span>
          <span>{state(probe && secureModelsReady(probe))}</span>
        </div>
        <div class="vx-models-line" data-testid="models-cap-scans">
          <span>{t('models.capScans')}</span>
          <span>{state(probe && ocrModelsReady(probe))}</span>
        </div>
      </div>
      <details class="vx-models-box">
        <summary>{t('models.advancedSummary')}</summary>
        <p class="vx-muted">{t('models.advancedDesc')}</p>
        <div class="vx-models-line">
          <span>
            <strong>{t('models.group.compat.title')}</strong> · <span class="vx-muted">{t('models.group.compat.detail')}</span>
            <br />
            {probe && compatibilityModelsReady(probe) ? t('models.installed') : t('models.notInstalled')}
          </span>
          {!blocked && (
            <button type="button" class="vx-button" disabled={disabled} onClick={() => void install('compatibility')}>
              {installing === 'compatibility'
                ? t('models.installing')
                : probe && compatibilityModelsReady(probe)
                  ? t('models.update')
                  : t('models.install')}
            </button>
          )}
        </div>
      </details>
      {installing !== null && (
        <div class="vx-models-box" aria-live="polite" data-testid="models-progress">
          <strong>{t('models.progressTitle')}</strong>
          <span class="vx-muted">
            {progress?.currentFile ? lastPathComponent(progress.currentFile) : t('models.signedManifest')} · {files}{' '}
            {t('models.files')}
          </span>
          <span>{downloadPercent(progress)}%</span>
          <div class="vx-onb-bar">
            <span style={{ width: `${downloadPercent(progress)}%` }} />
          </div>
        </div>
      )}
      {success && (
        <p role="status" data-testid="models-success">
          {success}
        </p>
      )}
      {installError && (
        <p class="vx-models-error" role="alert" data-testid="models-error">
          {installError}
        </p>
      )}
    </div>
  );
}
