import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { useToastStore, dismissToast } from './toasts';
import { WorkProgressOverlay } from './WorkProgressOverlay';
import { LearnPrompt } from '../views/review/panel/LearnPrompt';

const MAX_VISIBLE = 3;

function Toaster({ stackHeight }: { stackHeight: number }) {
  const toasts = useToastStore((s) => s.toasts);
  const inReview = useToastStore((s) => s.inReview);
  const visible = toasts.slice(-MAX_VISIBLE);
  const offset = 16 + (stackHeight > 0 ? stackHeight + 12 : 0);
  return (
    <ol class={inReview ? 'vx-toaster vx-toaster-review' : 'vx-toaster'} data-offset={offset} ref={(el) => el?.style.setProperty('bottom', `${offset}px`)}>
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
