// Re-attaching to a harness session that was still running when the page started: the
// core's snapshot rebuilds the view, and the events that arrive meanwhile are buffered by
// sequence and delivered in order once the snapshot says where the stream stood.
import { harnessCommand, type HarnessSnapshot } from '../bridge/harnessCommands';
import { isObject, type JsonObject } from '../stores/values';
import { refreshBackendLookups } from './backendLookups';
import type { ConversationEvent } from './conversationEvents';
import { endLiveSession, harnessEventOf, listenHarnessEvents, type HarnessEvent } from './harnessSessions';
import { harnessEventToConversationEvents, isCollaboratorEventType } from './harnessEvents';
import { serveClientRequest, serveHostControl, type HostServeOptions } from './hostRequests';
import { newLiveSession, RESTORE_INCOMPLETE, type LiveHarnessSession, type QuestionPhase, type TurnServices } from './liveSessions';

export const SNAPSHOT_SCHEMA_VERSION = 1;

const isQuestionPhase = (phase: unknown): phase is QuestionPhase => phase === 'answer' || phase === 'approval';

export interface RestoreOptions {
  // Serving of host controls and client requests beyond the generations (the dispatch
  // settings and the tool history translation).
  serve?: Omit<HostServeOptions, 'generations' | 'auth'>;
}

function runIdOf(snapshot: HarnessSnapshot): string | undefined {
  const id = snapshot.activeTurn?.runId ?? snapshot.lastRunId;
  return typeof id === 'string' && id !== '' ? id : undefined;
}

function restorable(sessionId: string, snapshot: HarnessSnapshot | undefined): snapshot is HarnessSnapshot {
  if (!snapshot || snapshot.sessionId !== sessionId || snapshot.schemaVersion !== SNAPSHOT_SCHEMA_VERSION) return false;
  if (!runIdOf(snapshot)) return false;
  return snapshot.activeTurn !== undefined || (snapshot.toolExecution === 'host' && snapshot.uiProjection.length > 0);
}

const bySequence = (a: JsonObject, b: JsonObject) => Number(a.sequence ?? 0) - Number(b.sequence ?? 0);

// A session being re-attached: where its events go and which run is current.
interface Restore {
  services: TurnServices;
  sessionId: string;
  sink: (event: ConversationEvent) => void;
  onHostState: (state: JsonObject) => void;
  serving: HostServeOptions;
  record: LiveHarnessSession;
  currentRun: string | undefined;
  disposed: boolean;
}

const serve = (work: Promise<void>) => void work.catch(() => undefined);

function translate(restore: Restore, event: HarnessEvent): void {
  for (const item of harnessEventToConversationEvents(event)) restore.sink(item);
}

// The live record the snapshot describes: its SDK session, route, cursor and the
// background collaborators still running (else the cancellation scopes it still holds).
function liveRecordOf(snapshot: HarnessSnapshot, cursor: { generation: number; sequence: number }): LiveHarnessSession {
  const running = snapshot.backgroundAgents.filter((agent) => agent.status === 'running').map((agent) => String(agent.id));
  const scopes = Array.isArray(snapshot.backgroundCancellationScopes) ? snapshot.backgroundCancellationScopes.map(String) : [];
  return newLiveSession({
    sdkId: snapshot.sdkSessionId,
    toolExecution: snapshot.toolExecution,
    cursor,
    background: new Set(running.length > 0 ? running : scopes),
  });
}

function beginRun(restore: Restore, runId: string): void {
  const { runs, liveRuns, liveness } = restore.services;
  if (!runs.has(runId)) runs.begin(runId, restore.sessionId, '');
  liveRuns.add(runId);
  liveness.set(runId, () => !restore.disposed);
}

function endCurrentRun(restore: Restore): void {
  const { currentRun, record } = restore;
  if (currentRun === undefined) return;
  restore.services.dropRun(currentRun);
  record.restoredQuestions.clear();
  record.clientPhases.clear();
  record.notificationRun = undefined;
}

function markRestored(record: LiveHarnessSession, requestId: unknown, phase: QuestionPhase): void {
  record.restoredQuestions.add(String(requestId));
  record.clientPhases.set(String(requestId), phase);
}

// On the host route the snapshot carries the view so far and the requests still open.
function replayHostSnapshot(restore: Restore, snapshot: HarnessSnapshot, generation: number): void {
  restore.onHostState({ plan: snapshot.plan, registry: snapshot.registry });
  const projection = [...snapshot.uiProjection].sort(bySequence).map(harnessEventOf);
  for (const event of projection) if (event) translate(restore, event);
  for (const control of snapshot.controls.map(harnessEventOf)) if (control) serve(serveHostControl(control, restore.serving));
  for (const request of snapshot.clientRequests) {
    if (isQuestionPhase(request.phase)) continue;
    const event: HarnessEvent = { type: 'client_tool.request', sessionId: restore.sessionId, generation, runId: request.runId as string | undefined, payload: request };
    serve(serveClientRequest(event, restore.serving));
  }
}

function restorePendingQuestions(restore: Restore, snapshot: HarnessSnapshot, generation: number): void {
  for (const question of snapshot.pendingQuestions) {
    if (!isQuestionPhase(question.phase) || !isObject(question.question)) continue;
    markRestored(restore.record, question.requestId, question.phase);
    translate(restore, {
      type: 'request_user_input',
      sessionId: restore.sessionId,
      runId: (question.runId as string | undefined) ?? restore.currentRun,
      generation,
      payload: { ...question.question, requestId: question.requestId },
    });
  }
}

// One event after the snapshot, in order: notifications begin their run, host controls and
// client requests are served, questions are marked, and the end of a run closes it.
function deliverRestored(restore: Restore, event: HarnessEvent, clientConfig: JsonObject): void {
  const { type, payload } = event;
  if (type === 'turn.notification' && typeof event.runId === 'string') {
    restore.currentRun = event.runId;
    restore.record.notificationRun = event.runId;
    beginRun(restore, event.runId);
  }
  if (type === 'host.control') {
    serve(serveHostControl(event, restore.serving));
    return;
  }
  if (event.runId !== restore.currentRun && !isCollaboratorEventType(type) && type !== 'turn.check' && type !== 'client_tool.request') return;
  if (type === 'plan.updated' || type === 'registry.updated') restore.onHostState(payload);
  if (type === 'client_tool.request') {
    if (isQuestionPhase(payload.phase)) markRestored(restore.record, payload.requestId, payload.phase);
    else serve(serveClientRequest(event, restore.serving));
  }
  if (type === 'request_user_input') markRestored(restore.record, payload.requestId, 'answer');
  translate(restore, event);
  if (type === 'turn.completed' || type === 'error') {
    refreshBackendLookups({
      baseUrl: String(clientConfig.serverUrl ?? ''),
      installationId: String(clientConfig.installationId ?? ''),
      modelId: String(clientConfig.model ?? ''),
      authorizationToken: restore.services.auth.accessToken(),
    });
    endCurrentRun(restore);
  }
}

export async function restoreHarnessSession(
  services: TurnServices,
  sessionId: string,
  sink: (event: ConversationEvent) => void,
  onHostState: (state: JsonObject) => void,
  options: RestoreOptions = {},
): Promise<JsonObject | undefined> {
  if (services.sessions.has(sessionId)) return undefined;
  const serving: HostServeOptions = { ...options.serve, auth: services.auth, generations: services.auth.snapshotGenerations() };
  // Before the snapshot the stream's generation is unknown, so early events are kept as
  // they come and sorted out once it is known.
  const early: HarnessEvent[] = [];
  const buffer = new Map<number, HarnessEvent>();
  let snapshotGeneration: number | undefined;
  let restore: Restore | undefined;
  let deliver: (event: HarnessEvent) => void = () => {};

  const drain = () => {
    const record = restore?.record;
    if (!record?.cursor) return;
    for (let next = buffer.get(record.cursor.sequence + 1); next; next = buffer.get(record.cursor.sequence + 1)) {
      buffer.delete(record.cursor.sequence + 1);
      record.cursor = { generation: record.cursor.generation, sequence: record.cursor.sequence + 1 };
      deliver(next);
    }
  };

  const unlisten = await listenHarnessEvents((event) => {
    if (event.sessionId !== sessionId || restore?.disposed || !Number.isSafeInteger(event.sequence)) return;
    const sequence = event.sequence as number;
    if (snapshotGeneration === undefined) {
      early.push(event);
      return;
    }
    const cursor = restore?.record.cursor;
    if (event.generation !== snapshotGeneration || !cursor || sequence <= cursor.sequence) return;
    buffer.set(sequence, event);
    drain();
  });

  try {
    const snapshot = await harnessCommand('harness_snapshot', { sessionId });
    if (!restorable(sessionId, snapshot) || services.sessions.has(sessionId)) {
      unlisten();
      return undefined;
    }
    const generation = Number(snapshot.generation);
    const lastSequence = snapshot.lastSequence ?? 0;
    const activeTurn = snapshot.activeTurn;
    const record = liveRecordOf(snapshot, { generation, sequence: lastSequence });
    const restored: Restore = { services, sessionId, sink, onHostState, serving, record, currentRun: runIdOf(snapshot), disposed: false };
    record.dispose = () => {
      restored.disposed = true;
      unlisten();
      buffer.clear();
      early.length = 0;
    };
    restore = restored;
    services.sessions.set(sessionId, record);

    if (activeTurn && restored.currentRun) {
      beginRun(restored, restored.currentRun);
      if (activeTurn.kind === 'notification') record.notificationRun = restored.currentRun;
    }
    if (record.toolExecution === 'host') replayHostSnapshot(restored, snapshot, generation);
    restorePendingQuestions(restored, snapshot, generation);

    const clientConfig = snapshot.clientConfig;
    deliver = (event) => {
      if (event.generation === generation) deliverRestored(restored, event, clientConfig);
    };
    snapshotGeneration = generation;
    for (const event of early.splice(0)) {
      if (event.generation === generation && (event.sequence as number) > lastSequence) buffer.set(event.sequence as number, event);
    }
    drain();
    return snapshot;
  } catch (error) {
    unlisten();
    if (restore) endLiveSession(services, sessionId, RESTORE_INCOMPLETE);
    throw error;
  }
}
