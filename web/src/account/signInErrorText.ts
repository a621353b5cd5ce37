// The text the sign-in dialog shows for a failure: a known cause by its text key, else
// the failure's own message.
import { failureText } from '../bridge/backendError';
import { t } from '../texts/t';

const RULES: readonly [RegExp, string][] = [
  [/network|fetch|offline/i, 'auth.error.network'],
  [/brelo_registration_disabled/i, 'auth.error.registrationDisabled'],
  [/brelo_email_held_by_kiv_profile/i, 'auth.error.existingKivAccount'],
  [/brelo_identity_unlinked/i, 'auth.error.identityUnlinked'],
  [/brelo_identity_conflict/i, 'auth.error.identityConflict'],
  [/kiv_user_disabled/i, 'auth.error.userDisabled'],
  [/backend returned 5\d\d|internal_error|Bad Gateway|Service Unavailable/i, 'auth.error.serverTemporarilyUnavailable'],
  [/backend returned 4\d\d|unauthorized|forbidden/i, 'auth.error.signInFailed'],
];

// The text key of a known cause, or nothing.
export function signInErrorKey(error: unknown): string | undefined {
  const message = failureText(error);
  return RULES.find(([pattern]) => pattern.test(message))?.[1];
}

export function signInErrorText(error: unknown): string {
  const key = signInErrorKey(error);
  return key ? t(key) : failureText(error);
}
