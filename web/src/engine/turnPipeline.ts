// The workspace side of a turn: the user's message goes into the conversation, the turn
// is prepared and run through the harness turn controller, each event is applied as it
// arrives, and the outcome (result, pending question or failure) is merged when it ends.
// The run controls (cancel, answer, stop background work, retry) live here too.
import { callCommand } from '../bridge/bridge';
import { harnessCommand } from '../bridge/harnessCommands';
import { hasDesktopHost } from '../bridge/host';
import { buildBackendConfig } from '../stores/backendConfig';
import type { ComposerDraft, SkillToken } from '../stores/composerDraft';
import { NEW_CONVERSATION_TITLE, type ConversationSession } from '../stores/conversation';
import type { WorkspaceSettings } from '../stores/settings';
import { isObject, randomId, type JsonObject } from '../stores/values';
import { workspaceStore, type WorkspaceStore } from '../stores/workspaceStore';
import { t } from '../texts/t';
import { TEMPORARY_TITLE_SOURCE, temporaryTitle } from './temporaryTitle';
import { nameCollaborator } from './collaborators';
import { isCollaboratorEvent, type Collaborator, type ConversationEvent, type MessageEvent, type TurnState } from './conversationEvents';
import { composerPort, toolPort, attachmentPort, type DeclaredTools } from './enginePorts';
import { conversationEventKey, mergeRunEvents, subtractEvents } from './eventMerge';
import {
  answerHarnessQuestion,
  cancelHarnessTurn,
  injectIntoTurn,
  stopHarnessSession,
  toolExecutionOf,
} from './harnessSessions';
import { engineAuth, isRestoredQuestion, isRunStale, liveHarnessSessions, notificationRunOf, runRegistry, sessionOfActiveRun } from './liveSessions';
import { needsPlanning } from './needsPlanning';
import { archivePlan, planUpdatedEvent, type Plan } from './plan';
import { resolvePlanApproval } from './planApproval';
import { createPlanController } from './planController';
import { acceptProgressEvent } from './progressThrottle';
import type { ReferenceRead } from './references';
import { failureEvent, isAuthOrCreditsFailure, runFailureFromError, type RunFailure } from './runFailure';
import { answerTurnContext, readRuntimeStatus } from './turnContext';
import { runHarnessTurn, type HarnessTurnResult } from './turnController';
import { TurnPerfLog } from './turnPerf';
import { buildAttachmentContext, buildTurnPrompt } from './turnPrompt';
import { abortError, isAbortError, prepareTurnStartup } from './turnStartup';
import { buildTurnState, reduceConversationEvent } from './turnState';

export const BACKEND_REQUIRED = 'Kiv-Server is required for live Agent tasks. Enable Kiv-Server and sign in to Kiv before running Kiv.';
export const CANCEL_HELPER_FAILED = 'Failed to cancel Kiv runtime helper';
export const CANCEL_STALE_SESSION_FAILED = 'Failed to cancel stale Kiv harness session';

const UNSAVED_TYPES = new Set(['tool.progress', 'subagent.progress', 'agent.reasoning.delta', 'tool.arguments.delta']);
const TERMINAL_TYPES = new Set(['task.completed', 'task.failed']);

export interface RuntimeContext {
  references?: unknown[];
  skills?: SkillToken[];
  attachments?: unknown[];
  runtimeStatus?: unknown;
}

export interface StartRunOptions {
  perf?: TurnPerfLog;
  runSessionId?: string;
  appendToCurrent?: boolean;
  appendUserMessage?: boolean;
  continuePlan?: boolean;
  runtimeContext?: RuntimeContext;
  restoreComposerOnAuthOrCreditsFailure?: ComposerDraft;
}

// ---- small helpers over the store ----

const store = (): WorkspaceStore => workspaceStore();

function conversation(id: string): ConversationSession | undefined {
  return store().getState().sessions.find((session) => session.id === id);
}

function updateConversation(id: string, change: (session: ConversationSession) => ConversationSession): void {
  store().setState((state) => ({ sessions: state.sessions.map((session) => (session.id === id ? change(session) : session)) }));
}

// Saving after an event: at once, soon (the workspace's debounced save) or not at all.
function save(mode: 'now' | 'debounced' | 'never'): void {
  if (mode === 'now') void store().getState().saveWorkspace();
  else if (mode === 'debounced') store().getState().saveWorkspaceSoon();
}

function clearRunning(): void {
  store().setState({ isRunning: false, activeRunId: undefined, activeRunPrompt: undefined, activeServerResponseId: undefined, activeServerRunId: undefined } as never);
}

// A stored plan ends with its turn: completed with it, else its running steps paused. A
// record that is not a plan with steps is only marked archived.
const isPlanRecord = (plan: unknown): plan is Plan => isObject(plan) && Array.isArray(plan.steps) && plan.steps.every(isObject);

function archivedPlan(plan: unknown, completed = false): unknown {
  if (!isObject(plan)) return plan;
  return isPlanRecord(plan) ? archivePlan(plan, completed) : { ...plan, archived: true };
}

// A conversation still called "New Conversation" takes its first prompt's title while
// automatic renaming is on, until a generated or manual title replaces it.
function startingTitle(current: ConversationSession, prompt: string, settings: WorkspaceSettings): Partial<ConversationSession> {
  if (!settings.autoRenameSessions || current.titleSource === 'manual' || current.title !== NEW_CONVERSATION_TITLE) return {};
  return { title: temporaryTitle(prompt), titleSource: TEMPORARY_TITLE_SOURCE };
}

const sdkSessionOf = (session: ConversationSession) => (typeof session.sdkSessionId === 'string' ? session.sdkSessionId : undefined);
const eventsOf = (session: ConversationSession | undefined): ConversationEvent[] => session?.events ?? [];
// A user's message that begins a run, not one steered into a running turn.
const isPromptMessage = (item: ConversationEvent): item is MessageEvent => item.type === 'conversation.message' && item.role === 'user' && item.steer !== true;
const hasPendingQuestion = (state: TurnState) => state.pendingUserInput !== undefined && !state.taskResult && !state.taskFailure;

function statusFor(state: TurnState, events: readonly unknown[]): string {
  if (hasPendingQuestion(state)) return 'running';
  if (state.taskFailure) return 'warning';
  return events.length === 0 ? 'idle' : 'done';
}

// ---- applying events ----

interface ApplyContext {
  runId: string;
  prompt: string;
  runSessionId?: string;
  appendToCurrent?: boolean;
}

export function applyLiveEvent(event: ConversationEvent, context: ApplyContext): void {
  const state = store().getState();
  const target = context.runSessionId ?? sessionOfActiveRun(context.runId) ?? state.activeSessionId;
  const session = conversation(target);
  if (!session) return;
  const existing = eventsOf(session);
  const named = nameCollaborator(event, existing);
  const merged = context.appendToCurrent ? mergeRunEvents(existing, [named], context.prompt, true) : [...existing, named];
  const simplyAppended = merged.length === existing.length + 1 && merged[merged.length - 1] === named;
  const turnState = simplyAppended && state.activeSessionId === target && isObject(state.state) && Array.isArray((state.state as JsonObject).events)
    ? reduceConversationEvent(state.state as unknown as TurnState, named)
    : buildTurnState(merged);
  const entry = runRegistry.get(context.runId);
  const pendingRun = hasPendingQuestion(turnState)
    ? {
        prompt: context.prompt,
        createdAt: new Date().toISOString(),
        localRunId: context.runId,
        backendResponseId: entry?.activeServerResponseId,
        backendRunId: entry?.activeServerRunId,
        heldToolResults: Array.isArray(entry?.heldToolResults) ? entry.heldToolResults : [],
      }
    : session.pendingRun;
  updateConversation(target, (current) => {
    const next: ConversationSession = { ...current, events: merged, status: 'running', updatedAt: new Date().toISOString() };
    if (pendingRun) next.pendingRun = pendingRun;
    if (TERMINAL_TYPES.has(event.type) && current.activePlan !== undefined) {
      next.activePlan = archivedPlan(current.activePlan, event.type === 'task.completed' && turnState.taskResult !== undefined);
    }
    return next;
  });
  if (state.activeSessionId === target) store().setState({ state: turnState });
  save(TERMINAL_TYPES.has(event.type) ? 'now' : UNSAVED_TYPES.has(event.type) ? 'never' : 'debounced');
}

// Background turns: events placed with their notification turn.
export function applyNotificationEvent(conversationId: string, event: ConversationEvent, runId: string): void {
  const session = conversation(conversationId);
  if (!session) return;
  const events = [...eventsOf(session)];
  const notification = events.findIndex((item) => item.type === 'turn.notification' && item.runId === runId);
  if (event.type === 'turn.check') {
    const completed = events.findIndex((item) => item.type === 'task.completed' && item.result.runId === runId);
    if (completed < 0) return;
    events.splice(completed + 1, 0, event);
  } else {
    const boundary = notification < 0
      ? -1
      : events.findIndex((item, index) =>
          index > notification &&
          (item.type === 'turn.notification' || isPromptMessage(item)));
    if (boundary >= 0) events.splice(boundary, 0, event);
    else events.push(event);
  }
  const state = buildTurnState(events);
  updateConversation(conversationId, (current) => {
    const next: ConversationSession = { ...current, events };
    next.localRunId = runId;
    next.status = state.runTerminal ? statusFor(state, events) : 'running';
    if (hasPendingQuestion(state) && !state.runTerminal) next.pendingRun = { prompt: '', createdAt: new Date().toISOString(), localRunId: runId, heldToolResults: [] };
    return next;
  });
  if (store().getState().activeSessionId === conversationId) store().setState({ state: state });
  const immediate = ['task.completed', 'task.failed', 'usage.reported', 'user_input.requested'].includes(event.type);
  save(immediate ? 'now' : UNSAVED_TYPES.has(event.type) ? 'never' : 'debounced');
}

export function applyBackgroundAgentEvent(conversationId: string, event: ConversationEvent): void {
  if (!isCollaboratorEvent(event)) return;
  const record = event.subagent;
  updateConversation(conversationId, (current) => {
    const earlier = current.backgroundAgents.find((agent) => agent.id === record.id);
    const agent: Collaborator = { ...record, seen: record.status === 'running' ? earlier?.seen === true : false };
    const agents = earlier ? current.backgroundAgents.map((item) => (item.id === record.id ? agent : item)) : [...current.backgroundAgents, agent];
    const events = current.events.map((item) =>
      isCollaboratorEvent(item) && item.subagent.id === record.id ? { ...item, subagent: { ...item.subagent, ...agent } } : item);
    return { ...current, backgroundAgents: agents, events };
  });
  save('debounced');
}

export function markSeen(conversationId: string, agentId: string): void {
  updateConversation(conversationId, (current) => ({
    ...current,
    backgroundAgents: current.backgroundAgents.map((agent) => (agent.id === agentId ? { ...agent, seen: true } : agent)),
  }));
  save('debounced');
}

// ---- running a turn ----

const controllers = new Map<string, AbortController>();

interface LiveTurnOptions extends StartRunOptions {
  conversation: ConversationSession;
  runId: string;
  signal: AbortSignal;
  perf: TurnPerfLog;
  continuedPlan?: unknown;
  onReferences: (reads: ReferenceRead[]) => void;
  sink: (event: ConversationEvent) => void;
}

export async function runLiveTurn(prompt: string, settings: WorkspaceSettings, options: LiveTurnOptions): Promise<HarnessTurnResult & { activePlan?: unknown }> {
  options.perf.mark('prompt.enter');
  if (!hasDesktopHost()) throw new Error(t('errors.desktop.liveRun'));
  if (!settings.backendEnabled) throw new Error(BACKEND_REQUIRED);
  const pending = options.conversation.pendingRun;
  if (isObject(pending) && (pending.pendingAgentState !== undefined || typeof pending.backendRunId === 'string')) throw new Error(t('errors.legacyPending'));
  return prepareHarnessTurn(prompt, settings, options);
}

function raceAbort<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    if (signal.aborted) return onAbort();
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}

async function profileHeaderOf(session: ConversationSession): Promise<string> {
  if (typeof session.profileHeader === 'string') return session.profileHeader;
  const user = engineAuth().userId();
  const profile = await callCommand('read_user_profile', { accountId: user ?? '__local__' }).catch(() => undefined);
  if (engineAuth().userId() !== user) throw abortError();
  const text = isObject(profile) && typeof profile.text === 'string' ? profile.text : '';
  updateConversation(session.id, (current) => ({ ...current, profileHeader: text }));
  return text;
}

// The open project's folder as After Effects reports it now; the store follows it.
async function projectFolder(): Promise<string | undefined> {
  const status = await readRuntimeStatus();
  const project = isObject(status) && isObject(status.project) ? status.project : undefined;
  const folder = typeof project?.projectDirectory === 'string' ? project.projectDirectory : undefined;
  const runtime = store().getState().runtimeStatus;
  if (folder !== undefined && runtime.projectDirectory !== folder) store().setState({ runtimeStatus: { ...runtime, projectDirectory: folder } });
  return folder;
}

export async function prepareHarnessTurn(prompt: string, settings: WorkspaceSettings, options: LiveTurnOptions): Promise<HarnessTurnResult & { activePlan?: unknown }> {
  const { perf, signal, conversation: session } = options;
  perf.mark('sdk.enter');
  const runId = options.runId ?? randomId();
  const sessionId = session.id;
  const backendConfig = buildBackendConfig(settings);
  if (signal.aborted) throw abortError();
  const context = options.runtimeContext ?? {};
  const token = engineAuth().accessToken() ?? '';
  const [declared, sessionRoute, attachments, profileHeader, startup] = await raceAbort(
    Promise.all([
      perf.wait('tool.declaration', () => toolPort().declareTools(settings).catch((): DeclaredTools => ({ allTools: [] }))),
      perf.wait('tool.execution', () => toolExecutionOf(sessionId)),
      perf.wait('attachments', () => buildAttachmentContext(context.attachments ?? [])),
      perf.wait('profile', () => profileHeaderOf(session)),
      prepareTurnStartup({ sessionId, sessionToken: token, resume: sdkSessionOf(session) }, { backendConfig, projectFolder }, perf, () => signal.aborted),
    ]),
    signal,
  );
  perf.mark('prep.done');
  if (signal.aborted) throw abortError();
  const route = (sessionRoute ?? settings.toolExecution) === 'host' ? 'host' : 'webview';
  let hostPlan: unknown;
  const planController = createPlanController({
    initialPlan: options.continuedPlan as Parameters<typeof createPlanController>[0]['initialPlan'],
    requireApproval: true,
    planningRequired: needsPlanning(prompt),
    onChange: (plan) => {
      updateConversation(sessionId, (current) => ({ ...current, activePlan: plan }));
      save('debounced');
    },
  });
  const references = context.references ?? [];
  const result = await runHarnessTurn({
    config: {
      imageReuseEnabled: settings.imageReuseEnabled,
      deliveryChecks: settings.deliveryChecks,
      toolExecution: route,
      installationId: backendConfig.installationId,
      toolCatalog: declared.allTools,
      initialPlan: options.continuedPlan,
      sessionId,
      autoTitle: settings.autoRenameSessions && session.titleSource === 'temporary',
      profileHeader,
      resume: sdkSessionOf(session),
      model: settings.modelId,
      serverUrl: backendConfig.baseUrl,
      sessionToken: token,
      accountId: engineAuth().userId(),
    },
    runId,
    images: attachments.images,
    videoAttached: attachments.videoAttached,
    prompt: buildTurnPrompt(prompt, context.skills ?? [], eventsOf(session), typeof session.sdkSessionId === 'string', attachments.context),
    startup,
    perf,
    signal,
    prepareTurnContext: () =>
      answerTurnContext({
        runId,
        references,
        attachmentCount: (context.attachments ?? []).length,
        serverRoot: settings.aeServerRoot,
        onReads: options.onReferences,
      }),
    dispatch: {
      toolHistory: () => buildTurnState(eventsOf(conversation(sessionId) ?? session)).tools,
      registry: declared.registry,
      localRunId: runId,
      serverRoot: settings.aeServerRoot,
      backendConfig,
      projectFolder,
      planController: route === 'webview' ? planController : undefined,
      sink: (event) => options.sink(event as unknown as ConversationEvent),
    },
    onUiEvent: options.sink,
    onBackgroundEvent: (event) => applyBackgroundAgentEvent(sessionId, event),
    onNotificationEvent: (event, notificationRun) => applyNotificationEvent(sessionId, event, notificationRun),
    onHostState: (state) => {
      if (!('plan' in state)) return;
      hostPlan = state.plan;
      updateConversation(sessionId, (current) => ({ ...current, activePlan: state.plan }));
      save('debounced');
    },
    onSessionId: (sdkSessionId) => {
      updateConversation(sessionId, (current) => ({ ...current, sdkSessionId }));
      save('debounced');
    },
  });
  return { ...result, activePlan: hostPlan ?? planController.getPlan() };
}

export async function startRun(prompt: string, options: StartRunOptions = {}): Promise<void> {
  const initial = store().getState();
  const perf = options.perf ?? new TurnPerfLog(initial.settings.developerMode);
  perf.mark('run.begin');
  const runId = randomId();
  const conversationId = options.runSessionId ?? initial.activeSessionId;
  const session = conversation(conversationId);
  if (!session) return;
  const settings: WorkspaceSettings = { ...initial.settings, modelId: session.modelId || initial.settings.modelId };
  let continuedPlan: unknown;
  if (options.continuePlan && isObject(session.activePlan) && session.activePlan.status === 'active') {
    const plan = session.activePlan;
    continuedPlan = {
      ...plan,
      archived: false,
      steps: Array.isArray(plan.steps) ? plan.steps.map((step) => (isObject(step) && step.status === 'paused' ? { ...step, status: 'pending' } : step)) : plan.steps,
    };
  }
  runRegistry.begin(runId, conversationId, prompt);
  // Every event the live sink took: applied, the plan controller's repeat, or throttled.
  const taken: ConversationEvent[] = [];
  const applied: ConversationEvent[] = [];
  let lastPlanKey: string | undefined;
  const attachmentsSent = options.runtimeContext?.attachments ?? [];

  store().setState({ isRunning: true, activeRunId: runId, activeRunPrompt: prompt, activeServerResponseId: undefined, activeServerRunId: undefined } as never);
  const appendMessage = options.appendToCurrent === true && options.appendUserMessage !== false;
  const userMessage = (): ConversationEvent =>
    ({ type: 'conversation.message', role: 'user', text: prompt, createdAt: new Date().toISOString(), attachments: attachmentsSent, messageId: runId }) as ConversationEvent;
  if (appendMessage) {
    updateConversation(conversationId, (current) => {
      const events = [...current.events, userMessage()];
      if (isPlanRecord(continuedPlan)) events.push(planUpdatedEvent(continuedPlan) as ConversationEvent);
      return {
        ...current,
        ...startingTitle(current, prompt, settings),
        events,
        activePlan: continuedPlan ?? archivedPlan(current.activePlan),
        status: 'running',
      };
    });
    save('now');
    attachmentPort().startVideoUploads(conversationId, attachmentsSent);
  }
  perf.mark('state.persisted');
  const controller = new AbortController();
  controllers.set(runId, controller);
  const isActive = () => store().getState().activeRunId === runId;
  const applyContext: ApplyContext = { runId, prompt, runSessionId: options.runSessionId ?? conversationId, appendToCurrent: options.appendToCurrent };

  const sink = (event: ConversationEvent) => {
    if (!isActive()) return;
    taken.push(event);
    if (!acceptProgressEvent(event, Date.now())) return;
    if (event.type === 'plan.updated') {
      // The plan controller repeats its last plan; only that repeat is left out.
      const key = conversationEventKey(event);
      if (key === lastPlanKey) return;
      lastPlanKey = key;
    }
    applied.push(event);
    applyLiveEvent(event, applyContext);
  };
  const onReferences = (reads: ReferenceRead[]) => {
    if (!isActive()) return;
    updateConversation(conversationId, (current) => ({
      ...current,
      events: current.events.map((item) => (isObject(item) && item.type === 'conversation.message' && item.messageId === runId ? { ...item, references: reads } : item)),
    }));
  };

  try {
    const outcome = await runLiveTurn(prompt, settings, {
      ...options,
      conversation: conversation(conversationId) ?? session,
      runId,
      signal: controller.signal,
      perf,
      continuedPlan,
      onReferences,
      sink,
    });
    if (!isActive()) return;
    runRegistry.end(runId);
    const rest = subtractEvents(outcome.events, taken);
    updateConversation(conversationId, (current) => {
      const events = mergeRunEvents(eventsOf(current), rest, prompt, options.appendToCurrent === true);
      const state = buildTurnState(events);
      const pending = hasPendingQuestion(state);
      const next: ConversationSession = {
        ...current,
        events,
        status: statusFor(state, events),
        localRunId: runId,
        responseStatus: outcome.responseStatus,
        activePlan: pending ? (current.activePlan ?? outcome.activePlan) : archivedPlan(outcome.activePlan ?? current.activePlan, state.taskResult !== undefined && !state.taskFailure),
      };
      if (pending) {
        next.pendingRun = {
          prompt,
          modelId: settings.modelId,
          createdAt: new Date().toISOString(),
          localRunId: notificationRunOf(conversationId) ?? runId,
          heldToolResults: [],
        };
      } else delete next.pendingRun;
      if (store().getState().activeSessionId === conversationId) store().setState({ state: state });
      return next;
    });
    save('now');
    clearRunning();
    refreshServerListAfterRun(conversationId);
  } catch (error) {
    if (isAbortError(error) || !isActive()) return;
    const liveFailure = [...applied].reverse().find((item) => item.type === 'task.failed');
    const failure: RunFailure = liveFailure?.type === 'task.failed' ? liveFailure.error : runFailureFromError(error);
    updateConversation(conversationId, (current) => {
      const added: ConversationEvent[] = [userMessage(), failureEvent({ ...failure, runId })];
      const events = liveFailure ? eventsOf(current) : mergeRunEvents(eventsOf(current), added, prompt, true);
      const next: ConversationSession = { ...current, events, status: 'warning', activePlan: archivedPlan(current.activePlan) };
      delete next.pendingRun;
      delete next.sdkSessionId;
      if (store().getState().activeSessionId === conversationId) store().setState({ state: buildTurnState(events) });
      return next;
    });
    save('now');
    if (isAuthOrCreditsFailure(error) && options.restoreComposerOnAuthOrCreditsFailure && store().getState().activeSessionId === conversationId) {
      composerPort().restoreComposer(options.restoreComposerOnAuthOrCreditsFailure);
    }
    clearRunning();
  } finally {
    controllers.delete(runId);
    runRegistry.end(runId);
    composerPort().drainQueue(conversationId);
  }
}

// The server's conversation list after a run; with automatic renaming, again while the
// server may still be naming the conversation.
export const TITLE_REFRESH_DELAYS_MS = [1000, 3000, 8000, 20000, 35000];

function refreshServerListAfterRun(conversationId: string): void {
  void store().getState().refreshServerConversations().catch(() => undefined);
  const user = engineAuth().userId();
  if (!user || !store().getState().settings.autoRenameSessions) return;
  for (const delay of TITLE_REFRESH_DELAYS_MS) {
    setTimeout(() => {
      const source = conversation(conversationId)?.titleSource;
      if (engineAuth().userId() !== user || source === 'manual' || source === 'generated') return;
      void store().getState().refreshServerConversations({ titlesOnly: true }).catch(() => undefined);
    }, delay);
  }
}

// ---- run controls ----

// Ends every running run without a trace in the conversations (the account changed or the
// workspace was read back anew); each run's own ending sees it is no longer active.
export function abortAllRuns(): void {
  for (const controller of controllers.values()) controller.abort();
  controllers.clear();
  clearRunning();
}

export async function cancelRun(): Promise<void> {
  const state = store().getState();
  const runId = state.activeRunId;
  if (!runId && !state.isRunning && !state.pendingRun) return;
  const conversationId = (runId && runRegistry.sessionOf(runId)) || state.activeSessionId;
  const prompt = state.activeRunPrompt ?? '';
  if (runId) {
    controllers.get(runId)?.abort();
    harnessCommand('cancel_agent_run', { localRunId: runId }).catch((error) => console.warn(CANCEL_HELPER_FAILED, error));
    runRegistry.end(runId);
  }
  updateConversation(conversationId, (current) => {
    const events = [...eventsOf(current)];
    const lastUser = [...events].reverse().find(isPromptMessage);
    if (prompt && (!lastUser || lastUser.text !== prompt)) {
      events.push({ type: 'conversation.message', role: 'user', text: prompt, createdAt: new Date().toISOString(), messageId: runId } as ConversationEvent);
    }
    events.push(
      failureEvent({
        title: t('errors.cancelled.title'),
        message: t('errors.cancelled.message'),
        recoveryActions: ['Run again', 'Open diagnostics'],
        kind: 'cancelled',
        code: 'client_cancelled',
        runId,
      }),
    );
    const turnState = buildTurnState(events);
    if (store().getState().activeSessionId === conversationId) store().setState({ state: turnState });
    const next: ConversationSession = { ...current, events, status: statusFor(turnState, events), activePlan: archivedPlan(current.activePlan), responseStatus: 'cancelled' };
    delete next.pendingRun;
    return next;
  });
  store().setState({ pendingRun: undefined });
  save('now');
  clearRunning();
  composerPort().drainQueue(conversationId);
}

export async function resolveUserInput(requestId: string, answer: string): Promise<void> {
  const state = store().getState();
  const session = conversation(state.activeSessionId);
  const pending = (state.state as Partial<TurnState>).pendingUserInput;
  if (!session || !pending || pending.id !== requestId || answer.trim() === '') return;
  const append = (events: ConversationEvent[]) => {
    updateConversation(session.id, (current) => ({ ...current, events: [...eventsOf(current), ...events] }));
    const next = buildTurnState(eventsOf(conversation(session.id)));
    store().setState({ state: next });
    save('now');
  };
  const resolved = { type: 'user_input.resolved', requestId, answer } as ConversationEvent;
  const detached = (actions: string[]) =>
    failureEvent({ title: t('errors.userInput.title'), message: t('errors.userInput.detached'), recoveryActions: actions });
  if (isRestoredQuestion(session.id, requestId)) {
    await answerHarnessQuestion(session.id, requestId, answer);
    append([resolved]);
    return;
  }
  if (pending.planApproval !== undefined) {
    // The approval waiter lives with the page's plan controller; after a reload it is gone.
    append([resolvePlanApproval(requestId, answer) ? resolved : detached(['Run again'])]);
    return;
  }
  const runId = state.activeRunId;
  const owner = notificationRunOf(session.id) !== undefined ? session.id : runId ? runRegistry.sessionOf(runId) : undefined;
  if (owner === session.id) {
    await answerHarnessQuestion(session.id, requestId, answer);
    append([resolved]);
    return;
  }
  append([resolved, detached(['Run again', 'Open Settings'])]);
  updateConversation(session.id, (current) => {
    const next = { ...current };
    delete next.pendingRun;
    return next;
  });
  save('now');
}

export async function stopAllBackgroundAgents(): Promise<void> {
  const conversationId = store().getState().activeSessionId;
  const notificationRun = notificationRunOf(conversationId);
  await stopHarnessSession(conversationId).catch(() => undefined);
  if (notificationRun !== undefined) {
    applyNotificationEvent(
      conversationId,
      failureEvent({ title: t('errors.cancelled.title'), message: t('errors.cancelled.message'), kind: 'cancelled', recoveryActions: [] }),
      notificationRun,
    );
  }
  updateConversation(conversationId, (current) => ({ ...current, backgroundAgents: current.backgroundAgents.map((agent) => ({ ...agent, seen: true })) }));
  save('now');
}

const sending = new Map<string, Promise<void>>();

// The failure card's retry and the queue's send: into the running turn when it is alive,
// else as a new run of the shown conversation.
export function recoverySend(text: string, options: { continuePlan?: boolean } = {}): Promise<void> {
  const conversationId = store().getState().activeSessionId;
  const previous = sending.get(conversationId) ?? Promise.resolve();
  const next = previous.then(() => sendRecovery(conversationId, text, options));
  sending.set(conversationId, next.catch(() => undefined));
  return next;
}

async function sendRecovery(conversationId: string, text: string, options: { continuePlan?: boolean }): Promise<void> {
  const state = store().getState();
  const runId = state.activeRunId;
  const runSession = runId ? runRegistry.sessionOf(runId) : undefined;
  const questionPending = (state.state as Partial<TurnState>).pendingUserInput !== undefined;
  if (runId && runSession === conversationId && !questionPending) {
    const harnessSession = sessionOfActiveRun(runId);
    if (harnessSession && !isRunStale(runId)) {
      const messageId = randomId();
      const accepted = await injectIntoTurn({ sessionId: harnessSession, runId, messageId, prompt: text, images: [], videoAttached: false });
      if (accepted) {
        composerPort().addSteerMessage(conversationId, text, messageId);
        return;
      }
    }
  }
  if (runId && runSession !== undefined && runSession !== conversationId && conversation(runSession)?.status === 'running') {
    composerPort().queueFirst(conversationId, text);
    return;
  }
  if (runId || state.pendingRun || conversation(conversationId)?.pendingRun) {
    await cancelRun();
    await cancelHarnessTurn(runSession ?? conversationId).catch((error) => console.warn(CANCEL_STALE_SESSION_FAILED, error));
  }
  await startRun(text, { appendToCurrent: true, runSessionId: conversationId, continuePlan: options.continuePlan });
}

// Whether a harness session is followed for the conversation.
export const isFollowed = (conversationId: string) => liveHarnessSessions.has(conversationId);
