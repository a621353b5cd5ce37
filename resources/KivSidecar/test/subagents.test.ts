import { cpSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import type { JsonObject } from "../src/json.js";
import type { ModelRequest } from "../src/model_call.js";
import { harnessWith, text, toolCall, toolCalls, toolNames } from "./scripted.js";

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
    const invoke = await h.waitInvoke("e2");
    expect(invoke).toMatchObject({ toolName: "get_layer", target: "runtime" });
    expect(invoke.background).toBeUndefined();
    expect(h.payloads("tool.invoke").some((p) => p.requestId === "e1")).toBe(false);
    h.answer("e2", { ok: true, data: { color: "red" } });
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
    await h.waitInvoke("m1");
    await vi.waitFor(() => expect(h.payloads("turn.completed")).toHaveLength(1));
    expect(h.outputsOf(h.model.requests.filter((r) => !isSub(r))[1])[0]).toMatchObject({ ok: true, toolName: "Agent", data: { status: "running" } });
    expect(h.payloads("tool.invoke").find((p) => p.requestId === "m1")).toMatchObject({ background: true });
    expect(String(h.model.requests.find(isSub)!.body.instructions)).toContain("# Asset Generation");
    expect(h.ofType("turn.notification")).toHaveLength(0);

    h.answer("m1", { ok: true });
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
    await h.waitInvoke("e1");
    await h.waitInvoke("e2");
    expect(h.payloads("subagent.started")).toHaveLength(2);
    h.answer("e1", { ok: true });
    h.answer("e2", { ok: true });
    await h.harness.idle();
    const last = h.model.requests.at(-1)!;
    expect(h.outputsOf(last).map((o) => (o.data as JsonObject).report)).toEqual(["Built.", "Built."]);
    expect(h.payloads("subagent.completed").map((p) => p.task).sort()).toEqual(["Build Intro", "Build Outro"]);
  });
});
