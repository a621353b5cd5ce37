// Cutting a conversation into turns and each turn into the blocks the thread draws:
// reasoning, tool groups, messages, questions, collaborators and event cards.
import { reorderCollaboratorProgress } from '../engine/collaborators';
import {
  isCollaboratorEvent,
  type Collaborator,
  type ConversationEvent,
  type MessageEvent,
  type PlanUpdatedEvent,
  type StreamingMessage,
  type TaskFailure,
  type TaskResult,
  type ToolCallRecord,
  type TurnState,
  type UserInputRequest,
} from '../engine/conversationEvents';
import { buildTurnState } from '../engine/turnState';
import type { ReasoningTraceValue } from './ReasoningTrace';
import { bareToolName } from './toolNames';
import { dataOrSelf, isRecord } from './toolCallRecord';
import { toolIdentityKey } from './toolIdentity';
import { summarizeUsage, type TurnUsageSummary } from './usageSummary';

export type ThreadBlock =
  | { kind: 'reasoning'; key: string; trace: ReasoningTraceValue }
  | { kind: 'tools'; key: string; tools: ToolCallRecord[] }
  | { kind: 'subagent'; key: string; agent: Collaborator }
  | { kind: 'memory'; key: string; action: 'append' | 'replace' | 'delete'; scope: 'account' | 'project'; text: string }
  | { kind: 'message'; key: string; event: MessageEvent; final: boolean }
  | { kind: 'plan'; key: string; plan: PlanUpdatedEvent; tools: ToolCallRecord[] }
  | {
      kind: 'user_input';
      key: string;
      request: UserInputRequest;
      pending: boolean;
      answer?: string;
      storyboardVersion?: number;
      storyboardStatus?: 'confirmed' | 'superseded' | 'revised' | 'pending';
    }
  | { kind: 'context'; key: string; event: ConversationEvent }
  | { kind: 'understanding'; key: string; event: ConversationEvent }
  | { kind: 'skill'; key: string; event: ConversationEvent }
  | { kind: 'streaming'; key: string; message: StreamingMessage };

export interface ThreadTurn {
  key: string;
  user?: MessageEvent;
  blocks: ThreadBlock[];
  state: TurnState;
  result?: TaskResult;
  failure?: TaskFailure;
  usage?: TurnUsageSummary;
  startedAt?: string;
  endedAt?: string;
  isLatest: boolean;
  prompt: string;
  notificationAgents: Collaborator[];
}

const HIDDEN_TOOLS = new Set(['kiv_get_runtime_context', 'remember', 'request_user_input']);
const INSPECT_FAILURE_ACTIONS = ['Retry', 'Inspect AE state'];

const isTurnStart = (event: ConversationEvent, index: number) =>
  index === 0 || event.type === 'turn.notification' || (event.type === 'conversation.message' && event.role === 'user' && event.steer !== true);

export function isTurnComplete(result: TaskResult | undefined): boolean {
  return (
    !!result &&
    (result.terminalStatus === undefined || result.terminalStatus === 'completed') &&
    (result.taskStatus === undefined || result.taskStatus === 'complete') &&
    result.turnIncomplete !== true &&
    result.canContinue !== true
  );
}

export function resultKind(result: TaskResult): 'turn' | 'summary' {
  const kind = (result as { kind?: string }).kind;
  if (kind === 'turn' || kind === 'summary') return kind;
  if (kind === 'loop' || result.title === 'AgentLoop Completed' || result.title === '完成') return 'turn';
  return 'summary';
}

// Failed calls that a later identical call made good, or every failure of a fully verified turn.
export function markRecovered(tools: readonly ToolCallRecord[], result: TaskResult | undefined): ToolCallRecord[] {
  const verification = result?.verification;
  const fullyVerified =
    isTurnComplete(result) && !!verification && verification.verified > 0 && verification.failed === 0 && verification.unverified === 0;
  return tools.map((record, index) => {
    if (record.status !== 'failed') return record;
    const key = toolIdentityKey(record);
    const later = tools.slice(index + 1).some((other) => other.status === 'completed' && toolIdentityKey(other) === key);
    return fullyVerified || later ? { ...record, recovered: true } : record;
  });
}

function memoryOf(record: ToolCallRecord | undefined): { action: 'append' | 'replace' | 'delete'; scope: 'account' | 'project'; text: string } | null {
  const output = record?.result?.output;
  if (!isRecord(output) || output.ok === false) return null;
  const data = dataOrSelf(output) as Record<string, unknown>;
  const { action, scope, text } = data;
  if ((action === 'append' || action === 'replace' || action === 'delete') && (scope === 'account' || scope === 'project') && typeof text === 'string' && text) {
    return { action, scope, text };
  }
  return null;
}

function buildBlocks(turnIndex: number, events: readonly ConversationEvent[], state: TurnState, isLast: boolean): ThreadBlock[] {
  const blocks: ThreadBlock[] = [];
  const tools = new Map(state.tools.map((record) => [record.call.id, record]));
  const lastAssistant = [...events].reverse().find((event) => event.type === 'conversation.message' && event.role === 'assistant');
  const seenCollaborators = new Set<string>();
  const streaming = isLast ? state.streamingAssistantMessage : undefined;
  let trace: (ReasoningTraceValue & { completed?: boolean }) | null = null;
  let batch: string[] | null = null;
  let planShown = false;
  let streamingText = '';
  let counter = 0;
  const key = (kind: string) => `${turnIndex}-${kind}-${counter++}`;

  const flushReasoning = (at: string | undefined, atEnd = false) => {
    if (!trace) return;
    const open = trace;
    trace = null;
    if (!open.text.trim() && !open.streaming) return;
    const stillStreaming = open.streaming && atEnd && !streaming && !state.runTerminal;
    blocks.push({
      kind: 'reasoning',
      key: key('reasoning'),
      trace: { text: open.text, startedAt: open.startedAt, completedAt: open.completedAt ?? at, streaming: stillStreaming },
    });
  };
  const flushTools = () => {
    if (!batch) return;
    const records = batch.map((id) => tools.get(id)).filter((record): record is ToolCallRecord => !!record && !HIDDEN_TOOLS.has(bareToolName(record.call.name)));
    batch = null;
    if (records.length) blocks.push({ kind: 'tools', key: key('tools'), tools: records });
  };
  const flushBoth = (at?: string) => {
    flushReasoning(at);
    flushTools();
  };

  for (const event of events) {
    if (isCollaboratorEvent(event)) {
      if (seenCollaborators.has(event.subagent.id)) continue;
      seenCollaborators.add(event.subagent.id);
      flushReasoning(event.subagent.startedAt);
      flushTools();
      blocks.push({ kind: 'subagent', key: key('subagent'), agent: state.subagents.find((agent) => agent.id === event.subagent.id) ?? event.subagent });
      continue;
    }
    switch (event.type) {
      case 'agent.reasoning.delta':
        if (trace && !trace.streaming) flushReasoning(undefined);
        if (!trace) {
          flushTools();
          trace = { text: '', startedAt: event.createdAt, streaming: true };
        }
        trace.text += event.delta;
        break;
      case 'agent.reasoning.completed':
        if (!trace) {
          flushTools();
          trace = { text: '', startedAt: event.createdAt, streaming: false };
        }
        if (event.text) trace.text = event.text;
        trace.completedAt = event.createdAt;
        trace.streaming = false;
        break;
      case 'tool.started':
        flushReasoning(event.call.startedAt);
        batch ??= [];
        if (!batch.includes(event.call.id)) batch.push(event.call.id);
        break;
      case 'conversation.message.delta':
        streamingText += event.delta;
        break;
      case 'task.failed':
        if (
          event.error.recoveryActions?.length === INSPECT_FAILURE_ACTIONS.length &&
          event.error.recoveryActions.every((action, index) => action === INSPECT_FAILURE_ACTIONS[index]) &&
          streamingText
        ) {
          flushBoth();
          const message: MessageEvent = { type: 'conversation.message', role: 'assistant', text: streamingText, createdAt: event.error.completedAt ?? '' };
          blocks.push({ kind: 'message', key: key('message'), event: message, final: false });
        }
        break;
      case 'tool.completed': {
        const record = tools.get(event.callId);
        if (record && bareToolName(record.call.name) === 'remember') {
          const memory = memoryOf(record);
          if (memory) {
            flushBoth();
            blocks.push({ kind: 'memory', key: key('memory'), ...memory });
          }
        }
        break;
      }
      case 'conversation.message':
        if (event.role === 'user' && event.steer !== true) break;
        if (event.role === 'assistant') streamingText = '';
        flushBoth(event.createdAt);
        // A finished answer takes the key its streaming form had, so its view carries on.
        blocks.push({
          kind: 'message',
          key: event.role === 'assistant' && event.messageId ? `${turnIndex}-answer-${event.messageId}` : key('message'),
          event,
          final: event === lastAssistant,
        });
        break;
      case 'plan.updated':
        if (planShown || !state.plan) break;
        planShown = true;
        flushBoth();
        blocks.push({ kind: 'plan', key: key('plan'), plan: state.plan, tools: state.tools });
        break;
      case 'user_input.requested':
        flushBoth();
        blocks.push({ kind: 'user_input', key: key('input'), request: event.request, pending: state.pendingUserInput?.id === event.request.id });
        break;
      case 'user_input.resolved': {
        const block = blocks.find((item) => item.kind === 'user_input' && item.request.id === event.requestId);
        if (block?.kind === 'user_input') block.answer = event.answer;
        break;
      }
      case 'context.snapshot':
        blocks.push({ kind: 'context', key: key('context'), event });
        break;
      case 'task.understanding':
        blocks.push({ kind: 'understanding', key: key('understanding'), event });
        break;
      default:
        if (event.type.startsWith('skill.')) {
          flushBoth();
          blocks.push({ kind: 'skill', key: key('skill'), event });
        }
    }
  }
  flushReasoning(streaming?.createdAt, true);
  flushTools();
  if (streaming) blocks.push({ kind: 'streaming', key: `${turnIndex}-answer-${streaming.id}`, message: streaming });
  return blocks;
}

function markStoryboards(turns: ThreadTurn[]): void {
  const inputs = turns.flatMap((turn) => turn.blocks.filter((block) => block.kind === 'user_input' && block.request.storyboard));
  const directoryOf = (block: ThreadBlock) =>
    block.kind === 'user_input' ? String((block.request.storyboard as Record<string, unknown>).directory ?? '') : '';
  inputs.forEach((block, index) => {
    if (block.kind !== 'user_input') return;
    const directory = directoryOf(block);
    const earlier = inputs.slice(0, index).filter((other) => directoryOf(other) === directory).length;
    const later = inputs.slice(index + 1).some((other) => directoryOf(other) === directory);
    block.storyboardVersion = earlier + 1;
    block.pending = false;
    block.storyboardStatus = block.answer?.startsWith('Confirm storyboard')
      ? 'confirmed'
      : later
        ? 'superseded'
        : block.answer !== undefined
          ? 'revised'
          : 'pending';
  });
}

function notificationAgentsFor(
  events: readonly ConversationEvent[],
  remembered: ReadonlyMap<string, Collaborator>,
  shown: Set<string>,
): Collaborator[] {
  const notifications = events.filter((event) => event.type === 'turn.notification');
  if (!notifications.length) return [];
  const listed = notifications.flatMap((event) => event.agents ?? []);
  const first = notifications[0];
  if (first.agents?.length) return listed;
  const at = Date.parse(first.createdAt);
  const agents: Collaborator[] = [];
  for (const agent of remembered.values()) {
    const identity = `${agent.id}|${agent.completedAt ?? ''}`;
    if (agent.background !== true || agent.status === 'running' || !agent.completedAt || Date.parse(agent.completedAt) > at || shown.has(identity)) continue;
    shown.add(identity);
    agents.push(agent);
  }
  return agents;
}

export function buildThreadTurns(events: readonly ConversationEvent[]): ThreadTurn[] {
  const ordered = reorderCollaboratorProgress(events);
  const groups: ConversationEvent[][] = [];
  const remembered = new Map<string, Collaborator>();
  ordered.forEach((event, index) => {
    if (isTurnStart(event, index)) groups.push([]);
    groups[groups.length - 1].push(event);
    if (isCollaboratorEvent(event)) remembered.set(event.subagent.id, event.subagent);
  });
  const shownAgents = new Set<string>();
  const turns = groups.map((group, index): ThreadTurn => {
    const built = buildTurnState(group);
    const state: TurnState = { ...built, tools: markRecovered(built.tools, built.taskResult) };
    const user = group.find((event): event is MessageEvent => event.type === 'conversation.message' && event.role === 'user' && event.steer !== true);
    const notification = group.find((event) => event.type === 'turn.notification');
    const isLatest = index === groups.length - 1;
    return {
      key: user ? `turn-${index}-${user.createdAt}` : index === 0 ? 'start' : `start-${index}`,
      ...(user ? { user } : {}),
      blocks: buildBlocks(index, group, state, isLatest),
      state,
      ...(state.taskResult ? { result: state.taskResult } : {}),
      ...(state.taskFailure ? { failure: state.taskFailure } : {}),
      ...(state.usageReports.length ? { usage: summarizeUsage(state.usageReports) } : {}),
      startedAt: user?.createdAt ?? (notification?.type === 'turn.notification' ? notification.createdAt : undefined),
      endedAt: state.taskResult?.completedAt ?? state.taskFailure?.completedAt,
      isLatest,
      prompt: user?.text ?? '',
      notificationAgents: notificationAgentsFor(group, remembered, shownAgents),
    };
  });
  markStoryboards(turns);
  return turns;
}
