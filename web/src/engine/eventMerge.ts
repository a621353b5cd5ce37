// Keeping one event list consistent when the same run's events arrive twice, out of order
// or after the turn has ended.
import { collapseCollaboratorProgress, nameCollaborator } from './collaborators';
import { DEFAULT_PLAN_ID, STREAMING_MESSAGE_ID, type ConversationEvent, type MessageEvent } from './conversationEvents';
import { lastIndexWhere } from './turnState';

// The identity of an event for de-duplication. A message with a message id keys on it too,
// so two messages with the same text stay two, while a replay of one still matches.
export function conversationEventKey(event: ConversationEvent): string {
  switch (event.type) {
    case 'conversation.message': {
      const key: Record<string, unknown> = { type: event.type, role: event.role, text: event.text.trim() };
      if (typeof event.messageId === 'string' && event.messageId.trim() !== '') key.messageId = event.messageId;
      return JSON.stringify(key);
    }
    case 'conversation.message.delta':
      return event.key ?? JSON.stringify({
        type: event.type, role: event.role, messageId: event.messageId || STREAMING_MESSAGE_ID, delta: event.delta,
      });
    case 'plan.updated':
      return JSON.stringify({
        type: event.type,
        planId: event.planId || DEFAULT_PLAN_ID,
        title: event.title,
        steps: event.steps.map((step) => ({ id: step.id, label: step.label, status: step.status })),
      });
    case 'tool.started':
      return JSON.stringify({ type: event.type, id: event.call.id, name: event.call.name });
    case 'tool.completed':
      return JSON.stringify({ type: event.type, callId: event.callId, summary: event.result.summary });
    case 'tool.failed':
      return JSON.stringify({ type: event.type, callId: event.callId, message: event.error.message });
    case 'task.completed':
      return JSON.stringify({ type: event.type, summary: event.result.summary, followUps: event.result.followUps });
    case 'task.failed':
      return JSON.stringify({ type: event.type, title: event.error.title, message: event.error.message });
    case 'agent.thinking':
      return JSON.stringify({ type: event.type, label: event.label });
    default:
      return JSON.stringify(event);
  }
}

// The multiset difference: for each key, as many events are removed as `already` holds.
export function subtractEvents(list: readonly ConversationEvent[], already: readonly ConversationEvent[]): ConversationEvent[] {
  const counts = new Map<string, number>();
  for (const event of already) {
    const key = conversationEventKey(event);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return list.filter((event) => {
    const key = conversationEventKey(event);
    const left = counts.get(key) ?? 0;
    if (left === 0) return true;
    counts.set(key, left - 1);
    return false;
  });
}

function isUserMessage(event: ConversationEvent, text?: string): event is MessageEvent {
  return event.type === 'conversation.message' && event.role === 'user' && (text === undefined || event.text.trim() === text);
}

// Drops message deltas that arrive after their message completed or after the turn ended.
export function dropStaleDeltas(list: readonly ConversationEvent[]): ConversationEvent[] {
  let ended = false;
  const completed = new Set<string>();
  return list.filter((event) => {
    if (event.type === 'turn.notification' || (isUserMessage(event) && event.steer !== true)) ended = false;
    else if (event.type === 'conversation.message' && event.role === 'assistant') completed.add(event.messageId || STREAMING_MESSAGE_ID);
    else if (event.type === 'task.completed' || event.type === 'task.failed') ended = true;
    else if (event.type === 'conversation.message.delta') return !ended && !completed.has(event.messageId || STREAMING_MESSAGE_ID);
    return true;
  });
}

// Adds a run's new events to a conversation's existing ones.
export function mergeRunEvents(
  existing: readonly ConversationEvent[],
  incoming: readonly ConversationEvent[],
  prompt: string,
  replaceUserMessage: boolean,
): ConversationEvent[] {
  const text = prompt.trim();
  let base = [...existing];
  let added = [...incoming];
  if (added.some((event) => isUserMessage(event, text))) {
    const start = lastIndexWhere(base, (event) => isUserMessage(event, text));
    if (start >= 0) {
      const attempt = base.slice(start);
      if (attempt.some((event) => event.type === 'task.failed') && !attempt.some((event) => event.type === 'task.completed')) {
        base = base.slice(0, start);
      }
    }
  }
  if (replaceUserMessage && base.some((event) => isUserMessage(event, text))) {
    added = added.filter((event) => !isUserMessage(event, text));
  }
  let insertAt = base.length;
  if (replaceUserMessage && added.some((event) => event.type === 'usage.reported')) {
    const prompted = lastIndexWhere(base, (event) => isUserMessage(event, text) && event.steer !== true);
    const notification = prompted < 0 ? -1 : base.findIndex((event, index) => index > prompted && event.type === 'turn.notification');
    if (notification >= 0) insertAt = notification;
  }
  const before = base.slice(0, insertAt);
  const after = base.slice(insertAt);
  let progress = false;
  for (const event of added) {
    before.push(nameCollaborator(event, before));
    if (event.type === 'subagent.progress') progress = true;
  }
  const merged = [...before, ...after];
  return dropStaleDeltas(progress ? collapseCollaboratorProgress(merged) : merged);
}
