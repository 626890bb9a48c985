// What the first-run set-up and the model-package card decide from the installation
// probe, the machine's figures and the download progress.
import type { VersionProbe } from '../lib/commands';
import type { TextKey } from '../i18n';

const all = (p: VersionProbe, keys: string[]) => keys.every((k) => p.modelsPresent?.[k] === true);

export const secureModelsReady = (p: VersionProbe) =>
  p.hasNer &&
  all(p, ['nerOrtDll', 'glinerModel', 'glinerTokenizer', 'gliner2Encoder', 'gliner2SpanRep', 'gliner2CountPred', 'gliner2Scorer', 'gliner2Tokenizer']);

export const ocrModelsReady = (p: VersionProbe) => p.hasOcr && all(p, ['paddleDet', 'paddleRec', 'nerOrtDll', 'ocrTextRec', 'ocrTextDet']);

export const compatibilityModelsReady = (p: VersionProbe) =>
  p.hasNer && all(p, ['nerOrtDll', 'nerOnnx', 'nerVocab', 'glinerPiiModel', 'glinerPiiTokenizer', 'xlmrPiiModel', 'xlmrPiiTokenizer']);

export type NerMode = 'auto' | 'full' | 'lite' | 'pii';
export const NER_MODES: NerMode[] = ['auto', 'full', 'lite', 'pii'];

export interface Hardware {
  cores: number;
  memoryGb: number | null;
}

// The back end's figures: the web engine reports no device memory, and its core count
// is the browser's, not the machine's.
export function hardwareFrom(info: Record<string, unknown> | null): Hardware {
  const cores = Number(info?.cores);
  const mb = Number(info?.memoryTotalMb);
  return {
    cores: Number.isFinite(cores) && cores > 0 ? Math.floor(cores) : 4,
    memoryGb: Number.isFinite(mb) && mb > 0 ? Math.round(mb / 1024) : null,
  };
}

export const isWeakSystem = (h: Hardware) => h.cores <= 2 || (h.memoryGb !== null && h.memoryGb <= 2);
export const recommendedMode = (h: Hardware): NerMode => (isWeakSystem(h) ? 'lite' : 'auto');

export function systemLine(t: (k: TextKey) => string, h: Hardware): string {
  const ram = h.memoryGb === null ? '' : t('onboarding.resources.ram').replace('{gb}', String(h.memoryGb));
  return t('onboarding.resources.system').replace('{cores}', String(h.cores)).replace('{ram}', ram).replace(/ {2,}/g, ' ');
}

export interface ModelDownloadProgress {
  phase?: string;
  currentFile?: string | null;
  completedFiles?: number;
  totalFiles?: number;
  downloadedBytes?: number;
  totalBytes?: number;
}

export function downloadPercent(p: ModelDownloadProgress | null): number {
  const total = Number(p?.totalBytes ?? 0);
  if (!(total > 0)) return 0;
  return Math.min(100, Math.round((Number(p?.downloadedBytes ?? 0) / total) * 100));
}

export function downloadPhaseKey(phase: string | undefined): TextKey {
  switch (phase) {
    case 'preparing':
      return 'onboarding.download.preparing';
    case 'verifying':
      return 'onboarding.download.verifying';
    case 'complete':
      return 'onboarding.download.complete';
    default:
      return 'onboarding.download.loading';
  }
}

export const lastPathComponent = (p: string) => p.split(/[/\\]/).pop() ?? p;

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let v = n;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${i === 0 ? v : v.toFixed(v < 10 ? 1 : 0)} ${units[i]}`;
}

// The groups an install downloads: what the probe does not show present.
export function groupsToInstall(p: VersionProbe | null, ocrSelected: boolean): string[] {
  const groups: string[] = [];
  if (!p || !secureModelsReady(p)) groups.push('secure');
  if (ocrSelected && (!p || !ocrModelsReady(p))) groups.push('ocr');
  return groups;
}
