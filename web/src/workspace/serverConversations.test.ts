import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { accountScopeFor, installAccountScope } from '../composer/pageAccount';
import { installAuthSource } from '../bridge/authSource';
import { newConversation } from '../stores/conversation';
import { readArchived, writeArchived } from '../stores/archivedSessions';
import { installStorage, memoryStorage } from '../base/storage';
import { createWorkspaceStore } from '../contracts/workspaceStore';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import { resetWorkspaceHooks } from '../contracts/workspaceHooks';

let token = 'token-1';
let transport: FakeTransport;
let backend: (cmd: string, args: Record<string, unknown>) => unknown;

beforeEach(() => {
  token = 'token-1';
  installStorage(memoryStorage());
  installAccountScope(() => accountScopeFor('u1', token));
  installAuthSource({ accessToken: () => token, refreshToken: () => undefined, userId: () => 'u1', refreshSession: async () => undefined });
  resetWorkspaceHooks();
  backend = () => null;
  transport = installFakeTransport((cmd, args) => backend(cmd, args));
});

afterEach(() => {
  removeTransport();
  installAccountScope(null);
  installAuthSource(null);
  installStorage(undefined);
});

const listCalls = () => transport.calls.filter((call) => call.cmd === 'backend_list_conversations');

describe('server conversation refresh', () => {
  it.each([
    ['a repeated cursor', (page: number) => (page === 1 ? 'c1' : 'c1'), 2],
    ['a next cursor on the hundredth page', (page: number) => `c${page}`, 100],
  ])('%s stops the refresh and changes nothing', async (_case, cursorFor, pages) => {
    let page = 0;
    backend = (cmd) => {
      if (cmd !== 'backend_list_conversations') return null;
      page += 1;
      return { data: [{ id: `b${page}`, title: `T${page}`, titleVersion: 1, status: 'active' }], nextCursor: cursorFor(page) };
    };
    const store = createWorkspaceStore({ writesSettings: true });
    const before = store.getState().sessions;
    await store.getState().refreshServerConversations();
    expect(listCalls()).toHaveLength(pages);
    expect(listCalls()[1].args.cursor).toBe('c1');
    expect(store.getState().sessions).toBe(before);
  });

  it('follows the cursor and merges every page', async () => {
    backend = (cmd, args) => {
      if (cmd !== 'backend_list_conversations') return null;
      return args.cursor === undefined
        ? { data: [{ id: 'b1', title: 'One', titleVersion: 1, status: 'active', updatedAt: '2026-02-01T00:00:00.000Z' }], nextCursor: 'c1' }
        : { data: [{ id: 'b2', title: 'Two', titleVersion: 1, status: 'active', updatedAt: '2026-03-01T00:00:00.000Z' }] };
    };
    const store = createWorkspaceStore({ writesSettings: true });
    await store.getState().refreshServerConversations();
    expect(store.getState().sessions.map((conversation) => conversation.title)).toEqual(['New Conversation', 'Two', 'One']);
  });

  it('drops a title answer that arrives after the account scope changed', async () => {
    let answer!: (value: unknown) => void;
    backend = (cmd) => (cmd === 'backend_patch_conversation' ? new Promise((resolve) => (answer = resolve)) : null);
    const store = createWorkspaceStore({ writesSettings: true });
    const conversation = { ...newConversation('kiv-lite', []), id: 'l1', title: 'Mine', serverConversationId: 'b1', serverTitleVersion: 2 };
    store.setState({ sessions: [conversation], activeSessionId: 'l1' });
    const renaming = store.getState().renameSession('l1', 'Renamed');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(transport.calls.find((call) => call.cmd === 'backend_patch_conversation')?.args.request).toEqual({
      id: 'b1', title: 'Renamed', titleSource: 'manual', expectedVersion: 2,
    });
    token = 'token-2';
    answer({ id: 'b1', titleVersion: 3 });
    await renaming;
    const after = store.getState().sessions[0];
    expect(after.pendingTitle).toEqual({ title: 'Renamed', expectedVersion: 2 });
    expect(after.serverTitleVersion).toBe(2);
  });

  it('a refresh while a title is on its way joins that send instead of sending the title again', async () => {
    let answer!: (value: unknown) => void;
    let patches = 0;
    backend = (cmd) => {
      if (cmd === 'backend_list_conversations') return { data: [{ id: 'b1', title: 'Mine', titleVersion: 2, titleSource: 'manual', status: 'active' }] };
      if (cmd !== 'backend_patch_conversation') return null;
      patches += 1;
      // The server took the first send, so a second one with the old version conflicts.
      return patches === 1 ? new Promise((resolve) => (answer = resolve)) : Promise.reject(new Error('409 title_conflict'));
    };
    const store = createWorkspaceStore({ writesSettings: true });
    const conversation = { ...newConversation('kiv-lite', []), id: 'l1', title: 'Mine', titleSource: 'manual', serverConversationId: 'b1', serverTitleVersion: 2 };
    store.setState({ sessions: [conversation], activeSessionId: 'l1' });
    const renaming = store.getState().renameSession('l1', 'Renamed');
    await store.getState().refreshServerConversations();
    answer({ id: 'b1', titleVersion: 3 });
    await renaming;
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(patches).toBe(1);
    expect(store.getState().sessions.find((item) => item.id === 'l1')).toMatchObject({ title: 'Renamed', serverTitleVersion: 3, backendTraceStatus: 'synced' });
  });

  it('a rename refused for another device\'s title shows the conflict; keeping mine sends it at that version, using the other takes it', async () => {
    // Another device renamed both conversations (version 3) after this page read them at version 2.
    const listed = [
      { id: 'b2', title: 'Other', titleVersion: 3, titleSource: 'manual', status: 'active' },
      { id: 'b3', title: 'Theirs', titleVersion: 3, titleSource: 'manual', status: 'active' },
    ];
    const requests: Record<string, unknown>[] = [];
    backend = (cmd, args) => {
      if (cmd === 'backend_list_conversations') return { data: listed };
      if (cmd !== 'backend_patch_conversation') return null;
      const request = args.request as Record<string, unknown>;
      requests.push(request);
      return request.expectedVersion === 2 ? Promise.reject(new Error('409 title_conflict: title changed')) : { id: request.id, titleVersion: 4 };
    };
    const store = createWorkspaceStore({ writesSettings: true });
    const mine = (id: string, backendId: string, title: string) =>
      ({ ...newConversation('kiv-lite', []), id, title, titleSource: 'manual', serverConversationId: backendId, serverTitleVersion: 2 });
    store.setState({ sessions: [mine('l2', 'b2', 'Mine'), mine('l3', 'b3', 'Ours')], activeSessionId: 'l2' });
    const find = (id: string) => store.getState().sessions.find((conversation) => conversation.id === id)!;

    await store.getState().renameSession('l2', 'Mine again');
    await store.getState().renameSession('l3', 'Ours again');
    await vi.waitFor(() => {
      expect(find('l2')).toMatchObject({ title: 'Mine again', titleConflict: { title: 'Other', version: 3 } });
      expect(find('l3')).toMatchObject({ title: 'Ours again', titleConflict: { title: 'Theirs', version: 3 } });
    });

    store.getState().resolveTitleConflict('l3', 'server');
    expect(find('l3')).toMatchObject({ title: 'Theirs', serverTitleVersion: 3 });
    expect(find('l3')).not.toHaveProperty('titleConflict');

    store.getState().resolveTitleConflict('l2', 'local');
    await vi.waitFor(() => expect(find('l2')).toMatchObject({ title: 'Mine again', serverTitleVersion: 4, backendTraceStatus: 'synced' }));
    expect(find('l2')).not.toHaveProperty('titleConflict');
    expect(find('l2')).not.toHaveProperty('pendingTitle');
    expect(requests.filter((request) => request.id === 'b2')).toEqual([
      { id: 'b2', title: 'Mine again', titleSource: 'manual', expectedVersion: 2 },
      { id: 'b2', title: 'Mine again', titleSource: 'manual', expectedVersion: 3 },
    ]);
    expect(requests.filter((request) => request.id === 'b3')).toHaveLength(1);
  });

  it('records a synced title with the server version', async () => {
    backend = (cmd) => (cmd === 'backend_patch_conversation' ? { id: 'b1', titleVersion: 3 } : null);
    const store = createWorkspaceStore({ writesSettings: true });
    store.setState({ sessions: [{ ...newConversation('kiv-lite', []), id: 'l1', serverConversationId: 'b1', serverTitleVersion: 2 }], activeSessionId: 'l1' });
    await store.getState().renameSession('l1', 'Renamed');
    expect(store.getState().sessions[0]).toMatchObject({ title: 'Renamed', serverTitleVersion: 3, backendTraceStatus: 'synced' });
    expect(store.getState().sessions[0]).not.toHaveProperty('pendingTitle');
  });

  it('restores a conversation archived here unless the server reports it archived or another owner', () => {
    const store = createWorkspaceStore({ writesSettings: true });
    const at = '2026-01-01T00:00:00.000Z';
    writeArchived('u1', { sessions: { 'server:b9': at }, conversations: { b9: { archivedAt: at, synced: true, sessionId: 'server:b9' } } });
    store.getState().restoreServerConversation({ id: 'b9', title: 'Back', status: 'archived', titleVersion: 1 });
    store.getState().restoreServerConversation({ id: 'b9', title: 'Back', status: 'active', titleVersion: 1, userId: 'u2' });
    expect(store.getState().sessions.some((conversation) => conversation.id === 'server:b9')).toBe(false);
    store.getState().restoreServerConversation({ id: 'b9', title: 'Back', status: 'active', titleVersion: 1 });
    expect(store.getState().sessions.find((conversation) => conversation.id === 'server:b9')).toMatchObject({ title: 'Back', serverConversationId: 'b9' });
    expect(readArchived('u1')).toEqual({ sessions: {}, conversations: {} });
  });
});
