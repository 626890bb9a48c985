// The start view: the account's documents by case, with search, figures, selection and
// bulk actions, imports (open dialog, dropped files and folders, batches), the background
// queue, each document's history, and opening a document for review.
import { Fragment } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { interpolate, useCountText, useTranslation, type TextKey } from '../../i18n';
import '../review/review.css';
import './library.css';
import {
  downloadModels,
  expandImportPaths,
  listAudit,
  listDocuments,
  listFolders,
  readSidecarError,
  resetDocument,
  sidecarErrorMessage,
  updateDocumentFields,
  createFolder,
  deleteFolder,
  renameFolder,
  CMD_ERROR_CODE,
  type AuditEntry,
  type DocumentRecord,
  type Folder,
} from '../../lib/commands';
import { useDocumentChangedStore } from '../../lib/events';
import { openFileDialog } from '../../lib/dialogs';
import { useSettingsStore } from '../../lib/settings';
import { listenWindowDrag } from '../../lib/windowDrop';
import { navigate } from '../../app/router';
import { useIntentStore } from '../../app/stores';
import { useTourStore } from '../../app/tour';
import { toast } from '../../app/toasts';
import { showImportNotes } from '../../app/importNotes';
import { AlertIcon, DocumentIcon, LockIcon, TrashIcon } from '../../app/icons';
import { DocumentHistory } from '../DocumentHistory';
import { ConfirmDialog } from '../review/ConfirmDialog';
import { QueuePanel } from '../queue/QueuePanel';
import { useJobsStore } from '../queue/jobsStore';
import { jobIdOf, useQueueStatusStore } from '../queue/queueFormat';
import {
  cachedThumbnail,
  deleteLibraryDocument,
  discardImport,
  importBatchFiles,
  importSingleFile,
  isRepairedCopy,
  lastDir,
  loadThumbnail,
  openForReview,
  refusedDrops,
  type PasswordAsk,
  type RefusedImport,
} from './libraryOps';
import {
  allShownSelected,
  batchCounts,
  defaultBatchName,
  droppedBatchName,
  eventCounts,
  formatOpened,
  libraryFigures,
  needsModelRepair,
  repairGroups,
  shownRows,
  statusOf,
  toggleAllShown,
} from './libraryLogic';
import { PasswordPrompt } from './PasswordPrompt';

const STATUS_KEYS: Record<string, TextKey> = {
  uploaded: 'library.status.uploaded',
  processing: 'library.status.processing',
  review: 'library.status.review',
  exported: 'library.status.exported',
  completed: 'library.status.completed',
  failed: 'library.status.failed',
};

const JOB_STAGE_TEXT: Record<string, TextKey> = {
  queued: 'queue.stage.queued',
  parsing: 'queue.stage.parsing',
  detecting: 'queue.stage.detecting',
  saving: 'queue.stage.saving',
};

const OPEN_FILTER = [{ name: 'Dokumente', extensions: ['pdf', 'docx', 'xlsx', 'tif', 'tiff', 'msg', 'eml', 'jpg', 'jpeg', 'png'] }];

function DocumentThumbnail({ path }: { path: string }) {
  const [url, setUrl] = useState<string | null>(() => cachedThumbnail(path) ?? null);
  const [failed, setFailed] = useState<false | 'locked' | 'other'>(false);
  useEffect(() => {
    let alive = true;
    if (!url)
      loadThumbnail(path).then(
        (u) => alive && setUrl(u),
        (e) => {
          const code = readSidecarError(e).code;
          // A protected file shows a lock until its password is typed in this session.
          if (alive) setFailed(code === CMD_ERROR_CODE.passwordProtected || code === CMD_ERROR_CODE.wrongPassword ? 'locked' : 'other');
        },
      );
    return () => {
      alive = false;
    };
  }, [path]);
  if (url) return <img class="vx-thumb" data-testid="doc-thumbnail" src={url} alt="" width={40} />;
  return (
    <span class="vx-thumb vx-thumb-icon" aria-hidden="true">
      {failed === 'locked' ? <LockIcon size={20} /> : failed ? <DocumentIcon size={20} /> : null}
    </span>
  );
}

// Why a document's import or processing failed, shown in its own row.
function FailureReason({ text }: { text: string }) {
  const t = useTranslation();
  return (
    <span class="vx-failure-reason" data-testid="doc-failure" role="note">
      <AlertIcon size={14} />
      <span class="sr-only">{t('library.failedReason')}: </span>
      {text}
    </span>
  );
}

interface PromptState {
  path: string;
  wrong: boolean;
  resolve: (v: string | null) => void;
}

type Pending = { kind: 'single'; row: DocumentRecord } | { kind: 'bulk' };

export function LibraryView() {
  const t = useTranslation();
  const tn = useCountText();
  const version = useDocumentChangedStore((s) => s.version);
  const settings = useSettingsStore((s) => s.settings);
  const jobs = useJobsStore((s) => s.jobs);
  const intent = useIntentStore((s) => s.intent);
  const [docs, setDocs] = useState<DocumentRecord[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [filter, setFilter] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [dragOver, setDragOver] = useState(false);
  // Set once the window's drop reports reach this view; a drop reported before that is lost.
  const [dropReady, setDropReady] = useState(false);
  const [pending, setPending] = useState<Pending | null>(null);
  const [bulkFolderName, setBulkFolderName] = useState<string | null>(null);
  const [newFolderName, setNewFolderName] = useState('');
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [historyCache, setHistoryCache] = useState<Record<string, AuditEntry[]>>({});
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [prompt, setPrompt] = useState<PromptState | null>(null);
  const [repairing, setRepairing] = useState<string | null>(null);
  const alive = useRef(true);
  const filterRef = useRef<string | null>(null);
  filterRef.current = filter;

  const fullRefresh = async () => {
    setLoading(true);
    try {
      const [d, f, audit] = await Promise.all([listDocuments(null), listFolders(), listAudit(null)]);
      if (!alive.current) return;
      setDocs(d ?? []);
      setFolders(f ?? []);
      setCounts(eventCounts(audit ?? []));
    } catch (e) {
      if (alive.current) setBanner(sidecarErrorMessage(e, t('library.error.loadLibrary')));
    } finally {
      if (alive.current) setLoading(false);
    }
  };

  const lightRefresh = async () => {
    try {
      const [d, f] = await Promise.all([listDocuments(null), listFolders()]);
      if (!alive.current) return;
      setDocs(d ?? []);
      setFolders(f ?? []);
    } catch {
      // The old list stays.
    }
  };

  useEffect(() => {
    alive.current = true;
    void useJobsStore.getState().init();
    void fullRefresh();
    return () => {
      alive.current = false;
    };
  }, []);

  const firstVersion = useRef(version);
  useEffect(() => {
    if (version !== firstVersion.current) void lightRefresh();
  }, [version]);

  const anyProcessing = docs.some((d) => statusOf(d) === 'processing');
  useEffect(() => {
    if (!anyProcessing) return;
    const timer = setInterval(() => void lightRefresh(), 1000);
    return () => clearInterval(timer);
  }, [anyProcessing]);

  const ask: PasswordAsk = (path, wrong) => new Promise((resolve) => setPrompt({ path, wrong, resolve }));

  const goReview = (id: string) => navigate(`/review/${encodeURIComponent(id)}`);

  const openRow = async (row: DocumentRecord) => {
    setBanner(null);
    setBusy(true);
    try {
      await openForReview(row, ask);
      goReview(row.id);
    } catch (e) {
      setBanner(sidecarErrorMessage(e, t('library.error.fileNotFound')));
    } finally {
      setBusy(false);
    }
  };

  const refusedText = (refused: readonly RefusedImport[]) =>
    [tn('library.batchRefused', refused.length), ...refused.map((r) => `${r.name}: ${r.reason}`)].join('\n');

  // `dropRefused`: files dropped together with this one that were not taken in.
  const importOne = async (path: string, dropRefused: readonly RefusedImport[] = []) => {
    setBanner(null);
    setBusy(true);
    let opened: DocumentRecord | null = null;
    let failure: string | null = null;
    try {
      const imported = await importSingleFile(path, filterRef.current);
      opened = imported.row;
      showImportNotes(imported.row.name, imported.warnings);
    } catch (e) {
      failure = sidecarErrorMessage(e, t('library.error.openDocument'));
    }
    if (opened && useSettingsStore.getState().settings.autoOpenReview) {
      try {
        await openForReview(opened, ask);
        setBusy(false);
        // The library's banner is left behind: the refused files go along as a toast.
        if (dropRefused.length > 0)
          toast({ kind: 'error', title: tn('library.batchRefused', dropRefused.length), description: dropRefused.map((r) => `${r.name}: ${r.reason}`).join('\n'), durationMs: null, scope: null });
        goReview(opened.id);
        return;
      } catch (e) {
        const { code } = readSidecarError(e);
        // A cancelled password prompt: a protected file without its password is not in
        // the library, rather than a row of 0 pages that says "importiert".
        if (code === CMD_ERROR_CODE.passwordProtected || code === CMD_ERROR_CODE.wrongPassword) {
          await discardImport(opened);
          failure = interpolate(t('library.passwordCancelled'), { name: opened.name });
        }
        // Any other failure leaves the document in the list as imported.
      }
    }
    setBusy(false);
    await fullRefresh();
    const lines = [failure, dropRefused.length > 0 ? refusedText(dropRefused) : null].filter((l): l is string => l !== null);
    if (lines.length > 0) setBanner(lines.join('\n'));
  };

  const pick = async () => {
    setBanner(null);
    setBusy(true);
    let path: string | null = null;
    try {
      const chosen = await openFileDialog({ defaultPath: (await lastDir()) ?? undefined, filters: OPEN_FILTER });
      if (typeof chosen === 'string' && chosen !== '') path = chosen;
    } catch (e) {
      setBanner(sidecarErrorMessage(e, t('library.error.openDocument')));
    }
    setBusy(false);
    if (path) await importOne(path);
    else await fullRefresh();
  };

  const importBatch = async (paths: string[], name: string | null, dropRefused: readonly RefusedImport[] = []) => {
    const batchName = name?.trim() || defaultBatchName();
    setBusy(true);
    setBanner(null);
    const batch = await importBatchFiles(paths, batchName, filterRef.current);
    const { folderId, ids, notes } = batch;
    const refused = [...batch.refused, ...dropRefused];
    // Only documents handed to the queue settle; a batch that is not processed has no
    // progress to show.
    if (useSettingsStore.getState().settings.autoProcessOnImport && ids.length > 0) {
      useJobsStore.getState().beginBatch(ids.length);
      for (const id of ids) void useJobsStore.getState().enqueue({ id });
    }
    if (folderId) setFilter(folderId);
    setBusy(false);
    await fullRefresh();
    if (refused.length > 0) setBanner(refusedText(refused));
    if (ids.length > 0) toast({ kind: 'success', title: tn('library.batchImported', ids.length), description: batchName });
    for (const n of notes) showImportNotes(n.name, n.warnings, true);
  };

  const onDrop = async (dropped: string[]) => {
    if (dropped.length === 0) return;
    let files: string[] = [];
    try {
      files = (await expandImportPaths(dropped)) ?? [];
    } catch {
      files = [];
    }
    const { accepted, refused } = await refusedDrops(dropped, files, t('library.dropNoImportable'));
    files = [...files, ...accepted];
    if (files.length === 1) await importOne(files[0]!, refused);
    else if (files.length > 1) await importBatch(files, droppedBatchName(dropped), refused);
    else if (refused.length > 0) setBanner(refusedText(refused));
  };

  const dropRef = useRef(onDrop);
  dropRef.current = onDrop;
  useEffect(() => {
    let off: (() => void) | null = null;
    let mounted = true;
    void listenWindowDrag((d) => {
      if (d.type === 'over') setDragOver(true);
      else {
        setDragOver(false);
        if (d.type === 'drop') void dropRef.current(d.paths);
      }
    }).then((o) => {
      if (mounted) {
        off = o;
        setDropReady(true);
      } else o();
    });
    return () => {
      mounted = false;
      off?.();
    };
  }, []);

  const pickRef = useRef(pick);
  pickRef.current = pick;
  useEffect(() => {
    if (intent === 'open-document' && useIntentStore.getState().consumeOpenDocument()) void pickRef.current();
  }, [intent]);

  // Folders
  const setCollapsed = (v: boolean) => void useSettingsStore.getState().update('foldersCollapsed', v).catch(() => {});
  const addFolder = async () => {
    const name = newFolderName.trim();
    if (name === '') return;
    try {
      await createFolder(name);
      setNewFolderName('');
    } catch (e) {
      setBanner(sidecarErrorMessage(e, t('library.error.createFolder')));
    }
    await fullRefresh();
  };
  const saveFolderName = async () => {
    if (renaming === null) return;
    const name = renaming.name.trim();
    if (name === '') return;
    setRenaming(null);
    try {
      await renameFolder(renaming.id, name);
    } catch (e) {
      setBanner(sidecarErrorMessage(e, t('library.error.renameFolder')));
    }
    await fullRefresh();
  };
  const removeFolder = async (id: string) => {
    await deleteFolder(id).catch(() => {});
    if (filterRef.current === id) setFilter(null);
    await fullRefresh();
  };
  const moveRow = async (row: DocumentRecord, folderId: string | null) => {
    await updateDocumentFields(row.id, { folderId }).catch(() => {});
    await fullRefresh();
  };

  // Bulk
  const bulkMove = async (folderId: string | null) => {
    setBanner(null);
    setBusy(true);
    try {
      await Promise.all([...selection].map((id) => updateDocumentFields(id, { folderId })));
      setSelection(new Set());
    } catch (e) {
      setBanner(sidecarErrorMessage(e, t('library.error.loadLibrary')));
    } finally {
      setBusy(false);
    }
    await fullRefresh();
  };
  const createAndMove = async () => {
    const name = (bulkFolderName ?? '').trim();
    if (name === '') return;
    setBanner(null);
    setBusy(true);
    try {
      const f = await createFolder(name);
      await Promise.all([...selection].map((id) => updateDocumentFields(id, { folderId: f.id })));
      setBulkFolderName(null);
      setSelection(new Set());
    } catch (e) {
      setBanner(sidecarErrorMessage(e, t('library.error.createFolder')));
    } finally {
      setBusy(false);
    }
    await fullRefresh();
  };
  const processable = docs.filter((d) => selection.has(d.id) && statusOf(d) === 'uploaded' && !jobs[d.id]);
  const bulkEnqueue = async (auto: boolean) => {
    const rows = processable;
    for (const r of rows) await useJobsStore.getState().enqueue(r, { auto });
    if (rows.length > 0) await lightRefresh();
  };

  // Delete
  const requestDelete = (p: Pending) => {
    if (pending) return;
    if (p.kind === 'bulk' && selection.size === 0) return;
    setPending(p);
  };
  const confirmDelete = async () => {
    const p = pending;
    setPending(null);
    if (!p) return;
    if (p.kind === 'single') {
      try {
        await deleteLibraryDocument(p.row.id, p.row, counts[p.row.id] ?? 0, false);
      } catch {
        // The list shows the real state after the refresh.
      }
      if (expanded === p.row.id) setExpanded(null);
      await fullRefresh();
      return;
    }
    setBanner(null);
    setBusy(true);
    const ids = [...selection];
    try {
      const results = await Promise.allSettled(
        ids.map((id) => deleteLibraryDocument(id, docs.find((d) => d.id === id), counts[id] ?? 0, true)),
      );
      if (expanded !== null && ids.includes(expanded)) setExpanded(null);
      setSelection(new Set());
      const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
      if (failed) throw failed.reason;
    } catch (e) {
      setBanner(sidecarErrorMessage(e, t('library.error.loadLibrary')));
    } finally {
      setBusy(false);
    }
    await fullRefresh();
  };

  // History
  const toggleHistory = async (row: DocumentRecord) => {
    if (expanded === row.id) {
      setExpanded(null);
      return;
    }
    setExpanded(row.id);
    if (historyCache[row.id]) return;
    let rows: AuditEntry[] = [];
    try {
      rows = (await listAudit(row.id)) ?? [];
    } catch {
      rows = [];
    }
    if (alive.current) setHistoryCache((c) => ({ ...c, [row.id]: rows }));
  };

  // Row actions
  const resetRow = async (row: DocumentRecord) => {
    try {
      await resetDocument(row.id);
    } catch (e) {
      setBanner(sidecarErrorMessage(e, t('reset.failed')));
    }
    await lightRefresh();
  };
  const repairRow = async (row: DocumentRecord) => {
    setRepairing(row.id);
    try {
      await downloadModels(repairGroups(row.errorMessage));
      await resetDocument(row.id);
      await lightRefresh();
    } catch (e) {
      setBanner(sidecarErrorMessage(e, 'Modell-Download fehlgeschlagen.'));
    } finally {
      if (alive.current) setRepairing(null);
    }
  };
  const cancelRow = (row: DocumentRecord) =>
    void useJobsStore.getState().cancel(jobIdOf(useQueueStatusStore.getState().status, row.id));

  // The action tour's first step loads the demo itself and leads through review and export.
  const demo = () => useTourStore.getState().start();

  const shown = shownRows(docs, filter, search);
  const figures = libraryFigures(docs);
  const collapsed = settings.foldersCollapsed === true;
  const folderCount = (id: string | null) => docs.filter((d) => id === null || d.folderId === id).length;

  const rowActions = (d: DocumentRecord) => {
    const status = statusOf(d);
    const job = jobs[d.id];
    // A job the queue refused is no longer running: the row says why and offers the
    // buttons again instead of a progress text that would never end.
    const queued = !!job && job.stage !== 'failed';
    if (status === 'uploaded')
      return (
        <>
          {job?.stage === 'failed' && job.error && <FailureReason text={job.error} />}
          <button
            class="vx-button vx-button-small"
            data-testid="doc-auto"
            title={t('library.bulk.autoProcessHint')}
            disabled={busy || queued}
            onClick={() => void useJobsStore.getState().enqueue(d, { auto: true }).then(lightRefresh)}
          >
            {t('library.bulk.autoProcess')}
          </button>
          <button
            class="vx-button vx-button-small"
            data-testid="doc-process"
            disabled={busy || queued}
            onClick={() => void useJobsStore.getState().enqueue(d).then(lightRefresh)}
          >
            {queued ? t('library.processing') : t('library.processButton')}
          </button>
        </>
      );
    if (status === 'processing') {
      const stage = jobs[d.id]?.stage;
      return (
        <>
          <span class="vx-muted" data-testid="doc-stage">
            {t((stage && JOB_STAGE_TEXT[stage]) || 'library.status.processing')}
          </span>
          <button class="vx-button vx-button-small" data-testid="doc-cancel" title={t('queue.abortTitle')} onClick={() => cancelRow(d)}>
            {t('work.cancel')}
          </button>
        </>
      );
    }
    if (status === 'failed')
      return (
        <>
          {typeof d.errorMessage === 'string' && d.errorMessage !== '' && <FailureReason text={d.errorMessage} />}
          {needsModelRepair(d.errorMessage) && (
            <button
              class="vx-button vx-button-small"
              data-testid="doc-repair"
              title={t('library.repairModelTitle')}
              disabled={busy || repairing === d.id}
              onClick={() => void repairRow(d)}
            >
              {repairing === d.id ? t('library.repairModelRunning') : t('library.repairModel')}
            </button>
          )}
          <button class="vx-button vx-button-small" data-testid="doc-reset" title={t('library.abortResetTitle')} onClick={() => void resetRow(d)}>
            {t('queue.restart')}
          </button>
        </>
      );
    if (status === 'review')
      return (
        <button class="vx-button vx-button-small" data-testid="doc-review" disabled={busy} onClick={() => void openRow(d)}>
          {t('review.step1')}
        </button>
      );
    return null;
  };

  const batch = filter !== null && shown.length >= 2 ? batchCounts(shown) : null;
  const firstInReview = shown.find((d) => statusOf(d) === 'review');

  return (
    <section class="vx-view vx-library-view" data-testid="library-view" data-drop-ready={dropReady ? 'true' : undefined}>
      <header class="vx-view-head">
        <div>
          <h1 class="vx-heading">{t('library.title')}</h1>
          <p class="vx-muted" data-testid="library-subtitle">
            {t('library.subtitle')} — {shown.length} {shown.length === 1 ? t('library.subtitleCountOne') : t('library.subtitleCountMany')}
          </p>
        </div>
        <div class="vx-library-head-actions">
          <button
            class="vx-button"
            data-testid="folders-toggle"
            aria-expanded={!collapsed}
            title={collapsed ? t('library.foldersExpand') : t('library.foldersCollapse')}
            onClick={() => setCollapsed(!collapsed)}
          >
            {t('library.foldersTitle')} ({folders.length})
          </button>
          <button
            class="vx-button vx-button-primary vx-press"
            data-testid="library-open"
            data-tour="open-button"
            disabled={busy}
            onClick={() => void pick()}
          >
            {busy ? t('library.opening') : t('library.openButton')}
          </button>
        </div>
      </header>
      <div class="vx-library">
        {collapsed ? (
          <nav class="vx-folders vx-folders-collapsed" aria-label={t('library.foldersTitle')}>
            <button class="vx-button" data-testid="folders-expand" title={t('library.foldersExpand')} onClick={() => setCollapsed(false)}>
              ▸ {folders.length}
            </button>
          </nav>
        ) : (
          <nav class="vx-folders" aria-label={t('library.foldersTitle')} data-testid="folder-column">
            <div class="vx-folders-head">
              <h2>{t('library.foldersTitle')}</h2>
              <button class="vx-button vx-button-small" data-testid="folders-collapse" title={t('library.foldersCollapse')} onClick={() => setCollapsed(true)}>
                ◂
              </button>
            </div>
            <button class={filter === null ? 'vx-folder vx-active' : 'vx-folder'} data-testid="folder-all" onClick={() => setFilter(null)}>
              {t('library.allFolders')} ({folderCount(null)})
            </button>
            {folders.map((f) => (
              <div key={f.id} class="vx-folder-row" data-testid="folder-entry" data-folder-id={f.id} data-folder-name={f.name}>
                {renaming?.id === f.id ? (
                  <form
                    class="vx-folder-rename"
                    onSubmit={(e) => {
                      e.preventDefault();
                      void saveFolderName();
                    }}
                  >
                    <input
                      data-testid="folder-rename-input"
                      aria-label={t('library.renameFolderTitle')}
                      value={renaming.name}
                      ref={(el) => el?.focus()}
                      onInput={(e) => setRenaming({ id: f.id, name: (e.target as HTMLInputElement).value })}
                      onKeyDown={(e) => e.key === 'Escape' && setRenaming(null)}
                    />
                  </form>
                ) : (
                  <button class={filter === f.id ? 'vx-folder vx-active' : 'vx-folder'} data-testid="folder-filter" onClick={() => setFilter(f.id)}>
                    {f.name} ({folderCount(f.id)})
                  </button>
                )}
                <button
                  class="vx-button vx-button-small vx-folder-rename-button"
                  data-testid="folder-rename"
                  title={t('library.renameFolderTitle')}
                  aria-label={`${t('library.renameFolderTitle')} ${f.name}`}
                  onClick={() => setRenaming(renaming?.id === f.id ? null : { id: f.id, name: f.name })}
                >
                  ✎
                </button>
                <button
                  class="vx-button vx-button-small vx-folder-delete"
                  data-testid="folder-delete"
                  title={t('library.deleteFolderTitle')}
                  aria-label={`${t('library.deleteFolderTitle')} ${f.name}`}
                  onClick={() => void removeFolder(f.id)}
                >
                  ×
                </button>
              </div>
            ))}
            <form
              class="vx-folder-new"
              onSubmit={(e) => {
                e.preventDefault();
                void addFolder();
              }}
            >
              <input
                data-testid="folder-new-input"
                placeholder={t('library.newFolderPlaceholder')}
                value={newFolderName}
                onInput={(e) => setNewFolderName((e.target as HTMLInputElement).value)}
              />
              <button
                type="submit"
                class="vx-button vx-button-small"
                data-testid="folder-add"
                title={t('library.createFolderTitle')}
                aria-label={t('library.createFolderTitle')}
                disabled={newFolderName.trim() === ''}
              >
                +
              </button>
            </form>
          </nav>
        )}
        <div class="vx-library-main">
          <QueuePanel />
          {banner !== null && (
            <p class="vx-banner vx-banner-error" role="alert" data-testid="library-banner">
              <AlertIcon />
              <span>{banner}</span>
            </p>
          )}
          {!loading && docs.length > 0 && (
            <div class="vx-stats" data-testid="library-stats" data-tour="stat-cards">
              {(
                [
                  ['library.card.documentsLabel', 'library.card.totalHint', figures.total, 'total'],
                  ['library.card.inReviewLabel', 'library.card.openHint', figures.open, 'open'],
                  ['library.card.exportedLabel', 'library.card.doneHint', figures.done, 'done'],
                  ['library.card.pagesLabel', 'library.card.processedHint', figures.pages, 'pages'],
                ] as const
              ).map(([label, hint, value, id]) => (
                <div key={id} class="vx-stat" data-testid={`stat-${id}`}>
                  <span class="vx-stat-label">{t(label)}</span>
                  <strong class="vx-stat-value">{value}</strong>
                  <span class="vx-muted">{t(hint)}</span>
                </div>
              ))}
            </div>
          )}
          <input
            class="vx-library-search"
            type="search"
            data-testid="library-search"
            placeholder={t('library.searchPlaceholder')}
            aria-label={t('library.searchPlaceholder')}
            value={search}
            onInput={(e) => setSearch((e.target as HTMLInputElement).value)}
          />
          {selection.size > 0 && (
            <div class="vx-bulk-bar" data-testid="bulk-bar">
              <span data-testid="bulk-count">
                {selection.size} {selection.size === 1 ? t('library.bulk.selectedOne') : t('library.bulk.selectedMany')}
              </span>
              <select
                data-testid="bulk-move"
                disabled={busy}
                value=""
                onChange={(e) => {
                  const v = (e.target as HTMLSelectElement).value;
                  (e.target as HTMLSelectElement).value = '';
                  if (v === '__new') setBulkFolderName('');
                  else if (v === '__none') void bulkMove(null);
                  else if (v !== '') void bulkMove(v);
                }}
              >
                <option value="">{t('library.bulk.moveToFolder')} …</option>
                <option value="__new">{t('library.bulk.newFolder')}</option>
                <option value="__none">{t('library.bulk.noFolder')}</option>
                {folders.map((f) => (
                  <option key={f.id} value={f.id}>
                    {f.name}
                  </option>
                ))}
              </select>
              {bulkFolderName !== null && (
                <span class="vx-bulk-new">
                  <input
                    ref={(el) => el?.focus()}
                    data-testid="bulk-new-folder"
                    placeholder={t('library.newFolderPlaceholder')}
                    value={bulkFolderName}
                    onInput={(e) => setBulkFolderName((e.target as HTMLInputElement).value)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') void createAndMove();
                      if (e.key === 'Escape') setBulkFolderName(null);
                    }}
                  />
                  <button
                    class="vx-button vx-button-small"
                    data-testid="bulk-create-move"
                    disabled={busy || bulkFolderName.trim() === ''}
                    onClick={() => void createAndMove()}
                  >
                    {t('library.bulk.newFolderCreate')}
                  </button>
                  <button class="vx-button vx-button-small" onClick={() => setBulkFolderName(null)}>
                    ×
                  </button>
                </span>
              )}
              <button
                class="vx-button vx-button-small"
                data-testid="bulk-process"
                disabled={busy || processable.length === 0}
                onClick={() => void bulkEnqueue(false)}
              >
                {t('library.bulk.process')}
                {processable.length > 0 ? ` (${processable.length})` : ''}
              </button>
              <button
                class="vx-button vx-button-small"
                data-testid="bulk-auto"
                title={t('library.bulk.autoProcessHint')}
                disabled={busy || processable.length === 0}
                onClick={() => void bulkEnqueue(true)}
              >
                {t('library.bulk.autoProcess')}
              </button>
              <button class="vx-button vx-button-small vx-button-danger" data-testid="bulk-delete" onClick={() => requestDelete({ kind: 'bulk' })}>
                {t('library.bulk.delete')}
              </button>
              <button class="vx-button vx-button-small" data-testid="bulk-clear" onClick={() => setSelection(new Set())}>
                {t('library.bulk.clear')}
              </button>
            </div>
          )}
          {batch && (
            <div class="vx-batch-card" data-testid="batch-card">
              <span>{interpolate(t('library.batchReady'), { n: batch.ready })}</span>
              <span>
                <span class={batch.running > 0 ? 'vx-spin' : ''} aria-hidden="true">
                  ↻
                </span>{' '}
                {interpolate(t('library.batchRunning'), { n: batch.running })}
              </span>
              {batch.waiting > 0 && <span>{interpolate(t('library.batchWaiting'), { n: batch.waiting })}</span>}
              {batch.failed > 0 && <span>{interpolate(t('library.batchFailedCount'), { n: batch.failed })}</span>}
              {batch.failed > 0 && (
                <button
                  class="vx-button vx-button-small"
                  disabled={busy}
                  onClick={() => {
                    for (const d of shown) if (statusOf(d) === 'failed') void resetDocument(d.id).catch(() => {});
                  }}
                >
                  {t('library.batchRetryFailed')}
                </button>
              )}
              {batch.ready >= 1 && firstInReview && (
                <button
                  class="vx-button vx-button-small vx-button-primary"
                  data-testid="batch-next"
                  disabled={busy}
                  onClick={() =>
                    void openForReview(firstInReview, ask).then(
                      () => goReview(firstInReview.id),
                      () => {},
                    )
                  }
                >
                  {batch.ready > 1 ? t('library.batchNext') : t('library.batchOpen')}
                </button>
              )}
            </div>
          )}
          {loading && docs.length === 0 ? (
            <p class="vx-muted" data-testid="library-loading">
              {t('library.loadingLibrary')}
            </p>
          ) : shown.length === 0 ? (
            <div class="vx-empty" data-testid="library-empty">
              <button class="vx-drop-hero" data-testid="empty-open" disabled={busy} onClick={() => void pick()}>
                <strong>{t('library.dropHeroTitle')}</strong>
                <span>{t('library.dropHeroBody')}</span>
                <span class="vx-button vx-button-primary">{t('library.openButton')}</span>
              </button>
              <button class="vx-button" data-testid="empty-demo" disabled={busy} onClick={demo}>
                {t('library.demoButton')}
              </button>
              <a
                href="/anleitung"
                data-testid="empty-guide"
                onClick={(e) => {
                  e.preventDefault();
                  navigate('/anleitung');
                }}
              >
                {t('library.emptyHelpLink')}
              </a>
            </div>
          ) : (
            <table class="vx-doc-table" data-testid="doc-table">
              <thead>
                <tr>
                  <th>
                    <input
                      type="checkbox"
                      data-testid="select-all"
                      aria-label={t('library.bulk.selectAll')}
                      title={t('library.bulk.selectAll')}
                      checked={allShownSelected(selection, shown)}
                      onChange={(e) => setSelection(toggleAllShown(selection, shown, (e.target as HTMLInputElement).checked))}
                    />
                  </th>
                  <th>{t('library.col.name')}</th>
                  <th class="vx-col-narrow">{t('library.col.pages')}</th>
                  <th>{t('library.col.status')}</th>
                  <th class="vx-col-narrow">{t('library.col.opened')}</th>
                  <th class="vx-col-narrow">{t('library.col.folder')}</th>
                  <th>{t('library.col.action')}</th>
                </tr>
              </thead>
              <tbody>
                {shown.map((d) => {
                  const status = statusOf(d);
                  const key = STATUS_KEYS[status];
                  const events = counts[d.id] ?? 0;
                  const verification = typeof d.verificationStatus === 'string' && d.verificationStatus !== '' ? d.verificationStatus : null;
                  return (
                    <Fragment key={d.id}>
                      <tr data-testid="doc-row" data-doc-id={d.id} data-status={status}>
                        <td>
                          <input
                            type="checkbox"
                            data-testid="doc-select"
                            aria-label={d.name}
                            checked={selection.has(d.id)}
                            onChange={(e) => {
                              const next = new Set(selection);
                              if ((e.target as HTMLInputElement).checked) next.add(d.id);
                              else next.delete(d.id);
                              setSelection(next);
                            }}
                          />
                        </td>
                        <td class="vx-doc-name">
                          <div class="vx-doc-name-inner">
                          <button
                            class="vx-button vx-button-small vx-history-toggle"
                            data-testid="doc-history-toggle"
                            aria-label={t('library.auditAriaLabel')}
                            aria-expanded={expanded === d.id}
                            title={events > 0 ? `${events} ${tn('library.auditEventsInHistory', events)}` : t('library.auditShowHistoryTitle')}
                            disabled={busy}
                            onClick={() => void toggleHistory(d)}
                          >
                            {expanded === d.id ? '▾' : '▸'}
                          </button>
                          <DocumentThumbnail path={String(d.originalPath ?? '')} />
                          <button class="vx-link" data-testid="doc-open" disabled={busy || status === 'processing'} onClick={() => void openRow(d)}>
                            {d.name}
                          </button>
                          {events > 0 && (
                            <span class="vx-badge" data-testid="doc-event-badge" title={t('library.auditCountTitle')}>
                              {events}
                            </span>
                          )}
                          </div>
                        </td>
                        <td class="vx-col-narrow">{String(d.pageCount ?? 0)}</td>
                        <td data-testid="doc-status">
                          {key ? t(key) : status}
                          {verification !== null && ` (${verification})`}
                          {isRepairedCopy(d.originalPath) && (
                            <span class="vx-repaired-note" data-testid="doc-repaired" title={t('library.repairedNoteTitle')}>
                              <AlertIcon size={14} />
                              {t('library.repairedNote')}
                            </span>
                          )}
                        </td>
                        <td class="vx-col-narrow" data-testid="doc-opened">
                          {formatOpened(d)}
                        </td>
                        <td class="vx-col-narrow">
                          <select
                            data-testid="doc-folder"
                            aria-label={t('library.col.folder')}
                            value={typeof d.folderId === 'string' ? d.folderId : ''}
                            onChange={(e) => {
                              const v = (e.target as HTMLSelectElement).value;
                              void moveRow(d, v === '' ? null : v);
                            }}
                          >
                            <option value="">—</option>
                            {folders.map((f) => (
                              <option key={f.id} value={f.id}>
                                {f.name}
                              </option>
                            ))}
                          </select>
                        </td>
                        <td class="vx-doc-actions">
                          <div class="vx-doc-actions-inner">
                          {rowActions(d)}
                          <button
                            class="vx-button vx-button-small vx-doc-delete"
                            data-testid="doc-delete"
                            title={t('library.removeFromLibraryTitle')}
                            aria-label={interpolate(t('library.deleteAriaLabel'), { name: d.name })}
                            onClick={() => requestDelete({ kind: 'single', row: d })}
                          >
                            <TrashIcon />
                          </button>
                          </div>
                        </td>
                      </tr>
                      {expanded === d.id && (
                        <tr class="vx-history-row" data-testid="doc-history">
                          <td colSpan={7}>
                            <DocumentHistory rows={historyCache[d.id] ?? null} loading={!historyCache[d.id]} docName={d.name} />
                          </td>
                        </tr>
                      )}
                    </Fragment>
                  );
                })}
              </tbody>
            </table>
          )}
        </div>
      </div>
      {dragOver && (
        <div class="vx-drop-overlay" data-testid="drop-overlay">
          {t('library.dropHere')}
        </div>
      )}
      {pending && (
        <ConfirmDialog
          title={t('confirm.delete.title')}
          body={
            pending.kind === 'single'
              ? interpolate(t('confirm.delete.bodySingle'), { name: pending.row.name })
              : interpolate(t('confirm.delete.bodyBulk'), { count: selection.size })
          }
          warning={t('confirm.delete.warning')}
          confirmLabel={t('confirm.delete.confirm')}
          cancelLabel={t('confirm.delete.cancel')}
          danger
          onConfirm={() => void confirmDelete()}
          onCancel={() => setPending(null)}
        />
      )}
      {prompt && (
        <PasswordPrompt
          wrong={prompt.wrong}
          onCancel={() => {
            prompt.resolve(null);
            setPrompt(null);
          }}
          onSubmit={(pw) => {
            prompt.resolve(pw);
            setPrompt(null);
          }}
        />
      )}
    </section>
  );
}
