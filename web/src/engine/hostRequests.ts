// The two kinds of host requests that reach the page outside a page-driven turn: host
// controls (a session-token refresh, the turn context) and client tool requests (work the
// core hands to the page). Each is checked against the core's snapshot and the signed-in
// session before anything runs.
import { command } from '../bridge/command';
import { harnessCommand, type HarnessSnapshot } from '../bridge/harnessCommands';
import { hasDesktopHost } from '../bridge/host';
import type { Generations } from '../stores/auth';
import type { BackendCommandConfig } from '../bridge/authSource';
import { isObject, type JsonObject } from '../stores/values';
import { rasterPort, toolPort, type DispatchOptions } from './enginePorts';
import { harnessEventToConversationEvents } from './harnessEvents';
import { claimRequest, harnessEventOf, type HarnessEvent } from './harnessSessions';
import { toolClientInstanceId, type EngineAuth } from './liveSessions';
import { buildTurnState } from './turnState';

export const STALE_HOST_REQUEST = 'Stale host client request';
export const HOST_ACCOUNT_CHANGED = 'Host client account changed';
export const SESSION_CHANGED = 'Session changed';
export const ACCOUNT_CHANGED_DURING_REFRESH = 'Account changed during refresh';
export const UNKNOWN_HOST_CONTROL = 'Unknown host control';
export const INVALID_HOST_CLAIM = 'Invalid host client claim';
export const RASTERIZE_FAILED = 'Reference SVG rasterization failed';
export const LOCAL_ACCOUNT = '__local__';

export const HOST_CONTROL_UNAVAILABLE = { ok: false, error: { code: 'HOST_CONTROL_UNAVAILABLE' } };
export const TURN_CONTEXT_UNAVAILABLE = { ok: false, error: { code: 'TURN_CONTEXT_UNAVAILABLE' } };
export const CLIENT_TOOL_DID_NOT_COMPLETE = { ok: false, error: { code: 'CLIENT_TOOL_FAILED', message: 'Client tool did not complete' } };
export const CLIENT_TOOL_UNKNOWN_OUTCOME_MESSAGE = '工具暂时未能完成，请读回当前状态。';

export async function verifyHostRequest(event: HarnessEvent, auth: EngineAuth): Promise<HarnessSnapshot> {
  const snapshot = await harnessCommand('harness_snapshot', { sessionId: event.sessionId });
  if (!snapshot || snapshot.generation !== event.generation) throw new Error(STALE_HOST_REQUEST);
  const account = typeof snapshot.clientConfig.accountId === 'string' ? snapshot.clientConfig.accountId : LOCAL_ACCOUNT;
  if (account !== (auth.userId() ?? LOCAL_ACCOUNT)) throw new Error(HOST_ACCOUNT_CHANGED);
  return snapshot;
}

// Whether the sign-in captured as `generations` still holds for the session of `snapshot`.
function assertSameSession(snapshot: HarnessSnapshot, generations: Generations, auth: EngineAuth): void {
  if (!auth.isSnapshotCurrent(generations)) throw new Error(SESSION_CHANGED);
  if (hasDesktopHost()) {
    const native = snapshot.clientConfig.nativeSessionGeneration;
    if (generations.native === undefined || generations.native !== native) throw new Error(SESSION_CHANGED);
  }
}

export function hostBackendConfig(snapshot: HarnessSnapshot, billingTurnId: string | undefined, generations: Generations, auth: EngineAuth): BackendCommandConfig {
  assertSameSession(snapshot, generations, auth);
  const client = snapshot.clientConfig;
  const config: BackendCommandConfig = {
    baseUrl: String(client.serverUrl ?? ''),
    installationId: String(client.installationId ?? ''),
    modelId: String(client.model ?? ''),
  };
  const access = auth.accessToken();
  const refresh = auth.refreshToken();
  if (access) config.authorizationToken = access;
  if (refresh) config.refreshToken = refresh;
  if (billingTurnId) config.billingTurnId = billingTurnId;
  return config;
}

export interface HostServeOptions {
  // The sign-in session the request is checked against.
  auth: EngineAuth;
  generations: Generations;
  // The turn context answer of the turn in progress, when there is one.
  prepareTurnContext?: () => Promise<unknown>;
  dispatch?: DispatchOptions;
  sink?: (event: JsonObject) => void;
  // The conversation-event form of the stored harness events, for a tool's history.
  toolHistoryOf?: (events: JsonObject[]) => unknown[];
}

// Refreshes asked by host controls of the same account and generations share one refresh.
const sharedRefreshes = new Map<string, Promise<unknown>>();

function refreshOnce(auth: EngineAuth, config: BackendCommandConfig, account: string, generations: Generations): Promise<unknown> {
  const key = JSON.stringify([config.baseUrl, account, generations.local, generations.native ?? null]);
  const running = sharedRefreshes.get(key);
  if (running) return running;
  const refresh = auth
    .refreshSession(config)
    .finally(() => sharedRefreshes.delete(key));
  sharedRefreshes.set(key, refresh);
  return refresh;
}

async function hostControlOutput(event: HarnessEvent, options: HostServeOptions): Promise<unknown> {
  const { auth } = options;
  const snapshot = await verifyHostRequest(event, auth);
  const kind = event.payload.kind;
  if (kind === 'auth.refresh') {
    const config = hostBackendConfig(snapshot, undefined, options.generations, auth);
    const account = auth.userId() ?? LOCAL_ACCOUNT;
    await refreshOnce(auth, config, account, options.generations);
    if (!auth.isSnapshotCurrent(options.generations) || (auth.userId() ?? LOCAL_ACCOUNT) !== account) {
      throw new Error(ACCOUNT_CHANGED_DURING_REFRESH);
    }
    return { sessionToken: auth.accessToken() ?? '' };
  }
  if (kind === 'context') {
    const answer = options.prepareTurnContext ? await options.prepareTurnContext().catch(() => undefined) : undefined;
    return answer ?? TURN_CONTEXT_UNAVAILABLE;
  }
  throw new Error(UNKNOWN_HOST_CONTROL);
}

export async function serveHostControl(event: HarnessEvent, options: HostServeOptions): Promise<void> {
  const output = await hostControlOutput(event, options).catch(() => HOST_CONTROL_UNAVAILABLE);
  await harnessCommand('harness_control_result', {
    sessionId: event.sessionId,
    generation: event.generation,
    controlId: event.payload.controlId,
    output,
  });
}

function bytesOf(value: unknown): Uint8Array {
  if (!Array.isArray(value) || !value.every((byte) => Number.isInteger(byte) && byte >= 0 && byte <= 255)) throw new Error('bytes');
  return Uint8Array.from(value as number[]);
}

async function rasterizedOutput(request: JsonObject): Promise<unknown> {
  try {
    const reference = await command('read_local_image_reference', { request: request.arguments });
    if (!reference || reference.mimeType !== 'image/svg+xml') throw new Error('not an SVG');
    const png = await rasterPort().rasterizeReferenceSvg(bytesOf(reference.bytes));
    return { bytes: Array.from(png) };
  } catch {
    return { error: RASTERIZE_FAILED };
  }
}

function historyEvents(snapshot: HarnessSnapshot): JsonObject[] {
  const source = Array.isArray(snapshot.toolHistory) ? snapshot.toolHistory : snapshot.uiProjection;
  return source.filter(isObject).sort((a, b) => Number(a.sequence ?? 0) - Number(b.sequence ?? 0));
}

// The tool-call records of the stored harness events.
function snapshotToolHistory(events: JsonObject[]): unknown[] {
  const stored = events.map(harnessEventOf).filter((event) => event !== undefined);
  return buildTurnState(stored.flatMap(harnessEventToConversationEvents)).tools;
}

export async function serveClientRequest(event: HarnessEvent, options: HostServeOptions): Promise<void> {
  const request = event.payload;
  const { sessionId, generation } = event;
  const requestId = String(request.requestId ?? '');
  if (request.phase === 'answer' || request.phase === 'approval') return;
  if (request.status === 'committing') {
    if (request.nativeCommit === undefined) await harnessCommand('harness_abandon_client_tool', { sessionId, generation, requestId });
    return;
  }
  const snapshot = await verifyHostRequest(event, options.auth);
  assertSameSession(snapshot, options.generations, options.auth);
  const claim = await claimRequest(sessionId, generation, requestId, toolClientInstanceId, String(request.phase ?? ''), INVALID_HOST_CLAIM);
  const claimKey = { sessionId, generation, requestId, claimEpoch: claim.claimEpoch };
  let output: unknown;
  if (request.phase === 'rasterize_image_references') {
    output = await rasterizedOutput(request);
  } else {
    try {
      const outcome = await toolPort().dispatchToolCall(
        { toolCallId: requestId, toolName: String(request.toolName ?? ''), arguments: request.arguments ?? {} },
        {
          ...options.dispatch,
          accountId: options.dispatch?.accountId ?? (() => options.auth.userId()),
          registry: snapshot.registry,
          planController: undefined,
          localRunId: request.cancellationRunId as string | undefined,
          responseId: request.runId as string | undefined,
          backendConfig: hostBackendConfig(snapshot, request.billingTurnId as string | undefined, options.generations, options.auth),
          toolHistory: () => (options.toolHistoryOf ?? snapshotToolHistory)(historyEvents(snapshot)),
          progress: (progress) => {
            void harnessCommand('harness_client_tool_progress', { ...claimKey, event: progress }).catch(() => undefined);
          },
          commitDock: (commit) => harnessCommand('harness_commit_dock', { ...claimKey, ...commit }),
        },
      );
      output = outcome.output ?? CLIENT_TOOL_DID_NOT_COMPLETE;
    } catch {
      output = {
        ok: false,
        toolName: request.toolName,
        error: { code: 'CLIENT_TOOL_FAILED', message: CLIENT_TOOL_UNKNOWN_OUTCOME_MESSAGE, classification: 'unknown_outcome' },
        execution: { outcome: 'unknown' },
      };
    }
  }
  await harnessCommand('harness_client_tool_result', { ...claimKey, phase: claim.phase, output });
}
