// Files dragged onto the window. The web view itself never sees a dropped file's path,
// so the window (or the test bridge) reports the drag as the event "window-drag-drop":
// {type: "enter" | "over" | "leave" | "drop", paths?: string[]}.
import { listen } from './ipc';

export type WindowDrag = { type: 'over' } | { type: 'leave' } | { type: 'drop'; paths: string[] };

export function readWindowDrag(payload: unknown): WindowDrag | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as { type?: unknown; paths?: unknown };
  if (p.type === 'enter' || p.type === 'over') return { type: 'over' };
  if (p.type === 'leave') return { type: 'leave' };
  if (p.type === 'drop') {
    const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === 'string' && x !== '') : [];
    return { type: 'drop', paths };
  }
  return null;
}

export const listenWindowDrag = (callback: (d: WindowDrag) => void) =>
  listen('window-drag-drop', (payload) => {
    const d = readWindowDrag(payload);
    if (d) callback(d);
  });

// Nothing dropped on the page (a file, a link) may make the web view leave the program:
// the page takes every drop itself, except text dropped into a field. The window's own
// drop handling reports the paths of files.
export function guardPageDrops(target: Window = window): () => void {
  const swallow = (e: DragEvent) => {
    const el = e.target as HTMLElement | null;
    const editable = !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable);
    const files = !!e.dataTransfer && [...e.dataTransfer.types].includes('Files');
    if (files || !editable) e.preventDefault();
  };
  target.addEventListener('dragover', swallow);
  target.addEventListener('drop', swallow);
  return () => {
    target.removeEventListener('dragover', swallow);
    target.removeEventListener('drop', swallow);
  };
}
