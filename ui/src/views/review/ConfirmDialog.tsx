// The one modal yes/no question of the library, settings, export and review. The cancel
// button takes the focus so that Enter never confirms by accident; Escape and a click
// outside cancel; Tab stays inside the dialog, and the focus goes back where it was.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { holdModal } from '../../lib/modals';
import './confirm.css';

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

export function ConfirmDialog({
  title,
  body,
  warning,
  confirmLabel,
  cancelLabel,
  danger = false,
  onConfirm,
  onCancel,
  testId,
  confirmTestId,
  cancelTestId,
}: {
  title: string;
  body: ComponentChildren;
  warning?: string;
  confirmLabel: string;
  cancelLabel: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  testId?: string;
  confirmTestId?: string;
  cancelTestId?: string;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const latestCancel = useRef(onCancel);
  latestCancel.current = onCancel;
  useLayoutEffect(() => holdModal(), []);
  useLayoutEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    cancel.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      const inside = panel.current?.contains(e.target as Node) ?? false;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        latestCancel.current();
        return;
      }
      if (e.key === 'Tab' && panel.current) {
        const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !(el as HTMLButtonElement).disabled);
        const first = items[0];
        const last = items[items.length - 1];
        if (first && last && (e.shiftKey ? document.activeElement === first || !inside : document.activeElement === last || !inside)) {
          e.preventDefault();
          (e.shiftKey ? last : first).focus();
        }
        return;
      }
      // The page's own shortcuts must not act behind the dialog.
      if (!inside) e.stopPropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      if (previous && document.contains(previous)) previous.focus();
    };
  }, []);
  return (
    <div
      class="vx-modal-backdrop vx-confirm-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div
        ref={panel}
        class="vx-modal vx-confirm"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="vx-confirm-title"
        data-testid={testId ?? 'confirm-dialog'}
      >
        <h2 id="vx-confirm-title">{title}</h2>
        <p class="vx-confirm-body">{body}</p>
        {warning !== undefined && (
          <p class="vx-confirm-warning" data-testid="confirm-warning">
            {warning}
          </p>
        )}
        <div class="vx-modal-actions">
          <button type="button" class="vx-button" ref={cancel} data-testid={cancelTestId ?? 'confirm-cancel'} onClick={onCancel}>
            {cancelLabel}
          </button>
          <button
            type="button"
            class={`vx-button vx-button-primary${danger ? ' vx-button-danger' : ''}`}
            data-testid={confirmTestId ?? 'confirm-ok'}
            onClick={onConfirm}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
