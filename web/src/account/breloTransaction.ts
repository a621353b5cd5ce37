// The replies of the hand-off's start and status calls as the page reads them: each text
// trimmed and non-empty to count, the camel-case key first, the snake-case key second.
import { isObject, type JsonObject } from '../stores/values';
import { acceptPortalUrl } from './breloIdentity';
import { DesktopBreloAuthError } from './breloErrors';

export const MIN_POLL_MS = 250;
export const MAX_POLL_MS = 30_000;
export const DEFAULT_POLL_MS = 1_000;

export interface BreloSignInTransaction {
  sessionId: string;
  authorizationUrl: string;
  expiresAt: string;
  pollAfterMs: number;
}

export type HandoffStatusName = 'pending' | 'authorized' | 'completed' | 'expired' | 'failed' | 'unlinked';

export interface HandoffStatus {
  status: HandoffStatusName;
  ticket?: string;
  expiresAt?: string;
  pollAfterMs?: number;
  errorCode?: string;
  message?: string;
}

const STATUSES: readonly string[] = ['pending', 'authorized', 'completed', 'expired', 'failed', 'unlinked'];

function text(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  return trimmed === '' ? undefined : trimmed;
}

function pick(source: JsonObject, camel: string, snake: string): string | undefined {
  return text(source[camel]) ?? text(source[snake]);
}

function pollInterval(source: JsonObject): number | undefined {
  for (const key of ['pollAfterMs', 'poll_after_ms']) {
    const value = source[key];
    if (typeof value === 'number' && Number.isFinite(value)) return Math.min(MAX_POLL_MS, Math.max(MIN_POLL_MS, Math.round(value)));
  }
  return undefined;
}

export function parseTransaction(reply: unknown, now: number): BreloSignInTransaction {
  const source = isObject(reply) ? reply : {};
  const sessionId = pick(source, 'sessionId', 'session_id');
  const authorizationUrl = acceptPortalUrl(pick(source, 'authorizationUrl', 'authorization_url'));
  const expiresAt = pick(source, 'expiresAt', 'expires_at');
  if (!sessionId || !authorizationUrl || !expiresAt) {
    throw new DesktopBreloAuthError(
      'Kiv-Server Brelo sign-in response is missing sessionId, authorizationUrl, or expiresAt.',
      'invalid_start_response',
    );
  }
  const expiry = Date.parse(expiresAt);
  if (Number.isNaN(expiry)) throw invalidExpiry();
  if (expiry <= now) {
    throw new DesktopBreloAuthError('Kiv-Server returned an expired Brelo sign-in transaction.', 'brelo_transaction_expired');
  }
  return { sessionId, authorizationUrl, expiresAt, pollAfterMs: pollInterval(source) ?? DEFAULT_POLL_MS };
}

export function invalidExpiry(): DesktopBreloAuthError {
  return new DesktopBreloAuthError('Kiv-Server returned an invalid Brelo sign-in expiry.', 'invalid_expiry');
}

export function parseHandoffStatus(reply: unknown): HandoffStatus {
  const source = isObject(reply) ? reply : {};
  const name = text(source.status)?.toLowerCase() ?? '';
  const parsed: HandoffStatus = { status: STATUSES.includes(name) ? (name as HandoffStatusName) : 'pending' };
  const ticket = text(source.ticket);
  if (ticket) parsed.ticket = ticket;
  const expiresAt = pick(source, 'expiresAt', 'expires_at');
  if (expiresAt) parsed.expiresAt = expiresAt;
  const interval = pollInterval(source);
  if (interval !== undefined) parsed.pollAfterMs = interval;
  const error = isObject(source.error) ? source.error : {};
  const errorCode = text(error.code) ?? pick(source, 'errorCode', 'error_code');
  if (errorCode) parsed.errorCode = errorCode;
  const message = text(error.message) ?? text(source.message);
  if (message) parsed.message = message;
  return parsed;
}
