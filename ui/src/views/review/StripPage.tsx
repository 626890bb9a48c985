// A page above or below the edited one in the strip: drawn once it comes near the visible
// part of the scroll area, with its boxes in the light style and no handles. It becomes
// the edited page when half of it (or half the view) is visible.
import { useEffect, useRef, useState } from 'preact/hooks';
import { isCancelled, type PdfDocument } from './pdf';
import type { Suggestion } from './reviewStore';
import { boxAppearance } from './boxAppearance';
import { interpolate, useTranslation } from '../../i18n';

const PRELOAD_PX = 600;
const PLACEHOLDER_RATIO = 842 / 595;

export function StripPage({
  pdf,
  page,
  zoom,
  width,
  boxes,
  preview,
  scrollRoot,
  onBecomeCurrent,
}: {
  pdf: PdfDocument;
  page: number;
  zoom: number;
  width: number;
  boxes: Suggestion[];
  preview: boolean;
  scrollRoot: HTMLElement | null;
  onBecomeCurrent: (page: number) => void;
}) {
  const t = useTranslation();
  const host = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [near, setNear] = useState(page <= 2);
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const becomeCurrent = useRef(onBecomeCurrent);
  becomeCurrent.current = onBecomeCurrent;

  useEffect(() => {
    const el = host.current;
    if (!el || !scrollRoot || typeof IntersectionObserver === 'undefined') return;
    const preload = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), {
      root: scrollRoot,
      rootMargin: `${PRELOAD_PX}px 0px`,
    });
    const visible = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const rootHeight = e.rootBounds?.height ?? scrollRoot.clientHeight;
          if (e.intersectionRatio >= 0.5 || (rootHeight > 0 && e.intersectionRect.height >= rootHeight / 2)) becomeCurrent.current(page);
        }
      },
      { root: scrollRoot, threshold: [0, 0.25, 0.5, 0.75, 1] },
    );
    preload.observe(el);
    visible.observe(el);
    return () => {
      preload.disconnect();
      visible.disconnect();
    };
  }, [scrollRoot, page]);

  useEffect(() => {
    if (!near) return;
    let alive = true;
    let task: { cancel(): void; promise: Promise<void> } | null = null;
    const draw = async (retry: boolean): Promise<void> => {
      try {
        const p = await pdf.getPage(page);
        if (!alive || !canvas.current) return;
        const ratio = Math.min(2, window.devicePixelRatio || 1);
        const vp = p.getViewport({ scale: zoom * ratio });
        const c = canvas.current;
        c.width = Math.floor(vp.width);
        c.height = Math.floor(vp.height);
        c.style.width = `${Math.floor(vp.width / ratio)}px`;
        c.style.height = `${Math.floor(vp.height / ratio)}px`;
        const ctx = c.getContext('2d');
        if (!ctx) return;
        task = p.render({ canvasContext: ctx, viewport: vp });
        await task.promise;
        if (alive) setSize({ w: vp.width / ratio, h: vp.height / ratio });
      } catch (e) {
        if (!alive || isCancelled(e)) return;
        if (retry) {
          console.warn(`[pdf] strip page ${page} render failed, retrying once`);
          await draw(false);
        }
      }
    };
    void draw(true);
    return () => {
      alive = false;
      task?.cancel();
    };
  }, [near, pdf, page, zoom]);

  const w = size?.w ?? width;
  const h = size?.h ?? width * PLACEHOLDER_RATIO;
  return (
    <div class="vx-strip-page" data-testid="strip-page" data-page={page} ref={host} style={{ margin: '16px auto', width: `${w}px` }}>
      <div class="vx-muted vx-strip-label">{interpolate(t('pdf.pageLabel'), { n: page })}</div>
      <div style={{ position: 'relative', width: `${w}px`, height: `${h}px`, background: '#fff' }}>
        <canvas ref={canvas} style={{ position: 'absolute', left: 0, top: 0 }} />
        {size &&
          boxes.map((s) => {
            const look = boxAppearance(s.status, preview);
            if (!look) return null;
            return (
              <div
                key={s.id}
                data-testid="strip-box"
                data-status={s.status}
                style={{
                  position: 'absolute',
                  boxSizing: 'border-box',
                  pointerEvents: 'none',
                  left: `${s.bboxX * zoom}px`,
                  top: `${s.bboxY * zoom}px`,
                  width: `${s.bboxWidth * zoom}px`,
                  height: `${s.bboxHeight * zoom}px`,
                  ...look,
                }}
              />
            );
          })}
      </div>
    </div>
  );
}
