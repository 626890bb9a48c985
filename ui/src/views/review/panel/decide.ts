// The one decision routine of the panel, its undo toast and the rejection counter that
// offers a dictionary rule.
import { countText, interpolate, translate, useLanguageStore, type TextKey } from '../../../i18n';
import { createStore } from '../../../lib/store';
import { isToastShown, toast } from '../../../app/toasts';
import { useReviewStore, type Suggestion, type SuggestionStatus } from '../reviewStore';
import { normValue } from './grouping';

const tr = (key: TextKey, values: Record<string, string | number> = {}) =>
  interpolate(translate(useLanguageStore.getState().lang, key), values);

export type RuleAction = 'immer' | 'nie' | 'pseudonym';

export interface RuleRequest {
  value: string;
  type: string;
  caseId: string | null;
  action: RuleAction;
}

// The rule dialog that the panel shows; a toast action outside the view tree opens it too.
export const usePanelStore = createStore<{ rule: RuleRequest | null; openRule(r: RuleRequest | null): void }>((set) => ({
  rule: null,
  openRule: (rule) => set({ rule }),
}));

// Lives as long as the front end: rejecting one value in two documents still counts twice.
const rejections = new Map<string, number>();

export function countRejection(value: string, type: string): boolean {
  const key = `${type}|${normValue(value)}`;
  const n = (rejections.get(key) ?? 0) + 1;
  rejections.set(key, n);
  return n === 2;
}

export function resetRejectionsForTest() {
  rejections.clear();
}

export function ruleRequestFor(items: readonly Suggestion[]): RuleRequest | null {
  const first = items[0];
  if (!first || !first.detectedText) return null;
  return {
    value: first.detectedText,
    type: first.sensitivityType,
    caseId: useReviewStore.getState().document?.folderId ?? null,
    action: 'nie',
  };
}

export function decideGroup(items: readonly Suggestion[], status: 'accepted' | 'rejected'): void {
  const first = items[0];
  if (!first) return;
  if (status === 'rejected' && first.detectedText && countRejection(first.detectedText, first.sensitivityType)) {
    const request = ruleRequestFor(items);
    toast({
      id: `wb-learn-${first.id}`,
      kind: 'info',
      title: tr('wb.learnPrompt', { term: first.detectedText }),
      durationMs: 12000,
      action: { label: tr('wb.learnAction'), onClick: () => usePanelStore.getState().openRule(request) },
    });
  }
  // Statuses are read from the store, not from the caller's copy. Undo puts back only the
  // suggestions this decision changed: one decided before keeps whatever it has since.
  const current = new Map(useReviewStore.getState().suggestions.map((s) => [s.id, s.status] as const));
  const changed = items.filter((s) => current.get(s.id) === 'suggested').map((s) => s.id);
  const remembered: [string, SuggestionStatus][] = changed.map((id) => [id, 'suggested']);
  if (changed.length > 0) useReviewStore.getState().batchStatus(changed, status);
  // Decisions in a row share one toast that counts them up, so that a run of single
  // decisions does not pile toasts over the page; its undo takes back the whole run.
  const run = decisionRun && isToastShown(decisionRun.toastId) ? decisionRun : { toastId: `undo-${first.id}`, count: 0, remembered: [] };
  run.count += changed.length;
  run.remembered = [...run.remembered, ...remembered];
  decisionRun = run;
  const undoAll = run.remembered;
  toast({
    id: run.toastId,
    kind: 'success',
    title: decidedText(run.count),
    durationMs: 10000,
    action: { label: tr('pdf.undo'), onClick: () => useReviewStore.getState().restoreStatuses(undoAll) },
  });
}

interface DecisionRun {
  toastId: string;
  count: number;
  remembered: [string, SuggestionStatus][];
}

let decisionRun: DecisionRun | null = null;

export function decidedText(n: number): string {
  return countText(useLanguageStore.getState().lang, 'suggest.undoneBatch', n);
}

export function resetDecisionRunForTest() {
  decisionRun = null;
}
