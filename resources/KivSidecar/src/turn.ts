// One turn of the main agent: the user's message (or a notification of background work that
// ended) goes to the model through the agent loop; the turn completes, and a turn that changed
// the project is then reviewed by a delivery check.
import { AgentLoop, TurnFailed, userMessage, type TurnOptions } from "./agent_loop.js";
import type { LoopProfile } from "./loop_types.js";
import { compactionThreshold, compactedInput, isUserText, SUMMARY_REQUEST } from "./compaction.js";
import { checkProfile, deliveryCheckMode } from "./delivery_check.js";
import { skillInstructions, sessionInstructions } from "./instructions.js";
import { isObject, text, type Json, type JsonObject } from "./json.js";
import { PlanController, type Plan } from "./plan.js";
import { needsPlanning } from "./shared/plan_rules.js";
import type { ToolDeclaration } from "./registry.js";
import type { Session, TurnHandle } from "./session.js";
import { CLIENT_DEADLINE_MS, toolTimeoutOutput } from "./targets.js";
import { ToolSet } from "./tool_search.js";
import { WaitCancelled } from "./waits.js";

export { DEFAULT_TURN_OPTIONS, userMessage, type ModelCaller, type TurnOptions } from "./agent_loop.js";

export interface TurnCommand {
  runId: string;
  prompt: string;
  images: Json;
  videoAttached: boolean;
  notification?: boolean; // a turn the script starts itself to report background work
}

export class TurnRunner {
  private readonly now: () => number;
  private changedProject = false;
  private readonly userItems: Json[] = []; // what the user sent this turn, kept through compaction
  // The Skills' part of the instructions, read once per turn: every model call of the turn
  // would otherwise read the Skill folders and manifests again.
  private skillTexts?: { listing: string; loaded: string };

  constructor(
    private readonly session: Session,
    private readonly turn: TurnHandle,
    private readonly command: TurnCommand,
    private readonly options: TurnOptions,
  ) {
    this.now = () => session.clock.now();
  }

  private emit(type: string, payload: JsonObject): void {
    this.session.emit(type, payload, this.turn.runId);
  }

  private get signal(): AbortSignal {
    return this.turn.abort.signal;
  }

  // Runs the turn to its end; a cancelled turn ends silently (its end was reported by the cancel).
  // Resolves once the turn completed; `afterwards` settles when its delivery check ended too.
  async run(): Promise<{ afterwards: Promise<void> }> {
    const session = this.session;
    const plan = new PlanController(
      !this.command.notification && needsPlanning(this.command.prompt),
      (changed) => this.reportPlan(changed),
      () => new Date(this.now()).toISOString(),
      session.plan && session.plan.status === "active" ? session.plan : undefined,
    );
    this.turn.plan = plan;
    try {
      const context = this.command.notification ? await this.openNotification() : await this.turnContext();
      if (session.route === "host") await this.registerBilling();
      const first = userMessage(this.command.prompt, this.command.images, context);
      const loop = new AgentLoop(session, this.profile(plan), this.options);
      const result = await loop.run([first]);
      const stopReason = result.status === "complete" ? "end_turn" : "error_max_turns";
      const checkPending = this.changedProject && deliveryCheckMode(session.config) !== "off";
      const completion: JsonObject = {
        summary: result.lastText,
        outputText: result.outputText,
        taskStatus: result.status === "complete" ? "complete" : "partial",
        stopReason,
      };
      if (checkPending) completion.checkPending = true;
      if (session.turn === this.turn) session.turn = undefined;
      this.emit("turn.completed", completion);
      return { afterwards: checkPending ? this.deliveryCheck() : Promise.resolve() };
    } catch (error) {
      if (this.signal.aborted || error instanceof WaitCancelled) return { afterwards: Promise.resolve() };
      const payload = error instanceof TurnFailed ? error.payload : { code: "HARNESS_FAILED", message: String(error), classification: "recoverable" };
      this.emit("error", payload);
      return { afterwards: Promise.resolve() };
    }
  }

  private profile(plan: PlanController): LoopProfile {
    const session = this.session;
    return {
      runId: this.turn.runId,
      signal: this.signal,
      model: session.modelName(),
      maxCalls: session.maxModelCalls(),
      instructions: () => this.instructions(),
      toolSet: session.mainTools,
      refusal: () => undefined,
      chain: {
        get: () => session.lastResponseId,
        set: (responseId) => {
          session.lastResponseId = responseId;
          this.emit("session.updated", { sdkSessionId: responseId });
        },
      },
      visible: true,
      background: false,
      deliveryCheck: false,
      plan,
      local: session.local,
      injected: this.turn.injected,
      onProjectChanged: () => (this.changedProject = true),
      onUsage: (usage) => {
        const input = typeof usage.inputTokens === "number" ? usage.inputTokens : 0;
        const output = typeof usage.outputTokens === "number" ? usage.outputTokens : 0;
        session.contextTokens = input + output;
      },
      beforeCall: (input) => this.compactIfNeeded(input),
    };
  }

  private instructions(): string {
    const session = this.session;
    const systemRoot = text(session.config, "systemRoot");
    this.skillTexts ??= { listing: session.skills.listing(), loaded: skillInstructions(session.skills, this.command.prompt) };
    return [
      sessionInstructions({ systemRoot, projectRoot: text(session.config, "projectRoot"), profileHeader: text(session.config, "profileHeader") }),
      this.skillTexts.listing,
      session.mainTools.listing(),
      this.skillTexts.loaded,
    ]
      .filter((part) => part !== "")
      .join("\n\n");
  }

  // Past the threshold, the conversation so far is summarised by the model and the next call
  // starts afresh from that summary and everything the user sent in this turn.
  private async compactIfNeeded(input: Json[]): Promise<Json[]> {
    const session = this.session;
    for (const item of input) if (isUserText(item)) this.userItems.push(item);
    const threshold = compactionThreshold(session.config);
    if (threshold === undefined || session.contextTokens <= threshold || !session.lastResponseId) return input;
    const summaryLoop = new AgentLoop(
      session,
      { ...this.profile(this.turn.plan!), visible: false, onUsage: undefined, beforeCall: undefined, chain: { get: () => session.lastResponseId, set: () => undefined } },
      this.options,
    );
    const pending = input.filter((item) => !isUserText(item));
    await summaryLoop.modelCall([...pending, userMessage(SUMMARY_REQUEST, [])], []);
    const summary = summaryLoop.lastCallText.trim();
    if (summary === "") return input;
    session.lastResponseId = undefined;
    session.contextTokens = 0;
    this.emit("context.compacted", {});
    return compactedInput(summary, this.userItems);
  }

  // After the turn: a short review of the finished work; "turn.check" carries its summary.
  private async deliveryCheck(): Promise<void> {
    const session = this.session;
    const abort = new AbortController();
    session.check = abort;
    let summary: string | undefined;
    try {
      const { profile, request } = checkProfile(session, this.turn.runId, abort.signal, deliveryCheckMode(session.config));
      const result = await new AgentLoop(session, profile, this.options).run([userMessage(request, [])]);
      summary = result.lastText.trim() || result.outputText.trim();
    } catch {
      summary = undefined; // a check that could not finish only clears the pending mark
    } finally {
      if (session.check === abort) session.check = undefined;
    }
    // Even a check that was stopped is reported, so the page stops waiting for it.
    this.emit("turn.check", summary && !abort.signal.aborted ? { runId: this.turn.runId, summary } : { runId: this.turn.runId });
  }

  private async turnContext(): Promise<string[]> {
    const id = `context-${this.turn.runId}`;
    const deadlineAt = this.now() + this.options.contextWaitMs;
    this.emit("tool.invoke", { requestId: id, toolUseId: id, toolName: "kiv_hook_context", arguments: {}, deadlineAt });
    const answer = await this.session.waits.wait(id, deadlineAt, () => null, this.signal);
    const context = text(answer, "context");
    return context ? [context] : [];
  }

  // A notification turn announces itself; on the webview route the page registers its billing.
  private async openNotification(): Promise<string[]> {
    if (this.session.route === "host") {
      this.emit("turn.notification", {});
      return [];
    }
    const requestId = this.session.nextId("notification");
    const deadlineAt = this.now() + CLIENT_DEADLINE_MS;
    this.emit("turn.notification", { requestId, deadlineAt });
    const output = await this.session.waits.wait(requestId, deadlineAt + this.options.graceMs, () => ({ ok: false }), this.signal);
    if (!isObject(output) || output.ok !== true) {
      throw new TurnFailed({ code: "BILLING_REGISTRATION_FAILED", message: "暂时无法登记本次运行。", classification: "recoverable", backendError: null });
    }
    return [];
  }

  private async registerBilling(): Promise<void> {
    const controlId = this.session.nextId("billing");
    const deadlineAt = this.now() + CLIENT_DEADLINE_MS;
    this.emit("host.control", {
      kind: "billing.register",
      turnId: this.turn.runId,
      controlId,
      cancellationRunId: this.turn.runId,
      deadlineAt,
    });
    const output = await this.session.waits.wait(controlId, deadlineAt + this.options.graceMs, () => toolTimeoutOutput("billing.register"), this.signal);
    if (isObject(output) && output.ok === true) return;
    const error = isObject(output) ? output.error : undefined;
    throw new TurnFailed({
      code: text(error, "code") ?? "BILLING_REGISTRATION_FAILED",
      message: text(error, "message") ?? "暂时无法登记本次运行。",
      classification: "recoverable",
      backendError: isObject(output) && output.backendError !== undefined ? output.backendError : null,
    });
  }

  private reportPlan(plan: Plan): void {
    const session = this.session;
    session.plan = plan;
    session.planRevision += 1;
    session.emitState(this.turn.runId, this.turn.plan ? (this.turn.plan.control() as unknown as Json) : null);
    this.emit("plan.updated", { plan: plan as unknown as Json, planSource: "model" });
  }
}

// The main agent's tools: the session's catalogue (resident ones sent, the others named) and
// the loop's own tools.
export function mainToolSet(session: Session, builtins: () => ToolDeclaration[]): ToolSet {
  return new ToolSet(() => session.tools, builtins, () => true, () => session.coreToolNames());
}
