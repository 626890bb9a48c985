// A modal yes/no question. The cancel button takes the focus so that Enter never confirms
// by accident; Escape and a click outside cancel.
import { useEffect, useRef } from 'preact/hooks';

export function ConfirmDialog({
  title,
  body,
  confirmLabel,
  cancelLabel,
  onConfirm,
  onCancel,
  testId,
  warning,
  danger,
}: {
  title: string;
  body: string;
  // A line below the body that says what cannot be undone; danger styles the confirm button.
  warning?: string;
  danger?: boolean;
  confirmLabel: string;
  cancelLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
  testId?: string;
}) {
  const cancel = useRef<HTMLButtonElement>(null);
  const latestCancel = useRef(onCancel);
  latestCancel.current = onCancel;
  useEffect(() => {
    cancel.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      latestCancel.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div
      class="vx-modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div class="vx-modal" role="alertdialog" aria-modal="true" aria-labelledby="vx-confirm-title" data-testid={testId ?? 'confirm-dialog'}>
        <h2 id="vx-confirm-title">{title}</h2>
        <p>{body}</p>
        {warning && <p class="vx-modal-warning">{warning}</p>}
        <div class="vx-modal-actions">
          <button type="button" class="vx-button" ref={cancel} data-testid="confirm-cancel" onClick={onCancel}>
            {cancelLabel}
          </button>
          <button type="button" class={`vx-button ${danger ? 'vx-button-danger' : 'vx-button-primary'}`} data-testid="confirm-ok" onClick={onConfirm}>
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
