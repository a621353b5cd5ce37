// The pure rules of storing a conversation: which events are stored, how much of the
// stored list is kept, the stored record without events, and the recovery-copy form.
import type { ConversationSession } from '../stores/conversation';
import { isObject, type JsonObject } from '../stores/values';

const TERMINAL_EVENTS = new Set(['task.completed', 'task.failed']);
// Streamed fragments a finished turn no longer needs.
const DROPPED_AFTER_END = new Set(['agent.reasoning.delta', 'tool.arguments.delta']);
// Fields that tie a conversation to its server copy; a recovery copy has none of them.
const SERVER_TIES = ['serverConversationId', 'serverResponseId', 'serverRunId', 'serverTitleVersion', 'pendingTitle', 'titleConflict'];

function eventType(event: unknown): unknown {
  return isObject(event) ? event.type : undefined;
}

// The events as stored: reasoning and argument deltas before the last terminal event go.
export function storedEventsOf(events: readonly unknown[]): unknown[] {
  let lastTerminal = -1;
  events.forEach((event, index) => {
    if (TERMINAL_EVENTS.has(eventType(event) as string)) lastTerminal = index;
  });
  return events.filter((event, index) => index > lastTerminal || !DROPPED_AFTER_END.has(eventType(event) as string));
}

export interface EventDelta {
  keep: number;
  events: unknown[];
}

// The leading stored events that are unchanged (compared by their JSON text) and the
// events to append after them.
export function eventDelta(lastStored: readonly unknown[] | undefined, events: readonly unknown[]): EventDelta {
  const stored = lastStored ?? [];
  let keep = 0;
  while (keep < stored.length && keep < events.length && JSON.stringify(stored[keep]) === JSON.stringify(events[keep])) keep += 1;
  return { keep, events: events.slice(keep) };
}

// The conversation record the store keeps beside the events.
export function conversationMeta(conversation: ConversationSession): JsonObject {
  const meta: JsonObject = { ...conversation };
  delete meta.events;
  return meta;
}

export function withRecoveryMark(title: string, recoveryText: string): string {
  const mark = ` (${recoveryText})`;
  return title.endsWith(mark) ? title : title + mark;
}

// The local version of a conversation kept under another id.
export function recoveryCopy(conversation: ConversationSession, id: string, recoveryText: string): ConversationSession {
  const copy: ConversationSession = { ...conversation, id, title: withRecoveryMark(conversation.title, recoveryText) };
  for (const key of SERVER_TIES) delete copy[key];
  return copy;
}

// Both conversations equal field by field as JSON (key order aside).
export function sameConversation(a: unknown, b: unknown): boolean {
  return canonicalJson(a) === canonicalJson(b);
}

function canonicalJson(value: unknown): string {
  return JSON.stringify(value, (_key, item: unknown) => {
    if (!isObject(item)) return item;
    return Object.fromEntries(Object.keys(item).sort().map((key) => [key, item[key]]));
  });
}
