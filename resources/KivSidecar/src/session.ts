// One harness session as the agent loop keeps it: its start configuration and token, its
// generation (stamped on every event), its plan and registry, its last response id (the
// conversation lives on Kiv-Server, so that id is all the history kept here) and its turn.
import { randomUUID } from "node:crypto";
import { isObject, nonNegativeInteger, text, type Json, type JsonObject } from "./json.js";
import { declaredTools, toolRegistry, type ToolDeclaration } from "./registry.js";
import { continuedPlan, type Plan, type PlanController } from "./plan.js";
import type { LocalToolRunner, SessionSubagents, SubagentTask } from "./loop_types.js";
import type { SkillLibrary } from "./skills.js";
import type { ToolSet } from "./tool_search.js";
import { WaitTable, type Clock } from "./waits.js";

export type Route = "host" | "webview";
const INSTANCE = randomUUID().replace(/-/g, "").slice(0, 12);
export type EventSink = (event: JsonObject) => void;

export interface TurnHandle {
  runId: string;
  abort: AbortController;
  injected: JsonObject[]; // user messages that steer the turn, sent with its next model call
  plan?: PlanController;
}

export class Session {
  readonly id: string;
  config: JsonObject = {};
  route: Route = "webview";
  token = "";
  generation: number | null = null;
  lastResponseId: string | undefined;
  tools: ToolDeclaration[] = [];
  registry: JsonObject = {};
  plan: Plan | undefined;
  stateRevision = 0;
  planRevision = 0;
  turn: TurnHandle | undefined;
  check: AbortController | undefined; // the delivery check running after a turn
  notifications: SubagentTask[] = []; // background work that ended, waiting for its turn
  contextTokens = 0; // the conversation's size after the last model call
  skills!: SkillLibrary;
  subagents!: SessionSubagents;
  mainTools!: ToolSet;
  local!: LocalToolRunner;
  readonly waits: WaitTable;
  private counter = 0;

  constructor(
    id: string,
    private readonly sink: EventSink,
    readonly clock: Clock,
  ) {
    this.id = id;
    this.waits = new WaitTable(clock);
  }

  start(config: JsonObject): void {
    this.config = config;
    this.route = config.toolExecution === "host" ? "host" : "webview";
    this.token = text(config, "sessionToken") ?? "";
    const generation = nonNegativeInteger(config.generation);
    if (generation !== undefined) this.generation = generation;
    const resume = text(config, "resume");
    if (resume) this.lastResponseId = resume;
    this.tools = declaredTools(config.tools);
    this.registry = toolRegistry(this.tools);
    const initial = continuedPlan(config.initialPlan);
    if (initial) this.plan = initial;
  }

  // The registry with the catalogue tools the main agent has loaded so far.
  refreshRegistry(): void {
    this.registry = { ...toolRegistry(this.tools), loadedToolIds: [...this.mainTools.loaded] };
  }

  coreToolNames(): Set<string> {
    const names = Array.isArray(this.config.coreToolNames) ? this.config.coreToolNames.filter((n): n is string => typeof n === "string") : [];
    return new Set([...names, "remember"]);
  }

  busy(): boolean {
    return this.turn !== undefined || this.check !== undefined;
  }

  // Every command names the generation it was written for; events follow the latest.
  noteGeneration(command: JsonObject): void {
    const generation = nonNegativeInteger(command.generation);
    if (generation !== undefined) this.generation = generation;
  }

  // Ids of the controls this script opens: unique for the process, so a restarted script
  // never repeats one the desktop has already seen for the session.
  nextId(prefix: string): string {
    this.counter += 1;
    return `${prefix}-${INSTANCE}-${this.counter}`;
  }

  emit(type: string, payload: JsonObject, runId?: string): void {
    const event: JsonObject = { sessionId: this.id, type, payload };
    if (runId !== undefined) event.runId = runId;
    if (this.generation !== null) event.generation = this.generation;
    this.sink(event);
  }

  // Reports the session's plan and registry; each report carries a higher revision.
  emitState(runId?: string, planControl: Json = null): void {
    this.stateRevision += 1;
    this.emit(
      "session.state",
      {
        revision: this.stateRevision,
        planRevision: this.planRevision,
        plan: (this.plan as unknown as Json) ?? null,
        planControl,
        registry: this.registry,
        activeSkill: null,
      },
      runId,
    );
  }

  modelName(): string {
    return text(this.config, "model") ?? "";
  }

  maxModelCalls(): number {
    const budget = this.config.budget;
    const limit = isObject(budget) ? nonNegativeInteger(budget.maxTurns) : undefined;
    return limit !== undefined && limit > 0 ? limit : 40;
  }
}
