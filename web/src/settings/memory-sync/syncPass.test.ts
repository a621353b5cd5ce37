import { afterEach, describe, expect, it, vi } from 'vitest';
import { memoryPort } from '../../engine/enginePorts';
import type { JsonObject } from '../../stores/values';
import { LOCAL_ACCOUNT, MEMORY_CHANGED_EVENT, type BackendMethod, type MemorySyncBridge } from './memoryBridge';
import { startMemoryWatcher } from './memoryWatcher';
import { createMemorySync, runSyncPass, ACCOUNT_CHANGED } from './syncPass';

const EMPTY_DOCK = '{"version":1,"updatedAt":"1970-01-01T00:00:00.000Z","buttons":[]}';
const T = '2026-01-01T00:00:00.000Z';
const dockWith = (...ids: string[]) => JSON.stringify({
  version: 1, updatedAt: T,
  buttons: ids.map((id) => ({ id, name: id, icon: { type: 'text', text: 'A' }, action: { type: 'jsx', code: 'x' }, createdAt: T, updatedAt: T })),
});

interface Account {
  files: Record<string, string>;
  state: unknown;
  deletions: Record<string, number>;
}

// The core's synchronisation files and the backend's records, in memory, with the same
// optimistic checks: a commit applies only to the state and content it was decided on,
// and a backend write only at the stored version.
class World implements MemorySyncBridge {
  user: string | undefined = 'user-1';
  accounts = new Map<string, Account>();
  backend = new Map<string, { version: number; content: string | null }>();
  calls: string[] = [];
  synced = 0;
  // Runs before the answer of the named call, once.
  hooks = new Map<string, () => void>();

  account(id: string): Account {
    if (!this.accounts.has(id)) this.accounts.set(id, { files: {}, state: {}, deletions: {} });
    return this.accounts.get(id)!;
  }

  private hook(name: string) {
    const hook = this.hooks.get(name);
    this.hooks.delete(name);
    hook?.();
  }

  hasHost = () => true;
  userId = () => this.user;
  backendConfig = () => ({ baseUrl: 'http://127.0.0.1:1', installationId: 'i', modelId: 'm' });
  memorySynced = () => {
    this.synced += 1;
  };

  reconcileDock = async (accountId: string) => {
    this.calls.push(`reconcile ${accountId}`);
    this.hook('reconcile');
  };

  snapshot = async (accountId: string) => {
    this.calls.push(`snapshot ${accountId}`);
    this.hook('snapshot');
    return structuredClone(this.account(accountId));
  };

  commit = async (accountId: string, request: JsonObject) => {
    this.calls.push(`commit ${accountId} ${String(request.name)}`);
    const account = this.account(accountId);
    const name = request.name as string;
    if (JSON.stringify(account.state) !== JSON.stringify(request.expectedState)) throw new Error('Memory sync state changed; retry');
    if ((account.files[name] ?? null) !== request.expectedContent) throw new Error('Memory changed during sync; retry');
    if (request.content === null) delete account.files[name];
    else account.files[name] = request.content as string;
    account.state = request.state;
    if (typeof request.ackName === 'string' && account.deletions[request.ackName] === request.ackTimestamp) delete account.deletions[request.ackName];
  };

  backendRequest = async (_config: unknown, method: BackendMethod, kind?: string, body?: JsonObject) => {
    this.calls.push(`${method} ${kind ?? 'listing'}`);
    this.hook(`${method} ${kind ?? 'listing'}`);
    if (kind === undefined) return { data: [...this.backend.keys()].map((k) => ({ kind: k })) };
    const stored = this.backend.get(kind) ?? { version: 0, content: null };
    if (method !== 'GET') {
      if (body?.version !== stored.version) throw new Error('409 memory_version_conflict');
      this.backend.set(kind, { version: stored.version + 1, content: method === 'PUT' ? (body.content as string) : null });
    }
    return { kind, ...(this.backend.get(kind) ?? stored) };
  };

  writes() {
    return this.calls.filter((call) => call.startsWith('PUT') || call.startsWith('DELETE'));
  }
}

const NOTES = 'memory-6e6f7465732e6d64';

// A world whose account and backend agree on notes.md.
async function syncedWorld(text: string): Promise<World> {
  const world = new World();
  world.backend.set(NOTES, { version: 1, content: text });
  await runSyncPass(world);
  expect(world.account('user-1').files['memory/notes.md']).toBe(text);
  world.calls = [];
  world.synced = 0;
  return world;
}

describe('synchronisation passes', () => {
  it('merges a local and a remote edit on both sides, and the next pass writes nothing', async () => {
    const world = await syncedWorld('# Notes\n\n```\ncode\n```\n\nend\n');
    world.account('user-1').files['memory/notes.md'] = '# Notes\n\nlocal\n```\ncode\n```\n\nend\n';
    world.backend.set(NOTES, { version: 2, content: '# Notes\n\n```\ncode\n```\n\nend\nremote\n' });
    await runSyncPass(world);
    const merged = '# Notes\n\nlocal\n```\ncode\n```\n\nend\nremote\n';
    expect(world.account('user-1').files['memory/notes.md']).toBe(merged);
    expect(world.backend.get(NOTES)).toEqual({ version: 3, content: merged });
    expect(world.synced).toBe(1);
    world.calls = [];
    world.synced = 0;
    await runSyncPass(world);
    expect(world.writes()).toEqual([]);
    expect(world.synced).toBe(0);
  });

  it('sends a queued deletion at the synced version and forgets the base', async () => {
    const world = await syncedWorld('a\n');
    const account = world.account('user-1');
    delete account.files['memory/notes.md'];
    account.deletions['notes.md'] = 1234;
    await runSyncPass(world);
    expect(world.writes()).toEqual([`DELETE ${NOTES}`]);
    expect(world.backend.get(NOTES)).toEqual({ version: 2, content: null });
    expect(account.deletions).toEqual({});
    expect((account.state as { items: JsonObject }).items[NOTES]).toEqual({ name: 'memory/notes.md', version: 2, base: null });
  });

  it('restores a file deleted here when the backend changed it meanwhile', async () => {
    const world = await syncedWorld('a\n');
    const account = world.account('user-1');
    delete account.files['memory/notes.md'];
    account.deletions['notes.md'] = 1234;
    world.backend.set(NOTES, { version: 2, content: 'a\nb\n' });
    await runSyncPass(world);
    expect(world.writes()).toEqual([]);
    expect(account.files['memory/notes.md']).toBe('a\nb\n');
    expect(account.deletions).toEqual({});
  });

  it('leaves a file alone when the backend moved on between read and write, and merges next time', async () => {
    const world = await syncedWorld('a\n');
    world.account('user-1').files['memory/notes.md'] = 'a\nlocal\n';
    world.hooks.set(`PUT ${NOTES}`, () => world.backend.set(NOTES, { version: 2, content: 'remote\na\n' }));
    await expect(runSyncPass(world)).rejects.toThrow('Memory will retry');
    expect(world.account('user-1').files['memory/notes.md']).toBe('a\nlocal\n');
    expect(world.calls).not.toContain('commit user-1 memory/notes.md');
    await runSyncPass(world);
    expect(world.account('user-1').files['memory/notes.md']).toBe('remote\na\nlocal\n');
    expect(world.backend.get(NOTES)).toEqual({ version: 3, content: 'remote\na\nlocal\n' });
  });

  it('removes a file deleted remotely when unchanged here', async () => {
    const world = await syncedWorld('a\n');
    world.backend.set(NOTES, { version: 2, content: null });
    await runSyncPass(world);
    expect(world.account('user-1').files['memory/notes.md']).toBeUndefined();
    expect(world.writes()).toEqual([]);
    expect(world.synced).toBe(1);
  });

  it('keeps the other objects going when one fails, and a profile over the limit is neither sent nor stored', async () => {
    const world = new World();
    const account = world.account('user-1');
    account.files.profile = JSON.stringify({ text: 'x'.repeat(1000) });
    world.backend.set('profile', { version: 1, content: 'y'.repeat(1000) });
    account.files['memory/notes.md'] = 'local\n';
    await expect(runSyncPass(world)).rejects.toThrow('Memory will retry');
    expect(world.writes()).toEqual([`PUT ${NOTES}`]);
    expect(account.files.profile).toBe(JSON.stringify({ text: 'x'.repeat(1000) }));
    expect(world.backend.get('profile')).toEqual({ version: 1, content: 'y'.repeat(1000) });
  });

  it('sends the profile text alone and keeps its JSON text here', async () => {
    const world = new World();
    world.account('user-1').files.profile = JSON.stringify({ text: 'I animate logos.' });
    await runSyncPass(world);
    expect(world.backend.get('profile')).toEqual({ version: 1, content: 'I animate logos.' });
    world.calls = [];
    await runSyncPass(world);
    expect(world.writes()).toEqual([]);
  });

  it('fails the backend phase on a listed kind that is not a memory kind', async () => {
    const world = new World();
    world.backend.set('memory-zz', { version: 1, content: 'x' });
    await expect(runSyncPass(world)).rejects.toThrow('Invalid memory kind');
    expect(world.calls.filter((call) => call.startsWith('GET memory') || call.startsWith('commit'))).toEqual([]);
  });

  it('stops with "Account changed" when another account signs in mid-pass', async () => {
    const world = await syncedWorld('a\n');
    world.account('user-1').files['memory/notes.md'] = 'a\nb\n';
    world.hooks.set(`GET ${NOTES}`, () => {
      world.user = 'user-2';
    });
    await expect(runSyncPass(world)).rejects.toThrow(ACCOUNT_CHANGED);
    expect(world.writes()).toEqual([]);
    expect(world.calls.some((call) => call.startsWith('commit'))).toBe(false);
  });

  it('adopts the guest files at sign-in and leaves an empty guest Dock alone', async () => {
    const world = new World();
    const guest = world.account(LOCAL_ACCOUNT);
    guest.files = { dock: EMPTY_DOCK, 'memory/shared.md': 'intro\nguest line\n', 'memory/guest.md': 'only guest\n' };
    world.account('user-1').files = { 'memory/shared.md': 'intro\naccount line\n', dock: dockWith('a') };
    await runSyncPass(world);
    expect(guest.files).toEqual({ dock: EMPTY_DOCK });
    const files = world.account('user-1').files;
    expect(files['memory/shared.md']).toBe('intro\naccount line\nguest line\n');
    expect(files['memory/guest.md']).toBe('only guest\n');
    expect(JSON.parse(files.dock).buttons.map((b: { id: string }) => b.id)).toEqual(['a']);
    expect(world.backend.get('memory-7368617265642e6d64')?.content).toBe('intro\naccount line\nguest line\n');
  });

  it('adopts a guest Dock with buttons into the account', async () => {
    const world = new World();
    world.account(LOCAL_ACCOUNT).files = { dock: dockWith('g') };
    world.account('user-1').files = { dock: dockWith('a') };
    await runSyncPass(world);
    expect(JSON.parse(world.account('user-1').files.dock).buttons.map((b: { id: string }) => b.id)).toEqual(['a', 'g']);
    expect(world.account(LOCAL_ACCOUNT).files.dock).toBe(EMPTY_DOCK);
  });

  it('signed out only reconciles the guest Dock', async () => {
    const world = new World();
    world.user = undefined;
    world.account(LOCAL_ACCOUNT).files = { 'memory/x.md': 'x' };
    await runSyncPass(world);
    expect(world.calls).toEqual([`reconcile ${LOCAL_ACCOUNT}`]);
  });
});

describe('syncMemory', () => {
  it('gives calls during a pass exactly one more pass', async () => {
    const world = new World();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    world.reconcileDock = vi.fn(async () => {
      if (vi.mocked(world.reconcileDock).mock.calls.length === 1) await held;
    });
    const syncMemory = createMemorySync(world);
    const first = syncMemory();
    const second = syncMemory();
    const third = syncMemory();
    expect(second).toBe(first);
    expect(third).toBe(first);
    release();
    await first;
    expect(world.reconcileDock).toHaveBeenCalledTimes(2);
  });

  it('starts another pass when the account changed before it began', async () => {
    const world = new World();
    world.user = undefined;
    world.hooks.set('reconcile', () => {
      world.user = 'user-1';
    });
    await createMemorySync(world)();
    expect(world.calls.filter((call) => call.startsWith('reconcile'))).toEqual([`reconcile ${LOCAL_ACCOUNT}`, 'reconcile user-1']);
    expect(world.calls).toContain('GET listing');
  });

  it('never rejects and does nothing without the desktop host', async () => {
    const world = new World();
    world.backendRequest = async () => {
      throw new Error('offline');
    };
    await expect(createMemorySync(world)()).resolves.toBeUndefined();
    world.hasHost = () => false;
    world.calls = [];
    await createMemorySync(world)();
    expect(world.calls).toEqual([]);
  });
});

describe('memory watcher', () => {
  afterEach(() => vi.useRealTimers());

  it('syncs at once, every minute, on triggers, and reconciles the Dock first on a sign-in change', async () => {
    vi.useFakeTimers();
    const world = new World();
    world.user = undefined;
    const target = new EventTarget() as unknown as Window;
    let busHandler: (() => void) | undefined;
    const listen = vi.fn(async (_event: string, handler: () => void) => {
      busHandler = handler;
      return () => {
        busHandler = undefined;
      };
    });
    const stop = startMemoryWatcher({ bridge: world, target, listen });
    await vi.advanceTimersByTimeAsync(0);
    expect(listen).toHaveBeenCalledWith(MEMORY_CHANGED_EVENT, expect.any(Function));
    const passes = () => world.calls.filter((call) => call === `reconcile ${LOCAL_ACCOUNT}`).length;
    expect(passes()).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(passes()).toBe(2);
    target.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    target.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    busHandler!();
    await vi.advanceTimersByTimeAsync(0);
    expect(passes()).toBe(5);
    world.calls = [];
    world.user = 'user-1';
    target.dispatchEvent(new Event('kiv-auth-changed'));
    await vi.advanceTimersByTimeAsync(0);
    expect(world.calls.slice(0, 3)).toEqual(['reconcile user-1', 'reconcile user-1', `snapshot ${LOCAL_ACCOUNT}`]);
    await memoryPort().syncMemory();
    stop();
    world.calls = [];
    await vi.advanceTimersByTimeAsync(120_000);
    target.dispatchEvent(new Event('focus'));
    expect(world.calls).toEqual([]);
    expect(busHandler).toBeUndefined();
  });
});
