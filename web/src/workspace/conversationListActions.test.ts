import { describe, expect, it } from 'vitest';
import { newConversation, type ConversationSession } from '../stores/conversation';
import { renamedConversation, resolvedConflict } from './conversationListActions';

const NOW = '2026-05-01T00:00:00.000Z';
const base = (fields: Partial<ConversationSession> = {}) => ({ ...newConversation('kiv-lite', []), title: 'Old', ...fields }) as ConversationSession;

describe('renaming', () => {
  it.each([
    ['blank', '   \t ', undefined],
    ['spacing collapsed and trimmed', '  My \n  new\ttitle ', 'My new title'],
  ])('%s', (_case, title, expected) => {
    expect(renamedConversation(base(), title, false, NOW)?.title).toBe(expected);
  });

  it.each([
    ['fresh conversation', {}, 0],
    ['known server version', { serverTitleVersion: 4 }, 4],
    ['earlier pending rename', { serverTitleVersion: 4, pendingTitle: { title: 'Earlier', expectedVersion: 2 } }, 2],
  ])('pending title from a %s', (_case, fields, expectedVersion) => {
    const next = renamedConversation(base(fields), 'New', false, NOW)!;
    expect(next).toMatchObject({ titleSource: 'manual', pendingTitle: { title: 'New', expectedVersion }, updatedAt: NOW });
  });

  it('marks a conversation without a backend id as not synced when signed in with the backend on', () => {
    expect(renamedConversation(base(), 'New', true, NOW)?.backendTraceStatus).toBe('failed');
    expect(renamedConversation(base({ serverConversationId: 'b1' }), 'New', true, NOW)?.backendTraceStatus).toBeUndefined();
    expect(renamedConversation(base(), 'New', false, NOW)?.backendTraceStatus).toBeUndefined();
  });
});

describe('resolveTitleConflict', () => {
  const conflicted = base({ title: 'Mine', pendingTitle: { title: 'Mine', expectedVersion: 2 }, titleConflict: { title: 'Other', version: 3 }, backendTraceError: 'x', backendTraceStatus: 'failed' });

  it('keeps my title as a pending rename at the other version', () => {
    const next = resolvedConflict(conflicted, 'local')!;
    expect(next).toMatchObject({ title: 'Mine', serverTitleVersion: 3, pendingTitle: { title: 'Mine', expectedVersion: 3 }, titleSource: 'manual' });
    expect(next).not.toHaveProperty('titleConflict');
    expect(next).not.toHaveProperty('backendTraceError');
  });

  it('takes the other title as synced', () => {
    const next = resolvedConflict(conflicted, 'server')!;
    expect(next).toMatchObject({ title: 'Other', serverTitleVersion: 3, backendTraceStatus: 'synced', titleSource: 'manual' });
    expect(next).not.toHaveProperty('pendingTitle');
    expect(next).not.toHaveProperty('titleConflict');
  });

  it('does nothing without a conflict', () => {
    expect(resolvedConflict(base(), 'local')).toBeUndefined();
  });
});
