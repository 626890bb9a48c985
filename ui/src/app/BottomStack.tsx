import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { useToastStore, dismissToast } from './toasts';
import { WorkProgressOverlay } from './WorkProgressOverlay';
import { LearnPrompt } from '../views/review/panel/LearnPrompt';
import { useReviewStore } from '../views/review/reviewStore';
import { clearOf } from '../lib/clearOf';

const MAX_VISIBLE = 3;
const TOP_GAP = 8;

// In the review the toasts lie over the page: they give way to the box being worked on
// (focused, selected or holding the keyboard), so that it stays in sight while it is moved.
function useReviewPlacement(inReview: boolean, list: { current: HTMLOListElement | null }, shown: number, offset: number) {
  const [place, setPlace] = useState<{ at: 'bottom' | 'top'; top: number }>({ at: 'bottom', top: 0 });
  useEffect(() => {
    if (!inReview || shown === 0) {
      setPlace({ at: 'bottom', top: 0 });
      return;
    }
    let frame: number | null = null;
    const check = () => {
      if (frame !== null) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        const el = list.current;
        const area = document.querySelector('.vx-page-scroll')?.getBoundingClientRect();
        if (!el) return;
        const r = el.getBoundingClientRect();
        const h = r.height;
        const atBottom = { left: r.left, right: r.right, bottom: window.innerHeight - offset, top: window.innerHeight - offset - h };
        // At the top the toasts keep below the selection bar that floats there.
        const bar = document.querySelector('.vx-toolbar [data-testid="selection-bar"]')?.getBoundingClientRect();
        const top = area ? Math.max(area.top, bar && bar.top < area.top + area.height / 2 ? bar.bottom : 0) + TOP_GAP : 0;
        const atTop = area ? { left: r.left, right: r.right, top, bottom: top + h } : null;
        const page = document.querySelector('[data-testid="pdf-page"]');
        const held = page ? [...page.querySelectorAll('.vx-box-focused, .vx-box-selected')] : [];
        const active = document.activeElement;
        if (page && active && active !== page && page.contains(active)) held.push(active);
        const at = clearOf(held.map((b) => b.getBoundingClientRect()), 'bottom', atBottom, 'top', atTop);
        setPlace((p) => (p.at === at && p.top === top ? p : { at, top }));
      });
    };
    check();
    const events = ['focusin', 'keyup', 'pointerup', 'resize'] as const;
    for (const e of events) window.addEventListener(e, check);
    window.addEventListener('scroll', check, true);
    const offReview = useReviewStore.subscribe(check);
    const offToasts = useToastStore.subscribe(check);
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      for (const e of events) window.removeEventListener(e, check);
      window.removeEventListener('scroll', check, true);
      offReview();
      offToasts();
    };
  }, [inReview, shown, offset]);
  return place;
}

function Toaster({ stackHeight }: { stackHeight: number }) {
  const toasts = useToastStore((s) => s.toasts);
  const inReview = useToastStore((s) => s.inReview);
  const visible = toasts.slice(-MAX_VISIBLE);
  const offset = 16 + (stackHeight > 0 ? stackHeight + 12 : 0);
  const list = useRef<HTMLOListElement>(null);
  const place = useReviewPlacement(inReview, list, visible.length, offset);
  const position = place.at === 'top' ? { top: `${place.top}px`, bottom: 'auto' } : { top: 'auto', bottom: `${offset}px` };
  return (
    <ol
      class={inReview ? 'vx-toaster vx-toaster-review' : 'vx-toaster'}
      data-offset={offset}
      data-placement={place.at}
      data-testid="toaster"
      ref={list}
      style={position}
    >
      {visible.map((t, i) => (
        <li
          key={t.id}
          // In the review the page lies beneath: older toasts keep to their title line.
          class={`vx-toast vx-toast-${t.kind} vx-pop-in${inReview && i < visible.length - 1 ? ' vx-toast-older' : ''}`} data-testid="toast" role={t.kind === 'error' ? 'alert' : 'status'}>
          <span class="vx-toast-icon" aria-hidden="true">
            {t.kind === 'error' ? '!' : t.kind === 'warning' ? '▲' : t.kind === 'success' ? '✓' : 'i'}
          </span>
          <div class="vx-toast-body">
            <div class="vx-toast-title">{t.title}</div>
            {t.description && <div class="vx-toast-desc">{t.description}</div>}
            {t.action && (
              <button
                class="vx-button vx-toast-action"
                onClick={() => {
                  t.action!.onClick();
                  dismissToast(t.id);
                }}
              >
                {t.action.label}
              </button>
            )}
          </div>
          <button class="vx-toast-close" aria-label="×" onClick={() => dismissToast(t.id)}>
            ×
          </button>
        </li>
      ))}
    </ol>
  );
}

export function BottomStack({ children }: { children?: ComponentChildren }) {
  const ref = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setHeight(el.offsetHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return (
    <>
      <div class="vx-bottom-stack" ref={ref}>
        {children}
        <LearnPrompt />
        <WorkProgressOverlay />
      </div>
      <Toaster stackHeight={height} />
    </>
  );
}
