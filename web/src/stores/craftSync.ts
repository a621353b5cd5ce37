// The craft candidate synchronisation loop: once at start, every minute, and when the
// window comes online, gains focus or the sign-in changes. One run at a time; a trigger
// during a run asks for one more run after it.
import { authSource } from '../bridge/authSource';
import { defaultBackendConfig } from './backendConfig';
import { hasDesktopHost } from '../bridge/bridge';
import { syncCraftCandidates } from '../bridge/commands';

export const CRAFT_SYNC_INTERVAL_MS = 60_000;
export const CRAFT_SYNC_TRIGGERS = ['online', 'focus', 'kiv-auth-changed'] as const;

export interface CraftSyncLoop {
  trigger(): Promise<void>;
  stop(): void;
}

export function createCraftSyncLoop(): CraftSyncLoop {
  let stopped = false;
  let running: Promise<void> | null = null;
  let again = false;

  const runAll = async () => {
    while (again && !stopped) {
      again = false;
      const accountId = authSource().userId();
      if (!accountId) return;
      await syncCraftCandidates(accountId, defaultBackendConfig()).catch(() => {});
    }
  };

  return {
    trigger() {
      if (stopped || !hasDesktopHost()) return Promise.resolve();
      again = true;
      running ??= runAll().finally(() => {
        running = null;
      });
      return running;
    },
    stop() {
      stopped = true;
    },
  };
}

// Starts the loop on the browser window; returns its stop.
export function startCraftSync(target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): () => void {
  const loop = createCraftSyncLoop();
  const trigger = () => void loop.trigger();
  trigger();
  const timer = setInterval(trigger, CRAFT_SYNC_INTERVAL_MS);
  for (const name of CRAFT_SYNC_TRIGGERS) target.addEventListener(name, trigger);
  return () => {
    loop.stop();
    clearInterval(timer);
    for (const name of CRAFT_SYNC_TRIGGERS) target.removeEventListener(name, trigger);
  };
}
