// Older pages kept the sign-in session, tokens included, in clear local storage. The page
// never writes that key: at start it moves a session found there into the native store
// (only when the native store holds none) and removes the key.
import { callCommand, hasDesktopHost } from '../bridge/bridge';
import { readJson, removeKey, STORAGE_KEYS } from './storage';
import { isObject, nonBlank } from './values';

const SESSION_FIELDS = ['accessToken', 'accessTokenExpiresAt', 'refreshToken', 'refreshTokenExpiresAt', 'tokenType', 'sessionId'] as const;

export function normaliseStoredSession(value: unknown): Record<string, unknown> | undefined {
  if (!isObject(value) || !nonBlank(value.accessToken) || !nonBlank(value.refreshToken)) return undefined;
  const session: Record<string, unknown> = {};
  for (const field of SESSION_FIELDS) {
    const text = nonBlank(value[field]);
    if (text) session[field] = text.trim();
  }
  if (isObject(value.user)) session.user = value.user;
  return session;
}

export type MigrationResult = 'nothing' | 'moved' | 'dropped';

export async function migrateLegacySession(): Promise<MigrationResult> {
  const stored = readJson(STORAGE_KEYS.legacySession);
  if (stored === undefined) {
    removeKey(STORAGE_KEYS.legacySession);
    return 'nothing';
  }
  const session = normaliseStoredSession(stored);
  if (!session || !hasDesktopHost()) {
    removeKey(STORAGE_KEYS.legacySession);
    return 'dropped';
  }
  const native = await callCommand<Record<string, unknown> | null>('load_kiv_session');
  if (!isObject(native) || typeof native.nativeSessionGeneration !== 'number') return 'nothing';
  if (isObject(native.session)) {
    removeKey(STORAGE_KEYS.legacySession);
    return 'dropped';
  }
  const saved = await callCommand<Record<string, unknown> | null>('save_kiv_session', {
    request: { session, newLogin: true, expectedNativeSessionGeneration: native.nativeSessionGeneration },
  });
  if (!isObject(saved) || saved.ok !== true) return 'nothing';
  removeKey(STORAGE_KEYS.legacySession);
  return 'moved';
}
