import { afterEach, describe, expect, it } from 'vitest';
import { closeToastQuietly, setToastScope, toast, useToastStore } from './toasts';

afterEach(() => {
  setToastScope(null);
  for (const t of useToastStore.getState().toasts) closeToastQuietly(t.id);
});

describe('toast scope', () => {
  it('a document\'s toasts close when another document or none is shown; program toasts stay', () => {
    setToastScope('doc-a');
    toast({ kind: 'info', title: 'A', durationMs: null });
    toast({ kind: 'info', title: 'overall', durationMs: null, scope: null });
    expect(useToastStore.getState().toasts.map((t) => [t.title, t.scope])).toEqual([
      ['A', 'doc-a'],
      ['overall', null],
    ]);
    setToastScope('doc-b');
    toast({ kind: 'info', title: 'B', durationMs: null });
    expect(useToastStore.getState().toasts.map((t) => t.title)).toEqual(['overall', 'B']);
    setToastScope(null);
    expect(useToastStore.getState().toasts.map((t) => t.title)).toEqual(['overall']);
    expect(useToastStore.getState().inReview).toBe(false);
  });
});
