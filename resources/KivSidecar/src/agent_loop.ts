// The model-call loop shared by the main agent, its sub-agents and the delivery check: each
// model answer's tool calls run where they belong (read-only ones side by side, changing ones
// one after another in order) and return to the model, until it answers without calls.
import { builtinTool } from "./builtin_tools.js";
import { errorPayload, streamErrors } from "./envelope.js";
import { eventFields, eventType } from "./event_stream.js";
import { isBlank, isObject, nonNegativeInteger, text, type Json, type JsonObject } from "./json.js";
import type { LoopProfile } from "./loop_types.js";
import { ModelCallError, streamModelCall, DEFAULT_STREAM_TIMING, type ModelRequest, type StreamTiming } from "./model_call.js";
import { planToolOutput } from "./plan.js";
import type { ToolDeclaration } from "./registry.js";
import type { Session } from "./session.js";
import { LOAD_AE_TOOLS } from "./tool_search.js";
import {
  AUTH_REFRESH_DEADLINE_MS,
  HOST_DEADLINE_MS,
  QUESTION_DEADLINE_MS,
  canonicalToolName,
  changesProject,
  failedOutput,
  planApprovalRequiredOutput,
  readOnlyCall,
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

export interface ToolCall {
  id: string;
  name: string;
  argumentsText: string;
  arguments?: Json;
}

export class TurnFailed extends Error {
  constructor(readonly payload: JsonObject) {
    super(String(payload.message ?? "turn failed"));
  }
}

export interface LoopResult {
  status: "complete" | "max_calls";
  lastText: string;
  outputText: string;
}

// The read-only tools the page runs for a delivery check.
export const DELIVERY_CHECK_TOOLS = new Set(["get_project", "get_comp", "get_layer", "get_project_info", "get_comp_tree", "get_layer_property_tree", "proof_comp"]);
const USAGE_KEYS = ["inputTokens", "cachedInputTokens", "cacheCreationInputTokens", "outputTokens", "reasoningTokens"];

// The registry's form of a tool name; the loop's own tools keep their capitals.
// A request whose id another request of the session still waits on; nothing was sent.
const callIdInUseOutput = (name: string, id: string) =>
  failedOutput(
    name,
    {
      code: "DUPLICATE_CALL_ID",
      message: `Another tool call with the id "${id}" is still waiting for its answer, so this call was not executed.`,
      hint: "Give each tool call an id of its own and call it again.",
      classification: "recoverable",
    },
    "not_started",
  );

export function callName(name: string): string {
  const trimmed = name.trim();
  return builtinTool(trimmed, true)?.name ?? canonicalToolName(trimmed);
}

// The tools this loop answers itself.
export function isLocalTool(name: string): boolean {
  return builtinTool(name) !== undefined || name === LOAD_AE_TOOLS;
}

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

// Whether a call only reads: such calls of one answer may run side by side.
export function isReadOnly(declared: ToolDeclaration | undefined, name: string, args?: JsonObject): boolean {
  if (!declared) return true; // refused without running anything
  const entry = declared.entry;
  if (entry.readOnly === true) return true;
  if (entry.readOnly === false || entry.category === "kiv.harness") return false;
  if (readOnlyCall(entry, args)) return true;
  if (changesProject(name, entry) || ["update_plan", "request_user_input"].includes(name)) return false;
  return !Array.isArray(entry.affects) || entry.affects.length === 0;
}

export class AgentLoop {
  private outputText = "";
  private lastText = "";
  private readonly now: () => number;

  constructor(
    readonly session: Session,
    readonly profile: LoopProfile,
    readonly options: TurnOptions,
  ) {
    this.now = () => session.clock.now();
  }

  emit(type: string, payload: JsonObject): void {
    this.session.emit(type, payload, this.profile.runId);
  }

  private emitVisible(type: string, payload: JsonObject): void {
    if (this.profile.visible) this.emit(type, payload);
  }

  get signal(): AbortSignal {
    return this.profile.signal;
  }

  async run(first: Json[]): Promise<LoopResult> {
    let input = first;
    let calls = 0;
    const injected = this.profile.injected ?? [];
    for (;;) {
      input.push(...injected.splice(0));
      if (calls >= this.profile.maxCalls) return { status: "max_calls", lastText: this.lastText, outputText: this.outputText };
      calls += 1;
      if (this.profile.beforeCall) input = await this.profile.beforeCall(input);
      const result = await this.modelCall(input);
      if (result.length === 0 && injected.length === 0) return { status: "complete", lastText: this.lastText, outputText: this.outputText };
      input = await this.runToolCalls(result);
    }
  }

  // Waits for the answer to a request the loop made; the deadline it announced plus a
  // grace ends the wait with an unknown outcome, so a dropped request never hangs the turn.
  waitFor(id: string, deadlineAt: number, toolName: string): Promise<Json> {
    return this.session.waits.wait(id, deadlineAt + this.options.graceMs, () => toolTimeoutOutput(toolName), this.signal);
  }

  // Sends a "tool.invoke" and waits for its answer. The wait is in place before the line goes
  // out; an id another request still waits on is refused without sending anything.
  private invoke(id: string, deadlineAt: number, toolName: string, payload: JsonObject): Promise<Json> {
    if (this.session.waits.has(id)) return Promise.resolve(callIdInUseOutput(toolName, id));
    const answer = this.waitFor(id, deadlineAt, toolName);
    this.emit("tool.invoke", payload);
    return answer;
  }

  private requestBody(input: Json[], tools: ToolDeclaration[]): JsonObject {
    const session = this.session;
    const installationId = text(session.config, "installationId") ?? "";
    const body: JsonObject = {
      model: this.profile.model,
      modelId: this.profile.model,
      input,
      instructions: this.profile.instructions(),
      localRunId: this.profile.runId,
      stream: true,
      metadata: { source: "api.messages", clientSessionId: session.id, installationId },
      tools: tools.map((t) => ({ type: "function", name: t.name, description: t.description, parameters: t.parameters })),
    };
    if (this.profile.effort) body.reasoning = { effort: this.profile.effort };
    const previous = this.profile.chain.get();
    if (previous) body.previousResponseId = previous;
    return body;
  }

  // One model call; a refused token is renewed once through the page and the call repeated.
  async modelCall(input: Json[], tools = this.profile.toolSet.sent()): Promise<ToolCall[]> {
    let renewed = false;
    for (;;) {
      try {
        return await this.streamOnce(input, tools);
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

  // The text of the last call (for a summary the loop asks for itself).
  get lastCallText(): string {
    return this.lastText;
  }

  private async streamOnce(input: Json[], tools: ToolDeclaration[]): Promise<ToolCall[]> {
    const session = this.session;
    const request: ModelRequest = {
      serverUrl: text(session.config, "serverUrl") ?? "",
      token: session.token,
      installationId: text(session.config, "installationId") ?? "",
      turnId: this.profile.runId,
      body: this.requestBody(input, tools),
    };
    const calls = new Map<string, ToolCall>();
    const streamed = new Map<string, string>();
    let responseId: string | undefined;
    let callText = "";
    for await (const event of this.options.callModel(request, this.signal, this.options.streamTiming)) {
      const type = eventType(event);
      const fields = eventFields(event);
      responseId = text(fields, "responseId") ?? responseId;
      const messageId = text(fields, "messageId") ?? responseId ?? this.profile.runId;
      if (type === "message.delta") {
        const delta = text(fields, "delta") ?? "";
        streamed.set(messageId, (streamed.get(messageId) ?? "") + delta);
        if (delta !== "") this.emitVisible("assistant.delta", { messageId, delta });
      } else if (type === "message.completed") {
        const messageText = text(fields, "text") ?? streamed.get(messageId) ?? "";
        streamed.delete(messageId);
        callText += messageText;
        this.emitVisible("assistant.message", { messageId, text: messageText });
      } else if (type === "tool_call.created" || type === "tool_call.arguments.delta" || type === "tool_call.completed") {
        noteToolCall(calls, type, fields);
      } else if (type === "response.usage") {
        const usage: JsonObject = { scope: "call", model: text(fields, "model") ?? this.profile.model };
        for (const key of USAGE_KEYS) {
          const value = nonNegativeInteger(fields[key]);
          if (value !== undefined) usage[key] = value;
        }
        if (responseId) usage.responseId = responseId;
        this.emit("usage", usage);
        this.profile.onUsage?.(usage);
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
    this.lastText = callText;
    if (callText !== "") this.outputText = this.outputText === "" ? callText : `${this.outputText}\n\n${callText}`;
    if (responseId && responseId !== this.profile.chain.get()) this.profile.chain.set(responseId);
    return [...calls.values()];
  }

  // Runs the calls of one answer and gives the inputs that return their answers: read-only
  // calls in a row run side by side, and so do delegations in a row (each agent works on its
  // own compositions); any other call waits for everything before it.
  private async runToolCalls(calls: ToolCall[]): Promise<Json[]> {
    const prepared = calls.map((call) => {
      const name = callName(call.name);
      const group = isReadOnly(this.profile.toolSet.resolve(name), name, parseArguments(call)) ? "read" : name === "Agent" ? "delegate" : undefined;
      return { call, name, group };
    });
    const outputs: Json[] = new Array(calls.length);
    let index = 0;
    while (index < prepared.length) {
      let end = index + 1;
      const group = prepared[index].group;
      if (group) while (end < prepared.length && prepared[end].group === group) end += 1;
      const batch = prepared.slice(index, end);
      const results = await Promise.all(batch.map(({ call, name }) => this.runToolCall(call, name)));
      results.forEach((output, offset) => (outputs[index + offset] = output));
      index = end;
    }
    const inputs: Json[] = [];
    let images = 0;
    prepared.forEach(({ call }, at) => {
      const answer = modelToolOutput(outputs[at], images + 1);
      images += answer.images.length;
      inputs.push({ type: "function_call_output", callId: call.id, output: answer.output });
      if (answer.images.length > 0) inputs.push({ type: "message", role: "user", content: answer.images.map(inputImage) });
    });
    return inputs;
  }

  private async runToolCall(call: ToolCall, name: string): Promise<Json> {
    const args = parseArguments(call);
    const refusal = this.profile.refusal(name, args);
    const declared = refusal === undefined ? this.profile.toolSet.resolve(name) : undefined;
    this.profile.onStep?.({ id: call.id, toolName: name, status: "running", arguments: args ?? {} });
    let output: Json;
    if (refusal !== undefined) {
      output = refusal;
      this.emitVisible("tool.started", { toolCallId: call.id, toolName: name, arguments: args ?? {} });
    } else if (!declared || args === undefined) {
      output = declared ? unreadableArgumentsOutput(name) : unknownToolOutput(name);
      this.emitVisible("tool.started", { toolCallId: call.id, toolName: name, arguments: args ?? {} });
    } else if (isLocalTool(name)) {
      this.emitVisible("tool.started", { toolCallId: call.id, toolName: name, arguments: args });
      output = await this.profile.local(name, args, this, call.id);
    } else if (this.session.route === "host") {
      output = await this.runHostCall(this.requestId(call.id), name, args, declared.entry);
    } else {
      output = await this.runPageCall(this.requestId(call.id), name, args);
    }
    const failed = isObject(output) && output.ok === false;
    if (!failed && declared && changesProject(name, declared.entry, args)) this.profile.onProjectChanged?.();
    this.emitVisible("tool.completed", { toolCallId: call.id, toolName: name, output, status: failed ? "failed" : "completed" });
    this.profile.onStep?.({ id: call.id, toolName: name, status: failed ? "failed" : "completed", arguments: args ?? {}, output });
    return output;
  }

  // The id a call's request goes out under: the model's own call id, or the one the loop's
  // profile gives (a sub-agent's requests carry ids of their own, so a call id the model
  // repeats in another agent never meets this one's wait).
  private requestId(callId: string): string {
    return this.profile.requestId?.(callId) ?? callId;
  }

  // A delivery check runs after its turn ended: the page runs the check's read tools itself,
  // any other call of the check goes where background work goes.
  private invokeExtras(payload: JsonObject, name: string): JsonObject {
    if (this.profile.deliveryCheck && DELIVERY_CHECK_TOOLS.has(name)) {
      payload.deliveryCheck = true;
      delete payload.target;
    } else if (this.profile.background || (this.profile.deliveryCheck && this.session.route === "webview")) {
      payload.background = true;
    }
    return payload;
  }

  // Project-changing calls wait for an approved plan; the first one marks execution started.
  private gate(name: string, entry: JsonObject, args: JsonObject): Json | undefined {
    const plan = this.profile.plan;
    if (!plan || !changesProject(name, entry, args)) return undefined;
    if (plan.executionBlocked()) return planApprovalRequiredOutput(name);
    plan.markExecutionStarted();
    return undefined;
  }

  private async runHostCall(id: string, name: string, args: JsonObject, entry: JsonObject): Promise<Json> {
    const target = toolTarget(name, args);
    this.emitVisible("tool.started", { toolCallId: id, toolName: name, arguments: args, ...(target ? { target } : {}) });
    if (name === "update_plan") return this.updatePlan(id, args);
    if (name === "request_user_input") return this.askUser(id, args);
    const refused = this.gate(name, entry, args);
    if (refused) return refused;
    const deadlineAt = this.now() + targetDeadlineMs(target!, name);
    const payload: JsonObject = { requestId: id, toolUseId: id, toolName: name, target: target!, arguments: args, deadlineAt };
    if (name === "consult_craft" || name === "suggest_craft") payload.craft = { agent: this.profile.visible ? "main" : "subagent" };
    if (target === "server") {
      payload.billingTurnId = this.profile.runId;
      payload.arguments = {
        request: { ...args, clientJobId: id },
        referencePaths: Array.isArray(args.referencePaths) ? args.referencePaths : [],
      };
    }
    return this.invoke(id, deadlineAt, name, this.invokeExtras(payload, name));
  }

  // The page runs every tool itself; a question it asks the user answers later with an answer line.
  private async runPageCall(id: string, name: string, args: JsonObject): Promise<Json> {
    this.emitVisible("tool.started", { toolCallId: id, toolName: name, arguments: args });
    const waitsForUser = name === "update_plan" || name === "request_user_input";
    const deadlineAt = this.now() + (waitsForUser ? QUESTION_DEADLINE_MS : HOST_DEADLINE_MS);
    const output = await this.invoke(id, deadlineAt, name, this.invokeExtras({ requestId: id, toolUseId: id, toolName: name, arguments: args, deadlineAt }, name));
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
    if (isObject(args.storyboard)) question.storyboard = args.storyboard;
    const answer = await this.ask(id, "request_user_input", "answer", question);
    return { ok: true, toolName: "request_user_input", answer };
  }

  // A question to the user through the page, answered by a tool result or an answer line.
  private async ask(id: string, toolName: string, phase: string, question: JsonObject, extra: JsonObject = {}): Promise<string> {
    const deadlineAt = this.now() + QUESTION_DEADLINE_MS;
    const output = await this.invoke(id, deadlineAt, toolName, { requestId: id, toolUseId: id, toolName, target: "client", phase, question, deadlineAt, ...extra });
    return text(output, "answer") ?? "";
  }

  private async updatePlan(id: string, args: JsonObject): Promise<Json> {
    const plan = this.profile.plan!;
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
}

function noteToolCall(calls: Map<string, ToolCall>, type: string, fields: JsonObject): void {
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
