// The shortcuts help of the review view: a modal list of its keys. The focus stays inside
// while it is open.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { useTranslation, type TextKey } from '../../i18n';

// Key names that differ between languages are keys of the tables themselves.
const ROWS: [string | TextKey, TextKey][] = [
  ['?', 'shortcuts.help'],
  ['←  /  →', 'shortcuts.page'],
  ['n', 'shortcuts.nextReview'],
  ['a  /  r', 'shortcuts.acceptReject'],
  ['v', 'shortcuts.preview'],
  ['f', 'shortcuts.find'],
  ['d', 'shortcuts.draw'],
  ['+  /  −  /  0', 'shortcuts.zoom'],
  ['Ctrl +  /  Ctrl −  /  Ctrl 0', 'shortcuts.uiScale'],
  ['Ctrl+Z  /  Ctrl+⇧+Z', 'shortcuts.undoRedo'],
  ['shortcuts.keyDelete', 'shortcuts.deleteManual'],
  ['Esc', 'shortcuts.escape'],
  ['⇧ + A  /  ⇧ + R', 'shortcuts.bulkTriage'],
  ['⇧ + N', 'shortcuts.nextPending'],
  ['9', 'shortcuts.fitPage'],
  ['shortcuts.keyWheel', 'shortcuts.ctrlWheel'],
  ['Ctrl + E', 'shortcuts.exportNow'],
  ['B', 'shortcuts.togglePanel'],
];

const MOUSE_ROWS: TextKey[] = ['shortcuts.mouseSelect', 'shortcuts.mouseDraw'];

export function ShortcutsHelp({ simple, onClose }: { simple: boolean; onClose: () => void }) {
  const t = useTranslation();
  const dialog = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  // Registered before the dialog is painted and ahead of the editor's own keys: an Escape
  // pressed the moment the help shows must close it, not reach the page underneath.
  useLayoutEffect(() => {
    closeButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      // "?" opened the help and closes it again.
      if (e.key === 'Escape' || e.key === '?' || (e.shiftKey && e.key === '/')) {
        e.preventDefault();
        close.current();
        return;
      }
      if (e.key !== 'Tab' || !dialog.current) return;
      const items = [...dialog.current.querySelectorAll<HTMLElement>('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])')];
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === -1 || at === items.length - 1 ? 0 : at + 1;
      e.preventDefault();
      items[next]?.focus();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const label = (key: TextKey) => t(simple && key === 'shortcuts.acceptReject' ? 'shortcuts.acceptRejectSimple' : key);
  const keyName = (keys: string) => (keys.startsWith('shortcuts.') ? t(keys as TextKey) : keys);
  return (
    <div
      class="vx-modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close.current();
      }}
    >
      <div class="vx-modal vx-shortcuts" role="dialog" aria-modal="true" aria-labelledby="vx-shortcuts-title" ref={dialog} data-testid="shortcuts-help">
        <h2 id="vx-shortcuts-title">{t('shortcuts.title')}</h2>
        <dl class="vx-shortcuts-list">
          {ROWS.map(([keys, key]) => (
            <div key={key} class="vx-shortcuts-row">
              <dt>
                <kbd>{keyName(keys)}</kbd>
              </dt>
              <dd>{label(key)}</dd>
            </div>
          ))}
          {MOUSE_ROWS.map((key) => (
            <div key={key} class="vx-shortcuts-row">
              <dt>
                <kbd>{t('shortcuts.keyMouse')}</kbd>
              </dt>
              <dd>{t(key)}</dd>
            </div>
          ))}
        </dl>
        <div class="vx-modal-actions">
          <button type="button" class="vx-button" ref={closeButton} onClick={() => close.current()}>
            {t('shortcuts.close')}
          </button>
        </div>
      </div>
    </div>
  );
}
