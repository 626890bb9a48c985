// The tour overlay: a backdrop over the whole window, a frame around the step's target
// and the step card beside it. The target is measured again for a second after each
// step begins, because views arrive late (the review view loads its page renderer).
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { interpolate, useTranslation } from '../i18n';
import { navigate, usePath } from './router';
import { stepsOf, useTourStore, type TourStep } from './tour';
import { useModalStore } from '../lib/modals';
import { useReviewStore } from '../views/review/reviewStore';

interface Box {
  top: number;
  left: number;
  width: number;
  height: number;
}

const REMEASURE_MS = [80, 240, 600, 1000];
const CARD_HEIGHT_GUESS = 260;
const DEMO_PAGE_WAIT_MS = 8000;

function measure(target: string | null): Box | null {
  if (!target) return null;
  const el = document.querySelector(`[data-tour="${CSS.escape(target)}"]`);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return null;
  return { top: r.top, left: r.left, width: r.width, height: r.height };
}

// The target's box, and whether the step's time to find it (the last re-measure) is over.
function useTargetBox(step: TourStep | undefined, stepKey: string): { box: Box | null; settled: boolean } {
  const [box, setBox] = useState<Box | null>(null);
  const [settled, setSettled] = useState(false);
  const path = usePath();
  useEffect(() => {
    const target = step?.target ?? null;
    const update = () => setBox(measure(target));
    update();
    setSettled(false);
    const timers = REMEASURE_MS.map((ms) => setTimeout(update, ms));
    timers.push(setTimeout(() => setSettled(true), REMEASURE_MS[REMEASURE_MS.length - 1]! + 50));
    window.addEventListener('resize', update);
    // Capture catches scrolls of inner regions too.
    window.addEventListener('scroll', update, true);
    return () => {
      timers.forEach(clearTimeout);
      window.removeEventListener('resize', update);
      window.removeEventListener('scroll', update, true);
    };
  }, [stepKey, path]);
  return { box, settled };
}

export function cardPlacement(box: Box | null, cardHeight: number, win: { width: number; height: number }) {
  if (!box) {
    const width = Math.min(520, win.width - 32);
    return { width, left: (win.width - width) / 2, top: Math.max(12, (win.height - cardHeight) / 2) };
  }
  const width = Math.min(400, win.width - 32);
  const left = Math.max(16, Math.min(box.left, win.width - 16 - width));
  const below = box.top + box.height + 12;
  const top = below + cardHeight > win.height - 12 ? Math.max(12, box.top - 12 - cardHeight) : below;
  return { width, left, top };
}

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])')].filter(
    (e) => !(e as HTMLButtonElement).disabled,
  );
}

export function GuidedTour() {
  const t = useTranslation();
  const tour = useTourStore();
  const steps = stepsOf(tour.kind);
  const step = steps[tour.index];
  const stepKey = `${tour.runId}:${tour.kind}:${tour.index}`;
  const { box, settled } = useTargetBox(tour.active ? step : undefined, stepKey);
  const openCount = useReviewStore((s) => s.suggestions.filter((x) => x.status === 'suggested').length);
  const shownId = useReviewStore((s) => s.document?.id ?? null);
  const card = useRef<HTMLDivElement>(null);
  const [cardHeight, setCardHeight] = useState(CARD_HEIGHT_GUESS);
  const [win, setWin] = useState({ width: window.innerWidth, height: window.innerHeight });
  const previousFocus = useRef<HTMLElement | null>(null);
  const modalOpen = useModalStore((s) => s.open > 0);

  useEffect(() => {
    const on = () => setWin({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);

  // Feature tour: each step shows its view.
  useEffect(() => {
    if (tour.active && tour.kind === 'feature' && step?.route && location.hash.replace(/^#/, '') !== step.route) navigate(step.route);
  }, [stepKey, tour.active]);

  // Action tour: a ready demo moves on from the demo step by itself, once its page is
  // drawn, so that the next cards never stand over an empty page. A page that cannot be
  // drawn does not hold the tour up for long.
  const waitingForPage = tour.active && tour.kind === 'action' && step?.action === 'loadDemo' && tour.demoState === 'ready';
  useEffect(() => {
    if (!waitingForPage) return;
    const onDemoStep = () => {
      const s = useTourStore.getState();
      return s.active && stepsOf(s.kind)[s.index]?.action === 'loadDemo';
    };
    const drawn = () => document.querySelector('[data-testid="pdf-page"][data-drawn="true"]') !== null;
    let observer: MutationObserver | null = null;
    const go = () => {
      observer?.disconnect();
      clearTimeout(timer);
      if (onDemoStep()) useTourStore.getState().next();
    };
    const timer = setTimeout(go, DEMO_PAGE_WAIT_MS);
    if (drawn()) go();
    else {
      observer = new MutationObserver(() => drawn() && go());
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-drawn'] });
    }
    return () => {
      observer?.disconnect();
      clearTimeout(timer);
    };
  }, [waitingForPage, stepKey]);

  useLayoutEffect(() => {
    if (!card.current || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => card.current && setCardHeight(card.current.offsetHeight));
    ro.observe(card.current);
    return () => ro.disconnect();
  }, [tour.active]);

  // Focus moves into the card and back out when the tour ends.
  useEffect(() => {
    if (!tour.active) return;
    previousFocus.current = document.activeElement as HTMLElement | null;
    const first = card.current && focusables(card.current)[0];
    (first ?? card.current)?.focus();
    return () => previousFocus.current?.focus?.();
  }, [tour.active]);

  const targetMissing = !!step?.target && !box;
  // A target that may rightly be absent gets its own note once the search is over, and
  // the tour goes on past it.
  const absent = targetMissing && settled && !!step?.absentNote;
  // On the demo's export step the suggestions still open are decided with the export: the
  // demo would otherwise end in the question about open suggestions, or in an output the
  // residual check refuses.
  const exportOpen = tour.kind === 'action' && step?.action === 'export' && shownId !== null && shownId === tour.demoDocumentId ? openCount : 0;
  const last = tour.index === steps.length - 1;
  const demoStep = step?.action === 'loadDemo';
  const loading = tour.demoState === 'loading' || waitingForPage;

  const runAction = () => {
    if (!step?.action) return;
    if (step.action === 'loadDemo') {
      void tour.loadDemo(navigate);
      return;
    }
    const target = step.target;
    if (!target) return;
    const click = () => (document.querySelector(`[data-tour="${CSS.escape(target)}"]`) as HTMLElement | null)?.click();
    const review = useReviewStore.getState();
    if (step.action === 'export' && review.document?.id === tour.demoDocumentId) {
      const open = review.suggestions.filter((x) => x.status === 'suggested').map((x) => x.id);
      if (open.length > 0) {
        review.batchStatus(open, 'accepted');
        // The export button reads the decisions once it has drawn them.
        requestAnimationFrame(() => setTimeout(click, 0));
        return;
      }
    }
    click();
  };

  useEffect(() => {
    if (!tour.active) return;
    const onKey = (e: KeyboardEvent) => {
      // A dialog above the page has the keyboard; the tour waits for its answer.
      if (useModalStore.getState().open > 0) return;
      const s = useTourStore.getState();
      const cur = stepsOf(s.kind)[s.index];
      if (e.key === 'Escape') {
        e.preventDefault();
        void s.stop(navigate);
      } else if (e.key === 'ArrowLeft' && s.index > 0) {
        e.preventDefault();
        s.prev();
      } else if (e.key === 'ArrowRight' && !cur?.action && s.index < stepsOf(s.kind).length - 1) {
        e.preventDefault();
        s.next();
      } else if (e.key === 'Tab' && card.current) {
        const list = focusables(card.current);
        if (list.length === 0) return;
        const i = list.indexOf(document.activeElement as HTMLElement);
        const nextIndex = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : i === list.length - 1 ? 0 : i + 1;
        e.preventDefault();
        list[nextIndex]?.focus();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [tour.active]);

  if (!tour.active || !step) return null;
  const place = cardPlacement(box, cardHeight, win);
  const titleId = 'vx-tour-title';
  const bodyId = 'vx-tour-body';

  let actionLabel = '';
  if (step.action === 'loadDemo') actionLabel = t('tour.demoButton');
  else if (step.action === 'accept') actionLabel = t('tour.acceptButton');
  else if (step.action === 'export') actionLabel = t('tour.exportButton');

  return (
    <div class="vx-tour-layer" data-testid="tour-overlay" hidden={modalOpen}>
      {box ? (
        <div
          class="vx-tour-frame"
          style={{ top: `${box.top - 5}px`, left: `${box.left - 5}px`, width: `${box.width + 10}px`, height: `${box.height + 10}px` }}
        />
      ) : (
        <div class="vx-tour-backdrop" />
      )}
      <div
        ref={card}
        class="vx-tour-card"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={bodyId}
        tabIndex={-1}
        data-testid="tour-card"
        style={{ top: `${place.top}px`, left: `${place.left}px`, width: `${place.width}px` }}
      >
        <p class="vx-tour-step" data-testid="tour-step">
          {interpolate(t('tour.step'), { current: tour.index + 1, total: steps.length })}
        </p>
        <h2 id={titleId} class="vx-tour-title">
          {t(step.title)}
        </h2>
        <p id={bodyId} class="vx-tour-body">
          {t(step.body)}
        </p>
        {exportOpen > 0 && (
          <p class="vx-muted" data-testid="tour-export-open">
            {interpolate(t('tour.export.openNote'), { n: exportOpen })}
          </p>
        )}
        {targetMissing && (
          <p class="vx-muted" role="status" data-testid="tour-target-note">
            {absent && step.absentNote ? t(step.absentNote) : t('tour.targetUnavailable')}
          </p>
        )}
        {demoStep && loading && (
          <p class="vx-muted" role="status" data-testid="tour-demo-loading">
            {t('tour.demoLoading')}
          </p>
        )}
        {demoStep && tour.demoState === 'error' && (
          <p class="vx-tour-error" role="alert">
            {t('tour.demoError')}
          </p>
        )}
        <div class="vx-tour-buttons">
          <button type="button" class="vx-button" onClick={() => void tour.stop(navigate)}>
            {t('tour.stop')}
          </button>
          <span class="vx-tour-spacer" />
          {tour.index > 0 && !last && (
            <button type="button" class="vx-button" onClick={() => tour.prev()}>
              {t('tour.prev')}
            </button>
          )}
          {last && tour.kind === 'action' ? (
            <>
              <button type="button" class="vx-button" onClick={() => void tour.finish(navigate, true)}>
                {t('tour.keepDemo')}
              </button>
              <button type="button" class="vx-button vx-button-primary" onClick={() => void tour.finish(navigate)}>
                {t('tour.removeDemo')}
              </button>
            </>
          ) : last ? (
            <button type="button" class="vx-button vx-button-primary" onClick={() => void tour.finish(navigate)}>
              {t('tour.done')}
            </button>
          ) : step.action ? (
            <button
              type="button"
              class="vx-button vx-button-primary"
              disabled={(targetMissing && !demoStep) || loading}
              onClick={runAction}
            >
              {actionLabel}
            </button>
          ) : (
            // A feature step only points at a place: once its search is over it never holds
            // the tour up.
            <button type="button" class="vx-button vx-button-primary" disabled={targetMissing && !(tour.kind === 'feature' && settled)} onClick={() => tour.next()}>
              {t('tour.next')}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
