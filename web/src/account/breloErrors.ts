// The errors of the sign-in hand-off: one error type with a code, the cancellation, the
// backend codes that end a hand-off without a session, and the normalisation of any
// failure into one of these.
import { failureText } from '../bridge/backendError';

export class DesktopBreloAuthError extends Error {
  readonly code: string | undefined;

  constructor(message: string, code?: string) {
    super(message);
    this.name = 'DesktopBreloAuthError';
    this.code = code;
  }
}

export const ABORT_MESSAGE = 'Brelo sign-in was cancelled.';

export function abortError(): Error {
  const error = new Error(ABORT_MESSAGE);
  error.name = 'AbortError';
  return error;
}

export function isAbortError(error: unknown): boolean {
  return error instanceof Error && error.name === 'AbortError';
}

export function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw abortError();
}

export type SignInIntent = 'login' | 'register';

export type UnmappedReason =
  | 'identity_conflict'
  | 'existing_kiv_account'
  | 'new_user_registration_required'
  | 'existing_kiv_profile_unlinked';

export interface UnmappedSignIn {
  kind: 'unmapped';
  reason: UnmappedReason;
  message: string;
}

const UNMAPPED_MESSAGES: Record<UnmappedReason, string> = {
  identity_conflict:
    'This Brelo identity is already connected to a different Kiv account. Your existing Kiv data was not changed.',
  existing_kiv_account:
    'You already have a Kiv account with this email. Contact Kiv support to connect your Brelo sign-in to it; no Kiv data was changed.',
  new_user_registration_required:
    'New Kiv account registration through Brelo is not available yet. No empty Kiv account was created.',
  existing_kiv_profile_unlinked:
    'This Brelo sign-in is not connected to a Kiv profile. Contact Kiv support to connect your existing profile; no Kiv data was changed.',
};

// The result a backend code gives instead of a session, or nothing for other codes.
export function unmappedResult(code: string | undefined, intent: SignInIntent): UnmappedSignIn | undefined {
  let reason: UnmappedReason | undefined;
  if (code === 'brelo_identity_conflict') reason = 'identity_conflict';
  else if (code === 'brelo_email_held_by_kiv_profile') reason = 'existing_kiv_account';
  else if (code === 'brelo_identity_unlinked' || code === 'brelo_registration_disabled') {
    reason = intent === 'register' ? 'new_user_registration_required' : 'existing_kiv_profile_unlinked';
  }
  return reason ? { kind: 'unmapped', reason, message: UNMAPPED_MESSAGES[reason] } : undefined;
}

const CODE_IN_MESSAGE = /brelo_[a-z0-9_]+|kiv_user_disabled/i;
const TIME_OUT = /time(?:d)?\s*out/i;
const SERVER_TROUBLE = /backend returned 5\d\d|network|fetch|time(?:d)?\s*out|Bad Gateway|Service Unavailable/i;
const SERVER_UNAVAILABLE = 'Kiv-Server is temporarily unavailable. Try again in a moment.';

const CODE_MESSAGES: Readonly<Record<string, string>> = {
  brelo_registration_disabled: 'Brelo registration is not available yet.',
  brelo_identity_conflict: 'This Brelo identity is already connected to another Kiv account.',
  kiv_user_disabled: 'This Kiv account is disabled. Contact support if this is unexpected.',
};

function codeOf(error: unknown, message: string): string | undefined {
  if (error instanceof DesktopBreloAuthError && error.code) return error.code;
  return CODE_IN_MESSAGE.exec(message)?.[0].toLowerCase();
}

// Any failure as a DesktopBreloAuthError: a known code or a server trouble gets its fixed
// text, a DesktopBreloAuthError stays, anything else gets the fallback text.
export function normaliseBreloError(error: unknown, fallback: string): DesktopBreloAuthError {
  const message = failureText(error);
  const code = codeOf(error, message);
  const fixed = code ? CODE_MESSAGES[code] : undefined;
  if (fixed) return new DesktopBreloAuthError(fixed, code);
  if (SERVER_TROUBLE.test(message)) return new DesktopBreloAuthError(SERVER_UNAVAILABLE, code ?? 'brelo_server_unavailable');
  if (error instanceof DesktopBreloAuthError) return error;
  return new DesktopBreloAuthError(fallback, code);
}

// Worth another try at the next interval.
export function isTransientBreloError(error: DesktopBreloAuthError): boolean {
  if (error.code === 'brelo_server_unavailable') return true;
  const message = error.message;
  return /temporarily unavailable|network/i.test(message) || TIME_OUT.test(message) || /\b5\d\d\b/.test(message);
}
