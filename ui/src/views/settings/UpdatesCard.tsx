// The update card: the automatic check at start, a check on request, and the download
// of an announced version with its progress.
import { useEffect, useState } from 'preact/hooks';
import { LOCALES, useLanguageStore, useTranslation } from '../../i18n';
import { checkForUpdates, downloadAndInstallUpdate, getSetting, readSidecarError, setSetting } from '../../lib/commands';
import { useUpdateProgressStore } from '../../lib/events';
import { hidesUpdateInstall, usePoliciesStore } from '../../lib/policies';
import { autoUpdateCheckEnabled, setAutoUpdateCheck } from '../../lib/settings';
import { Card } from './controls';

interface CheckResult {
  available: boolean;
  currentVersion: string;
  version: string;
  notes?: string;
}

export function UpdatesCard() {
  const t = useTranslation();
  const lang = useLanguageStore((s) => s.lang);
  const progress = useUpdateProgressStore((s) => s.progress);
  const installHidden = usePoliciesStore((s) => hidesUpdateInstall(s.policies));
  const [auto, setAuto] = useState(true);
  const [lastChecked, setLastChecked] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [result, setResult] = useState<CheckResult | null>(null);
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    void usePoliciesStore.getState().load();
    autoUpdateCheckEnabled().then(setAuto, () => {});
    getSetting('updateLastChecked').then(
      (v) => v && setLastChecked(v),
      () => {},
    );
  }, []);

  const flip = () => {
    const next = !auto;
    setAuto(next);
    setAutoUpdateCheck(next).catch(() => {});
  };

  const check = async () => {
    setMessage(null);
    setChecking(true);
    try {
      const r = await checkForUpdates();
      setResult(r);
      const when = new Date().toLocaleString(LOCALES[lang]);
      setLastChecked(when);
      setSetting('updateLastChecked', when).catch(() => {});
      if (!r.available) setMessage(t('updates.upToDate'));
    } catch (e) {
      setMessage(readSidecarError(e).message || t('updates.checkFailed'));
    } finally {
      setChecking(false);
    }
  };

  const install = async () => {
    setMessage(null);
    setInstalling(true);
    try {
      await downloadAndInstallUpdate();
    } catch (e) {
      setMessage(readSidecarError(e).message || t('updates.installFailed'));
      setInstalling(false);
    }
  };

  const phase = progress?.phase;
  const total = Number(progress?.total ?? 0);
  const percent = total > 0 ? Math.min(100, Math.round((Number(progress?.downloaded ?? 0) / total) * 100)) : 0;
  const available = result?.available === true;

  return (
    <Card title={t('updates.title')} testId="settings-updates">
      <div class="vx-settings-inline">
        <span class="vx-settings-grow">{t('updates.autoCheck')}</span>
        <button type="button" class={auto ? 'vx-button vx-button-primary' : 'vx-button'} aria-pressed={auto} onClick={flip}>
          {auto ? t('updates.on') : t('updates.off')}
        </button>
      </div>
      <div class="vx-settings-inline">
        <button type="button" class="vx-button" disabled={checking || installing} onClick={() => void check()}>
          {checking ? t('updates.checking') : t('updates.checkNow')}
        </button>
        {lastChecked && (
          <span class="vx-muted" data-testid="updates-last-checked">
            {t('updates.lastChecked')}: {lastChecked}
          </span>
        )}
      </div>
      {message && !available && (
        <p class="vx-muted" data-testid="updates-message">
          {message}
        </p>
      )}
      {available && result && (
        <div class="vx-settings-types" data-testid="updates-available">
          <p>
            <strong>
              {t('updates.available')}: {result.currentVersion} → {result.version}
            </strong>
          </p>
          {result.notes && <p class="vx-updates-notes">{result.notes}</p>}
          {phase === 'download' && total > 0 && (
            <div class="vx-onb-bar" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
              <span style={{ width: `${percent}%` }} />
            </div>
          )}
          {phase === 'installing' && <p class="vx-muted">{t('updates.installing')}</p>}
          {installHidden ? (
            <p class="vx-muted">{t('updates.policyManaged')}</p>
          ) : (
            <button type="button" class="vx-button vx-button-primary" disabled={installing} onClick={() => void install()}>
              {installing ? t('updates.installing') : t('updates.installNow')}
            </button>
          )}
          {message && (
            <p class="vx-updates-error" role="alert" data-testid="updates-error">
              {message}
            </p>
          )}
        </div>
      )}
    </Card>
  );
}
