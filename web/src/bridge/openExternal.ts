// Opens an address in the user's browser: the shell's opener first, then the core's own
// opener with the time left, within 10 seconds in all.
import { t } from '../texts/t';
import { hasDesktopHost } from './bridge';
import { openExternalUrlCommand } from './commands';
import { TIMED_OUT, within } from './deadline';
import { opener } from './shellServices';

export const OPEN_DEADLINE_MS = 10_000;
export const OPENER_WAIT_MS = 4_000;

// False without the desktop host: the caller then opens a new browsing context itself.
export async function openExternal(url: string, now: () => number = Date.now): Promise<boolean> {
  if (!hasDesktopHost()) return false;
  const deadline = now() + OPEN_DEADLINE_MS;
  let timedOut = false;
  try {
    if ((await within(opener.openUrl(url), OPENER_WAIT_MS)) !== TIMED_OUT) return true;
    timedOut = true;
  } catch {
    // The core's opener gets its turn.
  }
  const left = deadline - now();
  try {
    const answer = await within(openExternalUrlCommand(url), left);
    if (answer !== TIMED_OUT) return true;
    timedOut = true;
  } catch {
    // Reported below.
  }
  throw new Error(t(timedOut ? 'errors.browser.timeout' : 'errors.browser.failed'));
}

export async function revealInFolder(path: string): Promise<boolean> {
  if (!hasDesktopHost()) return false;
  await opener.revealItems([path]);
  return true;
}
