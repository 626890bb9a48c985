import { useTranslation } from '../i18n';
import { useOpenTabsStore } from './stores';
import { matchRoute, navigate } from './router';

export function OpenDocumentTabs({ path }: { path: string }) {
  const t = useTranslation();
  const docs = useOpenTabsStore((s) => s.openDocs);
  const close = useOpenTabsStore((s) => s.close);
  if (docs.length === 0) return null;
  const route = matchRoute(path);
  const activeId = route && 'id' in route ? route.id : null;
  return (
    <div class="vx-tabs vx-no-scrollbar" role="tablist">
      {docs.map((d) => (
        <div key={d.id} class={`vx-tab${d.id === activeId ? ' active' : ''}`} role="tab" aria-selected={d.id === activeId}>
          <button class="vx-tab-name" title={d.name} onClick={() => navigate(`/review/${encodeURIComponent(d.id)}`)}>
            {d.name}
          </button>
          <button
            class="vx-tab-close"
            aria-label={t('session.close')}
            title={t('session.close')}
            onClick={() => {
              close(d.id);
              if (d.id === activeId) navigate('/');
            }}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
