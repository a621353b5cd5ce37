// The account memory end to end: the core's synchronised files read through the bridge,
// the fake Kiv-Server's memory records seeded and read, and one synchronisation run of the
// page awaited.
import assert from 'node:assert/strict';

// The backend kind of a memory file: "memory-" and the hexadecimal of its UTF-8 name.
export const memoryKind = (name) => `memory-${Buffer.from(name, 'utf8').toString('hex')}`;

const call = (page, cmd, args) => page.evaluate(([c, a]) => window.__kivDev.bridge.callCommand(c, a), [cmd, args]);

// {files, state, deletions} of an account as the core holds them.
export const memorySnapshot = (page, accountId) => call(page, 'memory_sync_snapshot', { accountId });

// Edits an existing memory file as the Memory tab does.
export async function writeMemory(page, accountId, name, content) {
  const expected = (await memorySnapshot(page, accountId)).files[`memory/${name}`];
  await call(page, 'write_account_memory', { accountId, name, content, expected });
}

// Lays a synced object ("dock", "profile" or "memory/<name>") into an account, as memory
// written earlier on this computer, without touching its synchronisation state.
export async function putMemoryObject(page, accountId, name, content) {
  const { state, files } = await memorySnapshot(page, accountId);
  const kept = state?.format === 2 ? state : { format: 2, items: {} };
  const request = { expectedState: state, state: kept, name, expectedContent: files[name] ?? null, content };
  await call(page, 'memory_sync_commit', { accountId, request });
}

export const deleteMemory = (page, accountId, name, expected) => call(page, 'delete_account_memory', { accountId, name, expected });

// Runs the page's synchronisation and waits for it (and a pass already running) to end.
export const syncMemory = (page) => page.evaluate(() => window.__kivDev.engine.memoryPort().syncMemory());

export async function seedMemory(backend, account, kind, version, content) {
  const response = await fetch(`${backend.origin}/__fake/memory`, { method: 'PUT', body: JSON.stringify({ account, kind, version, content }) });
  assert.equal(response.status, 200, await response.text());
}

// {kind: {version, content}} of an account on the fake Kiv-Server.
export const backendMemory = async (backend, account) =>
  (await fetch(`${backend.origin}/__fake/memory?account=${encodeURIComponent(account)}`)).json();
