// One agent turn through the native harness: start or resume the session, register the
// billing turn, send the prompt, follow the event stream in order, serve what the agent
// asks of the page, watch for inactivity, and keep listening after the foreground turn so
// that background work can report through notification turns.
import { callBackendCommand, callCommand } from '../bridge/bridge';
import { toBackendError } from '../bridge/backendError';
import type { BackendCommandConfig } from '../bridge/authSource';
import { isObject, type JsonObject } from '../stores/values';
import { dispatchCreditsUpdated } from './creditsAnnouncement';
import { refreshBackendLookups } from './backendLookups';
import { isValidCollaborator } from './collaborators';
import type { ConversationEvent } from './conversationEvents';
import { memoryPort, toolPort, type DispatchOptions, type ToolRegistry } from './enginePorts';
import { harnessEventToConversationEvents } from './harnessEvents';
import {
  cancelHarnessTurn,
  closeHarnessSession,
  isIdleSession,
  listenHarnessEvents,
  type HarnessEvent,
} from './harnessSessions';
import { serveClientRequest, serveHostControl } from './hostRequests';
import {
  activeHarnessRuns,
  engineAuth,
  hasActiveRun,
  liveHarnessSessions,
  newLiveSession,
  runLiveness,
  runRegistry,
  runSessionCommand,
  selectedHarnessSession,
  type LiveHarnessSession,
  type ToolExecution,
} from './liveSessions';
import type { PlanController } from './planController';
import type { TurnPerfLog } from './turnPerf';
import { abortError, prepareTurnStartup, type StartupFacts, type StartupSources } from './turnStartup';

export const HARNESS_READY_LIMIT_MS = 30_000;
export const INACTIVITY_LIMIT_MS = 90_000;
export const INACTIVITY_LIMIT_AFTER_TOOL_MS = 150_000;
export const TURN_CONTEXT_LIMIT_MS = 2000;

export const HARNESS_STARTUP_TIMED_OUT = 'Harness startup timed out';
export const TURN_ALREADY_ACTIVE = 'A turn is already active in this session';
export const SESSION_CHANGED_DURING_RUN = 'Kiv session changed during run';
export const HARNESS_TOOL_CALLBACK_FAILED = 'Harness tool callback failed';
export const SDK_SIDECAR_FAILED = 'SDK sidecar failed';
export const CRAFT_UNAVAILABLE = { ok: true, data: { rules: [], unavailable: true, text: '本轮没有可用建议，按常识继续' } };
export const MEMORY_NOT_SAVED = { ok: false, error: { message: '记忆未保存，请重试。' } };
export const TOOL_DISPATCH_FAILED = { ok: false, error: { code: 'UNKNOWN_TOOL', message: 'Tool dispatch failed' } };
export const TURN_CONTEXT_UNAVAILABLE_ANSWER = { ok: false, error: { code: 'TURN_CONTEXT_UNAVAILABLE' } };

export const inactivityMessage = (limitMs: number) =>
  `No SDK activity for ${limitMs / 1000} seconds. Retry to resume; read the current project state before repeating edits.`;

// Read-only checks the harness may ask for after a turn.
export const DELIVERY_CHECK_TOOLS = new Set(['get_project', 'get_comp', 'get_layer', 'get_project_info', 'get_comp_tree', 'get_layer_property_tree', 'proof_comp']);

const COLLABORATOR_EVENTS = new Set(['subagent.started', 'subagent.progress', 'subagent.completed', 'subagent.failed', 'subagent.stopped']);

export interface HarnessTurnConfig {
  imageReuseEnabled?: boolean;
  deliveryChecks?: string;
  toolExecution: ToolExecution;
  installationId: string;
  toolCatalog?: unknown[];
  initialPlan?: unknown;
  sessionId: string;
  autoTitle?: boolean;
  profileHeader?: string;
  resume?: string;
  model: string;
  serverUrl: string;
  sessionToken: string;
  accountId?: string;
  budget?: unknown;
  [other: string]: unknown;
}

export interface TurnDispatch extends DispatchOptions {
  registry?: ToolRegistry;
  serverRoot?: string;
  planController?: PlanController;
  projectFolder?: () => Promise<string | undefined>;
}

export interface HarnessTurnInput {
  config: HarnessTurnConfig;
  runId: string;
  prompt: string;
  images: unknown[];
  videoAttached: boolean;
  startup?: StartupFacts;
  perf: TurnPerfLog;
  signal: AbortSignal;
  dispatch: TurnDispatch;
  prepareTurnContext?: () => Promise<unknown>;
  onUiEvent?: (event: ConversationEvent) => void;
  onNotificationEvent?: (event: ConversationEvent, runId: string) => void;
  onBackgroundEvent?: (event: ConversationEvent) => void;
  onHostState?: (state: JsonObject) => void;
  onSessionId?: (sdkSessionId: string) => void;
}

export interface HarnessTurnResult {
  events: ConversationEvent[];
  responseStatus: 'completed';
}

type Terminal = 'completed' | 'failed' | 'stopped' | undefined;

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve: (value: T) => void = () => {};
  let reject: (error: unknown) => void = () => {};
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  promise.catch(() => undefined);
  return { promise, resolve, reject };
}

const safeCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

function readinessLimits(ready: JsonObject | undefined): JsonObject {
  const limits: JsonObject = {};
  if (!ready) return limits;
  for (const key of ['cacheKeepaliveMinutes', 'compactAfterIdleMinutes']) {
    const value = ready[key];
    if (typeof value === 'number' && Number.isFinite(value) && value > 0 && value <= 30000) limits[key] = value;
  }
  const threshold = ready.compactionThresholdTokens;
  if (Number.isSafeInteger(threshold) && (threshold as number) > 0) limits.compactionThresholdTokens = threshold;
  return limits;
}

function turnFailure(payload: JsonObject): Error {
  const backend = payload.backendError === undefined ? undefined : toBackendError(payload.backendError);
  if (backend) return backend;
  if (payload.code === 'insufficient_credits') return new Error('insufficient_credits');
  return new Error(typeof payload.message === 'string' && payload.message !== '' ? payload.message : SDK_SIDECAR_FAILED);
}

export async function runHarnessTurn(input: HarnessTurnInput): Promise<HarnessTurnResult> {
  const { config, runId, perf, signal, dispatch } = input;
  const sessionId = config.sessionId;
  const auth = engineAuth();
  perf.mark('harness.enter');

  // 1. Start of the turn.
  const generations = auth.snapshotGenerations();
  const guardedToken = (): string => {
    if (!auth.isSnapshotCurrent(generations)) throw new Error(SESSION_CHANGED_DURING_RUN);
    return auth.accessToken() ?? '';
  };
  const turnBackendConfig = (): BackendCommandConfig => {
    const turn: BackendCommandConfig = {
      ...(dispatch.backendConfig ?? { installationId: config.installationId }),
      baseUrl: config.serverUrl,
      authorizationToken: guardedToken(),
      modelId: config.model,
    };
    const refresh = auth.refreshToken();
    if (refresh) turn.refreshToken = refresh;
    return turn;
  };

  if (signal.aborted) throw abortError();
  const previous = liveHarnessSessions.get(sessionId);
  if (previous?.notificationRun !== undefined) {
    await perf.wait('harness.notification', () => callCommand('harness_prepare_turn', { sessionId, sessionToken: guardedToken() }));
  }
  if (hasActiveRun(sessionId)) throw new Error(TURN_ALREADY_ACTIVE);
  const begun = !runRegistry.has(runId);
  if (begun) runRegistry.begin(runId, sessionId, input.prompt);
  activeHarnessRuns.add(runId);

  previous?.dispose?.();
  const record: LiveHarnessSession = newLiveSession({
    cursor: previous?.cursor,
    checks: previous?.checks ?? new Set(),
    sdkId: previous?.sdkId ?? config.resume,
    background: previous?.background ?? new Set(),
    pendingNotification: previous?.pendingNotification ?? false,
    agents: previous?.agents ?? new Map(),
    backgroundCalls: previous?.backgroundCalls ?? new Set(),
    toolExecution: previous?.toolExecution ?? config.toolExecution,
  });
  liveHarnessSessions.set(sessionId, record);

  let currentRun = runId;
  let notificationMode = false;
  let notificationUsage = true;
  let lastNotificationUsage: ConversationEvent | undefined;
  let terminal: Terminal;
  let foregroundFinished = false;
  let disposed = false;
  let liveRegistry = dispatch.registry;
  let pendingQuestion: string | undefined;
  const work = new Set<string>();
  const foregroundTools = new Set<string>();
  const openRequests = new Set<string>();
  let lastActivity = Date.now();
  let limit = INACTIVITY_LIMIT_MS;
  const events: ConversationEvent[] = [];
  const completion = deferred<void>();
  const ready = deferred<void>();
  const reorder = new Map<number, HarnessEvent>();
  let watchdog: ReturnType<typeof setTimeout> | undefined;
  let readyTimer: ReturnType<typeof setTimeout> | undefined;
  let refreshing: Promise<unknown> = Promise.resolve();

  record.stop = (reason) => {
    for (const localRunId of record.backgroundCalls) callCommand('cancel_agent_run', { localRunId }).catch(() => undefined);
    const now = new Date().toISOString();
    for (const id of record.background) {
      const last = record.agents.get(id);
      const agent = isObject(last) && isObject(last.subagent) ? last.subagent : { id };
      const steps = Array.isArray(agent.steps)
        ? agent.steps.map((step) => (isObject(step) && step.status === 'running' ? { ...step, status: 'failed' } : step))
        : agent.steps;
      const stopped: JsonObject = { ...agent, status: 'stopped', reason, seen: false, completedAt: now, steps };
      delete stopped.currentTool;
      input.onBackgroundEvent?.({ type: 'subagent.stopped', subagent: stopped } as unknown as ConversationEvent);
    }
    record.background.clear();
  };

  const gone = () => disposed || (signal.aborted && !foregroundFinished) || liveHarnessSessions.get(sessionId) !== record;
  const ended = () => terminal !== undefined;
  const route = (): ToolExecution => record.toolExecution ?? 'webview';
  const race = <T>(work: Promise<T>) => Promise.race([work, completion.promise.then(() => undefined)]) as Promise<T | undefined>;

  const sink = (item: ConversationEvent) => {
    if (notificationMode) input.onNotificationEvent?.(item, currentRun);
    else if (!foregroundFinished) {
      events.push(item);
      input.onUiEvent?.(item);
    }
  };
  const emitTranslated = (event: HarnessEvent) => {
    for (const item of harnessEventToConversationEvents(event)) {
      sink(item);
      if (notificationMode && item.type === 'usage.reported') lastNotificationUsage = item;
    }
  };

  // 3. Watchdog.
  const stopWatchdog = () => {
    if (watchdog !== undefined) clearTimeout(watchdog);
    watchdog = undefined;
  };
  const onInactive = () => {
    watchdog = undefined;
    if (gone() || ended()) return;
    terminal = 'failed';
    activeHarnessRuns.delete(currentRun);
    const message = inactivityMessage(limit);
    const failedRun = currentRun;
    cancelHarnessTurn(sessionId).catch((error) => console.warn('Failed to cancel inactive Kiv harness turn', error));
    emitTranslated({
      sessionId,
      type: 'error',
      runId: failedRun,
      payload: { code: 'HARNESS_INACTIVITY_TIMEOUT', message, classification: 'recoverable' },
    });
    completion.reject(new Error(message));
  };
  const activity = () => {
    lastActivity = Date.now();
    stopWatchdog();
    if (gone() || ended() || work.size > 0 || openRequests.size > 0 || pendingQuestion !== undefined) return;
    watchdog = setTimeout(onInactive, limit);
  };
  record.answered = (requestId) => {
    if (pendingQuestion === requestId) pendingQuestion = undefined;
    activity();
  };

  runLiveness.set(runId, () => !gone() && Date.now() - lastActivity < limit);

  const idleClose = () => {
    const selected = selectedHarnessSession();
    if (liveHarnessSessions.get(sessionId) !== record || selected === undefined || selected === sessionId) return;
    if (isIdleSession(sessionId)) closeHarnessSession(sessionId).catch(() => undefined);
  };

  const served = (requestId: unknown, output: unknown, generation?: number) => {
    const args: JsonObject = { sessionId, requestId, output };
    if (generation !== undefined) args.generation = generation;
    return callCommand('harness_tool_result', args);
  };

  const fetchTurnCredits = async (turnId: string, emit: (item: ConversationEvent) => void, usageBefore: ConversationEvent | undefined) => {
    const reply = await callBackendCommand('backend_get_credits', {
      config: { ...turnBackendConfig(), installationId: config.installationId },
      request: { limit: 1, turnId },
    }).catch(() => undefined);
    if (!isObject(reply)) return;
    const account = isObject(reply.account) ? reply.account : {};
    const balance = typeof account.balance === 'number' && Number.isFinite(account.balance) ? account.balance : undefined;
    const usage = isObject(reply.turnUsage) ? reply.turnUsage : undefined;
    const earlier = usageBefore && isObject((usageBefore as JsonObject).usage) ? ((usageBefore as JsonObject).usage as JsonObject) : {};
    if (usage && usage.turnId === turnId && safeCount(usage.credits) && safeCount(usage.chargedCredits)) {
      const report: JsonObject = {
        ...earlier,
        scope: 'turn',
        responseId: turnId,
        billingTurnId: turnId,
        credits: usage.credits,
        chargedCredits: usage.chargedCredits,
        billingMode: usage.billingMode,
      };
      if (balance !== undefined) report.balance = balance;
      emit({ type: 'usage.reported', usage: report } as unknown as ConversationEvent);
    }
    if (balance === undefined) return;
    if (!('turnUsage' in reply) && usageBefore) emit({ ...usageBefore, usage: { ...earlier, balance } } as ConversationEvent);
    dispatchCreditsUpdated(balance);
  };

  // 7. Beginning a notification turn.
  const beginNotification = (notificationRunId: string) => {
    notificationMode = true;
    lastNotificationUsage = undefined;
    notificationUsage = true;
    foregroundFinished = true;
    currentRun = notificationRunId;
    terminal = undefined;
    record.notificationRun = notificationRunId;
    record.pendingNotification = false;
    runRegistry.begin(notificationRunId, sessionId, '');
    activeHarnessRuns.add(notificationRunId);
    pendingQuestion = undefined;
    work.clear();
    foregroundTools.clear();
    limit = INACTIVITY_LIMIT_MS;
    perf.execution(route());
    input.onNotificationEvent?.({ type: 'turn.notification', runId: notificationRunId, createdAt: new Date().toISOString() } as ConversationEvent, notificationRunId);
  };

  // 8. Serving a tool call the agent addressed to the page.
  const serveToolInvoke = async (event: HarnessEvent) => {
    const payload = event.payload;
    if (payload.target !== undefined || (signal.aborted && !foregroundFinished)) return;
    const background = payload.background === true;
    const requestId = String(payload.requestId ?? '');
    const generation = background ? (record.cursor?.generation ?? event.generation) : event.generation;
    const localRunId = background ? `background-${requestId}` : (event.runId ?? currentRun);
    if (background) record.backgroundCalls.add(localRunId);
    const stoppedCaring = () => (background ? !liveHarnessSessions.has(sessionId) : gone() || ended());
    const toolName = String(payload.toolName ?? '');
    const args = isObject(payload.arguments) ? payload.arguments : {};
    try {
      if (toolName === 'kiv_hook_context') {
        const context = input.prepareTurnContext
          ? await Promise.race([
              input.prepareTurnContext().catch(() => undefined),
              new Promise<'late'>((resolve) => setTimeout(() => resolve('late'), TURN_CONTEXT_LIMIT_MS)),
            ])
          : undefined;
        if (context === 'late' || stoppedCaring()) return;
        await served(requestId, context ?? TURN_CONTEXT_UNAVAILABLE_ANSWER, generation);
        return;
      }
      let output: unknown;
      if (toolName === 'consult_craft' || toolName === 'suggest_craft') {
        output = await callCommand('execute_craft_tool', { event, context: { ...config, sessionToken: guardedToken() } }).catch(() => CRAFT_UNAVAILABLE);
      } else if (toolName === 'remember') {
        output = await callCommand('remember_memory', {
          accountId: config.accountId || '__local__',
          text: args.text ?? null,
          scope: args.scope ?? null,
          replaces: args.replaces ?? null,
        }).catch(() => MEMORY_NOT_SAVED);
      } else {
        // The arguments go to the dispatcher as given: text that is not one JSON object is
        // refused there rather than run as an empty call.
        output = await dispatchThroughPage(toolName, payload.arguments, requestId, localRunId, generation, background);
      }
      if (!stoppedCaring()) await served(requestId, output, generation);
    } catch {
      if (stoppedCaring()) return;
      if (background) {
        const failure = { ok: false, error: { code: 'HARNESS_TOOL_CALLBACK_FAILED', message: '工具暂时未能完成，请检查后重试。' } };
        await served(requestId, failure, generation).catch(() => closeHarnessSession(sessionId).catch(() => undefined));
        return;
      }
      terminal = 'failed';
      activeHarnessRuns.delete(currentRun);
      if (notificationMode) {
        emitTranslated({ sessionId, type: 'error', runId: currentRun, payload: { code: 'HARNESS_TOOL_CALLBACK_FAILED', message: '工具暂时未能完成，请重试。' } });
        closeHarnessSession(sessionId).catch(() => undefined);
      } else {
        completion.reject(new Error(HARNESS_TOOL_CALLBACK_FAILED));
      }
    } finally {
      record.backgroundCalls.delete(localRunId);
      openRequests.delete(requestId);
      activity();
    }
  };

  const dispatchThroughPage = async (
    toolName: string,
    givenArguments: unknown,
    requestId: string,
    localRunId: string,
    generation: number | undefined,
    background: boolean,
  ): Promise<unknown> => {
    const backendConfig = notificationMode && !notificationUsage ? undefined : { ...turnBackendConfig(), billingTurnId: currentRun };
    let question: JsonObject | undefined;
    const outcome = await toolPort().dispatchToolCall(
      { toolCallId: requestId, toolName, arguments: givenArguments },
      {
        ...dispatch,
        backendConfig,
        registry: liveRegistry,
        localRunId,
        responseId: currentRun,
        signal: background ? undefined : signal,
        sink: (item) => {
          const request = isObject(item.request) ? item.request : undefined;
          if (item.type === 'user_input.requested' && request?.planApproval !== undefined) {
            question = request;
            void callCommand('harness_tool_result', { sessionId, requestId, generation, output: null, pendingQuestion: request }).catch(() => undefined);
          }
          dispatch.sink?.(item);
        },
      },
    );
    const entry = liveRegistry?.localTools?.find((tool) => tool.name === toolName);
    const output = isObject(outcome.output) ? outcome.output : undefined;
    const planController = dispatch.planController;
    if (planController && entry?.changesProject === true && output?.ok === true && output.evidence !== undefined) {
      const planStepId = isObject(givenArguments) && typeof givenArguments.planStepId === 'string' ? givenArguments.planStepId : undefined;
      planController.applyEvidence({ toolName, planStepId, outcome: output });
    }
    for (const emission of planController?.drainEmissions() ?? []) {
      const planEvent: HarnessEvent = { sessionId, type: 'plan.updated', runId: currentRun, payload: { plan: emission.plan, planSource: emission.source } };
      for (const item of harnessEventToConversationEvents(planEvent)) dispatch.sink?.(item as unknown as JsonObject);
    }
    const asked = question ?? outcome.requestUserInput;
    if (toolName === 'request_user_input' && asked) return { requestUserInput: asked };
    return outcome.output ?? TOOL_DISPATCH_FAILED;
  };

  // 5. Handling one event.
  const handle = (event: HarnessEvent) => {
    const { type, payload } = event;
    const logLate = () => {
      if (type === 'error') console.debug('Kiv harness: ignored late error', { sessionId, runId: event.runId, code: payload.code });
    };
    if (gone()) return logLate();
    if (type === 'turn.check' && typeof event.runId === 'string') {
      record.checks.delete(event.runId);
      for (const item of harnessEventToConversationEvents(event)) input.onNotificationEvent?.(item, event.runId);
      idleClose();
      return;
    }
    if (type === 'tool.invoke' && payload.deliveryCheck === true && typeof event.runId === 'string' && DELIVERY_CHECK_TOOLS.has(String(payload.toolName))) {
      const checkRun = event.runId;
      record.checks.add(checkRun);
      void callCommand('execute_mcp_agent_tool', {
        toolName: payload.toolName,
        arguments: payload.arguments,
        serverRoot: dispatch.serverRoot,
        localRunId: `check-${String(payload.requestId)}`,
      })
        .catch(() => ({ ok: false }))
        .then((output) => (gone() ? undefined : served(payload.requestId, output)))
        .catch(() => undefined);
      return;
    }
    if (type === 'host.control') {
      void serveHostControl(event, { generations, dispatch, prepareTurnContext: input.prepareTurnContext }).catch(() => undefined);
      return;
    }
    if (type === 'plan.updated' || type === 'registry.updated') {
      if (isObject(payload.registry)) liveRegistry = payload.registry as ToolRegistry;
      input.onHostState?.(payload);
      emitTranslated(event);
      return;
    }
    if (type === 'client_tool.request') {
      const requestId = String(payload.requestId ?? '');
      if (payload.phase === 'answer' || payload.phase === 'approval') {
        pendingQuestion = requestId;
        record.restoredQuestions.add(requestId);
        record.clientPhases.set(requestId, payload.phase);
        emitTranslated(event);
        activity();
        return;
      }
      openRequests.add(requestId);
      activity();
      void serveClientRequest(event, { generations, dispatch: { ...dispatch, signal }, sink: dispatch.sink })
        .catch(() => undefined)
        .finally(() => {
          openRequests.delete(requestId);
          activity();
        });
      return;
    }
    if (type === 'turn.notification' && typeof event.runId === 'string' && route() === 'host') {
      if (!(notificationMode && currentRun === event.runId)) beginNotification(event.runId);
      return;
    }
    if (type === 'auth.refresh' && typeof payload.requestId === 'string') {
      if (!auth.isSnapshotCurrent(generations)) return;
      const user = auth.userId();
      refreshing = refreshing.then(async () => {
        try {
          await auth.refreshSession(turnBackendConfig());
          if (gone() || !auth.isSnapshotCurrent(generations) || auth.userId() !== user) return;
          await served(payload.requestId, { sessionToken: guardedToken() }, event.generation);
        } catch {
          if (!gone()) await served(payload.requestId, { sessionToken: '' }, event.generation).catch(() => undefined);
        }
      });
      return;
    }
    if (type === 'hook' && typeof payload.notificationRegistered === 'boolean') {
      notificationUsage = payload.notificationRegistered;
      return;
    }
    if (COLLABORATOR_EVENTS.has(type) && isValidCollaborator(payload)) {
      const background = payload.background === true;
      if (background) {
        const id = String(payload.id);
        if (payload.status === 'running') record.background.add(id);
        else {
          record.background.delete(id);
          record.pendingNotification = true;
        }
        for (const item of harnessEventToConversationEvents(event)) {
          record.agents.set(id, item as unknown as JsonObject);
          input.onBackgroundEvent?.(item);
        }
      }
      if (ended() || (background && type !== 'subagent.started')) return;
    }
    if (type === 'turn.notification' && typeof event.runId === 'string' && typeof payload.requestId === 'string') {
      if (!(notificationMode && currentRun === event.runId)) beginNotification(event.runId);
      void callBackendCommand('backend_register_session_turn', { sessionId, turnId: currentRun, config: turnBackendConfig() })
        .then(() => true, () => false)
        .then((ok) => (gone() ? undefined : served(payload.requestId, { ok }, event.generation)))
        .catch(() => undefined);
      activity();
      return;
    }
    if (event.runId !== undefined && event.runId !== currentRun && type !== 'tool.invoke') return;
    if (ended() && !(type === 'tool.invoke' && payload.background === true)) {
      if (type === 'error' && terminal === 'stopped') closeHarnessSession(sessionId).catch(() => undefined);
      return logLate();
    }
    // 14. Work tracking.
    if (type === 'tool.started') {
      const key = `tool:${String(payload.toolCallId)}`;
      work.add(key);
      if (!notificationMode && (event.runId ?? currentRun) === currentRun && payload.background !== true) {
        foregroundTools.add(key);
        limit = INACTIVITY_LIMIT_MS;
      }
    } else if (type === 'tool.completed') {
      const key = `tool:${String(payload.toolCallId)}`;
      work.delete(key);
      if (foregroundTools.delete(key) && isObject(payload.output) && payload.output.ok === true) limit = INACTIVITY_LIMIT_AFTER_TOOL_MS;
    } else if (COLLABORATOR_EVENTS.has(type) && isValidCollaborator(payload)) {
      const steps = Array.isArray(payload.steps) ? payload.steps : [];
      const busy = payload.status === 'running' && (payload.currentTool !== undefined || steps.some((step) => isObject(step) && step.status === 'running'));
      if (busy) work.add(`agent:${String(payload.id)}`);
      else work.delete(`agent:${String(payload.id)}`);
    } else if (type === 'request_user_input') {
      pendingQuestion = String(payload.requestId ?? '');
    } else if (type === 'tool.invoke' && payload.toolName !== 'kiv_hook_context') {
      openRequests.add(String(payload.requestId ?? ''));
    }
    activity();
    if (type === 'session.ready') {
      if (payload.toolExecution === 'host' || payload.toolExecution === 'webview') record.toolExecution = payload.toolExecution;
      ready.resolve();
      return;
    }
    if (type === 'session.updated' && typeof payload.sdkSessionId === 'string') {
      record.sdkId = payload.sdkSessionId;
      input.onSessionId?.(payload.sdkSessionId);
      return;
    }
    if (type === 'hook' && payload.executionStarted === true) dispatch.planController?.markExecutionStarted();
    if (type === 'tool.invoke') {
      void serveToolInvoke(event);
      return;
    }
    if (type === 'turn.completed' && payload.checkPending === true) record.checks.add(currentRun);
    const finishing = type === 'turn.completed' || type === 'error';
    if (finishing) {
      if (notificationMode && dispatch.backendConfig) refreshBackendLookups(turnBackendConfig());
      terminal = type === 'turn.completed' ? 'completed' : 'failed';
      stopWatchdog();
      activeHarnessRuns.delete(currentRun);
      if (type === 'error') closeHarnessSession(sessionId).catch(() => undefined);
    }
    emitTranslated(type === 'error' ? { ...event, runId: currentRun } : event);
    if (type === 'turn.completed') {
      if (notificationMode) {
        const finished = currentRun;
        record.notificationRun = undefined;
        runRegistry.end(finished);
        const usageBefore = lastNotificationUsage;
        if (notificationUsage) void fetchTurnCredits(finished, (item) => input.onNotificationEvent?.(item, finished), usageBefore);
        idleClose();
      } else {
        foregroundFinished = true;
        completion.resolve();
      }
    } else if (type === 'error' && !notificationMode) {
      completion.reject(turnFailure(payload));
    }
  };

  // 4. Event intake, in order.
  const intake = (event: HarnessEvent) => {
    if (event.sessionId !== sessionId) return;
    const { generation, sequence } = event;
    if (typeof generation !== 'number' || typeof sequence !== 'number') return handle(event);
    const cursor = record.cursor;
    if (cursor && (generation < cursor.generation || (generation === cursor.generation && sequence <= cursor.sequence))) return;
    if (route() !== 'host') {
      record.cursor = { generation, sequence };
      return handle(event);
    }
    if (!cursor || cursor.generation !== generation) {
      reorder.clear();
      record.cursor = { generation, sequence: sequence - 1 };
    }
    reorder.set(sequence, event);
    for (let next = reorder.get(record.cursor!.sequence + 1); next; next = reorder.get(record.cursor!.sequence + 1)) {
      reorder.delete(next.sequence as number);
      record.cursor = { generation, sequence: next.sequence as number };
      handle(next);
    }
  };

  let unlisten: () => void = () => {};
  try {
    unlisten = await perf.wait('harness.listen', () => listenHarnessEvents(intake));
  } catch (error) {
    activeHarnessRuns.delete(runId);
    runLiveness.delete(runId);
    if (begun) runRegistry.end(runId);
    if (liveHarnessSessions.get(sessionId) === record) liveHarnessSessions.delete(sessionId);
    throw error;
  }
  perf.mark('listen.ready');
  record.dispose = () => {
    disposed = true;
    stopWatchdog();
    unlisten();
  };

  const onAbort = () => {
    if (ended()) return;
    terminal = 'stopped';
    activeHarnessRuns.delete(currentRun);
    foregroundFinished = record.background.size > 0;
    cancelHarnessTurn(sessionId).catch(() => undefined);
    completion.reject(abortError());
  };
  signal.addEventListener('abort', onAbort);
  if (signal.aborted) onAbort();
  activity();

  try {
    // 2. Main sequence.
    const startup =
      input.startup ??
      ((await race(
        prepareTurnStartup(
          { sessionId, sessionToken: config.sessionToken, resume: record.sdkId },
          { backendConfig: dispatch.backendConfig, projectFolder: dispatch.projectFolder } satisfies StartupSources,
          perf,
          gone,
        ),
      )) ?? {});
    if (gone()) throw abortError();
    perf.mark('harness.start.before');
    const roots = startup.roots ?? {};
    const account = isObject(startup.ledger?.account) ? (startup.ledger.account as JsonObject) : {};
    const startConfig: JsonObject = {
      ...readinessLimits(startup.readyPolicy),
      ...config,
      nativeSessionGeneration: generations.native,
      perfBaseline: perf.enabled,
      perfStartedAtMs: perf.startedAtMs,
      readRoots: roots.readRoots,
      writeRoots: roots.writeRoots,
      sessionToken: guardedToken(),
      budget: account.sdkBudget ?? config.budget,
      resume: record.sdkId,
      tools: toolPort().harnessToolDefinitions(liveRegistry),
      coreToolNames: toolPort().coreToolNames(),
    };
    await race(
      perf.wait('harness.start', () =>
        runSessionCommand(sessionId, async () => {
          if (gone()) throw abortError();
          return callCommand('harness_start_session', { config: startConfig });
        })),
    );
    perf.mark('harness.start.after');
    const readyLimit = new Promise<never>((_, reject) => {
      readyTimer = setTimeout(() => reject(new Error(HARNESS_STARTUP_TIMED_OUT)), HARNESS_READY_LIMIT_MS);
    });
    readyLimit.catch(() => undefined);
    await race(perf.wait('harness.ready', () => Promise.race([ready.promise, readyLimit])));
    clearTimeout(readyTimer);
    perf.mark('harness.ready.after');
    perf.execution(route());
    if (route() !== 'host') {
      await race(perf.wait('backend.register', () => callBackendCommand('backend_register_session_turn', { sessionId, turnId: runId, config: turnBackendConfig() })));
    }
    if (gone()) throw abortError();
    try {
      await race(
        perf.wait('harness.send', () =>
          callCommand('harness_send_turn', { sessionId, runId, prompt: input.prompt, model: config.model, images: input.images, videoAttached: input.videoAttached })),
      );
    } catch (error) {
      if (terminal !== 'completed') throw error;
    }
    perf.mark('turn.started');
    await completion.promise;
    if (dispatch.backendConfig) {
      const lastUsage = [...events].reverse().find((item) => item.type === 'usage.reported');
      await fetchTurnCredits(runId, (item) => {
        events.push(item);
        input.onUiEvent?.(item);
      }, lastUsage);
    }
    return { events, responseStatus: 'completed' };
  } catch (error) {
    if (terminal === undefined) terminal = signal.aborted ? 'stopped' : 'failed';
    const keepsBackground = terminal === 'stopped' && record.background.size > 0;
    if (!keepsBackground && liveHarnessSessions.get(sessionId) === record) closeHarnessSession(sessionId).catch(() => undefined);
    throw error;
  } finally {
    if (dispatch.backendConfig) {
      try {
        refreshBackendLookups(turnBackendConfig());
      } catch {
        // The sign-in changed; the new session's lookups start with it.
      }
    }
    memoryPort().syncMemory().catch(() => undefined);
    clearTimeout(readyTimer);
    if (!notificationMode) stopWatchdog();
    activeHarnessRuns.delete(runId);
    runLiveness.delete(runId);
    if (begun) runRegistry.end(runId);
    signal.removeEventListener('abort', onAbort);
    if (!foregroundFinished) record.dispose?.();
    idleClose();
  }
}
