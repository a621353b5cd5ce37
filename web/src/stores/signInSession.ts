// The sign-in session the page holds: its tokens, their expiries and the signed-in user,
// read from any source (the native store, a backend reply, an older page's local storage).
import { t } from '../texts/t';
import { isObject } from './values';

export interface SignInUser {
  id: string;
  email: string | null;
  displayName: string | null;
  avatarUrl: string | null;
  status: string | null;
}

export interface SignInSession {
  accessToken: string;
  accessTokenExpiresAt?: string;
  refreshToken: string;
  refreshTokenExpiresAt?: string;
  tokenType?: string;
  sessionId?: string;
  user?: SignInUser;
}

const OPTIONAL_TEXTS = ['accessTokenExpiresAt', 'refreshTokenExpiresAt', 'tokenType', 'sessionId'] as const;

function trimmedText(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  return trimmed === '' ? undefined : trimmed;
}

function untrimmedText(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

// A user of a session: the id from `id`, else `kivUserId`; without one there is no user.
export function userFromSession(value: unknown): SignInUser | undefined {
  if (!isObject(value)) return undefined;
  const id = trimmedText(value.id) ?? trimmedText(value.kivUserId);
  if (!id) return undefined;
  return {
    id,
    email: trimmedText(value.email) ?? null,
    displayName: trimmedText(value.displayName) ?? trimmedText(value.nickname) ?? null,
    avatarUrl: trimmedText(value.avatarUrl) ?? null,
    status: trimmedText(value.status) ?? null,
  };
}

// A user built from a profile: the id from `id`, `kivUserId` or `userId`, the rest as sent.
export function userFromProfile(profile: unknown): SignInUser | undefined {
  if (!isObject(profile)) return undefined;
  const id = trimmedText(profile.id) ?? trimmedText(profile.kivUserId) ?? trimmedText(profile.userId);
  if (!id) return undefined;
  return {
    id,
    email: untrimmedText(profile.email),
    displayName: untrimmedText(profile.displayName) ?? untrimmedText(profile.nickname),
    avatarUrl: untrimmedText(profile.avatarUrl),
    status: untrimmedText(profile.status),
  };
}

// The session's own fields, or nothing when a token is missing.
export function readSession(value: unknown): SignInSession | undefined {
  if (!isObject(value)) return undefined;
  const accessToken = trimmedText(value.accessToken);
  const refreshToken = trimmedText(value.refreshToken);
  if (!accessToken || !refreshToken) return undefined;
  const session: SignInSession = { accessToken, refreshToken };
  for (const field of OPTIONAL_TEXTS) {
    const text = trimmedText(value[field]);
    if (text) session[field] = text;
  }
  const user = userFromSession(value.user);
  if (user) session.user = user;
  return session;
}

// As `readSession`, failing with the missing-token text.
export function normaliseSession(value: unknown): SignInSession {
  const session = readSession(value);
  if (!session) throw new Error(t('auth.session.missingTokens'));
  return session;
}
