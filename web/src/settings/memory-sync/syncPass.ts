// One synchronisation pass of the signed-in account's memory with the backend, and the
// adoption of the memory written while nobody was signed in. Every change of a local file
// goes through the core's commit with the state and content the decision was made on, so
// a concurrent edit makes the commit fail and the object is taken up again next time.
import { EMPTY_DOCK_TEXT, normalizeDockText, parseDockDocument } from '../../engine/dock/dockDocument';
import type { BackendCommandConfig } from '../../bridge/authSource';
import type { JsonObject } from '../../stores/values';
import { LOCAL_ACCOUNT, type MemorySyncBridge } from './memoryBridge';
import { kindOfName, MEMORY_NAME_PREFIX, nameOfKind } from './memoryKinds';
import { mergeObject, profileJson, profileText } from './objectMerge';
import { checkLimits, decide, type BackendRecord } from './syncDecision';
import { readListing, readRecord, readSnapshot, readSyncState, withItem, type MemorySnapshot } from './syncRecords';

export const ACCOUNT_CHANGED = 'Account changed';
export const MEMORY_WILL_RETRY = 'Memory will retry';
export const INVALID_DOCK_RESPONSE = 'Invalid Dock response';

// The calls of one pass for account `userId`, each refused once another account is signed in.
class AccountCalls {
  constructor(
    private readonly bridge: MemorySyncBridge,
    readonly userId: string,
    private readonly config: BackendCommandConfig,
  ) {}

  private check(): void {
    if (this.bridge.userId() !== this.userId) throw new Error(ACCOUNT_CHANGED);
  }

  async snapshot(accountId: string): Promise<MemorySnapshot> {
    this.check();
    return readSnapshot(await this.bridge.snapshot(accountId));
  }

  async commit(accountId: string, request: JsonObject): Promise<void> {
    this.check();
    await this.bridge.commit(accountId, request);
    if (accountId === this.userId && request.content !== request.expectedContent) this.bridge.memorySynced();
  }

  async backend(method: 'GET' | 'PUT' | 'DELETE', kind?: string, body?: JsonObject): Promise<unknown> {
    this.check();
    const answer = await this.bridge.backendRequest(this.config, method, kind, body);
    this.check();
    return answer;
  }

  // A backend record; the profile's text comes back as the profile's JSON text.
  async record(method: 'GET' | 'PUT' | 'DELETE', kind: string, body?: JsonObject): Promise<BackendRecord> {
    const record = readRecord(await this.backend(method, kind, body), kind);
    if (kind === 'profile' && record.content !== null) return { ...record, content: profileJson(record.content) };
    return record;
  }
}

// Moves every file of the local account into the signed-in one, merged with what it holds.
async function adoptGuestMemory(calls: AccountCalls): Promise<void> {
  const guest = await calls.snapshot(LOCAL_ACCOUNT);
  let guestState: unknown = guest.state;
  for (const [name, content] of Object.entries(guest.files)) {
    if (name === 'dock' && parseDockDocument(content).buttons.length === 0) continue;
    const fresh = await calls.snapshot(calls.userId);
    const held = fresh.files[name];
    let adopted: string;
    if (held === undefined) adopted = name === 'dock' ? normalizeDockText(content) : content;
    else adopted = mergeObject(name, null, held, content);
    await calls.commit(calls.userId, {
      expectedState: fresh.state, state: readSyncState(fresh.state), name, expectedContent: held ?? null, content: adopted,
    });
    const emptied = readSyncState(guestState);
    await calls.commit(LOCAL_ACCOUNT, {
      expectedState: guestState, state: emptied, name, expectedContent: content, content: name === 'dock' ? EMPTY_DOCK_TEXT : null,
    });
    guestState = emptied;
  }
}

function namesToVisit(listed: readonly string[], snapshot: MemorySnapshot): string[] {
  const names = new Set(listed.map(nameOfKind));
  for (const name of Object.keys(snapshot.files)) names.add(name);
  for (const item of Object.values(readSyncState(snapshot.state).items)) names.add(item.name);
  for (const name of Object.keys(snapshot.deletions)) names.add(MEMORY_NAME_PREFIX + name);
  return [...names];
}

async function syncObject(calls: AccountCalls, name: string): Promise<void> {
  const snapshot = await calls.snapshot(calls.userId);
  const state = readSyncState(snapshot.state);
  const kind = kindOfName(name);
  const item = state.items[kind];
  const local = snapshot.files[name] ?? null;
  let remote = await calls.record('GET', kind);
  const relative = name.startsWith(MEMORY_NAME_PREFIX) ? name.slice(MEMORY_NAME_PREFIX.length) : undefined;
  const deletion = relative !== undefined && Object.hasOwn(snapshot.deletions, relative) ? snapshot.deletions[relative] : undefined;
  const { result, deletedLocally } = decide({ name, item, local, remote, deletionQueued: deletion !== undefined });
  if (result !== null) checkLimits(name, result);
  if (result !== remote.content || (deletedLocally && remote.version === 0)) {
    if (result === null) remote = await calls.record('DELETE', kind, { version: remote.version });
    else remote = await calls.record('PUT', kind, { version: remote.version, content: name === 'profile' ? profileText(result) : result });
  }
  if (name === 'dock') {
    if (remote.content === null) throw new Error(INVALID_DOCK_RESPONSE);
    parseDockDocument(remote.content);
  }
  await calls.commit(calls.userId, {
    expectedState: snapshot.state,
    state: withItem(state, kind, { name, version: remote.version, base: remote.content }),
    name,
    expectedContent: local,
    content: remote.content,
    ...(deletion === undefined ? {} : { ackName: relative, ackTimestamp: deletion }),
  });
}

async function syncWithBackend(calls: AccountCalls): Promise<void> {
  const listed = readListing(await calls.backend('GET'));
  const names = namesToVisit(listed, await calls.snapshot(calls.userId));
  let failed = false;
  for (const name of names) {
    try {
      await syncObject(calls, name);
    } catch (error) {
      if (error instanceof Error && error.message === ACCOUNT_CHANGED) throw error;
      failed = true;
    }
  }
  if (failed) throw new Error(MEMORY_WILL_RETRY);
}

// One pass. Resolves true when the signed-in account changed before it began and another
// pass should follow; rejects when a step failed.
export async function runSyncPass(bridge: MemorySyncBridge): Promise<boolean> {
  const account = bridge.userId() ?? LOCAL_ACCOUNT;
  await bridge.reconcileDock(account).catch(() => undefined);
  if ((bridge.userId() ?? LOCAL_ACCOUNT) !== account) return true;
  const userId = bridge.userId();
  if (userId === undefined) return false;
  const calls = new AccountCalls(bridge, userId, bridge.backendConfig());
  await adoptGuestMemory(calls);
  await syncWithBackend(calls);
  return false;
}

// `syncMemory`: one run at a time; a call during a run gets the running run's promise and
// one more pass after it. Never rejects.
export function createMemorySync(bridge: MemorySyncBridge): () => Promise<void> {
  let running: Promise<void> | null = null;
  let again = false;
  const run = async () => {
    do {
      again = false;
      try {
        if (await runSyncPass(bridge)) again = true;
      } catch {
        // The next trigger tries again.
      }
    } while (again);
  };
  return () => {
    if (!bridge.hasHost()) return Promise.resolve();
    if (running) {
      again = true;
      return running;
    }
    running = run().finally(() => {
      running = null;
    });
    return running;
  };
}
