// The back-end calls of the suggestion panel and the pieces hanging off it.
import { invoke } from '../../../lib/ipc';
import { listDocuments } from '../../../lib/commands';

export interface CasePseudonymEntry {
  token: string;
  sensitivityType: string;
  original: string;
  caseId: string;
  customLabel: string | null;
  role: string | null;
}

export interface CaseAlias {
  caseId: string;
  sensitivityType: string;
  aliasNorm: string;
  canonicalNorm: string;
  confirmedAt: number;
}

export const listCaseMapping = (caseId: string) =>
  invoke<{ entries: CasePseudonymEntry[]; aliases: CaseAlias[] }>('list_case_mapping', { caseId });
export const casePseudonymEntries = (caseId: string) => invoke<CasePseudonymEntry[]>('case_pseudonym_entries', { caseId });
export const caseAliasList = (caseId: string) => invoke<CaseAlias[]>('case_alias_list', { caseId });
export const caseAliasConfirm = (caseId: string, sensitivityType: string, alias: string, canonical: string) =>
  invoke<null>('case_alias_confirm', { caseId, sensitivityType, alias, canonical });
export const caseAliasRemove = (caseId: string, sensitivityType: string, alias: string) =>
  invoke<null>('case_alias_remove', { caseId, sensitivityType, alias });

export interface WoerterbuchEntryInput {
  id: string | null;
  wbScope: 'kanzlei' | 'fall';
  refId: string | null;
  action: 'immer' | 'nie' | 'pseudonym';
  begriff: string;
  sensitivityType: string;
  label: string | null;
  role: string | null;
  note: string | null;
}
export const upsertWoerterbuchEntry = (input: WoerterbuchEntryInput) =>
  invoke<unknown>('upsert_woerterbuch_entry', { ...input });

// The case a document belongs to, as the document list records it.
export async function caseOfDocument(documentId: string): Promise<string | null> {
  const docs = await listDocuments(null);
  const folder = docs.find((d) => d.id === documentId)?.folderId;
  return typeof folder === 'string' && folder !== '' ? folder : null;
}

// A command error's message without one pair of surrounding double quotes.
export function unquotedMessage(message: string): string {
  let m = message;
  if (m.startsWith('"')) m = m.slice(1);
  if (m.endsWith('"')) m = m.slice(0, -1);
  return m;
}
