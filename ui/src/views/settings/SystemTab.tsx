// The system tab: experimental mode, the local interface, the file-manager entry, the
// TOM document, the cards of updates, model packages and PDF/A, and the full reset.
import { useEffect, useState } from 'preact/hooks';
import { interpolate, useTranslation } from '../../i18n';
import { apiServerKeyStatus, apiServerStatus, saveBinaryFile, setApiServerEnabled, sidecarErrorMessage } from '../../lib/commands';
import { saveFileDialog } from '../../lib/dialogs';
import { invoke } from '../../lib/ipc';
import { makeAccountCurrent } from '../../lib/account';
import { useSettingsStore } from '../../lib/settings';
import { buildTomDocument } from '../../lib/compliance/tomDocument';
import { navigate } from '../../app/router';
import { toast } from '../../app/toasts';
import { appVersion } from '../review/export/openOrReveal';
import { ConfirmDialog } from '../review/ConfirmDialog';
import { Card, CheckRow, Field } from './controls';
import { ModelPackagesCard } from './ModelPackagesCard';
import { PdfaCard } from './PdfaCard';
import { UpdatesCard } from './UpdatesCard';
import { DEFAULT_API_PORT, effectivePort, effectiveValue, parsePort } from './settingsLogic';

export function SystemTab() {
  const t = useTranslation();
  const experimental = useSettingsStore((s) => s.settings.experimentalFeatures);
  return (
    <>
      <Card title={t('settings.experimentalTitle')}>
        <CheckRow
          label={t('settings.experimentalEnable')}
          hint={t('settings.experimentalHint')}
          checked={experimental}
          onChange={(on) => void useSettingsStore.getState().update('experimentalFeatures', on)}
        />
      </Card>
      <ApiServerCard />
      <FileManagerCard />
      <TomCard />
      <UpdatesCard />
      <Card title={t('settings.localEngine')}>
        <ModelPackagesCard />
      </Card>
      <PdfaCard />
      <ResetCard />
    </>
  );
}

function ApiServerCard() {
  const t = useTranslation();
  const port = useSettingsStore((s) => effectiveValue(s.settings, s.draft, 'apiServerPort'));
  const [running, setRunning] = useState(false);
  const [keyStored, setKeyStored] = useState(false);
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [portText, setPortText] = useState(String(effectivePort(port)));
  const [portError, setPortError] = useState(false);
  useEffect(() => setPortText(String(effectivePort(port))), [port]);
  useEffect(() => {
    apiServerStatus().then((v) => setRunning(v === true), () => {});
    apiServerKeyStatus().then((v) => setKeyStored(readKeyExists(v)), () => {});
  }, []);
  const commitPort = (text: string) => {
    const parsed = parsePort(text);
    if (parsed === null) {
      setPortError(true);
      return;
    }
    setPortError(false);
    setPortText(String(parsed));
    useSettingsStore.getState().setDraft('apiServerPort', parsed);
  };
  const toggle = async () => {
    setBusy(true);
    try {
      const next = !running;
      await setApiServerEnabled(next, effectivePort(port), key.trim());
      setKey('');
      setRunning(next);
      if (next) setKeyStored(true);
      else setKeyStored(await apiServerKeyStatus().then(readKeyExists, () => false));
    } catch {
      // The card keeps the state it had.
    } finally {
      setBusy(false);
    }
  };
  const disabled = busy || (!running && key.trim() === '' && !keyStored);
  return (
    <Card title={t('settings.apiServerTitle')} testId="settings-api">
      <p class="vx-muted">{t('settings.apiServerHint')}</p>
      <div class="vx-settings-inline">
        <span data-testid="api-state">{running ? t('settings.apiServerRunning') : t('settings.apiServerStopped')}</span>
        <button type="button" class="vx-button" disabled={disabled} onClick={() => void toggle()}>
          {running ? t('settings.apiServerStop') : t('settings.apiServerStart')}
        </button>
      </div>
      <Field label={t('settings.apiServerPort')}>
        <input
          type="text"
          inputMode="numeric"
          class="vx-input vx-settings-number"
          value={portText}
          data-testid="settings-api-port"
          aria-invalid={portError}
          onInput={(e) => setPortText((e.currentTarget as HTMLInputElement).value)}
          onChange={(e) => commitPort((e.currentTarget as HTMLInputElement).value)}
        />
        {portError && (
          <span class="vx-settings-error" role="alert" data-testid="settings-api-port-error">
            {interpolate(t('settings.apiPortInvalid'), { n: DEFAULT_API_PORT })}
          </span>
        )}
      </Field>
      <Field label={t('settings.apiServerKey')}>
        <input
          type="password"
          class="vx-input"
          value={key}
          autoComplete="off"
          placeholder={keyStored ? t('settings.apiServerKeyStored') : t('settings.apiServerKeyPlaceholder')}
          onInput={(e) => setKey((e.currentTarget as HTMLInputElement).value)}
        />
      </Field>
    </Card>
  );
}

function readKeyExists(v: unknown): boolean {
  return typeof v === 'object' && v !== null && (v as { exists?: unknown }).exists === true;
}

function FileManagerCard() {
  const t = useTranslation();
  const [active, setActive] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    invoke<boolean>('get_windows_context_menu_status').then((v) => setActive(v === true), () => {});
  }, []);
  const toggle = async () => {
    setBusy(true);
    try {
      if (active) {
        await invoke('unregister_windows_context_menu');
        setActive(false);
        toast({ kind: 'success', title: t('settings.ctxMenuRemovedToast') });
      } else {
        await invoke('register_windows_context_menu');
        setActive(true);
        toast({ kind: 'success', title: t('settings.ctxMenuAddedToast') });
      }
    } catch (e) {
      toast({ kind: 'error', title: sidecarErrorMessage(e, 'Unbekannter Fehler.') });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card title={t('settings.ctxMenuCardTitle')} testId="settings-filemanager">
      <p class="vx-muted">{t('settings.ctxMenuBody')}</p>
      <div class="vx-settings-inline">
        <span data-testid="filemanager-state">{active ? t('settings.ctxMenuActive') : t('settings.ctxMenuInactive')}</span>
        <button type="button" class="vx-button" disabled={busy} onClick={() => void toggle()}>
          {active ? t('settings.ctxMenuDisable') : t('settings.ctxMenuEnable')}
        </button>
      </div>
    </Card>
  );
}

function TomCard() {
  const t = useTranslation();
  const [running, setRunning] = useState(false);
  const generate = async () => {
    setRunning(true);
    try {
      const path = await saveFileDialog({ defaultPath: 'TOM-Tarnwerk.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] });
      if (!path) return;
      const s = useSettingsStore.getState();
      const retention = effectiveValue(s.settings, s.draft, 'retentionDays');
      const version = await appVersion();
      const bytes = await buildTomDocument({
        organisation: '',
        retentionDays: typeof retention === 'number' && Number.isFinite(retention) ? retention : 30,
        appVersion: version,
        createdAt: new Date().toISOString(),
      });
      await saveBinaryFile(path, bytes);
      toast({ kind: 'success', title: t('settings.tomDone') });
    } catch (e) {
      toast({ kind: 'error', title: sidecarErrorMessage(e, t('settings.tomFailed')) });
    } finally {
      setRunning(false);
    }
  };
  return (
    <Card title={t('settings.tomTitle')} testId="settings-tom">
      <p class="vx-muted">{t('settings.tomHint')}</p>
      <button type="button" class="vx-button" disabled={running} onClick={() => void generate()}>
        {t('settings.tomGenerate')}
      </button>
    </Card>
  );
}

// Long enough to read the toast that confirms the reset.
const RELOAD_AFTER_RESET_MS = 1200;

function ResetCard() {
  const t = useTranslation();
  const [includeModels, setIncludeModels] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [wiping, setWiping] = useState(false);
  const wipe = async () => {
    setConfirming(false);
    setWiping(true);
    try {
      await invoke('wipe_local_data', { includeModels });
      await invoke('clear_current_user');
      toast({ kind: 'success', title: t('reset.done') });
      // No sign-in view exists to return to: a fresh account becomes current and the
      // front end starts again, so nothing of the wiped settings stays in memory and the
      // first-run screen shows and then leads to the (empty) library.
      await makeAccountCurrent().catch(() => '');
      setTimeout(() => {
        navigate('/', { replace: true });
        location.reload();
      }, RELOAD_AFTER_RESET_MS);
    } catch (e) {
      toast({ kind: 'error', title: sidecarErrorMessage(e, t('reset.failed')) });
    } finally {
      setWiping(false);
    }
  };
  return (
    <Card title={t('reset.title')} testId="settings-reset">
      <p class="vx-muted">{t('reset.hint')}</p>
      <CheckRow label={t('reset.includeModels')} checked={includeModels} onChange={setIncludeModels} />
      <button type="button" class="vx-button vx-button-danger" disabled={wiping} onClick={() => setConfirming(true)}>
        {wiping ? t('reset.working') : t('reset.button')}
      </button>
      {confirming && (
        <ConfirmDialog
          danger
          title={t('reset.confirmTitle')}
          body={t('reset.confirmBody')}
          warning={t('reset.warning')}
          confirmLabel={t('reset.button')}
          cancelLabel={t('work.cancel')}
          onConfirm={() => void wipe()}
          onCancel={() => setConfirming(false)}
          testId="reset-confirm"
        />
      )}
    </Card>
  );
}
