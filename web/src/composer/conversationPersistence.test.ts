import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installAuthSource } from '../bridge/authSource';
import { installStorage, memoryStorage, perUserKey, readJson, STORAGE_KEYS, writeJson, writeText } from '../base/storage';
import { createWorkspaceStore } from '../contracts/workspaceStore';
import { FakeConversationStore } from '../testing/fakeConversationStore';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import { resetWorkspaceHooks } from '../contracts/workspaceHooks';
import { accountScopeFor, installAccountScope } from './pageAccount';

const T1 = '2026-01-01T00:00:00.000Z';
const T2 = '2026-02-01T00:00:00.000Z';
const T3 = '2026-03-01T00:00:00.000Z';
const message = (text: string) => ({ type: 'conversation.message', role: 'user', text, createdAt: T1 }) as const;

function meta(id: string, fields: Record<string, unknown> = {}) {
  return { id, title: `Title ${id}`, modelId: 'kiv-lite', kivAvatar: 'kiv', status: 'done', createdAt: T1, updatedAt: T1, backgroundAgents: [], queuedMessages: [], ...fields };
}

let fake: FakeConversationStore;
let transport: FakeTransport;

beforeEach(() => {
  installStorage(memoryStorage({ [STORAGE_KEYS.settings]: JSON.stringify({ backendEnabled: false }) }));
  installAccountScope(() => accountScopeFor('u1', 'token-1', 'u1@example.test'));
  installAuthSource({ accessToken: () => 'token-1', refreshToken: () => undefined, userId: () => 'u1', refreshSession: async () => undefined });
  resetWorkspaceHooks();
  fake = new FakeConversationStore();
  transport = installFakeTransport((cmd, args) => (fake.handles(cmd) ? fake.answer(cmd, args) : null));
});

afterEach(() => {
  removeTransport();
  installAccountScope(null);
  installAuthSource(null);
  installStorage(undefined);
});

const calls = (cmd: string) => transport.calls.filter((call) => call.cmd === cmd);

async function hydrated() {
  const store = createWorkspaceStore({ writesSettings: true });
  await store.getState().hydrate();
  await store.getState().whenSaved();
  return store;
}

describe('conversation persistence', () => {
  it('hydrates the list, loads only the active and running histories and marks a stored run interrupted', async () => {
    fake.put('u1', meta('a', { updatedAt: T3 }), [message('a')]);
    fake.put('u1', meta('b', { updatedAt: T2, status: 'running' }), [message('b')]);
    fake.put('u1', meta('c', { updatedAt: T1 }), [message('c')]);
    fake.data('u1').workspace = { state: { version: 1, account: { kivUserId: 'u1' }, activeSessionId: 'c', settings: { backendEnabled: false } }, revision: 3 };
    const store = await hydrated();
    const state = store.getState();
    expect(state.sessions.map((conversation) => conversation.id)).toEqual(['a', 'b', 'c']);
    expect(state.activeSessionId).toBe('c');
    expect(calls('load_conversation').map((call) => call.args.id)).toEqual(['c', 'b']);
    expect(state.sessions[0].historyLoaded).toBe(false);
    const interrupted = state.sessions[1];
    expect(interrupted.status).toBe('warning');
    expect(interrupted.responseStatus).toBe('interrupted');
    expect(interrupted.events.at(-1)).toMatchObject({ type: 'task.failed', error: { title: 'Run Interrupted', recoveryActions: ['Retry', 'Inspect AE state'] } });
    expect(fake.data('u1').conversations.get('b')?.meta.status).toBe('warning');
    expect(fake.data('u1').workspace.revision).toBe(4);
  });

  it('imports the conversations an older page kept once, shows the one it showed and marks its cut-off run interrupted', async () => {
    const running = { ...meta('run-1', { title: 'Running task', status: 'running', updatedAt: T3 }), events: [message('Make it bounce')] };
    const done = { ...meta('done-1', { title: 'Finished task', updatedAt: T1 }), events: [message('done')] };
    writeJson(perUserKey.sessions('u1'), [running, done]);
    writeText(perUserKey.activeSessionId('u1'), 'done-1');
    let store = await hydrated();
    let state = store.getState();
    expect(state.sessions.map((conversation) => [conversation.id, conversation.title])).toEqual([['run-1', 'Running task'], ['done-1', 'Finished task']]);
    expect(state.activeSessionId).toBe('done-1');
    expect(calls('load_conversation').map((call) => call.args.id)).toEqual(['done-1', 'run-1']);
    const interrupted = state.sessions[0];
    expect(interrupted.status).toBe('warning');
    expect(interrupted.events.at(-1)).toMatchObject({ type: 'task.failed', error: { title: 'Run Interrupted' } });
    expect(fake.data('u1').conversations.get('run-1')?.meta.status).toBe('warning');

    // A reload finds them in the store and brings no second copy.
    store = await hydrated();
    state = store.getState();
    expect(state.sessions.map((conversation) => conversation.id)).toEqual(['run-1', 'done-1']);
    expect([...fake.data('u1').conversations.keys()].sort()).toEqual(['done-1', 'run-1']);
  });

  it('stores one new event after 40 with keep 40', async () => {
    fake.put('u1', meta('a'), Array.from({ length: 40 }, (_, i) => message(String(i))));
    const store = await hydrated();
    const before = calls('save_conversation').length;
    const conversation = store.getState().sessions[0];
    store.setState({ sessions: [{ ...conversation, events: [...conversation.events, message('new')] }] });
    await store.getState().saveWorkspace();
    await store.getState().whenSaved();
    const saves = calls('save_conversation').slice(before);
    expect(saves).toHaveLength(1);
    expect(saves[0].args).toMatchObject({ id: 'a', revision: 1, keep: 40, events: [message('new')] });
    expect(fake.data('u1').conversations.get('a')?.events).toHaveLength(41);
  });

  it('keeps a stale local version as a recovery copy beside the stored one', async () => {
    fake.put('u1', meta('x', { title: 'Original' }), [message('x')]);
    const store = await hydrated();
    fake.put('u1', meta('x', { title: 'Renamed elsewhere' }), [message('x')], 2);
    await store.getState().renameSession('x', '  Mine  ');
    await store.getState().whenSaved();
    await store.getState().whenSaved();
    const state = store.getState();
    expect(state.sessions.map((conversation) => conversation.title)).toEqual(['Renamed elsewhere', 'Mine (Recovery copy)']);
    const copy = state.sessions[1];
    expect(state.activeSessionId).toBe(copy.id);
    expect(fake.data('u1').conversations.get(copy.id)?.meta.title).toBe('Mine (Recovery copy)');
    expect(fake.data('u1').conversations.get('x')?.meta.title).toBe('Renamed elsewhere');
  });

  it('keeps the other writer\'s workspace state as a recovery copy and saves again on retry', async () => {
    fake.put('u1', meta('a'), [message('a')]);
    const store = await hydrated();
    fake.data('u1').workspace = { state: { version: 1, activeSessionId: 'other-window' }, revision: 9 };
    await store.getState().saveWorkspace();
    let state = store.getState();
    expect(state.workspaceSaveError).toContain('workspace_state_conflict');
    expect(state.recoveryCopies).toHaveLength(1);
    expect(JSON.parse(state.recoveryCopies[0])).toMatchObject({ activeSessionId: 'other-window' });
    expect(readJson(perUserKey.workspaceRecovery('u1', 9))).toMatchObject({ activeSessionId: 'other-window' });
    await store.getState().retryWorkspaceSave();
    state = store.getState();
    expect(state.workspaceSaveError).toBeUndefined();
    expect(fake.data('u1').workspace.revision).toBe(10);
  });

  it('enters the read-only safety mode when the list cannot be read and writes nothing', async () => {
    fake.put('u1', meta('a'), [message('a')]);
    fake.failures.set('list_conversations', 'database disk image is malformed');
    const store = await hydrated();
    expect(store.getState().workspacePersistenceError).toBe('database disk image is malformed');
    store.getState().createSession();
    await store.getState().saveWorkspace();
    await store.getState().whenSaved();
    expect(transport.calls.filter((call) => call.cmd.startsWith('save_'))).toEqual([]);
    expect(readJson(STORAGE_KEYS.settings)).toMatchObject({ backendEnabled: false });
  });

  it('archives a conversation in the store and the archived record', async () => {
    fake.put('u1', meta('a', { updatedAt: T2 }), [message('a')]);
    fake.put('u1', meta('b', { updatedAt: T1 }), [message('b')]);
    const store = await hydrated();
    await store.getState().archiveSession('a');
    await store.getState().whenSaved();
    expect(store.getState().sessions.map((conversation) => conversation.id)).toEqual(['b']);
    expect(store.getState().activeSessionId).toBe('b');
    expect(calls('archive_conversation')[0].args).toMatchObject({ id: 'a', revision: 1 });
    expect(fake.data('u1').conversations.get('a')?.archived).toBe(true);
    expect(readJson(perUserKey.archivedSessions('u1'))).toMatchObject({ sessions: { a: expect.any(String) } });
  });

  it('shows the archive failure and archives again on retry', async () => {
    fake.put('u1', meta('a', { updatedAt: T2 }), [message('a')]);
    fake.put('u1', meta('b', { updatedAt: T1 }), [message('b')]);
    const store = await hydrated();
    fake.failures.set('archive_conversation', 'disk full');
    await store.getState().archiveSession('b');
    expect(store.getState().archiveSaveErrors).toEqual({ b: 'disk full' });
    expect(store.getState().sessions).toHaveLength(2);
    await store.getState().retryConversationSave('b');
    expect(store.getState().archiveSaveErrors).toEqual({});
    expect(store.getState().sessions.map((conversation) => conversation.id)).toEqual(['a']);
  });
});
