// The interface scale: applies the `uiScale` setting as the web view's zoom, follows
// window resizes in "auto", and offers Ctrl +/-/0.
import { useEffect } from 'preact/hooks';
import { useSettingsStore, UI_SCALE_OPTIONS, type UiScale } from '../lib/settings';
import { scaleFactor, setWebviewZoom } from './theme';
import { inDesktopWindow } from '../lib/ipc';

let currentFactor = 1;
let applySeq = 0;

async function applyFactor(factor: number) {
  const previous = currentFactor;
  const seq = ++applySeq;
  currentFactor = factor;
  try {
    await setWebviewZoom(factor);
  } catch {
    if (seq === applySeq) currentFactor = previous;
  }
}

// The web view's zoom shrinks the page's inner width; the CSS zoom of the browser stand-in
// does not.
const unzoomedWidth = () => (inDesktopWindow() ? window.innerWidth * currentFactor : window.innerWidth);

export function nextScale(option: UiScale, step: 1 | -1): UiScale {
  const i = UI_SCALE_OPTIONS.indexOf(option);
  const n = UI_SCALE_OPTIONS.length;
  return UI_SCALE_OPTIONS[(((i + step) % n) + n) % n] as UiScale;
}

function isEditable(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable;
}

export function scaleForKey(e: Pick<KeyboardEvent, 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'key'>, option: UiScale): UiScale | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return null;
  if (e.key === '=' || e.key === '+') return nextScale(option, 1);
  if (e.key === '-' || e.key === '_') return nextScale(option, -1);
  if (e.key === '0') return 'auto';
  return null;
}

export function useUiScale() {
  const option = useSettingsStore((s) => s.settings.uiScale);

  useEffect(() => {
    void applyFactor(scaleFactor(option, unzoomedWidth()));
    if (option !== 'auto') return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onResize = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void applyFactor(scaleFactor('auto', unzoomedWidth())), 250);
    };
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('resize', onResize);
      if (timer) clearTimeout(timer);
    };
  }, [option]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isEditable(e.target)) return;
      const store = useSettingsStore.getState();
      const next = scaleForKey(e, store.settings.uiScale);
      if (next === null) return;
      e.preventDefault();
      void store.update('uiScale', next);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
