import { describe, expect, it } from 'vitest';
import type { ConversationEvent } from './conversationEvents';
import { conversationEventKey, dropStaleDeltas, mergeRunEvents, subtractEvents } from './eventMerge';
import { acceptProgressEvent } from './progressThrottle';

const T0 = '2026-03-01T12:00:00.000Z';
const T1 = '2026-03-01T12:00:05.000Z';

const message = (role: 'user' | 'assistant', text: string, extra: Record<string, unknown> = {}): ConversationEvent =>
  ({ type: 'conversation.message', role, text, createdAt: T0, ...extra }) as ConversationEvent;
const delta = (text: string, messageId = 'm1'): ConversationEvent =>
  ({ type: 'conversation.message.delta', role: 'assistant', delta: text, messageId, createdAt: T0 });
const thinking = (label: string): ConversationEvent => ({ type: 'agent.thinking', label, phase: 'generating' });
const failed: ConversationEvent = {
  type: 'task.failed', error: { title: 'Turn failed', message: 'Broke', recoveryActions: ['Retry'], details: [], kind: 'failed' },
};
const completed: ConversationEvent = {
  type: 'task.completed',
  result: { title: 'Done', summary: 'Done', affectedItems: [], stats: [], followUps: [], kind: 'turn', terminalStatus: 'completed', canContinue: false, completedAt: T1 },
};
const notification = (runId: string): ConversationEvent => ({ type: 'turn.notification', runId, createdAt: T1 });
const usage: ConversationEvent = { type: 'usage.reported', usage: { scope: 'turn', credits: 2 } };

describe('conversationEventKey and subtractEvents', () => {
  it('removes as many events per key as were already applied', () => {
    const a = thinking('A');
    const b = thinking('B');
    expect(subtractEvents([a, a, a, b], [a, b, thinking('C')])).toEqual([a, a]);
    expect(subtractEvents([a, b], [])).toEqual([a, b]);
  });

  it.each<[string, ConversationEvent, ConversationEvent, boolean]>([
    ['message text is trimmed', message('user', ' Hi '), message('user', 'Hi', { createdAt: T1 }), true],
    ['message replay with its id matches', message('assistant', 'Same', { messageId: 'm1' }), message('assistant', 'Same', { messageId: 'm1', createdAt: T1 }), true],
    ['two messages with the same text and different ids differ', message('assistant', 'Same', { messageId: 'm1' }), message('assistant', 'Same', { messageId: 'm2' }), false],
    ['a corrected text with the same id differs', message('assistant', 'Helo', { messageId: 'm1' }), message('assistant', 'Hello', { messageId: 'm1' }), false],
    ['a blank id keys by text alone', message('assistant', 'Same', { messageId: ' ' }), message('assistant', 'Same'), true],
    ['delta with a key keys on it', { ...delta('a'), key: 'k1' } as ConversationEvent, { ...delta('b'), key: 'k1' } as ConversationEvent, true],
    ['deltas without key key on their text', delta('a'), delta('b'), false],
    ['tool failure keys on its message', {
      type: 'tool.failed', callId: 't', error: { title: 'x', message: 'm', completedAt: T0 },
    }, { type: 'tool.failed', callId: 't', error: { title: 'y', message: 'm', completedAt: T1 } }, true],
  ])('%s', (_name, first, second, same) => {
    expect(conversationEventKey(first) === conversationEventKey(second)).toBe(same);
  });

  it('keeps a second message with the same text when re-attached events are de-duplicated', () => {
    const first = message('assistant', 'Done.', { messageId: 'm1' });
    const second = message('assistant', 'Done.', { messageId: 'm2' });
    expect(subtractEvents([second], [first])).toEqual([second]);
    expect(subtractEvents([first, second], [first])).toEqual([second]);
  });
});

describe('mergeRunEvents', () => {
  it('replaces a failed attempt of the same prompt', () => {
    const existing = [message('user', 'Earlier'), completed, message('user', 'Make it'), thinking('A'), failed];
    const merged = mergeRunEvents(existing, [message('user', ' Make it '), thinking('B')], 'Make it', false);
    expect(merged).toEqual([message('user', 'Earlier'), completed, message('user', ' Make it '), thinking('B')]);
  });

  it('keeps an attempt that completed and drops the repeated prompt when asked to', () => {
    const existing = [message('user', 'Make it'), failed, completed];
    expect(mergeRunEvents(existing, [message('user', 'Make it'), thinking('B')], 'Make it', true)).toEqual([...existing, thinking('B')]);
  });

  it('inserts usage before the notification that follows the prompt', () => {
    const existing = [message('user', 'Make it'), completed, notification('r2'), message('assistant', 'Later')];
    const merged = mergeRunEvents(existing, [usage], 'Make it', true);
    expect(merged.map((event) => event.type)).toEqual([
      'conversation.message', 'task.completed', 'usage.reported', 'turn.notification', 'conversation.message',
    ]);
    expect(mergeRunEvents(existing, [usage], 'Make it', false).at(-1)).toEqual(usage);
  });

  it('collapses collaborator progress it adds', () => {
    const record = { id: 'c1', agentType: 'kiv:reader', task: 'Read', startedAt: T0, status: 'running', estimatedCostUsd: null, steps: [] };
    const progress = (tool: string) => ({ type: 'subagent.progress', subagent: { ...record, currentTool: tool } }) as ConversationEvent;
    const merged = mergeRunEvents([message('user', 'Go'), progress('a')], [progress('b')], 'Go', false);
    expect(merged).toHaveLength(2);
    expect(merged[1]).toMatchObject({ subagent: { currentTool: 'b', displayName: 'Ava' }, progressAfter: 1 });
  });
});

describe('dropStaleDeltas', () => {
  it.each<[string, ConversationEvent[], ConversationEvent[]]>([
    ['a delta after its message', [delta('a'), message('assistant', 'a', { messageId: 'm1' }), delta('b')],
      [delta('a'), message('assistant', 'a', { messageId: 'm1' })]],
    ['a delta after the end', [completed, delta('x', 'm2')], [completed]],
    ['a new prompt resets the end', [failed, message('user', 'Again'), delta('x', 'm2')], [failed, message('user', 'Again'), delta('x', 'm2')]],
    ['a steer message does not', [failed, message('user', 'Also', { steer: true }), delta('x', 'm2')], [failed, message('user', 'Also', { steer: true })]],
    ['a notification resets it', [completed, notification('r2'), delta('x', 'm2')], [completed, notification('r2'), delta('x', 'm2')]],
    ['a delta without id after an id-less message', [message('assistant', 'a'), delta('x', '')], [message('assistant', 'a')]],
  ])('%s', (_name, list, expected) => {
    expect(dropStaleDeltas(list)).toEqual(expected);
  });
});

describe('acceptProgressEvent', () => {
  const progress = (callId: string): ConversationEvent => ({ type: 'tool.progress', callId, progress: 0.5 });

  it('accepts one progress per call and second, and always the end of a call', () => {
    expect(acceptProgressEvent(progress('throttle-a'), 10_000)).toBe(true);
    expect(acceptProgressEvent(progress('throttle-a'), 10_999)).toBe(false);
    expect(acceptProgressEvent(progress('throttle-b'), 10_999)).toBe(true);
    expect(acceptProgressEvent(progress('throttle-a'), 11_000)).toBe(true);
    expect(acceptProgressEvent({ type: 'tool.failed', callId: 'throttle-a', error: { title: 'x', message: 'y' } }, 11_001)).toBe(true);
    expect(acceptProgressEvent(progress('throttle-a'), 11_002)).toBe(true);
    expect(acceptProgressEvent(thinking('x'), 11_003)).toBe(true);
  });
});
