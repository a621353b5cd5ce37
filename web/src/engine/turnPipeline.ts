// The workspace side of a turn: the user's message goes into the conversation, the turn
// is prepared and run through the harness turn controller, each event is applied as it
// arrives, and the outcome (result, pending question or failure) is merged when it ends.
// The run controls (cancel, answer, stop background work, retry) live here too. The
// pipeline is one object, built at start-up and handed the workspace store and the turn
// services (the run and session registries and the sign-in session) that it passes on to
// every part of a turn.
import { harnessCommand } from '../bridge/harnessCommands';
import { authStore } from '../stores/auth';
import { NEW_CONVERSATION_TITLE, type ConversationSession } from '../stores/conversation';
import type { WorkspaceSettings } from '../stores/settings';
import { isObject, randomId } from '../stores/values';
import type { WorkspaceStore } from '../contracts/workspaceStore';
import { t } from '../texts/t';
import { TEMPORARY_TITLE_SOURCE, temporaryTitle } from './temporaryTitle';
import { isValidCollaborator, nameCollaborator } from './collaborators';
import { isCollaboratorEvent, type Collaborator, type ConversationEvent, type MessageEvent, type TurnNotificationEvent, type TurnState } from './conversationEvents';
import { attachmentPort, composerPort } from './enginePorts';
import { conversationEventKey, mergeRunEvents, subtractEvents } from './eventMerge';
import { answerHarnessQuestion, cancelHarnessTurn, injectIntoTurn, stopHarnessSession } from './harnessSessions';
import { TurnServices, type EngineAuth, type RunRegistry } from './liveSessions';
import { archivePlan, planUpdatedEvent, type Plan } from './plan';
import { resolvePlanApproval } from './planApproval';
import { acceptProgressEvent } from './progressThrottle';
import type { ReferenceRead } from './references';
import { failureEvent, isAuthOrCreditsFailure, runFailureFromError, type RunFailure } from './runFailure';
import type { HarnessTurnResult } from './turnController';
import { TurnPerfLog } from './turnPerf';
import { runLiveTurn, type StartRunOptions, type TurnWorkspace } from './turnPreparation';
import { isAbortError } from './turnStartup';
import { buildTurnState, reduceConversationEvent } from './turnState';

export type { RuntimeContext, StartRunOptions } from './turnPreparation';

export const CANCEL_HELPER_FAILED = 'Failed to cancel Kiv runtime helper';
export const CANCEL_STALE_SESSION_FAILED = 'Failed to cancel stale Kiv harness session';

// The server's conversation list after a run; with automatic renaming, again while the
// server may still be naming the conversation.
export const TITLE_REFRESH_DELAYS_MS = [1000, 3000, 8000, 20000, 35000];

const UNSAVED_TYPES = new Set(['tool.progress', 'subagent.progress', 'agent.reasoning.delta', 'tool.arguments.delta']);
const TERMINAL_TYPES = new Set(['task.completed', 'task.failed']);

// ---- pure rules ----

// A stored plan ends with its turn: completed with it, else its running steps paused. A
// record that is not a plan with steps is only marked archived.
const isPlanRecord = (plan: unknown): plan is Plan => isObject(plan) && Array.isArray(plan.steps) && plan.steps.every(isObject);

function archivedPlan(plan: unknown, completed = false): unknown {
  if (!isObject(plan)) return plan;
  return isPlanRecord(plan) ? archivePlan(plan, completed) : { ...plan, archived: true };
}

// The active plan a run carries on: its paused steps pending again.
function continuedPlanOf(session: ConversationSession, continuePlan: boolean | undefined): unknown {
  if (!continuePlan || !isObject(session.activePlan) || session.activePlan.status !== 'active') return undefined;
  const plan = session.activePlan;
  return {
    ...plan,
    archived: false,
    steps: Array.isArray(plan.steps) ? plan.steps.map((step) => (isObject(step) && step.status === 'paused' ? { ...step, status: 'pending' } : step)) : plan.steps,
  };
}

// A conversation still called "New Conversation" takes its first prompt's title while
// automatic renaming is on, until a generated or manual title replaces it.
function startingTitle(current: ConversationSession, prompt: string, settings: WorkspaceSettings): Partial<ConversationSession> {
  if (!settings.autoRenameSessions || current.titleSource === 'manual' || current.title !== NEW_CONVERSATION_TITLE) return {};
  return { title: temporaryTitle(prompt), titleSource: TEMPORARY_TITLE_SOURCE };
}

const eventsOf = (session: ConversationSession | undefined): ConversationEvent[] => session?.events ?? [];
// A user's message that begins a run, not one steered into a running turn.
const isPromptMessage = (item: ConversationEvent): item is MessageEvent => item.type === 'conversation.message' && item.role === 'user' && item.steer !== true;
const hasPendingQuestion = (state: TurnState) => state.pendingUserInput !== undefined && !state.taskResult && !state.taskFailure;

function statusFor(state: TurnState, events: readonly unknown[]): string {
  if (hasPendingQuestion(state)) return 'running';
  if (state.taskFailure) return 'warning';
  return events.length === 0 ? 'idle' : 'done';
}

// Where a background event goes among a conversation's events: a check after its run's
// result, anything else before the next boundary after its notification turn.
function placeNotificationEvent(events: ConversationEvent[], event: ConversationEvent, runId: string): boolean {
  const notification = events.findIndex((item) => item.type === 'turn.notification' && item.runId === runId);
  if (event.type === 'turn.check') {
    const completed = events.findIndex((item) => item.type === 'task.completed' && item.result.runId === runId);
    if (completed < 0) return false;
    events.splice(completed + 1, 0, event);
    return true;
  }
  const boundary = notification < 0
    ? -1
    : events.findIndex((item, index) => index > notification && (item.type === 'turn.notification' || isPromptMessage(item)));
  if (boundary >= 0) events.splice(boundary, 0, event);
  else events.push(event);
  return true;
}

const collaboratorIdentity = (agent: Collaborator) => `${agent.id}|${agent.completedAt ?? ''}`;
const namesNoAgents = (event: TurnNotificationEvent) => !event.agents?.length;

// A notification turn announced without its collaborators reports the conversation's
// background ones that have ended, were not listed by an earlier notification, and did not
// end before the last notification that listed none (those it reported already). A
// foreground collaborator of an earlier turn is never one of them.
function withNotificationAgents(event: ConversationEvent, session: ConversationSession, events: readonly ConversationEvent[]): ConversationEvent {
  if (event.type !== 'turn.notification' || !namesNoAgents(event)) return event;
  const earlier = events.filter((item): item is TurnNotificationEvent => item.type === 'turn.notification');
  const listed = new Set(earlier.flatMap((item) => item.agents ?? []).map(collaboratorIdentity));
  const lastBare = earlier.filter(namesNoAgents).at(-1);
  const reportedUntil = lastBare ? Date.parse(lastBare.createdAt) : Number.NEGATIVE_INFINITY;
  const agents = session.backgroundAgents.filter(isValidCollaborator).filter((agent) =>
    agent.status !== 'running' &&
    !listed.has(collaboratorIdentity(agent)) &&
    !(agent.completedAt !== undefined && Date.parse(agent.completedAt) <= reportedUntil));
  return { ...event, agents };
}

// ---- the pipeline ----

interface ApplyContext {
  runId: string;
  prompt: string;
  runSessionId?: string;
  appendToCurrent?: boolean;
}

// One run while it goes: who it is for, what it was started with, and every event its
// live sink took (applied, the plan controller's repeat, or throttled).
interface Run {
  runId: string;
  prompt: string;
  options: StartRunOptions;
  conversationId: string;
  session: ConversationSession;
  settings: WorkspaceSettings;
  perf: TurnPerfLog;
  continuedPlan: unknown;
  attachmentsSent: unknown[];
  controller: AbortController;
  taken: ConversationEvent[];
  applied: ConversationEvent[];
}

export interface TurnPipelineParts {
  store: WorkspaceStore;
  services: TurnServices;
}


// The record a collaborator report leaves: the report itself, or, when it names only the
// collaborator (the stop of a restored session, whose last report is gone), the stored record
// with the report's status over it, no current tool and no step still running once it ended.
function reportedCollaborator(record: Collaborator, earlier: Collaborator | undefined): Collaborator {
  const complete: boolean = isValidCollaborator(record);
  if (!earlier || complete) return record;
  const merged: Collaborator = { ...earlier, ...record, steps: record.steps ?? earlier.steps };
  if (merged.status === 'running') return merged;
  delete merged.currentTool;
  merged.steps = merged.steps.map((step) => (step.status === 'running' ? { ...step, status: 'failed' } : step));
  return merged;
}

export class TurnPipeline implements TurnWorkspace {
  readonly store: WorkspaceStore;
  readonly services: TurnServices;
  private readonly runs: RunRegistry;
  private readonly controllers = new Map<string, AbortController>();
  private readonly sending = new Map<string, Promise<void>>();

  constructor(parts: TurnPipelineParts) {
    this.store = parts.store;
    this.services = parts.services;
    this.runs = parts.services.runs;
  }

  // ---- small helpers over the store ----

  conversation(id: string): ConversationSession | undefined {
    return this.store.getState().sessions.find((session) => session.id === id);
  }

  updateConversation(id: string, change: (session: ConversationSession) => ConversationSession): void {
    this.store.setState((state) => ({ sessions: state.sessions.map((session) => (session.id === id ? change(session) : session)) }));
  }

  // Saving after an event: at once, soon (the workspace's debounced save) or not at all.
  save(mode: 'now' | 'debounced' | 'never'): void {
    if (mode === 'now') void this.store.getState().saveWorkspace();
    else if (mode === 'debounced') this.store.getState().saveWorkspaceSoon();
  }

  // The turn state shown, when the conversation is the one shown.
  private show(conversationId: string, state: TurnState): void {
    if (this.store.getState().activeSessionId === conversationId) this.store.setState({ state });
  }

  private clearRunning(): void {
    this.store.setState({ isRunning: false, activeRunId: undefined, activeRunPrompt: undefined, activeServerResponseId: undefined, activeServerRunId: undefined } as never);
  }

  // Whether a harness session is followed for the conversation.
  isFollowed(conversationId: string): boolean {
    return this.services.sessions.has(conversationId);
  }

  // ---- applying events ----

  applyLiveEvent(event: ConversationEvent, context: ApplyContext): void {
    const state = this.store.getState();
    const target = context.runSessionId ?? this.services.sessionOfActiveRun(context.runId) ?? state.activeSessionId;
    const session = this.conversation(target);
    if (!session) return;
    const existing = eventsOf(session);
    const named = nameCollaborator(event, existing);
    const merged = context.appendToCurrent ? mergeRunEvents(existing, [named], context.prompt, true) : [...existing, named];
    const simplyAppended = merged.length === existing.length + 1 && merged[merged.length - 1] === named;
    const turnState = simplyAppended && state.activeSessionId === target && Array.isArray(state.state.events)
      ? reduceConversationEvent(state.state as TurnState, named)
      : buildTurnState(merged);
    const pendingRun = hasPendingQuestion(turnState) ? this.heldRun(context) : session.pendingRun;
    this.updateConversation(target, (current) => {
      const next: ConversationSession = { ...current, events: merged, status: 'running', updatedAt: new Date().toISOString() };
      if (pendingRun) next.pendingRun = pendingRun;
      if (TERMINAL_TYPES.has(event.type) && current.activePlan !== undefined) {
        next.activePlan = archivedPlan(current.activePlan, event.type === 'task.completed' && turnState.taskResult !== undefined);
      }
      return next;
    });
    if (state.activeSessionId === target) this.store.setState({ state: turnState });
    this.save(TERMINAL_TYPES.has(event.type) ? 'now' : UNSAVED_TYPES.has(event.type) ? 'never' : 'debounced');
  }

  // The run a pending question holds, as the conversation keeps it for the answer.
  private heldRun(context: ApplyContext): Record<string, unknown> {
    const entry = this.runs.get(context.runId);
    return {
      prompt: context.prompt,
      createdAt: new Date().toISOString(),
      localRunId: context.runId,
      backendResponseId: entry?.activeServerResponseId,
      backendRunId: entry?.activeServerRunId,
      heldToolResults: Array.isArray(entry?.heldToolResults) ? entry.heldToolResults : [],
    };
  }

  // Background turns: events placed with their notification turn.
  applyNotificationEvent(conversationId: string, event: ConversationEvent, runId: string): void {
    const session = this.conversation(conversationId);
    if (!session) return;
    const events = [...eventsOf(session)];
    if (!placeNotificationEvent(events, withNotificationAgents(event, session, events), runId)) return;
    const state = buildTurnState(events);
    this.updateConversation(conversationId, (current) => {
      const next: ConversationSession = { ...current, events };
      next.localRunId = runId;
      next.status = state.runTerminal ? statusFor(state, events) : 'running';
      if (hasPendingQuestion(state) && !state.runTerminal) next.pendingRun = { prompt: '', createdAt: new Date().toISOString(), localRunId: runId, heldToolResults: [] };
      return next;
    });
    this.show(conversationId, state);
    const immediate = ['task.completed', 'task.failed', 'usage.reported', 'user_input.requested'].includes(event.type);
    this.save(immediate ? 'now' : UNSAVED_TYPES.has(event.type) ? 'never' : 'debounced');
  }

  applyBackgroundAgentEvent(conversationId: string, event: ConversationEvent): void {
    if (!isCollaboratorEvent(event)) return;
    const record = event.subagent;
    this.updateConversation(conversationId, (current) => {
      const earlier = current.backgroundAgents.find((agent) => agent.id === record.id);
      const agent: Collaborator = { ...reportedCollaborator(record, earlier), seen: record.status === 'running' ? earlier?.seen === true : false };
      const agents = earlier ? current.backgroundAgents.map((item) => (item.id === record.id ? agent : item)) : [...current.backgroundAgents, agent];
      const events = current.events.map((item) =>
        isCollaboratorEvent(item) && item.subagent.id === record.id ? { ...item, subagent: { ...item.subagent, ...agent } } : item);
      return { ...current, backgroundAgents: agents, events };
    });
    this.save('debounced');
  }

  markSeen(conversationId: string, agentId: string): void {
    this.updateConversation(conversationId, (current) => ({
      ...current,
      backgroundAgents: current.backgroundAgents.map((agent) => (agent.id === agentId ? { ...agent, seen: true } : agent)),
    }));
    this.save('debounced');
  }

  // ---- running a turn ----

  async startRun(prompt: string, options: StartRunOptions = {}): Promise<void> {
    const run = this.beginRun(prompt, options);
    if (!run) return;
    const { runId, conversationId } = run;
    try {
      const outcome = await runLiveTurn(this, prompt, run.settings, {
        ...options,
        conversation: this.conversation(conversationId) ?? run.session,
        runId,
        signal: run.controller.signal,
        perf: run.perf,
        continuedPlan: run.continuedPlan,
        onReferences: (reads) => this.recordReferences(run, reads),
        sink: this.liveSink(run),
      });
      if (!this.isActive(runId)) return;
      this.finishRun(run, outcome);
    } catch (error) {
      if (isAbortError(error) || !this.isActive(runId)) return;
      this.failRun(run, error);
    } finally {
      this.controllers.delete(runId);
      this.runs.end(runId);
      composerPort().drainQueue(conversationId);
    }
  }

  private isActive(runId: string): boolean {
    return this.store.getState().activeRunId === runId;
  }

  // Records the run, marks the workspace running and, for a message of the user, puts it
  // into the conversation; nothing when the conversation is gone.
  private beginRun(prompt: string, options: StartRunOptions): Run | undefined {
    const initial = this.store.getState();
    const perf = options.perf ?? new TurnPerfLog(initial.settings.developerMode);
    perf.mark('run.begin');
    const runId = randomId();
    const conversationId = options.runSessionId ?? initial.activeSessionId;
    const session = this.conversation(conversationId);
    if (!session) return undefined;
    const run: Run = {
      runId,
      prompt,
      options,
      conversationId,
      session,
      settings: { ...initial.settings, modelId: session.modelId || initial.settings.modelId },
      perf,
      continuedPlan: continuedPlanOf(session, options.continuePlan),
      attachmentsSent: options.runtimeContext?.attachments ?? [],
      controller: new AbortController(),
      taken: [],
      applied: [],
    };
    this.runs.begin(runId, conversationId, prompt);
    this.store.setState({ isRunning: true, activeRunId: runId, activeRunPrompt: prompt, activeServerResponseId: undefined, activeServerRunId: undefined } as never);
    if (options.appendToCurrent === true && options.appendUserMessage !== false) this.appendUserMessage(run);
    perf.mark('state.persisted');
    this.controllers.set(runId, run.controller);
    return run;
  }

  private userMessage(run: Run): MessageEvent {
    return { type: 'conversation.message', role: 'user', text: run.prompt, createdAt: new Date().toISOString(), attachments: run.attachmentsSent, messageId: run.runId };
  }

  private appendUserMessage(run: Run): void {
    const { continuedPlan } = run;
    this.updateConversation(run.conversationId, (current) => {
      const events = [...current.events, this.userMessage(run)];
      if (isPlanRecord(continuedPlan)) events.push(planUpdatedEvent(continuedPlan) as ConversationEvent);
      return {
        ...current,
        ...startingTitle(current, run.prompt, run.settings),
        events,
        activePlan: continuedPlan ?? archivedPlan(current.activePlan),
        status: 'running',
      };
    });
    this.save('now');
    attachmentPort().startVideoUploads(run.conversationId, run.attachmentsSent);
  }

  // Where the live turn's events go while the run is the active one.
  private liveSink(run: Run): (event: ConversationEvent) => void {
    let lastPlanKey: string | undefined;
    const context: ApplyContext = { runId: run.runId, prompt: run.prompt, runSessionId: run.options.runSessionId ?? run.conversationId, appendToCurrent: run.options.appendToCurrent };
    return (event) => {
      if (!this.isActive(run.runId)) return;
      run.taken.push(event);
      if (!acceptProgressEvent(event, Date.now())) return;
      if (event.type === 'plan.updated') {
        // The plan controller repeats its last plan; only that repeat is left out.
        const key = conversationEventKey(event);
        if (key === lastPlanKey) return;
        lastPlanKey = key;
      }
      run.applied.push(event);
      this.applyLiveEvent(event, context);
    };
  }

  private recordReferences(run: Run, reads: ReferenceRead[]): void {
    if (!this.isActive(run.runId)) return;
    this.updateConversation(run.conversationId, (current) => ({
      ...current,
      events: current.events.map((item) => (item.type === 'conversation.message' && item.messageId === run.runId ? { ...item, references: reads } : item)),
    }));
  }

  // The turn's result merged after what the live sink already applied.
  private finishRun(run: Run, outcome: HarnessTurnResult & { activePlan?: unknown }): void {
    const { runId, conversationId, prompt } = run;
    this.runs.end(runId);
    const rest = subtractEvents(outcome.events, run.taken);
    this.updateConversation(conversationId, (current) => {
      const events = mergeRunEvents(eventsOf(current), rest, prompt, run.options.appendToCurrent === true);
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
        next.pendingRun = { prompt, modelId: run.settings.modelId, createdAt: new Date().toISOString(), localRunId: this.services.notificationRunOf(conversationId) ?? runId, heldToolResults: [] };
      } else delete next.pendingRun;
      this.show(conversationId, state);
      return next;
    });
    this.save('now');
    this.clearRunning();
    this.refreshServerListAfterRun(conversationId);
  }

  // A run that failed before its turn ended: the failure the turn reported, else the one
  // the error says, after the user's message.
  private failRun(run: Run, error: unknown): void {
    const { runId, conversationId, prompt, options } = run;
    const liveFailure = [...run.applied].reverse().find((item) => item.type === 'task.failed');
    const failure: RunFailure = liveFailure?.type === 'task.failed' ? liveFailure.error : runFailureFromError(error);
    this.updateConversation(conversationId, (current) => {
      const added: ConversationEvent[] = [this.userMessage(run), failureEvent({ ...failure, runId })];
      const events = liveFailure ? eventsOf(current) : mergeRunEvents(eventsOf(current), added, prompt, true);
      const next: ConversationSession = { ...current, events, status: 'warning', activePlan: archivedPlan(current.activePlan) };
      delete next.pendingRun;
      delete next.sdkSessionId;
      this.show(conversationId, buildTurnState(events));
      return next;
    });
    this.save('now');
    if (isAuthOrCreditsFailure(error) && options.restoreComposerOnAuthOrCreditsFailure && this.store.getState().activeSessionId === conversationId) {
      composerPort().restoreComposer(options.restoreComposerOnAuthOrCreditsFailure);
    }
    this.clearRunning();
  }

  private refreshServerListAfterRun(conversationId: string): void {
    void this.store.getState().refreshServerConversations().catch(() => undefined);
    const user = this.services.auth.userId();
    if (!user || !this.store.getState().settings.autoRenameSessions) return;
    for (const delay of TITLE_REFRESH_DELAYS_MS) {
      setTimeout(() => {
        const source = this.conversation(conversationId)?.titleSource;
        if (this.services.auth.userId() !== user || source === 'manual' || source === 'generated') return;
        void this.store.getState().refreshServerConversations({ titlesOnly: true }).catch(() => undefined);
      }, delay);
    }
  }

  // ---- run controls ----

  // Ends every running run without a trace in the conversations (the account changed or the
  // workspace was read back anew); each run's own ending sees it is no longer active.
  abortAllRuns(): void {
    for (const controller of this.controllers.values()) controller.abort();
    this.controllers.clear();
    this.clearRunning();
  }

  async cancelRun(): Promise<void> {
    const state = this.store.getState();
    const runId = state.activeRunId;
    if (!runId && !state.isRunning && !state.pendingRun) return;
    const conversationId = (runId && this.runs.sessionOf(runId)) || state.activeSessionId;
    const prompt = state.activeRunPrompt ?? '';
    if (runId) {
      this.controllers.get(runId)?.abort();
      harnessCommand('cancel_agent_run', { localRunId: runId }).catch((error) => console.warn(CANCEL_HELPER_FAILED, error));
      this.runs.end(runId);
    }
    this.updateConversation(conversationId, (current) => {
      const events = [...eventsOf(current)];
      const lastUser = [...events].reverse().find(isPromptMessage);
      if (prompt && (!lastUser || lastUser.text !== prompt)) {
        events.push({ type: 'conversation.message', role: 'user', text: prompt, createdAt: new Date().toISOString(), messageId: runId });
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
      this.show(conversationId, turnState);
      const next: ConversationSession = { ...current, events, status: statusFor(turnState, events), activePlan: archivedPlan(current.activePlan), responseStatus: 'cancelled' };
      delete next.pendingRun;
      return next;
    });
    this.store.setState({ pendingRun: undefined });
    this.save('now');
    this.clearRunning();
    composerPort().drainQueue(conversationId);
  }

  async resolveUserInput(requestId: string, answer: string): Promise<void> {
    const state = this.store.getState();
    const session = this.conversation(state.activeSessionId);
    const pending = state.state.pendingUserInput;
    if (!session || !pending || pending.id !== requestId || answer.trim() === '') return;
    const append = (events: ConversationEvent[]) => {
      this.updateConversation(session.id, (current) => ({ ...current, events: [...eventsOf(current), ...events] }));
      this.store.setState({ state: buildTurnState(eventsOf(this.conversation(session.id))) });
      this.save('now');
    };
    const resolved: ConversationEvent = { type: 'user_input.resolved', requestId, answer };
    const detached = (actions: string[]) => failureEvent({ title: t('errors.userInput.title'), message: t('errors.userInput.detached'), recoveryActions: actions });
    if (this.services.isRestoredQuestion(session.id, requestId)) {
      await answerHarnessQuestion(this.services, session.id, requestId, answer);
      append([resolved]);
      return;
    }
    if (pending.planApproval !== undefined) {
      // The approval waiter lives with the page's plan controller; after a reload it is gone.
      append([resolvePlanApproval(requestId, answer) ? resolved : detached(['Run again'])]);
      return;
    }
    const runId = state.activeRunId;
    const owner = this.services.notificationRunOf(session.id) !== undefined ? session.id : runId ? this.runs.sessionOf(runId) : undefined;
    if (owner === session.id) {
      await answerHarnessQuestion(this.services, session.id, requestId, answer);
      append([resolved]);
      return;
    }
    append([resolved, detached(['Run again', 'Open Settings'])]);
    this.updateConversation(session.id, (current) => {
      const next = { ...current };
      delete next.pendingRun;
      return next;
    });
    this.save('now');
  }

  async stopAllBackgroundAgents(): Promise<void> {
    const conversationId = this.store.getState().activeSessionId;
    const notificationRun = this.services.notificationRunOf(conversationId);
    await stopHarnessSession(this.services, conversationId).catch(() => undefined);
    if (notificationRun !== undefined) {
      this.applyNotificationEvent(
        conversationId,
        failureEvent({ title: t('errors.cancelled.title'), message: t('errors.cancelled.message'), kind: 'cancelled', recoveryActions: [] }),
        notificationRun,
      );
    }
    this.updateConversation(conversationId, (current) => ({ ...current, backgroundAgents: current.backgroundAgents.map((agent) => ({ ...agent, seen: true })) }));
    this.save('now');
  }

  // The failure card's retry and the queue's send: into the running turn when it is alive,
  // else as a new run of the shown conversation.
  recoverySend(text: string, options: { continuePlan?: boolean } = {}): Promise<void> {
    const conversationId = this.store.getState().activeSessionId;
    const previous = this.sending.get(conversationId) ?? Promise.resolve();
    const next = previous.then(() => this.sendRecovery(conversationId, text, options));
    this.sending.set(conversationId, next.catch(() => undefined));
    return next;
  }

  private async sendRecovery(conversationId: string, text: string, options: { continuePlan?: boolean }): Promise<void> {
    const state = this.store.getState();
    const runId = state.activeRunId;
    const runSession = runId ? this.runs.sessionOf(runId) : undefined;
    const questionPending = state.state.pendingUserInput !== undefined;
    if (runId && runSession === conversationId && !questionPending && (await this.steer(conversationId, runId, text))) return;
    if (runId && runSession !== undefined && runSession !== conversationId && this.conversation(runSession)?.status === 'running') {
      composerPort().queueFirst(conversationId, text);
      return;
    }
    if (runId || state.pendingRun || this.conversation(conversationId)?.pendingRun) {
      await this.cancelRun();
      await cancelHarnessTurn(this.services, runSession ?? conversationId).catch((error) => console.warn(CANCEL_STALE_SESSION_FAILED, error));
    }
    await this.startRun(text, { appendToCurrent: true, runSessionId: conversationId, continuePlan: options.continuePlan });
  }

  // Sends a message into the running turn; false when the turn is gone or refused it.
  private async steer(conversationId: string, runId: string, text: string): Promise<boolean> {
    const harnessSession = this.services.sessionOfActiveRun(runId);
    if (!harnessSession || this.services.isRunStale(runId)) return false;
    const messageId = randomId();
    const accepted = await injectIntoTurn(this.services, { sessionId: harnessSession, runId, messageId, prompt: text, images: [], videoAttached: false });
    if (accepted) composerPort().addSteerMessage(conversationId, text, messageId);
    return accepted;
  }
}

export function createTurnPipeline(parts: TurnPipelineParts): TurnPipeline {
  return new TurnPipeline(parts);
}

// ---- the page's pipeline ----

let installed: TurnPipeline | undefined;

// The sign-in session of the page's auth store, as the page's services read it.
const storeAuth: EngineAuth = {
  snapshotGenerations: () => authStore().snapshotGenerations(),
  isSnapshotCurrent: (generations) => authStore().isSnapshotCurrent(generations),
  accessToken: () => authStore().accessToken(),
  refreshToken: () => authStore().refreshToken(),
  userId: () => authStore().currentUser()?.id,
  refreshSession: (config) => authStore().refreshSession(config),
};

// Start-up builds the page's pipeline on the workspace store and the page's one services
// record (fresh registries and the auth store's sign-in session).
export function installTurnPipeline(store: WorkspaceStore, services = new TurnServices(storeAuth)): TurnPipeline {
  installed = createTurnPipeline({ store, services });
  return installed;
}

export function turnPipeline(): TurnPipeline {
  if (!installed) throw new Error('The turn pipeline is used before the page built it.');
  return installed;
}

// The page's turn services, for the areas outside the engine that follow a run or save what
// a question card shows.
export const turnServices = () => turnPipeline().services;

// The run controls other areas call, on the page's pipeline.
export const startRun = (prompt: string, options?: StartRunOptions) => turnPipeline().startRun(prompt, options);
export const recoverySend = (text: string, options?: { continuePlan?: boolean }) => turnPipeline().recoverySend(text, options);
export const resolveUserInput = (requestId: string, answer: string) => turnPipeline().resolveUserInput(requestId, answer);
