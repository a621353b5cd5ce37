// Every key the page keeps in the web view's local storage, and the one way to read and
// write them: failures of an unavailable or full storage never reach the caller.

export const STORAGE_KEYS = {
  language: 'kiv.desktop.language.v1',
  theme: 'kiv.desktop.theme.v1',
  installationId: 'kiv.desktop.installationId.v1',
  // Read once to move an older page's session into the native store, then removed.
  legacySession: 'kiv.desktop.session.v1',
  settings: 'kiv.desktop.settings.v1',
  sessions: 'kiv.desktop.sessions.v1',
  activeSessionId: 'kiv.desktop.activeSessionId.v1',
  onboardingAeSetup: 'kiv.desktop.onboarding.aeSetup.v1',
  onboardingAeSetupPending: 'kiv.desktop.onboarding.aeSetup.pending.v1',
} as const;

const enc = encodeURIComponent;

export const perUserKey = {
  sessions: (userId: string) => `kiv.desktop.sessions.user.${enc(userId)}`,
  activeSessionId: (userId: string) => `kiv.desktop.activeSessionId.user.${enc(userId)}`,
  onboardingAeSetup: (userId: string) => `kiv.desktop.onboarding.aeSetup.user.${enc(userId)}`,
  composer: (accountKey: string, conversationId: string) =>
    `kiv.desktop.composer.v1.${JSON.stringify([accountKey, conversationId])}`,
  workspaceRecovery: (accountKey: string, revision: number) =>
    `kiv.desktop.workspace-recovery.${JSON.stringify([accountKey, revision])}`,
  // Every recovery copy of one account begins with this text.
  workspaceRecoveryPrefix: (accountKey: string) => {
    const array = JSON.stringify([accountKey]);
    return `kiv.desktop.workspace-recovery.${array.slice(0, -1)}`;
  },
  // The raw user id, not encoded, as earlier versions stored it.
  archivedSessions: (userId: string | undefined) => `kiv.desktop.archivedSessions.v1.${userId || 'anonymous'}`,
  modelCatalog: (normalisedBaseUrl: string) => `kiv.desktop.modelCatalog.v1.${enc(normalisedBaseUrl)}`,
};

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  key(index: number): string | null;
  readonly length: number;
}

let override: KeyValueStorage | null | undefined;

// Tests install an in-memory storage, or `null` for "no local storage".
export function installStorage(storage: KeyValueStorage | null | undefined): void {
  override = storage;
}

export function localStore(): KeyValueStorage | null {
  if (override !== undefined) return override;
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    return localStore()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// True when the value was written.
export function writeText(key: string, value: string): boolean {
  const storage = localStore();
  if (!storage) return false;
  try {
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    localStore()?.removeItem(key);
  } catch {
    // Nothing to do: the value stays unreadable to nobody but this page.
  }
}

// Unparsable JSON reads as missing.
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function writeJson(key: string, value: unknown, indent?: number): boolean {
  return writeText(key, JSON.stringify(value, null, indent));
}

export function keysWithPrefix(prefix: string): string[] {
  const storage = localStore();
  if (!storage) return [];
  const found: string[] = [];
  try {
    for (let i = 0; i < storage.length; i += 1) {
      const key = storage.key(i);
      if (key?.startsWith(prefix)) found.push(key);
    }
  } catch {
    return found;
  }
  return found;
}

// A plain in-memory storage for tests and for pages without one.
export function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage {
  const values = new Map(Object.entries(initial));
  return {
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => void values.set(key, String(value)),
    removeItem: (key) => void values.delete(key),
    key: (index) => [...values.keys()][index] ?? null,
    get length() {
      return values.size;
    },
  };
}
