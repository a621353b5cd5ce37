// How a turn handles each harness event, as tables by event type in three phases:
// 1. session events, handled whatever run they belong to (checks, host control, agent
//    requests, notifications, sign-in refresh, collaborators);
// 2. work tracking of the current run (what keeps the watchdog from counting);
// 3. run events: readiness, the SDK session id, tool calls, and the end of the run.
// A handler answers 'done' when the event needs nothing more, 'next' to let the later
// phases see it.
import { toBackendError } from '../bridge/backendError';
import { command } from '../bridge/command';
import { isObject, type JsonObject } from '../stores/values';
import { refreshBackendLookups } from './backendLookups';
import { isValidCollaborator } from './collaborators';
import type { ToolRegistry } from './enginePorts';
import { COLLABORATOR_EVENT_TYPES, harnessEventToConversationEvents } from './harnessEvents';
import type { HarnessEvent } from './harnessSessions';
import type { HarnessTurn } from './harnessTurn';
import { serveClientRequest, serveHostControl } from './hostRequests';
import { DELIVERY_CHECK_TOOLS, INACTIVITY_LIMIT_AFTER_TOOL_MS, INACTIVITY_LIMIT_MS, SDK_SIDECAR_FAILED } from './turnAnswers';
import { fetchTurnCredits } from './turnCredits';
import { serveToolInvoke } from './turnToolServing';

export type Outcome = 'done' | 'next';
type Handler = (turn: HarnessTurn, event: HarnessEvent) => Outcome;

export function handleHarnessEvent(turn: HarnessTurn, event: HarnessEvent): void {
  if (turn.gone()) return logLate(turn, event);
  if (SESSION_HANDLERS[event.type]?.(turn, event) === 'done') return;
  if (event.runId !== undefined && event.runId !== turn.currentRun && event.type !== 'tool.invoke') return;
  if (turn.ended() && !(event.type === 'tool.invoke' && event.payload.background === true)) {
    if (event.type === 'error' && turn.terminal === 'stopped') turn.closeSession();
    return logLate(turn, event);
  }
  WORK_TRACKING[event.type]?.(turn, event);
  turn.activity();
  if (RUN_HANDLERS[event.type]?.(turn, event) === 'done') return;
  finishOrEmit(turn, event);
}

function logLate(turn: HarnessTurn, event: HarnessEvent): void {
  if (event.type === 'error') console.debug('Kiv harness: ignored late error', { sessionId: turn.sessionId, runId: event.runId, code: event.payload.code });
}

// ---- 1. session events ----

const turnCheck: Handler = (turn, event) => {
  if (typeof event.runId !== 'string') return 'next';
  turn.record.checks.delete(event.runId);
  for (const item of harnessEventToConversationEvents(event)) turn.input.onNotificationEvent?.(item, event.runId);
  turn.idleClose();
  return 'done';
};

// A read-only check the harness runs after a turn is served straight through the runtime.
const deliveryCheck: Handler = (turn, event) => {
  const { payload } = event;
  if (payload.deliveryCheck !== true || typeof event.runId !== 'string' || !DELIVERY_CHECK_TOOLS.has(String(payload.toolName))) return 'next';
  turn.record.checks.add(event.runId);
  void command('execute_mcp_agent_tool', {
    toolName: payload.toolName,
    arguments: payload.arguments,
    serverRoot: turn.input.dispatch.serverRoot,
    localRunId: `check-${String(payload.requestId)}`,
  })
    .catch(() => ({ ok: false }))
    .then((output) => (turn.gone() ? undefined : turn.served(payload.requestId, output)))
    .catch(() => undefined);
  return 'done';
};

const hostControl: Handler = (turn, event) => {
  const { generations, input } = turn;
  void serveHostControl(event, { auth: turn.auth, generations, dispatch: input.dispatch, prepareTurnContext: input.prepareTurnContext }).catch(() => undefined);
  return 'done';
};

const hostState: Handler = (turn, event) => {
  if (isObject(event.payload.registry)) turn.liveRegistry = event.payload.registry as ToolRegistry;
  turn.input.onHostState?.(event.payload);
  turn.emitTranslated(event);
  return 'done';
};

// A question or approval waits for the user; any other client request is served now.
const clientRequest: Handler = (turn, event) => {
  const { payload } = event;
  const requestId = String(payload.requestId ?? '');
  if (payload.phase === 'answer' || payload.phase === 'approval') {
    turn.pendingQuestion = requestId;
    turn.record.restoredQuestions.add(requestId);
    turn.record.clientPhases.set(requestId, payload.phase);
    turn.emitTranslated(event);
    turn.activity();
    return 'done';
  }
  turn.openRequests.add(requestId);
  turn.activity();
  const { dispatch, signal } = turn.input;
  void serveClientRequest(event, { auth: turn.auth, generations: turn.generations, dispatch: { ...dispatch, signal }, sink: dispatch.sink })
    .catch(() => undefined)
    .finally(() => {
      turn.openRequests.delete(requestId);
      turn.activity();
    });
  return 'done';
};

// On the host route a notification turn begins on its first event; otherwise the harness
// asks to register it for billing first.
const notification: Handler = (turn, event) => {
  const runId = event.runId;
  if (typeof runId !== 'string') return 'next';
  const { payload } = event;
  const begin = () => {
    if (!(turn.notificationMode && turn.currentRun === runId)) turn.beginNotification(runId);
  };
  if (turn.route() === 'host') {
    begin();
    return 'done';
  }
  if (typeof payload.requestId !== 'string') return 'next';
  begin();
  void command('backend_register_session_turn', { sessionId: turn.sessionId, turnId: turn.currentRun, config: turn.backendConfig() })
    .then(() => true, () => false)
    .then((ok) => (turn.gone() ? undefined : turn.served(payload.requestId, { ok }, event.generation)))
    .catch(() => undefined);
  turn.activity();
  return 'done';
};

// The harness asks for a fresh session token; refreshes run one after another and answer
// an empty token when the refresh fails.
const authRefresh: Handler = (turn, event) => {
  const { payload } = event;
  if (typeof payload.requestId !== 'string') return 'next';
  const { auth, generations } = turn;
  if (!auth.isSnapshotCurrent(generations)) return 'done';
  const user = auth.userId();
  turn.refreshing = turn.refreshing.then(async () => {
    try {
      await auth.refreshSession(turn.backendConfig());
      if (turn.gone() || !auth.isSnapshotCurrent(generations) || auth.userId() !== user) return;
      await turn.served(payload.requestId, { sessionToken: turn.guardedToken() }, event.generation);
    } catch {
      if (!turn.gone()) await turn.served(payload.requestId, { sessionToken: '' }, event.generation).catch(() => undefined);
    }
  });
  return 'done';
};

const notificationHook: Handler = (turn, event) => {
  if (typeof event.payload.notificationRegistered !== 'boolean') return 'next';
  turn.notificationUsage = event.payload.notificationRegistered;
  return 'done';
};

// Background collaborators are tracked on the session's record and reported on their own;
// only their start reaches the run's events.
const collaborator: Handler = (turn, event) => {
  const { payload, type } = event;
  if (!isValidCollaborator(payload)) return 'next';
  const background = payload.background === true;
  if (background) {
    const { record } = turn;
    const id = String(payload.id);
    if (payload.status === 'running') record.background.add(id);
    else {
      record.background.delete(id);
      record.pendingNotification = true;
    }
    for (const item of harnessEventToConversationEvents(event)) {
      record.agents.set(id, item);
      turn.input.onBackgroundEvent?.(item);
    }
  }
  return turn.ended() || (background && type !== 'subagent.started') ? 'done' : 'next';
};

export const SESSION_HANDLERS: Readonly<Record<string, Handler>> = {
  'turn.check': turnCheck,
  'tool.invoke': deliveryCheck,
  'host.control': hostControl,
  'plan.updated': hostState,
  'registry.updated': hostState,
  'client_tool.request': clientRequest,
  'turn.notification': notification,
  'auth.refresh': authRefresh,
  hook: notificationHook,
  ...Object.fromEntries(COLLABORATOR_EVENT_TYPES.map((type) => [type, collaborator])),
};

// ---- 2. work tracking ----

type Tracker = (turn: HarnessTurn, event: HarnessEvent) => void;

const toolKey = (event: HarnessEvent) => `tool:${String(event.payload.toolCallId)}`;

const collaboratorWork: Tracker = (turn, { payload }) => {
  if (!isValidCollaborator(payload)) return;
  const steps = Array.isArray(payload.steps) ? payload.steps : [];
  const busy = payload.status === 'running' && (payload.currentTool !== undefined || steps.some((step) => isObject(step) && step.status === 'running'));
  if (busy) turn.work.add(`agent:${String(payload.id)}`);
  else turn.work.delete(`agent:${String(payload.id)}`);
};

export const WORK_TRACKING: Readonly<Record<string, Tracker>> = {
  'tool.started': (turn, event) => {
    const key = toolKey(event);
    turn.work.add(key);
    if (!turn.notificationMode && (event.runId ?? turn.currentRun) === turn.currentRun && event.payload.background !== true) {
      turn.foregroundTools.add(key);
      turn.watchdog.limit = INACTIVITY_LIMIT_MS;
    }
  },
  // After a foreground tool succeeded the agent may think longer before its next step.
  'tool.completed': (turn, event) => {
    const key = toolKey(event);
    turn.work.delete(key);
    const output = event.payload.output;
    if (turn.foregroundTools.delete(key) && isObject(output) && output.ok === true) turn.watchdog.limit = INACTIVITY_LIMIT_AFTER_TOOL_MS;
  },
  request_user_input: (turn, event) => {
    turn.pendingQuestion = String(event.payload.requestId ?? '');
  },
  'tool.invoke': (turn, event) => {
    if (event.payload.toolName !== 'kiv_hook_context') turn.openRequests.add(String(event.payload.requestId ?? ''));
  },
  ...Object.fromEntries(COLLABORATOR_EVENT_TYPES.map((type) => [type, collaboratorWork])),
};

// ---- 3. run events ----

export const RUN_HANDLERS: Readonly<Record<string, Handler>> = {
  'session.ready': (turn, { payload }) => {
    if (payload.toolExecution === 'host' || payload.toolExecution === 'webview') turn.record.toolExecution = payload.toolExecution;
    turn.ready.resolve();
    return 'done';
  },
  'session.updated': (turn, { payload }) => {
    if (typeof payload.sdkSessionId !== 'string') return 'next';
    turn.record.sdkId = payload.sdkSessionId;
    turn.input.onSessionId?.(payload.sdkSessionId);
    return 'done';
  },
  hook: (turn, { payload }) => {
    if (payload.executionStarted === true) turn.input.dispatch.planController?.markExecutionStarted();
    return 'next';
  },
  'tool.invoke': (turn, event) => {
    void serveToolInvoke(turn, event);
    return 'done';
  },
};

// Everything else is shown; a completion or an error ends the run.
function finishOrEmit(turn: HarnessTurn, event: HarnessEvent): void {
  const { type, payload } = event;
  if (type === 'turn.completed' && payload.checkPending === true) turn.record.checks.add(turn.currentRun);
  if (type === 'turn.completed' || type === 'error') {
    if (turn.notificationMode && turn.input.dispatch.backendConfig) refreshBackendLookups(turn.backendConfig());
    turn.terminal = type === 'turn.completed' ? 'completed' : 'failed';
    turn.watchdog.stop();
    turn.services.liveRuns.delete(turn.currentRun);
    if (type === 'error') turn.closeSession();
  }
  turn.emitTranslated(type === 'error' ? { ...event, runId: turn.currentRun } : event);
  if (type === 'turn.completed') completeRun(turn);
  else if (type === 'error' && !turn.notificationMode) turn.completion.reject(turnFailure(payload));
}

function completeRun(turn: HarnessTurn): void {
  if (!turn.notificationMode) {
    turn.foregroundFinished = true;
    turn.completion.resolve();
    return;
  }
  const finished = turn.currentRun;
  turn.record.notificationRun = undefined;
  turn.services.runs.end(finished);
  const usageBefore = turn.lastNotificationUsage;
  if (turn.notificationUsage) void fetchTurnCredits(turn, finished, (item) => turn.input.onNotificationEvent?.(item, finished), usageBefore);
  turn.idleClose();
}

function turnFailure(payload: JsonObject): Error {
  const backend = payload.backendError === undefined ? undefined : toBackendError(payload.backendError);
  if (backend) return backend;
  if (payload.code === 'insufficient_credits') return new Error('insufficient_credits');
  return new Error(typeof payload.message === 'string' && payload.message !== '' ? payload.message : SDK_SIDECAR_FAILED);
}
