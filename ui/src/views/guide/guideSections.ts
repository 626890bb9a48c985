// The guide's sections with the texts its search looks at: the title and the listed
// terms only, never the shown values or key caps.
import type { TextKey } from '../../i18n';

export interface GuideSectionDef {
  id: string;
  title: TextKey;
  terms: TextKey[];
}

const a = (k: string) => `anleitung.${k}` as TextKey;
const labelDesc = (base: string) => [a(`${base}.label`), a(`${base}.desc`)];

export const TYPE_ROWS = [
  'name', 'address', 'birth_date', 'email', 'phone', 'iban', 'credit_card', 'ssn', 'tax_id', 'passport',
  'insurance_number', 'customer_number', 'license_plate',
] as const;

export const GUIDE_SECTIONS: GuideSectionDef[] = [
  { id: 'workflow', title: a('howItWorks'), terms: [1, 2, 3, 4].flatMap((n) => labelDesc(`step${n}`)) },
  {
    id: 'engines',
    title: a('detectionEngines'),
    terms: [a('technicalDetails'), ...['regexLayer', 'nerLayer', 'ocrLayer', 'profiles'].flatMap(labelDesc)],
  },
  {
    id: 'shortcuts',
    title: a('keyboardShortcuts'),
    terms: ['accept', 'reject', 'bulk', 'nextPendingPage', 'fitPage', 'ctrlWheel', 'exportNow', 'togglePanel'].map((k) => a(`kbd.${k}`)),
  },
  {
    id: 'export',
    title: a('exportModes'),
    terms: [
      a('export.redact.desc'),
      a('export.redact.label'),
      a('export.anonymize.desc'),
      a('export.anonymize.label'),
      a('export.trResiscan.desc'),
      ...['watermark', 'pdfa', 'avv', 'vvt', 'protocol'].flatMap((k) => [a(`export.${k}.desc`), a(`export.${k}.label`)]),
    ],
  },
  {
    id: 'types',
    title: a('typesTitle'),
    terms: [a('typesIntro'), ...TYPE_ROWS.flatMap((ty) => [a(`type.${ty}`), a(`type.${ty}.desc`)]), a('customRegexTitle'), a('customRegex.desc')],
  },
  {
    id: 'models',
    title: a('modelsTitle'),
    terms: [a('modelsIntro'), ...['dualPass', 'secure', 'ocr', 'update', 'compat'].flatMap((k) => [a(`models.${k}`), a(`models.${k}.desc`)])],
  },
  {
    id: 'review',
    title: a('reviewTitle'),
    terms: [a('reviewIntro'), ...['lanes', 'grouping', 'bulk', 'manual', 'password', 'verify'].flatMap((k) => [a(`review.${k}`), a(`review.${k}.desc`)])],
  },
  { id: 'security', title: a('securityTitle'), terms: [a('compliance.localOnly'), a('compliance.disclaimer')] },
];

export function matchingSections(query: string, t: (k: TextKey) => string, locale: string): Set<string> {
  const q = query.trim().toLocaleLowerCase(locale);
  const out = new Set<string>();
  for (const s of GUIDE_SECTIONS) {
    const hay = [t(s.title), ...s.terms.map(t)].join(' ').toLocaleLowerCase(locale);
    if (q === '' || hay.includes(q)) out.add(s.id);
  }
  return out;
}
