// The desktop sign-in hand-off: the page starts a hand-off at Kiv-Server with the
// challenge of a secret verifier, opens the sign-in service in the system browser, polls
// until the service hands back a ticket, and exchanges the ticket (with the verifier) for
// a Kiv session. The verifier and the ticket stay in memory, only while the hand-off is
// awaited, and reach no log, storage or error text.
import { hasDesktopHost } from '../bridge/bridge';
import { command, type CommandArgsOf } from '../bridge/command';
import { openExternal } from '../bridge/openExternal';
import type { BackendCommandConfig } from '../bridge/authSource';
import { APP_VERSION, DESKTOP_BRELO_CLIENT } from '../stores/buildSettings';
import { readSession, type SignInSession } from '../stores/signInSession';
import { isObject } from '../stores/values';
import { acceptPortalUrl } from './breloIdentity';
import {
  abortError,
  DesktopBreloAuthError,
  isTransientBreloError,
  normaliseBreloError,
  throwIfAborted,
  unmappedResult,
  type SignInIntent,
  type UnmappedSignIn,
} from './breloErrors';
import { browserSecureSource, createHandoffProof, newExchangeRequestId, type SecureSource } from './handoffProof';
import {
  invalidExpiry,
  parseHandoffStatus,
  parseTransaction,
  type BreloSignInTransaction,
  type HandoffStatus,
} from './breloTransaction';

export type BreloSignInResult = { kind: 'session'; session: SignInSession } | UnmappedSignIn;

// Clock, sleep, randomness, the browser and the user agent; tests hand in their own.
export interface HandoffEnvironment {
  now(): number;
  sleep(ms: number, signal?: AbortSignal): Promise<void>;
  secure: SecureSource;
  openBrowser(url: string): Promise<boolean>;
  userAgent(): string;
}

function sleepWithSignal(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

export function browserEnvironment(): HandoffEnvironment {
  return {
    now: () => Date.now(),
    sleep: sleepWithSignal,
    secure: browserSecureSource(),
    openBrowser: (url) => openExternal(url),
    userAgent: () => (typeof navigator === 'undefined' ? '' : navigator.userAgent),
  };
}

let environment: HandoffEnvironment | undefined;

function env(): HandoffEnvironment {
  environment ??= browserEnvironment();
  return environment;
}

// Tests replace the environment; `undefined` restores the browser's.
export function installHandoffEnvironment(next: HandoffEnvironment | undefined): void {
  environment = next;
}

export function platformOf(userAgent: string): string {
  const agent = userAgent.toLowerCase();
  if (agent.includes('windows')) return 'windows';
  if (agent.includes('mac os') || agent.includes('macintosh')) return 'macos';
  if (agent.includes('linux')) return 'linux';
  return 'unknown';
}

interface SecretRecord {
  handoffVerifier: string;
  exchangeRequestId: string;
  intent: SignInIntent;
  ticket?: string;
}

// By hand-off session id: the secrets of transactions being awaited, and the waits.
const secrets = new Map<string, SecretRecord>();
const runningWaits = new Map<string, Promise<BreloSignInResult>>();

function desktopRequired(message: string): DesktopBreloAuthError {
  return new DesktopBreloAuthError(message, 'desktop_runtime_required');
}

const UNSAFE_PORTAL = 'Kiv-Server returned an unsafe Brelo portal URL.';
const PORTAL_NEEDS_DESKTOP = 'The Brelo account portal requires the Kiv desktop app.';
const EXPIRED = 'Brelo sign-in expired. Start again.';

// A hand-off command, or nothing without the desktop host.
type HandoffCommand = 'backend_desktop_brelo_start' | 'backend_desktop_brelo_session' | 'backend_desktop_brelo_exchange';

async function handoffCommand(cmd: HandoffCommand, args: CommandArgsOf<HandoffCommand>): Promise<unknown> {
  if (!hasDesktopHost()) return undefined;
  return command(cmd, args);
}

function withoutTokens(config: BackendCommandConfig): BackendCommandConfig {
  const { authorizationToken: _access, refreshToken: _refresh, ...rest } = config;
  return rest;
}

export interface StartOptions {
  intent?: SignInIntent;
  passwordRecovery?: boolean;
  claimExistingKivProfile?: boolean;
  signal?: AbortSignal;
}

export async function startBreloSignIn(config: BackendCommandConfig, options: StartOptions = {}): Promise<BreloSignInTransaction> {
  const { intent = 'login', signal } = options;
  throwIfAborted(signal);
  if (!hasDesktopHost()) throw desktopRequired('System-browser Brelo sign-in requires the Kiv desktop app.');
  if (!config.installationId?.trim()) {
    throw new DesktopBreloAuthError('Kiv installation id is required before starting Brelo sign-in.', 'installation_id_required');
  }
  const { secure, now, userAgent, openBrowser } = env();
  const proof = await createHandoffProof(secure);
  const request: Record<string, unknown> = {
    client: DESKTOP_BRELO_CLIENT,
    handoffChallenge: proof.challenge,
    handoffChallengeMethod: 'S256',
    appVersion: APP_VERSION,
    platform: platformOf(userAgent()),
    installationId: config.installationId,
  };
  if (intent === 'register') request.intent = 'register';
  if (options.passwordRecovery) request.passwordRecovery = true;
  if (options.claimExistingKivProfile) request.claimExistingKivProfile = true;
  let reply: unknown;
  try {
    reply = await handoffCommand('backend_desktop_brelo_start', { config, request });
  } catch (error) {
    throwIfAborted(signal);
    throw normaliseBreloError(error, 'Brelo sign-in could not start.');
  }
  if (reply === undefined || reply === null) throw desktopRequired('Brelo sign-in requires the Kiv desktop app.');
  const transaction = parseTransaction(reply, now());
  secrets.set(transaction.sessionId, {
    handoffVerifier: proof.verifier,
    exchangeRequestId: newExchangeRequestId(secure),
    intent,
  });
  try {
    throwIfAborted(signal);
    const url = acceptPortalUrl(transaction.authorizationUrl);
    if (!url) throw new DesktopBreloAuthError(UNSAFE_PORTAL, 'unsafe_portal_url');
    if (!(await openBrowser(url))) throw desktopRequired(PORTAL_NEEDS_DESKTOP);
  } catch (error) {
    secrets.delete(transaction.sessionId);
    throw error;
  }
  return transaction;
}

export interface AwaitOptions {
  signal?: AbortSignal;
  onStatus?: (status: HandoffStatus) => void;
}

// Callers that await the same hand-off share one wait, so the ticket is exchanged once.
export function awaitBreloSignIn(
  config: BackendCommandConfig,
  transaction: BreloSignInTransaction,
  options: AwaitOptions = {},
): Promise<BreloSignInResult> {
  const id = transaction.sessionId;
  const running = runningWaits.get(id);
  if (running) return running;
  const wait: Promise<BreloSignInResult> = waitForSignIn(config, transaction, options).finally(() => {
    secrets.delete(id);
    if (runningWaits.get(id) === wait) runningWaits.delete(id);
  });
  runningWaits.set(id, wait);
  return wait;
}

// Sleeps one interval, or what is left before the deadline when that is shorter.
function pause(interval: number, deadline: number, signal: AbortSignal | undefined): Promise<void> {
  const { now, sleep } = env();
  return sleep(Math.max(0, Math.min(interval, deadline - now())), signal);
}

async function waitForSignIn(
  config: BackendCommandConfig,
  transaction: BreloSignInTransaction,
  { signal, onStatus }: AwaitOptions,
): Promise<BreloSignInResult> {
  const secret = secrets.get(transaction.sessionId);
  if (!secret) {
    throw new DesktopBreloAuthError('This Brelo sign-in transaction is no longer available. Start again.', 'brelo_transaction_missing');
  }
  const tokenless = withoutTokens(config);
  let deadline = Date.parse(transaction.expiresAt);
  let interval = transaction.pollAfterMs;
  while (env().now() < deadline) {
    throwIfAborted(signal);
    if (secret.ticket) {
      return { kind: 'session', session: await exchange(tokenless, transaction.sessionId, secret, deadline, interval, signal) };
    }
    let reply: unknown;
    try {
      reply = await handoffCommand('backend_desktop_brelo_session', {
        config: tokenless,
        sessionId: transaction.sessionId,
        handoffVerifier: secret.handoffVerifier,
      });
    } catch (error) {
      throwIfAborted(signal);
      const failure = normaliseBreloError(error, 'Brelo sign-in status could not be checked.');
      const unmapped = unmappedResult(failure.code, secret.intent);
      if (unmapped) return unmapped;
      if (!isTransientBreloError(failure)) throw failure;
      await pause(interval, deadline, signal);
      continue;
    }
    throwIfAborted(signal);
    if (reply === undefined || reply === null) throw desktopRequired('Brelo sign-in polling requires the Kiv desktop app.');
    const status = parseHandoffStatus(reply);
    onStatus?.(status);
    if (status.expiresAt !== undefined) {
      const expiry = Date.parse(status.expiresAt);
      if (Number.isNaN(expiry)) throw invalidExpiry();
      deadline = Math.min(deadline, expiry);
    }
    if (status.pollAfterMs !== undefined) interval = status.pollAfterMs;
    const unmapped = unmappedResult(status.errorCode, secret.intent);
    if (unmapped) return unmapped;
    if (status.status === 'unlinked') return unmappedResult('brelo_identity_unlinked', secret.intent)!;
    if (status.status === 'expired') throw new DesktopBreloAuthError(EXPIRED, 'brelo_transaction_expired');
    if (status.status === 'failed') {
      const failed = new DesktopBreloAuthError(status.message ?? 'Brelo sign-in failed.', status.errorCode);
      throw normaliseBreloError(failed, 'Brelo sign-in failed.');
    }
    if (status.status === 'authorized' || status.status === 'completed') {
      if (status.ticket) {
        secret.ticket = status.ticket;
        continue;
      }
      if (status.status === 'completed') {
        throw new DesktopBreloAuthError('Brelo sign-in was already completed. Start again.', 'brelo_already_exchanged');
      }
    }
    await pause(interval, deadline, signal);
  }
  throw new DesktopBreloAuthError(EXPIRED, 'brelo_transaction_expired');
}

function exchangedUserId(reply: unknown): string | undefined {
  if (!isObject(reply) || !isObject(reply.user)) return undefined;
  for (const key of ['id', 'kivUserId']) {
    const id = reply.user[key];
    if (typeof id === 'string' && id.trim()) return id;
  }
  return undefined;
}

// The ticket for a session; every attempt carries the same exchange id, so a retry after
// a lost reply cannot mint a second session.
async function exchange(
  config: BackendCommandConfig,
  sessionId: string,
  secret: SecretRecord,
  deadline: number,
  interval: number,
  signal: AbortSignal | undefined,
): Promise<SignInSession> {
  while (env().now() < deadline) {
    throwIfAborted(signal);
    let reply: unknown;
    try {
      reply = await handoffCommand('backend_desktop_brelo_exchange', {
        config,
        request: { sessionId, ticket: secret.ticket, exchangeRequestId: secret.exchangeRequestId },
        handoffVerifier: secret.handoffVerifier,
      });
    } catch (error) {
      throwIfAborted(signal);
      const failure = normaliseBreloError(error, 'Brelo sign-in could not be completed.');
      const unmapped = unmappedResult(failure.code, secret.intent);
      if (unmapped) throw new DesktopBreloAuthError(unmapped.message, failure.code);
      if (!isTransientBreloError(failure)) throw failure;
      await pause(interval, deadline, signal);
      continue;
    }
    throwIfAborted(signal);
    if (reply === undefined || reply === null) throw desktopRequired('Brelo sign-in exchange requires the Kiv desktop app.');
    const session = readSession(reply);
    if (!session || !exchangedUserId(reply)) {
      throw new DesktopBreloAuthError(
        'Kiv-Server Brelo exchange did not return a complete Kiv session with its original Kiv user id.',
        'invalid_kiv_session',
      );
    }
    return session;
  }
  throw new DesktopBreloAuthError('Brelo sign-in expired before Kiv could finish the session.', 'brelo_transaction_expired');
}

export async function openBreloAccountPortal(url: string): Promise<void> {
  const accepted = acceptPortalUrl(url);
  if (!accepted) throw new DesktopBreloAuthError(UNSAFE_PORTAL, 'unsafe_portal_url');
  if (!(await env().openBrowser(accepted))) throw desktopRequired(PORTAL_NEEDS_DESKTOP);
}
