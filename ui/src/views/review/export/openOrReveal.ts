// Opening the export with its default program, or showing it in its folder. Both go
// through the shell, which only acts on files the user chose.
import { shell } from '../../../lib/ipc';

export type OpenOutcome = { ok: true; how: 'opened' | 'revealed' } | { ok: false; error: 'file_missing' | 'failed' };

async function exists(path: string): Promise<boolean> {
  if (path === '') return false;
  try {
    return (await shell<boolean>('file_exists', { path })) === true;
  } catch {
    return false;
  }
}

export async function reveal(path: string): Promise<OpenOutcome> {
  if (!(await exists(path))) return { ok: false, error: 'file_missing' };
  try {
    await shell('reveal_path', { path });
    return { ok: true, how: 'revealed' };
  } catch {
    return { ok: false, error: 'failed' };
  }
}

export async function openOrReveal(path: string): Promise<OpenOutcome> {
  if (!(await exists(path))) return { ok: false, error: 'file_missing' };
  try {
    await shell('open_path', { path });
    return { ok: true, how: 'opened' };
  } catch {
    return reveal(path);
  }
}

export async function appVersion(): Promise<string> {
  return shell<string>('app_version');
}
