import type { TextKey } from '../i18n';

export interface NavEntry {
  route: string;
  label: TextKey;
  exact: boolean;
  tour: string;
  icon: string;
}

export const MAIN_NAV: NavEntry[] = [
  { route: '/', label: 'nav.documents', exact: true, tour: 'nav-documents', icon: '▤' },
  { route: '/dsar', label: 'nav.dsar', exact: false, tour: 'nav-dsar', icon: '⌕' },
  { route: '/woerterbuch', label: 'nav.woerterbuch', exact: false, tour: 'nav-woerterbuch', icon: '≣' },
  { route: '/compliance', label: 'nav.compliance', exact: false, tour: 'nav-compliance', icon: '✓' },
];

export const FOOTER_NAV: NavEntry[] = [
  { route: '/anleitung', label: 'nav.help', exact: false, tour: 'nav-help', icon: '?' },
  { route: '/info', label: 'nav.info', exact: false, tour: 'nav-info', icon: 'i' },
  { route: '/settings', label: 'nav.settings', exact: false, tour: 'nav-settings', icon: '⚙' },
];

export function isActive(entry: NavEntry, path: string): boolean {
  return entry.exact ? path === entry.route : path === entry.route || path.startsWith(`${entry.route}/`);
}
