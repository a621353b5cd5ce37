// What the synchronisation needs of the core, the backend and the sign-in session, injected
// so a whole pass can run in memory in tests. The desktop bridge calls the core's commands.
import { hasDesktopHost } from '../../bridge/bridge';
import { command } from '../../bridge/command';
import { authSource, type BackendCommandConfig } from '../../bridge/authSource';
import { defaultBackendConfig } from '../../stores/backendConfig';
import type { JsonObject } from '../../stores/values';

export const MEMORY_SYNCED_EVENT = 'kiv-memory-synced';
export const MEMORY_CHANGED_EVENT = 'kiv-memory-changed';
export const LOCAL_ACCOUNT = '__local__';

export type BackendMethod = 'GET' | 'PUT' | 'DELETE';

export interface MemorySyncBridge {
  hasHost(): boolean;
  // The signed-in user's id, undefined when nobody is signed in.
  userId(): string | undefined;
  backendConfig(): BackendCommandConfig;
  reconcileDock(accountId: string): Promise<unknown>;
  snapshot(accountId: string): Promise<unknown>;
  commit(accountId: string, request: JsonObject): Promise<unknown>;
  backendRequest(config: BackendCommandConfig, method: BackendMethod, kind?: string, body?: JsonObject): Promise<unknown>;
  // Tells the page that the synchronisation changed a file of the signed-in account.
  memorySynced(): void;
}

export const desktopMemoryBridge: MemorySyncBridge = {
  hasHost: hasDesktopHost,
  userId: () => authSource().userId(),
  backendConfig: () => defaultBackendConfig(),
  reconcileDock: (accountId) => command('dock_mirror_reconcile', { accountId }),
  snapshot: (accountId) => command('memory_sync_snapshot', { accountId }),
  commit: (accountId, request) => command('memory_sync_commit', { accountId, request }),
  backendRequest: (config, method, kind, body) =>
    command('backend_memory_request', { config, method, ...(kind === undefined ? {} : { kind }), ...(body ? { body } : {}) }),
  memorySynced: () => window.dispatchEvent(new Event(MEMORY_SYNCED_EVENT)),
};
