// A harness driven by a model scripted reply by reply, with the desktop's side answered by
// the test: the shared fixture of the harness tests.
import { vi } from "vitest";
import { httpError } from "../src/envelope.js";
import { Harness } from "../src/harness.js";
import type { Json, JsonObject } from "../src/json.js";
import { DEFAULT_STREAM_TIMING, ModelCallError, type ModelRequest } from "../src/model_call.js";
import { DEFAULT_TURN_OPTIONS } from "../src/turn.js";

// A function is asked for its events when its call comes (to name what earlier calls made).
export type Reply = Json[] | ModelCallError | "hang" | (() => Json[]);

// Replies are taken in order; "hang" streams nothing until aborted.
// Replies given per model name serve the calls of that model in order (a sub-agent's beside
// its parent's, whose interleaving is not fixed).
export function scriptedModel(replies: Reply[] | Record<string, Reply[]>) {
  const requests: ModelRequest[] = [];
  const aborted: boolean[] = [];
  async function* callModel(request: ModelRequest, signal: AbortSignal): AsyncGenerator<Json> {
    requests.push(structuredClone(request));
    const queue = Array.isArray(replies) ? replies : (replies[String(request.body.model)] ?? []);
    const reply = queue.shift();
    if (reply === undefined) throw new Error("no scripted reply left");
    if (reply instanceof ModelCallError) throw reply;
    if (reply === "hang") {
      await new Promise<void>((resolve) => signal.addEventListener("abort", () => resolve(), { once: true }));
      aborted.push(true);
      throw new ModelCallError(httpError(499, ""));
    }
    for (const event of typeof reply === "function" ? reply() : reply) yield event;
  }
  return { requests, aborted, callModel, replies };
}

export const text = (t: string, id = "resp-1", usage: JsonObject = { inputTokens: 12, outputTokens: 3 }): Json[] => [
  { event: "message.delta", messageId: "m1", delta: t.slice(0, 2), responseId: id },
  { event: "message.delta", messageId: "m1", delta: t.slice(2) },
  { event: "message.completed", messageId: "m1", text: t },
  { event: "response.usage", model: "kiv-pro", ...usage, cachedInputTokens: 2.5 },
  { event: "response.completed", responseId: id },
];

export const toolCall = (id: string, name: string, args: JsonObject, responseId = "resp-t"): Json[] => [
  { event: "tool_call.created", toolCallId: id, toolName: name, responseId },
  { event: "tool_call.arguments.delta", toolCallId: id, delta: JSON.stringify(args) },
  { event: "response.completed", responseId },
];

export const toolCalls = (calls: [string, string, JsonObject][], responseId = "resp-t"): Json[] => [
  ...calls.flatMap(([id, name, args]) => toolCall(id, name, args, responseId).slice(0, 2)),
  { event: "response.completed", responseId },
];

type InvokeMatch = string | ((payload: JsonObject) => boolean);
export const invokesTool = (name: string) => (payload: JsonObject) => payload.toolName === name;

export const TOOLS: Json[] = [
  { name: "get_layer", description: "Read a layer.", inputSchema: { type: "object" } },
  { name: "copy_files", description: "Copy.", inputSchema: { type: "object" }, changesProject: true },
  { name: "update_plan", description: "Plan.", inputSchema: { type: "object" } },
  { name: "request_user_input", description: "Ask.", inputSchema: { type: "object" } },
];

export function harnessWith(replies: Reply[] | Record<string, Reply[]>, route: "host" | "webview" = "host", config: JsonObject = {}) {
  const model = scriptedModel(replies);
  const events: JsonObject[] = [];
  const harness = new Harness((event) => events.push(event), {
    skillStateFile: typeof config.skillStateFile === "string" ? config.skillStateFile : "/nonexistent/skill-state.json",
    turn: { ...DEFAULT_TURN_OPTIONS, callModel: model.callModel, contextWaitMs: 0, streamTiming: DEFAULT_STREAM_TIMING },
  });
  harness.handle({
    type: "session.start",
    config: { sessionId: "s1", toolExecution: route, generation: 4, sessionToken: "tok-a", serverUrl: "http://x", installationId: "inst", model: "kiv-pro", tools: TOOLS, ...config },
  });
  const ofType = (type: string) => events.filter((e) => e.type === type);
  const payloads = (type: string) => ofType(type).map((e) => e.payload as JsonObject);
  // Answers the billing registrations not answered yet, as the desktop does.
  let answered = 0;
  const answerBilling = async (output: Json = { ok: true }) => {
    const open = () => payloads("host.control").filter((p) => p.kind === "billing.register");
    await vi.waitFor(() => {
      if (open().length <= answered) throw new Error("no billing registration yet");
    });
    for (const control of open().slice(answered)) {
      answered += 1;
      harness.handle({ type: "host.control.result", sessionId: "s1", generation: 4, controlId: control.controlId, output });
    }
  };
  const send = (runId: string, prompt = "hello") =>
    harness.handle({ type: "turn.send", sessionId: "s1", generation: 4, runId, prompt, model: "kiv-pro", images: [], videoAttached: false });
  // A request by its id, or by what its payload holds (a sub-agent's requests carry ids of
  // their own, not the model's call ids).
  const invoked = (match: InvokeMatch) => payloads("tool.invoke").filter(typeof match === "string" ? (p) => p.requestId === match : match);
  const waitInvokes = async (match: InvokeMatch, count: number) => {
    await vi.waitFor(() => {
      const seen = invoked(match).length;
      if (seen < count) throw new Error(`${seen} of ${count} tool.invoke ${typeof match === "string" ? match : "requests"} so far`);
    });
    return invoked(match);
  };
  const waitInvoke = async (match: InvokeMatch) => (await waitInvokes(match, 1))[0];
  const answer = (requestId: string, output: Json) => harness.handle({ type: "tool.result", sessionId: "s1", generation: 4, requestId, output });
  // The answers a model call received (the n-th, or the one given), parsed.
  const outputsOf = (call: number | ModelRequest) =>
    ((typeof call === "number" ? model.requests[call] : call).body.input as JsonObject[]).filter((i) => i.type === "function_call_output").map((i) => JSON.parse(i.output as string) as JsonObject);
  return { harness, model, events, ofType, payloads, answerBilling, send, waitInvoke, waitInvokes, answer, outputsOf };
}

export const toolNames = (request: ModelRequest) => (request.body.tools as JsonObject[]).map((t) => t.name);
