import type { ComponentType } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { translate, useLanguageStore, useTranslation } from '../i18n';
import { listenDocumentChanged, listenOpenFileArg, listenUpdateProgress, listenWorkProgress } from '../lib/events';
import { checkForUpdates, getSetting, modelDownloadPlan, purgeOldData, setSetting, versionProbe, type VersionProbe } from '../lib/commands';
import { autoUpdateCheckEnabled, useSettingsStore, ONBOARDING_VERSION } from '../lib/settings';
import { fileNameOf, openFromCommandLine } from '../lib/open_file';
import { showImportNotes } from './importNotes';
import { BootScreen } from './BootScreen';
import { BottomStack } from './BottomStack';
import { FirstRunSetup } from './FirstRunSetup';
import { GuidedTour } from './GuidedTour';
import { useIntentStore } from './stores';
import { useTourStore, writeSettings } from './tour';
import { skipsStartupUpdateCheck, usePoliciesStore } from '../lib/policies';
import { OpenDocumentTabs } from './OpenDocumentTabs';
import { Sidebar } from './Sidebar';
import { matchRoute, navigate, usePath } from './router';
import { toast } from './toasts';
import { LibraryView } from '../views/library/LibraryView';
import { ComplianceView } from '../views/compliance/ComplianceView';
import { SettingsView } from '../views/settings/SettingsView';
import { DsarView } from '../views/dsar/DsarView';
import { DictionaryView } from '../views/dictionary/DictionaryView';
import { GuideView } from '../views/guide/GuideView';
import { InfoView } from '../views/info/InfoView';

const DAY_MS = 86_400_000;

// Runs once per page even when the effect runs twice.
let updateCheckDone = false;
let modelsNoticeDone = false;

export function legacyModelsOnly(p: VersionProbe): boolean {
  const m = p.modelsPresent ?? {};
  const gliner2 = ['gliner2Encoder', 'gliner2SpanRep', 'gliner2CountPred', 'gliner2Scorer', 'gliner2Tokenizer'];
  const older = ['glinerModel', 'nerOnnx', 'glinerPiiModel', 'xlmrPiiModel'];
  return p.hasNer && !gliner2.every((k) => m[k] === true) && older.some((k) => m[k] === true);
}

function useMounted() {
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  return mounted;
}

// The review view carries the page renderer (pdf.js), which the library does not need:
// it is loaded when a document is first opened and kept from then on.
type ReviewViewType = ComponentType<{ id: string }>;
let reviewView: ReviewViewType | null = null;
let reviewViewLoad: Promise<ReviewViewType> | null = null;

function loadReviewView(): Promise<ReviewViewType> {
  reviewViewLoad ??= import('../views/review/ReviewView').then((m) => (reviewView = m.ReviewView));
  return reviewViewLoad;
}

function LazyReviewView({ id }: { id: string }) {
  const t = useTranslation();
  const [View, setView] = useState<ReviewViewType | null>(() => reviewView);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (View) return;
    let live = true;
    loadReviewView().then(
      (v) => live && setView(() => v),
      (e) => {
        console.error('[review] view could not be loaded', e);
        reviewViewLoad = null;
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  if (View) return <View id={id} />;
  return (
    <section class="vx-view" aria-busy={!failed}>
      {failed && <p role="alert">{t('error.boundary.title')}</p>}
    </section>
  );
}

function Routes({ path }: { path: string }) {
  const route = matchRoute(path);
  useEffect(() => {
    if (!route) navigate('/', { replace: true });
  }, [path]);
  switch (route?.view) {
    case '/settings':
      return <SettingsView />;
    case '/compliance':
      return <ComplianceView />;
    case '/anleitung':
      return <GuideView />;
    case '/dsar':
      return <DsarView />;
    case '/woerterbuch':
      return <DictionaryView />;
    case '/info':
      return <InfoView />;
    case 'review':
      return <LazyReviewView id={(route as { id: string }).id} />;
    default:
      return <LibraryView />;
  }
}

// Leaving the first-run set-up marks the current set-up version as seen.
const leaveSetup = (status: 'guided' | 'skipped') =>
  writeSettings({ modelSetupSeen: true, onboardingVersion: ONBOARDING_VERSION, onboardingStatus: status });

export function AppShell({ startDocument }: { startDocument: string | null }) {
  const t = useTranslation();
  const path = usePath();
  const mounted = useMounted();
  const loaded = useSettingsStore((s) => s.loaded);
  const modelSetupSeen = useSettingsStore((s) => s.settings.modelSetupSeen);
  const onboardingVersion = useSettingsStore((s) => s.settings.onboardingVersion);
  const uiMode = useSettingsStore((s) => s.settings.uiMode);

  useEffect(() => {
    if (startDocument) navigate(`/review/${encodeURIComponent(startDocument)}`, { replace: true });
  }, []);

  useEffect(() => {
    const offs: Promise<() => void>[] = [
      listenWorkProgress(),
      listenDocumentChanged(),
      listenUpdateProgress(),
      listenOpenFileArg(async (p) => {
        const opened = await openFromCommandLine(p);
        if (!mounted.current) return;
        const lang = useLanguageStore.getState().lang;
        if (opened.id) {
          toast({ kind: 'success', title: translate(lang, 'contextMenu.fileOpened'), description: fileNameOf(p) });
          showImportNotes(opened.name, opened.warnings);
          navigate(`/review/${encodeURIComponent(opened.id)}`);
        } else {
          toast({ kind: 'error', title: translate(lang, 'contextMenu.fileError'), description: `${fileNameOf(p)}: ${opened.error}` });
        }
      }),
    ];
    return () => offs.forEach((o) => void o.then((off) => off()));
  }, []);

  useEffect(() => {
    if (updateCheckDone) return;
    updateCheckDone = true;
    void (async () => {
      try {
        if (skipsStartupUpdateCheck(await usePoliciesStore.getState().load())) return;
        if (!(await autoUpdateCheckEnabled())) return;
        const r = await checkForUpdates();
        if (!mounted.current || !r?.available) return;
        const lang = useLanguageStore.getState().lang;
        toast({
          kind: 'info',
          title: translate(lang, 'updates.toastTitle'),
          description: `${r.currentVersion} → ${r.version}`,
          action: { label: translate(lang, 'updates.openSettings'), onClick: () => navigate('/settings') },
        });
      } catch {
        // The update check fails silently.
      }
    })();
  }, []);

  useEffect(() => {
    if (modelsNoticeDone) return;
    modelsNoticeDone = true;
    void (async () => {
      try {
        if ((await usePoliciesStore.getState().load()).blockModelDownload) return;
        const probe = await versionProbe();
        if (!legacyModelsOnly(probe)) return;
        const plan = await modelDownloadPlan();
        if (!(plan.secureBytes > 0) || (await getSetting('models_update_dismissed')) === '1') return;
        if (!mounted.current) return;
        const lang = useLanguageStore.getState().lang;
        const dismiss = () => void setSetting('models_update_dismissed', '1').catch(() => {});
        toast({
          id: 'models-update',
          kind: 'info',
          durationMs: null,
          title: translate(lang, 'modelsUpdate.toastTitle'),
          description: translate(lang, 'modelsUpdate.toastDesc'),
          action: {
            label: translate(lang, 'modelsUpdate.action'),
            onClick: () => {
              dismiss();
              navigate('/settings');
            },
          },
          onDismiss: dismiss,
          onAutoClose: dismiss,
        });
      } catch {
        // The notice fails silently.
      }
    })();
  }, []);

  useEffect(() => {
    const purge = () => void purgeOldData(null).catch(() => {});
    purge();
    const timer = setInterval(purge, DAY_MS);
    return () => clearInterval(timer);
  }, []);

  if (!startDocument && !loaded) return <BootScreen stage="settings" />;
  if (!startDocument && (!modelSetupSeen || onboardingVersion < ONBOARDING_VERSION))
    return (
      <FirstRunSetup
        onStartDemo={() =>
          void leaveSetup('guided').then(() => {
            navigate('/');
            useTourStore.getState().start();
          })
        }
        onOpenDocument={() => {
          useIntentStore.getState().requestOpenDocument();
          void leaveSetup('skipped').then(() => navigate('/'));
        }}
        onManageModels={() => void leaveSetup('skipped').then(() => navigate('/settings'))}
      />
    );

  return (
    <div class="vx-layout" data-uimode={uiMode}>
      <a class="vx-skip-link" href="#main-content" onClick={(e) => (e.preventDefault(), document.getElementById('main-content')?.focus())}>
        {t('app.skipToContent')}
      </a>
      <Sidebar path={path} />
      <div class="vx-column">
        <OpenDocumentTabs path={path} />
        <main id="main-content" tabIndex={-1} class="vx-main">
          <Routes path={path} />
        </main>
      </div>
      <BottomStack />
      <GuidedTour />
    </div>
  );
}
