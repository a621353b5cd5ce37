// Folding conversation events into the turn state: what the thread shows of a turn,
// however late, repeated or out of order its events arrive.
import { t } from '../texts/t';
import { collapseCollaboratorProgress, nameCollaborator, reorderCollaboratorProgress } from './collaborators';
import {
  DEFAULT_PLAN_ID,
  emptyTurnState,
  INACTIVITY_TIMEOUT_CODE,
  INTERRUPTED_TOOL_CODE,
  isCollaboratorEvent,
  STREAMING_MESSAGE_ID,
  type Collaborator,
  type CollaboratorEvent,
  type ConversationEvent,
  type MessageEvent,
  type PlanStepState,
  type PlanUpdatedEvent,
  type Reasoning,
  type TaskResult,
  type ToolCallRecord,
  type TurnState,
} from './conversationEvents';

const STATE_RANK: Record<PlanStepState, number> = {
  pending: 0, in_progress: 1, paused: 1, failed: 1, skipped: 2, completed: 3,
};

export function lastIndexWhere<T>(items: readonly T[], test: (item: T) => boolean): number {
  for (let index = items.length - 1; index >= 0; index -= 1) if (test(items[index])) return index;
  return -1;
}

function closeReasoning(reasoning: Reasoning | undefined, at: string | undefined): Reasoning | undefined {
  if (!reasoning?.streaming) return reasoning;
  return { ...reasoning, streaming: false, completedAt: at };
}

function appended(state: TurnState, event: ConversationEvent): TurnState {
  return { ...state, events: [...state.events, event] };
}

function finishPlan(plan: PlanUpdatedEvent | undefined, complete: boolean): PlanUpdatedEvent | undefined {
  if (!plan) return plan;
  if (complete) {
    return { ...plan, planStatus: 'completed', steps: plan.steps.map((step) => ({ ...step, state: 'completed', status: 'done' })) };
  }
  return {
    ...plan,
    steps: plan.steps.map((step) => (step.state === 'in_progress' ? { ...step, state: 'paused', status: 'todo' } : step)),
  };
}

function interruptTools(tools: ToolCallRecord[], hint: string | undefined): ToolCallRecord[] {
  return tools.map((record) => {
    if (record.status !== 'running') return record;
    const interrupted: ToolCallRecord = {
      ...record,
      status: 'failed',
      awaiting: false,
      error: {
        title: t('thread.tool.interruptedTitle'),
        code: INTERRUPTED_TOOL_CODE,
        message: t('thread.tool.interruptedMessage'),
        hint,
        classification: 'unknown_outcome',
      },
    };
    delete interrupted['tool.progress'];
    return interrupted;
  });
}

function interruptCollaborators(subagents: Collaborator[], endedAt: string | undefined): Collaborator[] {
  return subagents.map((record) => {
    if (record.status !== 'running' || record.background === true) return record;
    const interrupted: Collaborator = {
      ...record,
      status: 'failed',
      summary: t('thread.subagent.interrupted'),
      steps: record.steps.map((step) => (step.status === 'running' ? { ...step, status: 'failed' } : step)),
    };
    const end = endedAt === undefined ? Number.NaN : Date.parse(endedAt);
    if (!Number.isNaN(end)) {
      interrupted.completedAt = endedAt;
      interrupted.durationMs = Math.max(0, end - Date.parse(record.startedAt));
    }
    return interrupted;
  });
}

export function isCompleteResult(result: TaskResult): boolean {
  return (
    (result.terminalStatus === undefined || result.terminalStatus === 'completed') &&
    (result.taskStatus === undefined || result.taskStatus === 'complete') &&
    result.turnIncomplete !== true && result.canContinue !== true
  );
}

function endTurn(state: TurnState, completedAt: string | undefined, completePlan: boolean, hint: string | undefined): TurnState {
  const ended: TurnState = {
    ...state,
    reasoning: closeReasoning(state.reasoning, completedAt),
    plan: finishPlan(state.plan, completePlan),
    tools: interruptTools(state.tools, hint),
    subagents: interruptCollaborators(state.subagents, completedAt),
    runTerminal: true,
  };
  delete ended.thinkingLabel;
  delete ended.thinkingPhase;
  delete ended.pendingUserInput;
  delete ended.streamingAssistantMessage;
  return ended;
}

function reduceMessage(state: TurnState, event: MessageEvent): TurnState {
  const completed = state.completedAssistantMessageIds;
  if (event.role === 'assistant' && event.messageId && completed.includes(event.messageId)) {
    const id = event.messageId;
    const last = lastIndexWhere(
      state.events,
      (item) => item.type === 'conversation.message' && item.role === 'assistant' && item.messageId === id,
    );
    const events = state.events.map((item, index) => (index === last ? { ...item, text: event.text } : item));
    const messages = state.messages.map((message) =>
      message.role === 'assistant' && message.messageId === id ? { ...message, text: event.text } : message,
    );
    const replaced: TurnState = { ...state, events: events as ConversationEvent[], messages };
    delete replaced.streamingAssistantMessage;
    return replaced;
  }
  let next = appended(state, event);
  if (event.role === 'assistant') {
    if (event.messageId) {
      next.completedAssistantMessageIds = [...completed.filter((id) => id !== event.messageId), event.messageId];
    }
    delete next.streamingAssistantMessage;
    next.reasoning = closeReasoning(next.reasoning, event.createdAt);
  } else if (event.steer !== true) {
    next = { ...next, usageReports: [], subagents: [], runTerminal: false };
    for (const key of ['thinkingLabel', 'thinkingPhase', 'reasoning', 'pendingUserInput', 'plan', 'taskResult', 'taskFailure', 'streamingAssistantMessage'] as const) {
      delete next[key];
    }
  }
  const position = next.messages.length;
  next.messages = [...next.messages, { ...event, id: `${event.createdAt}-${event.role}-${position}` }];
  return next;
}

function reduceCollaborator(state: TurnState, event: CollaboratorEvent): TurnState {
  if (state.runTerminal) return state;
  const progress = event.type === 'subagent.progress';
  const events = progress ? collapseCollaboratorProgress([...state.events, event]) : [...state.events, event];
  const next: TurnState = { ...state, events };
  const record = event.subagent;
  const known = state.subagents.find((item) => item.id === record.id);
  if (known && known.status !== 'running') {
    const lastOwnIndex = lastIndexWhere(
      state.events,
      (item) => isCollaboratorEvent(item) && item.type !== 'subagent.progress' && item.subagent.id === record.id,
    );
    const lastOwn = state.events[lastOwnIndex];
    const stoppedRightAfterStart = progress && known.status === 'stopped' && lastOwn?.type === 'subagent.started';
    const runsAgain = record.resumed === true && record.status === 'running';
    if (!stoppedRightAfterStart && !runsAgain) return next;
  }
  next.reasoning = closeReasoning(next.reasoning, record.startedAt);
  next.subagents = known
    ? state.subagents.map((item) => (item.id === record.id ? record : item))
    : [...state.subagents, record];
  return next;
}

function movesPlanBack(current: PlanUpdatedEvent | undefined, update: PlanUpdatedEvent): boolean {
  if (!current || (current.planId || DEFAULT_PLAN_ID) !== (update.planId || DEFAULT_PLAN_ID)) return false;
  return update.steps.some((step) => {
    const before = current.steps.find((item) => item.id === step.id);
    return before !== undefined && STATE_RANK[step.state] < STATE_RANK[before.state];
  });
}

function updateTool(state: TurnState, callId: string, change: (record: ToolCallRecord) => ToolCallRecord): ToolCallRecord[] {
  return state.tools.map((record) => (record.call.id === callId ? change(record) : record));
}

function reduceTool(state: TurnState, event: ConversationEvent): TurnState {
  const next = appended(state, event);
  switch (event.type) {
    case 'tool.started': {
      const old = state.tools.find((record) => record.call.id === event.call.id);
      const call = { ...old?.call, ...event.call };
      if (event.call.arguments === undefined && old?.call.arguments !== undefined) call.arguments = old.call.arguments;
      next.tools = [...state.tools.filter((record) => record !== old), { ...old, call, status: 'running' }];
      next.reasoning = closeReasoning(state.reasoning, event.call.startedAt);
      return next;
    }
    case 'tool.arguments.delta':
      next.tools = updateTool(state, event.callId, (record) => ({ ...record, argumentsText: (record.argumentsText ?? '') + event.delta }));
      return next;
    case 'tool.arguments':
      next.tools = updateTool(state, event.callId, (record) => ({ ...record, call: { ...record.call, arguments: event.arguments, preparing: false } }));
      return next;
    case 'tool.awaiting':
      next.tools = state.tools.map((record) =>
        event.callIds.includes(record.call.id) && record.status === 'running' ? { ...record, awaiting: true } : record,
      );
      return next;
    case 'tool.progress':
      next.tools = updateTool(state, event.callId, (record) => ({
        ...record,
        'tool.progress': { progress: event.progress, etaSeconds: event.etaSeconds, phase: event.phase, meta: event.meta },
      }));
      return next;
    case 'tool.completed':
      next.tools = updateTool(state, event.callId, (record) => {
        const done: ToolCallRecord = { ...record, status: 'completed', awaiting: false, result: event.result };
        delete done['tool.progress'];
        return done;
      });
      return next;
    case 'tool.failed':
      next.tools = updateTool(state, event.callId, (record) => ({ ...record, status: 'failed', awaiting: false, error: event.error }));
      return next;
    default:
      return next;
  }
}

function hasCompletedRun(events: readonly ConversationEvent[], runId: string): boolean {
  return events.some((item) => item.type === 'task.completed' && item.result.runId === runId);
}

export function reduceConversationEvent(state: TurnState, incoming: ConversationEvent): TurnState {
  if (
    incoming.type === 'task.failed' && incoming.error.code === INACTIVITY_TIMEOUT_CODE && incoming.error.runId &&
    hasCompletedRun(state.events, incoming.error.runId)
  ) {
    return state;
  }
  const event = nameCollaborator(incoming, state.events);
  switch (event.type) {
    case 'turn.notification':
      return {
        ...emptyTurnState(),
        events: [...state.events, event],
        messages: state.messages,
        completedAssistantMessageIds: state.completedAssistantMessageIds,
      };
    case 'conversation.message':
      return reduceMessage(state, event);
    case 'conversation.message.delta': {
      if (state.runTerminal) return state;
      const id = event.messageId || STREAMING_MESSAGE_ID;
      const streaming = state.streamingAssistantMessage;
      if (state.completedAssistantMessageIds.includes(id)) {
        if (streaming?.id !== id) return state;
        const cleared = { ...state };
        delete cleared.streamingAssistantMessage;
        return cleared;
      }
      const same = streaming?.id === id ? streaming : undefined;
      const next = appended(state, event);
      next.streamingAssistantMessage = {
        type: 'conversation.message',
        role: 'assistant',
        text: (same?.text ?? '') + event.delta,
        createdAt: same?.createdAt ?? event.createdAt,
        id,
      };
      delete next.thinkingLabel;
      next.reasoning = closeReasoning(state.reasoning, event.createdAt);
      return next;
    }
    case 'agent.thinking':
      return { ...appended(state, event), thinkingLabel: event.label, thinkingPhase: event.phase };
    case 'agent.reasoning.delta': {
      if (state.runTerminal) return state;
      const streaming = state.reasoning?.streaming ? state.reasoning : undefined;
      return {
        ...appended(state, event),
        reasoning: { text: (streaming?.text ?? '') + event.delta, startedAt: streaming?.startedAt ?? event.createdAt, streaming: true },
      };
    }
    case 'agent.reasoning.completed': {
      const streamingText = state.reasoning?.streaming ? state.reasoning.text : undefined;
      return {
        ...appended(state, event),
        reasoning: {
          text: event.text || streamingText || '',
          startedAt: state.reasoning?.startedAt,
          completedAt: event.createdAt,
          streaming: false,
        },
      };
    }
    case 'context.snapshot':
      return { ...appended(state, event), context: event };
    case 'task.understanding':
      return { ...appended(state, event), understanding: event };
    case 'subagent.started':
    case 'subagent.progress':
    case 'subagent.completed':
    case 'subagent.failed':
    case 'subagent.stopped':
      return reduceCollaborator(state, event);
    case 'plan.updated':
      if (state.runTerminal || (event.source === 'evidence' && movesPlanBack(state.plan, event))) return appended(state, event);
      return { ...appended(state, event), plan: event };
    case 'tool.started':
    case 'tool.arguments.delta':
    case 'tool.arguments':
    case 'tool.awaiting':
    case 'tool.progress':
    case 'tool.completed':
    case 'tool.failed':
      return reduceTool(state, event);
    case 'usage.reported':
      return { ...appended(state, event), usageReports: [...state.usageReports, event.usage] };
    case 'user_input.requested': {
      const next = appended(state, event);
      delete next.thinkingLabel;
      if (event.request.storyboard) delete next.pendingUserInput;
      else next.pendingUserInput = event.request;
      return next;
    }
    case 'user_input.resolved': {
      const next = appended(state, event);
      // An answer recorded after the next question arrived leaves that question open.
      if (next.pendingUserInput?.id === event.requestId) delete next.pendingUserInput;
      return next;
    }
    case 'turn.check': {
      const next = appended(state, event);
      if (state.taskResult && state.taskResult.runId === event.runId) next.taskResult = { ...state.taskResult, check: event.summary };
      return next;
    }
    case 'task.completed': {
      const next = endTurn(appended(state, event), event.result.completedAt, isCompleteResult(event.result), undefined);
      next.taskResult = event.result;
      delete next.taskFailure;
      return next;
    }
    case 'task.failed': {
      const next = endTurn(appended(state, event), event.error.completedAt, false, event.error.message);
      next.taskFailure = event.error;
      delete next.taskResult;
      return next;
    }
    default:
      return appended(state, event);
  }
}

export function buildTurnState(events: readonly ConversationEvent[]): TurnState {
  return reorderCollaboratorProgress(events).reduce(reduceConversationEvent, emptyTurnState());
}
