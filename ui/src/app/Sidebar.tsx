import { useTranslation } from '../i18n';
import { useSettingsStore } from '../lib/settings';
import { Logo } from './Logo';
import { FOOTER_NAV, MAIN_NAV, isActive } from './nav';
import { navigate } from './router';

export function Sidebar({ path }: { path: string }) {
  const t = useTranslation();
  const collapsed = useSettingsStore((s) => s.settings.sidebarCollapsed);
  const draftDirty = useSettingsStore((s) => Object.keys(s.draft).length > 0);
  const update = useSettingsStore((s) => s.update);
  return (
    <nav class={`vx-sidebar vx-sidebar-anim${collapsed ? ' collapsed' : ''}`} data-testid="sidebar">
      <div class="vx-sidebar-logo">
        <Logo monogramOnly={collapsed} />
      </div>
      <ul class="vx-nav">
        {MAIN_NAV.map((e) => (
          <li key={e.route}>
            <a
              href={`#${e.route}`}
              class={isActive(e, path) ? 'active' : ''}
              data-tour={e.tour}
              title={collapsed ? t(e.label) : undefined}
              aria-current={isActive(e, path) ? 'page' : undefined}
            >
              <span class="vx-nav-icon" aria-hidden="true">{e.icon}</span>
              {!collapsed && <span>{t(e.label)}</span>}
            </a>
          </li>
        ))}
      </ul>
      <div class="vx-sidebar-status" role="status" title={`${t('sidebar.local')} · ${t('sidebar.s203')}`}>
        <svg class="vx-shield" viewBox="0 0 16 16" aria-hidden="true">
          <path fill="none" stroke="currentColor" stroke-width="1.5" d="M8 1.5 2.5 3.5v4c0 3.3 2.3 5.8 5.5 7 3.2-1.2 5.5-3.7 5.5-7v-4z" />
        </svg>
        {!collapsed && <span>§203 · {t('sidebar.local')}</span>}
      </div>
      <div class="vx-sidebar-footer" data-tour="sidebar-footer">
        {FOOTER_NAV.map((e) => (
          <button
            key={e.route}
            class={`vx-icon-button${isActive(e, path) ? ' active' : ''}`}
            title={t(e.label)}
            aria-label={t(e.label)}
            data-tour={e.tour}
            onClick={() => navigate(e.route)}
          >
            {e.icon}
            {e.route === '/settings' && draftDirty && (
              <span class="vx-draft-mark" role="status" aria-label={t('settings.draftUnsaved')}>
                ✱
              </span>
            )}
          </button>
        ))}
        <button
          class="vx-icon-button"
          title={collapsed ? t('sidebar.expand') : t('sidebar.collapse')}
          aria-label={collapsed ? t('sidebar.expand') : t('sidebar.collapse')}
          onClick={() => void update('sidebarCollapsed', !collapsed)}
        >
          {collapsed ? '»' : '«'}
        </button>
      </div>
    </nav>
  );
}
