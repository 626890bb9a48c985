// The title of the program's window, set through the shell.
import { shell } from './ipc';

export const APP_TITLE = 'Tarnwerk Studio';

export function setWindowTitle(title: string) {
  shell('set_title', { title }).catch(() => {
    // A title that cannot be set leaves the previous one; nothing depends on it.
  });
}
