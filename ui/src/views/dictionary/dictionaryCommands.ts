// The store calls of the dictionary view.
import { invoke } from '../../lib/ipc';
import type { WoerterbuchRule } from './dictionaryCsv';

export const listWoerterbuch = () => invoke<WoerterbuchRule[]>('list_woerterbuch', { wbScope: null, refId: null, activeOnly: false });
export const setWoerterbuchActive = (id: string, active: boolean) => invoke<null>('set_woerterbuch_active', { id, active });
export const deleteWoerterbuchEntry = (id: string) => invoke<null>('delete_woerterbuch_entry', { id });
export const setCaseLabel = (caseId: string, sensitivityType: string, value: string, label: string | null) =>
  invoke<unknown>('set_case_label', { caseId, sensitivityType, value, label, role: null });
