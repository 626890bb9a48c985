import { useEffect, useRef, useState } from 'preact/hooks';
import { useTranslation } from '../../i18n';

export function PasswordPrompt({
  wrong,
  onCancel,
  onSubmit,
}: {
  wrong: boolean;
  onCancel: () => void;
  onSubmit: (password: string) => void;
}) {
  const t = useTranslation();
  const [value, setValue] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const cancel = useRef(onCancel);
  cancel.current = onCancel;
  useEffect(() => field.current?.focus(), []);
  // Escape is "Abbrechen", wherever the focus is; the views below must not see the key.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      cancel.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  return (
    <div class="vx-modal-backdrop">
      <form
        class="vx-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vx-pw-title"
        data-testid="password-prompt"
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit(value);
        }}
      >
        <h2 id="vx-pw-title">{t('library.passwordRequired')}</h2>
        <p>{t('library.passwordProtected')}</p>
        {wrong && (
          <p class="vx-error" role="alert" data-testid="password-error">
            {t('library.passwordWrong')}
          </p>
        )}
        <input
          ref={field}
          type="password"
          data-testid="password-field"
          placeholder={t('library.passwordPlaceholder')}
          value={value}
          onInput={(e) => setValue((e.target as HTMLInputElement).value)}
        />
        <div class="vx-modal-actions">
          <button type="button" class="vx-button" data-testid="password-cancel" onClick={onCancel}>
            {t('library.cancel')}
          </button>
          <button type="submit" class="vx-button vx-button-primary" data-testid="password-submit">
            {t('library.unlock')}
          </button>
        </div>
      </form>
    </div>
  );
}
