// RecentReferencesStore: each account's last 20 references, newest first, read once per
// account per page life and written on every use. One read or write per account runs at a
// time. Failures are kept per account (the panel shows a notice) and are otherwise ignored.
import { createStore } from 'zustand/vanilla';
import { command } from '../../bridge/command';
import type { JsonObject } from '../../stores/values';
import type { AeReference } from '../../stores/composerRecords';
import { recentEntryKey, validReference } from './referenceRecords';

export const RECENT_LIMIT = 20;

export interface RecentReferencesState {
  lists: Record<string, JsonObject[]>;
  errors: Record<string, string>;
}

export const recentReferences = createStore<RecentReferencesState>()(() => ({ lists: {}, errors: {} }));

const loads = new Map<string, Promise<void>>();
const running = new Map<string, Promise<unknown>>();

// Runs one read or write of the account after the one before it.
function inTurn<T>(accountId: string, step: () => Promise<T>): Promise<T> {
  const previous = running.get(accountId) ?? Promise.resolve();
  const next = previous.then(step, step);
  running.set(accountId, next.catch(() => {}));
  return next;
}

function settle(accountId: string, error?: unknown) {
  recentReferences.setState((state) => {
    const errors = { ...state.errors };
    if (error === undefined) delete errors[accountId];
    else errors[accountId] = error instanceof Error ? error.message : String(error);
    return { errors };
  });
}

export function loadRecentReferences(accountId: string): Promise<void> {
  let load = loads.get(accountId);
  if (!load) {
    load = inTurn(accountId, async () => {
      try {
        const stored = await command('read_recent_references', { accountId });
        const list = stored.map(validReference).filter((item): item is AeReference => item !== undefined);
        recentReferences.setState((state) => ({ lists: { ...state.lists, [accountId]: list.slice(0, RECENT_LIMIT) } }));
        settle(accountId);
      } catch (error) {
        settle(accountId, error);
      }
    });
    loads.set(accountId, load);
  }
  return load;
}

// Puts the reference first, drops older copies of the same entry and writes the list.
export async function addRecentReference(accountId: string, reference: JsonObject): Promise<void> {
  if (!accountId) return;
  await loadRecentReferences(accountId);
  await inTurn(accountId, async () => {
    const key = recentEntryKey(reference);
    const current = recentReferences.getState().lists[accountId] ?? [];
    const list = [reference, ...current.filter((item) => recentEntryKey(item) !== key)].slice(0, RECENT_LIMIT);
    recentReferences.setState((state) => ({ lists: { ...state.lists, [accountId]: list } }));
    try {
      await command('write_recent_references', { accountId, references: list });
      settle(accountId);
    } catch (error) {
      settle(accountId, error);
    }
  });
}

// Tests start from an empty store.
export function resetRecentReferences(): void {
  loads.clear();
  running.clear();
  recentReferences.setState({ lists: {}, errors: {} });
}
