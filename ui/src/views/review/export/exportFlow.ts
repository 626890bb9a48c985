// One run of the export: the redact call and, for a usable output, the files written next
// to it, then the audit event. Every follow-up step runs after the previous one; none of
// them can undo the export.
import {
  appendAudit,
  convertPdfa,
  demoPdfPath,
  getSetting,
  listDocuments,
  redact,
  saveBinaryFile,
  saveTextFile,
  setDocumentStatus,
  setSetting,
  sidecarErrorMessage,
} from '../../../lib/commands';
import { findTextSuggestions, type ParsedDocument } from '../../../lib/geometry';
import { saveFileDialog } from '../../../lib/dialogs';
import { recordChecksum, sha256Hex } from '../../../lib/compliance/canonical';
import {
  avvCertificateRecord,
  buildCertificatePdf,
  buildProtocolPdf,
  buildVvtPdf,
  redactionProtocolRecord,
  vvtEntryRecord,
  type ExportFacts,
} from '../../../lib/compliance/exportDocuments';
import { useSettingsStore } from '../../../lib/settings';
import { toast } from '../../../app/toasts';
import { interpolate, translate, useLanguageStore, type TextKey } from '../../../i18n';
import { readFileBytes } from '../pdf';
import { typeLabel, useReviewStore, type ResidualMark, type Suggestion } from '../reviewStore';
import {
  categoriesOf,
  defaultExportName,
  followUpPath,
  FOLLOW_UP,
  keptValuesFor,
  mappingText,
  modeLabel,
  pagesFor,
  partitionForExport,
  policyReady,
  STYLE_LABELS,
  type ExportPolicy,
  type MappingEntry,
  type PageValue,
} from './exportLogic';
import { appVersion } from './openOrReveal';
import { planResidualRescue, type ResidualEntry } from './residualRescue';

export interface RedactResult {
  outPath: string;
  outputUsable: boolean;
  totalRedactions: number;
  pagesAffected: number;
  verification: { passed: boolean; textLayerOnly: boolean; error: string | null };
  remainingPii: number;
  anonymizeMapping: MappingEntry[];
  blackoutFallback: number;
  keptValues: PageValue[];
  residualPages: number[];
  residualTexts: ResidualEntry[];
}

export interface ExportChoices {
  anonymize: boolean;
  style: string;
  resiscan: boolean;
  pdfa: boolean;
  certificate: boolean;
  vvt: boolean;
  protocol: boolean;
  policy: ExportPolicy;
  recipientName: string;
  ghostscript: string | null;
}

export type RunOutcome =
  | { kind: 'idle' }
  | { kind: 'done'; result: RedactResult; mappingPath: string | null }
  | { kind: 'error'; message: string };

async function hashFile(path: string): Promise<string | null> {
  try {
    return await sha256Hex(await readFileBytes(path));
  } catch {
    return null;
  }
}

function ocrPagesOf(parse: unknown): number[] {
  const pages = (parse as { ocrPages?: unknown } | null)?.ocrPages;
  return Array.isArray(pages) ? pages.filter((p): p is number => typeof p === 'number') : [];
}

async function caseIdOf(documentId: string): Promise<string | null> {
  const docs = await listDocuments(null);
  const rec = docs.find((d) => d.id === documentId);
  return rec && typeof rec.folderId === 'string' ? rec.folderId : null;
}

const EXPORT_DIR_KEY = 'export_last_dir';

export function folderOf(path: string): string | null {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? path.slice(0, 1) : null;
}

// The save dialog opens in the folder chosen for the last export, else beside the
// original, never in the program's working folder.
async function exportFolder(sourcePath: string): Promise<string | undefined> {
  const last = await getSetting(EXPORT_DIR_KEY).catch(() => null);
  if (typeof last === 'string' && last !== '') return last;
  const source = folderOf(sourcePath);
  // The demo letter lies among the program's own files: its output belongs with the
  // user's documents, never there.
  const demo = await demoPdfPath().catch(() => null);
  if (source !== null && !(typeof demo === 'string' && folderOf(demo) === source)) return source;
  const opened = await getSetting('library_last_dir').catch(() => null);
  return typeof opened === 'string' && opened !== '' ? opened : undefined;
}

// The places of the residual findings on their pages (by their text in the parse), for
// marking them; a residual the page text does not hold is left out.
export function residualMarksFor(residuals: PageValue[], parse: ParsedDocument | null): ResidualMark[] {
  if (!parse) return [];
  const marks: ResidualMark[] = [];
  for (const r of residuals)
    for (const f of findTextSuggestions(parse, r.text, 'page', r.pageNumber).suggestions)
      marks.push({ pageNumber: f.pageNumber, x: f.bboxX, y: f.bboxY, width: f.bboxWidth, height: f.bboxHeight, text: r.text });
  return marks;
}

// Steps up to the stored result; a failure here ends the run in the error state.
async function redactStep(c: ExportChoices, redactions: Suggestion[], kept: PageValue[]): Promise<RunOutcome> {
  const review = useReviewStore.getState();
  const doc = review.document!;
  const outPath = await saveFileDialog({
    defaultPath: defaultExportName(c.policy, c.recipientName, doc.originalName, useLanguageStore.getState().lang),
    directory: await exportFolder(doc.sourcePath),
    filters: [{ name: 'PDF', extensions: ['pdf'] }],
  });
  if (outPath === null || outPath === undefined) return { kind: 'idle' };
  const chosen = folderOf(outPath);
  if (chosen !== null) await setSetting(EXPORT_DIR_KEY, chosen).catch(() => {});
  const settings = useSettingsStore.getState().settings;
  const watermark = settings.watermarkEnabled && settings.watermarkText.trim() !== '' ? settings.watermarkText : null;
  const caseId = c.anonymize ? await caseIdOf(doc.id) : null;
  const result = (await redact({
    inPath: doc.sourcePath,
    outPath,
    pages: pagesFor(redactions) as unknown as { pageNumber: number; rects: Record<string, unknown>[] }[],
    ocrPages: ocrPagesOf(review.parseResult),
    anonymize: c.anonymize,
    redactionStyle: c.style,
    resiscan: c.resiscan,
    watermark,
    password: review.password,
    keptValues: kept,
    caseId,
  })) as RedactResult;
  return { kind: 'done', result, mappingPath: null };
}

async function writeComplianceDocuments(
  c: ExportChoices,
  result: RedactResult,
  redactions: Suggestion[],
  sourcePath: string,
  documentName: string,
): Promise<void> {
  const createdAt = new Date().toISOString();
  const mode = modeLabel(c.anonymize);
  const [originalSha256, redactedSha256] = [await hashFile(sourcePath), await hashFile(result.outPath)];
  const version = await appVersion().catch(() => '?');
  const facts: ExportFacts = {
    documentName,
    originalSha256,
    redactedSha256,
    redactions: result.totalRedactions,
    pagesAffected: result.pagesAffected,
    verificationPassed: result.verification.passed,
    modeLabel: mode,
    createdAt,
    appVersion: version,
  };
  try {
    if (c.certificate) {
      const rec = avvCertificateRecord(facts);
      await saveBinaryFile(followUpPath(result.outPath, FOLLOW_UP.certificate), await buildCertificatePdf(rec, await recordChecksum(rec)));
    }
    if (c.vvt) {
      const categories = categoriesOf(redactions, typeLabel);
      const rec = vvtEntryRecord(facts, categories, useSettingsStore.getState().settings.retentionDays);
      await saveBinaryFile(followUpPath(result.outPath, FOLLOW_UP.vvt), await buildVvtPdf(rec, await recordChecksum(rec), categories));
    }
    if (c.protocol) {
      const entries = redactions.map((s) => ({ page: s.pageNumber, type: typeLabel(s.sensitivityType), confidence: Math.round(s.confidence) }));
      const styleText = `${mode} — ${STYLE_LABELS[c.style] ?? STYLE_LABELS.black}`;
      const rec = redactionProtocolRecord(facts, styleText, entries);
      await saveBinaryFile(followUpPath(result.outPath, FOLLOW_UP.protocol), await buildProtocolPdf(rec, await recordChecksum(rec)));
    }
    toast({ kind: 'success', title: tr('export.complianceArtifactsDone') });
  } catch (e) {
    // A thrown Error (checksum, PDF writer) and a command error both carry a message.
    toast({
      kind: 'warning',
      title: sidecarErrorMessage(e, tr('export.complianceArtifactsFailed')),
    });
  }
}

// Texts of toasts and messages in the language current when they are shown.
const tr = (key: TextKey) => translate(useLanguageStore.getState().lang, key);

// One export under the current review state. `null`: nothing to do (the caller stays idle).
export async function runExport(c: ExportChoices): Promise<RunOutcome | null> {
  const review = useReviewStore.getState();
  const doc = review.document;
  if (!doc || !policyReady(c.policy, c.recipientName)) return null;
  const suggestions = review.suggestions;
  const partition = partitionForExport(suggestions, c.policy);
  if (partition.redactions.length === 0) return null;
  const kept = keptValuesFor(partition, suggestions);

  let outcome: RunOutcome;
  try {
    outcome = await redactStep(c, partition.redactions, kept);
  } catch (e) {
    return { kind: 'error', message: sidecarErrorMessage(e, tr('export.errorFallback')) };
  }
  if (outcome.kind !== 'done') return outcome;
  const result = outcome.result;

  if (result.outputUsable && kept.length > 0)
    toast({
      id: 'export-kept',
      kind: 'warning',
      title: tr('export.keptTitle'),
      description: interpolate(tr('export.keptBody'), { n: kept.length }),
      durationMs: null,
    });
  if (c.anonymize && result.blackoutFallback > 0)
    toast({
      id: 'export-ocr-fallback',
      kind: 'warning',
      title: tr('export.anonymizeOcrFallbackTitle'),
      description: interpolate(tr('export.anonymizeOcrFallbackBody'), { n: result.blackoutFallback }),
      durationMs: null,
    });

  let pdfaValidator: string | null = null;
  if (result.outputUsable && c.pdfa && c.ghostscript !== null) {
    try {
      const answer = (await convertPdfa(result.outPath, result.outPath, '2b', c.ghostscript, false)) as { validator?: unknown };
      pdfaValidator = typeof answer?.validator === 'string' ? answer.validator : '';
      toast({ kind: 'success', title: tr('export.pdfaDone') });
    } catch (e) {
      toast({ kind: 'warning', title: sidecarErrorMessage(e, tr('export.pdfaFailed')) });
    }
  }

  let mappingPath: string | null = null;
  if (result.outputUsable && c.anonymize && result.anonymizeMapping.length > 0) {
    const path = followUpPath(result.outPath, FOLLOW_UP.mapping);
    try {
      await saveTextFile(path, mappingText(result.anonymizeMapping, new Date().toISOString(), result.outPath));
      mappingPath = path;
    } catch {
      // The mapping stays available through the "Mapping" button.
    }
  }

  if (result.outputUsable && (c.certificate || c.vvt || c.protocol))
    await writeComplianceDocuments(c, result, partition.redactions, doc.sourcePath, doc.originalName);

  const detail: Record<string, unknown> = {
    mode: c.anonymize ? 'anonymize' : 'blackout',
    style: c.anonymize ? 'token' : c.style,
    redactions: result.totalRedactions,
    pages: result.pagesAffected,
    verified: result.verification.passed,
    outputUsable: result.outputUsable,
    remaining: result.remainingPii,
    kept: result.keptValues.length,
    resiscan: c.resiscan,
    pdfa: c.pdfa,
  };
  if (pdfaValidator !== null) detail.pdfaValidator = pdfaValidator;
  detail.policyMode = c.policy.mode;
  if (c.policy.mode === 'recipient') detail.policyRecipient = c.recipientName.slice(0, 80);
  detail.policyPreservedCount = partition.preserved.length;
  detail.policyIgnoredCount = partition.ignored.length;
  await appendAudit(doc.id, 'export', JSON.stringify(detail)).catch(() => {});
  if (result.outputUsable) {
    // The library shows the document as exported from now on.
    await setDocumentStatus(doc.id, 'exported').catch(() => {});
    const current = useReviewStore.getState().document;
    if (current && current.id === doc.id) useReviewStore.getState().setDocument({ ...current, status: 'exported' });
  }

  return { kind: 'done', result, mappingPath };
}

// Turns the residual places of a withheld output into accepted boxes. Answers whether the
// export should run again (at least one box was added) and the residuals for which no open
// place was found, which the panel names for marking by hand.
export function acceptResiduals(residuals: ResidualEntry[]): { again: boolean; unplaced: PageValue[] } {
  const store = useReviewStore.getState();
  const plan = planResidualRescue(residuals, store.suggestions, store.parseResult);
  const added = plan.accept.length + plan.add.length;
  if (added > 0) {
    const accept = new Set(plan.accept);
    // One change of the list: one save.
    store.setSuggestions([
      ...store.suggestions.map((s): Suggestion => (accept.has(s.id) ? { ...s, status: 'accepted' } : s)),
      ...plan.add,
    ]);
  }
  if (plan.unplaced.length > 0) toast({ kind: 'warning', title: tr('export.recoverPartial') });
  if (added === 0) return { again: false, unplaced: plan.unplaced };
  toast({ kind: 'info', title: tr('export.recoverToast') });
  return { again: true, unplaced: plan.unplaced };
}

export async function saveMappingAs(result: RedactResult, originalName: string | undefined): Promise<string | null> {
  const path = await saveFileDialog({
    defaultPath: `mapping_${originalName && originalName !== '' ? originalName : 'dokument'}.txt`,
    directory: folderOf(result.outPath) ?? undefined,
    filters: [{ name: 'Text', extensions: ['txt'] }],
  });
  if (path === null || path === undefined) return null;
  await saveTextFile(path, mappingText(result.anonymizeMapping, new Date().toISOString(), null));
  return path;
}
