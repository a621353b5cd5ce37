// One agent turn through the native harness: start or resume the session, register the
// billing turn, send the prompt, follow the event stream in order, serve what the agent
// asks of the page, watch for inactivity, and keep listening after the foreground turn so
// that background work can report through notification turns. The turn's state and shared
// effects are a HarnessTurn; its events go through the ordered intake (TurnEventOrder) to
// the handler tables (turnEventHandlers.ts).
import { command } from '../bridge/command';
import { harnessCommand } from '../bridge/harnessCommands';
import { isObject, type JsonObject } from '../stores/values';
import { refreshBackendLookups } from './backendLookups';
import type { UsageEvent } from './conversationEvents';
import { memoryPort, toolPort } from './enginePorts';
import { cancelHarnessTurn, listenHarnessEvents, type HarnessEvent } from './harnessSessions';
import { guardedToken, HarnessTurn } from './harnessTurn';
import { newLiveSession, runSessionCommand } from './liveSessions';
import { HARNESS_READY_LIMIT_MS, HARNESS_STARTUP_TIMED_OUT, TURN_ALREADY_ACTIVE } from './turnAnswers';
import { fetchTurnCredits } from './turnCredits';
import { handleHarnessEvent } from './turnEventHandlers';
import type { HarnessTurnInput, HarnessTurnResult } from './turnInput';
import { abortError, prepareTurnStartup, type StartupSources } from './turnStartup';

export type { HarnessTurnConfig, HarnessTurnInput, HarnessTurnResult, TurnDispatch } from './turnInput';

export async function runHarnessTurn(input: HarnessTurnInput): Promise<HarnessTurnResult> {
  const { runId, perf, signal, dispatch } = input;
  perf.mark('harness.enter');
  const { turn, begun } = await openTurn(input);
  await listen(turn, begun);
  const onAbort = () => {
    if (turn.ended()) return;
    turn.terminal = 'stopped';
    turn.services.liveRuns.delete(turn.currentRun);
    turn.foregroundFinished = turn.record.background.size > 0;
    cancelHarnessTurn(turn.services, turn.sessionId).catch(() => undefined);
    turn.completion.reject(abortError());
  };
  signal.addEventListener('abort', onAbort);
  if (signal.aborted) onAbort();
  turn.activity();

  try {
    await startSession(turn);
    await sendTurn(turn);
    await turn.completion.promise;
    if (dispatch.backendConfig) {
      const lastUsage = [...turn.events].reverse().find((item): item is UsageEvent => item.type === 'usage.reported');
      await fetchTurnCredits(turn, runId, (item) => {
        turn.events.push(item);
        input.onUiEvent?.(item);
      }, lastUsage);
    }
    return { events: turn.events, responseStatus: 'completed' };
  } catch (error) {
    if (turn.terminal === undefined) turn.terminal = signal.aborted ? 'stopped' : 'failed';
    const keepsBackground = turn.terminal === 'stopped' && turn.record.background.size > 0;
    if (!keepsBackground && turn.services.sessions.get(turn.sessionId) === turn.record) turn.closeSession();
    throw error;
  } finally {
    if (dispatch.backendConfig) {
      try {
        refreshBackendLookups(turn.backendConfig());
      } catch {
        // The sign-in changed; the new session's lookups start with it.
      }
    }
    memoryPort().syncMemory().catch(() => undefined);
    if (!turn.notificationMode) turn.watchdog.stop();
    turn.services.dropRun(runId, begun);
    signal.removeEventListener('abort', onAbort);
    if (!turn.foregroundFinished) turn.record.dispose?.();
    turn.idleClose();
  }
}

// The start of a turn: the session's record carries over what an earlier turn read and
// what runs in the background; the run is registered as active.
async function openTurn(input: HarnessTurnInput): Promise<{ turn: HarnessTurn; begun: boolean }> {
  const { config, runId, perf, signal, services } = input;
  const sessionId = config.sessionId;
  const auth = services.auth;
  const generations = auth.snapshotGenerations();
  if (signal.aborted) throw abortError();
  const previous = services.sessions.get(sessionId);
  if (previous?.notificationRun !== undefined) {
    await perf.wait('harness.notification', () => harnessCommand('harness_prepare_turn', { sessionId, sessionToken: guardedToken(auth, generations) }));
  }
  if (services.hasActiveRun(sessionId)) throw new Error(TURN_ALREADY_ACTIVE);
  const begun = !services.runs.has(runId);
  if (begun) services.runs.begin(runId, sessionId, input.prompt);
  services.liveRuns.add(runId);

  previous?.dispose?.();
  const record = newLiveSession({
    cursor: previous?.cursor,
    checks: previous?.checks ?? new Set(),
    sdkId: previous?.sdkId ?? config.resume,
    background: previous?.background ?? new Set(),
    pendingNotification: previous?.pendingNotification ?? false,
    agents: previous?.agents ?? new Map(),
    backgroundCalls: previous?.backgroundCalls ?? new Set(),
    toolExecution: previous?.toolExecution ?? config.toolExecution,
  });
  services.sessions.set(sessionId, record);
  const turn = new HarnessTurn(input, record, auth, generations);
  record.stop = (reason) => turn.stopBackground(reason);
  record.answered = (requestId) => {
    if (turn.pendingQuestion === requestId) turn.pendingQuestion = undefined;
    turn.activity();
  };
  services.liveness.set(runId, () => !turn.gone() && turn.watchdog.isRecent());
  return { turn, begun };
}

// Follows the harness's events; a failure to listen undoes the start of the turn.
async function listen(turn: HarnessTurn, begun: boolean): Promise<void> {
  const { runId, perf } = turn.input;
  const intake = (event: HarnessEvent) => {
    if (event.sessionId !== turn.sessionId) return;
    turn.order.accept(event, turn.route() === 'host', (next) => handleHarnessEvent(turn, next));
  };
  let unlisten: () => void = () => {};
  try {
    unlisten = await perf.wait('harness.listen', () => listenHarnessEvents(intake));
  } catch (error) {
    turn.services.dropRun(runId, begun);
    if (turn.services.sessions.get(turn.sessionId) === turn.record) turn.services.sessions.delete(turn.sessionId);
    throw error;
  }
  perf.mark('listen.ready');
  turn.record.dispose = () => {
    turn.disposed = true;
    turn.watchdog.stop();
    unlisten();
  };
}

// Starts (or resumes) the harness session with the turn's configuration and waits until
// the harness says it is ready.
async function startSession(turn: HarnessTurn): Promise<void> {
  const { config, dispatch, perf } = turn.input;
  const { sessionId, record } = turn;
  const startup =
    turn.input.startup ??
    ((await turn.race(
      prepareTurnStartup(
        turn.services,
        { sessionId, sessionToken: config.sessionToken, resume: record.sdkId },
        { backendConfig: dispatch.backendConfig, projectFolder: dispatch.projectFolder } satisfies StartupSources,
        perf,
        () => turn.gone(),
      ),
    )) ?? {});
  if (turn.gone()) throw abortError();
  perf.mark('harness.start.before');
  const roots = startup.roots ?? {};
  const account = isObject(startup.ledger?.account) ? (startup.ledger.account as JsonObject) : {};
  const startConfig: JsonObject = {
    ...readinessLimits(startup.readyPolicy),
    ...config,
    nativeSessionGeneration: turn.generations.native,
    perfBaseline: perf.enabled,
    perfStartedAtMs: perf.startedAtMs,
    readRoots: roots.readRoots,
    writeRoots: roots.writeRoots,
    sessionToken: turn.guardedToken(),
    budget: account.sdkBudget ?? config.budget,
    resume: record.sdkId,
    tools: toolPort().harnessToolDefinitions(turn.liveRegistry),
    coreToolNames: toolPort().coreToolNames(),
  };
  await turn.race(
    perf.wait('harness.start', () =>
      runSessionCommand(sessionId, async () => {
        if (turn.gone()) throw abortError();
        return harnessCommand('harness_start_session', { config: startConfig });
      })),
  );
  perf.mark('harness.start.after');
  let readyTimer: unknown;
  const readyLimit = new Promise<never>((_, reject) => {
    readyTimer = turn.clock.setTimer(() => reject(new Error(HARNESS_STARTUP_TIMED_OUT)), HARNESS_READY_LIMIT_MS);
  });
  readyLimit.catch(() => undefined);
  try {
    await turn.race(perf.wait('harness.ready', () => Promise.race([turn.ready.promise, readyLimit])));
  } finally {
    turn.clock.clearTimer(readyTimer);
  }
  perf.mark('harness.ready.after');
}

// Registers the billing turn (the host route registers its own) and sends the prompt. A
// send that fails after the turn already completed is no failure.
async function sendTurn(turn: HarnessTurn): Promise<void> {
  const { config, perf, runId } = turn.input;
  const { sessionId } = turn;
  perf.execution(turn.route());
  if (turn.route() !== 'host') {
    await turn.race(perf.wait('backend.register', () => command('backend_register_session_turn', { sessionId, turnId: runId, config: turn.backendConfig() })));
  }
  if (turn.gone()) throw abortError();
  try {
    const { prompt, images, videoAttached } = turn.input;
    await turn.race(perf.wait('harness.send', () => harnessCommand('harness_send_turn', { sessionId, runId, prompt, model: config.model, images, videoAttached })));
  } catch (error) {
    if (turn.terminal !== 'completed') throw error;
  }
  perf.mark('turn.started');
}

// The session's keep-alive and compaction limits the server's readiness policy names.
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
