// One turn of the agent: the user's message goes to the model, the model's tool calls run
// where they belong and return to it, until it answers without calls.
import { errorPayload, streamErrors } from "./envelope.js";
import { eventFields, eventType } from "./event_stream.js";
import { skillInstructions, sessionInstructions } from "./instructions.js";
import { isBlank, isObject, nonNegativeInteger, text, type Json, type JsonObject } from "./json.js";
import { ModelCallError, streamModelCall, DEFAULT_STREAM_TIMING, type ModelRequest, type StreamTiming } from "./model_call.js";
import { needsPlanning, PlanController, planToolOutput, type Plan } from "./plan.js";
import type { Session, TurnHandle } from "./session.js";
import {
  AUTH_REFRESH_DEADLINE_MS,
  CLIENT_DEADLINE_MS,
  HOST_DEADLINE_MS,
  QUESTION_DEADLINE_MS,
  canonicalToolName,
  changesProject,
  failedOutput,
  planApprovalRequiredOutput,
  targetDeadlineMs,
  toolTarget,
  toolTimeoutOutput,
  unknownToolOutput,
  unreadableArgumentsOutput,
} from "./targets.js";
import { inputImage, modelToolOutput } from "./tool_output.js";
import { WaitCancelled } from "./waits.js";

export type ModelCaller = (request: ModelRequest, signal: AbortSignal, timing: StreamTiming) => AsyncIterable<Json>;

export interface TurnOptions {
  callModel: ModelCaller;
  streamTiming: StreamTiming;
  graceMs: number; // a request whose answer is overdue by this long is given up
  contextWaitMs: number; // how long the turn waits for the page's turn context
}

export const DEFAULT_TURN_OPTIONS: TurnOptions = {
  callModel: streamModelCall,
  streamTiming: DEFAULT_STREAM_TIMING,
  graceMs: 5_000,
  contextWaitMs: 2_500,
};

export interface TurnCommand {
  runId: string;
  prompt: string;
  images: Json;
  videoAttached: boolean;
}

interface ToolCall {
  id: string;
  name: string;
  argumentsText: string;
  arguments?: Json;
}

interface CallResult {
  calls: ToolCall[];
  text: string;
}

class TurnFailed extends Error {
  constructor(readonly payload: JsonObject) {
    super(String(payload.message ?? "turn failed"));
  }
}

const USAGE_KEYS = ["inputTokens", "cachedInputTokens", "cacheCreationInputTokens", "outputTokens", "reasoningTokens"];

// A user message of the turn: its text and its images (Base64 with their type, or data URLs).
export function userMessage(prompt: string, images: Json, extra: string[] = []): JsonObject {
  const content: Json[] = [{ type: "input_text", text: prompt }];
  for (const note of extra) if (note.trim() !== "") content.push({ type: "input_text", text: note });
  for (const image of Array.isArray(images) ? images : []) {
    if (typeof image === "string" && image.startsWith("data:image/")) content.push(inputImage(image));
    const mimeType = text(image, "mimeType");
    const data = text(image, "data");
    if (mimeType && data) content.push(inputImage(`data:${mimeType};base64,${data}`));
  }
  return { type: "message", role: "user", content };
}

// The call's arguments as an object: none or blank text is {}; anything else that is not one
// JSON object is undefined, and the call is then refused rather than run with {}.
function parseArguments(call: ToolCall): JsonObject | undefined {
  if (isObject(call.arguments)) return call.arguments;
  if (call.arguments !== undefined && call.arguments !== null && typeof call.arguments !== "string") return undefined;
  const source = typeof call.arguments === "string" ? call.arguments : call.argumentsText;
  if (source.trim() === "") return {};
  try {
    const parsed = JSON.parse(source) as Json;
    return isObject(parsed) ? parsed : undefined;
  } catch {
    return undefined;
  }
}

export class TurnRunner {
  private readonly now: () => number;
  private outputText = "";
  private lastText = "";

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
  async run(): Promise<void> {
    const session = this.session;
    this.turn.plan = new PlanController(
      needsPlanning(this.command.prompt),
      (plan) => this.reportPlan(plan),
      () => new Date(this.now()).toISOString(),
      session.plan && session.plan.status === "active" ? session.plan : undefined,
    );
    try {
      const context = await this.turnContext();
      if (session.route === "host") await this.registerBilling();
      let input: Json[] = [userMessage(this.command.prompt, this.command.images, context)];
      let calls = 0;
      for (;;) {
        input.push(...this.turn.injected.splice(0));
        if (calls >= session.maxModelCalls()) {
          this.emit("turn.completed", this.completion("partial", "error_max_turns"));
          return;
        }
        calls += 1;
        const result = await this.modelCall(input);
        if (result.calls.length === 0 && this.turn.injected.length === 0) {
          this.emit("turn.completed", this.completion("complete", "end_turn"));
          return;
        }
        input = [];
        for (const call of result.calls) input.push(...(await this.runToolCall(call, input.length)));
      }
    } catch (error) {
      if (this.signal.aborted || error instanceof WaitCancelled) return;
      const payload = error instanceof TurnFailed ? error.payload : { code: "HARNESS_FAILED", message: String(error), classification: "recoverable" };
      this.emit("error", payload);
    }
  }

  private completion(taskStatus: string, stopReason: string): JsonObject {
    return { summary: this.lastText, outputText: this.outputText, taskStatus, stopReason };
  }

  // Waits for the answer to a request the turn made; the deadline it announced plus a
  // grace ends the wait with an unknown outcome, so a dropped request never hangs the turn.
  private waitFor(id: string, deadlineAt: number, toolName: string): Promise<Json> {
    return this.session.waits.wait(id, deadlineAt + this.options.graceMs, () => toolTimeoutOutput(toolName));
  }

  private async turnContext(): Promise<string[]> {
    const id = `context-${this.turn.runId}`;
    const deadlineAt = this.now() + this.options.contextWaitMs;
    this.emit("tool.invoke", { requestId: id, toolUseId: id, toolName: "kiv_hook_context", arguments: {}, deadlineAt });
    const answer = await this.session.waits.wait(id, deadlineAt, () => null);
    const context = text(answer, "context");
    return context ? [context] : [];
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
    const output = await this.waitFor(controlId, deadlineAt, "billing.register");
    if (isObject(output) && output.ok === true) return;
    const error = isObject(output) ? output.error : undefined;
    throw new TurnFailed({
      code: text(error, "code") ?? "BILLING_REGISTRATION_FAILED",
      message: text(error, "message") ?? "暂时无法登记本次运行。",
      classification: "recoverable",
      backendError: isObject(output) && output.backendError !== undefined ? output.backendError : null,
    });
  }

  private requestBody(input: Json[]): JsonObject {
    const session = this.session;
    const installationId = text(session.config, "installationId") ?? "";
    const instructions = [
      sessionInstructions({
        systemRoot: text(session.config, "systemRoot"),
        projectRoot: text(session.config, "projectRoot"),
        profileHeader: text(session.config, "profileHeader"),
      }),
      skillInstructions(text(session.config, "systemRoot"), this.command.prompt),
    ]
      .filter((part) => part !== "")
      .join("\n\n");
    const body: JsonObject = {
      model: session.modelName(),
      modelId: session.modelName(),
      input,
      instructions,
      localRunId: this.turn.runId,
      stream: true,
      metadata: { source: "api.messages", clientSessionId: session.id, installationId },
      tools: session.tools.map((t) => ({ type: "function", name: t.name, description: t.description, parameters: t.parameters })),
    };
    if (session.lastResponseId) body.previousResponseId = session.lastResponseId;
    return body;
  }

  // One model call; a refused token is renewed once through the page and the call repeated.
  private async modelCall(input: Json[]): Promise<CallResult> {
    let renewed = false;
    for (;;) {
      try {
        return await this.streamOnce(input);
      } catch (error) {
        if (!(error instanceof ModelCallError)) throw error;
        if (this.signal.aborted) throw new WaitCancelled();
        if (error.envelope.status !== 401 || renewed) throw new TurnFailed(errorPayload(error.envelope));
        renewed = true;
        const token = await this.refreshToken();
        if (isBlank(token)) throw new TurnFailed(errorPayload(streamErrors.authRequired()));
        this.session.token = token!;
      }
    }
  }

  private async refreshToken(): Promise<string | undefined> {
    const id = this.session.nextId("auth");
    const deadlineAt = this.now() + AUTH_REFRESH_DEADLINE_MS;
    if (this.session.route === "host") {
      this.emit("host.control", { kind: "auth.refresh", controlId: id, deadlineAt });
    } else {
      this.emit("auth.refresh", { requestId: id, deadlineAt });
    }
    const output = await this.waitFor(id, deadlineAt, "auth.refresh");
    return text(output, "sessionToken");
  }

  private async streamOnce(input: Json[]): Promise<CallResult> {
    const session = this.session;
    const request: ModelRequest = {
      serverUrl: text(session.config, "serverUrl") ?? "",
      token: session.token,
      installationId: text(session.config, "installationId") ?? "",
      turnId: this.turn.runId,
      body: this.requestBody(input),
    };
    const calls = new Map<string, ToolCall>();
    const streamed = new Map<string, string>();
    let responseId: string | undefined;
    let callText = "";
    for await (const event of this.options.callModel(request, this.signal, this.options.streamTiming)) {
      const type = eventType(event);
      const fields = eventFields(event);
      responseId = text(fields, "responseId") ?? responseId;
      const messageId = text(fields, "messageId") ?? responseId ?? this.turn.runId;
      if (type === "message.delta") {
        const delta = text(fields, "delta") ?? "";
        streamed.set(messageId, (streamed.get(messageId) ?? "") + delta);
        if (delta !== "") this.emit("assistant.delta", { messageId, delta });
      } else if (type === "message.completed") {
        const messageText = text(fields, "text") ?? streamed.get(messageId) ?? "";
        streamed.delete(messageId);
        callText += messageText;
        this.emit("assistant.message", { messageId, text: messageText });
      } else if (type === "tool_call.created" || type === "tool_call.arguments.delta" || type === "tool_call.completed") {
        this.noteToolCall(calls, type, fields);
      } else if (type === "response.usage") {
        const usage: JsonObject = { scope: "call", model: text(fields, "model") ?? session.modelName() };
        for (const key of USAGE_KEYS) {
          const value = nonNegativeInteger(fields[key]);
          if (value !== undefined) usage[key] = value;
        }
        if (responseId) usage.responseId = responseId;
        this.emit("usage", usage);
      } else if (type === "response.failed") {
        const error = fields.error;
        throw new TurnFailed({
          code: text(error, "code") ?? text(fields, "code") ?? "response_failed",
          message: text(error, "message") ?? text(fields, "message") ?? "Kiv-Server response failed.",
          classification: "recoverable",
          backendError: null,
        });
      }
    }
    for (const rest of streamed.values()) callText += rest;
    if (callText !== "") {
      this.lastText = callText;
      this.outputText = this.outputText === "" ? callText : `${this.outputText}\n\n${callText}`;
    }
    if (responseId && responseId !== session.lastResponseId) {
      session.lastResponseId = responseId;
      this.emit("session.updated", { sdkSessionId: responseId });
    }
    return { calls: [...calls.values()], text: callText };
  }

  private noteToolCall(calls: Map<string, ToolCall>, type: string, fields: JsonObject): void {
    const id = text(fields, "toolCallId") ?? text(fields, "callId") ?? text(fields, "id");
    if (!id) return;
    let call = calls.get(id);
    if (!call) {
      call = { id, name: "", argumentsText: "" };
      calls.set(id, call);
    }
    call.name = text(fields, "toolName") ?? text(fields, "name") ?? call.name;
    if (type === "tool_call.arguments.delta") call.argumentsText += text(fields, "delta") ?? "";
    else if (fields.arguments !== undefined) call.arguments = fields.arguments;
  }

  // Runs one call and gives the inputs that return its answer to the model.
  private async runToolCall(call: ToolCall, imagesBefore: number): Promise<Json[]> {
    const name = canonicalToolName(call.name);
    const args = parseArguments(call);
    const declared = this.session.tools.find((t) => t.name === name);
    let output: Json;
    if (!declared || args === undefined) {
      output = declared ? unreadableArgumentsOutput(name) : unknownToolOutput(name);
      this.emit("tool.started", { toolCallId: call.id, toolName: name, arguments: args ?? {} });
    } else if (this.session.route === "host") {
      output = await this.runHostCall(call.id, name, args, declared.entry);
    } else {
      output = await this.runPageCall(call.id, name, args);
    }
    this.emit("tool.completed", {
      toolCallId: call.id,
      toolName: name,
      output,
      status: isObject(output) && output.ok === false ? "failed" : "completed",
    });
    const answer = modelToolOutput(output, imagesBefore + 1);
    const inputs: Json[] = [{ type: "function_call_output", callId: call.id, output: answer.output }];
    if (answer.images.length > 0) {
      inputs.push({ type: "message", role: "user", content: answer.images.map(inputImage) });
    }
    return inputs;
  }

  private async runHostCall(id: string, name: string, args: JsonObject, entry: JsonObject): Promise<Json> {
    const target = toolTarget(name, args);
    this.emit("tool.started", { toolCallId: id, toolName: name, arguments: args, ...(target ? { target } : {}) });
    if (name === "update_plan") return this.updatePlan(id, args);
    if (name === "request_user_input") return this.askUser(id, args);
    const plan = this.turn.plan!;
    if (changesProject(name, entry)) {
      if (plan.executionBlocked()) return planApprovalRequiredOutput(name);
      plan.markExecutionStarted();
    }
    const deadlineAt = this.now() + targetDeadlineMs(target!, name);
    const payload: JsonObject = { requestId: id, toolUseId: id, toolName: name, target: target!, arguments: args, deadlineAt };
    if (name === "consult_craft" || name === "suggest_craft") payload.craft = { agent: "main" };
    if (target === "server") {
      payload.billingTurnId = this.turn.runId;
      payload.arguments = {
        request: { ...args, clientJobId: id },
        referencePaths: Array.isArray(args.referencePaths) ? args.referencePaths : [],
      };
    }
    this.emit("tool.invoke", payload);
    return this.waitFor(id, deadlineAt, name);
  }

  // The page runs every tool itself; a question it asks the user answers later with an answer line.
  private async runPageCall(id: string, name: string, args: JsonObject): Promise<Json> {
    this.emit("tool.started", { toolCallId: id, toolName: name, arguments: args });
    const waitsForUser = name === "update_plan" || name === "request_user_input";
    const deadlineAt = this.now() + (waitsForUser ? QUESTION_DEADLINE_MS : HOST_DEADLINE_MS);
    this.emit("tool.invoke", { requestId: id, toolUseId: id, toolName: name, arguments: args, deadlineAt });
    const output = await this.waitFor(id, deadlineAt, name);
    if (!isObject(output) || !("requestUserInput" in output)) return output;
    const answerBy = this.now() + QUESTION_DEADLINE_MS;
    const answer = await this.waitFor(id, answerBy, name);
    return { ok: true, toolName: name, answer: text(answer, "answer") ?? "" };
  }

  private async askUser(id: string, args: JsonObject): Promise<Json> {
    const questions = Array.isArray(args.questions)
      ? args.questions.map((q, index) => (isObject(q) && q.id === undefined ? { ...q, id: `question-${index + 1}` } : q))
      : [];
    const question: JsonObject = {
      requestId: id,
      toolCallId: id,
      toolName: "request_user_input",
      title: text(args, "title")?.trim() || "Kiv needs more input",
      questions,
    };
    if (Array.isArray(args.images)) question.images = args.images;
    const answer = await this.ask(id, "request_user_input", "answer", question);
    return { ok: true, toolName: "request_user_input", answer };
  }

  // A question to the user through the page, answered by a tool result or an answer line.
  private async ask(id: string, toolName: string, phase: string, question: JsonObject, extra: JsonObject = {}): Promise<string> {
    const deadlineAt = this.now() + QUESTION_DEADLINE_MS;
    this.emit("tool.invoke", { requestId: id, toolUseId: id, toolName, target: "client", phase, question, deadlineAt, ...extra });
    const output = await this.waitFor(id, deadlineAt, toolName);
    return text(output, "answer") ?? "";
  }

  private async updatePlan(id: string, args: JsonObject): Promise<Json> {
    const plan = this.turn.plan!;
    const update = plan.applyModelUpdate(args);
    if (update.errors.length > 0) {
      return failedOutput(
        "update_plan",
        {
          code: "INVALID_PLAN",
          message: update.errors.join(" "),
          hint: "Call update_plan with non-empty steps and correct the listed errors.",
          classification: "recoverable",
        },
        "not_started",
      );
    }
    const answer = await plan.requestApproval((proposed) =>
      this.ask(id, "update_plan", "approval", { title: proposed.title, planApproval: proposed as unknown as Json }, {
        planRevision: this.session.planRevision,
      }),
    );
    return planToolOutput(plan.getPlan()!, answer);
  }

  private reportPlan(plan: Plan): void {
    const session = this.session;
    session.plan = plan;
    session.planRevision += 1;
    session.emitState(this.turn.runId, this.turn.plan ? (this.turn.plan.control() as unknown as Json) : null);
    this.emit("plan.updated", { plan: plan as unknown as Json, planSource: "model" });
  }
}
