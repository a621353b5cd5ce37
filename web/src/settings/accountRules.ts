// The Account tab's rules: the name and e-mail shown, the avatar file check and what a
// Brelo link attempt ends with.
import { DesktopBreloAuthError } from '../account/breloErrors';
import type { BreloSignInResult } from '../account/breloHandoff';
import type { SignInUser } from '../stores/signInSession';
import { isObject, nonBlank } from '../stores/values';

export const AVATAR_MAX_BYTES = 10 * 1024 * 1024;

export function profileName(profile: unknown, user: SignInUser | undefined, text: (key: string) => string): { name: string; email: string } {
  const source = isObject(profile) ? profile : {};
  return {
    name: nonBlank(source.nickname) ?? nonBlank(source.displayName) ?? nonBlank(user?.displayName) ?? text('settings.account.kivUser'),
    email: nonBlank(source.email) ?? nonBlank(user?.email) ?? text('settings.profile.emailFallback'),
  };
}

// The refusal of an avatar file, or nothing when it may be sent.
export function avatarRefusal(file: { type: string; size: number }): string | undefined {
  if (!file.type.startsWith('image/')) return 'settings.avatar.imagesOnly';
  if (file.size > AVATAR_MAX_BYTES) return 'settings.avatar.tooLarge';
  return undefined;
}

export type LinkOutcome = { tone: 'error'; key: string } | { tone: 'commit' };

// What a finished link attempt shows: a session of this user is committed; anything else
// is an error text.
export function linkOutcome(result: BreloSignInResult, currentUserId: string | undefined): LinkOutcome {
  if (result.kind === 'unmapped') {
    return { tone: 'error', key: result.reason === 'identity_conflict' ? 'settings.brelo.linkConflict' : 'settings.brelo.linkRetry' };
  }
  if (result.session.user?.id !== currentUserId) return { tone: 'error', key: 'settings.brelo.wrongAccount' };
  return { tone: 'commit' };
}

const LINK_FAILURES: Record<string, string> = {
  brelo_claim_email_mismatch: 'settings.brelo.linkEmailMismatch',
  brelo_email_not_verified: 'settings.brelo.linkUnverified',
  brelo_identity_conflict: 'settings.brelo.linkConflict',
  brelo_claim_session_required: 'settings.brelo.linkSessionExpired',
  brelo_claim_proof_invalid: 'settings.brelo.linkSessionExpired',
};

export function linkFailureKey(error: unknown): string {
  const code = error instanceof DesktopBreloAuthError ? error.code : undefined;
  return (code && LINK_FAILURES[code]) ?? 'settings.brelo.linkRetry';
}
