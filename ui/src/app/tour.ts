// The guided tours: the action tour walks one real review and export of the demo letter,
// the feature tour visits every view once. Every start, stop, finish and demo load
// raises `runId`, so results of an abandoned run are dropped.
import type { TextKey } from '../i18n';
import { createStore } from '../lib/store';
import {
  buildDetectOptions,
  createDocument,
  deleteDocument,
  demoPdfPath,
  detectPii,
  parsePdf,
  saveParse,
  saveSuggestions,
  setDocumentStatus,
  type ParseResult,
} from '../lib/commands';
import { ONBOARDING_VERSION, useSettingsStore, type SettingField, type Settings } from '../lib/settings';
import { suggestionToPersist, useReviewStore, type Suggestion } from '../views/review/reviewStore';
import { useOpenTabsStore } from './stores';
import { currentPath, matchRoute } from './router';
import type { ParsedDocument } from '../lib/geometry';

export type TourAction = 'loadDemo' | 'accept' | 'export';

export interface TourStep {
  target: string | null;
  title: TextKey;
  body: TextKey;
  action?: TourAction;
  route?: string;
  // Said in place of "still being prepared" when the target may rightly be absent (the
  // library's figures exist only once it holds a document).
  absentNote?: TextKey;
}

export const ACTION_TOUR: TourStep[] = [
  { target: null, title: 'tour.demo.title', body: 'tour.demo.body', action: 'loadDemo' },
  { target: 'tour-open-lane', title: 'tour.review.title', body: 'tour.review.body' },
  { target: 'tour-accept', title: 'tour.accept.title', body: 'tour.accept.body', action: 'accept' },
  { target: 'tour-export', title: 'tour.export.title', body: 'tour.export.body', action: 'export' },
  { target: null, title: 'tour.complete.title', body: 'tour.complete.body' },
];

const feature = (target: string | null, name: string, route: string): TourStep => ({
  target,
  title: `tour.feature.${name}.title` as TextKey,
  body: `tour.feature.${name}.body` as TextKey,
  route,
});

export const FEATURE_TOUR: TourStep[] = [
  feature(null, 'intro', '/'),
  { ...feature('stat-cards', 'dashboard', '/'), absentNote: 'tour.feature.dashboard.empty' },
  feature('open-button', 'library', '/'),
  feature('nav-documents', 'documents', '/'),
  feature('nav-dsar', 'dsar', '/dsar'),
  feature('wb-header', 'wb', '/woerterbuch'),
  feature('nav-compliance', 'compliance', '/compliance'),
  feature('nav-settings', 'settings', '/settings'),
  feature('nav-help', 'help', '/anleitung'),
  feature('nav-info', 'info', '/info'),
  feature(null, 'outro', '/'),
];

export const DEMO_NAME = 'Tarnwerk Demo.pdf';

export type DemoState = 'idle' | 'loading' | 'ready' | 'error';
type Navigate = (path: string) => void;

interface TourState {
  active: boolean;
  index: number;
  kind: 'action' | 'feature';
  demoState: DemoState;
  demoDocumentId: string | null;
  runId: number;
  start(): void;
  startFeature(): void;
  next(): void;
  prev(): void;
  completeAction(action: TourAction): void;
  stop(navigate: Navigate): Promise<void>;
  finish(navigate: Navigate, keepDemo?: boolean): Promise<void>;
  loadDemo(navigate: Navigate): Promise<void>;
}

export const stepsOf = (kind: 'action' | 'feature') => (kind === 'action' ? ACTION_TOUR : FEATURE_TOUR);

// Written together; each write swallows its own failure.
export async function writeSettings(values: Partial<Settings>) {
  const update = useSettingsStore.getState().update;
  await Promise.all(Object.entries(values).map(([field, value]) => update(field as SettingField, value as never)));
}

const statusCompleted = () => useSettingsStore.getState().settings.onboardingStatus === 'completed';

export async function deleteDemoDocument(id: string | null, navigate: Navigate) {
  if (!id) return;
  await deleteDocument(id).catch(() => {});
  // A tab of a removed document would only lead to an empty review.
  useOpenTabsStore.getState().close(id);
  const route = matchRoute(currentPath());
  const shown = route !== null && 'id' in route && route.id === id;
  if (useReviewStore.getState().document?.id === id || shown) {
    useReviewStore.getState().reset();
    navigate('/');
  }
}

export const useTourStore = createStore<TourState>((set, get) => ({
  active: false,
  index: 0,
  kind: 'action',
  demoState: 'idle',
  demoDocumentId: null,
  runId: 0,
  start() {
    set({ active: true, index: 0, kind: 'action', demoState: 'idle', demoDocumentId: null, runId: get().runId + 1 });
    void writeSettings(statusCompleted() ? { onboardingVersion: ONBOARDING_VERSION } : { onboardingVersion: ONBOARDING_VERSION, onboardingStatus: 'guided' });
  },
  startFeature() {
    set({ active: true, index: 0, kind: 'feature', demoState: 'idle', demoDocumentId: null, runId: get().runId + 1 });
  },
  next() {
    set({ index: Math.min(get().index + 1, stepsOf(get().kind).length - 1) });
  },
  prev() {
    set({ index: Math.max(get().index - 1, 0) });
  },
  completeAction(action) {
    const s = get();
    if (s.active && stepsOf(s.kind)[s.index]?.action === action) s.next();
  },
  async stop(navigate) {
    const demo = get().demoDocumentId;
    set({ runId: get().runId + 1, active: false, index: 0, demoState: 'idle', demoDocumentId: null });
    await deleteDemoDocument(demo, navigate);
    if (!statusCompleted()) await writeSettings({ onboardingStatus: 'skipped' });
  },
  async finish(navigate, keepDemo = false) {
    const demo = get().demoDocumentId;
    set({ runId: get().runId + 1, active: false, demoDocumentId: null });
    if (!keepDemo) await deleteDemoDocument(demo, navigate);
    await writeSettings({ tourSeen: true, onboardingVersion: ONBOARDING_VERSION, onboardingStatus: 'completed' });
  },
  async loadDemo(navigate) {
    if (get().demoState === 'loading') return;
    await deleteDemoDocument(get().demoDocumentId, navigate);
    const run = get().runId + 1;
    set({ runId: run, demoState: 'loading', demoDocumentId: null });
    const current = () => get().active && get().runId === run;
    let created: string | null = null;
    try {
      const guard = () => {
        if (!current()) throw ABANDONED;
      };
      guard();
      const path = await demoPdfPath();
      if (!path) throw new Error('demo pdf not bundled');
      guard();
      const parse = await parsePdf(path);
      guard();
      const id = crypto.randomUUID();
      const pageCount = typeof parse.pageCount === 'number' ? parse.pageCount : 0;
      created = id;
      set({ demoDocumentId: id });
      await createDocument({ id, originalPath: path, name: DEMO_NAME, pageCount, status: 'uploaded', folderId: null });
      guard();
      await saveParse(id, parse).catch(() => {});
      const options = { ...((await buildDetectOptions(null)) as Record<string, unknown>), regexOnly: true };
      guard();
      const result = (await detectPii(parse as ParseResult, options)) as { suggestions?: Suggestion[] };
      guard();
      const suggestions = result.suggestions ?? [];
      await saveSuggestions(id, suggestions.map(suggestionToPersist)).catch(() => {});
      await setDocumentStatus(id, 'review').catch(() => {});
      guard();
      const review = useReviewStore.getState();
      review.reset();
      review.setParseResult(parse as unknown as ParsedDocument);
      review.setSuggestions(suggestions);
      review.setDocument({ id, originalName: DEMO_NAME, sourcePath: path, pageCount, status: 'review', folderId: null });
      navigate(`/review/${encodeURIComponent(id)}`);
      set({ demoState: 'ready' });
    } catch (e) {
      if (created) await deleteDocument(created).catch(() => {});
      const abandoned = e === ABANDONED || !current();
      if (!abandoned) console.error('[tour] Failed to prepare demo document', e);
      if (get().runId === run) set({ demoState: abandoned ? 'idle' : 'error', demoDocumentId: null });
    }
  },
}));

const ABANDONED = new Error('tour run abandoned');
