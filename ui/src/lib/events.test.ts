import { afterEach, describe, expect, it, vi } from 'vitest';
import { deliverEvent } from './ipc';
import { handleWorkProgress, listenOpenFileArg, useWorkProgressStore } from './events';

describe('work progress', () => {
  afterEach(() => vi.useRealTimers());

  it('"done" clears after 1.5 s unless another event follows', () => {
    vi.useFakeTimers();
    handleWorkProgress({ stage: 'done', current: 3, total: 3, label: '' });
    expect(useWorkProgressStore.getState().active).toBe(true);
    vi.advanceTimersByTime(1000);
    handleWorkProgress({ stage: 'parse', current: 1, total: 3, label: 'Lesen' });
    vi.advanceTimersByTime(2000);
    expect(useWorkProgressStore.getState()).toMatchObject({ active: true, stage: 'parse', label: 'Lesen' });
    handleWorkProgress({ stage: 'done', current: 3, total: 3, label: '' });
    vi.advanceTimersByTime(1500);
    expect(useWorkProgressStore.getState().active).toBe(false);
  });
});

describe('open-file-arg', () => {
  it('passes only non-empty texts to the callback', async () => {
    const got: string[] = [];
    const off = await listenOpenFileArg((p) => got.push(p));
    for (const payload of ['', 5, null, { path: '/x' }, '/home/u/Akte.pdf']) deliverEvent('open-file-arg', payload);
    off();
    deliverEvent('open-file-arg', '/after/unsubscribe.pdf');
    expect(got).toEqual(['/home/u/Akte.pdf']);
  });
});
