// Translation of one "kiv-harness-event" into conversation events.
import { isObject, type JsonObject } from '../stores/values';
import { t } from '../texts/t';
import { isValidCollaborator } from './collaborators';
import { decodeConversationEvent, type ConversationEvent, type HarnessEvent, type WireEvent } from './conversationEvents';
import { textOf, wireEventsToConversationEvents } from './wireEvents';

// The label of a compacted context is the same in every locale.
export const COMPACTED_LABEL = '整理了前面的对话';
const SKILL_NAME = /^[a-z][a-z0-9-]{0,63}$/;
// The event types that carry a collaborator's record.
export const COLLABORATOR_EVENT_TYPES: readonly string[] = ['subagent.started', 'subagent.progress', 'subagent.completed', 'subagent.failed', 'subagent.stopped'];
const COLLABORATOR_TYPES = new Set(COLLABORATOR_EVENT_TYPES);
export const isCollaboratorEventType = (type: string) => COLLABORATOR_TYPES.has(type);
const STOP_REASON_TEXTS: Record<string, string> = {
  error_max_turns: 'thread.turn.maxTurns',
  error_max_budget_usd: 'thread.turn.maxBudget',
};
// Harness types carried through the wire translation, with their wire names.
const WIRE_TYPES: Record<string, string> = {
  'tool.started': 'tool_call.created',
  'tool.arguments': 'tool_call.completed',
  'tool.completed': 'tool_result.completed',
  request_user_input: 'user_input.requested',
  'turn.completed': 'turn.completed',
  usage: 'response.usage',
  error: 'turn.failed',
};

function nowIso(): string {
  return new Date().toISOString();
}

function nonBlankText(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

function withStopReason(type: string, payload: JsonObject): JsonObject {
  const key = type === 'turn.completed' && typeof payload.stopReason === 'string' ? STOP_REASON_TEXTS[payload.stopReason] : undefined;
  if (key === undefined) return payload;
  const parts = [typeof payload.summary === 'string' ? payload.summary : '', t(key)].filter((part) => part.trim() !== '');
  return { ...payload, summary: parts.join('\n') };
}

function viaWire(wire: WireEvent): ConversationEvent[] {
  return wireEventsToConversationEvents([wire]);
}

function planWire(payload: JsonObject, plan: JsonObject): WireEvent {
  const steps = Array.isArray(plan.steps)
    ? plan.steps.map((step) => (isObject(step) ? { ...step, state: step.status } : step))
    : plan.steps;
  const source = typeof payload.planSource === 'string' ? payload.planSource : 'model';
  return { type: 'plan.updated', payload: { ...plan, source, steps } };
}

export function harnessEventToConversationEvents(event: HarnessEvent): ConversationEvent[] {
  const { type, runId, sessionId, sequence } = event;
  const payload = withStopReason(type, isObject(event.payload) ? event.payload : {});
  const now = nowIso();
  const key = `${sessionId}:${runId ?? ''}:${sequence ?? ''}`;
  const question = type === 'client_tool.request' ? payload.question : type === 'request_user_input' ? payload : undefined;

  if (isObject(question) && question.planApproval !== undefined) {
    return [{
      type: 'user_input.requested',
      request: { id: textOf(payload.requestId), title: textOf(question.title), questions: [], planApproval: question.planApproval },
    }];
  }
  if (type === 'turn.notification') return runId ? [{ type: 'turn.notification', runId, createdAt: now }] : [];
  if (type === 'client_tool.progress') {
    const progress = decodeConversationEvent(payload.event);
    return progress ? [progress] : [];
  }
  if (type === 'plan.updated' && isObject(payload.plan)) return viaWire(planWire(payload, payload.plan));
  if (type === 'client_tool.request' && (payload.phase === 'answer' || payload.phase === 'approval')) {
    const asked = isObject(question) ? question : {};
    return viaWire({ type: 'user_input.requested', payload: { ...asked, requestId: payload.requestId } });
  }
  if (type === 'context.compacted') return [{ type: 'agent.thinking', label: COMPACTED_LABEL, phase: 'compacted' }];
  if (type === 'skill.learning-failed') return [{ type: 'skill.learning-failed' }];
  if (type === 'skill.learned') {
    const skill = isObject(payload.skill) ? payload.skill : {};
    const valid = typeof skill.name === 'string' && SKILL_NAME.test(skill.name) && nonBlankText(skill.displayName) && nonBlankText(skill.summary);
    return valid
      ? [{ type: 'skill.learned', skill: { name: skill.name as string, displayName: skill.displayName as string, summary: skill.summary as string } }]
      : [];
  }
  if (isCollaboratorEventType(type)) {
    return isValidCollaborator(payload) ? [{ type: type as 'subagent.started', subagent: payload, key }] : [];
  }
  if (type === 'turn.check') {
    return runId && typeof payload.summary === 'string' ? [{ type: 'turn.check', runId, summary: payload.summary }] : [];
  }
  if (type === 'assistant.delta') {
    return [{
      type: 'conversation.message.delta', role: 'assistant', delta: textOf(payload.delta), messageId: textOf(payload.messageId),
      createdAt: now, key,
    }];
  }
  if (type === 'assistant.message') {
    return [{ type: 'conversation.message', role: 'assistant', text: textOf(payload.text), messageId: textOf(payload.messageId), createdAt: now }];
  }
  const wireType = WIRE_TYPES[type];
  if (wireType === undefined) return [];
  const wire: WireEvent = { type: wireType, payload, createdAt: now };
  if (runId !== undefined) {
    wire.responseId = runId;
    wire.runId = runId;
  }
  const events = viaWire(wire);
  if (type !== 'tool.started') return events;
  return events.map((item) => (item.type === 'tool.started' ? { ...item, call: { ...item.call, preparing: payload.preparing === true } } : item));
}
