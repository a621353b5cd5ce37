// The types the agent loop, the session and the sub-agents share, below all three, so that
// none of them imports another round a loop: what a loop runs with, what a tool the script
// answers itself sees of the loop that called it, and the sub-agents' tasks.
import type { AgentDefinition } from "./agents.js";
import type { Json, JsonObject } from "./json.js";
import type { PlanController } from "./plan.js";
import type { ToolSet } from "./tool_search.js";

export interface ResponseChain {
  get(): string | undefined;
  set(responseId: string): void;
}

// What a step of a quiet loop (a sub-agent) did, for its collaborator record.
export interface StepReport {
  id: string;
  toolName: string;
  status: "running" | "completed" | "failed";
  arguments?: Json;
  output?: Json;
}

// The loop a tool the script answers itself was called from (an AgentLoop).
export interface CallingLoop {
  readonly profile: LoopProfile;
  readonly signal: AbortSignal;
}

export type LocalToolRunner = (name: string, args: JsonObject, loop: CallingLoop, callId: string) => Promise<Json>;

export interface LoopProfile {
  runId: string; // the turn the calls are billed to and the events belong to
  signal: AbortSignal;
  model: string;
  effort?: string;
  maxCalls: number;
  instructions(): string;
  toolSet: ToolSet; // the tools it sees and may call
  // The refusal of a tool this agent may not use (or of arguments that reach one, such as a
  // batch's operations), answered without a round trip.
  refusal(name: string, args?: JsonObject): Json | undefined;
  // The id a call's request to the desktop goes out under; the call id when absent.
  requestId?(callId: string): string;
  chain: ResponseChain;
  visible: boolean; // its text and tool calls are the turn's own events
  background: boolean;
  deliveryCheck: boolean;
  plan?: PlanController;
  local: LocalToolRunner;
  onStep?(step: StepReport): void;
  onProjectChanged?(): void;
  onUsage?(usage: JsonObject): void;
  // Turns the next call's input into what is sent (context compaction).
  beforeCall?(input: Json[]): Promise<Json[]>;
  injected?: JsonObject[];
}

export type TaskStatus = "running" | "completed" | "failed" | "stopped";

export interface SubagentTask {
  id: string;
  agent: AgentDefinition;
  record: JsonObject;
  background: boolean;
  runId: string;
  abort: AbortController;
  stopReason?: string;
  done: Promise<void>;
}

// The session's sub-agents as the session's other services use them (Subagents).
export interface SessionSubagents {
  readonly tasks: ReadonlyMap<string, SubagentTask>;
  start(args: JsonObject, parent: CallingLoop): Promise<Json>;
  output(args: JsonObject, signal: AbortSignal): Promise<Json>;
  stopTask(args: JsonObject): Promise<Json>;
  stopAll(reason?: string): void;
}
