// The conversation event vocabulary and the turn state folded from it. Every event is a
// plain JSON object and is stored as it is; the turn state is derived, never stored.
import type { JsonObject } from './values';

export type { JsonObject };

export type PlanStepState = 'pending' | 'in_progress' | 'paused' | 'completed' | 'failed' | 'skipped';
export type PlanStepStatus = 'todo' | 'running' | 'done' | 'failed';
export type PlanStepKind = 'read' | 'edit' | 'verify' | 'deliver';
export type ToolClassification = 'recoverable' | 'fatal' | 'unknown_outcome';
export type TerminalStatus = 'completed' | 'partial' | 'waiting_user' | 'failed' | 'cancelled' | 'interrupted';

export type MessageEvent = {
  type: 'conversation.message';
  role: 'user' | 'assistant';
  text: string;
  createdAt: string;
  messageId?: string;
  steer?: boolean;
  attachments?: unknown[];
  references?: unknown[];
};

export type MessageDeltaEvent = {
  type: 'conversation.message.delta';
  role: 'assistant';
  delta: string;
  messageId: string;
  createdAt: string;
  key?: string;
};

export type ThinkingEvent = {
  type: 'agent.thinking';
  label: string;
  phase: string;
};

export type ReasoningDeltaEvent = {
  type: 'agent.reasoning.delta';
  delta: string;
  createdAt: string;
  key: string;
};

export type ReasoningCompletedEvent = {
  type: 'agent.reasoning.completed';
  text: string;
  createdAt: string;
  key: string;
};

export type ContextEvent = {
  type: 'context.snapshot' | 'task.understanding';
  [payload: string]: unknown;
};

export type CollaboratorStep = {
  id: string;
  toolName: string;
  status: 'running' | 'completed' | 'failed' | 'resumed';
  arguments?: string;
  output?: string;
  error?: string;
};

export type Collaborator = {
  id: string;
  agentType: string;
  task: string;
  startedAt: string;
  status: 'running' | 'completed' | 'failed' | 'stopped';
  name?: string;
  displayName?: string;
  taskId?: string;
  reason?: string;
  brief?: string;
  summary?: string;
  currentTool?: string;
  seen?: boolean;
  background?: boolean;
  resumed?: boolean;
  partial?: boolean;
  model?: 'kiv-lite' | 'kiv-pro';
  completedAt?: string;
  durationMs?: number;
  estimatedCostUsd: number | null;
  steps: CollaboratorStep[];
  [other: string]: unknown;
};

export type CollaboratorEventType =
  | 'subagent.started'
  | 'subagent.progress'
  | 'subagent.completed'
  | 'subagent.failed'
  | 'subagent.stopped';

export type CollaboratorEvent = {
  type: CollaboratorEventType;
  subagent: Collaborator;
  key?: string;
  progressAfter?: number;
};

export type PlanStep = {
  id: string;
  label: string;
  title?: string;
  status: PlanStepStatus;
  state: PlanStepState;
  kind: PlanStepKind;
  note?: string;
};

export type PlanUpdatedEvent = {
  type: 'plan.updated';
  planId: string;
  title: string;
  steps: PlanStep[];
  source?: 'model' | 'evidence' | 'loop';
  planStatus?: 'active' | 'completed' | 'failed';
};

export type ToolCall = {
  id: string;
  name: string;
  displayName: string;
  target?: string;
  arguments?: unknown;
  startedAt: string;
  preparing?: boolean;
};

export type ToolStartedEvent = {
  type: 'tool.started';
  call: ToolCall;
};

export type ToolArgumentsDeltaEvent = {
  type: 'tool.arguments.delta';
  callId: string;
  delta: string;
  key: string;
};

export type ToolArgumentsEvent = {
  type: 'tool.arguments';
  callId: string;
  arguments: unknown;
};

export type ToolAwaitingEvent = {
  type: 'tool.awaiting';
  callIds: string[];
  key: string;
};

export type ToolProgress = {
  progress: number;
  etaSeconds?: number;
  phase?: string;
  meta?: unknown;
};

export type ToolProgressEvent = ToolProgress & {
  type: 'tool.progress';
  callId: string;
};

export type ToolCallResult = {
  summary: string;
  details: string[];
  output?: unknown;
  evidence?: unknown;
  durationMs?: number;
  deprecatedAlias?: unknown;
  replayed?: true;
  completedAt: string;
};

export type ToolCallError = {
  title: string;
  message: string;
  hint?: string;
  code?: string;
  classification?: string;
  details?: unknown;
  envelope?: unknown;
  output?: unknown;
  outcome?: string;
  evidence?: unknown;
  durationMs?: number;
  completedAt?: string;
};

export type ToolCompletedEvent = {
  type: 'tool.completed';
  callId: string;
  result: ToolCallResult;
};

export type ToolFailedEvent = {
  type: 'tool.failed';
  callId: string;
  error: ToolCallError;
};

export type Usage = {
  scope: 'call' | 'turn';
  studio?: JsonObject;
  model?: string;
  inputTokens?: number;
  cachedInputTokens?: number;
  cacheCreationInputTokens?: number;
  outputTokens?: number;
  reasoningTokens?: number;
  credits?: number;
  chargedCredits?: number;
  balance?: number;
  billingMode?: 'flat' | 'shadow' | 'metered';
  responseId?: string;
  billingTurnId?: string;
};

export type UsageEvent = {
  type: 'usage.reported';
  usage: Usage;
  key?: string;
};

// A billing mode read from outside, or nothing when it is not one the page knows.
export const billingModeOf = (value: unknown): Usage['billingMode'] =>
  value === 'flat' || value === 'shadow' || value === 'metered' ? value : undefined;

export type QuestionItem = {
  id: string;
  question?: string;
  header?: string;
  options?: { label: string; description?: string }[];
};

export type UserInputRequest = {
  id: string;
  title: string;
  questions: string[];
  questionItems?: QuestionItem[];
  images?: string[];
  storyboard?: JsonObject;
  planApproval?: unknown;
};

export type UserInputRequestedEvent = {
  type: 'user_input.requested';
  request: UserInputRequest;
};

export type UserInputResolvedEvent = {
  type: 'user_input.resolved';
  requestId: string;
  answer: string;
};

export type TurnCheckEvent = {
  type: 'turn.check';
  runId: string;
  summary: string;
};

export type TurnNotificationEvent = {
  type: 'turn.notification';
  runId: string;
  createdAt: string;
  agents?: Collaborator[];
};

export type TaskResult = {
  title: string;
  summary: string;
  affectedItems: unknown[];
  stats: unknown[];
  followUps: string[];
  kind: 'turn';
  runId?: string;
  taskStatus?: 'complete' | 'partial' | 'needs_check';
  terminalStatus: TerminalStatus;
  canContinue: boolean;
  verification?: { verified: number; unverified: number; failed: number };
  turnIncomplete?: true;
  remainingPlanSteps?: string[];
  completedAt: string;
  check?: string;
};

export type TaskCompletedEvent = {
  type: 'task.completed';
  result: TaskResult;
};

export type TaskFailure = {
  title: string;
  message: string;
  recoveryActions: string[];
  // The page's own failures (a cancelled run, a failed load) carry no detail lines.
  details?: string[];
  responseId?: string;
  runId?: string;
  conversationId?: string;
  kind?: 'failed' | 'cancelled';
  code?: string;
  httpStatus?: number;
  classification?: ToolClassification;
  credits?: { balance?: number; minimumRequired?: number };
  completedAt?: string;
};

export type TaskFailedEvent = {
  type: 'task.failed';
  error: TaskFailure;
};

export type SkillLearnedEvent = {
  type: 'skill.learned';
  skill: { name: string; displayName: string; summary: string };
};

export type SkillLearningFailedEvent = {
  type: 'skill.learning-failed';
};

export type ConversationEvent =
  | MessageEvent
  | MessageDeltaEvent
  | ThinkingEvent
  | ReasoningDeltaEvent
  | ReasoningCompletedEvent
  | ContextEvent
  | CollaboratorEvent
  | PlanUpdatedEvent
  | ToolStartedEvent
  | ToolArgumentsDeltaEvent
  | ToolArgumentsEvent
  | ToolAwaitingEvent
  | ToolProgressEvent
  | ToolCompletedEvent
  | ToolFailedEvent
  | UsageEvent
  | UserInputRequestedEvent
  | UserInputResolvedEvent
  | TurnCheckEvent
  | TurnNotificationEvent
  | TaskCompletedEvent
  | TaskFailedEvent
  | SkillLearnedEvent
  | SkillLearningFailedEvent;

export type ToolCallRecord = {
  call: ToolCall;
  status: 'running' | 'completed' | 'failed';
  argumentsText?: string;
  awaiting?: boolean;
  'tool.progress'?: ToolProgress;
  result?: ToolCallResult;
  error?: ToolCallError;
  recovered?: boolean;
};

export type TurnMessage = MessageEvent & {
  id: string;
};

export type StreamingMessage = {
  type: 'conversation.message';
  role: 'assistant';
  text: string;
  createdAt: string;
  id: string;
};

export type Reasoning = {
  text: string;
  startedAt?: string;
  completedAt?: string;
  streaming: boolean;
};

export type TurnState = {
  events: ConversationEvent[];
  messages: TurnMessage[];
  tools: ToolCallRecord[];
  subagents: Collaborator[];
  usageReports: Usage[];
  completedAssistantMessageIds: string[];
  streamingAssistantMessage?: StreamingMessage;
  thinkingLabel?: string;
  thinkingPhase?: string;
  reasoning?: Reasoning;
  pendingUserInput?: UserInputRequest;
  plan?: PlanUpdatedEvent;
  taskResult?: TaskResult;
  taskFailure?: TaskFailure;
  context?: ContextEvent;
  understanding?: ContextEvent;
  runTerminal?: boolean;
};

// One event of the "kiv-harness-event" stream.
export type HarnessEvent = {
  sessionId: string;
  type: string;
  payload: JsonObject;
  runId?: string;
  generation?: number;
  sequence?: number;
  requestId?: string;
};

// One stored backend response event after normalisation.
export type WireEvent = {
  id?: string;
  responseId?: string;
  runId?: string;
  conversationId?: string;
  sequence?: number;
  type: string;
  payload: JsonObject;
  data?: unknown;
  createdAt?: string;
};

export const STREAMING_MESSAGE_ID = 'streaming-assistant-message';
export const DEFAULT_PLAN_ID = 'active-plan';
export const INACTIVITY_TIMEOUT_CODE = 'HARNESS_INACTIVITY_TIMEOUT';
export const INTERRUPTED_TOOL_CODE = 'TOOL_RESULT_INTERRUPTED';

export function emptyTurnState(): TurnState {
  return { events: [], messages: [], tools: [], subagents: [], usageReports: [], completedAssistantMessageIds: [] };
}

export function isCollaboratorEvent(event: ConversationEvent): event is CollaboratorEvent {
  return event.type.startsWith('subagent.');
}

// ---- reading events from outside ----

// The member each event type carries as a record (or list) the turn state reads without
// looking; an event without it could not be folded.
const RECORD_MEMBERS: Readonly<Record<string, { name: string; list?: true }>> = {
  'subagent.started': { name: 'subagent' },
  'subagent.progress': { name: 'subagent' },
  'subagent.completed': { name: 'subagent' },
  'subagent.failed': { name: 'subagent' },
  'subagent.stopped': { name: 'subagent' },
  'plan.updated': { name: 'steps', list: true },
  'tool.started': { name: 'call' },
  'tool.awaiting': { name: 'callIds', list: true },
  'tool.completed': { name: 'result' },
  'tool.failed': { name: 'error' },
  'usage.reported': { name: 'usage' },
  'user_input.requested': { name: 'request' },
  'task.completed': { name: 'result' },
  'task.failed': { name: 'error' },
  'skill.learned': { name: 'skill' },
};

const isRecord = (value: unknown): value is JsonObject => typeof value === 'object' && value !== null && !Array.isArray(value);

// A value read from outside the page (a stored conversation, a harness event's payload) as
// a conversation event, or nothing when it cannot be one: an object with a text `type`,
// holding the record its type is folded from. Types the page does not know are kept as
// they are, and fold to nothing. Members inside the records are the views' to check: a
// thread that cannot draw one shows its own notice.
export function decodeConversationEvent(value: unknown): ConversationEvent | undefined {
  if (!isRecord(value) || typeof value.type !== 'string') return undefined;
  const member = RECORD_MEMBERS[value.type];
  if (member) {
    const held = value[member.name];
    if (member.list ? !Array.isArray(held) : !isRecord(held)) return undefined;
    if (member.name === 'steps' && !(held as unknown[]).every(isRecord)) return undefined;
    if ((member.name === 'call' || member.name === 'subagent') && typeof (held as JsonObject).id !== 'string') return undefined;
  }
  return value as ConversationEvent;
}

export function decodeConversationEvents(values: readonly unknown[]): ConversationEvent[] {
  const events: ConversationEvent[] = [];
  for (const value of values) {
    const event = decodeConversationEvent(value);
    if (event) events.push(event);
  }
  return events;
}
