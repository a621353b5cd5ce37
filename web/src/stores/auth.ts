// The page's view of the signed-in account. The authoritative session lives in the native
// store that both windows share; each page keeps this store, reads the native copy at
// start, writes new sessions to it one after another, and announces every change on the
// bus ("kiv-session-changed") so the other windows read it again.
//
// Two counters keep stale work from overwriting newer state: the local generation changes
// whenever this page's state is replaced (sign-in, sign-out, another window's change), and
// the native generation is the stamp the native store puts on each stored session. Every
// step that waits compares them before and after and drops a result that is out of date.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { emitEvent, hasDesktopHost, listenEvent } from '../bridge/bridge';
import { command } from '../bridge/command';
import type { NativeSessionAnswer } from '../bridge/commands/account';
import { t } from '../texts/t';
import { installAuthSource, type BackendCommandConfig } from '../bridge/authSource';
import { defaultBackendConfig } from './backendConfig';
import { buildBackendUrl } from './buildSettings';
import { resolveInstallationId } from './installationId';
import { readLegacySession, removeLegacySession } from './legacySession';
import { DEFAULT_MODEL_ID } from './modelId';
import { normaliseSession, userFromProfile, type SignInSession, type SignInUser } from './signInSession';
import { isObject, randomId } from './values';

export const SESSION_CHANGED_EVENT = 'kiv-session-changed';
export const AUTH_CHANGED_EVENT = 'kiv-auth-changed';
export const PROFILE_UPDATED_EVENT = 'kiv-profile-updated';

export const LOGIN_CHANGED = 'Kiv session changed during login';
export const REFRESH_CHANGED = 'Kiv session changed during refresh';
export const PROFILE_CHANGED = 'Kiv session changed during profile read';

export const PROACTIVE_REFRESH_INTERVAL_MS = 60_000;
export const PROACTIVE_REFRESH_LEAD_MS = 300_000;

export type AuthStatus = 'checking' | 'signedIn' | 'signedOut';

export interface AuthState {
  status: AuthStatus;
  session?: SignInSession;
  user?: SignInUser;
}

export interface Generations {
  local: number;
  native: number | undefined;
}

type ChangeKind = 'replace' | 'refresh' | 'clear';

// The newest write or clear on the commit queue; a later one reads the native generation
// the earlier ones produced.
interface PendingCommit {
  localGeneration: number;
  previous: PendingCommit | undefined;
  produced?: number;
}

interface NativeSessionReply {
  generation: number;
  session: SignInSession | undefined;
}

// The generation a server answer of the session's refresh carries.
function nativeGeneration(reply: unknown): number | undefined {
  return isObject(reply) && Number.isSafeInteger(reply.nativeSessionGeneration) ? (reply.nativeSessionGeneration as number) : undefined;
}

function newestProduced(commit: PendingCommit | undefined): number | undefined {
  for (let item = commit; item; item = item.previous) {
    if (item.produced !== undefined) return item.produced;
  }
  return undefined;
}

function warn(what: string, error: unknown): void {
  console.warn(`Kiv: ${what}`, error instanceof Error ? error.message : error);
}

function dispatchWindowEvent(name: string, detail: unknown): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(name, { detail }));
}

// The configuration of a sign-in: the build's backend, this installation, no tokens.
export function signInConfig(): BackendCommandConfig {
  return { baseUrl: buildBackendUrl(), installationId: resolveInstallationId(), modelId: DEFAULT_MODEL_ID };
}

export interface AuthStoreOptions {
  instanceId?: string;
}

export class AuthStore {
  readonly state = createStore<AuthState>()(() => ({ status: 'checking' }));
  readonly instanceId: string;
  private localGeneration = 0;
  private syncCounter = 0;
  private knownNative: number | undefined;
  private baselineNative: number | undefined;
  private commitQueue: Promise<unknown> = Promise.resolve();
  private pendingCommit: PendingCommit | undefined;
  private initialising: Promise<void> | undefined;

  constructor(options: AuthStoreOptions = {}) {
    this.instanceId = options.instanceId ?? randomId();
  }

  // ---- reads ----

  accessToken(): string | undefined {
    return this.initialised().session?.accessToken;
  }

  refreshToken(): string | undefined {
    return this.initialised().session?.refreshToken;
  }

  currentUser(): SignInUser | undefined {
    const state = this.initialised();
    return state.user ?? state.session?.user;
  }

  snapshotGenerations(): Generations {
    this.ensureInitialised();
    return { local: this.localGeneration, native: this.knownNative };
  }

  isSnapshotCurrent(snapshot: Generations): boolean {
    if (snapshot.local !== this.localGeneration || this.state.getState().status !== 'signedIn') return false;
    return !hasDesktopHost() || (snapshot.native !== undefined && snapshot.native === this.knownNative);
  }

  // Starts the subscription and the restore once; resolves when the restore has ended.
  ensureInitialised(): Promise<void> {
    this.initialising ??= this.initialise();
    return this.initialising;
  }

  // ---- operations ----

  async captureLoginGenerations(): Promise<Generations> {
    this.ensureInitialised();
    const current = this.knownNative ?? this.baselineNative;
    if (!hasDesktopHost() || current !== undefined) return { local: this.localGeneration, native: current };
    const local = this.localGeneration;
    const { generation } = await command('load_kiv_session');
    if (this.localGeneration !== local || generation === undefined) throw new Error(LOGIN_CHANGED);
    if (this.baselineNative !== undefined && this.baselineNative !== generation) throw new Error(LOGIN_CHANGED);
    this.knownNative = generation;
    this.baselineNative = generation;
    return { local, native: generation };
  }

  async commitSignIn(session: SignInSession, captured: Generations): Promise<void> {
    this.ensureInitialised();
    if (!session.accessToken || !session.refreshToken) throw new Error(t('auth.session.incomplete'));
    if (captured.local !== this.localGeneration) throw new Error(LOGIN_CHANGED);
    if (!hasDesktopHost()) {
      this.applySessionLocally(session);
      return;
    }
    if (captured.native === undefined) throw new Error(LOGIN_CHANGED);
    const commit: PendingCommit = { localGeneration: captured.local, previous: this.pendingCommit };
    this.pendingCommit = commit;
    await this.enqueue(async () => {
      if (this.localGeneration !== captured.local || this.baselineNative !== captured.native) throw new Error(LOGIN_CHANGED);
      const reply = await command('save_kiv_session', {
        request: { session, newLogin: true, expectedNativeSessionGeneration: captured.native },
      });
      const produced = reply.generation;
      if (!reply.ok || produced === undefined) throw new Error(LOGIN_CHANGED);
      commit.produced = produced;
      if (this.localGeneration !== captured.local) {
        // Written, but this page moved on meanwhile: the other windows still learn of it.
        await this.announce('replace');
        const state = this.state.getState();
        if (state.status === 'signedIn' && this.knownNative === produced) return;
        throw new Error(LOGIN_CHANGED);
      }
      this.localGeneration += 1;
      this.syncCounter += 1;
      this.knownNative = produced;
      this.baselineNative = produced;
      removeLegacySession();
      this.setState({ status: 'signedIn', session, user: session.user });
      await this.announce('replace');
    });
  }

  async signInWithEmail(email: string, password: string): Promise<SignInSession> {
    this.ensureInitialised();
    const local = this.localGeneration;
    const config = signInConfig();
    const reply = await command('backend_auth_email_login', {
      config,
      request: { email: email.trim(), password, installationId: config.installationId },
    });
    const session = normaliseSession(reply);
    if (this.localGeneration !== local) throw new Error(LOGIN_CHANGED);
    this.applySessionLocally(session);
    this.readProfileInBackground();
    return session;
  }

  async refreshSession(config?: BackendCommandConfig): Promise<SignInSession> {
    this.ensureInitialised();
    const used = config ?? this.defaultConfig();
    const refreshToken = used.refreshToken?.trim() || this.refreshToken();
    if (!refreshToken) throw new Error(t('auth.session.refreshRequiresLogin'));
    const previous = this.state.getState().session;
    const local = this.localGeneration;
    if (hasDesktopHost()) await this.drainQueue();
    const snapshot = this.snapshotGenerations();
    if (this.localGeneration !== local || !this.isSnapshotCurrent(snapshot)) throw new Error(REFRESH_CHANGED);
    const request: Record<string, unknown> = { refreshToken, installationId: used.installationId };
    if (hasDesktopHost()) {
      // The core refuses instead of storing a session this page would not show.
      request.expectedNativeSessionGeneration = snapshot.native;
      if (previous?.user) request.expectedUserId = previous.user.id;
    }
    const reply = await command('backend_auth_session_refresh', { config: used, request });
    const refreshed = normaliseSession(reply);
    if (!this.isSnapshotCurrent(snapshot)) throw new Error(REFRESH_CHANGED);
    if (hasDesktopHost() && nativeGeneration(reply) !== snapshot.native) throw new Error(REFRESH_CHANGED);
    if (previous?.user && refreshed.user && previous.user.id !== refreshed.user.id) throw new Error(REFRESH_CHANGED);
    if (!refreshed.user && previous?.user) refreshed.user = previous.user;
    removeLegacySession();
    this.setState({ status: 'signedIn', session: refreshed, user: refreshed.user });
    if (hasDesktopHost()) await this.announce('refresh');
    this.readProfileInBackground();
    return refreshed;
  }

  // Signs out at once; the native clear and the revocation follow, and never fail.
  signOut(config?: BackendCommandConfig): Promise<void> {
    this.ensureInitialised();
    const expectedBefore = this.knownNative ?? this.baselineNative;
    const pendingBefore = this.pendingCommit?.localGeneration === this.localGeneration ? this.pendingCommit : undefined;
    const used = config ?? this.defaultConfig();
    const refreshToken = used.refreshToken?.trim() || this.refreshToken();
    this.localGeneration += 1;
    this.syncCounter += 1;
    removeLegacySession();
    const commit: PendingCommit = { localGeneration: this.localGeneration, previous: pendingBefore };
    this.pendingCommit = commit;
    this.setState({ status: 'signedOut' });
    if (!hasDesktopHost()) {
      if (!refreshToken) return Promise.resolve();
      return command('backend_auth_logout', { config: used, request: { refreshToken } }).then(
        () => undefined,
        (error: unknown) => warn('revoking the session failed', error),
      );
    }
    return this.enqueue(async () => {
      const expected = newestProduced(pendingBefore) ?? expectedBefore;
      if (expected === undefined) return;
      const reply = await command('clear_kiv_session', { expectedNativeSessionGeneration: expected, forLogout: true });
      if (!reply.ok) return;
      const { generation } = reply;
      if (this.localGeneration === commit.localGeneration && generation !== undefined) {
        this.knownNative = generation;
        this.baselineNative = generation;
      }
      if (generation !== undefined) commit.produced = generation;
      await this.announce('clear');
      if (reply.refreshToken) {
        await command('backend_auth_logout', { config: used, request: { refreshToken: reply.refreshToken } });
      }
    }).catch((error: unknown) => warn('signing out natively failed', error));
  }

  async readProfile(config?: BackendCommandConfig): Promise<unknown> {
    this.ensureInitialised();
    const local = this.localGeneration;
    if (hasDesktopHost()) await this.drainQueue();
    if (this.localGeneration !== local) throw new Error(PROFILE_CHANGED);
    const snapshot = this.snapshotGenerations();
    const profile = hasDesktopHost()
      ? await command('backend_get_profile', { config: config ?? this.defaultConfig() })
      : undefined;
    if (!this.isSnapshotCurrent(snapshot)) throw new Error(PROFILE_CHANGED);
    if (profile === undefined || profile === null) throw new Error(t('auth.profile.requiresDesktop'));
    this.applyProfile(profile);
    return profile;
  }

  // Refreshes ahead of expiry: once now, then every interval. Returns the stop.
  startProactiveRefresh(options: { intervalMs?: number; leadMs?: number; now?: () => number } = {}): () => void {
    const { intervalMs = PROACTIVE_REFRESH_INTERVAL_MS, leadMs = PROACTIVE_REFRESH_LEAD_MS, now = Date.now } = options;
    let refreshing = false;
    const run = () => {
      if (refreshing) return;
      const session = this.state.getState().session;
      if (!session?.refreshToken || !session.accessTokenExpiresAt) return;
      const expiry = Date.parse(session.accessTokenExpiresAt);
      if (Number.isNaN(expiry) || expiry - now() > leadMs) return;
      refreshing = true;
      this.refreshSession(this.defaultConfig())
        .catch((error: unknown) => warn('refreshing the session ahead of expiry failed; the next request will retry', error))
        .finally(() => {
          refreshing = false;
        });
    };
    run();
    const timer = setInterval(run, intervalMs);
    return () => clearInterval(timer);
  }

  // ---- internals ----

  // The default backend configuration with this store's tokens.
  private defaultConfig(): BackendCommandConfig {
    return defaultBackendConfig({ authorizationToken: this.accessToken(), refreshToken: this.refreshToken() });
  }

  private initialised(): AuthState {
    this.ensureInitialised();
    return this.state.getState();
  }

  private setState(next: AuthState): void {
    this.state.setState(next, true);
    dispatchWindowEvent(AUTH_CHANGED_EVENT, next);
  }

  private async initialise(): Promise<void> {
    if (!hasDesktopHost()) {
      // Sessions live only in the native store; an older page's copy cannot be kept.
      removeLegacySession();
      this.setState({ status: 'signedOut' });
      return;
    }
    try {
      await listenEvent(SESSION_CHANGED_EVENT, (record) => {
        this.onSessionChanged(record.payload).catch((error: unknown) => warn('following a session change failed', error));
      });
    } catch (error) {
      warn('session changes of other windows cannot be followed', error);
    }
    await this.restore().catch((error: unknown) => {
      warn('restoring the session failed', error);
      if (this.state.getState().status === 'checking') this.setState({ status: 'signedOut' });
    });
  }

  private async onSessionChanged(payload: unknown): Promise<void> {
    if (!isObject(payload) || typeof payload.source !== 'string' || payload.source === this.instanceId) return;
    if (payload.kind !== 'replace' && payload.kind !== 'refresh' && payload.kind !== 'clear') return;
    const local = this.localGeneration;
    const sync = (this.syncCounter += 1);
    const reply = await this.loadNative();
    if (this.localGeneration !== local || this.syncCounter !== sync || !reply) return;
    if (reply.generation !== this.knownNative) {
      this.localGeneration += 1;
      this.pendingCommit = undefined;
    }
    this.knownNative = reply.generation;
    this.baselineNative = reply.generation;
    this.setState(reply.session ? { status: 'signedIn', session: reply.session, user: reply.session.user } : { status: 'signedOut' });
  }

  private async restore(): Promise<void> {
    const local = this.localGeneration;
    const reply = await this.loadNative();
    if (this.localGeneration !== local) return;
    if (!reply) {
      if (this.state.getState().status === 'checking') this.setState({ status: 'signedOut' });
      return;
    }
    this.knownNative = reply.generation;
    this.baselineNative = reply.generation;
    if (!reply.session) {
      const legacy = readLegacySession();
      if (legacy) {
        this.setState({ status: 'signedIn', session: legacy, user: legacy.user });
        this.persist(legacy);
        this.readProfileInBackground();
      } else if (this.state.getState().status === 'checking') {
        this.setState({ status: 'signedOut' });
      }
      return;
    }
    removeLegacySession();
    const shown = this.state.getState().session;
    if (shown && shown.accessToken !== reply.session.accessToken) return;
    this.setState({ status: 'signedIn', session: reply.session, user: reply.session.user });
    this.readProfileInBackground();
  }

  // The native session, or nothing when the reply carries no generation.
  private async loadNative(): Promise<NativeSessionReply | undefined> {
    const { generation, session } = await command('load_kiv_session');
    if (generation === undefined) return undefined;
    return { generation, session: session ? normaliseSession(session) : undefined };
  }

  private applySessionLocally(session: SignInSession): void {
    if (!session.accessToken || !session.refreshToken) throw new Error(t('auth.session.incomplete'));
    this.localGeneration += 1;
    this.syncCounter += 1;
    if (hasDesktopHost()) this.knownNative = undefined;
    this.persist(session);
    this.setState({ status: 'signedIn', session, user: session.user });
  }

  // Queues the native write of a session this page now shows. Without the desktop host the
  // session stays in memory only.
  private persist(session: SignInSession): void {
    if (!hasDesktopHost()) return;
    const local = this.localGeneration;
    const commit: PendingCommit = { localGeneration: local, previous: this.pendingCommit };
    this.pendingCommit = commit;
    this.enqueue(async () => {
      if (this.localGeneration !== local) return;
      const expected = newestProduced(commit.previous) ?? this.baselineNative;
      let reply: NativeSessionAnswer;
      try {
        reply = await command('save_kiv_session', {
          request: { session, newLogin: true, expectedNativeSessionGeneration: expected },
        });
      } catch (error) {
        warn('storing the session failed', error);
        if (this.localGeneration === local) await this.reloadNative();
        return;
      }
      const produced = reply.generation;
      if (!reply.ok || produced === undefined) {
        if (this.localGeneration === local) await this.reloadNative();
        return;
      }
      commit.produced = produced;
      if (this.localGeneration !== local) return;
      this.knownNative = produced;
      this.baselineNative = produced;
      removeLegacySession();
      await this.announce('replace');
      if (this.localGeneration === local) this.readProfileInBackground();
    }).catch((error: unknown) => warn('storing the session failed', error));
  }

  // After a failed native write: show what the native store holds, or sign out.
  private async reloadNative(): Promise<void> {
    const local = this.localGeneration;
    try {
      const reply = await this.loadNative();
      if (!reply) throw new Error('the native session carries no generation');
      if (this.localGeneration !== local) return;
      this.knownNative = reply.generation;
      this.baselineNative = reply.generation;
      this.localGeneration += 1;
      this.setState(reply.session ? { status: 'signedIn', session: reply.session, user: reply.session.user } : { status: 'signedOut' });
    } catch (error) {
      warn('reading the native session failed', error);
      if (this.localGeneration !== local) return;
      this.localGeneration += 1;
      this.setState({ status: 'signedOut' });
    }
  }

  // Takes a profile the backend returned as the signed-in user's, and tells the page.
  applyProfile(profile: unknown): void {
    const user = userFromProfile(profile);
    const session = this.state.getState().session;
    if (session) {
      const sessionUserId = session.user?.id;
      if (sessionUserId && sessionUserId !== user?.id) return;
      const updated: SignInSession = { ...session };
      if (user) updated.user = user;
      else delete updated.user;
      this.setState({ status: 'signedIn', session: updated, user });
    }
    dispatchWindowEvent(PROFILE_UPDATED_EVENT, profile);
  }

  private readProfileInBackground(): void {
    this.readProfile().catch((error: unknown) => warn('reading the profile failed', error));
  }

  private async announce(kind: ChangeKind): Promise<void> {
    try {
      await emitEvent(SESSION_CHANGED_EVENT, { source: this.instanceId, kind });
    } catch (error) {
      warn('announcing the session change failed', error);
    }
  }

  // Runs the step after every earlier write and clear; the caller gets its outcome.
  private enqueue<T>(step: () => Promise<T>): Promise<T> {
    const run = this.commitQueue.then(step);
    this.commitQueue = run.catch(() => undefined);
    return run;
  }

  private drainQueue(): Promise<unknown> {
    return this.commitQueue;
  }
}

let store: AuthStore | null = null;

export function authStore(): AuthStore {
  if (!store) {
    const created = new AuthStore();
    store = created;
    installAuthSource({
      accessToken: () => created.accessToken(),
      refreshToken: () => created.refreshToken(),
      userId: () => created.currentUser()?.id,
      refreshSession: (config) => created.refreshSession(config),
    });
  }
  return store;
}

// Tests start each case with a fresh store.
export function resetAuthStore(): void {
  store = null;
  installAuthSource(null);
}

export function useAuth<T>(select: (state: AuthState) => T): T {
  return useStore(authStore().state, select);
}
