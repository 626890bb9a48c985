// How many modal dialogs of the views are open. The guided tour steps aside while one is:
// a dialog its own action opened (the export's question about open suggestions) must be
// seen and answered, not covered by the tour card.
import { createStore } from './store';

export const useModalStore = createStore<{ open: number }>(() => ({ open: 0 }));

// Counts one dialog as open; the returned function counts it closed again.
export function holdModal(): () => void {
  useModalStore.setState((s) => ({ open: s.open + 1 }));
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    useModalStore.setState((s) => ({ open: Math.max(0, s.open - 1) }));
  };
}
