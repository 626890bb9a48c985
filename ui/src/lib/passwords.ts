// Passwords of protected PDFs, typed once per session. They are held in memory for the
// life of the front end only (never written to disk or the database), so that the page
// editor, the thumbnails and the export can open a document the library parsed earlier,
// and a document handed over by a second launch can ask for its password.
import { CMD_ERROR_CODE, parsePdf, readSidecarError, type ParseResult } from './commands';
import { createStore } from './store';

const known = new Map<string, string>();

export function knownPassword(path: string): string | null {
  return known.get(path) ?? null;
}

export function rememberPassword(path: string, password: string): void {
  known.set(path, password);
}

// Asks the user for a password; answers null when cancelled.
export type PasswordAsk = (path: string, wrong: boolean) => Promise<string | null>;

interface PendingAsk {
  path: string;
  wrong: boolean;
  resolve: (password: string | null) => void;
}

// The one open question; the prompt host of the window shows it.
export const usePasswordAskStore = createStore<{ pending: PendingAsk | null }>(() => ({ pending: null }));

export const askPassword: PasswordAsk = (path, wrong) =>
  new Promise((resolve) => {
    // A second question replaces an unanswered first one, which counts as cancelled.
    usePasswordAskStore.getState().pending?.resolve(null);
    usePasswordAskStore.setState({
      pending: {
        path,
        wrong,
        resolve: (pw) => {
          usePasswordAskStore.setState({ pending: null });
          resolve(pw);
        },
      },
    });
  });

// Parses a PDF, asking for the password while the file needs one (a known password is
// tried first). Cancelling throws the parse failure on. With `documentId` the result is
// cached for that library document.
export async function parseProtected(
  path: string,
  ask: PasswordAsk,
  documentId?: string,
): Promise<{ parse: ParseResult; password: string | null }> {
  let password: string | null = knownPassword(path);
  for (;;) {
    try {
      const parse = await parsePdf(path, password, documentId);
      if (password !== null) rememberPassword(path, password);
      return { parse, password };
    } catch (e) {
      const { code } = readSidecarError(e);
      if (code !== CMD_ERROR_CODE.passwordProtected && code !== CMD_ERROR_CODE.wrongPassword) throw e;
      const typed = await ask(path, code === CMD_ERROR_CODE.wrongPassword);
      if (typed === null) throw e;
      password = typed;
    }
  }
}
