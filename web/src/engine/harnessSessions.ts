// Session-level operations of the page over the harness commands: warming up, selecting,
// closing idle sessions, cancelling, stopping, injecting into a running turn, answering a
// question and saving how a plan approval is presented. Each works on the turn services it
// is handed.
import { listenEvent } from '../bridge/bridge';
import { harnessCommand, type HarnessArgs } from '../bridge/harnessCommands';
import { isObject } from '../stores/values';
import type { HarnessEvent } from './conversationEvents';
import {
  answerClientInstanceId,
  CLOSED_WHILE_WORKING,
  CONVERSATION_CLOSED,
  runSessionCommand,
  selectedHarnessSession,
  setSelectedHarnessSession,
  STOPPED_ON_REQUEST,
  type LiveHarnessSession,
  type QuestionPhase,
  type ToolExecution,
  type TurnServices,
} from './liveSessions';

export const HARNESS_EVENT = 'kiv-harness-event';
export const INJECTION_ANSWER_LIMIT_MS = 5000;
export const INVALID_HARNESS_CLAIM = 'Invalid harness claim';

export type { HarnessEvent };

// The harness event of a bus record, or nothing for a malformed one.
export function harnessEventOf(value: unknown): HarnessEvent | undefined {
  if (!isObject(value) || typeof value.sessionId !== 'string' || typeof value.type !== 'string') return undefined;
  const event: HarnessEvent = { ...value, sessionId: value.sessionId, type: value.type, payload: isObject(value.payload) ? value.payload : {} };
  // The optional members only in their own kinds: a cursor compares numbers, ids are texts.
  for (const key of ['runId', 'requestId'] as const) if (typeof value[key] !== 'string') delete event[key];
  for (const key of ['generation', 'sequence'] as const) if (typeof value[key] !== 'number') delete event[key];
  return event;
}

export function listenHarnessEvents(handler: (event: HarnessEvent) => void): Promise<() => void> {
  return listenEvent(HARNESS_EVENT, (record) => {
    const event = harnessEventOf(record.payload);
    if (event) handler(event);
  });
}

export async function warmUpHarness(): Promise<void> {
  await harnessCommand('harness_warmup', {}).catch(() => undefined);
}

// A session with nothing in progress, which selecting another conversation may close.
export function isIdleSession(services: TurnServices, sessionId: string): boolean {
  const record = services.sessions.get(sessionId);
  if (services.hasActiveRun(sessionId)) return false;
  if (!record) return true;
  return record.checks.size === 0 && record.background.size === 0 && !record.pendingNotification && record.notificationRun === undefined;
}

export function selectHarnessSession(services: TurnServices, sessionId: string): Promise<void> {
  setSelectedHarnessSession(sessionId);
  const selecting = runSessionCommand(sessionId, async () => {
    await warmUpHarness();
    await harnessCommand('harness_select_session', { sessionId }).catch(() => undefined);
  });
  const closing = [...services.sessions.keys()]
    .filter((id) => id !== sessionId && isIdleSession(services, id))
    .map((id) => closeHarnessSession(services, id).catch(() => undefined));
  return Promise.all([selecting, ...closing]).then(() => undefined);
}

const validRoute = (value: unknown): ToolExecution | undefined => (value === 'host' || value === 'webview' ? value : undefined);

export async function toolExecutionOf(services: TurnServices, sessionId: string): Promise<ToolExecution | undefined> {
  const known = validRoute(services.sessions.get(sessionId)?.toolExecution);
  if (known) return known;
  const snapshot = await harnessCommand('harness_snapshot', { sessionId }).catch(() => undefined);
  if (!snapshot || snapshot.status === 'closed') return undefined;
  return validRoute(snapshot.toolExecution);
}

export function endLiveSession(services: TurnServices, sessionId: string, reason: string): void {
  const record = services.sessions.get(sessionId);
  if (record) {
    if (record.notificationRun !== undefined) services.runs.end(record.notificationRun);
    record.stop?.(reason);
    record.dispose?.();
    services.sessions.delete(sessionId);
  }
  for (const runId of [...services.liveRuns]) {
    if (services.runs.sessionOf(runId) === sessionId) services.dropRun(runId);
  }
}

export function cancelHarnessTurn(services: TurnServices, sessionId: string): Promise<unknown> {
  const record = services.sessions.get(sessionId);
  if (!record || record.background.size === 0) endLiveSession(services, sessionId, STOPPED_ON_REQUEST);
  return runSessionCommand(sessionId, () => harnessCommand('harness_cancel', { sessionId }));
}

export async function stopHarnessSession(services: TurnServices, sessionId: string): Promise<void> {
  const closing = runSessionCommand(sessionId, () => harnessCommand('harness_close_session', { sessionId }));
  endLiveSession(services, sessionId, STOPPED_ON_REQUEST);
  await closing;
}

export async function closeHarnessSession(services: TurnServices, sessionId: string): Promise<void> {
  endLiveSession(services, sessionId, CONVERSATION_CLOSED);
  await runSessionCommand(sessionId, () => harnessCommand('harness_close_session', { sessionId }));
}

export async function closeAllHarnessSessions(services: TurnServices): Promise<void> {
  setSelectedHarnessSession(undefined);
  const ids = [...services.sessions.keys()];
  for (const id of ids) endLiveSession(services, id, CLOSED_WHILE_WORKING);
  await Promise.all(ids.map((id) => runSessionCommand(id, () => harnessCommand('harness_close_session', { sessionId: id })).catch(() => undefined)));
}

export interface InjectionRequest {
  sessionId: string;
  runId: string;
  messageId: string;
  prompt: string;
  images: unknown[];
  videoAttached: boolean;
}

// Whether the running turn took the message: settled by the harness's "input.injected", as
// refused when the turn ends first or nothing comes within 5 s.
export async function injectIntoTurn(services: TurnServices, request: InjectionRequest): Promise<boolean> {
  const { sessionId, runId, messageId } = request;
  if (services.sessionOfActiveRun(runId) !== sessionId) return false;
  let settle: (accepted: boolean) => void = () => {};
  const answered = new Promise<boolean>((resolve) => {
    settle = resolve;
  });
  const timer = setTimeout(() => settle(false), INJECTION_ANSWER_LIMIT_MS);
  let unlisten: () => void = () => {};
  try {
    unlisten = await listenHarnessEvents((event) => {
      if (event.sessionId !== sessionId) return;
      if (event.type === 'input.injected' && event.payload.messageId === messageId) settle(event.payload.accepted === true);
      else if (event.runId === runId && (event.type === 'turn.completed' || event.type === 'error')) settle(false);
    });
    const sent = harnessCommand('harness_inject', { ...request }).then(
      () => new Promise<boolean>(() => {}),
      () => false,
    );
    return await Promise.race([sent, answered]);
  } finally {
    clearTimeout(timer);
    unlisten();
  }
}

export interface Claim {
  sessionId: string;
  generation: number | undefined;
  requestId: string;
  claimEpoch: number;
  phase: string;
}

// Claims a request in the core and checks the answer names it.
export async function claimRequest(
  sessionId: string,
  generation: number | undefined,
  requestId: string,
  clientInstanceId: string,
  expectedPhase: string,
  invalid: string,
): Promise<Claim> {
  const claim = await harnessCommand('harness_claim_client_tool', { sessionId, generation, requestId, clientInstanceId });
  if (!claim || claim.requestId !== requestId || claim.phase !== expectedPhase) throw new Error(invalid);
  return { sessionId, generation, requestId, claimEpoch: claim.claimEpoch, phase: expectedPhase };
}

function claimQuestion(sessionId: string, record: LiveHarnessSession, requestId: string): Promise<Claim> {
  const phase: QuestionPhase = record.clientPhases.get(requestId) ?? 'answer';
  return claimRequest(sessionId, record.cursor?.generation, requestId, answerClientInstanceId, phase, INVALID_HARNESS_CLAIM);
}

export async function answerHarnessQuestion(services: TurnServices, sessionId: string, requestId: string, answer: string): Promise<void> {
  const record = services.sessions.get(sessionId);
  if (record?.restoredQuestions.has(requestId)) {
    const claim = await claimQuestion(sessionId, record, requestId);
    await harnessCommand('harness_client_tool_result', {
      sessionId,
      generation: claim.generation,
      requestId,
      phase: claim.phase,
      claimEpoch: claim.claimEpoch,
      output: { answer },
    });
    record.restoredQuestions.delete(requestId);
    record.clientPhases.delete(requestId);
  } else {
    const args: HarnessArgs<'harness_answer'> = { sessionId, requestId, answer };
    if (record?.cursor) args.generation = record.cursor.generation;
    await harnessCommand('harness_answer', args);
  }
  services.sessions.get(sessionId)?.answered?.(requestId);
}

export interface ApprovalPresentation {
  remaining: number;
  paused: boolean;
  updatedAt: string;
}

export async function saveApprovalPresentation(services: TurnServices, requestId: string, presentation: ApprovalPresentation): Promise<void> {
  for (const [sessionId, record] of services.sessions) {
    if (record.toolExecution !== 'host' || !record.restoredQuestions.has(requestId) || record.clientPhases.get(requestId) !== 'approval') continue;
    const claim = await claimQuestion(sessionId, record, requestId);
    await harnessCommand('harness_approval_presentation', {
      sessionId,
      generation: claim.generation,
      requestId,
      claimEpoch: claim.claimEpoch,
      presentation,
    });
    return;
  }
}

export { selectedHarnessSession };
