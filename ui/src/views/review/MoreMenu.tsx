// The review view's "Mehr" menu: data extract, snapshot save and load.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { useTranslation } from '../../i18n';

export interface MoreMenuActions {
  extractJson(): void;
  extractCsv(): void;
  saveSnapshot(): void;
  loadSnapshot(): void;
}

export function MoreMenu({ onClose, actions }: { onClose: () => void; actions: MoreMenuActions }) {
  const t = useTranslation();
  const menu = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useLayoutEffect(() => {
    menu.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      close.current();
    };
    // The menu's anchor holds the "Mehr" button too, which toggles the menu by itself.
    const onDown = (e: MouseEvent) => {
      const anchor = menu.current?.parentElement ?? menu.current;
      if (anchor && !anchor.contains(e.target as Node)) close.current();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('mousedown', onDown);
    };
  }, []);
  // Each entry closes the menu before it starts its work.
  const item = (run: () => void) => () => {
    onClose();
    run();
  };
  return (
    <div class="vx-menu" role="menu" tabIndex={-1} ref={menu} data-testid="more-menu">
      <button type="button" role="menuitem" class="vx-menu-item" data-testid="menu-extract-json" title={t('review.extractTitle')} onClick={item(actions.extractJson)}>
        {t('review.extract')} (JSON)
      </button>
      <button type="button" role="menuitem" class="vx-menu-item" data-testid="menu-extract-csv" title={t('review.extractTitle')} onClick={item(actions.extractCsv)}>
        {t('review.extract')} (CSV)
      </button>
      <hr class="vx-menu-sep" />
      <button type="button" role="menuitem" class="vx-menu-item" data-testid="menu-snapshot-save" title={t('review.snapshotSaveTitle')} onClick={item(actions.saveSnapshot)}>
        {t('review.snapshotSave')}
      </button>
      <button type="button" role="menuitem" class="vx-menu-item" data-testid="menu-snapshot-load" title={t('review.snapshotLoadTitle')} onClick={item(actions.loadSnapshot)}>
        {t('review.snapshotLoad')}
      </button>
    </div>
  );
}
