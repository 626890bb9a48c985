// Which account is current: the one remembered in `last_user_id`, else a new one. A
// fresh installation therefore works without a login view.
import { getSetting, setCurrentUser } from './commands';

export async function makeAccountCurrent(newId: () => string = () => crypto.randomUUID()): Promise<string> {
  const stored = await getSetting('last_user_id');
  const id = typeof stored === 'string' && stored !== '' ? stored : newId();
  await setCurrentUser(id);
  return id;
}
