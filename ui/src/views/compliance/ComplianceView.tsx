import { useTranslation } from '../../i18n';
import { ActivityLog } from './ActivityLog';
import { CertificateChecker } from './CertificateChecker';
import { NetworkActivity } from './NetworkActivity';
import './compliance.css';

export function ComplianceView() {
  const t = useTranslation();
  return (
    <section class="vx-view" data-testid="compliance-view">
      <header class="vx-view-head">
        <h1 class="vx-heading">Compliance</h1>
      </header>
      <div class="vx-compliance">
        <section class="vx-compliance-card">
          <h2>{t('compliance.localProcessingTitle')}</h2>
          <p>
            {t('compliance.localProcessingLead')} <strong>{t('compliance.contentLabel')}</strong> {t('compliance.localProcessingTail')}
          </p>
        </section>
        <NetworkActivity />
        <CertificateChecker />
        <ActivityLog />
      </div>
    </section>
  );
}
