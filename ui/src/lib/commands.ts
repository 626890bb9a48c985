// One wrapper per back-end command: each fixes the command name and the argument keys,
// and applies the argument defaults. Views call these instead of spelling names.
import { invoke, utf8ToBase64 } from './ipc';
import { useWorkProgressStore } from './events';

export const CMD_ERROR_CODE = {
  passwordProtected: 'password_protected',
  wrongPassword: 'wrong_password',
  corruptPdf: 'corrupt_pdf',
  fileNotFound: 'file_not_found',
  permissionDenied: 'permission_denied',
  downloadFailed: 'download_failed',
  emptyPdf: 'empty_pdf',
  cancelled: 'cancelled',
  unknown: 'unknown',
} as const;

export interface SidecarError {
  code: string;
  message: string;
}

export function readSidecarError(err: unknown): SidecarError {
  if (typeof err === 'object' && err !== null && 'message' in err) {
    const e = err as { code?: unknown; message?: unknown };
    return {
      code: typeof e.code === 'string' ? e.code : CMD_ERROR_CODE.unknown,
      message: typeof e.message === 'string' ? e.message : String(err),
    };
  }
  if (typeof err === 'string') return { code: CMD_ERROR_CODE.unknown, message: err };
  return { code: CMD_ERROR_CODE.unknown, message: 'Unbekannter Fehler.' };
}

export function sidecarErrorMessage(err: unknown, fallback: string): string {
  const { message } = readSidecarError(err);
  return message === '' ? fallback : message;
}

// Types the wrappers pass through unchanged; their members are the back end's.
export type DocumentRecord = Record<string, unknown> & { id: string; name: string };
export interface DocumentInput {
  id: string;
  originalPath: string;
  name: string;
  pageCount: number;
  status: string;
  folderId: string | null;
}
export interface Folder {
  id: string;
  name: string;
  parentId: string | null;
  createdAt: number;
}
export interface AuditEntry {
  id: number | string;
  action: string;
  detail: string | null;
  createdAt: number;
  eventHash?: string | null;
  documentId?: string | null;
}
export type ParseResult = Record<string, unknown> & { pageCount?: number };
export type Rect = Record<string, unknown>;
export interface RedactPage {
  pageNumber: number;
  rects: Rect[];
}

// Store commands
export const listDocuments = (folderId?: string | null) =>
  invoke<DocumentRecord[]>('list_documents', { folderId: folderId ?? null });
export const getDocument = (id: string) => invoke<DocumentRecord | null>('get_document', { id });
export const createDocument = (input: DocumentInput) => invoke<DocumentRecord>('create_document', { input });
export const touchDocument = (id: string) => invoke<null>('touch_document', { id });
export const setDocumentStatus = (id: string, status: string) =>
  invoke<null>('set_document_status', { id, status, errorMessage: null });
export const updateDocumentFields = (id: string, fields: Record<string, unknown>) =>
  invoke<null>('update_document_fields', { id, fields });
export const deleteDocument = (id: string) => invoke<null>('delete_document', { id });
export const listFolders = () => invoke<Folder[]>('list_folders');
export const expandImportPaths = (paths: string[]) => invoke<string[]>('expand_import_paths', { paths });
export const createFolder = (name: string) => invoke<Folder>('create_folder', { name, parentId: null });
export const renameFolder = (id: string, name: string) => invoke<null>('rename_folder', { id, name });
export const deleteFolder = (id: string) => invoke<null>('delete_folder', { id });
export const getSetting = (key: string) => invoke<string | null>('get_setting', { key });
export const setSetting = (key: string, value: string) => invoke<null>('set_setting', { key, value });
export const getAllSettings = () => invoke<Record<string, string>>('get_all_settings');
export const appendAudit = (documentId: string | null, action: string, detail?: string | null) =>
  invoke<unknown>('append_audit', { documentId, action, detail: detail ?? null });
export const listAudit = (documentId?: string | null) =>
  invoke<AuditEntry[]>('list_audit', { documentId: documentId ?? null });
export const verifyAuditChain = () => invoke<unknown>('verify_audit_chain', { documentId: null });
export const listCustomRegex = () => invoke<unknown[]>('list_custom_regex');
export const upsertCustomRegex = (a: {
  id: string;
  name: string;
  pattern: string;
  sensitivityType: string;
  confidence: number;
  enabled: boolean;
}) => invoke<unknown>('upsert_custom_regex', a);
export const upsertDictionary = (a: {
  id: string;
  name: string;
  sensitivityType: string;
  confidence: number;
  entries: string[];
  enabled?: boolean;
}) => invoke<unknown>('upsert_dictionary', { ...a, enabled: a.enabled ?? true });
export const deleteCustomRegex = (id: string) => invoke<null>('delete_custom_regex', { id });
export const loadSuggestions = (documentId: string) => invoke<unknown[]>('load_suggestions', { documentId });
export const saveSuggestions = (documentId: string, suggestions: unknown[]) =>
  invoke<null>('save_suggestions', { documentId, suggestions });
export const saveParse = (documentId: string, parse: ParseResult) => invoke<null>('save_parse', { documentId, parse });
export const loadParse = (documentId: string) => invoke<ParseResult | null>('load_parse', { documentId });
export const setCurrentUser = (userId: string) => invoke<null>('set_current_user', { userId });

// The work-progress overlay must never outlive the command that fed it.
function clearingProgress<T>(p: Promise<T>): Promise<T> {
  const clear = () => useWorkProgressStore.getState().clear();
  return p.then(
    (v) => {
      clear();
      return v;
    },
    (e) => {
      clear();
      throw e;
    },
  );
}

// With `documentId` the program caches the result itself: a long document's result is
// tens of megabytes, and sending it back with `saveParse` would hold the page for seconds.
export const parsePdf = (path: string, password?: string | null, documentId?: string) =>
  clearingProgress(
    invoke<ParseResult>('parse_pdf', documentId ? { path, password: password ?? null, documentId } : { path, password: password ?? null }),
  );
export const detectPii = (parsed: ParseResult, options?: unknown) =>
  clearingProgress(invoke<unknown>('detect', { parsed, options: options ?? null }));
// Detection over the document's cached parse; null when nothing is cached for it.
export const detectCached = (documentId: string, options?: unknown) =>
  clearingProgress(invoke<unknown>('detect', { documentId, options: options ?? null }));
export const detectionProfiles = () => invoke<{ id: string; enabledTypes: string[] }[]>('detection_profiles');

export interface RedactArgs {
  inPath: string;
  outPath: string;
  pages: RedactPage[];
  ocrPages?: number[];
  anonymize?: boolean;
  redactionStyle?: string;
  resiscan?: boolean;
  watermark?: string | null;
  password?: string | null;
  keptValues?: unknown[];
  caseId?: string | null;
}
export function redactArgs(a: RedactArgs): Record<string, unknown> {
  return {
    inPath: a.inPath,
    outPath: a.outPath,
    pages: a.pages,
    ocrPages: a.ocrPages ?? [],
    anonymize: a.anonymize ?? false,
    redactionStyle: a.redactionStyle ?? 'black',
    resiscan: a.resiscan ?? false,
    watermark: a.watermark ?? null,
    password: a.password ?? null,
    keptValues: a.keptValues ?? [],
    caseId: a.caseId ?? null,
  };
}
export const redact = (a: RedactArgs) => clearingProgress(invoke<unknown>('redact', redactArgs(a)));

export const convertPdfA = (inPath: string, outPath: string, profile: string, removeInput?: boolean) =>
  invoke<unknown>('convert_pdfa', { inPath, outPath, profile, removeInput: removeInput ?? true, gsPath: '' });
export const convertPdfa = (inPath: string, outPath: string, profile: string, gsPath: string, removeInput?: boolean) =>
  invoke<unknown>('convert_pdfa', { inPath, outPath, profile, gsPath, removeInput: removeInput ?? false });
export const cancelWork = () => invoke<null>('cancel_work');
export const systemInfo = () => invoke<Record<string, number>>('system_info');
export const getGroupPolicies = () => invoke<unknown>('get_group_policies');
export const demoPdfPath = () => invoke<string | null>('demo_pdf_path');
export const devAutoOpen = () => invoke<string | null>('dev_auto_open');
export const renderThumbnail = (path: string, maxWidth?: number, password?: string | null) =>
  invoke<unknown>('render_thumbnail', { path, maxWidth: maxWidth ?? 200, password: password ?? null });
export function detectGhostscriptArgs(overridePath?: string | null) {
  const trimmed = (overridePath ?? '').trim();
  return { overridePath: trimmed === '' ? null : trimmed };
}
export const detectGhostscript = (overridePath?: string | null) =>
  invoke<unknown>('detect_ghostscript', detectGhostscriptArgs(overridePath));
export const normalizeDocument = (path: string) => invoke<unknown>('normalize_document', { path });
export const deleteNormalizedImport = (path: string) => invoke<unknown>('delete_normalized_import', { path });
export const saveTextFile = (path: string, content: string) => invoke<null>('save_text_file', { path, content });
export const saveBinaryFile = (path: string, bytes: Uint8Array) =>
  invoke<null>('save_binary_file', {}, { body: bytes, headers: { 'x-vx-path': utf8ToBase64(path) } });
export const purgeOldData = (retentionDays?: number | null) =>
  invoke<unknown>('purge_old_data', { retentionDays: retentionDays ?? null });
export const hotfolderStatus = () => invoke<unknown>('hotfolder_status');
export const reloadHotfolders = () => invoke<unknown>('reload_hotfolders');
export const apiServerStatus = () => invoke<unknown>('api_server_status');
export const apiServerKeyStatus = () => invoke<unknown>('api_server_key_status');
export const setApiServerEnabled = (enabled: boolean, port: number, key: string | null) =>
  invoke<unknown>('set_api_server_enabled', { enabled, port, key });
export const llmStatus = () => invoke<unknown>('llm_status');
export const setLlmEnabled = (enabled: boolean, modelPath: string | null) =>
  invoke<unknown>('set_llm_enabled', { enabled, modelPath });
export const llmSummarize = (outPath: string) => invoke<unknown>('llm_summarize', { outPath });
export const llmQa = (outPath: string, question: string) => invoke<unknown>('llm_qa', { outPath, question });
export const llmDraft = (outPath: string, intent: string) => invoke<unknown>('llm_draft', { outPath, intent });
export const enqueueJob = (job: unknown) => invoke<unknown>('enqueue_job', { job });
export const cancelJob = (jobId: string) => invoke<unknown>('cancel_job', { jobId });
export const resetDocument = (docId: string) => invoke<unknown>('reset_document', { docId });
export const queueStatus = () => invoke<unknown>('queue_status');

export const getCliFileArg = () => invoke<string | null>('get_cli_file_arg');
export const checkForUpdates = () =>
  invoke<{ available: boolean; currentVersion: string; version: string; notes?: string }>('check_for_updates');
export const downloadAndInstallUpdate = () => invoke<null>('download_and_install_update');
export const versionProbe = () => invoke<VersionProbe>('version_probe');
export const modelDownloadPlan = () => invoke<{ secureBytes: number } & Record<string, unknown>>('model_download_plan');
export const downloadModels = (groups: string[]) => invoke<unknown>('download_models', { groups });
export const buildDetectOptions = (caseId?: string | null) =>
  invoke<unknown>('build_detect_options', { caseId: caseId ?? null });

export interface VersionProbe {
  hasMupdf: boolean;
  hasOcr: boolean;
  hasNer: boolean;
  modelsPresent: Record<string, boolean>;
}

export async function readCommandLineFile(): Promise<string | null> {
  try {
    return await getCliFileArg();
  } catch {
    return null;
  }
}
