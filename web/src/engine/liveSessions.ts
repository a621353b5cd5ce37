// The page's light record of each harness session it follows, the registry of runs, the
// services record a turn works on, and the per-session command queue. The authoritative session state lives in the
// core; these records only say how far the page has read and what it still waits for.
import type { Generations } from '../stores/auth';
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
export { CLOSED_WHILE_WORKING, CONVERSATION_CLOSED, RESTORE_INCOMPLETE, STOPPED_ON_REQUEST } from '../texts/contractTexts';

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

// ---- the services a turn works on ----

// The run registry, the followed sessions, the runs whose harness turn is live with their
// liveness checks, and the sign-in session. Start-up builds the page's one record and hands
// it to the turn pipeline, which passes it to every part of a turn; tests build their own.
export class TurnServices {
  readonly runs = new RunRegistry();
  readonly sessions = new Map<string, LiveHarnessSession>();
  // The runs whose harness turn is live (not only registered).
  readonly liveRuns = new Set<string>();
  readonly liveness = new Map<string, () => boolean>();

  constructor(public auth: EngineAuth) {}

  sessionOfActiveRun(runId: string): string | undefined {
    return this.liveRuns.has(runId) ? this.runs.sessionOf(runId) : undefined;
  }
  notificationRunOf(sessionId: string): string | undefined {
    return this.sessions.get(sessionId)?.notificationRun;
  }
  isRestoredQuestion(sessionId: string, requestId: string): boolean {
    return this.sessions.get(sessionId)?.restoredQuestions.has(requestId) === true;
  }
  hasActiveRun(sessionId: string): boolean {
    for (const runId of this.liveRuns) if (this.runs.sessionOf(runId) === sessionId) return true;
    return false;
  }
  isRunStale(runId: string): boolean {
    const alive = this.liveness.get(runId);
    return !alive || !alive();
  }
  // Forgets a run's live turn and its liveness check; with `registered`, its entry too.
  dropRun(runId: string, registered = true): void {
    this.liveRuns.delete(runId);
    this.liveness.delete(runId);
    if (registered) this.runs.end(runId);
  }
}

// Forgets every queue and the selected session; for tests and for a page that starts over.
export function resetLiveSessions(): void {
  queues.clear();
  selected = undefined;
}
