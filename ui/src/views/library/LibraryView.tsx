// The start view: the account's documents by case, import through the open dialog, and
// opening a document for review (with the password prompt when the PDF asks for one).
import { useEffect, useRef, useState } from 'preact/hooks';
import { useTranslation } from '../../i18n';
import '../review/review.css';
import { listDocuments, listFolders, readSidecarError, sidecarErrorMessage, CMD_ERROR_CODE, type DocumentRecord, type Folder } from '../../lib/commands';
import { useDocumentChangedStore } from '../../lib/events';
import { openFileDialog } from '../../lib/dialogs';
import { useSettingsStore } from '../../lib/settings';
import { navigate } from '../../app/router';
import { importSingleFile, lastDir, loadThumbnail, cachedThumbnail, openForReview, type PasswordAsk } from './libraryOps';
import { PasswordPrompt } from './PasswordPrompt';

const STATUS_KEYS: Record<string, Parameters<ReturnType<typeof useTranslation>>[0]> = {
  uploaded: 'library.status.uploaded',
  processing: 'library.status.processing',
  review: 'library.status.review',
  exported: 'library.status.exported',
  completed: 'library.status.completed',
  failed: 'library.status.failed',
};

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
      {failed === 'locked' ? '🔒' : failed ? '📄' : ''}
    </span>
  );
}

interface PromptState {
  path: string;
  wrong: boolean;
  resolve: (v: string | null) => void;
}

export function LibraryView() {
  const t = useTranslation();
  const version = useDocumentChangedStore((s) => s.version);
  const autoOpen = useSettingsStore((s) => s.settings.autoOpenReview);
  const [docs, setDocs] = useState<DocumentRecord[] | null>(null);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [filter, setFilter] = useState<string | null>(null);
  const [banner, setBanner] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [prompt, setPrompt] = useState<PromptState | null>(null);
  const alive = useRef(true);

  const refresh = async () => {
    try {
      const [d, f] = await Promise.all([listDocuments(null), listFolders()]);
      if (!alive.current) return;
      setDocs(d ?? []);
      setFolders(f ?? []);
    } catch (e) {
      if (!alive.current) return;
      setDocs((old) => old ?? []);
      setBanner(sidecarErrorMessage(e, t('library.error.loadLibrary')));
    }
  };

  useEffect(() => {
    alive.current = true;
    void refresh();
    return () => {
      alive.current = false;
    };
  }, [version]);

  const ask: PasswordAsk = (path, wrong) => new Promise((resolve) => setPrompt({ path, wrong, resolve }));

  const open = async (row: DocumentRecord) => {
    setBanner(null);
    setBusy(true);
    try {
      await openForReview(row, ask);
      navigate(`/review/${encodeURIComponent(row.id)}`);
    } catch (e) {
      setBanner(sidecarErrorMessage(e, t('library.error.openDocument')));
    } finally {
      setBusy(false);
    }
  };

  const pick = async () => {
    setBanner(null);
    setBusy(true);
    let opened: DocumentRecord | null = null;
    try {
      const path = await openFileDialog({
        defaultPath: (await lastDir()) ?? undefined,
        filters: [{ name: 'Dokumente', extensions: ['pdf', 'docx', 'xlsx', 'tif', 'tiff', 'msg', 'eml', 'jpg', 'jpeg', 'png'] }],
      });
      if (typeof path === 'string' && path !== '') opened = (await importSingleFile(path, filter)).row;
    } catch (e) {
      setBanner(sidecarErrorMessage(e, t('library.error.openDocument')));
    } finally {
      setBusy(false);
      await refresh();
    }
    if (opened && autoOpen) {
      // A failure here leaves the document in the list as imported, without a message.
      try {
        await openForReview(opened, ask);
        navigate(`/review/${encodeURIComponent(opened.id)}`);
      } catch {
        /* stays imported */
      }
    }
  };

  const shown = (docs ?? []).filter((d) => filter === null || d.folderId === filter);
  const count = (id: string | null) => (docs ?? []).filter((d) => id === null || d.folderId === id).length;

  return (
    <section class="vx-view" data-testid="library-view">
      <header class="vx-view-head">
        <div>
          <h1 class="vx-heading">{t('library.title')}</h1>
          <p class="vx-muted">
            {t('library.subtitle')} — {shown.length} {shown.length === 1 ? t('library.subtitleCountOne') : t('library.subtitleCountMany')}
          </p>
        </div>
        <button class="vx-button vx-button-primary vx-press" data-testid="library-open" disabled={busy} onClick={() => void pick()}>
          {busy ? t('library.openBusy') : t('library.openButton')}
        </button>
      </header>
      {banner !== null && (
        <p class="vx-banner vx-banner-error" role="alert" data-testid="library-banner">
          {banner}
        </p>
      )}
      <div class="vx-library">
        <nav class="vx-folders" aria-label={t('library.folders')}>
          <h2>{t('library.folders')}</h2>
          <button class={filter === null ? 'vx-folder vx-active' : 'vx-folder'} onClick={() => setFilter(null)}>
            {t('library.allFolders')} ({count(null)})
          </button>
          {folders.map((f) => (
            <button key={f.id} class={filter === f.id ? 'vx-folder vx-active' : 'vx-folder'} onClick={() => setFilter(f.id)}>
              {f.name} ({count(f.id)})
            </button>
          ))}
        </nav>
        {docs === null ? (
          <p class="vx-muted">{t('library.loadingLibrary')}</p>
        ) : docs.length === 0 ? (
          <div class="vx-empty">
            <h2>{t('library.emptyTitle')}</h2>
            <p class="vx-muted">{t('library.emptyBody')}</p>
          </div>
        ) : (
          <table class="vx-doc-table">
            <thead>
              <tr>
                <th>{t('library.col.name')}</th>
                <th>{t('library.col.pages')}</th>
                <th>{t('library.col.status')}</th>
                <th>{t('library.col.folder')}</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((d) => {
                const status = String(d.status ?? '');
                const key = STATUS_KEYS[status];
                const folder = folders.find((f) => f.id === d.folderId);
                return (
                  <tr key={d.id} data-testid="doc-row" data-doc-id={d.id}>
                    <td>
                      <DocumentThumbnail path={String(d.originalPath ?? '')} />
                      <button
                        class="vx-link"
                        data-testid="doc-open"
                        disabled={busy || status === 'processing'}
                        onClick={() => void open(d)}
                      >
                        {d.name}
                      </button>
                    </td>
                    <td>{String(d.pageCount ?? 0)}</td>
                    <td>{key ? t(key) : status}</td>
                    <td>{folder?.name ?? '—'}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </div>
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
