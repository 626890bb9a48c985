import { useRef, useState } from 'preact/hooks';
import { interpolate, translate, useLanguageStore, useTranslation } from '../../i18n';
import {
  MAX_CERTIFICATE_BYTES,
  compareFileWithHash,
  readCertificateFile,
  type FileCompareState,
} from '../../lib/compliance/certificate';
import { checkCertificatePdf, looksLikePdf } from '../../lib/compliance/certificatePdf';

type Which = 'original' | 'redacted';

// The file hashes a checked certificate declares; the comparison fields read them.
interface Declared {
  original: unknown;
  redacted: unknown;
}

export function CertificateChecker() {
  const t = useTranslation();
  const [certificate, setCertificate] = useState<Declared | null>(null);
  // The first status line stays in the language of the moment the card appeared.
  const [status, setStatus] = useState(() => translate(useLanguageStore.getState().lang, 'cert.noneSelected'));
  const [states, setStates] = useState<Record<Which, FileCompareState>>({ original: 'idle', redacted: 'idle' });
  // Counts the chosen certificate files, so that a slow read or hash of an earlier
  // choice cannot overwrite what a later one showed.
  const generation = useRef(0);

  const chooseCertificate = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    if (!file) return;
    const mine = ++generation.current;
    setStates({ original: 'idle', redacted: 'idle' });
    // The program's own certificate is a PDF that carries its record.
    if (file.size <= MAX_CERTIFICATE_BYTES) {
      const bytes = new Uint8Array(await file.arrayBuffer().catch(() => new ArrayBuffer(0)));
      if (mine !== generation.current) return;
      if (looksLikePdf(bytes)) {
        const pdf = await checkCertificatePdf(bytes);
        if (mine !== generation.current) return;
        if (pdf.kind !== 'checked') {
          setCertificate(null);
          setStatus(interpolate(t('cert.invalid'), { error: t(pdf.kind === 'noRecord' ? 'cert.pdfNoRecord' : 'cert.notCertificate') }));
          return;
        }
        setCertificate({ original: pdf.record.originalSha256, redacted: pdf.record.redactedSha256 });
        setStatus(t(pdf.valid ? 'cert.pdfValid' : pdf.reason === 'checksum' ? 'cert.pdfChecksum' : 'cert.pdfHashes'));
        return;
      }
    }
    const result = await readCertificateFile(file);
    if (mine !== generation.current) return;
    switch (result.kind) {
      case 'tooLarge':
        setCertificate(null);
        setStatus('Zertifikat ist größer als 10 MB.');
        return;
      case 'invalid':
        setCertificate(null);
        setStatus(
          interpolate(t('cert.invalid'), {
            error: result.why ? t(result.why === 'notJson' ? 'cert.notJson' : 'cert.notCertificate') : result.message !== '' ? result.message : t('cert.unknownError'),
          }),
        );
        return;
      case 'checked': {
        setCertificate({ original: result.certificate.document.originalSha256, redacted: result.certificate.document.redactedSha256 });
        const v = result.verdict;
        setStatus(v.valid ? `Kette gültig: ${v.checked} Ereignisse lokal geprüft.` : `Prüfung fehlgeschlagen: ${v.reason}.`);
      }
    }
  };

  const compare = async (which: Which, input: HTMLInputElement) => {
    const file = input.files?.[0];
    if (!file || !certificate) return;
    const mine = generation.current;
    const expected = certificate[which];
    let state: FileCompareState;
    try {
      state = await compareFileWithHash(expected, () => file.arrayBuffer());
    } catch {
      state = 'mismatch';
    }
    if (mine === generation.current) setStates((s) => ({ ...s, [which]: state }));
  };

  const compareField = (which: Which, label: string) => (
    <label class="vx-compliance-field">
      <span>{label}</span>
      <span class="vx-compliance-compare">
        <input type="file" data-testid={`cert-${which}-input`} onChange={(e) => void compare(which, e.currentTarget)} />
        <span class="vx-compliance-state" data-state={states[which]} data-testid={`cert-${which}-state`}>
          {t(`cert.state.${states[which]}`)}
        </span>
      </span>
    </label>
  );

  return (
    <section class="vx-compliance-card" data-testid="certificate-checker">
      <h2>{t('cert.title')}</h2>
      <p class="vx-muted">{t('cert.localOnly')}</p>
      <label class="vx-compliance-field">
        <span>{t('cert.fileLabel')}</span>
        <input
          type="file"
          accept="application/json,.json,application/pdf,.pdf"
          data-testid="cert-file-input"
          onChange={(e) => void chooseCertificate(e.currentTarget)}
        />
      </label>
      <p class="vx-compliance-status" role="status" data-testid="cert-status">
        {status}
      </p>
      {certificate && (
        // Keyed by the choice so that a new certificate starts with empty file pickers.
        <div key={generation.current}>
          {compareField('original', t('cert.originalOptional'))}
          {compareField('redacted', t('cert.redactedOptional'))}
        </div>
      )}
    </section>
  );
}
