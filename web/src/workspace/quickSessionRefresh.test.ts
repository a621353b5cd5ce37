import { describe, expect, it } from 'vitest';
import type { StoredConversation } from '../composer/storeCommands';
import { createWorkspaceStore } from '../contracts/workspaceStore';
import { INVALID_QUICK_CONVERSATION, parseQuickAnnouncement, QuickSessionLink, type QuickSessionFlags } from './quickSessionRefresh';

describe('parseQuickAnnouncement', () => {
  it.each([
    [null, undefined],
    ['quick-1', undefined],
    [{ sessionId: '  ', accountId: 'user-1' }, undefined],
    [{ sessionId: 7, accountId: 'user-1' }, undefined],
    [{ sessionId: 'quick-1' }, undefined],
    [{ sessionId: 'quick-1', accountId: 3 }, undefined],
    [{ sessionId: ' quick-1 ', accountId: '' }, { sessionId: 'quick-1', accountId: '' }],
    [
      { sessionId: 'quick-1', accountId: 'user-1', completed: true, persisted: 'yes', handoff: false, extra: 1 },
      { sessionId: 'quick-1', accountId: 'user-1', completed: true, handoff: false },
    ],
  ])('%j → %j', (payload, parsed) => {
    expect(parseQuickAnnouncement(payload)).toEqual(parsed);
  });
});

const QUICK_ID = 'quick-1';

function stored(status: string, id = QUICK_ID, revision = 1): StoredConversation {
  return {
    id,
    revision,
    meta: { id, title: 'Make it re…', titleSource: 'temporary', modelId: 'kiv-lite', status, createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-01T00:00:00Z' },
    events: [{ type: 'conversation.message', role: 'user', text: 'Make it red', createdAt: '2026-01-01T00:00:00Z' }],
  } as unknown as StoredConversation;
}

// A main window's store and link whose reads the test answers one by one.
function mainWindow() {
  const store = createWorkspaceStore({ writesSettings: false });
  const shownBefore = store.getState().activeSessionId || store.getState().sessions[0].id;
  store.setState({ activeSessionId: shownBefore, draft: 'my own words' });
  const pending: { id: string; answer(value: StoredConversation): void }[] = [];
  const env = { account: 'user-1', generation: 1 };
  const link = new QuickSessionLink({
    store,
    hasHost: () => true,
    accountKey: () => env.account,
    generation: () => env.generation,
    load: (id) => new Promise((answer) => pending.push({ id, answer })),
    adopt: (value) => store.getState().adoptStoredConversation(value),
    turnStateOf: () => ({}),
  });
  const listed = () => store.getState().sessions.find((conversation) => conversation.id === QUICK_ID);
  return { store, link, pending, env, listed, shownBefore, readOnly: () => store.getState().isConversationReadOnly(QUICK_ID) };
}

// Runs a refresh and answers its read (when it makes one) with a stored conversation.
async function refreshWith(window: ReturnType<typeof mainWindow>, flags: QuickSessionFlags, status: string) {
  const done = window.link.refresh(QUICK_ID, flags);
  await Promise.resolve();
  window.pending.shift()?.answer(stored(status));
  await done;
}

describe('QuickSessionLink.refresh', () => {
  it.each([
    ['created', [{}], 'running', { reads: 1, readOnly: true, shown: false }],
    ['ended and saved', [{}, { completed: true, persisted: true }], 'done', { reads: 2, readOnly: false, shown: false }],
    ['ended, save failed', [{}, { completed: true, persisted: false }], 'done', { reads: 1, readOnly: true, shown: false, status: 'done' }],
    ['handed off while running', [{}, { handoff: true, completed: false }], 'running', { reads: 2, readOnly: true, shown: false }],
    ['handed off after the end', [{}, { handoff: true, completed: true }], 'done', { reads: 2, readOnly: false, shown: true }],
    ['hand-off before the end', [{ handoff: true }, { completed: true }], 'done', { reads: 2, readOnly: false, shown: true }],
    ['another account', [{ accountId: 'user-2', completed: true }], 'done', { reads: 0, readOnly: false, shown: false, absent: true }],
  ])('%s', async (_name, announcements, status, expected) => {
    const window = mainWindow();
    let reads = 0;
    for (const flags of announcements as QuickSessionFlags[]) {
      const done = window.link.refresh(QUICK_ID, flags);
      await Promise.resolve();
      const read = window.pending.shift();
      if (read) {
        reads += 1;
        read.answer(stored(flags.completed ? status : 'running'));
      }
      await done;
    }
    expect(reads).toBe(expected.reads);
    expect(window.readOnly()).toBe(expected.readOnly);
    const state = window.store.getState();
    expect(state.activeSessionId === QUICK_ID).toBe(expected.shown);
    if ('absent' in expected) expect(window.listed()).toBeUndefined();
    else expect(state.sessions[0].id).toBe(QUICK_ID);
    if ('status' in expected) expect(window.listed()?.status).toBe(expected.status);
    if (expected.shown) expect(state.composerDrafts[window.shownBefore]?.draft).toBe('my own words');
  });

  it('stays on this window\'s conversation while its own task runs', async () => {
    const window = mainWindow();
    window.store.setState({ isRunning: true });
    await refreshWith(window, { handoff: true, completed: true }, 'done');
    expect(window.store.getState().activeSessionId).toBe(window.shownBefore);
    expect(window.listed()?.status).toBe('done');
    expect(window.readOnly()).toBe(false);
  });

  it('drops a slower earlier reload', async () => {
    const window = mainWindow();
    const first = window.link.refresh(QUICK_ID, {});
    await Promise.resolve();
    const second = window.link.refresh(QUICK_ID, { completed: true, persisted: true });
    await Promise.resolve();
    const [slow, fast] = window.pending.splice(0);
    fast.answer(stored('done', QUICK_ID, 4));
    await second;
    slow.answer(stored('running', QUICK_ID, 2));
    await first;
    expect(window.listed()?.status).toBe('done');
    expect(window.readOnly()).toBe(false);
  });

  it('drops a reload that finishes after the account changed', async () => {
    const window = mainWindow();
    const done = window.link.refresh(QUICK_ID, {});
    await Promise.resolve();
    window.env.account = 'user-2';
    window.pending.shift()!.answer(stored('running'));
    await done;
    expect(window.listed()).toBeUndefined();
  });

  it('refuses a stored conversation under another id', async () => {
    const window = mainWindow();
    const done = window.link.refresh(QUICK_ID, {});
    await Promise.resolve();
    window.pending.shift()!.answer(stored('running', 'other-id'));
    await expect(done).rejects.toThrow(INVALID_QUICK_CONVERSATION);
    expect(window.listed()).toBeUndefined();
  });

  it('ignores announcements without the desktop host', async () => {
    const window = mainWindow();
    const link = new QuickSessionLink({
      store: window.store,
      hasHost: () => false,
      accountKey: () => 'user-1',
      generation: () => 1,
      load: () => Promise.reject(new Error('no host')),
      adopt: () => undefined,
      turnStateOf: () => ({}),
    });
    await link.refresh(QUICK_ID, { completed: true });
    expect(window.readOnly()).toBe(false);
  });
});
