// The page editor: renders the current page with pdf.js and lays the review boxes over
// it; boxes are moved, resized and drawn here. A drag changes only the overlay until the
// pointer is released, so the store (and with it the database) is written once per gesture.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { interpolate, useCountText, useLanguageStore, useTranslation } from '../../i18n';
import { toast } from '../../app/toasts';
import { textCoveredBy, textUnderRect } from '../../lib/geometry';
import { useSettingsStore } from '../../lib/settings';
import { useReviewStore, typeLabel, type Suggestion } from './reviewStore';
import { isCancelled, isPasswordError, openPdf, type PdfDocument } from './pdf';
import { askPassword, knownPassword, rememberPassword } from '../../lib/passwords';
import { pushUndo, transformBoxes, type DragMode, type Rect, type UndoEntry } from './transform';
import { boxesInBand, editorKeyCommand, nextOpenPage, nextRiskyPage, riskyPages } from './editorKeys';
import { StripPage } from './StripPage';
import { boxAppearance, boxRing } from './boxAppearance';
import { panelText } from './export/panelTexts';
import { clearOf } from '../../lib/clearOf';

const ZOOM_MIN = 0.5;
const ZOOM_MAX = 3;
const ZOOM_STEP = 0.25;
const FIT_MARGIN = 32;
const MIN_DRAWN_PX = 6;
const MIN_BAND_PX = 3;
const STRIP_MAX_PAGES = 60;
const SCROLL_SLACK_PX = 40;
const STRIP_SETTLE_MS = 400;
const HIGHLIGHT_MS = 1800;
const KEY_BOX_MS = 3000;
const SELECTION_BAR_GAP = 4;

const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));
const rectOf = (s: Suggestion): Rect => ({ x: s.bboxX, y: s.bboxY, width: s.bboxWidth, height: s.bboxHeight });

interface Drag {
  mode: DragMode;
  ids: string[];
  startX: number;
  startY: number;
  dx: number;
  dy: number;
}

interface Draft {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

interface Band extends Draft {
  additive: boolean;
}

export function PageEditor({
  path,
  password,
  currentPage,
  setCurrentPage,
  onToggleHelp,
}: {
  path: string;
  password: string | null;
  currentPage: number;
  setCurrentPage: (n: number) => void;
  onToggleHelp?: () => void;
}) {
  const t = useTranslation();
  const tn = useCountText();
  const suggestions = useReviewStore((s) => s.suggestions);
  const focusedId = useReviewStore((s) => s.focusedId);
  const selectedIds = useReviewStore((s) => s.selectedIds);
  const previewMode = useReviewStore((s) => s.previewMode);
  const focusSync = useReviewStore((s) => s.focusSync);
  const parseResult = useReviewStore((s) => s.parseResult);
  const exportMode = useSettingsStore((s) => s.settings.defaultExportMode);
  const simple = useSettingsStore((s) => s.settings.uiMode === 'simple');
  const lang = useLanguageStore((s) => s.lang);
  const [highlightedId, setHighlightedId] = useState<string | null>(null);
  const [pdf, setPdf] = useState<PdfDocument | null>(null);
  const [failed, setFailed] = useState<false | 'damaged' | 'other'>(false);
  const [pageSize, setPageSize] = useState<{ w: number; h: number } | null>(null);
  const [zoom, setZoom] = useState(1);
  const [userZoomed, setUserZoomed] = useState(false);
  const [rendering, setRendering] = useState(false);
  // The page whose image is on the canvas; boxes wait for it so that none floats over
  // an empty page while the document opens or a page is drawn the first time.
  const [drawnPage, setDrawnPage] = useState<number | null>(null);
  const [drawMode, setDrawMode] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [band, setBandState] = useState<Band | null>(null);
  // A quick click ends before the band's first render; the pointer handlers read the ref.
  const bandRef = useRef<Band | null>(null);
  const setBand = (b: Band | null | ((old: Band | null) => Band | null)) => {
    bandRef.current = typeof b === 'function' ? b(bandRef.current) : b;
    setBandState(bandRef.current);
  };
  const [undo, setUndo] = useState<UndoEntry[]>([]);
  const [redo, setRedo] = useState<UndoEntry[]>([]);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const pageRef = useRef<HTMLDivElement>(null);
  const frame = useRef<number | null>(null);
  const total = pdf?.numPages ?? 0;

  useEffect(() => {
    let alive = true;
    let opened: PdfDocument | null = null;
    setPdf(null);
    setFailed(false);
    setDrawnPage(null);
    // A password typed earlier in this session (library, second launch) is the store's
    // too, so that the export opens the file as well.
    const known = password === null ? knownPassword(path) : null;
    if (known !== null) {
      useReviewStore.getState().setPassword(known);
      return;
    }
    openPdf(path, password).then(
      (d) => {
        opened = d;
        if (alive) setPdf(d);
        else void d.destroy();
      },
      (e) => {
        if (!alive) return;
        const asked = isPasswordError(e);
        if (asked === null) {
          console.error('[pdf] open failed', e);
          // The viewer's word for a file whose structure it cannot rebuild.
          setFailed((e as { name?: unknown } | null)?.name === 'InvalidPDFException' ? 'damaged' : 'other');
          return;
        }
        // Opened from the store or a second launch the document has no password of this
        // session yet: ask here instead of showing an empty page.
        void askPassword(path, asked === 'wrong').then((pw) => {
          if (!alive) return;
          if (pw === null) {
            setFailed('other');
            return;
          }
          rememberPassword(path, pw);
          useReviewStore.getState().setPassword(pw);
        });
      },
    );
    return () => {
      alive = false;
      if (opened) void opened.destroy();
    };
  }, [path, password]);

  // Undo history, drags and the selection belong to one page.
  useEffect(() => {
    setUndo([]);
    setRedo([]);
    setDrag(null);
    setDraft(null);
    setBand(null);
    useReviewStore.getState().clearSelection();
  }, [currentPage]);

  useEffect(() => {
    if (!pdf) return;
    let alive = true;
    void pdf.getPage(currentPage).then((page) => {
      if (!alive) return;
      const vp = page.getViewport({ scale: 1 });
      setPageSize({ w: vp.width, h: vp.height });
      if (!userZoomed && scrollRef.current) setZoom(clampZoom((scrollRef.current.clientWidth - FIT_MARGIN) / vp.width));
    });
    return () => {
      alive = false;
    };
  }, [pdf, currentPage, userZoomed]);

  useEffect(() => {
    if (!pdf || !pageSize) return;
    let task: { cancel(): void; promise: Promise<void> } | null = null;
    let alive = true;
    setRendering(true);
    void pdf.getPage(currentPage).then((page) => {
      if (!alive || !canvasRef.current) return;
      const ratio = Math.min(2, window.devicePixelRatio || 1);
      const vp = page.getViewport({ scale: zoom * ratio });
      const canvas = canvasRef.current;
      canvas.width = Math.floor(vp.width);
      canvas.height = Math.floor(vp.height);
      canvas.style.width = `${vp.width / ratio}px`;
      canvas.style.height = `${vp.height / ratio}px`;
      const ctx = canvas.getContext('2d');
      if (!ctx) return;
      task = page.render({ canvasContext: ctx, viewport: vp });
      task.promise.then(
        () => {
          if (!alive) return;
          setRendering(false);
          setDrawnPage(currentPage);
        },
        (e) => {
          if (!isCancelled(e)) console.error('Render error:', e);
          if (alive) setRendering(false);
        },
      );
    });
    return () => {
      alive = false;
      task?.cancel();
    };
  }, [pdf, pageSize, currentPage, zoom]);

  const pageBoxes = useMemo(
    () => (drawnPage === currentPage ? suggestions.filter((s) => s.pageNumber === currentPage) : []),
    [suggestions, currentPage, drawnPage],
  );
  const residualMarks = useReviewStore((s) => s.residualMarks);
  const pageMarks = drawnPage === currentPage ? residualMarks.filter((m) => m.pageNumber === currentPage) : [];

  // Preview positions of the boxes being dragged.
  const dragged = useMemo(() => {
    if (!drag) return new Map<string, Rect>();
    const boxes = drag.ids.map((id) => pageBoxes.find((s) => s.id === id)).filter((s): s is Suggestion => !!s);
    const moved = transformBoxes(boxes.map(rectOf), drag.mode, drag.dx / zoom, drag.dy / zoom);
    return new Map(boxes.map((b, i) => [b.id, moved[i]!]));
  }, [drag, pageBoxes, zoom]);

  const applyGeometry = (entries: Record<string, Rect>) => {
    const map: Record<string, Partial<Suggestion>> = {};
    const all = useReviewStore.getState().suggestions;
    for (const [id, r] of Object.entries(entries)) {
      map[id] = { bboxX: r.x, bboxY: r.y, bboxWidth: r.width, bboxHeight: r.height };
      const page = all.find((s) => s.id === id)?.pageNumber ?? currentPage;
      const words = parseResult?.pages?.find((p) => p.pageNumber === page)?.items ?? [];
      const text = textCoveredBy(words, page, r);
      if (text !== null) map[id]!.detectedText = text;
    }
    useReviewStore.getState().updateBboxes(map);
  };

  const commitBoxes = (ids: string[], next: Rect[]) => {
    const before: Record<string, Rect> = {};
    const after: Record<string, Rect> = {};
    ids.forEach((id, i) => {
      const s = pageBoxes.find((b) => b.id === id);
      const n = next[i];
      if (!s || !n) return;
      const r = { x: Math.round(n.x), y: Math.round(n.y), width: Math.round(n.width), height: Math.round(n.height) };
      const old = rectOf(s);
      if (r.x === old.x && r.y === old.y && r.width === old.width && r.height === old.height) return;
      before[id] = old;
      after[id] = r;
    });
    if (Object.keys(after).length === 0) return;
    setUndo((u) => pushUndo(u, { before, after }));
    setRedo([]);
    applyGeometry(after);
  };

  const doUndo = () => {
    const e = undo[undo.length - 1];
    if (!e) return;
    setUndo(undo.slice(0, -1));
    setRedo([...redo, e]);
    if (e.created) useReviewStore.getState().removeSuggestion(e.created.id);
    else applyGeometry(e.before);
  };
  const doRedo = () => {
    const e = redo[redo.length - 1];
    if (!e) return;
    setRedo(redo.slice(0, -1));
    setUndo(pushUndo(undo, e));
    if (e.created) {
      const back = e.created;
      const store = useReviewStore.getState();
      if (!store.suggestions.some((s) => s.id === back.id)) store.restoreManual(back);
      store.setSelected(new Set([back.id]));
      store.setFocused(back.id);
    } else applyGeometry(e.after);
  };

  const changeZoom = (d: number) => {
    setUserZoomed(true);
    setZoom((z) => clampZoom(z + d));
  };

  const startBoxDrag = (e: PointerEvent, s: Suggestion, mode: DragMode) => {
    if (s.status === 'rejected' || previewMode) return;
    // In draw mode a press on the page draws, also over a box; only the box in hand (the
    // one that shows its handles) is moved or resized, as it is outside draw mode.
    if (drawMode && !(s.id === focusedId && selectedIds.has(s.id))) return;
    e.stopPropagation();
    const store = useReviewStore.getState();
    if (mode === 'move' && (e.ctrlKey || e.metaKey)) {
      store.toggleSelected(s.id);
      return;
    }
    store.setFocused(s.id);
    let ids: string[];
    if (store.selectedIds.has(s.id)) ids = [...store.selectedIds];
    else {
      ids = [s.id];
      store.setSelected(new Set(ids));
    }
    ids = ids.filter((id) => pageBoxes.some((b) => b.id === id && b.status !== 'rejected'));
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    setDrag({ mode, ids, startX: e.clientX, startY: e.clientY, dx: 0, dy: 0 });
  };

  const pagePoint = (e: PointerEvent) => {
    const r = pageRef.current!.getBoundingClientRect();
    return {
      x: Math.min(r.width, Math.max(0, e.clientX - r.left)),
      y: Math.min(r.height, Math.max(0, e.clientY - r.top)),
    };
  };

  const onPagePointerDown = (e: PointerEvent) => {
    if (!pageRef.current) return;
    pageRef.current.setPointerCapture?.(e.pointerId);
    const p = pagePoint(e);
    if (!drawMode) {
      if (previewMode) return;
      // A band from here selects the open boxes it overlaps; Ctrl adds to the selection.
      setBand({ x0: p.x, y0: p.y, x1: p.x, y1: p.y, additive: e.ctrlKey || e.metaKey });
      return;
    }
    setDraft({ x0: p.x, y0: p.y, x1: p.x, y1: p.y });
  };

  const finishBand = (b: Band) => {
    const store = useReviewStore.getState();
    const rect = { x: Math.min(b.x0, b.x1), y: Math.min(b.y0, b.y1), width: Math.abs(b.x1 - b.x0), height: Math.abs(b.y1 - b.y0) };
    if (rect.width < MIN_BAND_PX || rect.height < MIN_BAND_PX) {
      if (!b.additive) store.clearSelection();
      return;
    }
    const hit = boxesInBand(pageBoxes, rect, zoom);
    const next = b.additive ? new Set([...store.selectedIds, ...hit]) : new Set(hit);
    store.setSelected(next);
    if (hit[0]) store.setFocused(hit[0]);
  };

  const onPointerMove = (e: PointerEvent) => {
    const band = bandRef.current;
    if (!drag && !draft && !band) return;
    const cx = e.clientX;
    const cy = e.clientY;
    const p = draft || band ? pagePoint(e) : null;
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      if (drag) setDrag((d) => (d ? { ...d, dx: cx - d.startX, dy: cy - d.startY } : d));
      if (p && draft) setDraft((d) => (d ? { ...d, x1: p.x, y1: p.y } : d));
      if (p && band) setBand((b) => (b ? { ...b, x1: p.x, y1: p.y } : b));
    });
  };

  const createFromDraft = (d: Draft): string | null => {
    const left = Math.min(d.x0, d.x1);
    const top = Math.min(d.y0, d.y1);
    const w = Math.abs(d.x1 - d.x0);
    const h = Math.abs(d.y1 - d.y0);
    if (w < MIN_DRAWN_PX || h < MIN_DRAWN_PX) {
      if (w >= 2 || h >= 2) toast({ kind: 'info', title: t('pdf.drawTooSmall'), durationMs: 2500 });
      return null;
    }
    const box = { x: Math.round(left / zoom), y: Math.round(top / zoom), width: Math.round(w / zoom), height: Math.round(h / zoom) };
    const words = parseResult?.pages?.find((p) => p.pageNumber === currentPage)?.items ?? [];
    const text = parseResult ? textUnderRect(words, currentPage, box) : null;
    const s: Suggestion = {
      id: crypto.randomUUID(),
      sensitivityType: 'other',
      detectedText: text,
      confidence: 100,
      pageNumber: currentPage,
      bboxX: box.x,
      bboxY: box.y,
      bboxWidth: box.width,
      bboxHeight: box.height,
      status: 'manual',
      source: 'manual',
      bboxDegraded: false,
    };
    const store = useReviewStore.getState();
    store.addManual(s);
    store.setSelected(new Set([s.id]));
    store.setFocused(s.id);
    setUndo((u) => pushUndo(u, { before: {}, after: { [s.id]: box }, created: s }));
    setRedo([]);
    const trimmed = text?.trim() ?? '';
    if (trimmed !== '')
      toast({
        kind: 'info',
        title: interpolate(t('pdf.redactAllPrompt'), { value: trimmed }),
        durationMs: 10000,
        action: { label: t('pdf.redactAllAction'), onClick: () => void useReviewStore.getState().findAndRedact(trimmed, 'document') },
      });
    return s.id;
  };

  // Enter or Space on the page in draw mode: a box in the middle of the page, for those who
  // cannot drag; the arrow keys then place it.
  const drawFromKeyboard = (e: KeyboardEvent) => {
    if (!drawMode || e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ') || !pageSize) return;
    e.preventDefault();
    e.stopPropagation();
    const pw = pageSize.w * zoom;
    const ph = pageSize.h * zoom;
    const w = Math.max(60, Math.min(144 * zoom, pw * 0.4));
    const h = Math.max(24, Math.min(28 * zoom, ph * 0.12));
    const x0 = (pw - w) / 2;
    const y0 = (ph - h) / 2;
    const id = createFromDraft({ x0, y0, x1: x0 + w, y1: y0 + h });
    if (id === null) return;
    toast({ kind: 'info', title: t('pdf.keyboardBoxCreated'), durationMs: KEY_BOX_MS });
    setTimeout(() => pageRef.current?.querySelector<HTMLElement>(`[data-id="${id}"]`)?.focus(), 0);
  };

  // Draw mode asked for from outside the editor (the export's rescue); the caller turns
  // to the page.
  const drawRequest = useReviewStore((s) => s.drawRequest);
  useEffect(() => {
    if (drawRequest === null) return;
    useReviewStore.getState().requestDraw(null);
    setDrawMode(true);
    setTimeout(() => pageRef.current?.focus(), 0);
  }, [drawRequest]);

  // Entering draw mode hands the keyboard to the page, so that Enter draws at once.
  const toggleDraw = () =>
    setDrawMode((m) => {
      if (!m) setTimeout(() => pageRef.current?.focus(), 0);
      return !m;
    });

  // Arrow keys on a box: move, or with Shift resize from the se corner; Ctrl takes 10 units.
  const nudge = (e: KeyboardEvent, s: Suggestion) => {
    const dirs: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    const d = dirs[e.key];
    if (!d) {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        e.stopPropagation();
        useReviewStore.getState().setSelected(new Set([s.id]));
        useReviewStore.getState().setFocused(s.id);
      }
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    const step = e.ctrlKey || e.metaKey ? 10 : 1;
    const store = useReviewStore.getState();
    const ids = (store.selectedIds.has(s.id) ? [...store.selectedIds] : [s.id]).filter((id) =>
      pageBoxes.some((b) => b.id === id && b.status !== 'rejected'),
    );
    const boxes = ids.map((id) => pageBoxes.find((b) => b.id === id)!);
    const next = transformBoxes(boxes.map(rectOf), e.shiftKey ? 'se' : 'move', d[0] * step, d[1] * step);
    commitBoxes(ids, next);
    store.setSelected(new Set(ids));
    store.setFocused(s.id);
    // The box stays in sight while the keys move it past the edge of the page area.
    const el = e.currentTarget as HTMLElement;
    requestAnimationFrame(() => el.scrollIntoView?.({ block: 'nearest', inline: 'nearest' }));
  };

  const fitPage = () => {
    if (!pageSize || !scrollRef.current) return;
    const el = scrollRef.current;
    setUserZoomed(true);
    setZoom(clampZoom(Math.min((el.clientWidth - FIT_MARGIN) / pageSize.w, (el.clientHeight - FIT_MARGIN) / pageSize.h)));
  };

  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      setUserZoomed(true);
      setZoom((z) => clampZoom(z + (e.deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP)));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [pdf]);

  const onPointerUp = (e: PointerEvent) => {
    if (frame.current !== null) {
      cancelAnimationFrame(frame.current);
      frame.current = null;
    }
    if (drag) {
      const boxes = drag.ids.map((id) => pageBoxes.find((s) => s.id === id)).filter((s): s is Suggestion => !!s);
      const dx = e.clientX - drag.startX;
      const dy = e.clientY - drag.startY;
      const next = transformBoxes(boxes.map(rectOf), drag.mode, dx / zoom, dy / zoom);
      setDrag(null);
      // A click that did not move is no change, also for a box whose numbers are not yet
      // whole (detected boxes): rounding them alone would record an undo step.
      if (dx !== 0 || dy !== 0)
        commitBoxes(
          boxes.map((b) => b.id),
          next,
        );
    }
    if (draft && pageRef.current) {
      const p = pagePoint(e);
      const d = { ...draft, x1: p.x, y1: p.y };
      setDraft(null);
      createFromDraft(d);
    }
    const band = bandRef.current;
    if (band && pageRef.current) {
      const p = pagePoint(e);
      const b = { ...band, x1: p.x, y1: p.y };
      setBand(null);
      finishBand(b);
    }
  };

  const onPointerCancel = () => {
    setDrag(null);
    setDraft(null);
    if (bandRef.current && !bandRef.current.additive) useReviewStore.getState().clearSelection();
    setBand(null);
  };

  // Focus follow: a focus set elsewhere (the suggestion list, keys) turns to its page.
  useEffect(() => {
    if (!focusedId || !focusSync) return;
    const s = useReviewStore.getState().suggestions.find((x) => x.id === focusedId);
    if (s && s.pageNumber !== currentPage) {
      navigated.current = true;
      navigatedAt.current = performance.now();
      setCurrentPage(s.pageNumber);
    }
  }, [focusedId, focusSync]);

  useEffect(() => {
    if (!focusedId) return;
    setHighlightedId(focusedId);
    const timer = setTimeout(() => setHighlightedId(null), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [focusedId]);

  const risky = useMemo(() => riskyPages(suggestions), [suggestions]);
  // Page changes by buttons, keys and focus bring the edited page into view; a change
  // that scrolling itself made does not.
  const navigated = useRef(false);
  // Visibility reports of the strip that were measured before a navigation's scroll must
  // not turn the page back.
  const navigatedAt = useRef(0);
  const navigateTo = (n: number) => {
    if (n < 1 || n > total || n === currentPage) return;
    navigated.current = true;
    navigatedAt.current = performance.now();
    setCurrentPage(n);
  };
  const goNextReview = () => {
    const n = nextRiskyPage(risky, currentPage);
    if (n !== null) navigateTo(n);
  };

  const strip = total >= 2 && total <= STRIP_MAX_PAGES;
  useEffect(() => {
    if (!navigated.current) return;
    navigated.current = false;
    const el = pageRef.current;
    const area = scrollRef.current;
    if (!el || !area) return;
    const r = el.getBoundingClientRect();
    const a = area.getBoundingClientRect();
    if (r.top < a.top - SCROLL_SLACK_PX || r.bottom > a.bottom + SCROLL_SLACK_PX) el.scrollIntoView({ block: 'start' });
  }, [currentPage]);
  const stripPages = (from: number, to: number) => {
    if (!strip || !pdf) return null;
    const out = [];
    for (let n = from; n <= to; n++)
      out.push(
        <StripPage
          key={n}
          pdf={pdf}
          page={n}
          zoom={zoom}
          width={(pageSize?.w ?? 595) * zoom}
          boxes={suggestions.filter((x) => x.pageNumber === n)}
          preview={previewMode}
          scrollRoot={scrollRef.current}
          onBecomeCurrent={(page) => {
            if (page !== currentPageRef.current && !navigated.current && performance.now() - navigatedAt.current > STRIP_SETTLE_MS)
              setCurrentPage(page);
          }}
        />,
      );
    return out;
  };
  const currentPageRef = useRef(currentPage);
  currentPageRef.current = currentPage;

  // The editor's keys act with the focus anywhere in the window; the panel, dialogs and
  // fields have their own.
  const keyState = useRef({ currentPage, total, drawMode, previewMode, focusedId, suggestions, onToggleHelp });
  keyState.current = { currentPage, total, drawMode, previewMode, focusedId, suggestions, onToggleHelp };
  const keyActions = useRef<Record<string, () => void>>({});
  keyActions.current = { doUndo, doRedo, fitPage: () => fitPage(), goNextReview, toggleDraw };
  const goPage = useRef(navigateTo);
  goPage.current = navigateTo;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const k = keyState.current;
      const el = e.target as HTMLElement | null;
      const focused = k.focusedId ? k.suggestions.find((x) => x.id === k.focusedId) : undefined;
      const cmd = editorKeyCommand(e, {
        page: k.currentPage,
        total: k.total,
        drawMode: k.drawMode,
        focusedIsManual: focused?.source === 'manual',
      });
      if (cmd.kind === 'none') return;
      if (cmd.kind !== 'toggleHelp' && el && typeof el.closest === 'function' && el.closest('[role="dialog"],[role="alertdialog"]')) return;
      if (cmd.kind !== 'clearFocus' && cmd.kind !== 'leaveDraw') e.preventDefault();
      const store = useReviewStore.getState();
      switch (cmd.kind) {
        case 'undo':
          return keyActions.current.doUndo!();
        case 'redo':
          return keyActions.current.doRedo!();
        case 'leaveDraw':
          return setDrawMode(false);
        case 'clearFocus':
          return store.setFocused(null);
        case 'page':
          return goPage.current(cmd.page);
        case 'zoomIn':
          return changeZoom(ZOOM_STEP);
        case 'zoomOut':
          return changeZoom(-ZOOM_STEP);
        case 'zoomReset':
          return setUserZoomed(false);
        case 'fitPage':
          return keyActions.current.fitPage!();
        case 'toggleDraw':
          return keyActions.current.toggleDraw!();
        case 'togglePreview':
          return store.setPreviewMode(!k.previewMode);
        case 'nextOpen': {
          const n = nextOpenPage(k.suggestions, k.currentPage);
          if (n !== null) goPage.current(n);
          return;
        }
        case 'nextReview':
          return keyActions.current.goNextReview!();
        case 'focusFind':
          document.getElementById('vx-find-input')?.focus();
          return;
        case 'toggleHelp':
          k.onToggleHelp?.();
          return;
        case 'deleteFocused':
          if (focused) {
            store.removeSuggestion(focused.id);
            store.setFocused(null);
          }
          return;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // The selection bar floats over the top of the page area, so that selecting a box does
  // not push the page down; it moves to the foot of the area when it would cover the
  // selected boxes there.
  const toolbarRef = useRef<HTMLDivElement>(null);
  const selectionBarRef = useRef<HTMLSpanElement>(null);
  const [selectionBarTop, setSelectionBarTop] = useState<number | null>(null);
  const selectionShown = suggestions.some((s) => selectedIds.has(s.id));
  useLayoutEffect(() => {
    const area = scrollRef.current;
    if (!selectionShown || !area) return;
    const place = () => {
      const tb = toolbarRef.current;
      const bar = selectionBarRef.current;
      if (!tb || !bar) return;
      const t = tb.getBoundingClientRect();
      const a = area.getBoundingClientRect();
      const h = bar.offsetHeight;
      const span = (y: number) => ({ top: y, bottom: y + h, left: a.left, right: a.right });
      const atTop = t.bottom + SELECTION_BAR_GAP;
      const atFoot = a.bottom - h - SELECTION_BAR_GAP;
      const held = [...(pageRef.current?.querySelectorAll('.vx-box-selected') ?? [])].map((b) => b.getBoundingClientRect());
      const y = clearOf(held, 'top', span(atTop), 'foot', atFoot > atTop ? span(atFoot) : null) === 'top' ? atTop : atFoot;
      setSelectionBarTop(Math.round(y - t.top));
    };
    place();
    area.addEventListener('scroll', place);
    window.addEventListener('resize', place);
    return () => {
      area.removeEventListener('scroll', place);
      window.removeEventListener('resize', place);
    };
  }, [selectionShown, selectedIds, suggestions, zoom, drag]);

  if (failed)
    return (
      <div class="vx-editor vx-editor-failed" data-testid="pdf-failed" role="alert">
        {t(failed === 'damaged' ? 'pdf.loadErrorDamaged' : 'pdf.loadError')}
      </div>
    );

  const selected = suggestions.filter((s) => selectedIds.has(s.id));

  return (
    <div class="vx-editor">
      <div class="vx-toolbar" role="toolbar" ref={toolbarRef}>
        {simple && (
          <span class="vx-badge vx-mode-badge" data-testid="export-mode-badge" title={panelText(lang, 'anonymizeTitle')}>
            {exportMode === 'anonymize' ? t('settings.exportAnonymize') : t('settings.exportBlackout')}
          </span>
        )}
        <button class="vx-button" title={`${t('pdf.prevPage')} (←)`} disabled={currentPage <= 1} onClick={() => navigateTo(currentPage - 1)}>
          ‹
        </button>
        <span data-testid="page-indicator">
          {currentPage} / {total}
        </span>
        <button class="vx-button" title={`${t('pdf.nextPage')} (→)`} disabled={currentPage >= total} onClick={() => navigateTo(currentPage + 1)}>
          ›
        </button>
        <button class="vx-button" title={`${t('pdf.zoomOut')} (−)`} data-testid="zoom-out" onClick={() => changeZoom(-ZOOM_STEP)}>
          −
        </button>
        <span data-testid="zoom-value">{Math.round(zoom * 100)}%</span>
        <button class="vx-button" title={`${t('pdf.zoomIn')} (+)`} data-testid="zoom-in" onClick={() => changeZoom(ZOOM_STEP)}>
          +
        </button>
        <button class="vx-button" title={t('pdf.undoTitle')} data-testid="undo" disabled={undo.length === 0} onClick={doUndo}>
          {t('pdf.undo')}
        </button>
        <button class="vx-button" title={t('pdf.redoTitle')} data-testid="redo" disabled={redo.length === 0} onClick={doRedo}>
          {t('pdf.redo')}
        </button>
        {exportMode === 'blackout' && (
          <button
            class={drawMode ? 'vx-button vx-active' : 'vx-button'}
            aria-pressed={drawMode}
            data-testid="draw-toggle"
            title={`${t('pdf.manualDrawTitle')} (D)`}
            onClick={toggleDraw}
          >
            {t('pdf.manual')}
          </button>
        )}
        <button
          class={previewMode ? 'vx-button vx-active' : 'vx-button'}
          aria-pressed={previewMode}
          title={t('pdf.previewTitle')}
          onClick={() => useReviewStore.getState().setPreviewMode(!previewMode)}
        >
          {t('pdf.preview')}
        </button>
        {risky.length > 0 && (
          <button
            class="vx-button"
            data-testid="review-next-page"
            title={t('pdf.reviewNextTitle')}
            onClick={goNextReview}
          >
            {t('pdf.reviewNext')} <span class="vx-badge" data-testid="review-next-count">{risky.length}</span>
          </button>
        )}
        {selected.length > 0 && (
          <span
            class="vx-selection-bar"
            role="group"
            aria-label={t('pdf.selectionActions')}
            data-testid="selection-bar"
            ref={selectionBarRef}
            style={{ top: selectionBarTop === null ? undefined : `${selectionBarTop}px` }}
          >
            {tn('pdf.selectedBoxes', selected.length)}
            <button
              class="vx-button"
              onClick={() => {
                useReviewStore.getState().batchStatus([...selectedIds], 'accepted');
                useReviewStore.getState().clearSelection();
              }}
            >
              {t('suggest.accept')}
            </button>
            <button
              class="vx-button"
              onClick={() => {
                useReviewStore.getState().batchStatus([...selectedIds], 'rejected');
                useReviewStore.getState().clearSelection();
              }}
            >
              {t('suggest.reject')}
            </button>
            <button
              class="vx-button"
              disabled={!selected.some((s) => s.source === 'manual')}
              onClick={() => {
                useReviewStore.getState().removeSuggestions(selected.filter((s) => s.source === 'manual').map((s) => s.id));
                useReviewStore.getState().clearSelection();
              }}
            >
              {t('pdf.deleteSelectedManual')}
            </button>
            <button class="vx-button" onClick={() => useReviewStore.getState().clearSelection()}>
              {t('pdf.clearSelection')}
            </button>
          </span>
        )}
      </div>
      <div class="vx-page-scroll" ref={scrollRef} style={{ overflow: 'auto', flex: 1 }} data-strip={strip ? 'true' : 'false'}>
        {stripPages(1, currentPage - 1)}
        <div
          ref={pageRef}
          class="vx-page"
          tabIndex={0}
          aria-label={t('pdf.pageEditorLabel')}
          aria-describedby="vx-page-hint"
          aria-keyshortcuts="d v n f Enter"
          onKeyDown={drawFromKeyboard}
          data-testid="pdf-page"
          data-zoom={zoom}
          data-drawn={drawnPage === currentPage ? 'true' : 'false'}
          style={{
            position: 'relative',
            margin: '16px auto',
            width: pageSize ? `${pageSize.w * zoom}px` : undefined,
            height: pageSize ? `${pageSize.h * zoom}px` : undefined,
            cursor: drawMode ? 'crosshair' : undefined,
            userSelect: drag ? 'none' : undefined,
            touchAction: 'none',
          }}
          onPointerDown={onPagePointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerCancel}
        >
          <canvas ref={canvasRef} data-testid="pdf-canvas" style={{ position: 'absolute', left: 0, top: 0 }} />
          <span id="vx-page-hint" class="vx-sr-only">
            {t('pdf.pageEditorHint')} {t('pdf.kbdLegend')}
          </span>
          <span class="vx-sr-only" role="status" data-testid="draw-mode-hint">
            {drawMode ? t('pdf.drawModeHint') : t('pdf.selectModeHint')}
          </span>
          {!pdf && (
            <span class="vx-muted vx-page-loading" role="status">
              {t('pdf.loading')}
            </span>
          )}
          {rendering && (
            <span class="vx-sr-only" role="status">
              {t('pdf.rendering')}
            </span>
          )}
          {pageBoxes.map((s) => {
            const look = s.status === 'rejected' ? null : boxAppearance(s.status, previewMode);
            if (!look) return null;
            const r = dragged.get(s.id) ?? rectOf(s);
            const label = typeLabel(s.sensitivityType);
            const focused = s.id === focusedId;
            const isSelected = selectedIds.has(s.id);
            const highlighted = !previewMode && s.id === highlightedId;
            const ring = previewMode ? {} : boxRing({ focused, highlighted, selected: isSelected });
            const degraded = s.bboxDegraded ? ` · ${t('pdf.positionImprecise')}` : '';
            return (
              <div
                key={s.id}
                class={`vx-box vx-box-${s.status}${focused ? ' vx-box-focused' : ''}${isSelected ? ' vx-box-selected' : ''}${highlighted ? ' vx-box-highlighted' : ''}`}
                data-testid="review-box"
                data-id={s.id}
                data-status={s.status}
                data-text={s.detectedText ?? ''}
                tabIndex={0}
                role="button"
                title={`${label} · ${s.confidence}%${degraded}`}
                aria-label={`${label}, ${s.confidence}%. ${t('pdf.boxKeyboardHint')}`}
                style={{
                  position: 'absolute',
                  left: `${r.x * zoom}px`,
                  top: `${r.y * zoom}px`,
                  width: `${r.width * zoom}px`,
                  height: `${r.height * zoom}px`,
                  ...look,
                  ...ring,
                }}
                onPointerDown={(e) => startBoxDrag(e, s, 'move')}
                onKeyDown={(e) => !previewMode && nudge(e, s)}
                onClick={(e) => {
                  e.stopPropagation();
                  useReviewStore.getState().setFocused(s.id);
                }}
              >
                {!previewMode && (
                  <span class="vx-box-label">
                    {label} ({s.confidence}%)
                  </span>
                )}
                {!previewMode &&
                  focused &&
                  isSelected &&
                  (['nw', 'ne', 'sw', 'se'] as const).map((h) => (
                    <span
                      key={h}
                      class={`vx-handle vx-handle-${h}`}
                      data-testid={`handle-${h}`}
                      onPointerDown={(e) => startBoxDrag(e, s, h)}
                    />
                  ))}
              </div>
            );
          })}
          {pageMarks.map((m, i) => (
            <div
              key={`mark-${i}`}
              class="vx-residual-mark"
              data-testid="residual-mark"
              title={m.text}
              style={{
                position: 'absolute',
                left: `${m.x * zoom - 3}px`,
                top: `${m.y * zoom - 3}px`,
                width: `${m.width * zoom + 6}px`,
                height: `${m.height * zoom + 6}px`,
              }}
            />
          ))}
          {band && (
            <div
              class="vx-band"
              data-testid="rubber-band"
              style={{
                position: 'absolute',
                left: `${Math.min(band.x0, band.x1)}px`,
                top: `${Math.min(band.y0, band.y1)}px`,
                width: `${Math.abs(band.x1 - band.x0)}px`,
                height: `${Math.abs(band.y1 - band.y0)}px`,
                border: '1px dashed #1F6C9F',
                background: 'rgba(31, 108, 159, 0.08)',
                pointerEvents: 'none',
              }}
            />
          )}
          {draft && (
            <div
              class="vx-draft"
              style={{
                position: 'absolute',
                left: `${Math.min(draft.x0, draft.x1)}px`,
                top: `${Math.min(draft.y0, draft.y1)}px`,
                width: `${Math.abs(draft.x1 - draft.x0)}px`,
                height: `${Math.abs(draft.y1 - draft.y0)}px`,
              }}
            />
          )}
        </div>
        {stripPages(currentPage + 1, total)}
      </div>
    </div>
  );
}
