import { describe, expect, it } from 'vitest';
import { newConversation, type ConversationSession } from '../stores/conversation';
import { updatePanelIfStale } from './panelUpdate';
import { accountLine, menuPosition, recoveryPreview, sidebarRows } from './sidebarModel';

const conversation = (fields: Partial<ConversationSession>) => ({ ...newConversation('kiv-lite', []), ...fields }) as ConversationSession;

describe('sidebar rows', () => {
  const sessions = [
    conversation({ id: 'a', title: 'Logo Reveal', status: 'done' }),
    conversation({ id: 'b', title: 'New Conversation', status: 'running' }),
    conversation({ id: 'c', title: 'Lower third', status: 'warning', serverConversationId: 'srv-c' }),
    conversation({ id: 'd', title: 'Kinetic type', status: 'active', backgroundAgents: [{ id: 'x', status: 'running', agentType: 'reader', task: '', startedAt: '', estimatedCostUsd: null, steps: [] }] }),
  ];

  it.each([
    ['', ['a', 'b', 'c', 'd']],
    ['   ', ['a', 'b', 'c', 'd']],
    ['  logo ', ['a']],
    ['NEW', ['b']],
    ['zzz', []],
  ])('search %j', (query, ids) => {
    expect(sidebarRows(sessions, 'a', query, 'New conversation').map((row) => row.id)).toEqual(ids);
  });

  it('gives each row its tone, title and copy id', () => {
    const rows = sidebarRows(sessions, 'a', '', 'New conversation');
    expect(rows.map((row) => [row.tone, row.iconTone])).toEqual([['active', 'done'], ['running', 'running'], ['warning', 'warning'], ['done', 'active']]);
    expect(rows[1].title).toBe('New conversation');
    expect(rows[2].copyId).toBe('srv-c');
    expect(rows[0].copyId).toBe('a');
    expect(rows.map((row) => row.backgroundRunning)).toEqual([false, false, false, true]);
    expect(sidebarRows(sessions, 'd', '', '')[3].backgroundRunning).toBe(false);
  });
});

describe('menu position', () => {
  it.each([
    [[100, 100, 1200, 800], { left: 100, top: 100 }],
    [[1190, 790, 1200, 800], { left: 960, top: 620 }],
  ])('%j', (args, expected) => {
    expect(menuPosition(...(args as [number, number, number, number]))).toEqual(expected);
  });
});

describe('account line', () => {
  it.each([
    [{ nickname: 'Neo', displayName: 'N', email: 'n@x' }, {}, 'Neo', 'N'],
    [{ nickname: ' ', email: 'p@x' }, { displayName: 'User' }, 'p@x', 'P'],
    [undefined, { email: 'u@x' }, 'u@x', 'U'],
    [undefined, undefined, 'Kiv user', 'K'],
  ])('%j / %j', (profile, user, name, initial) => {
    const line = accountLine(profile, user, 'Kiv user');
    expect([line.name, line.initial]).toEqual([name, initial]);
  });
});

describe('recovery preview', () => {
  it('joins drafts, attachment names and messages; nothing for an unreadable copy', () => {
    const copy = JSON.stringify({
      composer: { draft: 'draft one', attachments: [{ name: 'ref.png' }] },
      composerDrafts: { x: { draft: 'draft two', attachments: [] } },
      events: [{ type: 'conversation.message', text: 'hello' }, { type: 'conversation.message.delta', delta: 'partial' }, { type: 'tool.started' }],
    });
    expect(recoveryPreview(copy)).toBe('draft one\n\nref.png\n\ndraft two\n\nhello\n\npartial');
    expect(recoveryPreview('{not json')).toBe('');
    expect(recoveryPreview('{}')).toBe('');
  });
});

describe('panel update banner', () => {
  const run = (status: unknown, install: unknown) =>
    updatePanelIfStale({ status: async () => status, install: async () => (install instanceof Error ? Promise.reject(install) : install) }, 'could not verify');
  it.each([
    ['missing panel', { installed: false }, undefined, { kind: 'none' }],
    ['healthy panel', { installed: true, installedHealthy: true }, undefined, { kind: 'none' }],
    ['stale panel reinstalled', { installed: true, installedHealthy: false }, { installedHealthy: true }, { kind: 'updated' }],
    ['reinstall not healthy', { installed: true, installedHealthy: false }, { installedHealthy: false }, { kind: 'failed', error: 'could not verify' }],
    ['reinstall failed', { installed: true, installedHealthy: false }, new Error('panel files missing'), { kind: 'failed', error: 'panel files missing' }],
  ])('%s', async (_case, status, install, expected) => {
    expect(await run(status, install)).toEqual(expected);
  });
});
