// The page's light record of each harness session it follows, the page-wide registry of
// runs, and the per-session command queue. The authoritative session state lives in the
// core; these records only say how far the page has read and what it still waits for.
import { authStore, type Generations } from '../stores/auth';
import type { BackendCommandConfig } from '../bridge/authSource';
import { randomId, type JsonObject } from '../stores/values';

export type ToolExecution = 'host' | 'webview';
export type QuestionPhase = 'answer' | 'approval';

export interface StreamCursor {
  generation: number;
  sequence: number;
}

export interface LiveHarnessSession {
  toolExecution?: ToolExecution;
  cursor?: StreamCursor;
  sdkId?: string;
  restoredQuestions: Set<string>;
  clientPhases: Map<string, QuestionPhase>;
  background: Set<string>;
  checks: Set<string>;
  pendingNotification: boolean;
  notificationRun?: string;
  agents: Map<string, JsonObject>;
  backgroundCalls: Set<string>;
  stop?: (reason: string) => void;
  dispose?: () => void;
  answered?: (requestId: string) => void;
}

export function newLiveSession(fields: Partial<LiveHarnessSession> = {}): LiveHarnessSession {
  return {
    restoredQuestions: new Set(),
    clientPhases: new Map(),
    background: new Set(),
    checks: new Set(),
    pendingNotification: false,
    agents: new Map(),
    backgroundCalls: new Set(),
    ...fields,
  };
}

// End reasons handed to a record's stop hook; shown as collaborator end reasons.
export const STOPPED_ON_REQUEST = '已按要求停止';
export const CONVERSATION_CLOSED = '对话已关闭';
export const CLOSED_WHILE_WORKING = 'Kiv 关闭时还在做';
export const RESTORE_INCOMPLETE = '恢复未完成';

export interface RunEntry {
  runId: string;
  sessionId: string;
  prompt: string;
  startedAt: string;
  status: string;
  activeServerResponseId?: string;
  activeServerRunId?: string;
  [other: string]: unknown;
}

export class RunRegistry {
  private readonly runs = new Map<string, RunEntry>();

  begin(runId: string, sessionId: string, prompt: string): RunEntry {
    const entry: RunEntry = { runId, sessionId, prompt, startedAt: new Date().toISOString(), status: 'running' };
    this.runs.set(runId, entry);
    return entry;
  }
  get(runId: string): RunEntry | undefined {
    return this.runs.get(runId);
  }
  has(runId: string): boolean {
    return this.runs.has(runId);
  }
  sessionOf(runId: string): string | undefined {
    return this.runs.get(runId)?.sessionId;
  }
  update(runId: string, fields: Partial<RunEntry>): void {
    const entry = this.runs.get(runId);
    if (entry) this.runs.set(runId, { ...entry, ...fields, runId });
  }
  setStatus(runId: string, status: string): void {
    this.update(runId, { status });
  }
  end(runId: string): void {
    this.runs.delete(runId);
  }
  list(): RunEntry[] {
    return [...this.runs.values()];
  }
  clear(): void {
    this.runs.clear();
  }
}

export const liveHarnessSessions = new Map<string, LiveHarnessSession>();
export const runRegistry = new RunRegistry();
export const activeHarnessRuns = new Set<string>();
export const runLiveness = new Map<string, () => boolean>();

let selected: string | undefined;
export const selectedHarnessSession = () => selected;
export function setSelectedHarnessSession(id: string | undefined): void {
  selected = id;
}

// One of each per page load: claims of client tools and claims of questions and approvals
// use different instance ids, so the core can tell the two kinds of claimant apart.
export const toolClientInstanceId = randomId();
export const answerClientInstanceId = randomId();

// ---- the per-session command queue ----

const queues = new Map<string, Promise<unknown>>();

// Commands of one session run one after another in call order; a failed command does not
// stop the next one.
export function runSessionCommand<T>(sessionId: string, operation: () => Promise<T>): Promise<T> {
  const previous = queues.get(sessionId) ?? Promise.resolve();
  const result = previous.then(operation, operation);
  const tail = result.catch(() => undefined);
  queues.set(sessionId, tail);
  void tail.then(() => {
    if (queues.get(sessionId) === tail) queues.delete(sessionId);
  });
  return result;
}

// ---- what the engine needs of the sign-in session ----

export interface EngineAuth {
  snapshotGenerations(): Generations;
  isSnapshotCurrent(generations: Generations): boolean;
  accessToken(): string | undefined;
  refreshToken(): string | undefined;
  userId(): string | undefined;
  refreshSession(config: BackendCommandConfig): Promise<unknown>;
}

const storeAuth: EngineAuth = {
  snapshotGenerations: () => authStore().snapshotGenerations(),
  isSnapshotCurrent: (generations) => authStore().isSnapshotCurrent(generations),
  accessToken: () => authStore().accessToken(),
  refreshToken: () => authStore().refreshToken(),
  userId: () => authStore().currentUser()?.id,
  refreshSession: (config) => authStore().refreshSession(config),
};

let auth: EngineAuth = storeAuth;
export const engineAuth = () => auth;
export function installEngineAuth(next: EngineAuth | null): void {
  auth = next ?? storeAuth;
}

// ---- queries ----

export function sessionOfActiveRun(runId: string): string | undefined {
  return activeHarnessRuns.has(runId) ? runRegistry.sessionOf(runId) : undefined;
}
export const notificationRunOf = (sessionId: string) => liveHarnessSessions.get(sessionId)?.notificationRun;
export const isRestoredQuestion = (sessionId: string, requestId: string) =>
  liveHarnessSessions.get(sessionId)?.restoredQuestions.has(requestId) === true;
export function hasActiveRun(sessionId: string): boolean {
  for (const runId of activeHarnessRuns) if (runRegistry.sessionOf(runId) === sessionId) return true;
  return false;
}
export function isRunStale(runId: string): boolean {
  const alive = runLiveness.get(runId);
  return !alive || !alive();
}

// Forgets every record, run and queue; for tests and for a page that starts over.
export function resetLiveSessions(): void {
  liveHarnessSessions.clear();
  runRegistry.clear();
  activeHarnessRuns.clear();
  runLiveness.clear();
  queues.clear();
  selected = undefined;
}
