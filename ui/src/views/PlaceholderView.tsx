import { useTranslation, type TextKey } from '../i18n';

// Views whose content is built separately show their title until then.
export function PlaceholderView({ title }: { title: TextKey }) {
  const t = useTranslation();
  return (
    <section class="vx-view">
      <h1 class="vx-heading">{t(title)}</h1>
    </section>
  );
}
