// The id that names this installation to the backend, kept in local storage.
import { localStore, readText, STORAGE_KEYS, writeText } from '../base/storage';

// The id development builds used before an id was generated; never reported.
export const PLACEHOLDER_INSTALLATION_ID = 'kiv-installation-dev';

function usable(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  return trimmed && trimmed !== PLACEHOLDER_INSTALLATION_ID ? value : undefined;
}

function newInstallationId(): string {
  if (typeof globalThis.crypto?.randomUUID === 'function') return `kiv-install-${globalThis.crypto.randomUUID()}`;
  let random = '';
  for (let i = 0; i < 10; i += 1) random += Math.floor(Math.random() * 36).toString(36);
  return `kiv-install-${Date.now().toString(36)}-${random}`;
}

// A usable candidate (a settings value) wins; then the stored id; else a new one is stored.
export function resolveInstallationId(candidate?: unknown): string {
  const given = usable(candidate);
  if (given) return given;
  if (!localStore()) return PLACEHOLDER_INSTALLATION_ID;
  const stored = usable(readText(STORAGE_KEYS.installationId));
  if (stored) return stored;
  const created = newInstallationId();
  writeText(STORAGE_KEYS.installationId, created);
  return created;
}
