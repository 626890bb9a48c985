// Counts how often the user redacts one value by hand and offers a pattern for it once
// the count reaches the threshold. Counts and refusals persist in two settings rows.
import { createStore } from './store';
import { getAllSettings, setSetting } from './commands';
import { useSettingsStore } from './settings';

export const LEARN_THRESHOLD = 2;
const COUNTS_KEY = 'manual_redaction_counts';
const DISMISSED_KEY = 'learn_dismissed';

export type LearnDecision = 'create' | 'later' | 'never';

interface LearnState {
  counts: Record<string, number>;
  dismissed: Set<string>;
  pending: { value: string; norm: string } | null;
  loaded: boolean;
  load(): Promise<void>;
  track(value: string): void;
  decide(kind: LearnDecision, value: string): void;
}

const normalize = (v: string) => v.trim().toLowerCase();

function parseCounts(text: string | undefined): Record<string, number> {
  try {
    const v: unknown = JSON.parse(text ?? '');
    if (typeof v !== 'object' || v === null || Array.isArray(v)) return {};
    const out: Record<string, number> = {};
    for (const [k, n] of Object.entries(v)) if (typeof n === 'number' && Number.isFinite(n)) out[k] = n;
    return out;
  } catch {
    return {};
  }
}

function parseDismissed(text: string | undefined): Set<string> {
  try {
    const v: unknown = JSON.parse(text ?? '');
    return Array.isArray(v) ? new Set(v.map((e) => String(e))) : new Set();
  } catch {
    return new Set();
  }
}

export const useLearnStore = createStore<LearnState>((set, get) => ({
  counts: {},
  dismissed: new Set(),
  pending: null,
  loaded: false,
  async load() {
    try {
      const rows = (await getAllSettings()) ?? {};
      set({ counts: parseCounts(rows[COUNTS_KEY]), dismissed: parseDismissed(rows[DISMISSED_KEY]), loaded: true });
    } catch {
      set({ loaded: true });
    }
  },
  track(value) {
    const trimmed = value.trim();
    if (trimmed === '') return;
    const norm = normalize(trimmed);
    const counts = { ...get().counts, [norm]: (get().counts[norm] ?? 0) + 1 };
    set({ counts });
    setSetting(COUNTS_KEY, JSON.stringify(counts)).catch(() => {});
    const s = get();
    if (counts[norm]! >= LEARN_THRESHOLD && !s.dismissed.has(norm) && useSettingsStore.getState().settings.learnSuggestRegex && !s.pending)
      set({ pending: { value: trimmed, norm } });
  },
  decide(kind, value) {
    if (kind === 'never') {
      void useSettingsStore.getState().update('learnSuggestRegex', false);
      set({ pending: null });
      return;
    }
    const dismissed = new Set(get().dismissed);
    dismissed.add(normalize(value));
    set({ dismissed, pending: null });
    setSetting(DISMISSED_KEY, JSON.stringify([...dismissed])).catch(() => {});
  },
}));

const WORD_CHAR = /[\p{L}\p{N}_]/u;

// The pattern that matches a value literally between word boundaries. A boundary only
// stands where the value begins or ends with a word character: "\b" next to a closing
// parenthesis would demand a letter after it and the rule would never match.
export function learnPattern(value: string): string {
  const chars = [...value];
  const head = chars.length > 0 && WORD_CHAR.test(chars[0]!) ? '\\b' : '';
  const tail = chars.length > 0 && WORD_CHAR.test(chars[chars.length - 1]!) ? '\\b' : '';
  return `${head}${value.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}${tail}`;
}
