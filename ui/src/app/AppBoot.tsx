import { useEffect, useState } from 'preact/hooks';
import { isLang, useLanguageStore } from '../i18n';
import { devAutoOpen, readCommandLineFile, sidecarErrorMessage } from '../lib/commands';
import { makeAccountCurrent } from '../lib/account';
import { openFromCommandLine } from '../lib/open_file';
import { PasswordPromptHost } from './PasswordPromptHost';
import { useSettingsStore } from '../lib/settings';
import { useLearnStore } from '../lib/learn';
import { setManualTracker } from '../views/review/reviewStore';
import { AppShell } from './AppShell';
import { BootScreen } from './BootScreen';
import { applyTheme } from './theme';
import { toast } from './toasts';
import { useUiScale } from './useUiScale';

// Drawn boxes with text feed the learn prompt's counts.
setManualTracker((value) => useLearnStore.getState().track(value));

// The boot screen never just flickers.
const MIN_BOOT_MS = 350;

async function commandLineDocument(): Promise<string | null> {
  let path: string | null = null;
  try {
    path = await devAutoOpen();
  } catch {
    path = null;
  }
  if (!path) path = await readCommandLineFile();
  return path ? (await openFromCommandLine(path)).id : null;
}

export function AppBoot() {
  useUiScale();
  const [ready, setReady] = useState(false);
  const [fading, setFading] = useState(false);
  const [startDocument, setStartDocument] = useState<string | null>(null);
  const theme = useSettingsStore((s) => s.settings.theme);

  useEffect(() => {
    const started = Date.now();
    void useSettingsStore
      .getState()
      .load()
      .then(() => {
        const lang = useSettingsStore.getState().settings.language;
        useLanguageStore.getState().setLang(isLang(lang) ? lang : 'de');
        void useLearnStore.getState().load();
      });
    void (async () => {
      // Scoped commands need a current account before anything lists or opens.
      try {
        await makeAccountCurrent();
      } catch (e) {
        toast({ kind: 'error', title: sidecarErrorMessage(e, 'Unbekannter Fehler.'), durationMs: null });
      }
      const doc = await commandLineDocument().catch(() => null);
      setStartDocument(doc);
      const wait = Math.max(0, started + MIN_BOOT_MS - Date.now());
      setTimeout(() => {
        setReady(true);
        const reduced = typeof matchMedia !== 'undefined' && matchMedia('(prefers-reduced-motion: reduce)').matches;
        if (!reduced) {
          setFading(true);
          setTimeout(() => setFading(false), 200);
        }
      }, wait);
    })();
  }, []);

  useEffect(() => applyTheme(theme), [theme]);

  if (!ready)
    return (
      <>
        <BootScreen stage="boot" />
        <PasswordPromptHost />
      </>
    );
  return (
    <>
      <PasswordPromptHost />
      <div class="vx-fade-in vx-fill">
        <AppShell startDocument={startDocument} />
      </div>
      {fading && (
        <div class="vx-boot-cover vx-fade-out">
          <BootScreen stage="boot" />
        </div>
      )}
    </>
  );
}
