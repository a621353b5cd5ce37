// The credits and readiness lookups every turn start needs, kept for a minute per backend,
// installation and token so that turns started close together read them once.
import { command } from '../bridge/command';
import { AUTH_CHANGED_EVENT } from '../stores/auth';
import type { BackendCommandConfig } from '../bridge/authSource';

export const LOOKUP_REUSE_MS = 60_000;
export const LOOKUP_PRIME_INTERVAL_MS = 30_000;

type Fetch = (config: BackendCommandConfig) => Promise<unknown>;

class LookupCache {
  private key: string | undefined;
  private value: unknown;
  private fetchedAt = 0;
  private inflight: Promise<unknown> | undefined;

  constructor(private readonly fetch: Fetch) {}

  read(config: BackendCommandConfig, now: () => number): Promise<unknown> {
    const key = JSON.stringify([config.baseUrl, config.installationId, config.authorizationToken ?? null]);
    if (key !== this.key) this.clear(key);
    if (this.value !== undefined && now() - this.fetchedAt < LOOKUP_REUSE_MS) return Promise.resolve(this.value);
    if (this.inflight) return this.inflight;
    const fetching = this.fetch(config).then(
      (value) => {
        if (this.inflight === fetching) {
          this.inflight = undefined;
          if (value !== undefined && value !== null) {
            this.value = value;
            this.fetchedAt = now();
          }
        }
        return value;
      },
      (error) => {
        if (this.inflight === fetching) this.inflight = undefined;
        throw error;
      },
    );
    this.inflight = fetching;
    return fetching;
  }

  clear(key?: string): void {
    this.key = key;
    this.value = undefined;
    this.inflight = undefined;
  }
}

const credits = new LookupCache((config) => command('backend_get_credits', { config, request: { limit: 1 } }));
const readiness = new LookupCache((config) => command('backend_get_ready', { config }));

let clock: () => number = () => Date.now();
export function installLookupClock(next: (() => number) | null): void {
  clock = next ?? (() => Date.now());
}

export const readCreditsCached = (config: BackendCommandConfig) => credits.read(config, clock);
export const readReadinessCached = (config: BackendCommandConfig) => readiness.read(config, clock);

export function clearBackendLookups(): void {
  credits.clear();
  readiness.clear();
}

function prime(config: BackendCommandConfig): void {
  if (!config.authorizationToken) return;
  readCreditsCached(config).catch(() => undefined);
  readReadinessCached(config).catch(() => undefined);
}

export function refreshBackendLookups(config: BackendCommandConfig): void {
  clearBackendLookups();
  prime(config);
}

// Keeps both lookups warm at the page root of the live workspace: at once, every 30 s,
// when the window comes back online or into focus, and anew after a sign-in change.
export function startBackendLookupWatcher(config: () => BackendCommandConfig): () => void {
  const primeNow = () => prime(config());
  const refresh = () => refreshBackendLookups(config());
  primeNow();
  const timer = setInterval(primeNow, LOOKUP_PRIME_INTERVAL_MS);
  const target = typeof window === 'undefined' ? undefined : window;
  target?.addEventListener('online', primeNow);
  target?.addEventListener('focus', primeNow);
  target?.addEventListener(AUTH_CHANGED_EVENT, refresh);
  return () => {
    clearInterval(timer);
    target?.removeEventListener('online', primeNow);
    target?.removeEventListener('focus', primeNow);
    target?.removeEventListener(AUTH_CHANGED_EVENT, refresh);
    clearBackendLookups();
  };
}
