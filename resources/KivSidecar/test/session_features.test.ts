import { describe, expect, it, vi } from "vitest";
import type { Json, JsonObject } from "../src/json.js";
import { TOOLS, harnessWith, text, toolCall, toolCalls, toolNames } from "./scripted.js";

describe("delivery checks", () => {
  it("reviews a turn that changed the project with the read tools and reports one turn.check", async () => {
    const h = harnessWith([toolCall("c1", "copy_files", {}, "resp-main"), text("Copied.", "resp-main-2"), toolCall("k1", "get_layer", {}, "resp-check"), text("All verified.", "resp-check-2"), text("next", "resp-3")]);
    h.send("run-1");
    await h.answerBilling();
    h.answer((await h.waitInvoke("c1")).requestId as string, { ok: true });
    const check = await h.waitInvoke("k1");
    expect(check).toMatchObject({ toolName: "get_layer", deliveryCheck: true });
    expect(check.target).toBeUndefined();
    expect(h.payloads("turn.completed")).toEqual([expect.objectContaining({ checkPending: true, taskStatus: "complete" })]);
    h.answer("k1", { ok: true, data: {} });
    await h.harness.idle();
    expect(h.ofType("turn.check")).toEqual([expect.objectContaining({ runId: "run-1", payload: { runId: "run-1", summary: "All verified." } })]);
    const checkCall = h.model.requests[2];
    expect(checkCall.body.previousResponseId).toBe("resp-main-2");
    expect(toolNames(checkCall)).toEqual(["get_layer"]);
    expect(JSON.stringify(checkCall.body.input)).toContain("Delivery check");
    expect(h.payloads("assistant.message").map((p) => p.text)).toEqual(["Copied."]);

    h.send("run-2");
    await h.answerBilling();
    await h.harness.idle();
    expect(h.model.requests[4].body.previousResponseId).toBe("resp-main-2");
  });

  it.each(["host", "webview"] as const)("consults only the craft advice with craft-only checks (%s route)", async (route) => {
    const tools: Json[] = [{ name: "copy_files", description: "Copy.", inputSchema: { type: "object" }, changesProject: true }, { name: "consult_craft", description: "Advice.", inputSchema: { type: "object" } }, { name: "get_layer", description: "Read.", inputSchema: { type: "object" } }];
    const h = harnessWith([toolCall("c1", "copy_files", {}), text("Copied."), toolCall("k1", "consult_craft", { question: "Is the copy fine?" }), text("Follows the advice.", "resp-k")], route, { deliveryChecks: "craft-only", tools });
    h.send("run-1");
    if (route === "host") await h.answerBilling();
    h.answer((await h.waitInvoke("c1")).requestId as string, { ok: true });
    const consult = await h.waitInvoke("k1");
    expect(consult.deliveryCheck).toBeUndefined();
    if (route === "host") expect(consult).toMatchObject({ target: "core", craft: { agent: "subagent" } });
    else expect(consult).toMatchObject({ background: true });
    h.answer("k1", { ok: true, data: { rules: [] } });
    await h.harness.idle();
    expect(toolNames(h.model.requests[2])).toEqual(["consult_craft"]);
    expect(h.payloads("turn.check")).toEqual([{ runId: "run-1", summary: "Follows the advice." }]);
  });

  it.each([
    ["a read-only turn", "baseline", "get_layer"],
    ["checks turned off", "off", "copy_files"],
  ])("runs no check after %s", async (_name, deliveryChecks, tool) => {
    const h = harnessWith([toolCall("c1", tool, {}), text("Done.")], "host", { deliveryChecks });
    h.send("run-1");
    await h.answerBilling();
    h.answer((await h.waitInvoke("c1")).requestId as string, { ok: true });
    await h.harness.idle();
    expect(h.model.requests).toHaveLength(2);
    expect(h.payloads("turn.completed")[0].checkPending).toBeUndefined();
    expect(h.ofType("turn.check")).toEqual([]);
  });
});

describe("context compaction", () => {
  it("summarises the conversation once it passes the threshold and continues from the summary and the user's message", async () => {
    const h = harnessWith([text("First answer", "resp-1", { inputTokens: 90, outputTokens: 20 }), text("The user wants a red title.", "resp-s"), text("Second answer", "resp-3")], "host", {
      compactionThresholdTokens: 100,
    });
    h.send("run-1", "make the title red");
    await h.answerBilling();
    await h.harness.idle();
    h.send("run-2", "now make it bigger");
    await h.answerBilling();
    await h.harness.idle();
    const [, summaryCall, third] = h.model.requests;
    expect(summaryCall.body).toMatchObject({ previousResponseId: "resp-1", tools: [] });
    expect(third.body.previousResponseId).toBeUndefined();
    const input = third.body.input as JsonObject[];
    expect(JSON.stringify(input[0])).toContain("The user wants a red title.");
    expect(input[1]).toEqual({ type: "message", role: "user", content: [{ type: "input_text", text: "now make it bigger" }] });
    expect(JSON.stringify(input)).not.toContain("make the title red");
    expect(h.ofType("context.compacted")).toEqual([expect.objectContaining({ runId: "run-2", payload: {} })]);
    expect(h.payloads("assistant.message").map((p) => p.text)).toEqual(["First answer", "Second answer"]);
  });
});

describe("the session configuration and tool order", () => {
  it("runs read-only calls of one answer side by side and changing calls one after another, in order", async () => {
    const h = harnessWith([toolCalls([["r1", "get_layer", {}], ["r2", "get_layer", {}], ["w1", "copy_files", {}], ["r3", "get_layer", {}]]), text("ok")], "host", { deliveryChecks: "off" });
    h.send("run-1");
    await h.answerBilling();
    await h.waitInvoke("r2");
    await h.waitInvoke("r1");
    const named = () => h.payloads("tool.invoke").map((p) => p.requestId);
    expect(named()).not.toContain("w1");
    h.answer("r2", { ok: true, n: 2 });
    h.answer("r1", { ok: true, n: 1 });
    await h.waitInvoke("w1");
    expect(named()).not.toContain("r3");
    h.answer("w1", { ok: true, n: 3 });
    h.answer((await h.waitInvoke("r3")).requestId as string, { ok: true, n: 4 });
    await h.harness.idle();
    expect(h.outputsOf(1).map((o) => o.n)).toEqual([1, 2, 3, 4]);
  });

  it("runs a marker listing beside reads and before an approved plan, while a marker change waits for the plan", async () => {
    // The marker tool as the core lists it from the runtime's catalogue.
    const markers = { name: "manage_markers", description: "Markers.", inputSchema: { type: "object" }, changesProject: true, affects: ["project"], readOnlyWhen: { action: ["list"] } };
    const calls = toolCalls([["m1", "manage_markers", { action: "list" }], ["r1", "get_layer", {}], ["m2", "manage_markers", { action: "add", time: 1 }]]);
    const h = harnessWith([calls, text("ok")], "host", { tools: [...TOOLS, markers], deliveryChecks: "off" });
    h.send("run-1", "1. a\n2. b\n3. c");
    await h.answerBilling();
    await h.waitInvoke("m1");
    await h.waitInvoke("r1");
    h.answer("m1", { ok: true, n: 1 });
    h.answer("r1", { ok: true, n: 2 });
    await h.harness.idle();
    expect(h.payloads("tool.invoke").map((p) => p.requestId)).not.toContain("m2");
    const outputs = h.outputsOf(1);
    expect([outputs[0].n, outputs[1].n, (outputs[2].error as JsonObject).code]).toEqual([1, 2, "PLAN_APPROVAL_REQUIRED"]);
  });

  it("continues an approved initial plan and passes a storyboard on to the question", async () => {
    const initialPlan = { planId: "plan-7", title: "Build", approval: "approved", status: "active", steps: [{ id: "s4", step: "Make comps", kind: "edit", status: "in_progress" }] };
    const storyboard = { frames: [{ id: "f1", caption: "Open" }] };
    const h = harnessWith([toolCalls([["c1", "copy_files", {}], ["q1", "request_user_input", { questions: [], storyboard }]]), text("ok")], "host", { initialPlan, deliveryChecks: "off" });
    expect(h.payloads("session.state")[0].plan).toMatchObject({ planId: "plan-7", approval: "approved", steps: [{ id: "s4", status: "in_progress" }] });
    h.send("run-1", "1. a\n2. b\n3. c");
    await h.answerBilling();
    h.answer((await h.waitInvoke("c1")).requestId as string, { ok: true });
    const question = await h.waitInvoke("q1");
    expect(question).toMatchObject({ phase: "answer", question: { storyboard } });
    h.harness.handle({ type: "answer", sessionId: "s1", generation: 4, requestId: "q1", answer: "Looks good" });
    await h.harness.idle();
    expect(h.outputsOf(1)[0]).toMatchObject({ ok: true });
  });

  it("answers Read in the loop and refuses a path outside the roots", async () => {
    const h = harnessWith([toolCall("f1", "Read", { file_path: "/etc/hostname" }), text("ok")], "host", { projectRoot: "/nonexistent-project" });
    h.send("run-1");
    await h.answerBilling();
    await h.harness.idle();
    expect(h.outputsOf(1)[0]).toMatchObject({ ok: false, error: { code: "PATH_NOT_ALLOWED", message: "outside the allowed folders" } });
    await vi.waitFor(() => expect(h.payloads("tool.completed")).toEqual([expect.objectContaining({ toolName: "Read", status: "failed" })]));
  });
});
