import { afterEach, describe, expect, it, vi } from 'vitest';

const sent: { cmd: string; args: Record<string, unknown> }[] = [];
let failEnqueue: string | null = null;
const eventHandlers = new Map<string, (p: unknown) => void>();
vi.mock('../../lib/ipc', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    sent.push({ cmd, args });
    if (cmd === 'enqueue_job' && failEnqueue) throw { code: 'unknown', message: failEnqueue };
    return null;
  }),
  listen: vi.fn(async (name: string, h: (p: unknown) => void) => {
    eventHandlers.set(name, h);
    return () => {};
  }),
  utf8ToBase64: (s: string) => s,
}));

const { useJobsStore, BATCH_CLEAR_MS } = await import('./jobsStore');
const q = await import('./queueFormat');
const { translate } = await import('../../i18n');
const { useToastStore } = await import('../../app/toasts');
const t = (k: string) => translate('de', k);

afterEach(() => {
  sent.length = 0;
  failEnqueue = null;
  useJobsStore.setState({ jobs: {}, batch: null });
  vi.useRealTimers();
});

describe('formatDuration', () => {
  it.each([
    [null, null],
    [0, '0ms'],
    [950, '950ms'],
    [999, '999ms'],
    [1000, '1.0s'],
    [1234, '1.2s'],
    [59949, '59.9s'],
    [60000, '1.0min'],
    [90000, '1.5min'],
  ])('%s → %s', (ms, text) => expect(q.formatDuration(ms)).toBe(text));
});

describe('queue display', () => {
  const item = (over: Partial<import('./queueFormat').QueueItem>) => ({ id: 'j', documentId: 'd', stage: 'done', ...over });

  it('names a job by its document name, else by a short id', () => {
    expect(q.jobName(item({ documentName: 'Brief.pdf' }))).toBe('Brief.pdf');
    expect(q.jobName(item({ documentId: '0123456789' }))).toBe('0123456789');
    expect(q.jobName(item({ documentId: '0123456789a' }))).toBe('01234567…');
  });

  it('averages only jobs with a total time, and only from two of them', () => {
    expect(q.averageLine([item({ totalMs: 1000, parseMs: 200, detectMs: 700 })], t)).toBeNull();
    const two = [item({ totalMs: 1000, parseMs: 200, detectMs: 700 }), item({ totalMs: 3000, detectMs: 1300 }), item({})];
    expect(q.averageLine(two, t)).toBe('Ø 2.0s · Parsen 100ms · Erkennen 1.0s (2)');
    two[1]!.redactMs = 400;
    expect(q.averageLine(two, t)).toBe('Ø 2.0s · Parsen 100ms · Erkennen 1.0s · Schwärzen 400ms (2)');
    expect(q.phaseLine(item({ parseMs: 12, redactMs: 1500 }), t)).toBe('Parsen 12ms · Schwärzen 1.5s');
    expect(q.phaseLine(item({}), t)).toBeNull();
  });

  it('shows unknown stages raw and reads a status leniently', () => {
    expect(q.stageText('detecting', t)).toBe('PII wird erkannt');
    expect(q.stageText('weird', t)).toBe('weird');
    const s = q.readQueueStatus({ active: [{ id: 'h1', documentId: 'doc', stage: 'parsing', source: 'hotfolder' }, 7], queued: null });
    expect(s).toEqual({
      active: [expect.objectContaining({ id: 'h1', documentId: 'doc', source: 'hotfolder' })],
      queued: [],
      recent: [],
    });
  });

  it('finds the job id of a document, also for a hot-folder job with its own id', () => {
    const s = q.readQueueStatus({ active: [{ id: 'hf-42', documentId: 'doc-1', stage: 'detecting' }], queued: [], recent: [] });
    expect(q.jobIdOf(s, 'doc-1')).toBe('hf-42');
    expect(q.jobIdOf(s, 'doc-2')).toBe('doc-2');
    expect(q.jobIdOf(null, 'doc-3')).toBe('doc-3');
  });
});

describe('useJobsStore', () => {
  it('enqueues a document once while it waits, again after a failure', async () => {
    const store = useJobsStore.getState();
    await store.enqueue({ id: 'd1' });
    await useJobsStore.getState().enqueue({ id: 'd1' }, { auto: true });
    expect(sent).toEqual([{ cmd: 'enqueue_job', args: { job: { id: 'd1', documentId: 'd1', source: 'manual', modus: null } } }]);

    failEnqueue = 'Warteschlange voll';
    await useJobsStore.getState().enqueue({ id: 'd2' }, { auto: true });
    expect(useJobsStore.getState().jobs.d2).toEqual({ documentId: 'd2', stage: 'failed', error: 'Warteschlange voll' });
    expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ title: 'Warteschlange fehlgeschlagen', description: 'Warteschlange voll' });
    expect(sent.some((c) => c.cmd === 'append_debug_log' && c.args.line === '[queue] enqueueJob FAILED: Warteschlange voll')).toBe(true);
    failEnqueue = null;
    sent.length = 0;
    await useJobsStore.getState().enqueue({ id: 'd2' }, { auto: true });
    expect(sent).toEqual([{ cmd: 'enqueue_job', args: { job: { id: 'd2', documentId: 'd2', source: 'manual', modus: 'auto' } } }]);
  });

  it('counts a batch up on change events of its documents and clears it once all settled', async () => {
    vi.useFakeTimers();
    await useJobsStore.getState().init();
    const changed = eventHandlers.get('document-changed')!;
    useJobsStore.getState().beginBatch(3);
    for (const id of ['a', 'b', 'c']) await useJobsStore.getState().enqueue({ id });
    changed('other');
    expect(useJobsStore.getState().batch).toEqual({ total: 3, settled: 0 });
    changed('a');
    changed('a');
    changed('b');
    expect(useJobsStore.getState().batch).toEqual({ total: 3, settled: 2 });
    changed('c');
    expect(useJobsStore.getState().batch).toEqual({ total: 3, settled: 3 });
    expect(useJobsStore.getState().jobs).toEqual({});
    vi.advanceTimersByTime(BATCH_CLEAR_MS);
    expect(useJobsStore.getState().batch).toBeNull();
  });

  it('a new batch started before the old one is cleared stays', async () => {
    vi.useFakeTimers();
    await useJobsStore.getState().init();
    const changed = eventHandlers.get('document-changed')!;
    useJobsStore.getState().beginBatch(1);
    await useJobsStore.getState().enqueue({ id: 'x' });
    changed('x');
    useJobsStore.getState().beginBatch(2);
    vi.advanceTimersByTime(BATCH_CLEAR_MS);
    expect(useJobsStore.getState().batch).toEqual({ total: 2, settled: 0 });
  });

  it('cancels by the job id it is given', async () => {
    await useJobsStore.getState().cancel('hf-42');
    expect(sent).toEqual([{ cmd: 'cancel_job', args: { jobId: 'hf-42' } }]);
  });
});
