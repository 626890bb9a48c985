// The small building blocks of the settings view: cards, on/off boxes with a hint,
// and button groups that show the chosen value filled.
import type { ComponentChildren } from 'preact';

export function Card({ title, children, testId }: { title: string; children: ComponentChildren; testId?: string }) {
  return (
    <section class="vx-settings-card" data-testid={testId}>
      <h2>{title}</h2>
      {children}
    </section>
  );
}

export function CheckRow({
  label,
  hint,
  checked,
  onChange,
  testId,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (on: boolean) => void;
  testId?: string;
}) {
  return (
    <label class="vx-settings-check">
      <input type="checkbox" checked={checked} data-testid={testId} onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)} />
      <span>
        <strong>{label}</strong>
        {hint && <span class="vx-muted vx-settings-hint">{hint}</span>}
      </span>
    </label>
  );
}

export function ButtonGroup<T extends string>({
  options,
  value,
  onChange,
  label,
  testId,
}: {
  options: { value: T; label: string }[];
  value: T;
  onChange: (v: T) => void;
  label?: string;
  testId?: string;
}) {
  return (
    <div class="vx-settings-group" role="group" aria-label={label} data-testid={testId}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          class={`vx-button${o.value === value ? ' vx-button-primary' : ''}`}
          aria-pressed={o.value === value}
          data-value={o.value}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Field({ label, children, hint }: { label: string; children: ComponentChildren; hint?: string }) {
  return (
    <div class="vx-settings-field">
      <span class="vx-settings-label">{label}</span>
      {children}
      {hint && <span class="vx-muted vx-settings-hint">{hint}</span>}
    </div>
  );
}
