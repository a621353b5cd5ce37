import { describe, expect, it, vi } from 'vitest';
import { conversationExportMarkdown } from '../composer/conversationExport';
import { storedEventsOf } from '../composer/conversationSaves';
import type { ConversationEvent } from '../engine/conversationEvents';
import { conversationEventKey } from '../engine/eventMerge';
import { harnessEventToConversationEvents } from '../engine/harnessEvents';
import { normaliseConversation } from '../stores/conversation';
import { t } from '../texts/t';
import { summarizeValue } from '../thread/argumentSummary';
import { buildThreadTurns } from '../thread/threadTurns';
import { maskSecretValues } from '../thread/secretMasking';
import { withoutImageData } from '../thread/toolCopyText';
import { toolIdentityKey } from '../thread/toolIdentity';
import { boundDepth, MAX_VALUE_DEPTH, parseBoundedJson } from './boundedDepth';
import { createHttpTransport, createNativeTransport, type NativeHost } from './transport';

const nestedText = (levels: number) => '{"a":'.repeat(levels) + '1' + '}'.repeat(levels);
const nestedArrays = (levels: number) => '['.repeat(levels) + ']'.repeat(levels);

// The depth of the deepest container and whether the marker text stands below it.
function shape(value: unknown): { depth: number; marked: boolean } {
  let depth = 0;
  let node = value;
  while (typeof node === 'object' && node !== null) {
    depth += 1;
    node = Array.isArray(node) ? node[0] : (node as Record<string, unknown>).a;
  }
  return { depth, marked: node === t('common.tooDeeplyNested') };
}

describe('the depth limit', () => {
  it.each([
    ['objects at the limit', nestedText(MAX_VALUE_DEPTH), { depth: MAX_VALUE_DEPTH, marked: false }],
    ['objects one past it', nestedText(MAX_VALUE_DEPTH + 1), { depth: MAX_VALUE_DEPTH, marked: true }],
    ['a million arrays', nestedArrays(1_000_000), { depth: MAX_VALUE_DEPTH, marked: true }],
    ['100,000 objects', nestedText(100_000), { depth: MAX_VALUE_DEPTH, marked: true }],
  ])('%s', (_name, text, expected) => {
    const value = parseBoundedJson(text);
    expect(shape(value)).toEqual(expected);
    expect(() => JSON.stringify(value)).not.toThrow();
  });

  it('returns a value within the limit itself, and keeps every key of a cut copy as a plain key', () => {
    const shallow = { a: [1, { b: 'x' }], c: null };
    expect(boundDepth(shallow)).toBe(shallow);
    const cut = parseBoundedJson(`{"__proto__":{"polluted":true},"keep":[1,"two"],"deep":${nestedText(500)}}`) as Record<string, unknown>;
    expect(Object.getPrototypeOf(cut)).toBe(Object.prototype);
    expect(Object.keys(cut)).toEqual(['__proto__', 'keep', 'deep']);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(cut.keep).toEqual([1, 'two']);
    expect(shape(cut.deep)).toEqual({ depth: MAX_VALUE_DEPTH - 1, marked: true });
  });

  it('holds for every answer, event and channel message of both carriers', async () => {
    const deep = JSON.parse(nestedText(10_000)) as unknown;
    const posted: string[] = [];
    const host: NativeHost = { webkit: { messageHandlers: { kiv: { postMessage: (m: string) => posted.push(m) } } } };
    const native = createNativeTransport(host, 'main');
    const seen: unknown[] = [];
    native.listen('kiv-harness-event', (record) => seen.push(record.payload));
    native.channel((message) => seen.push(message));
    const answer = native.invoke('load_conversation', {});
    const refusal = native.invoke('load_conversation', {});
    host.__kivBridge!.settle(1, true, deep);
    host.__kivBridge!.settle(2, false, deep);
    host.__kivBridge!.event('kiv-harness-event', deep);
    host.__kivBridge!.channel(1, deep);
    seen.push(await answer, await refusal.catch((error: unknown) => error));

    let deliver: (data: string) => void = () => undefined;
    const http = createHttpTransport({
      origin: 'http://127.0.0.1:1', token: 't', window: 'main',
      fetch: vi.fn(async () => new Response(`{"ok":true,"value":${nestedText(10_000)}}`)) as unknown as typeof fetch,
      openEvents: (_url, onData) => { deliver = onData; },
    });
    http.listen('kiv-harness-event', (record) => seen.push(record.payload));
    deliver(`{"event":"kiv-harness-event","payload":${nestedText(10_000)}}`);
    seen.push(await http.invoke('load_conversation', {}));

    expect(seen).toHaveLength(6);
    for (const value of seen) expect(shape(value)).toMatchObject({ marked: true });
  });
});

describe('a tool call whose arguments nest 5,000 levels', () => {
  const harness = (sequence: number, type: string, payload: Record<string, unknown>) =>
    harnessEventToConversationEvents({ sessionId: 's', runId: 'r', sequence, type, payload });
  const events: ConversationEvent[] = [
    ...harness(1, 'tool.started', { toolCallId: 'deep', toolName: 'ae_set_layer', arguments: nestedText(5000) }),
    ...harness(2, 'tool.completed', { toolCallId: 'deep', toolName: 'ae_set_layer', result: { ok: true } }),
    ...harness(3, 'assistant.message', { messageId: 'm', text: 'Done.' }),
  ];

  it('passes every walk of the thread, the merge, masking, summaries, export and saving', () => {
    const turns = buildThreadTurns(events);
    const calls = turns.flatMap((turn) => turn.blocks.flatMap((block) => (block.kind === 'tools' ? block.tools : [])));
    expect(calls.length).toBeGreaterThan(0);
    for (const call of calls) expect(toolIdentityKey(call)).toContain(t('common.tooDeeplyNested'));
    const args = calls[0].call.arguments;
    expect(shape(args).marked).toBe(true);
    expect(() => summarizeValue(args, { nested: true })).not.toThrow();
    expect(JSON.stringify(maskSecretValues(args))).toContain(t('common.tooDeeplyNested'));
    expect(() => withoutImageData(args)).not.toThrow();
    expect(events.map(conversationEventKey)).toHaveLength(events.length);
    const stored = JSON.stringify(storedEventsOf(events));
    const conversation = normaliseConversation({ id: 'c', title: 'Deep', events: JSON.parse(stored) }, 'kiv-lite');
    expect(conversation?.events).toHaveLength(events.length);
    expect(conversationExportMarkdown(conversation!, 'en')).toContain(t('common.tooDeeplyNested'));
  });
});
