// Keeps the signed-in account's memory synchronised while the live workspace of the main
// window is shown: at once, every minute, on memory changes from any window, when the
// window comes online or gains focus, and when the sign-in changes.
import { listenEvent } from '../../bridge/bridge';
import { installMemoryPort } from '../../engine/enginePorts';
import { AUTH_CHANGED_EVENT } from '../../stores/auth';
import { desktopMemoryBridge, LOCAL_ACCOUNT, MEMORY_CHANGED_EVENT, type MemorySyncBridge } from './memoryBridge';
import { createMemorySync } from './syncPass';

export const MEMORY_SYNC_INTERVAL_MS = 60_000;
export const MEMORY_SYNC_WINDOW_TRIGGERS = ['online', 'focus'] as const;

type EventTarget = Pick<Window, 'addEventListener' | 'removeEventListener'>;
type BusListen = (event: string, handler: () => void) => Promise<() => void>;

export interface WatcherOptions {
  bridge?: MemorySyncBridge;
  target?: EventTarget;
  listen?: BusListen;
}

// The page's one runner, kept across restarts of the watcher so two runs never overlap.
let pageSync: (() => Promise<void>) | undefined;

function runnerFor(bridge: MemorySyncBridge): () => Promise<void> {
  if (bridge !== desktopMemoryBridge) return createMemorySync(bridge);
  pageSync ??= createMemorySync(desktopMemoryBridge);
  return pageSync;
}

// Starts the watcher and fills the engine's memory port; returns the stop, which leaves a
// run in progress to finish.
export function startMemoryWatcher({ bridge = desktopMemoryBridge, target = window, listen = listenEvent }: WatcherOptions = {}): () => void {
  const syncMemory = runnerFor(bridge);
  installMemoryPort({ syncMemory });
  const trigger = () => void syncMemory();
  const onAuthChanged = () => {
    void bridge
      .reconcileDock(bridge.userId() ?? LOCAL_ACCOUNT)
      .catch(() => undefined)
      .then(syncMemory);
  };
  let stopped = false;
  let unlisten: (() => void) | undefined;
  if (bridge.hasHost()) {
    listen(MEMORY_CHANGED_EVENT, trigger)
      .then((stop) => (stopped ? stop() : (unlisten = stop)))
      .catch((error: unknown) => console.warn('Kiv: memory changes cannot be followed', error));
  }
  trigger();
  const timer = setInterval(trigger, MEMORY_SYNC_INTERVAL_MS);
  for (const name of MEMORY_SYNC_WINDOW_TRIGGERS) target.addEventListener(name, trigger);
  target.addEventListener(AUTH_CHANGED_EVENT, onAuthChanged);
  return () => {
    stopped = true;
    unlisten?.();
    clearInterval(timer);
    for (const name of MEMORY_SYNC_WINDOW_TRIGGERS) target.removeEventListener(name, trigger);
    target.removeEventListener(AUTH_CHANGED_EVENT, onAuthChanged);
    installMemoryPort(null);
  };
}
