// Delegation: the Agent tool runs a built-in agent with its own model-call loop, in the
// foreground (its report is the tool's answer) or in the background (TaskOutput reads it,
// TaskStop ends it). Every sub-agent is reported to the page as a collaborator record in the
// "subagent.*" events; a background one that ends asks the session for a notification turn.
import { AgentLoop, TurnFailed, userMessage, type TurnOptions } from "./agent_loop.js";
import { agentAllows, BATCH_TOOL, batchRefusal, loadAgent, toolNotAllowedOutput, type AgentDefinition } from "./agents.js";
import { BUILTIN_TOOLS, builtinTool } from "./builtin_tools.js";
import { skillBlocks } from "./instructions.js";
import { isObject, nonNegativeInteger, text, type Json, type JsonObject } from "./json.js";
import type { CallingLoop, LocalToolRunner, LoopProfile, SessionSubagents, StepReport, SubagentTask, TaskStatus } from "./loop_types.js";
import type { ToolDeclaration } from "./registry.js";
import type { Session } from "./session.js";
import type { SkillLibrary } from "./skills.js";
import { failedOutput } from "./targets.js";
import { ToolSet } from "./tool_search.js";
import { WaitCancelled } from "./waits.js";

export const COLLABORATOR_NAMES = [
  "Ava", "Bob", "Cleo", "Dex", "Eli", "Fay", "Gus", "Hana", "Ivy", "Jules", "Kai", "Luna", "Milo",
  "Nora", "Oli", "Pip", "Quinn", "Remy", "Sam", "Tess", "Uma", "Vic", "Wren", "Xena", "Yuki", "Zoe",
];
export const STOPPED_REASON = "已按要求停止";
export const INTERRUPTED_REASON = "运行中断";
const TASK_CHARS = 80;
const STEP_TEXT_CHARS = 2_000;
const DEFAULT_TASK_WAIT_MS = 30_000;
const MAX_TASK_WAIT_MS = 600_000;
const KNOWN_MODELS = new Set(["kiv-lite", "kiv-pro"]);
// Background agents running at once in one session, each with its own model calls: far above
// what a conversation delegates, low enough that one answer cannot start hundreds.
export const MAX_BACKGROUND_AGENTS = 8;

export interface SubagentHost {
  session: Session;
  options: TurnOptions;
  local: LocalToolRunner;
  skills(): SkillLibrary;
  catalogue(): ToolDeclaration[];
  coreNames(): Set<string>;
  // A background task ended on its own: the session reports it in a notification turn.
  onBackgroundEnd(task: SubagentTask): void;
}

function clip(value: string, limit: number): string {
  return value.length > limit ? `${value.slice(0, limit - 1)}…` : value;
}

function stepText(value: Json | undefined): string | undefined {
  if (value === undefined) return undefined;
  return clip(typeof value === "string" ? value : JSON.stringify(value), STEP_TEXT_CHARS);
}

const invalidAgentCall = (message: string, hint: string) =>
  failedOutput("Agent", { code: "INVALID_ARGUMENT", message, hint, classification: "recoverable" }, "not_started");

const tooManyBackgroundAgents = () =>
  failedOutput(
    "Agent",
    {
      code: "TOO_MANY_BACKGROUND_AGENTS",
      message: `${MAX_BACKGROUND_AGENTS} background agents are already running in this conversation, so no other one was started.`,
      hint: "Wait for one with TaskOutput (block: true) or end one with TaskStop, then start this one; or run it in the foreground.",
      classification: "recoverable",
    },
    "not_started",
  );

export class Subagents implements SessionSubagents {
  readonly tasks = new Map<string, SubagentTask>();
  private named = 0;

  constructor(private readonly host: SubagentHost) {}

  private emit(task: SubagentTask, type: string): void {
    this.host.session.emit(type, structuredClone(task.record), task.runId);
  }

  async start(args: JsonObject, parent: CallingLoop): Promise<Json> {
    const session = this.host.session;
    const type = (text(args, "subagent_type") ?? "general").trim().replace(/^kiv:/, "");
    const agent = loadAgent(text(session.config, "systemRoot"), type);
    if (!agent) return invalidAgentCall(`There is no agent named "${type}".`, "Use general, reader, editor, maker or learner.");
    const prompt = text(args, "prompt") ?? "";
    if (prompt.trim() === "") return invalidAgentCall("prompt must be the agent's brief.", "State goal, constraints, deliverable and acceptance criteria.");
    const background = args.run_in_background === true;
    // Counted and created without a pause between, so the delegations of one answer, which
    // start side by side, see each other.
    if (background && this.runningInBackground() >= MAX_BACKGROUND_AGENTS) return tooManyBackgroundAgents();
    const task = this.createTask(agent, prompt, text(args, "description"), background, parent.profile.runId);
    task.done = this.run(task, prompt, parent);
    if (!background) {
      const stop = () => this.stop(task, INTERRUPTED_REASON);
      if (parent.signal.aborted) stop();
      parent.signal.addEventListener("abort", stop, { once: true });
      void task.done.finally(() => parent.signal.removeEventListener("abort", stop));
    }
    if (background) {
      return { ok: true, toolName: "Agent", summary: `Started ${agent.name} in the background.`, data: { task_id: task.id, agent: agent.name, status: "running" } };
    }
    await task.done;
    return this.answer("Agent", task);
  }

  private runningInBackground(): number {
    let running = 0;
    for (const task of this.tasks.values()) if (task.background && task.record.status === "running") running += 1;
    return running;
  }

  private createTask(agent: AgentDefinition, prompt: string, description: string | undefined, background: boolean, runId: string): SubagentTask {
    const session = this.host.session;
    const id = session.nextId("agent");
    const task = description?.trim() || prompt.trim().split(/\r?\n/)[0];
    const record: JsonObject = {
      id,
      agentType: `kiv:${agent.name}`,
      name: agent.name,
      displayName: COLLABORATOR_NAMES[this.named++ % COLLABORATOR_NAMES.length],
      task: clip(task, TASK_CHARS),
      brief: prompt,
      startedAt: new Date(session.clock.now()).toISOString(),
      status: "running",
      background,
      estimatedCostUsd: null,
      steps: [],
    };
    if (agent.model && KNOWN_MODELS.has(agent.model)) record.model = agent.model;
    const entry: SubagentTask = { id, agent, record, background, runId, abort: new AbortController(), done: Promise.resolve() };
    this.tasks.set(id, entry);
    this.emit(entry, "subagent.started");
    return entry;
  }

  private profile(task: SubagentTask, parent: CallingLoop): LoopProfile {
    const session = this.host.session;
    const agent = task.agent;
    const core = this.host.coreNames;
    const toolSet = new ToolSet(this.host.catalogue, () => BUILTIN_TOOLS, (tool) => agentAllows(agent, tool, core()), core);
    // Tools an agent file names one by one are its working set: all of them are sent.
    if (agent.tools) for (const tool of this.host.catalogue()) if (agentAllows(agent, tool, core())) toolSet.loaded.add(tool.name);
    let responseId: string | undefined;
    let requests = 0;
    return {
      runId: task.runId,
      signal: task.abort.signal,
      model: agent.model ?? session.modelName(),
      effort: agent.effort,
      maxCalls: agent.maxTurns && agent.maxTurns > 0 ? agent.maxTurns : session.maxModelCalls(),
      instructions: () => this.instructions(agent, toolSet),
      toolSet,
      refusal: (name, args) => {
        const known = builtinTool(name) ?? this.host.catalogue().find((tool) => tool.name === name);
        if (known && !toolSet.resolve(name)) return toolNotAllowedOutput(name, agent.name);
        return name === BATCH_TOOL && args ? batchRefusal(agent, args, core()) : undefined;
      },
      requestId: () => `${task.id}-${++requests}`,
      chain: { get: () => responseId, set: (id) => (responseId = id) },
      visible: false,
      background: task.background,
      deliveryCheck: false,
      plan: parent.profile.plan,
      onProjectChanged: task.background ? undefined : parent.profile.onProjectChanged,
      local: this.host.local,
      onStep: (step) => this.noteStep(task, step),
    };
  }

  private instructions(agent: AgentDefinition, toolSet: ToolSet): string {
    const session = this.host.session;
    const skills = skillBlocks(this.host.skills(), agent.skills);
    const project = text(session.config, "projectRoot");
    const parts = [agent.prose, project ? `Project folder: ${project}` : "", ...skills];
    if (toolSet.resolve("Skill")) parts.push(this.host.skills().listing());
    parts.push(toolSet.listing());
    return parts.filter((part) => part.trim() !== "").join("\n\n");
  }

  private noteStep(task: SubagentTask, step: StepReport): void {
    if (task.record.status !== "running") return;
    const steps = task.record.steps as JsonObject[];
    const entry: JsonObject = { id: step.id, toolName: step.toolName, status: step.status };
    const args = stepText(step.arguments);
    if (args !== undefined) entry.arguments = args;
    if (step.status !== "running") {
      const output = step.output;
      const error = isObject(output) && output.ok === false ? text(output.error, "message") : undefined;
      const shown = stepText(output);
      if (error) entry.error = error;
      else if (shown !== undefined) entry.output = shown;
    }
    const at = steps.findIndex((s) => s.id === step.id);
    if (at >= 0) steps[at] = entry;
    else steps.push(entry);
    const running = steps.filter((s) => s.status === "running").at(-1);
    if (running) task.record.currentTool = running.toolName;
    else delete task.record.currentTool;
    this.emit(task, "subagent.progress");
  }

  private async run(task: SubagentTask, prompt: string, parent: CallingLoop): Promise<void> {
    const loop = new AgentLoop(this.host.session, this.profile(task, parent), this.host.options);
    let status: TaskStatus = "completed";
    let summary = "";
    let reason: string | undefined;
    try {
      const result = await loop.run([userMessage(prompt, [])]);
      summary = result.lastText.trim() || result.outputText.trim();
      if (result.status === "max_calls") task.record.partial = true;
    } catch (error) {
      if (task.abort.signal.aborted || error instanceof WaitCancelled) {
        status = "stopped";
        reason = task.stopReason ?? INTERRUPTED_REASON;
      } else {
        status = "failed";
        reason = error instanceof TurnFailed ? String(error.payload.message ?? "") : error instanceof Error ? error.message : "";
      }
    }
    this.finish(task, status, summary, reason);
  }

  private finish(task: SubagentTask, status: TaskStatus, summary: string, reason: string | undefined): void {
    const record = task.record;
    const now = this.host.session.clock.now();
    record.status = status;
    if (summary !== "") record.summary = summary;
    if (reason) record.reason = reason;
    record.completedAt = new Date(now).toISOString();
    record.durationMs = Math.max(0, now - Date.parse(String(record.startedAt)));
    delete record.currentTool;
    for (const step of record.steps as JsonObject[]) if (step.status === "running") step.status = "failed";
    this.emit(task, `subagent.${status}`);
    if (task.background && (status === "completed" || status === "failed")) this.host.onBackgroundEnd(task);
  }

  private stop(task: SubagentTask, reason: string): void {
    if (task.record.status !== "running" || task.abort.signal.aborted) return;
    task.stopReason = reason;
    task.abort.abort();
  }

  // Stops every sub-agent still running (the session closes or starts again).
  stopAll(reason = INTERRUPTED_REASON): void {
    for (const task of this.tasks.values()) this.stop(task, reason);
  }

  private find(toolName: string, args: JsonObject): SubagentTask | Json {
    const id = text(args, "task_id") ?? text(args, "agentId") ?? "";
    const task = this.tasks.get(id.trim());
    if (task) return task;
    return failedOutput(toolName, { code: "TASK_NOT_FOUND", message: `No task has the id "${id}".`, hint: "Use the task_id that Agent returned.", classification: "recoverable" }, "not_started");
  }

  private answer(toolName: string, task: SubagentTask): Json {
    const record = task.record;
    const data: JsonObject = { task_id: task.id, agent: task.agent.name, status: record.status as string };
    if (record.summary !== undefined) data.report = record.summary;
    if (record.reason !== undefined) data.reason = record.reason;
    if (record.partial === true) data.partial = true;
    if (record.status === "running") {
      data.steps = (record.steps as JsonObject[]).map((step) => ({ toolName: step.toolName, status: step.status }));
      if (record.currentTool !== undefined) data.currentTool = record.currentTool;
    }
    return { ok: record.status === "completed" || record.status === "running", toolName, data };
  }

  async output(args: JsonObject, signal: AbortSignal): Promise<Json> {
    const task = this.find("TaskOutput", args);
    if (!("record" in (task as object))) return task as Json;
    const found = task as SubagentTask;
    if (args.block === true && found.record.status === "running") {
      const waitMs = Math.min(MAX_TASK_WAIT_MS, nonNegativeInteger(args.timeout) ?? DEFAULT_TASK_WAIT_MS);
      const clock = this.host.session.clock;
      await new Promise<void>((resolve) => {
        const timer = clock.setTimeout(resolve, waitMs);
        const end = () => {
          clock.clearTimeout(timer);
          signal.removeEventListener("abort", end);
          resolve();
        };
        signal.addEventListener("abort", end, { once: true });
        found.done.then(end, end);
      });
      if (signal.aborted) throw new WaitCancelled();
    }
    return this.answer("TaskOutput", found);
  }

  async stopTask(args: JsonObject): Promise<Json> {
    const task = this.find("TaskStop", args);
    if (!("record" in (task as object))) return task as Json;
    const found = task as SubagentTask;
    this.stop(found, STOPPED_REASON);
    await found.done;
    return this.answer("TaskStop", found);
  }
}
