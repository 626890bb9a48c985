import { useTranslation } from '../i18n';
import { Logo } from './Logo';

export function BootScreen({ stage }: { stage: 'boot' | 'settings' }) {
  const t = useTranslation();
  return (
    <div class="vx-boot vx-fade-in" data-testid="boot-screen">
      <Logo />
      <span class="sr-only">Tarnwerk Studio</span>
      <div class="vx-boot-line">{stage === 'settings' ? t('boot.loadingSettings') : t('boot.tagline')}</div>
      <div class="vx-boot-bar">
        <div class="vx-boot-scan" />
      </div>
      <div class="vx-boot-foot">{t('boot.foot')}</div>
    </div>
  );
}
