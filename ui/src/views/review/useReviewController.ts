// Loads the review state of the routed document, saves every change of the list, and
// runs detection.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  appendAudit,
  buildDetectOptions,
  detectCached,
  detectPii,
  getDocument,
  loadParse,
  loadSuggestions,
  readSidecarError,
  saveSuggestions,
  type ParseResult,
} from '../../lib/commands';
import { invoke } from '../../lib/ipc';
import { useDocumentChangedStore } from '../../lib/events';
import { useOpenTabsStore } from '../../app/stores';
import { toast } from '../../app/toasts';
import { translate, useLanguageStore, type TextKey } from '../../i18n';
import type { ParsedDocument } from '../../lib/geometry';

const tr = (key: TextKey) => translate(useLanguageStore.getState().lang, key);
import { suggestionFromPersist, suggestionToPersist, useReviewStore, type Suggestion, type SuggestionPersist } from './reviewStore';

function debugLog(line: string) {
  invoke('append_debug_log', { line }).catch(() => {});
}

interface DetectResult {
  suggestions: Suggestion[];
  stats?: { total?: number; byType?: Record<string, number> };
  nerEngineUsed?: string | null;
  nerStatus?: string | null;
}

export function useReviewController(routeId: string) {
  const document = useReviewStore((s) => s.document);
  const parseResult = useReviewStore((s) => s.parseResult);
  const suggestions = useReviewStore((s) => s.suggestions);
  const password = useReviewStore((s) => s.password);
  const changed = useDocumentChangedStore((s) => s.version);
  const [currentPage, setCurrentPage] = useState(1);
  const [detecting, setDetecting] = useState(false);
  const [detectError, setDetectError] = useState<string | null>(null);
  const [nerInfo, setNerInfo] = useState<{ engine: string; status: string } | null>(null);
  const [restoredFor, setRestoredFor] = useState<string | null>(null);
  // The document a detection of this view finished for: one that found nothing has been
  // detected all the same.
  const [detectedFor, setDetectedFor] = useState<string | null>(null);
  const [nerBanner, setNerBanner] = useState(true);
  const [ocrBanner, setOcrBanner] = useState(true);
  const [missing, setMissing] = useState(false);
  // The list last written (or read): a list equal to it is not written again, so neither
  // a restore nor a failed read of the stored list writes anything by itself.
  const lastSaved = useRef<Suggestion[] | null>(null);

  // Opening by route.
  useEffect(() => {
    if (useReviewStore.getState().document?.id === routeId) return;
    let alive = true;
    setMissing(false);
    void (async () => {
      const rec = await getDocument(routeId).catch(() => null);
      let parse: ParseResult | null = null;
      try {
        parse = await loadParse(routeId);
      } catch {
        parse = null;
      }
      if (!alive) return;
      if (!rec) {
        setMissing(true);
        return;
      }
      const store = useReviewStore.getState();
      store.reset();
      if (parse) store.setParseResult(parse as unknown as ParsedDocument);
      store.setDocument({
        id: rec.id,
        originalName: rec.name,
        sourcePath: String(rec.originalPath ?? ''),
        pageCount: Number(rec.pageCount ?? 0),
        status: String(rec.status ?? ''),
        folderId: typeof rec.folderId === 'string' ? rec.folderId : null,
      });
    })();
    return () => {
      alive = false;
    };
  }, [routeId]);

  // Status follow-up.
  useEffect(() => {
    const id = useDocumentChangedStore.getState().lastChangedId;
    const doc = useReviewStore.getState().document;
    if (!doc || id !== doc.id) return;
    let alive = true;
    getDocument(doc.id).then(
      (rec) => alive && rec && useReviewStore.getState().document?.id === doc.id && useReviewStore.getState().setDocStatus(String(rec.status ?? '')),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [changed]);

  useEffect(() => {
    if (document) useOpenTabsStore.getState().open({ id: document.id, name: document.originalName });
  }, [document?.id, document?.originalName]);

  // Restore.
  const docId = document?.id ?? null;
  useEffect(() => {
    setRestoredFor(null);
    setCurrentPage(1);
    if (!docId) return;
    let alive = true;
    loadSuggestions(docId).then(
      (list) => {
        if (!alive) return;
        if (Array.isArray(list) && list.length > 0) {
          useReviewStore.getState().setSuggestions((list as SuggestionPersist[]).map(suggestionFromPersist));
          lastSaved.current = useReviewStore.getState().suggestions;
        }
        setRestoredFor(docId);
      },
      (e) => {
        if (!alive) return;
        const msg = readSidecarError(e).message;
        console.error('[review] loadSuggestions failed', e);
        toast({ kind: 'error', title: tr('review.loadFailed'), description: msg || '—' });
        debugLog(`[review] loadSuggestions FAILED: ${msg}`);
        setRestoredFor(docId);
      },
    );
    return () => {
      alive = false;
    };
  }, [docId]);

  // Persist: one save per change of the list, the whole list each time.
  useEffect(() => {
    if (!docId || restoredFor !== docId) {
      lastSaved.current = suggestions;
      return;
    }
    if (lastSaved.current === suggestions) return;
    lastSaved.current = suggestions;
    saveSuggestions(docId, suggestions.map(suggestionToPersist)).catch((e) => {
      const msg = readSidecarError(e).message;
      console.error('[review] persist failed', e);
      toast({ kind: 'error', title: tr('review.saveFailed'), description: msg || '—' });
      debugLog(`[review] persist suggestions FAILED: ${msg}`);
    });
  }, [suggestions, restoredFor, docId]);

  useEffect(() => {
    const pages = parseResult?.pages?.length ?? 0;
    if (parseResult && pages < currentPage) setCurrentPage(1);
  }, [parseResult, currentPage]);

  const runDetect = async (opts: { force?: boolean } = {}) => {
    const store = useReviewStore.getState();
    const parse = store.parseResult;
    const doc = store.document;
    if (!parse || !doc) return;
    setDetecting(true);
    setDetectError(null);
    setNerInfo(null);
    setNerBanner(true);
    setOcrBanner(true);
    const kept = opts.force ? store.suggestions.filter((s) => s.source === 'manual' || s.source === 'find') : [];
    if (opts.force) store.setSuggestions(kept);
    try {
      const options = await buildDetectOptions(doc.folderId ?? null);
      // The cached parse is the one shown: the page need not send a long document back.
      const res = ((await detectCached(doc.id, options)) ??
        (await detectPii(parse as unknown as ParseResult, options))) as DetectResult;
      const engine = res.nerEngineUsed ?? 'none';
      setNerInfo({ engine, status: res.nerStatus ?? '' });
      if (engine === 'none')
        toast({
          kind: 'warning',
          title: tr('review.detectToastTitle'),
          description: tr('review.detectToastDesc'),
        });
      if (useReviewStore.getState().document?.id !== doc.id) return;
      useReviewStore.getState().setSuggestions([...(res.suggestions ?? []), ...kept]);
      setDetectedFor(doc.id);
      const detail: Record<string, unknown> = {
        total: res.stats?.total ?? res.suggestions?.length ?? 0,
        byType: res.stats?.byType ?? {},
        ner: res.nerEngineUsed ?? null,
      };
      if (opts.force) detail.rescan = true;
      appendAudit(doc.id, 'detect', JSON.stringify(detail)).catch(() => {});
    } catch (e) {
      setDetectError(readSidecarError(e).message || 'Erkennung fehlgeschlagen');
    } finally {
      setDetecting(false);
    }
  };

  return {
    document,
    parseResult,
    suggestions,
    password,
    currentPage,
    setCurrentPage,
    detecting,
    detectError,
    clearDetectError: () => setDetectError(null),
    nerInfo,
    restored: docId !== null && restoredFor === docId,
    detected: docId !== null && detectedFor === docId,
    nerBanner,
    ocrBanner,
    dismissNerBanner: () => setNerBanner(false),
    dismissOcrBanner: () => setOcrBanner(false),
    runDetect,
    missing,
  };
}
