// "Vorher / Nachher": the unredacted page laid exactly over the redacted one, clipped at
// a slider the user drags, so each box can be checked against what it covers.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { interpolate, useLanguageStore, useTranslation } from '../../../i18n';
import { isCancelled, openPdf, type PdfDocument } from '../pdf';
import { classifyExportError } from './exportLogic';

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'object' && e !== null && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

function Spinner() {
  return <div class="vx-export-spinner" role="status" aria-label="…" />;
}

export function BeforeAfterSlider({ beforePath, afterPath, firstPage = 1 }: { beforePath: string; afterPath: string; firstPage?: number }) {
  const lang = useLanguageStore((s) => s.lang);
  const t = useTranslation();
  const [docs, setDocs] = useState<{ before: PdfDocument; after: PdfDocument } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [page, setPage] = useState(firstPage);
  const [percent, setPercent] = useState(50);
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const container = useRef<HTMLDivElement>(null);
  const baseCanvas = useRef<HTMLCanvasElement>(null);
  const overCanvas = useRef<HTMLCanvasElement>(null);
  const dragging = useRef(false);

  useEffect(() => {
    let alive = true;
    let opened: PdfDocument[] = [];
    void (async () => {
      try {
        const [before, after] = await Promise.all([openPdf(beforePath, null), openPdf(afterPath, null)]);
        opened = [before, after];
        if (alive) setDocs({ before, after });
        else opened.forEach((d) => void d.destroy());
      } catch (e) {
        if (alive) setError(errorText(e));
      }
    })();
    return () => {
      alive = false;
      opened.forEach((d) => void d.destroy());
    };
  }, [beforePath, afterPath]);

  const count = docs ? Math.min(docs.before.numPages, docs.after.numPages) : 0;

  useEffect(() => {
    if (!docs || count === 0) return;
    const n = Math.min(Math.max(page, 1), count);
    const tasks: { cancel(): void }[] = [];
    let alive = true;
    void (async () => {
      try {
        const [pb, pa] = await Promise.all([docs.before.getPage(n), docs.after.getPage(n)]);
        const vb1 = pb.getViewport({ scale: 1 });
        const va1 = pa.getViewport({ scale: 1 });
        const width = container.current?.clientWidth || 600;
        const scale = width / Math.max(vb1.width, va1.width);
        const vb = pb.getViewport({ scale });
        const va = pa.getViewport({ scale });
        const height = Math.ceil(Math.max(vb.height, va.height));
        if (!alive) return;
        setSize({ w: width, h: height });
        const draw = async (canvas: HTMLCanvasElement | null, p: typeof pb, vp: typeof vb) => {
          if (!canvas) return;
          canvas.width = Math.floor(width);
          canvas.height = height;
          const ctx = canvas.getContext('2d');
          if (!ctx) return;
          ctx.fillStyle = '#fff';
          ctx.fillRect(0, 0, canvas.width, canvas.height);
          const task = p.render({ canvasContext: ctx, viewport: vp });
          tasks.push(task);
          await task.promise;
        };
        await Promise.all([draw(baseCanvas.current, pa, va), draw(overCanvas.current, pb, vb)]);
      } catch (e) {
        if (alive && !isCancelled(e) && !errorText(e).toLowerCase().includes('cancel')) setError(errorText(e));
      }
    })();
    return () => {
      alive = false;
      tasks.forEach((t) => t.cancel());
    };
  }, [docs, page, count]);

  useLayoutEffect(() => {
    if (count <= 1) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'ArrowLeft') setPage((p) => Math.max(1, p - 1));
      else if (e.key === 'ArrowRight') setPage((p) => Math.min(count, p + 1));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [count]);

  if (error !== null) {
    const c = classifyExportError(error, lang);
    return (
      <div role="alert" data-testid="compare-error">
        {c.message}
        {c.detail !== null && <div class="vx-export-detail">{c.detail}</div>}
      </div>
    );
  }
  if (!docs) return <Spinner />;

  const follow = (e: PointerEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    if (r.width <= 0) return;
    setPercent(Math.min(100, Math.max(0, ((e.clientX - r.left) / r.width) * 100)));
  };

  return (
    <div class="vx-compare" data-testid="compare-slider">
      <div class="vx-compare-bar">
        <span>
          {t('compare.original')}
          {'  ◂  '}
          {t('compare.redacted')}
        </span>
        <span>
          {interpolate(t('compare.page'), { n: Math.min(page, count) })} / {count}
        </span>
      </div>
      {count > 1 && (
        <div class="vx-compare-pages">
          <button class="vx-button" disabled={page <= 1} onClick={() => setPage(Math.max(1, page - 1))}>
            {t('compare.prevPage')}
          </button>
          <button class="vx-button" disabled={page >= count} onClick={() => setPage(Math.min(count, page + 1))}>
            {t('compare.nextPage')}
          </button>
        </div>
      )}
      <div
        ref={container}
        class="vx-compare-stage"
        style={{ height: size ? `${size.h}px` : undefined }}
        onPointerDown={(e) => {
          dragging.current = true;
          (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
          follow(e);
        }}
        onPointerMove={(e) => dragging.current && follow(e)}
        onPointerUp={() => (dragging.current = false)}
        onPointerCancel={() => (dragging.current = false)}
      >
        <canvas ref={baseCanvas} class="vx-compare-canvas" data-testid="compare-after" />
        <canvas
          ref={overCanvas}
          class="vx-compare-canvas"
          data-testid="compare-before"
          style={{ clipPath: `inset(0 ${100 - percent}% 0 0)` }}
        />
        <div class="vx-compare-line" style={{ left: `${percent}%` }}>
          <div class="vx-compare-knob" />
        </div>
      </div>
    </div>
  );
}

export function CompareDialog({ beforePath, afterPath, onClose }: { beforePath: string; afterPath: string; onClose(): void }) {
  const t = useTranslation();
  const closeRef = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    closeRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div class="vx-modal-backdrop vx-compare-backdrop" onClick={onClose}>
      <div role="dialog" aria-modal="true" aria-label={t('compare.title')} class="vx-modal vx-compare-dialog" data-testid="compare-dialog" onClick={(e) => e.stopPropagation()}>
        <div class="vx-compare-head">
          <h2>{t('compare.title')}</h2>
          <button ref={closeRef} class="vx-button" onClick={onClose}>
            {t('compare.close')}
          </button>
        </div>
        <BeforeAfterSlider beforePath={beforePath} afterPath={afterPath} firstPage={1} />
      </div>
    </div>
  );
}
