import { beforeEach, describe, expect, it, vi } from 'vitest';

// The back end as the tour sees it: every call is recorded; `parse_pdf` waits for the
// test to release it, so a tour can be stopped while its demo loads.
const calls: { cmd: string; args: Record<string, unknown> }[] = [];
let releaseParse: () => void = () => {};
vi.mock('../lib/ipc', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    switch (cmd) {
      case 'demo_pdf_path':
        return '/res/demo.pdf';
      case 'parse_pdf':
        await new Promise<void>((r) => (releaseParse = r));
        return { pageCount: 1, pages: [] };
      case 'build_detect_options':
        return { regexOnly: false };
      case 'detect':
        return { suggestions: [] };
      default:
        return null;
    }
  }),
  utf8ToBase64: (s: string) => s,
}));

const { translate } = await import('../i18n');
const fr = await import('./firstRun');
const { useTourStore, ACTION_TOUR } = await import('./tour');
const { useSettingsStore, SETTING_DEFAULTS } = await import('../lib/settings');
const { useOpenTabsStore } = await import('./stores');

const de = (k: Parameters<typeof translate>[1]) => translate('de', k);
const probe = (hasNer: boolean, hasOcr: boolean, present: string[]) => ({
  hasMupdf: true,
  hasNer,
  hasOcr,
  modelsPresent: Object.fromEntries(present.map((k) => [k, true])),
});
const SECURE = ['nerOrtDll', 'glinerModel', 'glinerTokenizer', 'gliner2Encoder', 'gliner2SpanRep', 'gliner2CountPred', 'gliner2Scorer', 'gliner2Tokenizer'];
const OCR = ['paddleDet', 'paddleRec', 'nerOrtDll', 'ocrTextRec', 'ocrTextDet'];

describe('first-run figures', () => {
  it.each([
    [{ cores: 2, memoryTotalMb: 16384 }, '2 CPU-Kerne · 16 GB RAM', 'lite'],
    [{ cores: 8 }, '8 CPU-Kerne', 'auto'],
    [{ cores: 8, memoryTotalMb: 2048 }, '8 CPU-Kerne · 2 GB RAM', 'lite'],
    [null, '4 CPU-Kerne', 'auto'],
  ])('%j reads %s and preselects %s', (info, line, mode) => {
    const h = fr.hardwareFrom(info as Record<string, unknown> | null);
    expect(fr.systemLine(de, h)).toBe(line);
    expect(fr.recommendedMode(h)).toBe(mode);
  });

  it.each([
    [null, 0],
    [{ totalBytes: 0, downloadedBytes: 10 }, 0],
    [{ totalBytes: 200, downloadedBytes: 101 }, 51],
    [{ totalBytes: 100, downloadedBytes: 250 }, 100],
  ])('progress %j shows %i %%', (p, pct) => expect(fr.downloadPercent(p)).toBe(pct));

  it('installs only the groups the probe lacks', () => {
    expect(fr.groupsToInstall(probe(true, false, SECURE), false)).toEqual([]);
    expect(fr.groupsToInstall(probe(true, false, SECURE), true)).toEqual(['ocr']);
    expect(fr.groupsToInstall(probe(false, true, [...SECURE, ...OCR]), true)).toEqual(['secure']);
    expect(fr.groupsToInstall(null, true)).toEqual(['secure', 'ocr']);
    expect(fr.secureModelsReady(probe(true, true, SECURE.slice(1)))).toBe(false);
  });
});

// Starts the action tour and loads its demo to the end.
async function startWithDemo(navigate: (path: string) => void) {
  useTourStore.getState().start();
  const loading = useTourStore.getState().loadDemo(navigate);
  await vi.waitFor(() => expect(calls.some((c) => c.cmd === 'parse_pdf')).toBe(true));
  releaseParse();
  await loading;
}

describe('tour store', () => {
  beforeEach(() => {
    calls.length = 0;
    useSettingsStore.setState({ settings: { ...SETTING_DEFAULTS }, loaded: true });
    useTourStore.setState({ active: false, index: 0, demoState: 'idle', demoDocumentId: null });
  });

  it('advances on an action only when the current step asks for it', () => {
    useTourStore.getState().start();
    useTourStore.setState({ index: 2 });
    useTourStore.getState().completeAction('export');
    expect(useTourStore.getState().index).toBe(2);
    useTourStore.getState().completeAction('accept');
    expect(useTourStore.getState().index).toBe(3);
    useTourStore.setState({ index: ACTION_TOUR.length - 1 });
    useTourStore.getState().next();
    expect(useTourStore.getState().index).toBe(ACTION_TOUR.length - 1);
  });

  it('stopping while the demo loads leaves no demo document and records "skipped"', async () => {
    const navigate = vi.fn();
    useTourStore.getState().start();
    const loading = useTourStore.getState().loadDemo(navigate);
    await vi.waitFor(() => expect(calls.some((c) => c.cmd === 'parse_pdf')).toBe(true));
    expect(useTourStore.getState().demoState).toBe('loading');
    await useTourStore.getState().stop(navigate);
    releaseParse();
    await loading;
    const s = useTourStore.getState();
    expect(s.demoState).toBe('idle');
    expect(s.demoDocumentId).toBeNull();
    expect(calls.some((c) => c.cmd === 'create_document')).toBe(false);
    expect(useSettingsStore.getState().settings.onboardingStatus).toBe('skipped');
    expect(navigate).not.toHaveBeenCalled();
  });

  it('a finished demo tour keeps the demo only when asked, and a completed status stays', async () => {
    const navigate = vi.fn();
    await startWithDemo(navigate);
    const id = useTourStore.getState().demoDocumentId;
    expect(id).toBeTruthy();
    const detect = calls.find((c) => c.cmd === 'detect');
    expect((detect?.args.options as Record<string, unknown>).regexOnly).toBe(true);
    expect(navigate).toHaveBeenCalledWith(`/review/${id}`);
    await useTourStore.getState().finish(navigate, true);
    expect(calls.some((c) => c.cmd === 'delete_document')).toBe(false);
    expect(useSettingsStore.getState().settings).toMatchObject({ onboardingStatus: 'completed', tourSeen: true, onboardingVersion: 3 });
    useTourStore.getState().start();
    await useTourStore.getState().stop(navigate);
    expect(useSettingsStore.getState().settings.onboardingStatus).toBe('completed');
  });

  it('"Demo entfernen" deletes the demo, closes its tab and leaves its review', async () => {
    const navigate = vi.fn();
    await startWithDemo(navigate);
    const id = useTourStore.getState().demoDocumentId!;
    useOpenTabsStore.getState().open({ id, name: 'Tarnwerk Demo.pdf' });
    useOpenTabsStore.getState().open({ id: 'other', name: 'brief.pdf' });
    navigate.mockClear();
    await useTourStore.getState().finish(navigate);
    expect(calls.filter((c) => c.cmd === 'delete_document').map((c) => c.args.id)).toEqual([id]);
    expect(useOpenTabsStore.getState().openDocs.map((d) => d.id)).toEqual(['other']);
    expect(navigate).toHaveBeenCalledWith('/');
  });
});

const { cardPlacement } = await import('./GuidedTour');

describe('tour card placement', () => {
  const win = { width: 1200, height: 800 };
  it.each([
    ['below its target, left-aligned', { top: 100, left: 300, width: 50, height: 20 }, { top: 132, left: 300, width: 400 }],
    ['above a target near the bottom', { top: 700, left: 300, width: 50, height: 20 }, { top: 428, left: 300, width: 400 }],
    ['kept 16 px inside the right edge', { top: 100, left: 1100, width: 50, height: 20 }, { top: 132, left: 784, width: 400 }],
    ['never above 12 px from the top', { top: 100, left: 0, width: 50, height: 680 }, { top: 12, left: 16, width: 400 }],
    ['centred without a target', null, { top: 270, left: 340, width: 520 }],
  ])('%s', (_name, box, expected) => expect(cardPlacement(box, 260, win)).toEqual(expected));
});
