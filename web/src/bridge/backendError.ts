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
// Codes of a refused or missing sign-in: the core's own ("auth_required" with no token,
// "unauthorized" for a bare 401) and the server's (its "kiv_session_…" family and the
// claim of a session before sign-in).
const SIGN_IN_CODES = new Set(['auth_required', 'unauthorized', 'kiv_login_required', 'brelo_claim_session_required']);

export function isSignInCode(code: string): boolean {
  const lower = code.toLowerCase();
  return SIGN_IN_CODES.has(lower) || lower.startsWith('kiv_session_');
}

export function isTimeoutCode(code: string): boolean {
  return TIMEOUT_CODES.has(code);
}

export function isTimeoutError(error: unknown): boolean {
  return error instanceof KivBackendCommandError && isTimeoutCode(error.code);
}

export function isAuthRequiredError(error: unknown): boolean {
  if (!(error instanceof KivBackendCommandError)) return false;
  return error.status === 401 || error.code === 'auth_required' || error.code === 'unauthorized' || error.code.toLowerCase().startsWith('kiv_session_');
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

// What a failure means for the user, whatever produced it:
// - sign_in: the session is missing or refused; signing in again (or a renewed session) helps;
// - credits: the account lacks the credits the request needs;
// - provider_capacity: the model provider has no capacity now;
// - timeout: the request ran out of time;
// - retryable: the server or the network failed in a way a repeat may cure;
// - server_error: the server failed and said a repeat will not help;
// - invalid: the server found the request incomplete (400);
// - rejected: the server refused the request (any other 4xx);
// - incomplete, unreachable: a failure text without an envelope that names an internal
//   error, or a network or availability problem;
// - cancelled: the work was aborted;
// - other: anything else (its text is the best description).
export type FailureClass =
  | 'sign_in' | 'credits' | 'provider_capacity' | 'timeout' | 'retryable' | 'server_error' | 'invalid' | 'rejected'
  | 'incomplete' | 'unreachable' | 'cancelled' | 'other';

function classOfCode(code: string | undefined, status: number | null | undefined): FailureClass | undefined {
  if (code === 'insufficient_credits') return 'credits';
  if (status === 401 || (code !== undefined && isSignInCode(code))) return 'sign_in';
  if (code === 'provider_capacity_exhausted') return 'provider_capacity';
  if (code !== undefined && TIMEOUT_CODES.has(code)) return 'timeout';
  return undefined;
}

function classOfStatus(status: number): FailureClass {
  if (status === 400) return 'invalid';
  if (status >= 400 && status <= 499) return 'rejected';
  if (status >= 500 && status <= 599) return 'server_error';
  return 'other';
}

// Failures that reach the page as plain text (no envelope, no code): the page's own texts,
// texts of older stored failures, and peers' texts. First match wins; case is ignored.
export type TextSignals = ReadonlyArray<readonly [FailureClass, RegExp]>;

// The server's codes of a missing or refused session, as failure texts name them.
export const SESSION_REFUSED_WORDS = 'kiv_login_required|kiv_session_required|kiv_session_invalid';

// The words of the looser sign-in test, plus the page's own text for a call made signed out.
const LOOSE_SIGN_IN = new RegExp(`${SESSION_REFUSED_WORDS}|brelo_claim_session_required|Unauthorized|\\b401\\b`, 'i');

const TEXT_SIGNALS: TextSignals = [
  ['sign_in', new RegExp(`${LOOSE_SIGN_IN.source}|Kiv login is required`, 'i')],
  ['credits', /insufficient_credits|\b402\b/i],
  ['incomplete', /internal_error|fetch failed/i],
  ['server_error', /backend returned 5\d\d|Bad Gateway|Service Unavailable/i],
  ['rejected', /backend returned 4\d\d/i],
  ['invalid', /feedback\.message|required|\b400\b/i],
  ['unreachable', /network|failed to fetch|backend request failed|unavailable|\b503\b/i],
];

const textOf = (value: unknown) => (typeof value === 'string' ? value : '');

// The rows of the table of texts for these classes, in the table's order: a caller whose
// rules read the same words for some classes builds its own table from them.
export function failureTextSignals(...kinds: readonly FailureClass[]): TextSignals {
  return TEXT_SIGNALS.filter(([kind]) => kinds.includes(kind));
}

// `signals` replaces the table of plain-text signals where a caller's own rules read other
// words in failure texts.
export function classifyFailure(error: unknown, signals: TextSignals = TEXT_SIGNALS): FailureClass {
  const backend = toBackendError(error);
  if (backend) {
    const byCode = classOfCode(backend.code, backend.status);
    if (byCode) return byCode;
    if (backend.retryable) return 'retryable';
    // Without a status only the core's message says more.
    return backend.status === null ? classOfTexts([backend.message], signals) : classOfStatus(backend.status);
  }
  if (error instanceof Error && error.name === 'AbortError') return 'cancelled';
  // A failure record or error object with a code or an HTTP status of its own.
  const fields: Record<string, unknown> = isObject(error) ? error : {};
  const status = typeof fields.httpStatus === 'number' ? fields.httpStatus : typeof fields.status === 'number' ? fields.status : null;
  const byCode = classOfCode(typeof fields.code === 'string' ? fields.code : undefined, status);
  if (byCode) return byCode;
  const details = Array.isArray(fields.details) ? fields.details.join('\n') : textOf(fields.details);
  const texts = isObject(error) ? [textOf(fields.code), textOf(fields.message), details] : [failureText(error)];
  return classOfTexts(texts, signals);
}

function classOfTexts(texts: readonly string[], signals: TextSignals): FailureClass {
  for (const [kind, signal] of signals) if (texts.some((text) => signal.test(text))) return kind;
  return 'other';
}

// The looser sign-in test, for failures that may be plain texts: the envelope's predicate,
// or the failure's code and message naming a refused session.
export function isAuthFailureLoose(error: unknown): boolean {
  if (isAuthRequiredError(error)) return true;
  const code = isObject(error) && typeof error.code === 'string' ? `${error.code} ` : '';
  return LOOSE_SIGN_IN.test(`${code}${failureText(error)}`);
}

// What the text of a failure says by `signals` alone ('other' when no signal matches), for
// the rules that read a failure's envelope by the predicates above first, in an order of
// their own.
export function classifyFailureText(error: unknown, signals: TextSignals = TEXT_SIGNALS): FailureClass {
  return classOfTexts([failureText(error)], signals);
}
