import { createStore } from '../lib/store';

export const useOpenTabsStore = createStore<{
  openDocs: { id: string; name: string }[];
  open(doc: { id: string; name: string }): void;
  close(id: string): void;
}>((set, get) => ({
  openDocs: [],
  open: (doc) => {
    const docs = get().openDocs;
    set({
      openDocs: docs.some((d) => d.id === doc.id) ? docs.map((d) => (d.id === doc.id ? { ...d, name: doc.name } : d)) : [...docs, doc],
    });
  },
  close: (id) => set({ openDocs: get().openDocs.filter((d) => d.id !== id) }),
}));

export const useIntentStore = createStore<{
  intent: 'open-document' | null;
  requestOpenDocument(): void;
  consumeOpenDocument(): boolean;
}>((set, get) => ({
  intent: null,
  requestOpenDocument: () => set({ intent: 'open-document' }),
  consumeOpenDocument: () => {
    if (get().intent !== 'open-document') return false;
    set({ intent: null });
    return true;
  },
}));
