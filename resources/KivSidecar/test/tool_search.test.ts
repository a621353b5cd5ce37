import { describe, expect, it } from "vitest";
import type { Json, JsonObject } from "../src/json.js";
import { harnessWith, text, toolCall, toolNames, TOOLS } from "./scripted.js";

const CATALOGUE: Json[] = [
  ...TOOLS,
  { name: "set_property", description: "Set a property value, keyframes or an expression.", inputSchema: { type: "object" }, resident: false, brief: "Change one property.", changesProject: true },
  { name: "create_camera", description: "Create a camera layer.", inputSchema: { type: "object" }, resident: false, brief: "Add a camera." },
  { name: "load_ae_tools", description: "Load After Effects tools by name.", inputSchema: { type: "object" }, resident: true },
  { name: "suggest_craft", description: "Record a tip.", inputSchema: { type: "object" }, resident: false },
];

describe("tool search", () => {
  it("names catalogue tools that are not resident and sends their schemas once ToolSearch loaded them", async () => {
    const h = harnessWith(
      [toolCall("s1", "ToolSearch", { names: ["set_property", "nope"] }), toolCall("s2", "ToolSearch", { query: "camera" }), text("ok"), text("again", "resp-2")],
      "host",
      { tools: CATALOGUE, coreToolNames: ["suggest_craft", "copy_files", "update_plan", "request_user_input"] },
    );
    h.send("run-1");
    await h.answerBilling();
    await h.harness.idle();
    const [first, second, third] = h.model.requests;
    expect(toolNames(first)).not.toContain("set_property");
    expect(toolNames(first)).toEqual(expect.arrayContaining(["get_layer", "load_ae_tools", "Read", "ToolSearch", "Agent"]));
    expect(String(first.body.instructions)).toContain("- set_property: Change one property.");
    expect(toolNames(second)).toContain("set_property");
    expect(toolNames(second)).not.toContain("create_camera");
    expect(toolNames(third)).toEqual(expect.arrayContaining(["set_property", "create_camera"]));
    expect(String(third.body.instructions)).not.toContain("create_camera");
    expect(h.outputsOf(1)[0]).toMatchObject({ ok: true, data: { tools: [{ name: "set_property", description: "Set a property value, keyframes or an expression." }], notFound: ["nope"] } });
    // The schema comes with the next model call, not again in the answer.
    expect(h.outputsOf(1)[0]).not.toHaveProperty("data.tools.0.inputSchema");
    const updates = h.payloads("registry.updated").map((p) => (p.registry as JsonObject).loadedToolIds);
    expect(updates).toEqual([["set_property"], ["set_property", "create_camera"]]);

    h.send("run-2");
    await h.answerBilling();
    await h.harness.idle();
    expect(toolNames(h.model.requests[3])).toEqual(expect.arrayContaining(["set_property", "create_camera"]));
  });

  it("loads only After Effects tools through load_ae_tools, answered in the loop", async () => {
    const h = harnessWith([toolCall("l1", "load_ae_tools", { names: ["create_camera", "suggest_craft"] }), text("ok")], "host", {
      tools: CATALOGUE,
      coreToolNames: ["suggest_craft"],
    });
    h.send("run-1");
    await h.answerBilling();
    await h.harness.idle();
    expect(h.outputsOf(1)[0]).toMatchObject({ toolName: "load_ae_tools", data: { tools: [{ name: "create_camera" }], notFound: ["suggest_craft"] } });
    expect(h.payloads("tool.invoke").some((p) => p.toolName === "load_ae_tools")).toBe(false);
  });
});
