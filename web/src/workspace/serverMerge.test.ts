import { describe, expect, it } from 'vitest';
import type { ArchivedSessions } from '../stores/archivedSessions';
import { newConversation, type ConversationSession } from '../stores/conversation';
import { backendTitle, mergeServerConversations, sameListing } from './serverMerge';

const USER = 'u1';
const T1 = '2026-01-01T00:00:00.000Z';
const T2 = '2026-02-01T00:00:00.000Z';
const T3 = '2026-03-01T00:00:00.000Z';

function local(fields: Partial<ConversationSession>): ConversationSession {
  return { ...newConversation('kiv-lite', []), createdAt: T1, updatedAt: T1, ...fields } as ConversationSession;
}

function remote(fields: Record<string, unknown>): Record<string, unknown> {
  return { id: 'b1', title: 'Server title', titleSource: 'generated', titleVersion: 1, status: 'active', createdAt: T1, updatedAt: T2, ...fields };
}

const noArchive = (): ArchivedSessions => ({ sessions: {}, conversations: {} });

function merge(locals: ConversationSession[], remotes: unknown[], archived = noArchive()) {
  return mergeServerConversations(locals, remotes, { userId: USER, archived, modelId: 'kiv-lite' });
}

describe('merging the server list', () => {
  it.each([
    ['no owner', {}, true],
    ['this user as kivUserId', { kivUserId: USER }, true],
    ['another user as userId', { userId: 'u2' }, false],
    ['another user as ownerUserId', { ownerUserId: 'u2' }, false],
  ])('owner: %s', (_case, owner, listed) => {
    const { sessions } = merge([], [remote(owner)]);
    expect(sessions.some((conversation) => conversation.serverConversationId === 'b1')).toBe(listed);
  });

  it.each([
    ['backend id', local({ id: 'l1', serverConversationId: 'b1' }), remote({}), 'l1'],
    ['"server:" id', local({ id: 'server:b1' }), remote({}), 'server:b1'],
    ['client session id', local({ id: 'client-9' }), remote({ metadata: { source: 'api.messages', clientSessionId: 'client-9' } }), 'client-9'],
  ])('matches by %s', (_case, conversation, backend, id) => {
    const { sessions } = merge([conversation], [backend]);
    expect(sessions).toHaveLength(1);
    expect(sessions[0]).toMatchObject({ id, serverConversationId: 'b1', title: 'Server title', serverTitleVersion: 1, backendTraceStatus: 'synced' });
  });

  it('adds an unmatched conversation as a loaded entry without events', () => {
    const { sessions } = merge([], [remote({ metadata: { source: 'web' } })]);
    expect(sessions[0]).toMatchObject({ id: 'server:b1', status: 'done', events: [], serverTitleVersion: 1, titleSource: 'generated', backendTraceStatus: 'synced', updatedAt: T2 });
    expect(sessions[0]).not.toHaveProperty('historyLoaded');
  });

  it('leaves a conversation that knows a newer title version alone', () => {
    const mine = local({ id: 'l1', serverConversationId: 'b1', title: 'Mine', serverTitleVersion: 5 });
    expect(merge([mine], [remote({ titleVersion: 4 })]).sessions[0]).toBe(mine);
    const pending = local({ id: 'l1', serverConversationId: 'b1', title: 'Mine', pendingTitle: { title: 'Mine', expectedVersion: 6 } });
    expect(merge([pending], [remote({ titleVersion: 4 })]).sessions[0]).toBe(pending);
  });

  it.each([
    [
      'pending title the server already has as manual: cleared',
      { title: 'Mine', pendingTitle: { title: 'Mine', expectedVersion: 1 } },
      { title: 'Mine', titleSource: 'manual', titleVersion: 2 },
      { title: 'Mine', serverTitleVersion: 2, titleSource: 'manual' }, ['pendingTitle', 'titleConflict'],
    ],
    [
      'pending title over a generated server title: rebased',
      { title: 'Mine', pendingTitle: { title: 'Mine', expectedVersion: 1 }, serverTitleVersion: 1, titleSource: 'manual' },
      { title: 'Auto', titleSource: 'generated', titleVersion: 3 },
      { title: 'Mine', pendingTitle: { title: 'Mine', expectedVersion: 3 }, serverTitleVersion: 1 }, ['titleConflict'],
    ],
    [
      'pending title at the server version: kept',
      { title: 'Mine', pendingTitle: { title: 'Mine', expectedVersion: 2 } },
      { title: 'Mine before', titleSource: 'manual', titleVersion: 2 },
      { title: 'Mine', pendingTitle: { title: 'Mine', expectedVersion: 2 } }, ['titleConflict'],
    ],
    [
      'another manual title at another version: conflict',
      { title: 'Mine', pendingTitle: { title: 'Mine', expectedVersion: 2 }, serverTitleVersion: 2 },
      { title: 'Other', titleSource: 'manual', titleVersion: 3 },
      { title: 'Mine', titleConflict: { title: 'Other', version: 3 }, pendingTitle: { title: 'Mine', expectedVersion: 2 } }, [],
    ],
    [
      'legacy server title over an untitled source: local title kept',
      { title: 'Local' },
      { title: 'Legacy', titleSource: 'legacy', titleVersion: 1 },
      { title: 'Local', titleSource: 'legacy' }, [],
    ],
    [
      'blank server title keeps the local one',
      { title: 'Local', titleSource: 'generated' },
      { title: '   ', titleVersion: 1 },
      { title: 'Local' }, [],
    ],
  ])('%s', (_case, localFields, remoteFields, expected, absent) => {
    const { sessions } = merge([local({ id: 'l1', serverConversationId: 'b1', ...localFields })], [remote(remoteFields)]);
    expect(sessions[0]).toMatchObject(expected);
    for (const key of absent) expect(sessions[0]).not.toHaveProperty(key);
  });

  it('takes the server status only for a loaded conversation without events', () => {
    const empty = local({ id: 'l1', serverConversationId: 'b1', status: 'idle' });
    const busy = local({ id: 'l2', serverConversationId: 'b2', status: 'warning', events: [{ type: 'x' } as never] });
    const unloaded = local({ id: 'l3', serverConversationId: 'b3', status: 'idle', historyLoaded: false });
    const { sessions } = merge([empty, busy, unloaded], [remote({}), remote({ id: 'b2' }), remote({ id: 'b3' })]);
    expect(Object.fromEntries(sessions.map((conversation) => [conversation.id, conversation.status]))).toEqual({ l1: 'done', l2: 'warning', l3: 'idle' });
  });

  it('archives both ways', () => {
    const archived: ArchivedSessions = {
      sessions: { gone: T1 },
      conversations: { undone: { archivedAt: T1, synced: true, sessionId: 'x' }, pending: { archivedAt: T1, synced: false } },
    };
    const locals = [local({ id: 'gone' }), local({ id: 'l-arch', serverConversationId: 'b-arch' }), local({ id: 'keep' })];
    const remotes = [remote({ id: 'b-arch', status: 'archived' }), remote({ id: 'undone' }), remote({ id: 'pending' })];
    const result = merge(locals, remotes, archived);
    expect(result.sessions.map((conversation) => conversation.id).sort()).toEqual(['keep', 'server:undone']);
    expect(Object.keys(result.archived.conversations)).toEqual(['pending']);
    expect(archived.conversations.undone).toBeDefined();
  });

  it('sorts newest first and turns an empty result into one new conversation', () => {
    const { sessions } = merge([local({ id: 'old', updatedAt: T1 }), local({ id: 'new', updatedAt: T3 })], [remote({ updatedAt: T2 })]);
    expect(sessions.map((conversation) => conversation.id)).toEqual(['new', 'server:b1', 'old']);
    const empty = merge([], []);
    expect(empty.sessions).toHaveLength(1);
    expect(empty.sessions[0].title).toBe('New Conversation');
  });

  it.each([
    ['', 'Untitled conversation'],
    ['  ', 'Untitled conversation'],
    ['Plain', 'Plain'],
    ['{"content":"  short\\n text "}', 'short text'],
    [JSON.stringify({ content: 'a'.repeat(40) }), `${'a'.repeat(34)}...`],
    [JSON.stringify({ title: '   ' }), 'New Conversation'],
    [JSON.stringify({ other: 1 }), JSON.stringify({ other: 1 })],
    ['[1,2]', '[1,2]'],
  ])('backend title %j reads %j', (title, expected) => {
    expect(backendTitle(title)).toBe(expected);
  });

  it('compares listings field by field', () => {
    const a = [local({ id: 'a', title: 'A' })];
    expect(sameListing(a, [{ ...a[0], events: [{ type: 'changed' } as never] }])).toBe(true);
    expect(sameListing(a, [{ ...a[0], title: 'B' }])).toBe(false);
    expect(sameListing(a, [])).toBe(false);
  });
});
