import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KivBackendCommandError } from '../bridge/backendError';
import { removeTransport } from '../testing/fakeTransport';
import { installFakeNativeSession, type FakeNativeSession } from '../testing/fakeNativeSession';
import { translate } from '../texts/translate';
import { AuthStore, LOGIN_CHANGED, REFRESH_CHANGED, type AuthState } from './auth';
import { resetLanguageStore } from '../texts/languageStore';
import { normaliseSession } from './signInSession';
import { installStorage, memoryStorage, type KeyValueStorage } from '../base/storage';

const LEGACY = 'kiv.desktop.session.v1';
const en = (key: string) => translate('en', key);

const session = (name: string, user = 'user-1', extra: Record<string, unknown> = {}) => ({
  accessToken: `access-${name}`,
  refreshToken: `refresh-${name}`,
  user: { id: user, email: `${user}@example.com` },
  ...extra,
});

let storage: KeyValueStorage;
let fake: FakeNativeSession;
let warnings: unknown[][];

beforeEach(() => {
  storage = memoryStorage({ 'kiv.desktop.language.v1': 'en' });
  installStorage(storage);
  resetLanguageStore();
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeTransport();
  installStorage(undefined);
});

// A store restored from the fake native store, with the profile answering the session's user.
async function restoredStore(initial: { generation?: number; session?: Record<string, unknown> | null }) {
  fake = installFakeNativeSession(initial);
  fake.commands.set('backend_get_profile', () => ({ id: 'user-1', nickname: 'Ada' }));
  const store = new AuthStore({ instanceId: 'page-1' });
  await store.ensureInitialised();
  return store;
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
const state = (store: AuthStore): AuthState => store.state.getState();

describe('start-up restore', () => {
  it('shows the native session and completes the user from the profile', async () => {
    const store = await restoredStore({ generation: 3, session: session('a') });
    expect(state(store).status).toBe('signedIn');
    expect(store.snapshotGenerations()).toEqual({ local: 0, native: 3 });
    await vi.waitFor(() => expect(store.currentUser()?.displayName).toBe('Ada'));
    expect(store.accessToken()).toBe('access-a');
  });

  it.each([
    ['a valid older session moves into the empty native store', JSON.stringify(session('old')), 'signedIn', 1],
    ['an invalid older session is removed', JSON.stringify({ accessToken: 'a' }), 'signedOut', 0],
    ['an unparsable value is removed', '{oops', 'signedOut', 0],
  ])('%s', async (_name, value, status, saves) => {
    storage.setItem(LEGACY, value);
    const store = await restoredStore({ generation: 2, session: null });
    expect(state(store).status).toBe(status);
    await vi.waitFor(() => expect(storage.getItem(LEGACY)).toBeNull());
    expect(fake.callsOf('save_kiv_session')).toHaveLength(saves);
    if (saves) {
      expect(fake.callsOf('save_kiv_session')[0]).toEqual({
        request: {
          session: { accessToken: 'access-old', refreshToken: 'refresh-old', user: expect.objectContaining({ id: 'user-1' }) },
          newLogin: true,
          expectedNativeSessionGeneration: 2,
        },
      });
      expect(fake.generation).toBe(3);
    }
  });

  it('removes an older session when the native store already holds one, or without the desktop host', async () => {
    storage.setItem(LEGACY, JSON.stringify(session('old')));
    const store = await restoredStore({ generation: 1, session: session('native') });
    expect(store.accessToken()).toBe('access-native');
    expect(storage.getItem(LEGACY)).toBeNull();
    expect(fake.callsOf('save_kiv_session')).toHaveLength(0);

    removeTransport();
    storage.setItem(LEGACY, JSON.stringify(session('old')));
    const hostless = new AuthStore();
    await hostless.ensureInitialised();
    expect(state(hostless).status).toBe('signedOut');
    expect(storage.getItem(LEGACY)).toBeNull();
  });
});

describe('email sign-in', () => {
  it('signs in with a token-less configuration, stores the session natively and announces it', async () => {
    const store = await restoredStore({ generation: 5, session: null });
    fake.commands.set('backend_auth_email_login', () => session('mail'));
    await store.signInWithEmail('  ada@example.com ', 'secret');
    const [login] = fake.callsOf('backend_auth_email_login');
    expect(login.request).toEqual({ email: 'ada@example.com', password: 'secret', installationId: expect.any(String) });
    expect(login.config).not.toHaveProperty('authorizationToken');
    expect(state(store).status).toBe('signedIn');
    await vi.waitFor(() => expect(store.snapshotGenerations().native).toBe(6));
    expect(fake.session).toMatchObject({ accessToken: 'access-mail' });
    expect(fake.callsOf('plugin:event|emit')).toContainEqual({ event: 'kiv-session-changed', payload: { source: 'page-1', kind: 'replace' } });
    // The page reacts to other windows only: its own announcement reads nothing again.
    await settled();
    expect(fake.callsOf('load_kiv_session')).toHaveLength(1);
    for (let i = 0; i < storage.length; i += 1) expect(storage.getItem(storage.key(i)!)).not.toContain('access-mail');
  });

  it('fails on a reply without tokens and stays signed out', async () => {
    const store = await restoredStore({ generation: 0, session: null });
    fake.commands.set('backend_auth_email_login', () => ({ accessToken: 'a' }));
    await expect(store.signInWithEmail('a@b.c', 'p')).rejects.toThrow(en('auth.session.missingTokens'));
    expect(state(store).status).toBe('signedOut');
  });

  it('reloads the native session when the background write is refused', async () => {
    const store = await restoredStore({ generation: 1, session: null });
    fake.commands.set('backend_auth_email_login', () => session('mail'));
    fake.generation = 9; // another window wrote meanwhile, leaving nothing stored
    await store.signInWithEmail('a@b.c', 'p');
    await vi.waitFor(() => expect(state(store).status).toBe('signedOut'));
    expect(store.snapshotGenerations().native).toBe(9);
  });
});

describe('changes announced by another window', () => {
  it('follows a sign-in and a sign-out of the other window', async () => {
    const store = await restoredStore({ generation: 1, session: null });
    fake.session = session('other');
    fake.generation = 2;
    fake.announce({ source: 'quick-page', kind: 'replace' });
    await vi.waitFor(() => expect(state(store).status).toBe('signedIn'));
    expect(store.accessToken()).toBe('access-other');
    expect(store.snapshotGenerations()).toEqual({ local: 1, native: 2 });

    fake.session = null;
    fake.generation = 3;
    fake.announce({ source: 'quick-page', kind: 'clear' });
    await vi.waitFor(() => expect(state(store).status).toBe('signedOut'));
    fake.announce({ source: 'page-1', kind: 'clear' });
    fake.announce({ source: 'quick-page', kind: 'unknown' });
    await settled();
    expect(fake.callsOf('load_kiv_session')).toHaveLength(3);
  });
});

describe('committing a hand-off sign-in against sign-out', () => {
  it('a sign-out during the running write clears the generation the write produced', async () => {
    const store = await restoredStore({ generation: 4, session: session('before') });
    const captured = await store.captureLoginGenerations();
    const write = fake.hold('save_kiv_session');
    const committing = store.commitSignIn(normaliseSession(session('new')), captured);
    await write.reached;
    const signingOut = store.signOut();
    expect(state(store).status).toBe('signedOut');
    write.release();
    await expect(committing).rejects.toThrow(LOGIN_CHANGED);
    await signingOut;
    expect(fake.callsOf('clear_kiv_session')).toEqual([{ expectedNativeSessionGeneration: 5, forLogout: true }]);
    expect(fake.session).toBeNull();
    // The logout is not scripted here: its failure is swallowed.
    expect(fake.callsOf('backend_auth_logout').map((call) => call.request)).toEqual([{ refreshToken: 'refresh-new' }]);
    expect(state(store).status).toBe('signedOut');
  });

  it('a write not yet started is dropped and the clear targets the session stored before', async () => {
    const store = await restoredStore({ generation: 4, session: session('before') });
    fake.commands.set('backend_auth_logout', () => ({}));
    const captured = await store.captureLoginGenerations();
    const committing = store.commitSignIn(normaliseSession(session('new')), captured);
    const signingOut = store.signOut();
    await expect(committing).rejects.toThrow(LOGIN_CHANGED);
    await signingOut;
    expect(fake.callsOf('save_kiv_session')).toHaveLength(0);
    expect(fake.callsOf('clear_kiv_session')).toEqual([{ expectedNativeSessionGeneration: 4, forLogout: true }]);
    expect(fake.callsOf('backend_auth_logout')).toEqual([
      { config: expect.objectContaining({ refreshToken: 'refresh-before' }), request: { refreshToken: 'refresh-before' } },
    ]);
  });

  it('commits a session and announces it', async () => {
    const store = await restoredStore({ generation: 0, session: null });
    const captured = await store.captureLoginGenerations();
    await store.commitSignIn(normaliseSession(session('new')), captured);
    expect(state(store)).toMatchObject({ status: 'signedIn', session: { accessToken: 'access-new' } });
    expect(store.snapshotGenerations()).toEqual({ local: 1, native: 1 });
    await expect(store.commitSignIn(normaliseSession(session('again')), captured)).rejects.toThrow(LOGIN_CHANGED);
    await expect(store.commitSignIn({ accessToken: 'a', refreshToken: '' }, store.snapshotGenerations())).rejects.toThrow(
      en('auth.session.incomplete'),
    );
  });
});

describe('captureLoginGenerations', () => {
  it('fails when the native reply has no generation or the page changed meanwhile', async () => {
    fake = installFakeNativeSession();
    fake.commands.set('load_kiv_session', () => ({ session: null }));
    const store = new AuthStore({ instanceId: 'page-1' });
    await store.ensureInitialised();
    expect(state(store).status).toBe('signedOut');
    await expect(store.captureLoginGenerations()).rejects.toThrow(LOGIN_CHANGED);

    fake = installFakeNativeSession({ generation: 7 });
    const load = fake.hold('load_kiv_session');
    const changing = new AuthStore({ instanceId: 'page-2' });
    const capturing = changing.captureLoginGenerations();
    await load.reached;
    void changing.signOut();
    load.release();
    await expect(capturing).rejects.toThrow(LOGIN_CHANGED);
  });
});

describe('refresh', () => {
  it('sends the generation and user the page shows, and keeps the old session for another user', async () => {
    const store = await restoredStore({ generation: 2, session: session('a') });
    fake.commands.set('backend_auth_session_refresh', () => ({ ...session('b', 'user-2'), nativeSessionGeneration: 2 }));
    await expect(store.refreshSession()).rejects.toThrow(REFRESH_CHANGED);
    expect(fake.callsOf('backend_auth_session_refresh')[0].request).toEqual({
      refreshToken: 'refresh-a',
      installationId: expect.any(String),
      expectedNativeSessionGeneration: 2,
      expectedUserId: 'user-1',
    });
    expect(store.accessToken()).toBe('access-a');

    fake.commands.set('backend_auth_session_refresh', () => ({ ...session('c'), nativeSessionGeneration: 3 }));
    await expect(store.refreshSession()).rejects.toThrow(REFRESH_CHANGED);

    fake.commands.set('backend_auth_session_refresh', () => ({ accessToken: 'access-d', refreshToken: 'refresh-d', nativeSessionGeneration: 2 }));
    const refreshed = await store.refreshSession();
    expect(refreshed.user?.id).toBe('user-1');
    expect(store.accessToken()).toBe('access-d');
    expect(fake.callsOf('plugin:event|emit')).toContainEqual({ event: 'kiv-session-changed', payload: { source: 'page-1', kind: 'refresh' } });
  });

  it('needs a refresh token', async () => {
    const store = await restoredStore({ generation: 0, session: null });
    await expect(store.refreshSession()).rejects.toThrow(en('auth.session.refreshRequiresLogin'));
  });

  it.each([
    ['4 minutes ahead refreshes', 4 * 60_000, 1],
    ['6 minutes ahead waits', 6 * 60_000, 0],
    ['an unparsable expiry never refreshes', Number.NaN, 0],
  ])('proactive refresh: %s', async (_name, ahead, refreshes) => {
    const now = Date.parse('2030-01-01T00:00:00Z');
    const expiresAt = Number.isNaN(ahead) ? 'soon' : new Date(now + ahead).toISOString();
    const store = await restoredStore({ generation: 1, session: session('a', 'user-1', { accessTokenExpiresAt: expiresAt }) });
    fake.commands.set('backend_auth_session_refresh', () => ({ ...session('b'), nativeSessionGeneration: 1 }));
    const stop = store.startProactiveRefresh({ now: () => now });
    await settled();
    stop();
    expect(fake.callsOf('backend_auth_session_refresh')).toHaveLength(refreshes);
  });

  it('proactive refresh runs once per interval and never twice at once', async () => {
    vi.useFakeTimers({ now: Date.parse('2030-01-01T00:00:00Z') });
    const expiresAt = new Date(Date.now() + 7 * 60_000).toISOString();
    const store = await restoredStore({ generation: 1, session: session('a', 'user-1', { accessTokenExpiresAt: expiresAt }) });
    const refresh = fake.hold('backend_auth_session_refresh');
    fake.commands.set('backend_auth_session_refresh', () => ({
      ...session('b', 'user-1', { accessTokenExpiresAt: '2030-01-01T01:00:00Z' }),
      nativeSessionGeneration: 1,
    }));
    const stop = store.startProactiveRefresh();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fake.callsOf('backend_auth_session_refresh')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(60_000);
    await refresh.reached;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fake.callsOf('backend_auth_session_refresh')).toHaveLength(1);
    refresh.release();
    await vi.waitFor(() => expect(store.accessToken()).toBe('access-b'));
    await vi.advanceTimersByTimeAsync(120_000);
    stop();
    expect(fake.callsOf('backend_auth_session_refresh')).toHaveLength(1);
  });
});

describe('profile read', () => {
  it('replaces the user only for the same id', async () => {
    const store = await restoredStore({ generation: 1, session: session('a') });
    await vi.waitFor(() => expect(store.currentUser()?.displayName).toBe('Ada'));
    fake.commands.set('backend_get_profile', () => ({ kivUserId: 'user-9', displayName: 'Other' }));
    await store.readProfile();
    expect(store.currentUser()).toMatchObject({ id: 'user-1', displayName: 'Ada' });
    fake.commands.set('backend_get_profile', () => {
      throw new KivBackendCommandError({ message: 'down', code: 'request_timeout', status: null, retryable: true });
    });
    await expect(store.readProfile()).rejects.toThrow('down');
  });
});
