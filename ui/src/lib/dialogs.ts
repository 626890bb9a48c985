// Native open and save dialogs. Each answers the chosen path, or null when cancelled.
import { shell } from './ipc';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export const openFileDialog = (opts: { title?: string; filters?: DialogFilter[]; defaultPath?: string; directory?: boolean } = {}) =>
  shell<string | null>('open_dialog', opts);

// `directory`: the folder the dialog opens in (ignored when it does not exist).
export const saveFileDialog = (opts: { title?: string; defaultPath?: string; directory?: string; filters?: DialogFilter[] } = {}) =>
  shell<string | null>('save_dialog', opts);

// A web page in the system browser; the window opens https addresses only.
export const openWebPage = (url: string) => shell<null>('open_web_page', { url });
