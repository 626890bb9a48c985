// The first-run gate's screen. The guided set-up (models, tour) grows here; leaving it
// marks the current set-up version as seen.
import { useTranslation } from '../i18n';
import { useSettingsStore, ONBOARDING_VERSION } from '../lib/settings';
import { Logo } from './Logo';

export function FirstRunSetup() {
  const t = useTranslation();
  const update = useSettingsStore((s) => s.update);
  const finish = async () => {
    await update('modelSetupSeen', true);
    await update('onboardingVersion', ONBOARDING_VERSION);
  };
  return (
    <div class="vx-boot vx-fade-in" data-testid="first-run">
      <Logo />
      <h1 class="vx-heading">{t('onboarding.welcome.title')}</h1>
      <p class="vx-muted">{t('onboarding.welcome.body')}</p>
      <button class="vx-button vx-button-primary vx-press" onClick={() => void finish()}>
        {t('onboarding.welcome.cta')}
      </button>
    </div>
  );
}
