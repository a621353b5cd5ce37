// The backend error envelope: how the core reports a failed Kiv-Server call, how the page
// recognises it and the questions callers ask of it.
import { parseBoundedJson } from './boundedDepth';

export const BACKEND_ERROR_MARKER = 'kiv_backend_command_error_v1';

export interface BackendErrorFields {
  message: string;
  code: string;
  status: number | null;
  retryable: boolean;
  details?: Record<string, unknown>;
}

export class KivBackendCommandError extends Error {
  readonly marker = BACKEND_ERROR_MARKER;
  readonly code: string;
  readonly status: number | null;
  readonly retryable: boolean;
  readonly details?: Record<string, unknown>;

  constructor(fields: BackendErrorFields) {
    super(fields.message);
    this.name = 'KivBackendCommandError';
    this.code = fields.code;
    this.status = fields.status;
    this.retryable = fields.retryable;
    if (fields.details) this.details = fields.details;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isEnvelope(value: unknown): value is BackendErrorFields & { marker: string } {
  if (!isObject(value)) return false;
  const status = value.status;
  return (
    value.marker === BACKEND_ERROR_MARKER &&
    typeof value.code === 'string' && value.code !== '' &&
    typeof value.message === 'string' && value.message !== '' &&
    (status === null || (Number.isInteger(status) && (status as number) >= 100 && (status as number) <= 599)) &&
    typeof value.retryable === 'boolean'
  );
}

function fromEnvelope(value: BackendErrorFields): KivBackendCommandError {
  return new KivBackendCommandError({
    message: value.message,
    code: value.code,
    status: value.status,
    retryable: value.retryable,
    details: isObject(value.details) ? value.details : undefined,
  });
}

// The envelope in a failure, or nothing: a plain object is tested directly, an error or a
// text whose message begins with "{" is parsed first.
export function toBackendError(value: unknown): KivBackendCommandError | undefined {
  if (value instanceof KivBackendCommandError) return value;
  const text = value instanceof Error ? value.message : typeof value === 'string' ? value : undefined;
  if (text !== undefined) {
    if (!text.trimStart().startsWith('{')) return undefined;
    try {
      const parsed = parseBoundedJson(text);
      return isEnvelope(parsed) ? fromEnvelope(parsed) : undefined;
    } catch {
      return undefined;
    }
  }
  return isEnvelope(value) ? fromEnvelope(value) : undefined;
}

const TIMEOUT_CODES = new Set(['connect_timeout', 'request_timeout', 'response_timeout', 'stream_idle_timeout', 'stream_open_timeout']);

export function isTimeoutError(error: unknown): boolean {
  return error instanceof KivBackendCommandError && TIMEOUT_CODES.has(error.code);
}

export function isAuthRequiredError(error: unknown): boolean {
  if (!(error instanceof KivBackendCommandError)) return false;
  return (
    error.status === 401 || error.code === 'auth_required' || error.code === 'unauthorized' ||
    error.code.toLowerCase().startsWith('kiv_session_')
  );
}

export function isInsufficientCreditsError(error: unknown): boolean {
  return error instanceof KivBackendCommandError && error.code === 'insufficient_credits';
}

export function isRetryableError(error: unknown): boolean {
  return error instanceof KivBackendCommandError && error.retryable;
}

// The text of any failure: an error's message, a text as it is, anything else as JSON.
export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

const LOOSE_AUTH = /kiv_login_required|kiv_session_required|kiv_session_invalid|brelo_claim_session_required|Unauthorized|\b401\b/i;

// The looser test for places where failures may also be plain texts.
export function isAuthFailureLoose(error: unknown): boolean {
  if (isAuthRequiredError(error)) return true;
  const code = isObject(error) && typeof error.code === 'string' ? `${error.code} ` : '';
  return LOOSE_AUTH.test(`${code}${failureText(error)}`);
}
