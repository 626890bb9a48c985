// The start view. It lists the account's documents and opens one file; the full
// library (folders, bulk actions, history) is built on top of this.
import { useEffect, useState } from 'preact/hooks';
import { useTranslation } from '../i18n';
import { listDocuments, sidecarErrorMessage, type DocumentRecord } from '../lib/commands';
import { useDocumentChangedStore } from '../lib/events';
import { openFileDialog } from '../lib/dialogs';
import { importFile } from '../lib/open_file';
import { toast } from '../app/toasts';
import { navigate } from '../app/router';

export function LibraryView() {
  const t = useTranslation();
  const version = useDocumentChangedStore((s) => s.version);
  const [docs, setDocs] = useState<DocumentRecord[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    listDocuments(null).then(
      (d) => alive && (setDocs(d ?? []), setFailed(null)),
      (e) => alive && (setDocs([]), setFailed(sidecarErrorMessage(e, t('library.error.loadLibrary')))),
    );
    return () => {
      alive = false;
    };
  }, [version]);

  const open = async () => {
    let path: string | null;
    try {
      path = await openFileDialog({ filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    } catch {
      return;
    }
    if (!path) return;
    try {
      const id = await importFile(path);
      navigate(`/review/${encodeURIComponent(id)}`);
    } catch (e) {
      toast({ kind: 'error', title: t('library.error.openDocument'), description: sidecarErrorMessage(e, t('library.error.openDocument')) });
    }
  };

  return (
    <section class="vx-view" data-testid="library-view">
      <header class="vx-view-head">
        <div>
          <h1 class="vx-heading">{t('library.title')}</h1>
          <p class="vx-muted">{t('library.subtitle')}</p>
        </div>
        <button class="vx-button vx-button-primary vx-press" data-testid="library-open" onClick={() => void open()}>
          {t('library.openButton')}
        </button>
      </header>
      {docs === null ? (
        <p class="vx-muted">{t('library.loadingLibrary')}</p>
      ) : failed !== null ? (
        <p class="vx-muted" role="alert">
          {failed}
        </p>
      ) : docs.length === 0 ? (
        <div class="vx-empty">
          <h2>{t('library.emptyTitle')}</h2>
          <p class="vx-muted">{t('library.emptyBody')}</p>
        </div>
      ) : (
        <ul class="vx-doc-list">
          {docs.map((d) => (
            <li key={d.id}>
              <a href={`#/review/${encodeURIComponent(d.id)}`}>{d.name}</a>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
