import { afterEach, describe, expect, it, vi } from "vitest";
import { httpError } from "../src/envelope.js";
import type { Json, JsonObject } from "../src/json.js";
import { ModelCallError } from "../src/model_call.js";
import { harnessWith, text, toolCall } from "./scripted.js";

const settle = () => new Promise((resolve) => setImmediate(resolve));

afterEach(() => vi.useRealTimers());

describe("a text turn", () => {
  it("streams the answer, reports usage and the response id, and links the next turn to it", async () => {
    const h = harnessWith([text("Hello there"), text("Again", "resp-2")]);
    expect(h.payloads("session.ready")).toEqual([{ toolExecution: "host" }]);
    expect(h.payloads("session.state")[0]).toMatchObject({ revision: 1 });
    h.send("run-1");
    await settle();
    expect(h.model.requests).toHaveLength(0); // billing first
    await h.answerBilling();
    await h.harness.idle();
    expect(h.payloads("assistant.delta")).toEqual([{ messageId: "m1", delta: "He" }, { messageId: "m1", delta: "llo there" }]);
    expect(h.payloads("assistant.message")).toEqual([{ messageId: "m1", text: "Hello there" }]);
    expect(h.payloads("usage")).toEqual([{ scope: "call", model: "kiv-pro", inputTokens: 12, outputTokens: 3, responseId: "resp-1" }]);
    expect(h.payloads("session.updated")).toEqual([{ sdkSessionId: "resp-1" }]);
    expect(h.payloads("turn.completed")).toEqual([{ summary: "Hello there", outputText: "Hello there", taskStatus: "complete", stopReason: "end_turn" }]);
    expect(h.events.every((e) => e.generation === 4 && e.sessionId === "s1")).toBe(true);
    const first = h.model.requests[0];
    expect(first.token).toBe("tok-a");
    expect(first.turnId).toBe("run-1");
    expect(first.body).toMatchObject({ model: "kiv-pro", modelId: "kiv-pro", localRunId: "run-1", stream: true, metadata: { source: "api.messages", clientSessionId: "s1", installationId: "inst" } });
    expect(first.body.previousResponseId).toBeUndefined();

    h.send("run-2");
    await h.answerBilling();
    await h.harness.idle();
    expect(h.model.requests[1].body.previousResponseId).toBe("resp-1");
  });

  it("ends the turn when the billing registration is refused, without calling the model", async () => {
    const h = harnessWith([text("never")]);
    h.send("run-1");
    await h.answerBilling({ ok: false, backendError: { code: "auth_required" }, error: { code: "BILLING_REGISTRATION_FAILED", message: "no" } });
    await h.harness.idle();
    expect(h.model.requests).toHaveLength(0);
    expect(h.payloads("error")).toEqual([{ code: "BILLING_REGISTRATION_FAILED", message: "no", classification: "recoverable", backendError: { code: "auth_required" } }]);
  });

  it("stops with error_max_turns once the calls exceed the budget", async () => {
    const h = harnessWith([toolCall("c1", "nope", {}), toolCall("c2", "nope", {})], "webview");
    h.harness.session("s1")!.config.budget = { maxTurns: 2 };
    h.send("run-1");
    await h.harness.idle();
    expect(h.model.requests).toHaveLength(2);
    expect(h.payloads("turn.completed")[0]).toMatchObject({ taskStatus: "partial", stopReason: "error_max_turns" });
  });
});

describe("tool calls on the host route", () => {
  it("runs a runtime tool and hands its answer back with the call id", async () => {
    const h = harnessWith([toolCall("call-1", "get_layer", { name: "Title" }), text("Done", "resp-2")]);
    h.send("run-1");
    await h.answerBilling();
    await vi.waitFor(() => expect(h.payloads("tool.invoke").some((p) => p.requestId === "call-1")).toBe(true));
    const invoke = h.payloads("tool.invoke").find((p) => p.requestId === "call-1")!;
    expect(invoke).toMatchObject({ toolUseId: "call-1", toolName: "get_layer", target: "runtime", arguments: { name: "Title" } });
    h.harness.handle({ type: "tool.result", sessionId: "s1", generation: 4, requestId: "call-1", output: { ok: true, data: { image: "data:image/png;base64,QQ==" } } });
    await h.harness.idle();
    expect(h.payloads("tool.started")[0]).toMatchObject({ toolCallId: "call-1", toolName: "get_layer", target: "runtime" });
    expect(h.payloads("tool.completed")[0]).toMatchObject({ toolCallId: "call-1", status: "completed" });
    const second = h.model.requests[1].body;
    expect(second.previousResponseId).toBe("resp-t");
    expect(second.input).toEqual([
      { type: "function_call_output", callId: "call-1", output: '{"ok":true,"data":{"image":"[image 1]"}}' },
      { type: "message", role: "user", content: [{ type: "input_image", image_url: "data:image/png;base64,QQ==" }] },
    ]);
  });

  it("answers an unknown tool itself and a project change before approval with PLAN_APPROVAL_REQUIRED", async () => {
    const h = harnessWith([[...toolCall("c1", "Not-A-Tool", {}).slice(0, 2), ...toolCall("c2", "copy_files", {})], text("ok")]);
    h.send("run-1", "1. a\n2. b\n3. c");
    await h.answerBilling();
    await h.harness.idle();
    expect(h.payloads("tool.invoke").filter((p) => p.toolName !== "kiv_hook_context")).toEqual([]);
    const outputs = (h.model.requests[1].body.input as JsonObject[]).map((i) => JSON.parse(i.output as string).error.code);
    expect(outputs).toEqual(["UNKNOWN_TOOL", "PLAN_APPROVAL_REQUIRED"]);
  });

  it("refuses arguments that are not one JSON object without running anything; blank ones run as {}", async () => {
    const withText = (id: string, delta: string): Json[] => [
      { event: "tool_call.created", toolCallId: id, toolName: "get_layer", responseId: "resp-t" },
      { event: "tool_call.arguments.delta", toolCallId: id, delta },
    ];
    const h = harnessWith([[...withText("cut", '{"name": "Ti'), ...withText("list", "[1]"), ...withText("blank", " "), { event: "response.completed", responseId: "resp-t" }], text("ok")]);
    h.send("run-1");
    await h.answerBilling();
    await vi.waitFor(() => expect(h.payloads("tool.invoke").some((p) => p.requestId === "blank")).toBe(true));
    expect(h.payloads("tool.invoke").filter((p) => p.toolName === "get_layer").map((p) => [p.requestId, p.arguments])).toEqual([["blank", {}]]);
    h.harness.handle({ type: "tool.result", sessionId: "s1", generation: 4, requestId: "blank", output: { ok: true, data: {} } });
    await h.harness.idle();
    const outputs = (h.model.requests[1].body.input as JsonObject[]).map((i) => JSON.parse(i.output as string));
    expect(outputs.slice(0, 2)).toEqual(Array(2).fill({
      ok: false,
      toolName: "get_layer",
      error: {
        code: "INVALID_ARGUMENT",
        message: "Tool arguments are not a JSON object, so the call was not executed.",
        hint: "Send the arguments again as one complete JSON object.",
        classification: "recoverable",
      },
      execution: { outcome: "not_started" },
    }));
  });

  it("asks for plan approval and lets project changes through once approved", async () => {
    const plan = { plan: [{ step: "Copy the art", kind: "edit", status: "pending" }] };
    const h = harnessWith([toolCall("p1", "update_plan", plan), toolCall("c1", "copy_files", {}), text("ok")]);
    h.send("run-1", "1. a\n2. b\n3. c");
    await h.answerBilling();
    await vi.waitFor(() => expect(h.payloads("tool.invoke").some((p) => p.requestId === "p1")).toBe(true));
    const approval = h.payloads("tool.invoke").find((p) => p.requestId === "p1")!;
    const state = h.payloads("session.state").at(-1)!;
    expect(approval).toMatchObject({ target: "client", phase: "approval", planRevision: state.planRevision, question: { title: "计划" } });
    expect(h.payloads("plan.updated")[0]).toMatchObject({ planSource: "model", plan: { approval: "pending" } });
    h.harness.handle({ type: "tool.result", sessionId: "s1", generation: 4, requestId: "p1", hostResult: true, output: { answer: "Approve plan" } });
    await vi.waitFor(() => expect(h.payloads("tool.invoke").some((p) => p.requestId === "c1")).toBe(true));
    expect(h.payloads("tool.invoke").find((p) => p.requestId === "c1")).toMatchObject({ target: "core" });
    expect(h.payloads("plan.updated").at(-1)).toMatchObject({ plan: { approval: "approved", steps: [{ status: "in_progress" }] } });
    h.harness.handle({ type: "tool.result", sessionId: "s1", generation: 4, requestId: "c1", output: { ok: true } });
    await h.harness.idle();
    expect(JSON.parse((h.model.requests[1].body.input as JsonObject[])[0].output as string)).toMatchObject({ ok: true, approval: "approved" });
  });

  it("passes the user's answer to a question through an answer line", async () => {
    const h = harnessWith([toolCall("q1", "request_user_input", { questions: [{ header: "Size", question: "Which?", options: [] }] }), text("ok")]);
    h.send("run-1");
    await h.answerBilling();
    await vi.waitFor(() => expect(h.payloads("tool.invoke").some((p) => p.requestId === "q1")).toBe(true));
    expect(h.payloads("tool.invoke").find((p) => p.requestId === "q1")).toMatchObject({
      target: "client",
      phase: "answer",
      question: { title: "Kiv needs more input", questions: [{ id: "question-1", header: "Size" }] },
    });
    h.harness.handle({ type: "answer", sessionId: "s1", generation: 4, requestId: "q1", answer: "Large" });
    await h.harness.idle();
    expect(JSON.parse((h.model.requests[1].body.input as JsonObject[])[0].output as string)).toEqual({ ok: true, toolName: "request_user_input", answer: "Large" });
  });

  it("gives up a request 5 s after the deadline it announced, with an unknown outcome", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const h = harnessWith([toolCall("call-1", "get_layer", {}), text("ok")]);
    h.send("run-1");
    await h.answerBilling();
    await vi.advanceTimersByTimeAsync(0);
    const invoke = h.payloads("tool.invoke").find((p) => p.requestId === "call-1")!;
    expect(invoke.deadlineAt).toBe(Date.now() + 660_000);
    await vi.advanceTimersByTimeAsync(664_000);
    expect(h.model.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_001);
    await h.harness.idle();
    expect(JSON.parse((h.model.requests[1].body.input as JsonObject[])[0].output as string)).toEqual({
      ok: false,
      toolName: "get_layer",
      error: { code: "HARNESS_TOOL_TIMEOUT", message: "The desktop did not answer this tool call before its deadline.", classification: "unknown_outcome" },
      execution: { outcome: "unknown" },
    });
  });
});

describe("refused tokens", () => {
  it.each([
    ["a renewed token repeats the call", "tok-b", 2, []],
    ["a blank token ends the turn with auth_required", "  ", 1, ["auth_required"]],
  ])("%s", async (_name, renewed, calls, errors) => {
    const h = harnessWith([new ModelCallError(httpError(401, "")), text("hi")]);
    h.send("run-1");
    await h.answerBilling();
    await vi.waitFor(() => expect(h.payloads("host.control").some((p) => p.kind === "auth.refresh")).toBe(true));
    const refresh = h.payloads("host.control").find((p) => p.kind === "auth.refresh")!;
    expect(refresh.deadlineAt).toBeTypeOf("number");
    h.harness.handle({ type: "host.control.result", sessionId: "s1", generation: 4, controlId: refresh.controlId, output: { sessionToken: renewed } });
    await h.harness.idle();
    expect(h.model.requests).toHaveLength(calls);
    if (calls === 2) expect(h.model.requests[1].token).toBe("tok-b");
    expect(h.payloads("error").map((p) => p.code)).toEqual(errors);
  });

  it("reports a 402 with the server's details", async () => {
    const h = harnessWith([new ModelCallError(httpError(402, '{"error":{"code":"insufficient_credits","details":{"balance":1,"minimumRequired":5}}}'))]);
    h.send("run-1");
    await h.answerBilling();
    await h.harness.idle();
    expect(h.payloads("error")[0]).toMatchObject({ code: "insufficient_credits", backendError: { status: 402, details: { balance: 1, minimumRequired: 5 } } });
  });
});

describe("steering and cancelling", () => {
  it("cancels a streaming turn, closing the model call", async () => {
    const h = harnessWith(["hang"]);
    h.send("run-1");
    await h.answerBilling();
    await vi.waitFor(() => expect(h.model.requests).toHaveLength(1));
    h.harness.handle({ type: "turn.cancel", sessionId: "s1", generation: 4 });
    await h.harness.idle();
    expect(h.model.aborted).toEqual([true]);
    expect(h.payloads("turn.completed")).toEqual([{ summary: "", outputText: "", taskStatus: "partial", stopReason: "cancelled" }]);
    expect(h.payloads("error")).toEqual([]);
  });

  it("joins an injected message to the next call of its run only", async () => {
    const h = harnessWith([toolCall("call-1", "get_layer", {}), text("ok")]);
    h.send("run-1");
    await h.answerBilling();
    await vi.waitFor(() => expect(h.payloads("tool.invoke").some((p) => p.requestId === "call-1")).toBe(true));
    h.harness.handle({ type: "turn.inject", sessionId: "s1", generation: 4, runId: "run-1", messageId: "m-in", prompt: "also blue", images: [] });
    h.harness.handle({ type: "turn.inject", sessionId: "s1", generation: 4, runId: "run-old", messageId: "m-old", prompt: "x", images: [] });
    expect(h.payloads("input.injected")).toEqual([{ messageId: "m-in", accepted: true }, { messageId: "m-old", accepted: false }]);
    h.harness.handle({ type: "tool.result", sessionId: "s1", generation: 4, requestId: "call-1", output: { ok: true } });
    await h.harness.idle();
    const input = h.model.requests[1].body.input as JsonObject[];
    expect(input.map((i) => i.type)).toEqual(["function_call_output", "message"]);
    expect(input[1]).toEqual({ type: "message", role: "user", content: [{ type: "input_text", text: "also blue" }] });
  });
});

describe("the webview route", () => {
  it("sends every call to the page without a target and waits for the answer line of a question", async () => {
    const h = harnessWith([toolCall("q1", "request_user_input", { questions: [] }), text("ok")], "webview");
    h.send("run-1");
    await vi.waitFor(() => expect(h.payloads("tool.invoke").some((p) => p.requestId === "q1")).toBe(true));
    expect(h.payloads("host.control")).toEqual([]);
    expect(h.payloads("tool.invoke").find((p) => p.requestId === "q1")!.target).toBeUndefined();
    h.harness.handle({ type: "tool.result", sessionId: "s1", generation: 4, requestId: "q1", output: { requestUserInput: { title: "t" } } });
    await settle();
    expect(h.model.requests).toHaveLength(1);
    h.harness.handle({ type: "answer", sessionId: "s1", generation: 5, requestId: "q1", answer: "Yes" });
    await h.harness.idle();
    expect(JSON.parse((h.model.requests[1].body.input as JsonObject[])[0].output as string)).toMatchObject({ answer: "Yes" });
    expect(h.events.at(-1)!.generation).toBe(5);
  });
});
