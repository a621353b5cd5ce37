// Older pages kept the sign-in session, tokens included, in clear local storage. The page
// never writes that key. The sign-in store reads it once at start: a valid session found
// there while the native store is empty is moved into the native store (the key goes
// after the native write); an invalid value, or one no native store could take, goes now.
import { readJson, removeKey, STORAGE_KEYS } from '../base/storage';
import { readSession, type SignInSession } from './signInSession';

// The session an older page left behind, when it is valid; anything else is removed.
export function readLegacySession(): SignInSession | undefined {
  const session = readSession(readJson(STORAGE_KEYS.legacySession));
  if (!session) removeKey(STORAGE_KEYS.legacySession);
  return session;
}

export function removeLegacySession(): void {
  removeKey(STORAGE_KEYS.legacySession);
}
