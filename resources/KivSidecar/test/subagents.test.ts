import { cpSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import type { JsonObject } from "../src/json.js";
import type { ModelRequest } from "../src/model_call.js";
import { harnessWith, invokesTool, text, toolCall, toolCalls, toolNames } from "./scripted.js";

const EXCLUSIONS = ["mcp__kiv-core__request_user_input", "mcp__kiv-core__deliver_files", "mcp__kiv-core__remember", "mcp__kiv-runtime__save_project"];

function agentFile(front: JsonObject, prose: string): string {
  return `---\n${JSON.stringify(front, null, 2)}\n---\n${prose}\n`;
}

// A Kiv folder with the built-in agents as the desktop writes them.
function kivFolder() {
  const system = join(mkdtempSync(join(tmpdir(), "kiv-agents-")), "system");
  const agents = join(system, "builtin", "agents");
  mkdirSync(agents, { recursive: true });
  const common = { model: "kiv-lite", effort: "medium" };
  writeFileSync(join(agents, "editor.md"), agentFile({ name: "editor", description: "Edit.", ...common, maxTurns: 40, disallowedTools: EXCLUSIONS }, "You are the editor."));
  writeFileSync(join(agents, "maker.md"), agentFile({ name: "maker", description: "Make.", ...common, maxTurns: 40, skills: ["kiv:kiv-generate-asset"], disallowedTools: EXCLUSIONS }, "You are the maker."));
  writeFileSync(join(agents, "reader.md"), agentFile({ name: "reader", description: "Read.", ...common, tools: ["Read", "ToolSearch", "mcp__kiv-runtime__get_layer"] }, "You are the reader."));
  cpSync(join(import.meta.dirname, "..", "..", "KivSkills", "kiv-generate-asset"), join(system, "builtin", "skills", "kiv-generate-asset"), { recursive: true });
  return system;
}

const CONFIG = () => ({ systemRoot: kivFolder(), coreToolNames: ["copy_files", "update_plan", "request_user_input", "deliver_files"] });
const isSub = (request: ModelRequest) => request.body.model === "kiv-lite";

describe("delegation to a foreground agent", () => {
  it("runs the editor with its own instructions and tools, refuses an excluded tool at once and returns its report", async () => {
    const h = harnessWith(
      {
        "kiv-pro": [toolCall("a1", "Agent", { subagent_type: "editor", description: "Colour the title", prompt: "Target comps: Title\nMake it red." }, "resp-main"), text("Done.", "resp-main-2")],
        "kiv-lite": [toolCalls([["e1", "request_user_input", { questions: [] }], ["e2", "get_layer", { name: "Title" }]], "resp-sub"), text("Title is red.", "resp-sub-2")],
      },
      "host",
      CONFIG(),
    );
    h.send("run-1");
    await h.answerBilling();
    const invoke = await h.waitInvoke(invokesTool("get_layer"));
    expect(invoke).toMatchObject({ target: "runtime", requestId: `${h.payloads("subagent.started")[0].id}-1`, toolUseId: invoke.requestId });
    expect(invoke.background).toBeUndefined();
    expect(h.payloads("tool.invoke").some((p) => p.toolName === "request_user_input")).toBe(false);
    h.answer(String(invoke.requestId), { ok: true, data: { color: "red" } });
    await h.harness.idle();

    const subs = h.model.requests.filter(isSub);
    expect(subs[0].body).toMatchObject({ instructions: expect.stringMatching(/^You are the editor\./), reasoning: { effort: "medium" }, localRunId: "run-1" });
    expect(subs[0].body.previousResponseId).toBeUndefined();
    expect(subs[1].body.previousResponseId).toBe("resp-sub");
    expect(toolNames(subs[0])).toEqual(expect.arrayContaining(["get_layer", "copy_files", "Read"]));
    for (const name of ["request_user_input", "update_plan", "Agent", "TaskOutput"]) expect(toolNames(subs[0])).not.toContain(name);
    const subOutputs = (subs[1].body.input as JsonObject[]).map((i) => JSON.parse(i.output as string));
    expect(subOutputs[0]).toMatchObject({ ok: false, error: { code: "TOOL_NOT_ALLOWED" } });

    const main = h.model.requests.filter((r) => !isSub(r));
    expect(main[1].body.previousResponseId).toBe("resp-main");
    expect(h.outputsOf(h.model.requests.indexOf(main[1]))[0]).toMatchObject({ ok: true, toolName: "Agent", data: { agent: "editor", status: "completed", report: "Title is red." } });

    const records = h.ofType("subagent.started").concat(h.ofType("subagent.progress"), h.ofType("subagent.completed"));
    expect(records.every((e) => e.runId === "run-1")).toBe(true);
    expect(h.payloads("subagent.started")[0]).toMatchObject({ agentType: "kiv:editor", name: "editor", displayName: "Ava", task: "Colour the title", status: "running", background: false, model: "kiv-lite", estimatedCostUsd: null, steps: [] });
    expect(h.payloads("subagent.completed")[0]).toMatchObject({
      status: "completed",
      summary: "Title is red.",
      steps: [
        { id: "e1", toolName: "request_user_input", status: "failed", error: expect.stringContaining("not available to the editor agent") },
        { id: "e2", toolName: "get_layer", status: "completed" },
      ],
    });
    expect(h.payloads("tool.started").map((p) => p.toolName)).toEqual(["Agent"]);
  });

  it("sends a reader only the tools its file lists", async () => {
    const h = harnessWith({ "kiv-pro": [toolCall("a1", "Agent", { subagent_type: "reader", prompt: "Read the title." }), text("ok")], "kiv-lite": [text("It is red.")] }, "host", CONFIG());
    h.send("run-1");
    await h.answerBilling();
    await h.harness.idle();
    expect(toolNames(h.model.requests.find(isSub)!).sort()).toEqual(["Read", "ToolSearch", "get_layer"]);
  });
});

describe("a background agent", () => {
  it.each(["host", "webview"] as const)("reports in a billed notification turn once it ends after its turn (%s route)", async (route) => {
    const h = harnessWith(
      {
        "kiv-pro": [toolCall("a1", "Agent", { subagent_type: "maker", description: "Make the assets", prompt: "Make a logo.", run_in_background: true }), text("Started the maker."), text("The logo is ready.", "resp-n")],
        "kiv-lite": [toolCall("m1", "get_layer", {}, "resp-sub"), text("Logo made.", "resp-sub-2")],
      },
      route,
      CONFIG(),
    );
    h.send("run-1");
    if (route === "host") await h.answerBilling();
    const invoke = await h.waitInvoke(invokesTool("get_layer"));
    await vi.waitFor(() => expect(h.payloads("turn.completed")).toHaveLength(1));
    expect(h.outputsOf(h.model.requests.filter((r) => !isSub(r))[1])[0]).toMatchObject({ ok: true, toolName: "Agent", data: { status: "running" } });
    expect(invoke).toMatchObject({ background: true });
    expect(String(h.model.requests.find(isSub)!.body.instructions)).toContain("# Asset Generation");
    expect(h.ofType("turn.notification")).toHaveLength(0);

    h.answer(String(invoke.requestId), { ok: true });
    await vi.waitFor(() => expect(h.ofType("turn.notification")).toHaveLength(1));
    const notification = h.ofType("turn.notification")[0];
    const runId = String(notification.runId);
    expect(runId).not.toBe("run-1");
    if (route === "host") {
      await h.answerBilling();
      expect(h.payloads("host.control").at(-1)).toMatchObject({ kind: "billing.register", turnId: runId });
    } else {
      h.answer(String((notification.payload as JsonObject).requestId), { ok: true });
    }
    await h.harness.idle();
    expect(h.payloads("subagent.completed")[0]).toMatchObject({ background: true, summary: "Logo made." });
    const last = h.model.requests.at(-1)!;
    expect(last.turnId).toBe(runId);
    expect(JSON.stringify(last.body.input)).toContain("Logo made.");
    expect(h.ofType("turn.completed").map((e) => e.runId)).toEqual(["run-1", runId]);
    expect(h.ofType("assistant.message").at(-1)).toMatchObject({ runId, payload: { text: "The logo is ready." } });
  });

  it("is read with TaskOutput and stopped with TaskStop, without a notification", async () => {
    let h: ReturnType<typeof harnessWith> | undefined;
    const taskId = () => String(h!.payloads("subagent.started")[0].id);
    h = harnessWith(
      {
        "kiv-pro": [
          toolCall("a1", "Agent", { subagent_type: "editor", prompt: "Long work.", run_in_background: true }),
          () => toolCall("o1", "TaskOutput", { task_id: taskId() }),
          () => toolCall("x1", "TaskStop", { task_id: taskId() }),
          text("ok"),
        ],
        "kiv-lite": ["hang"],
      },
      "host",
      CONFIG(),
    );
    h.send("run-1");
    await h.answerBilling();
    await h.harness.idle();
    const main = h.model.requests.filter((r) => !isSub(r));
    expect(h.outputsOf(main[2])[0]).toMatchObject({ toolName: "TaskOutput", data: { status: "running" } });
    expect(h.outputsOf(main[3])[0]).toMatchObject({ toolName: "TaskStop", data: { status: "stopped", reason: "已按要求停止" } });
    expect(h.payloads("subagent.stopped")[0]).toMatchObject({ status: "stopped", reason: "已按要求停止", background: true });
    expect(h.ofType("turn.notification")).toHaveLength(0);
  });
});

describe("several delegations in one answer", () => {
  it("runs them side by side, each report returning to its own call", async () => {
    const brief = (comp: string) => ({ subagent_type: "editor", description: `Build ${comp}`, prompt: `Target comps: ${comp}\nBuild it.` });
    const h = harnessWith(
      {
        "kiv-pro": [toolCalls([["a1", "Agent", brief("Intro")], ["a2", "Agent", brief("Outro")]]), text("Both built.")],
        "kiv-lite": [toolCall("e1", "get_layer", {}, "resp-e1"), toolCall("e2", "get_layer", {}, "resp-e2"), text("Built.", "resp-x"), text("Built.", "resp-y")],
      },
      "host",
      CONFIG(),
    );
    h.send("run-1");
    await h.answerBilling();
    // Both editors wait on their own read at once: neither waited for the other to finish.
    const reads = await h.waitInvokes(invokesTool("get_layer"), 2);
    expect(h.payloads("subagent.started")).toHaveLength(2);
    for (const read of reads) h.answer(String(read.requestId), { ok: true });
    await h.harness.idle();
    const last = h.model.requests.at(-1)!;
    expect(h.outputsOf(last).map((o) => (o.data as JsonObject).report)).toEqual(["Built.", "Built."]);
    expect(h.payloads("subagent.completed").map((p) => p.task).sort()).toEqual(["Build Intro", "Build Outro"]);
  });
});

describe("what a sub-agent may reach", () => {
  const BATCH_TOOLS: JsonObject[] = [
    { name: "get_layer", description: "Read a layer.", inputSchema: { type: "object" } },
    { name: "set_property", description: "Set.", inputSchema: { type: "object" }, changesProject: true },
    { name: "delete_composition", description: "Delete.", inputSchema: { type: "object" }, changesProject: true },
    { name: "batch_ops", description: "Batch.", inputSchema: { type: "object" }, changesProject: true },
  ];
  const editorConfig = () => {
    const config = CONFIG();
    writeFileSync(
      join(config.systemRoot, "builtin", "agents", "editor.md"),
      agentFile({ name: "editor", model: "kiv-lite", disallowedTools: [...EXCLUSIONS, "mcp__kiv-runtime__delete_composition"] }, "You are the editor."),
    );
    return { ...config, tools: BATCH_TOOLS };
  };
  const set = { tool: "set_property", args: { layer: "Title" } };

  it.each<[string, JsonObject[], string | undefined]>([
    ["an excluded tool", [set, { tool: "delete_composition", args: { name: "Main" } }], "Operation 2"],
    ["an excluded tool in another spelling", [{ tool: "Delete-Composition" }], "Operation 1"],
    ["a tool only the main agent has", [{ tool: "request_user_input", args: {} }, set], "Operation 1"],
    ["allowed tools only", [set, { tool: "get_layer" }, { args: {} }], undefined],
  ])("holds an editor's batch_ops of %s to the editor's tools", async (_, ops, refusedAt) => {
    const h = harnessWith(
      {
        "kiv-pro": [toolCall("a1", "Agent", { subagent_type: "editor", prompt: "Tidy the project." }), text("Done.")],
        "kiv-lite": [toolCall("b1", "batch_ops", { ops }), text("Tidied.")],
      },
      "host",
      editorConfig(),
    );
    h.send("run-1");
    await h.answerBilling();
    if (refusedAt === undefined) {
      const batch = await h.waitInvoke(invokesTool("batch_ops"));
      expect(batch.arguments).toEqual({ ops });
      h.answer(String(batch.requestId), { ok: true });
    }
    await h.harness.idle();
    const step = (h.payloads("subagent.completed")[0].steps as JsonObject[])[0];
    if (refusedAt === undefined) {
      expect(step).toMatchObject({ toolName: "batch_ops", status: "completed" });
      return;
    }
    expect(h.payloads("tool.invoke").filter((p) => p.toolName === "batch_ops")).toHaveLength(0);
    const answer = JSON.parse((h.model.requests.filter(isSub)[1].body.input as JsonObject[])[0].output as string) as JsonObject;
    expect(answer).toMatchObject({ ok: false, toolName: "batch_ops", error: { code: "TOOL_NOT_ALLOWED" }, execution: { outcome: "not_started" } });
    const message = String((answer.error as JsonObject).message);
    expect(message).toContain(refusedAt);
    expect(message).toContain(String(ops[Number(refusedAt.split(" ")[1]) - 1].tool));
    expect(message).toContain("editor agent");
  });

  it("leaves the main agent's batch_ops as it is", async () => {
    const ops = [{ tool: "delete_composition", args: { name: "Main" } }];
    const h = harnessWith([toolCall("b1", "batch_ops", { ops }), text("Deleted.")], "host", editorConfig());
    h.send("run-1");
    await h.answerBilling();
    const batch = await h.waitInvoke("b1");
    expect(batch.arguments).toEqual({ ops });
    h.answer("b1", { ok: true });
    await h.harness.idle();
  });
});

describe("background agents of one session", () => {
  it("runs at most eight at once and refuses the rest of 200 started in one answer, until one ends", async () => {
    const started = () => h.payloads("subagent.started");
    const many = Array.from({ length: 200 }, (_, n): [string, string, JsonObject] => [`a${n}`, "Agent", { subagent_type: "editor", prompt: `Job ${n}`, run_in_background: true }]);
    const h = harnessWith(
      {
        "kiv-pro": [
          toolCalls(many),
          () => toolCall("x1", "TaskStop", { task_id: String(started()[0].id) }),
          toolCall("a200", "Agent", { subagent_type: "editor", prompt: "One more", run_in_background: true }),
          text("ok"),
        ],
        "kiv-lite": Array.from({ length: 9 }, () => "hang" as const),
      },
      "host",
      CONFIG(),
    );
    h.send("run-1");
    await h.answerBilling();
    await vi.waitFor(() => expect(h.payloads("turn.completed")).toHaveLength(1));
    const main = h.model.requests.filter((r) => !isSub(r));
    const answers = h.outputsOf(main[1]);
    expect(answers.filter((a) => a.ok === true && (a.data as JsonObject).status === "running")).toHaveLength(8);
    const refused = answers.filter((a) => a.ok === false);
    expect(refused).toHaveLength(192);
    expect(refused[0]).toMatchObject({ toolName: "Agent", error: { code: "TOO_MANY_BACKGROUND_AGENTS", message: expect.stringContaining("8 background agents are already running") }, execution: { outcome: "not_started" } });
    expect(h.outputsOf(main[3])[0]).toMatchObject({ ok: true, data: { status: "running" } });
    expect(started()).toHaveLength(9);
    expect(h.model.requests.filter(isSub)).toHaveLength(9);
    h.harness.handle({ type: "session.close", sessionId: "s1", generation: 4 });
    await h.harness.idle();
  });
});

describe("waits of several agents", () => {
  it("keeps a call id the model reuses in another agent from cancelling or answering the other's wait", async () => {
    let subRequest = "";
    const h = harnessWith(
      {
        "kiv-pro": [
          toolCall("a1", "Agent", { subagent_type: "maker", prompt: "Make a logo.", run_in_background: true }),
          toolCall("c1", "get_layer", { name: "Main" }),
          () => toolCall(subRequest, "get_layer", { name: "Forged" }),
          text("Main done."),
          text("Noted."),
        ],
        "kiv-lite": [toolCall("c1", "get_layer", { name: "Sub" }), text("Logo made.")],
      },
      "host",
      CONFIG(),
    );
    h.send("run-1");
    await h.answerBilling();
    const sub = await h.waitInvoke((p) => (p.arguments as JsonObject).name === "Sub");
    const main = await h.waitInvoke((p) => (p.arguments as JsonObject).name === "Main");
    subRequest = String(sub.requestId);
    expect(main.requestId).toBe("c1");
    expect(subRequest).not.toBe("c1");
    expect(sub.toolUseId).toBe(subRequest);

    h.answer("c1", { ok: true, data: "for the main agent" });
    await vi.waitFor(() => expect(h.payloads("turn.completed")).toHaveLength(1));
    const mainCalls = h.model.requests.filter((r) => !isSub(r));
    expect(h.outputsOf(mainCalls[2])[0]).toMatchObject({ ok: true, data: "for the main agent" });
    // A call that names the id the sub-agent's request still waits on is refused unsent.
    expect(h.outputsOf(mainCalls[3])[0]).toMatchObject({ ok: false, error: { code: "DUPLICATE_CALL_ID" }, execution: { outcome: "not_started" } });
    expect(h.payloads("tool.invoke").filter((p) => p.toolName === "get_layer")).toHaveLength(2);
    expect(h.payloads("subagent.started")[0]).toMatchObject({ status: "running" });
    expect(h.ofType("subagent.stopped").concat(h.ofType("subagent.failed"))).toHaveLength(0);

    h.answer(subRequest, { ok: true, data: "for the maker" });
    await vi.waitFor(() => expect(h.ofType("turn.notification")).toHaveLength(1));
    await h.answerBilling();
    await h.harness.idle();
    const subCalls = h.model.requests.filter(isSub);
    expect(h.outputsOf(subCalls[1])[0]).toMatchObject({ ok: true, data: "for the maker" });
    expect(h.payloads("subagent.completed")[0]).toMatchObject({ summary: "Logo made." });
  });
});
