// Translation of server wire events (a stored backend response, and the intermediate form
// of harness events) into conversation events.
import { finiteNumber, isObject, type JsonObject } from '../stores/values';
import { t } from '../texts/t';
import type {
  ConversationEvent,
  PlanStep,
  PlanStepKind,
  PlanStepState,
  PlanStepStatus,
  PlanUpdatedEvent,
  QuestionItem,
  TaskFailure,
  TaskResult,
  TerminalStatus,
  ToolCall,
  ToolCallError,
  ToolCallResult,
  ToolClassification,
  Usage,
  UserInputRequest,
  WireEvent,
} from './conversationEvents';
import { billingModeOf, DEFAULT_PLAN_ID, STREAMING_MESSAGE_ID } from './conversationEvents';
import { isDataUrl, limitedToolOutput, STRIPPED_DATA_URL, stripDataUrls } from './limitedCopy';
import { isProviderCapacityFailure, PROVIDER_CAPACITY_CODE, providerCapacityFailure } from './providerCapacity';
import { envelopeCauseFailure } from './runFailure';
import { readStoryboard } from './storyboardPayload';
import { toolFailureTitleKey } from './toolFailureTitle';
import { toolTitle } from './toolTitle';
import { parseBoundedJson } from '../bridge/boundedDepth';

const EPOCH = '1970-01-01T00:00:00.000Z';
const RECORDED_SUMMARY = 'Tool result recorded.';
const MAX_TEXT_STEPS = 8;
const TERMINAL_TYPES = new Set(['response.failed', 'turn.completed', 'turn.failed', 'turn.aborted']);
const STREAMED_TYPES = new Set(['thinking.delta', 'thinking.completed', 'message.delta']);
const TERMINAL_STATUSES = new Set<TerminalStatus>(['completed', 'partial', 'waiting_user', 'failed', 'cancelled', 'interrupted']);
const CLASSIFICATIONS = new Set<ToolClassification>(['recoverable', 'fatal', 'unknown_outcome']);
const USAGE_NUMBERS = [
  'inputTokens', 'cachedInputTokens', 'cacheCreationInputTokens', 'outputTokens', 'reasoningTokens',
  'credits', 'chargedCredits', 'balance',
] as const;

// Counts delta keys made without a sequence, page-wide, so that no two collide.
let localKeyCounter = 0;

export function trimmedText(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  return trimmed === '' ? undefined : trimmed;
}

export function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  return value === undefined || value === null ? '' : String(value);
}

function firstText(...values: unknown[]): string | undefined {
  for (const value of values) {
    const text = trimmedText(value);
    if (text !== undefined) return text;
  }
  return undefined;
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

// Generated title of a tool for the thread: "Kiv tool" for an empty name.
export function threadToolTitle(name: string): string {
  return toolTitle(name, 'Kiv tool');
}

export function normaliseWireEvent(value: unknown): WireEvent | undefined {
  if (!isObject(value)) return undefined;
  const base: JsonObject = isObject(value.payload) ? value.payload : isObject(value.data) ? value.data : {};
  const payload: JsonObject = isObject(base.data) ? { ...base, ...base.data } : { ...base };
  const type = firstText(value.type, value.event, value.eventType, payload.event);
  if (type === undefined) return undefined;
  const event: WireEvent = { type, payload, data: value.data };
  for (const key of ['id', 'responseId', 'runId', 'conversationId', 'createdAt'] as const) {
    const text = firstText(value[key], payload[key]);
    if (text !== undefined) event[key] = text;
  }
  const sequence = finiteNumber(value.sequence) ?? finiteNumber(payload.sequence);
  if (sequence !== undefined) event.sequence = sequence;
  return event;
}

function normaliseStepState(value: unknown): PlanStepState {
  const state = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (['completed', 'complete', 'done'].includes(state)) return 'completed';
  if (state === 'failed' || state === 'error') return 'failed';
  if (state === 'paused') return 'paused';
  if (state === 'skipped' || state === 'skip') return 'skipped';
  if (['in_progress', 'in-progress', 'running', 'active'].includes(state)) return 'in_progress';
  return 'pending';
}

export function stepStatusOf(state: PlanStepState): PlanStepStatus {
  if (state === 'completed') return 'done';
  if (state === 'in_progress') return 'running';
  if (state === 'failed') return 'failed';
  return 'todo';
}

function stepKind(value: unknown): PlanStepKind {
  return value === 'edit' || value === 'verify' || value === 'deliver' ? value : 'read';
}

function stepsFromItems(items: unknown): PlanStep[] {
  if (!Array.isArray(items)) return [];
  const steps: PlanStep[] = [];
  items.forEach((item, index) => {
    if (!isObject(item)) return;
    const label = firstText(item.step, item.label, item.title, item.description);
    if (label === undefined) return;
    const state = normaliseStepState(item.state ?? item.status);
    const step: PlanStep = {
      id: trimmedText(item.id) ?? `plan-step-${index + 1}`,
      label,
      state,
      status: stepStatusOf(state),
      kind: stepKind(item.kind),
    };
    if (typeof item.title === 'string') step.title = item.title;
    if (typeof item.note === 'string') step.note = item.note;
    steps.push(step);
  });
  return steps;
}

function stepsFromText(text: string | undefined): PlanStep[] {
  if (text === undefined) return [];
  const labels = text
    .split(/[\r\n;,]+/)
    .map((piece) => piece.replace(/^[-*\d.\s]+/, '').trim())
    .filter((piece) => piece !== '')
    .slice(0, MAX_TEXT_STEPS);
  return labels.map((label, index) => ({
    id: `plan-step-${index + 1}`,
    label,
    state: index === 0 ? 'in_progress' : 'pending',
    status: index === 0 ? 'running' : 'todo',
    kind: 'read',
  }));
}

function planEvent(payload: JsonObject): PlanUpdatedEvent | undefined {
  let steps = stepsFromItems(payload.steps);
  if (steps.length === 0) steps = stepsFromText(firstText(payload.explanation, payload.plan, payload.text, payload.summary));
  if (steps.length === 0) return undefined;
  const event: PlanUpdatedEvent = {
    type: 'plan.updated',
    planId: firstText(payload.planId, payload.id) ?? DEFAULT_PLAN_ID,
    title: firstText(payload.title) ?? t('thread.plan.title'),
    steps,
  };
  if (payload.source === 'model' || payload.source === 'evidence' || payload.source === 'loop') event.source = payload.source;
  const status = [payload.status, payload.planStatus].find((value) => value === 'active' || value === 'completed' || value === 'failed');
  if (status !== undefined) event.planStatus = status as PlanUpdatedEvent['planStatus'];
  return event;
}

function toolArguments(value: unknown): unknown {
  if (isObject(value)) return Object.keys(value).length > 0 ? value : undefined;
  const text = trimmedText(value);
  if (text === undefined) return undefined;
  try {
    const parsed = parseBoundedJson(text);
    if (isObject(parsed) && Object.keys(parsed).length > 0) return parsed;
  } catch {
    // not JSON: the text itself is kept
  }
  return text;
}

function callIdOf(payload: JsonObject): string | undefined {
  return firstText(payload.toolCallId, payload.id, payload.callId);
}

function toolStarted(wire: WireEvent, createdAt: string): ConversationEvent {
  const { payload } = wire;
  const name = firstText(payload.toolName, payload.name) ?? 'server_tool';
  const given = trimmedText(payload.displayName);
  const call: ToolCall = {
    id: callIdOf(payload) ?? `tool-${wire.sequence ?? 'unknown'}`,
    name,
    displayName: given !== undefined && given !== name ? given : threadToolTitle(name),
    startedAt: createdAt,
  };
  if (typeof payload.target === 'string') call.target = payload.target;
  const args = toolArguments(payload.arguments);
  if (args !== undefined) call.arguments = args;
  return { type: 'tool.started', call };
}

function errorObject(value: unknown): JsonObject {
  return isObject(value) ? value : {};
}

function toolResult(wire: WireEvent, createdAt: string): ConversationEvent | undefined {
  const { payload } = wire;
  const callId = firstText(payload.toolCallId, payload.callId, payload.id);
  if (callId === undefined) return undefined;
  const output = isObject(payload.output) ? payload.output : isObject(payload.result) ? payload.result : undefined;
  const envelope = output && typeof output.ok === 'boolean' ? output : undefined;
  const execution = errorObject(envelope?.execution);
  // The harness passes the tool's envelope through unchanged, so its evidence (a verified
  // readback, for one) is read there when the payload carries none of its own.
  const evidence = payload.evidence ?? envelope?.evidence;
  if (payload.status === 'failed' || envelope?.ok === false) {
    const envelopeError = errorObject(envelope?.error);
    const payloadError = errorObject(payload.error);
    const source = Object.keys(envelopeError).length > 0 ? envelopeError : payloadError;
    const error: JsonObject = {
      title: t(toolFailureTitleKey(source.code)),
      message:
        firstText(envelopeError.message, payloadError.message, payload.message, payload.resultSummary) ?? t('thread.tool.failedMessage'),
    };
    for (const key of ['hint', 'code', 'classification', 'details']) if (source[key] !== undefined) error[key] = source[key];
    if (envelope) {
      error.envelope = limitedToolOutput(envelope);
      error.output = limitedToolOutput(envelope.data);
    }
    if (execution.outcome !== undefined) error.outcome = execution.outcome;
    if (execution.durationMs !== undefined) error.durationMs = execution.durationMs;
    if (evidence !== undefined) error.evidence = evidence;
    error.completedAt = createdAt;
    return { type: 'tool.failed', callId, error: error as ToolCallError };
  }
  const given = firstText(payload.summary, payload.resultSummary);
  const outputName = trimmedText(output?.toolName);
  const summary =
    (given !== undefined && given !== RECORDED_SUMMARY ? given : undefined) ??
    firstText(output?.summary) ??
    (outputName !== undefined ? `${threadToolTitle(outputName)} completed.` : undefined) ??
    given ??
    'Tool completed.';
  const details = Array.isArray(payload.details)
    ? payload.details.map((line) => (isDataUrl(line) ? STRIPPED_DATA_URL : textOf(line)))
    : output !== undefined
      ? [JSON.stringify(stripDataUrls(output, Infinity))]
      : [];
  const result: JsonObject = { summary, details };
  const data = output ? ('data' in output ? output.data : undefined) : undefined;
  if (data !== undefined) result.output = limitedToolOutput(data);
  if (evidence !== undefined) result.evidence = evidence;
  const durationMs = finiteNumber(payload.durationMs) ?? finiteNumber(execution.durationMs);
  if (durationMs !== undefined) result.durationMs = durationMs;
  if (payload.deprecatedAlias !== undefined) result.deprecatedAlias = payload.deprecatedAlias;
  if (payload.replayed === true) result.replayed = true;
  result.completedAt = createdAt;
  return { type: 'tool.completed', callId, result: result as ToolCallResult };
}

function usageEvent(wire: WireEvent, key: string): ConversationEvent | undefined {
  const { payload } = wire;
  if (payload.scope !== 'call' && payload.scope !== 'turn') return undefined;
  const usage: Usage = { scope: payload.scope };
  if (isObject(payload.studio)) usage.studio = payload.studio;
  if (typeof payload.model === 'string') usage.model = payload.model;
  for (const name of USAGE_NUMBERS) {
    const number = finiteNumber(payload[name]);
    if (number !== undefined) usage[name] = number;
  }
  const billingMode = billingModeOf(payload.billingMode);
  if (billingMode !== undefined) usage.billingMode = billingMode;
  const responseId = firstText(payload.responseId) ?? wire.responseId;
  if (responseId !== undefined) usage.responseId = responseId;
  return { type: 'usage.reported', usage, key };
}

function questionItems(items: unknown[]): QuestionItem[] {
  const kept: QuestionItem[] = [];
  items.forEach((item, index) => {
    if (!isObject(item)) return;
    const question = trimmedText(item.question);
    const header = trimmedText(item.header);
    if (question === undefined && header === undefined) return;
    const entry: QuestionItem = { id: trimmedText(item.id) ?? String(index + 1) };
    if (question !== undefined) entry.question = item.question as string;
    if (header !== undefined) entry.header = item.header as string;
    if (Array.isArray(item.options)) {
      entry.options = item.options
        .filter((option): option is JsonObject => isObject(option) && trimmedText(option.label) !== undefined)
        .map((option) => {
          const kept: { label: string; description?: string } = { label: option.label as string };
          if (typeof option.description === 'string') kept.description = option.description;
          return kept;
        });
    }
    kept.push(entry);
  });
  return kept;
}

function userInputEvent(wire: WireEvent): ConversationEvent {
  const { payload } = wire;
  const listed = Array.isArray(payload.questions) ? payload.questions : [];
  const questions = listed
    .map((item) => (typeof item === 'string' ? item : isObject(item) ? firstText(item.question, item.header, item.id) : undefined))
    .filter((item): item is string => item !== undefined && item.trim() !== '');
  const request: UserInputRequest = {
    id: firstText(payload.requestId, payload.toolCallId) ?? `user-input-${wire.sequence ?? 'unknown'}`,
    title: firstText(payload.title) ?? t('thread.userInput.defaultTitle'),
    questions: questions.length > 0 ? questions : [t('thread.userInput.defaultQuestion')],
  };
  if (Array.isArray(payload.images)) request.images = texts(payload.images);
  const items = questionItems(listed);
  if (items.length > 0) request.questionItems = items;
  const storyboard = readStoryboard(payload.storyboard);
  if (storyboard) request.storyboard = storyboard;
  if (payload.planApproval !== undefined) request.planApproval = payload.planApproval;
  return { type: 'user_input.requested', request };
}

interface FailureFacts {
  code?: string;
  httpStatus?: number;
  classification?: ToolClassification;
  credits?: { balance?: number; minimumRequired?: number };
}

function failureFacts(payload: JsonObject): FailureFacts {
  const error = errorObject(payload.error);
  const facts: FailureFacts = {};
  const code = firstText(error.code, payload.code);
  if (code !== undefined) facts.code = code;
  const status = [error.status, payload.httpStatus, payload.statusCode, payload.status].map(finiteNumber).find((value) => value !== undefined);
  if (status !== undefined) facts.httpStatus = status;
  if (CLASSIFICATIONS.has(error.classification as ToolClassification)) facts.classification = error.classification as ToolClassification;
  if (code === 'insufficient_credits') {
    const details = isObject(error.details) ? error.details : errorObject(payload.details);
    facts.credits = {};
    const balance = finiteNumber(details.balance);
    const minimum = finiteNumber(details.minimumRequired);
    if (balance !== undefined) facts.credits.balance = balance;
    if (minimum !== undefined) facts.credits.minimumRequired = minimum;
  }
  return facts;
}

function detailLines(wire: WireEvent, capacity: boolean): string[] {
  const { payload } = wire;
  const lines: string[] = [];
  const add = (label: string, value: unknown) => {
    if (value !== undefined && value !== null && value !== '') lines.push(`${label}: ${value}`);
  };
  add('responseId', wire.responseId);
  add('runId', wire.runId);
  add('conversationId', wire.conversationId);
  add('sequence', wire.sequence);
  add('code', trimmedText(payload.code));
  add('status', trimmedText(payload.status));
  add('provider', trimmedText(payload.provider));
  add('model', trimmedText(payload.model));
  if (!capacity) {
    add('reason', trimmedText(payload.reason));
    if (isObject(payload.error)) lines.push(`error: ${JSON.stringify(payload.error)}`);
  }
  return lines;
}

function failureMessage(payload: JsonObject): string {
  return (
    firstText(payload.message, errorObject(payload.error).message, payload.error, payload.reason) ?? 'Kiv-Server response failed.'
  );
}

function failureEvent(wire: WireEvent, createdAt: string): ConversationEvent | undefined {
  const { payload } = wire;
  const facts = failureFacts(payload);
  const ids: Partial<TaskFailure> = {};
  if (wire.responseId !== undefined) ids.responseId = wire.responseId;
  if (wire.runId !== undefined) ids.runId = wire.runId;
  if (wire.conversationId !== undefined) ids.conversationId = wire.conversationId;
  if (wire.type === 'response.cancelled') {
    const reason = trimmedText(payload.reason);
    if (reason === undefined || reason === 'client_cancelled') return undefined;
    return {
      type: 'task.failed',
      error: {
        title: t('thread.failure.cancelledTitle'), message: reason, recoveryActions: ['Retry'],
        details: detailLines(wire, false), ...ids, kind: 'cancelled', code: reason, completedAt: createdAt,
      },
    };
  }
  const aborted = wire.type === 'turn.aborted';
  const capacity = !aborted && isProviderCapacityFailure(facts.code, facts.httpStatus);
  const capacityTexts = capacity ? providerCapacityFailure() : undefined;
  const fallbackTitle = aborted
    ? t('thread.failure.cancelledTitle')
    : wire.type === 'response.failed' ? t('thread.failure.responseFailed') : t('thread.failure.failedTitle');
  const error: TaskFailure = {
    title: capacityTexts?.title ?? fallbackTitle,
    message: capacityTexts?.message ?? failureMessage(payload),
    recoveryActions: wire.type === 'response.failed' ? ['Retry', 'Open Settings'] : ['Retry'],
    details: detailLines(wire, capacity),
    ...ids,
    kind: aborted ? 'cancelled' : 'failed',
    ...facts,
    completedAt: createdAt,
  };
  if (capacity) error.code = PROVIDER_CAPACITY_CODE;
  // A harness step that failed on a Kiv-Server call (the billing registration, a model
  // call) names the server's envelope: the failure then reads as that cause (server
  // unavailable, sign-in, credits) instead of the step's own words; its details keep them.
  const cause = aborted || capacity ? undefined : envelopeCauseFailure(payload.backendError);
  if (cause) {
    const { title, message, recoveryActions, code, httpStatus, credits } = cause;
    Object.assign(error, { title, message, recoveryActions });
    if (code !== undefined) error.code = code;
    if (httpStatus !== undefined) error.httpStatus = httpStatus;
    if (credits !== undefined) error.credits = credits;
  }
  return { type: 'task.failed', error };
}

function verificationCount(value: unknown): number {
  const number = finiteNumber(value);
  return number === undefined ? 0 : Math.max(0, Math.floor(number));
}

function turnCompleted(wire: WireEvent, createdAt: string): ConversationEvent {
  const { payload } = wire;
  const followUps = texts(Array.isArray(payload.suggested_next_questions) ? payload.suggested_next_questions : payload.suggestions);
  const turnIncomplete = payload.turnIncomplete === true;
  const terminalStatus: TerminalStatus = TERMINAL_STATUSES.has(payload.terminalStatus as TerminalStatus)
    ? (payload.terminalStatus as TerminalStatus)
    : turnIncomplete ? 'partial' : 'completed';
  const result: TaskResult = {
    title: t('thread.turn.done'),
    summary: firstText(payload.summary, payload.outputText) ?? t('thread.turn.done'),
    affectedItems: [],
    stats: [],
    followUps,
    kind: 'turn',
    terminalStatus,
    canContinue: payload.canContinue === true || terminalStatus === 'partial',
    completedAt: createdAt,
  };
  const runId = wire.runId ?? wire.responseId;
  if (runId !== undefined) result.runId = runId;
  if (payload.taskStatus === 'complete' || payload.taskStatus === 'partial' || payload.taskStatus === 'needs_check') {
    result.taskStatus = payload.taskStatus;
  }
  if (isObject(payload.verification)) {
    result.verification = {
      verified: verificationCount(payload.verification.verified),
      unverified: verificationCount(payload.verification.unverified),
      failed: verificationCount(payload.verification.failed),
    };
  }
  if (turnIncomplete) result.turnIncomplete = true;
  const remaining = texts(payload.remainingPlanSteps);
  if (remaining.length > 0) result.remainingPlanSteps = remaining;
  return { type: 'task.completed', result };
}

interface WalkState {
  streamedText: string;
  completedIds: Set<string>;
  terminal: boolean;
}

function deltaKey(wire: WireEvent, createdAt: string): string {
  const owner = wire.responseId ?? wire.runId;
  if (wire.sequence !== undefined) return `${owner ?? 'local'}:${wire.sequence}`;
  localKeyCounter += 1;
  return `${owner ?? 'local'}:local-${createdAt}-${localKeyCounter}`;
}

function translateOne(wire: WireEvent, walk: WalkState): ConversationEvent[] {
  const { payload } = wire;
  const createdAt = wire.createdAt ?? EPOCH;
  switch (wire.type) {
    case 'response.in_progress':
      return [{ type: 'agent.thinking', label: t('thread.status.generating'), phase: 'generating' }];
    case 'turn.started':
      return [{ type: 'agent.thinking', label: t('thread.status.executing'), phase: 'executing' }];
    case 'thinking.delta': {
      const delta = textOf(payload.delta);
      return delta === '' ? [] : [{ type: 'agent.reasoning.delta', delta, createdAt, key: deltaKey(wire, createdAt) }];
    }
    case 'thinking.completed':
      return [{ type: 'agent.reasoning.completed', text: textOf(payload.text), createdAt, key: deltaKey(wire, createdAt) }];
    case 'message.delta': {
      const messageId = firstText(payload.messageId) ?? wire.responseId ?? wire.runId ?? STREAMING_MESSAGE_ID;
      if (walk.completedIds.has(messageId)) return [];
      const delta = textOf(payload.delta);
      walk.streamedText += delta;
      if (delta === '') return [];
      return [{ type: 'conversation.message.delta', role: 'assistant', delta, messageId, createdAt, key: deltaKey(wire, createdAt) }];
    }
    case 'message.completed': {
      const messageId = firstText(payload.messageId) ?? wire.responseId ?? wire.runId ?? STREAMING_MESSAGE_ID;
      const text = typeof payload.text === 'string' ? payload.text : walk.streamedText;
      walk.streamedText = '';
      walk.completedIds.add(messageId);
      return text === '' ? [] : [{ type: 'conversation.message', role: 'assistant', text, messageId, createdAt }];
    }
    case 'plan.created':
    case 'plan.updated': {
      const plan = planEvent(payload);
      return plan ? [plan] : [];
    }
    case 'tool_call.created':
      return [toolStarted(wire, createdAt)];
    case 'tool_call.arguments.delta': {
      const delta = textOf(payload.delta);
      const callId = firstText(payload.toolCallId, payload.callId);
      return delta === '' || callId === undefined ? [] : [{ type: 'tool.arguments.delta', callId, delta, key: deltaKey(wire, createdAt) }];
    }
    case 'tool_call.completed': {
      const callId = callIdOf(payload);
      const args = toolArguments(payload.arguments);
      return callId === undefined || args === undefined ? [] : [{ type: 'tool.arguments', callId, arguments: args }];
    }
    case 'tool_result.completed': {
      const event = toolResult(wire, createdAt);
      return event ? [event] : [];
    }
    case 'response.requires_action': {
      const callIds = texts(payload.pendingToolCallIds);
      return callIds.length === 0 ? [] : [{ type: 'tool.awaiting', callIds, key: deltaKey(wire, createdAt) }];
    }
    case 'response.usage': {
      const event = usageEvent(wire, deltaKey(wire, createdAt));
      return event ? [event] : [];
    }
    case 'user_input.requested':
      return [userInputEvent(wire)];
    case 'response.failed':
    case 'response.cancelled':
    case 'turn.failed':
    case 'turn.aborted': {
      const event = failureEvent(wire, createdAt);
      return event ? [event] : [];
    }
    case 'turn.completed':
      return [turnCompleted(wire, createdAt)];
    default:
      return [];
  }
}

export function wireEventsToConversationEvents(wires: readonly WireEvent[]): ConversationEvent[] {
  const walk: WalkState = { streamedText: '', completedIds: new Set(), terminal: false };
  const events: ConversationEvent[] = [];
  for (const wire of wires) {
    if (walk.terminal && STREAMED_TYPES.has(wire.type)) continue;
    const translated = translateOne(wire, walk);
    events.push(...translated);
    if (TERMINAL_TYPES.has(wire.type) || (wire.type === 'response.cancelled' && translated.length > 0)) walk.terminal = true;
  }
  return events;
}

export function serverEventsToConversationEvents(values: readonly unknown[]): ConversationEvent[] {
  const wires = values.map(normaliseWireEvent).filter((wire): wire is WireEvent => wire !== undefined);
  return wireEventsToConversationEvents(wires);
}
