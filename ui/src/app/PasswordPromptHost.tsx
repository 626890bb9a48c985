// Shows the password question of code outside the library view (the page editor, a
// file handed over by a second launch).
import { usePasswordAskStore } from '../lib/passwords';
import { PasswordPrompt } from '../views/library/PasswordPrompt';

export function PasswordPromptHost() {
  const pending = usePasswordAskStore((s) => s.pending);
  if (!pending) return null;
  return (
    <PasswordPrompt key={`${pending.path}|${pending.wrong}`} wrong={pending.wrong} onCancel={() => pending.resolve(null)} onSubmit={(pw) => pending.resolve(pw)} />
  );
}
