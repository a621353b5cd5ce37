import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KivBackendCommandError } from '../bridge/backendError';
import type { CommandArgs } from '../bridge/transport';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import { SIGN_IN_SERVICE_ORIGIN } from './breloIdentity';
import {
  awaitBreloSignIn,
  browserEnvironment,
  installHandoffEnvironment,
  openBreloAccountPortal,
  startBreloSignIn,
  type BreloSignInResult,
} from './breloHandoff';
import type { BreloSignInTransaction } from './breloTransaction';

const START = Date.parse('2030-01-01T00:00:00Z');
const PORTAL = `${SIGN_IN_SERVICE_ORIGIN}/realms/brelo/protocol/openid-connect/auth?client_id=kiv`;
const CONFIG = { baseUrl: 'https://api.example', authorizationToken: 'old-access', refreshToken: 'old-refresh', installationId: 'kiv-install-1', modelId: 'kiv-lite' };
const SESSION = { accessToken: 'access-1', refreshToken: 'refresh-1', user: { kivUserId: 'user-1' } };
const unavailable = () => new KivBackendCommandError({ message: 'Kiv-Server backend returned 503 (unavailable).', code: 'unavailable', status: 503, retryable: true });

type Reply = unknown | (() => unknown);
let fake: FakeTransport;
let polls: Reply[];
let exchanges: Reply[];
let opened: string[];
let startReply: Record<string, unknown>;

const answer = (reply: Reply) => (typeof reply === 'function' ? (reply as () => unknown)() : reply);
const callsOf = (cmd: string): CommandArgs[] => fake.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

beforeEach(() => {
  vi.useFakeTimers({ now: START });
  polls = [];
  exchanges = [];
  opened = [];
  startReply = { sessionId: 'hs-1', authorizationUrl: PORTAL, expiresAt: '2030-01-01T00:10:00Z', pollAfterMs: 1000 };
  installHandoffEnvironment({
    ...browserEnvironment(),
    openBrowser: async (url) => {
      opened.push(url);
      return true;
    },
    userAgent: () => 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36',
  });
  fake = installFakeTransport((cmd) => {
    if (cmd === 'backend_desktop_brelo_start') return startReply;
    if (cmd === 'backend_desktop_brelo_session') return answer(polls.shift() ?? { status: 'pending' });
    if (cmd === 'backend_desktop_brelo_exchange') return answer(exchanges.shift() ?? SESSION);
    throw new Error(`unexpected ${cmd}`);
  });
});
afterEach(() => {
  vi.useRealTimers();
  installHandoffEnvironment(undefined);
  removeTransport();
});

describe('startBreloSignIn', () => {
  it('starts with the challenge of the verifier the later calls prove, and opens the portal', async () => {
    const transaction = await startBreloSignIn(CONFIG, { intent: 'register' });
    const [start] = callsOf('backend_desktop_brelo_start');
    expect(start.request).toEqual({
      client: 'kiv-desktop-brelo',
      handoffChallenge: expect.stringMatching(/^[A-Za-z0-9_-]{43}$/),
      handoffChallengeMethod: 'S256',
      appVersion: '0.10.0',
      platform: 'linux',
      installationId: 'kiv-install-1',
      intent: 'register',
    });
    expect(opened).toEqual([PORTAL]);
    polls = [{ status: 'authorized', ticket: 'ticket-1' }];
    await awaitBreloSignIn(CONFIG, transaction);
    const [poll] = callsOf('backend_desktop_brelo_session');
    const verifier = poll.handoffVerifier as string;
    expect(createHash('sha256').update(verifier).digest('base64url')).toBe((start.request as Record<string, unknown>).handoffChallenge);
    expect(poll.config).toEqual({ baseUrl: 'https://api.example', installationId: 'kiv-install-1', modelId: 'kiv-lite' });
    expect(callsOf('backend_desktop_brelo_exchange')[0].handoffVerifier).toBe(verifier);
  });

  it('asks for password recovery only on a login', async () => {
    await startBreloSignIn(CONFIG, { passwordRecovery: true });
    expect(callsOf('backend_desktop_brelo_start')[0].request).toMatchObject({ passwordRecovery: true });
    expect(callsOf('backend_desktop_brelo_start')[0].request).not.toHaveProperty('intent');
  });

  it.each([
    ['an http authorization address', { authorizationUrl: PORTAL.replace('https', 'http') }, CONFIG, 'invalid_start_response'],
    ['a foreign authorization address', { authorizationUrl: undefined, authorization_url: 'https://evil.example/a' }, CONFIG, 'invalid_start_response'],
    ['a blank installation id', {}, { ...CONFIG, installationId: ' ' }, 'installation_id_required'],
  ])('%s fails before any browser opens', async (_name, reply, config, code) => {
    Object.assign(startReply, reply);
    await expect(startBreloSignIn(config)).rejects.toMatchObject({ code });
    expect(opened).toEqual([]);
  });

  it('drops the secrets when the browser cannot be opened', async () => {
    installHandoffEnvironment({ ...browserEnvironment(), openBrowser: async () => false, userAgent: () => '' });
    const failed = startBreloSignIn(CONFIG);
    await expect(failed).rejects.toMatchObject({ code: 'desktop_runtime_required', message: 'The Brelo account portal requires the Kiv desktop app.' });
    const transaction: BreloSignInTransaction = { sessionId: 'hs-1', authorizationUrl: PORTAL, expiresAt: '2030-01-01T00:10:00Z', pollAfterMs: 1000 };
    await expect(awaitBreloSignIn(CONFIG, transaction)).rejects.toMatchObject({ code: 'brelo_transaction_missing' });
  });

  it('needs the desktop host, and the portal rule holds for the account page too', async () => {
    removeTransport();
    await expect(startBreloSignIn(CONFIG)).rejects.toMatchObject({ code: 'desktop_runtime_required' });
    await expect(openBreloAccountPortal('http://id.brelo.app/realms/brelo/account')).rejects.toMatchObject({ code: 'unsafe_portal_url' });
    await openBreloAccountPortal(`${SIGN_IN_SERVICE_ORIGIN}/realms/brelo/account`);
    expect(opened).toEqual([`${SIGN_IN_SERVICE_ORIGIN}/realms/brelo/account`]);
  });
});

// Settles the wait while fake time runs; the outcome is returned instead of thrown.
async function outcome(wait: Promise<BreloSignInResult>, runFor: number): Promise<BreloSignInResult | Error> {
  const settled = wait.then((value) => value, (error: Error) => error);
  await vi.advanceTimersByTimeAsync(runFor);
  return settled;
}

describe('awaitBreloSignIn', () => {
  it('exchanges a ticket at once and retries a transient failure with the same exchange id', async () => {
    const statuses: string[] = [];
    const transaction = await startBreloSignIn(CONFIG);
    polls = [{ status: 'pending' }, { status: 'authorized', ticket: 'ticket-1' }];
    exchanges = [() => {
      throw unavailable();
    }, SESSION];
    const wait = awaitBreloSignIn(CONFIG, transaction, { onStatus: (status) => statuses.push(status.status) });
    await vi.advanceTimersByTimeAsync(999);
    expect(callsOf('backend_desktop_brelo_session')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(callsOf('backend_desktop_brelo_exchange')).toHaveLength(1); // no sleep after the ticket
    const result = await outcome(wait, 1000);
    expect(result).toEqual({ kind: 'session', session: { accessToken: 'access-1', refreshToken: 'refresh-1', user: expect.objectContaining({ id: 'user-1' }) } });
    const ids = callsOf('backend_desktop_brelo_exchange').map((call) => (call.request as Record<string, unknown>).exchangeRequestId);
    expect(ids).toHaveLength(2);
    expect(new Set(ids).size).toBe(1);
    expect(callsOf('backend_desktop_brelo_exchange')[0].request).toMatchObject({ sessionId: 'hs-1', ticket: 'ticket-1' });
    expect(statuses).toEqual(['pending', 'authorized']);
  });

  it('ends at an earlier status expiry', async () => {
    const transaction = await startBreloSignIn(CONFIG);
    polls = [{ status: 'pending', expiresAt: '2030-01-01T00:00:02.500Z' }];
    const result = await outcome(awaitBreloSignIn(CONFIG, transaction), 10_000);
    expect(result).toMatchObject({ message: 'Brelo sign-in expired. Start again.', code: 'brelo_transaction_expired' });
    expect(callsOf('backend_desktop_brelo_session')).toHaveLength(3); // at 0, 1 s and 2 s
  });

  it.each([
    ['completed without a ticket', { status: 'completed' }, { code: 'brelo_already_exchanged' }],
    ['expired', { status: 'expired' }, { code: 'brelo_transaction_expired' }],
    ['failed with the server code', { status: 'failed', error: { code: 'kiv_user_disabled' } }, { code: 'kiv_user_disabled', message: 'This Kiv account is disabled. Contact support if this is unexpected.' }],
    ['failed with its message', { status: 'failed', message: 'Denied by the user.' }, { message: 'Denied by the user.' }],
    ['an expiry that does not parse', { status: 'pending', expiresAt: 'later' }, { code: 'invalid_expiry' }],
    ['unlinked on a login', { status: 'unlinked' }, { kind: 'unmapped', reason: 'existing_kiv_profile_unlinked' }],
    ['a mapped code in a status', { status: 'pending', errorCode: 'brelo_identity_conflict' }, { kind: 'unmapped', reason: 'identity_conflict' }],
    ['a mapped poll failure', () => {
      throw new KivBackendCommandError({ message: 'Kiv-Server backend returned 409 (brelo_email_held_by_kiv_profile).', code: 'brelo_email_held_by_kiv_profile', status: 409, retryable: false });
    }, { kind: 'unmapped', reason: 'existing_kiv_account' }],
  ])('%s', async (_name, reply, expected) => {
    const transaction = await startBreloSignIn(CONFIG);
    polls = [reply];
    expect(await outcome(awaitBreloSignIn(CONFIG, transaction), 0)).toMatchObject(expected);
  });

  it('fails an exchange whose reply lacks the user id', async () => {
    const transaction = await startBreloSignIn(CONFIG);
    polls = [{ status: 'completed', ticket: 't' }];
    exchanges = [{ accessToken: 'a', refreshToken: 'r', user: { email: 'x' } }];
    expect(await outcome(awaitBreloSignIn(CONFIG, transaction), 0)).toMatchObject({ code: 'invalid_kiv_session' });
  });

  it('shares one wait between two callers, so the ticket is exchanged once', async () => {
    const transaction = await startBreloSignIn(CONFIG);
    polls = [{ status: 'authorized', ticket: 'ticket-1' }];
    const first = awaitBreloSignIn(CONFIG, transaction);
    expect(awaitBreloSignIn(CONFIG, transaction)).toBe(first);
    await outcome(first, 0);
    expect(callsOf('backend_desktop_brelo_exchange')).toHaveLength(1);
    // Settled: the secrets are gone with it.
    await expect(awaitBreloSignIn(CONFIG, transaction)).rejects.toMatchObject({ code: 'brelo_transaction_missing' });
  });

  it('stops with an AbortError and ignores a reply that comes afterwards', async () => {
    const transaction = await startBreloSignIn(CONFIG);
    let answerPoll!: (value: unknown) => void;
    polls = [() => new Promise((resolve) => (answerPoll = resolve))];
    const controller = new AbortController();
    const wait = awaitBreloSignIn(CONFIG, transaction, { signal: controller.signal });
    await vi.advanceTimersByTimeAsync(0);
    controller.abort();
    answerPoll({ status: 'authorized', ticket: 'late' });
    const result = await outcome(wait, 5000);
    expect(result).toMatchObject({ name: 'AbortError', message: 'Brelo sign-in was cancelled.' });
    expect(callsOf('backend_desktop_brelo_exchange')).toHaveLength(0);
    expect(callsOf('backend_desktop_brelo_session')).toHaveLength(1);
  });

  it('an abort during the sleep ends it at once', async () => {
    const transaction = await startBreloSignIn(CONFIG);
    const controller = new AbortController();
    const wait = awaitBreloSignIn(CONFIG, transaction, { signal: controller.signal });
    await vi.advanceTimersByTimeAsync(10);
    controller.abort();
    expect(await outcome(wait, 0)).toMatchObject({ name: 'AbortError' });
  });
});
