// Re-attaching to a harness session that was still running when the page started: the
// core's snapshot rebuilds the view, and the events that arrive meanwhile are buffered by
// sequence and delivered in order once the snapshot says where the stream stood.
import { callCommand } from '../bridge/bridge';
import { isObject, type JsonObject } from '../stores/values';
import { refreshBackendLookups } from './backendLookups';
import type { ConversationEvent } from './conversationEvents';
import { endLiveSession, listenHarnessEvents, type HarnessEvent } from './harnessSessions';
import { harnessEventToConversationEvents } from './harnessEvents';
import { serveClientRequest, serveHostControl, type HostServeOptions } from './hostRequests';
import {
  activeHarnessRuns,
  engineAuth,
  liveHarnessSessions,
  newLiveSession,
  RESTORE_INCOMPLETE,
  runLiveness,
  runRegistry,
  type LiveHarnessSession,
  type QuestionPhase,
} from './liveSessions';

export const SNAPSHOT_SCHEMA_VERSION = 1;

const COLLABORATOR_EVENTS = new Set(['subagent.started', 'subagent.progress', 'subagent.completed', 'subagent.failed', 'subagent.stopped']);
const isQuestionPhase = (phase: unknown): phase is QuestionPhase => phase === 'answer' || phase === 'approval';

export interface RestoreOptions {
  // Serving of host controls and client requests beyond the generations (the dispatch
  // settings and the tool history translation).
  serve?: Omit<HostServeOptions, 'generations'>;
}

function runIdOf(snapshot: JsonObject): string | undefined {
  const active = isObject(snapshot.activeTurn) ? snapshot.activeTurn : undefined;
  const id = active?.runId ?? snapshot.lastRunId;
  return typeof id === 'string' && id !== '' ? id : undefined;
}

function restorable(sessionId: string, snapshot: unknown): snapshot is JsonObject {
  if (!isObject(snapshot) || snapshot.sessionId !== sessionId || snapshot.schemaVersion !== SNAPSHOT_SCHEMA_VERSION) return false;
  if (!runIdOf(snapshot)) return false;
  const projection = Array.isArray(snapshot.uiProjection) ? snapshot.uiProjection : [];
  return isObject(snapshot.activeTurn) || (snapshot.toolExecution === 'host' && projection.length > 0);
}

const bySequence = (a: JsonObject, b: JsonObject) => Number(a.sequence ?? 0) - Number(b.sequence ?? 0);

export async function restoreHarnessSession(
  sessionId: string,
  sink: (event: ConversationEvent) => void,
  onHostState: (state: JsonObject) => void,
  options: RestoreOptions = {},
): Promise<JsonObject | undefined> {
  if (liveHarnessSessions.has(sessionId)) return undefined;
  const generations = engineAuth().snapshotGenerations();
  const serving: HostServeOptions = { ...options.serve, generations };
  // Before the snapshot the stream's generation is unknown, so early events are kept as
  // they come and sorted out once it is known.
  const early: HarnessEvent[] = [];
  const buffer = new Map<number, HarnessEvent>();
  let snapshotGeneration: number | undefined;
  let record: LiveHarnessSession | undefined;
  let disposed = false;
  let currentRun: string | undefined;
  let deliver: (event: HarnessEvent) => void = () => {};

  const translate = (event: HarnessEvent) => {
    for (const item of harnessEventToConversationEvents(event)) sink(item);
  };
  const serve = (work: Promise<void>) => void work.catch(() => undefined);

  const drain = () => {
    if (!record?.cursor) return;
    for (let next = buffer.get(record.cursor.sequence + 1); next; next = buffer.get(record.cursor.sequence + 1)) {
      buffer.delete(record.cursor.sequence + 1);
      record.cursor = { generation: record.cursor.generation, sequence: record.cursor.sequence + 1 };
      deliver(next);
    }
  };

  const unlisten = await listenHarnessEvents((event) => {
    if (event.sessionId !== sessionId || disposed || !Number.isSafeInteger(event.sequence)) return;
    const sequence = event.sequence as number;
    if (snapshotGeneration === undefined) {
      early.push(event);
      return;
    }
    if (event.generation !== snapshotGeneration || !record?.cursor || sequence <= record.cursor.sequence) return;
    buffer.set(sequence, event);
    drain();
  });

  try {
    const snapshot = await callCommand('harness_snapshot', { sessionId });
    if (!restorable(sessionId, snapshot) || liveHarnessSessions.has(sessionId)) {
      unlisten();
      return undefined;
    }
    const generation = Number(snapshot.generation);
    const lastSequence = Number.isSafeInteger(snapshot.lastSequence) ? (snapshot.lastSequence as number) : 0;
    const activeTurn = isObject(snapshot.activeTurn) ? snapshot.activeTurn : undefined;
    currentRun = runIdOf(snapshot);
    const agents = Array.isArray(snapshot.backgroundAgents) ? snapshot.backgroundAgents.filter(isObject) : [];
    const running = agents.filter((agent) => agent.status === 'running').map((agent) => String(agent.id));
    const scopes = Array.isArray(snapshot.backgroundCancellationScopes) ? snapshot.backgroundCancellationScopes.map(String) : [];
    const created = newLiveSession({
      sdkId: typeof snapshot.sdkSessionId === 'string' ? snapshot.sdkSessionId : undefined,
      toolExecution: snapshot.toolExecution === 'host' || snapshot.toolExecution === 'webview' ? snapshot.toolExecution : undefined,
      cursor: { generation, sequence: lastSequence },
      background: new Set(running.length > 0 ? running : scopes),
    });
    created.dispose = () => {
      disposed = true;
      unlisten();
      buffer.clear();
      early.length = 0;
    };
    record = created;
    liveHarnessSessions.set(sessionId, created);

    const beginRun = (runId: string) => {
      if (!runRegistry.has(runId)) runRegistry.begin(runId, sessionId, '');
      activeHarnessRuns.add(runId);
      runLiveness.set(runId, () => !disposed);
    };
    const endCurrentRun = () => {
      if (currentRun === undefined) return;
      activeHarnessRuns.delete(currentRun);
      runLiveness.delete(currentRun);
      runRegistry.end(currentRun);
      created.restoredQuestions.clear();
      created.clientPhases.clear();
      created.notificationRun = undefined;
    };
    const markRestored = (requestId: unknown, phase: QuestionPhase) => {
      created.restoredQuestions.add(String(requestId));
      created.clientPhases.set(String(requestId), phase);
    };

    if (activeTurn && currentRun) {
      beginRun(currentRun);
      if (activeTurn.kind === 'notification') created.notificationRun = currentRun;
    }

    if (created.toolExecution === 'host') {
      onHostState({ plan: snapshot.plan, registry: snapshot.registry });
      const projection = (Array.isArray(snapshot.uiProjection) ? snapshot.uiProjection : []).filter(isObject).sort(bySequence);
      for (const event of projection) translate(event as unknown as HarnessEvent);
      for (const control of Array.isArray(snapshot.controls) ? snapshot.controls.filter(isObject) : []) {
        serve(serveHostControl(control as unknown as HarnessEvent, serving));
      }
      for (const request of Array.isArray(snapshot.clientRequests) ? snapshot.clientRequests.filter(isObject) : []) {
        if (isQuestionPhase(request.phase)) continue;
        const event: HarnessEvent = { type: 'client_tool.request', sessionId, generation, runId: request.runId as string | undefined, payload: request };
        serve(serveClientRequest(event, serving));
      }
    }

    for (const question of Array.isArray(snapshot.pendingQuestions) ? snapshot.pendingQuestions.filter(isObject) : []) {
      if (!isQuestionPhase(question.phase) || !isObject(question.question)) continue;
      markRestored(question.requestId, question.phase);
      translate({
        type: 'request_user_input',
        sessionId,
        runId: (question.runId as string | undefined) ?? currentRun,
        generation,
        payload: { ...question.question, requestId: question.requestId },
      });
    }

    const clientConfig = isObject(snapshot.clientConfig) ? snapshot.clientConfig : {};
    deliver = (event) => {
      if (event.generation !== generation) return;
      const { type, payload } = event;
      if (type === 'turn.notification' && typeof event.runId === 'string') {
        currentRun = event.runId;
        created.notificationRun = event.runId;
        beginRun(event.runId);
      }
      if (type === 'host.control') {
        serve(serveHostControl(event, serving));
        return;
      }
      if (event.runId !== currentRun && !COLLABORATOR_EVENTS.has(type) && type !== 'turn.check' && type !== 'client_tool.request') return;
      if (type === 'plan.updated' || type === 'registry.updated') onHostState(payload);
      if (type === 'client_tool.request') {
        if (isQuestionPhase(payload.phase)) markRestored(payload.requestId, payload.phase);
        else serve(serveClientRequest(event, serving));
      }
      if (type === 'request_user_input') markRestored(payload.requestId, 'answer');
      translate(event);
      if (type === 'turn.completed' || type === 'error') {
        const config = {
          baseUrl: String(clientConfig.serverUrl ?? ''),
          installationId: String(clientConfig.installationId ?? ''),
          modelId: String(clientConfig.model ?? ''),
          authorizationToken: engineAuth().accessToken(),
        };
        refreshBackendLookups(config);
        endCurrentRun();
      }
    };

    snapshotGeneration = generation;
    for (const event of early.splice(0)) {
      if (event.generation === generation && (event.sequence as number) > lastSequence) buffer.set(event.sequence as number, event);
    }
    drain();
    return snapshot;
  } catch (error) {
    unlisten();
    if (record) endLiveSession(sessionId, RESTORE_INCOMPLETE);
    throw error;
  }
}
