import { describe, expect, it } from 'vitest';
import { newConversation } from '../stores/conversation';
import { conversationMeta, eventDelta, recoveryCopy, sameConversation, storedEventsOf } from './conversationSaves';

const message = (n: number) => ({ type: 'conversation.message', role: 'user', text: `m${n}`, createdAt: '2026-01-01T00:00:00.000Z' });

describe('conversation saves', () => {
  it('appending one event to 40 stored ones keeps 40 and sends one', () => {
    const stored = Array.from({ length: 40 }, (_, i) => message(i));
    const next = [...stored.map((event) => ({ ...event })), message(40)];
    expect(eventDelta(stored, next)).toEqual({ keep: 40, events: [message(40)] });
  });

  it.each([
    ['nothing stored yet', undefined, [message(1), message(2)], 0, 2],
    ['an event changed in the middle', [message(1), message(2), message(3)], [message(1), { ...message(2), text: 'x' }, message(3)], 1, 2],
    ['the list got shorter', [message(1), message(2)], [message(1)], 1, 0],
    ['unchanged', [message(1)], [message(1)], 1, 0],
  ])('delta when %s', (_case, stored, events, keep, sent) => {
    const delta = eventDelta(stored, events);
    expect(delta.keep).toBe(keep);
    expect(delta.events).toHaveLength(sent);
  });

  it('drops reasoning and argument deltas that stand before the last terminal event', () => {
    const events = [
      { type: 'agent.reasoning.delta', delta: 'a' },
      { type: 'tool.arguments.delta', delta: '{' },
      { type: 'tool.started', call: { id: 'c' } },
      { type: 'task.completed', result: {} },
      { type: 'agent.reasoning.delta', delta: 'b' },
      { type: 'task.failed', error: {} },
      { type: 'tool.arguments.delta', delta: '}' },
      { type: 'agent.reasoning.delta', delta: 'c' },
    ];
    expect(storedEventsOf(events).map((event) => (event as { type: string }).type)).toEqual([
      'tool.started', 'task.completed', 'task.failed', 'tool.arguments.delta', 'agent.reasoning.delta',
    ]);
    const running = [{ type: 'agent.reasoning.delta', delta: 'a' }];
    expect(storedEventsOf(running)).toEqual(running);
  });

  it('builds the recovery copy without server ties and marks its title once', () => {
    const conversation = {
      ...newConversation('kiv-lite', []),
      title: 'Shot',
      serverConversationId: 'srv', serverResponseId: 'r', serverRunId: 'run', serverTitleVersion: 4,
      pendingTitle: { title: 'Shot', expectedVersion: 4 }, titleConflict: { title: 'Other', version: 5 }, backendTraceStatus: 'synced',
    };
    const copy = recoveryCopy(conversation, 'copy-id', 'Recovery copy');
    expect(copy.id).toBe('copy-id');
    expect(copy.title).toBe('Shot (Recovery copy)');
    for (const key of ['serverConversationId', 'serverResponseId', 'serverRunId', 'serverTitleVersion', 'pendingTitle', 'titleConflict']) {
      expect(copy).not.toHaveProperty(key);
    }
    expect(copy.backendTraceStatus).toBe('synced');
    expect(recoveryCopy(copy, 'again', 'Recovery copy').title).toBe('Shot (Recovery copy)');
    expect(conversationMeta(copy)).not.toHaveProperty('events');
  });

  it('compares conversations as JSON regardless of key order', () => {
    expect(sameConversation({ a: 1, b: [{ x: 1, y: 2 }] }, { b: [{ y: 2, x: 1 }], a: 1 })).toBe(true);
    expect(sameConversation({ a: 1 }, { a: 1, b: 2 })).toBe(false);
  });
});
