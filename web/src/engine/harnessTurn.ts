// The state of one harness turn and the effects its parts share: where events go, the
// inactivity watchdog, the run's bookkeeping, the switch into a notification turn and the
// answers served back to the harness. The event handlers (turnEventHandlers.ts), the tool
// serving (turnToolServing.ts) and the main sequence (turnController.ts) act through it.
import { harnessCommand, type HarnessArgs } from '../bridge/harnessCommands';
import type { Generations } from '../stores/auth';
import type { BackendCommandConfig } from '../bridge/authSource';
import { isObject, type JsonObject } from '../stores/values';
import { decodeConversationEvent, type ConversationEvent, type UsageEvent } from './conversationEvents';
import type { ToolRegistry } from './enginePorts';
import { harnessEventToConversationEvents } from './harnessEvents';
import { cancelHarnessTurn, closeHarnessSession, isIdleSession, type HarnessEvent } from './harnessSessions';
import {
  selectedHarnessSession,
  type EngineAuth,
  type LiveHarnessSession,
  type ToolExecution,
  type TurnServices,
} from './liveSessions';
import { INACTIVITY_LIMIT_MS, inactivityMessage, SESSION_CHANGED_DURING_RUN } from './turnAnswers';
import { TurnEventOrder } from './turnEventOrder';
import type { HarnessTurnInput } from './turnInput';
import { systemClock, TurnWatchdog, type TurnClock } from './turnWatchdog';

export type Terminal = 'completed' | 'failed' | 'stopped' | undefined;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve: (value: T) => void = () => {};
  let reject: (error: unknown) => void = () => {};
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  promise.catch(() => undefined);
  return { promise, resolve, reject };
}

// The access token, as long as the sign-in the turn started with is still current.
export function guardedToken(auth: EngineAuth, generations: Generations): string {
  if (!auth.isSnapshotCurrent(generations)) throw new Error(SESSION_CHANGED_DURING_RUN);
  return auth.accessToken() ?? '';
}

export class HarnessTurn {
  readonly sessionId: string;
  currentRun: string;
  notificationMode = false;
  // Whether a notification turn's usage is reported (the harness registered it for billing).
  notificationUsage = true;
  lastNotificationUsage: UsageEvent | undefined;
  terminal: Terminal;
  foregroundFinished = false;
  disposed = false;
  liveRegistry: ToolRegistry | undefined;
  pendingQuestion: string | undefined;
  // Tools and collaborators at work, foreground tools of this run, and agent requests open.
  readonly work = new Set<string>();
  readonly foregroundTools = new Set<string>();
  readonly openRequests = new Set<string>();
  readonly events: ConversationEvent[] = [];
  readonly completion = deferred<void>();
  readonly ready = deferred<void>();
  readonly watchdog: TurnWatchdog;
  readonly order: TurnEventOrder;
  refreshing: Promise<unknown> = Promise.resolve();

  constructor(
    readonly input: HarnessTurnInput,
    readonly record: LiveHarnessSession,
    readonly auth: EngineAuth,
    readonly generations: Generations,
    readonly clock: TurnClock = systemClock,
  ) {
    this.sessionId = input.config.sessionId;
    this.currentRun = input.runId;
    this.liveRegistry = input.dispatch.registry;
    this.watchdog = new TurnWatchdog(INACTIVITY_LIMIT_MS, () => this.onInactive(), clock);
    this.order = new TurnEventOrder(record);
  }

  // The registries and sign-in session the turn was handed.
  get services(): TurnServices {
    return this.input.services;
  }

  guardedToken(): string {
    return guardedToken(this.auth, this.generations);
  }

  backendConfig(): BackendCommandConfig {
    const { config, dispatch } = this.input;
    const turn: BackendCommandConfig = {
      ...(dispatch.backendConfig ?? { installationId: config.installationId }),
      baseUrl: config.serverUrl,
      authorizationToken: this.guardedToken(),
      modelId: config.model,
    };
    const refresh = this.auth.refreshToken();
    if (refresh) turn.refreshToken = refresh;
    return turn;
  }

  // The turn no longer speaks for its session: disposed, aborted in the foreground, or
  // replaced by a newer turn.
  gone(): boolean {
    return this.disposed || (this.input.signal.aborted && !this.foregroundFinished) || this.services.sessions.get(this.sessionId) !== this.record;
  }

  ended(): boolean {
    return this.terminal !== undefined;
  }

  route(): ToolExecution {
    return this.record.toolExecution ?? 'webview';
  }

  // Waits for `work` unless the turn completes (or fails) first.
  race<T>(work: Promise<T>): Promise<T | undefined> {
    return Promise.race([work, this.completion.promise.then(() => undefined)]) as Promise<T | undefined>;
  }

  sink(item: ConversationEvent): void {
    if (this.notificationMode) this.input.onNotificationEvent?.(item, this.currentRun);
    else if (!this.foregroundFinished) {
      this.events.push(item);
      this.input.onUiEvent?.(item);
    }
  }

  emitTranslated(event: HarnessEvent): void {
    for (const item of harnessEventToConversationEvents(event)) {
      this.sink(item);
      if (this.notificationMode && item.type === 'usage.reported') this.lastNotificationUsage = item;
    }
  }

  // Notes activity; the watchdog counts down only while nothing is in flight.
  activity(): void {
    const idle = this.work.size === 0 && this.openRequests.size === 0 && this.pendingQuestion === undefined;
    this.watchdog.touch(!this.gone() && !this.ended() && idle);
  }

  // Ends the current run as failed (leaving the watchdog to the caller).
  failRun(): void {
    this.terminal = 'failed';
    this.services.liveRuns.delete(this.currentRun);
  }

  private onInactive(): void {
    if (this.gone() || this.ended()) return;
    this.failRun();
    const message = inactivityMessage(this.watchdog.limit);
    cancelHarnessTurn(this.services, this.sessionId).catch((error) => console.warn('Failed to cancel inactive Kiv harness turn', error));
    this.emitTranslated({
      sessionId: this.sessionId,
      type: 'error',
      runId: this.currentRun,
      payload: { code: 'HARNESS_INACTIVITY_TIMEOUT', message, classification: 'recoverable' },
    });
    this.completion.reject(new Error(message));
  }

  // Closes the session when it is idle and no longer the one on screen.
  idleClose(): void {
    const selected = selectedHarnessSession();
    if (this.services.sessions.get(this.sessionId) !== this.record || selected === undefined || selected === this.sessionId) return;
    if (isIdleSession(this.services, this.sessionId)) closeHarnessSession(this.services, this.sessionId).catch(() => undefined);
  }

  closeSession(): void {
    closeHarnessSession(this.services, this.sessionId).catch(() => undefined);
  }

  // Answers one agent request.
  served(requestId: unknown, output: unknown, generation?: number): Promise<unknown> {
    const args: HarnessArgs<'harness_tool_result'> = { sessionId: this.sessionId, requestId, output };
    if (generation !== undefined) args.generation = generation;
    return harnessCommand('harness_tool_result', args);
  }

  // Switches to a notification turn: background work reports through a run of its own.
  beginNotification(notificationRunId: string): void {
    this.notificationMode = true;
    this.lastNotificationUsage = undefined;
    this.notificationUsage = true;
    this.foregroundFinished = true;
    this.currentRun = notificationRunId;
    this.terminal = undefined;
    this.record.notificationRun = notificationRunId;
    this.record.pendingNotification = false;
    this.services.runs.begin(notificationRunId, this.sessionId, '');
    this.services.liveRuns.add(notificationRunId);
    this.pendingQuestion = undefined;
    this.work.clear();
    this.foregroundTools.clear();
    this.watchdog.limit = INACTIVITY_LIMIT_MS;
    this.input.perf.execution(this.route());
    const begun = { type: 'turn.notification', runId: notificationRunId, createdAt: new Date().toISOString() } as ConversationEvent;
    this.input.onNotificationEvent?.(begun, notificationRunId);
  }

  // Stops the session's background collaborators: their calls are cancelled and each is
  // reported stopped with `reason`.
  stopBackground(reason: string): void {
    const { record } = this;
    for (const localRunId of record.backgroundCalls) harnessCommand('cancel_agent_run', { localRunId }).catch(() => undefined);
    const now = new Date().toISOString();
    for (const id of record.background) {
      const last = record.agents.get(id);
      const agent = isObject(last) && isObject(last.subagent) ? last.subagent : { id };
      const steps = Array.isArray(agent.steps)
        ? agent.steps.map((step) => (isObject(step) && step.status === 'running' ? { ...step, status: 'failed' } : step))
        : agent.steps;
      const stopped: JsonObject = { ...agent, status: 'stopped', reason, seen: false, completedAt: now, steps };
      delete stopped.currentTool;
      // The last report may be missing (a restored session): the record is then only its id,
      // so it passes the event decoder as any outside event does.
      const event = decodeConversationEvent({ type: 'subagent.stopped', subagent: stopped });
      if (event) this.input.onBackgroundEvent?.(event);
    }
    record.background.clear();
  }
}
