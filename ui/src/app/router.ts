// Hash routing: the single entry page serves every view, so the path lives in the URL
// fragment.
import { useEffect, useState } from 'preact/hooks';

export const KNOWN_ROUTES = ['/', '/settings', '/compliance', '/anleitung', '/dsar', '/woerterbuch', '/info'];

export function currentPath(): string {
  const h = typeof location !== 'undefined' ? location.hash.replace(/^#/, '') : '';
  return h === '' ? '/' : h;
}

export function navigate(path: string, opts: { replace?: boolean } = {}) {
  const url = `${location.pathname}${location.search}#${path}`;
  if (opts.replace) history.replaceState(null, '', url);
  else history.pushState(null, '', url);
  window.dispatchEvent(new HashChangeEvent('hashchange'));
}

export type Route = { view: 'review'; id: string } | { view: string };

export function matchRoute(path: string): Route | null {
  const review = /^\/review\/([^/]+)$/.exec(path);
  if (review) return { view: 'review', id: decodeURIComponent(review[1] as string) };
  if (KNOWN_ROUTES.includes(path)) return { view: path };
  return null;
}

export function usePath(): string {
  const [path, setPath] = useState(currentPath);
  useEffect(() => {
    const on = () => setPath(currentPath());
    window.addEventListener('hashchange', on);
    window.addEventListener('popstate', on);
    return () => {
      window.removeEventListener('hashchange', on);
      window.removeEventListener('popstate', on);
    };
  }, []);
  return path;
}
