// Readers of what the core and the backend answer during a synchronisation.
import { isObject } from '../../stores/values';
import type { BackendRecord, SyncItem } from './syncDecision';

export const INVALID_MEMORY_RESPONSE = 'Invalid memory response';
export const INVALID_MEMORY_LISTING = 'Invalid memory listing';
export { INVALID_MEMORY_SNAPSHOT, readSnapshot, type MemorySnapshot } from '../../bridge/commands/runtime';

export interface SyncState {
  format: 2;
  items: Record<string, SyncItem>;
}

function isSyncItem(value: unknown): value is SyncItem {
  return isObject(value) && typeof value.name === 'string' && Number.isSafeInteger(value.version) &&
    (typeof value.base === 'string' || value.base === null);
}

// A stored state of another format (or none) reads as an empty one.
export function readSyncState(state: unknown): SyncState {
  if (!isObject(state) || state.format !== 2 || !isObject(state.items)) return { format: 2, items: {} };
  const items: Record<string, SyncItem> = {};
  for (const [kind, item] of Object.entries(state.items)) if (isSyncItem(item)) items[kind] = item;
  return { format: 2, items };
}

export function readRecord(value: unknown, kind: string): BackendRecord {
  const valid = isObject(value) && value.kind === kind && Number.isSafeInteger(value.version) && (value.version as number) >= 0 &&
    (typeof value.content === 'string' || value.content === null);
  if (!valid) throw new Error(INVALID_MEMORY_RESPONSE);
  return { kind, version: value.version as number, content: value.content as string | null };
}

export function readListing(value: unknown): string[] {
  if (!isObject(value) || !Array.isArray(value.data)) throw new Error(INVALID_MEMORY_LISTING);
  return value.data.map((entry: unknown) => {
    if (!isObject(entry) || typeof entry.kind !== 'string') throw new Error(INVALID_MEMORY_LISTING);
    return entry.kind;
  });
}

export function withItem(state: SyncState, kind: string, item: SyncItem): SyncState {
  return { format: 2, items: { ...state.items, [kind]: item } };
}
