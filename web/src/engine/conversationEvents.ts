// The conversation event vocabulary and the turn state folded from it. Every event is a
// plain JSON object and is stored as it is; the turn state is derived, never stored.
import type { JsonObject } from '../stores/values';

export type { JsonObject };

export type PlanStepState = 'pending' | 'in_progress' | 'paused' | 'completed' | 'failed' | 'skipped';
export type PlanStepStatus = 'todo' | 'running' | 'done' | 'failed';
export type PlanStepKind = 'read' | 'edit' | 'verify' | 'deliver';
export type ToolClassification = 'recoverable' | 'fatal' | 'unknown_outcome';
export type TerminalStatus = 'completed' | 'partial' | 'waiting_user' | 'failed' | 'cancelled' | 'interrupted';

export interface MessageEvent {
  type: 'conversation.message';
  role: 'user' | 'assistant';
  text: string;
  createdAt: string;
  messageId?: string;
  steer?: boolean;
  attachments?: unknown[];
  references?: unknown[];
}

export interface MessageDeltaEvent {
  type: 'conversation.message.delta';
  role: 'assistant';
  delta: string;
  messageId: string;
  createdAt: string;
  key?: string;
}

export interface ThinkingEvent {
  type: 'agent.thinking';
  label: string;
  phase: string;
}

export interface ReasoningDeltaEvent {
  type: 'agent.reasoning.delta';
  delta: string;
  createdAt: string;
  key: string;
}

export interface ReasoningCompletedEvent {
  type: 'agent.reasoning.completed';
  text: string;
  createdAt: string;
  key: string;
}

export interface ContextEvent {
  type: 'context.snapshot' | 'task.understanding';
  [payload: string]: unknown;
}

export interface CollaboratorStep {
  id: string;
  toolName: string;
  status: 'running' | 'completed' | 'failed' | 'resumed';
  arguments?: string;
  output?: string;
  error?: string;
}

export interface Collaborator {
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
}

export type CollaboratorEventType =
  | 'subagent.started'
  | 'subagent.progress'
  | 'subagent.completed'
  | 'subagent.failed'
  | 'subagent.stopped';

export interface CollaboratorEvent {
  type: CollaboratorEventType;
  subagent: Collaborator;
  key?: string;
  progressAfter?: number;
}

export interface PlanStep {
  id: string;
  label: string;
  title?: string;
  status: PlanStepStatus;
  state: PlanStepState;
  kind: PlanStepKind;
  note?: string;
}

export interface PlanUpdatedEvent {
  type: 'plan.updated';
  planId: string;
  title: string;
  steps: PlanStep[];
  source?: 'model' | 'evidence' | 'loop';
  planStatus?: 'active' | 'completed' | 'failed';
}

export interface ToolCall {
  id: string;
  name: string;
  displayName: string;
  target?: string;
  arguments?: unknown;
  startedAt: string;
  preparing?: boolean;
}

export interface ToolStartedEvent {
  type: 'tool.started';
  call: ToolCall;
}

export interface ToolArgumentsDeltaEvent {
  type: 'tool.arguments.delta';
  callId: string;
  delta: string;
  key: string;
}

export interface ToolArgumentsEvent {
  type: 'tool.arguments';
  callId: string;
  arguments: unknown;
}

export interface ToolAwaitingEvent {
  type: 'tool.awaiting';
  callIds: string[];
  key: string;
}

export interface ToolProgress {
  progress: number;
  etaSeconds?: number;
  phase?: string;
  meta?: unknown;
}

export interface ToolProgressEvent extends ToolProgress {
  type: 'tool.progress';
  callId: string;
}

export interface ToolCallResult {
  summary: string;
  details: string[];
  output?: unknown;
  evidence?: unknown;
  durationMs?: number;
  deprecatedAlias?: unknown;
  replayed?: true;
  completedAt: string;
}

export interface ToolCallError {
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
}

export interface ToolCompletedEvent {
  type: 'tool.completed';
  callId: string;
  result: ToolCallResult;
}

export interface ToolFailedEvent {
  type: 'tool.failed';
  callId: string;
  error: ToolCallError;
}

export interface Usage {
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
}

export interface UsageEvent {
  type: 'usage.reported';
  usage: Usage;
  key?: string;
}

export interface QuestionItem {
  id: string;
  question?: string;
  header?: string;
  options?: { label: string; description?: string }[];
}

export interface UserInputRequest {
  id: string;
  title: string;
  questions: string[];
  questionItems?: QuestionItem[];
  images?: string[];
  storyboard?: JsonObject;
  planApproval?: unknown;
}

export interface UserInputRequestedEvent {
  type: 'user_input.requested';
  request: UserInputRequest;
}

export interface UserInputResolvedEvent {
  type: 'user_input.resolved';
  requestId: string;
  answer: string;
}

export interface TurnCheckEvent {
  type: 'turn.check';
  runId: string;
  summary: string;
}

export interface TurnNotificationEvent {
  type: 'turn.notification';
  runId: string;
  createdAt: string;
  agents?: Collaborator[];
}

export interface TaskResult {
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
}

export interface TaskCompletedEvent {
  type: 'task.completed';
  result: TaskResult;
}

export interface TaskFailure {
  title: string;
  message: string;
  recoveryActions: string[];
  details: string[];
  responseId?: string;
  runId?: string;
  conversationId?: string;
  kind: 'failed' | 'cancelled';
  code?: string;
  httpStatus?: number;
  classification?: ToolClassification;
  credits?: { balance?: number; minimumRequired?: number };
  completedAt?: string;
}

export interface TaskFailedEvent {
  type: 'task.failed';
  error: TaskFailure;
}

export interface SkillLearnedEvent {
  type: 'skill.learned';
  skill: { name: string; displayName: string; summary: string };
}

export interface SkillLearningFailedEvent {
  type: 'skill.learning-failed';
}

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

export interface ToolCallRecord {
  call: ToolCall;
  status: 'running' | 'completed' | 'failed';
  argumentsText?: string;
  awaiting?: boolean;
  'tool.progress'?: ToolProgress;
  result?: ToolCallResult;
  error?: ToolCallError;
  recovered?: boolean;
}

export interface TurnMessage extends MessageEvent {
  id: string;
}

export interface StreamingMessage {
  type: 'conversation.message';
  role: 'assistant';
  text: string;
  createdAt: string;
  id: string;
}

export interface Reasoning {
  text: string;
  startedAt?: string;
  completedAt?: string;
  streaming: boolean;
}

export interface TurnState {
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
}

// One event of the "kiv-harness-event" stream.
export interface HarnessEvent {
  sessionId: string;
  type: string;
  payload: JsonObject;
  runId?: string;
  generation?: number;
  sequence?: number;
  requestId?: string;
}

// One stored backend response event after normalisation.
export interface WireEvent {
  id?: string;
  responseId?: string;
  runId?: string;
  conversationId?: string;
  sequence?: number;
  type: string;
  payload: JsonObject;
  data?: unknown;
  createdAt?: string;
}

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
