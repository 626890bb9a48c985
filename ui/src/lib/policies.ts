// Machine policies as the interface applies them: read once per page, and a failed read
// counts as no policy at all.
import { createStore } from './store';
import { getGroupPolicies } from './commands';

export interface Policies {
  autoUpdateMode: string | null;
  blockModelDownload: boolean;
}

export const NO_POLICIES: Policies = { autoUpdateMode: null, blockModelDownload: false };

export function readPolicies(v: unknown): Policies {
  if (typeof v !== 'object' || v === null) return NO_POLICIES;
  const o = v as Record<string, unknown>;
  return {
    autoUpdateMode: typeof o.autoUpdateMode === 'string' ? o.autoUpdateMode.trim().toLowerCase() : null,
    blockModelDownload: o.blockModelDownload === true,
  };
}

// "manual" leaves checking to the user; "off" also withholds installing.
export const skipsStartupUpdateCheck = (p: Policies) => p.autoUpdateMode === 'manual' || p.autoUpdateMode === 'off';
export const hidesUpdateInstall = (p: Policies) => p.autoUpdateMode === 'off';

let loading: Promise<Policies> | null = null;

export const usePoliciesStore = createStore<{ policies: Policies; loaded: boolean; load(): Promise<Policies> }>((set) => ({
  policies: NO_POLICIES,
  loaded: false,
  load() {
    loading ??= getGroupPolicies().then(readPolicies, () => NO_POLICIES).then((policies) => {
      set({ policies, loaded: true });
      return policies;
    });
    return loading;
  },
}));
