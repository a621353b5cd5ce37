// The signed-in workspace end to end: its store, the stored conversations behind it, and
// the fake Kiv-Server's conversation routes.
import { join } from 'node:path';
import { TEST_USER } from './signIn.mjs';

// The conversation store's account of a user.
export const accountOf = (user) => ({ kivUserId: user.id, email: user.email });
export const ACCOUNT = accountOf(TEST_USER);

// The parts of the workspace store the tests look at, as plain JSON.
export const workspaceState = (page) =>
  page.evaluate(() => {
    // Between a reload and the page's start there is no store yet.
    if (!window.__kivDev) return { hydrated: false, sessions: [] };
    const state = window.__kivDev.stores.workspace.getState();
    return JSON.parse(JSON.stringify({
      hydrated: state.hydrated,
      activeSessionId: state.activeSessionId,
      workspacePersistenceError: state.workspacePersistenceError ?? null,
      workspaceSaveError: state.workspaceSaveError ?? null,
      recoveryCopies: state.recoveryCopies,
      archiveSaveErrors: state.archiveSaveErrors,
      sessions: state.sessions,
    }));
  });

export const callCommand = (page, cmd, args) => page.evaluate(([c, a]) => window.__kivDev.bridge.callCommand(c, a), [cmd, args]);

// The conversations the native store lists for an account (the test user's unless given),
// as {id, title, status}.
export async function storedConversations(page, account = ACCOUNT) {
  const listed = await callCommand(page, 'list_conversations', { account });
  return listed.map((item) => ({ id: item.meta.id, title: item.meta.title, status: item.meta.status, revision: item.revision }));
}

export const rowTitles = (page) => page.locator('.kiv-conversation-row .kiv-conversation-title').allTextContents();

export function conversationListRoute(conversations, extra = {}) {
  return { method: 'GET', path: '/api/conversations', body: { data: conversations }, ...extra };
}

export function serverConversation(id, fields = {}) {
  const now = new Date().toISOString();
  return { id, title: `Server ${id}`, titleSource: 'generated', titleVersion: 1, status: 'active', createdAt: now, updatedAt: now, ...fields };
}

export function conversationsSqlite(host) {
  return join(host.home, '.local/share/app.velmor.kiv/workspace/conversations.sqlite');
}

// A conversation record as the page stores it.
export function storedConversation(id, fields = {}) {
  const now = new Date().toISOString();
  return {
    id, title: `Stored ${id}`, modelId: 'kiv-lite', kivAvatar: 'kiv', status: 'done', createdAt: now, updatedAt: now,
    backgroundAgents: [], queuedMessages: [], events: [], ...fields,
  };
}
