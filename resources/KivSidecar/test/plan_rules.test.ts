// The plan rules both the harness script and the page build from.
import { describe, expect, it } from "vitest";
import {
  approvalOfAnswer,
  approvalOfUpdate,
  needsPlanning,
  normalizePlanUpdate,
  startFirstPending,
  withoutStepsInProgress,
  type Plan,
} from "../src/shared/plan_rules.js";

const NOW = "2026-01-01T00:00:00.000Z";
const step = (text: string, status = "pending", extra: Record<string, unknown> = {}) => ({ step: text, kind: "edit", status, ...extra });

function current(ids: string[], extra: Partial<Plan> = {}): Plan {
  return {
    planId: "p7", title: "Old", steps: ids.map((id) => ({ id, step: `Step ${id}`, title: `T${id}`, kind: "read", status: "pending" })),
    status: "active", updatedAt: NOW, ...extra,
  };
}

describe("plan updates", () => {
  it("keeps only the first step in progress and names steps s1, s2", () => {
    const { plan, errors } = normalizePlanUpdate(undefined, { plan: [step("a", "in_progress"), step("b", "running"), step("c", "In_Progress")] }, NOW);
    expect(errors).toEqual([]);
    expect(plan.steps.map((s) => [s.id, s.status])).toEqual([["s1", "in_progress"], ["s2", "pending"], ["s3", "pending"]]);
    expect(plan).toMatchObject({ planId: "plan-1", title: "计划", status: "active", updatedAt: NOW });
    expect(plan).not.toHaveProperty("explanation");
  });

  it("keeps the id of a step whose text differs only in case and spacing, and counts on from the largest", () => {
    const first = normalizePlanUpdate(undefined, { plan: [step("Build the title")] }, NOW).plan;
    first.steps.push({ id: "s4", step: "other", kind: "read", status: "pending" });
    expect(normalizePlanUpdate(first, { plan: [step("new work"), step("build  THE title")] }, NOW).plan.steps.map((s) => s.id)).toEqual(["s5", "s1"]);
  });

  it("keeps a step's own id and the current step's title, and the current plan's id, title and explanation", () => {
    const { plan } = normalizePlanUpdate(
      current(["s1", "s4"], { explanation: "Why" }),
      { plan: [{ step: "  step   S4 " }, { step: "New work", kind: "EDIT" }, { id: " s1 ", step: "Renamed" }, { id: "s1", step: "Again" }] },
      NOW,
    );
    expect(plan.steps.map((s) => [s.id, s.title, s.kind])).toEqual([["s4", "Ts4", "read"], ["s5", undefined, "edit"], ["s1", "Ts1", "read"], ["s6", undefined, "read"]]);
    expect(plan).toMatchObject({ planId: "p7", title: "Old", explanation: "Why" });
    expect(normalizePlanUpdate(current([]), { plan: [], title: " New ", explanation: " Because " }, NOW).plan).toMatchObject({ title: "New", explanation: "Because" });
  });

  it.each<[string, unknown, string[], number]>([
    ["a 13-character title", { plan: [step("a", "pending", { title: "x".repeat(13) }), step("b")] }, ["Step 1 title must be at most 12 characters."], 1],
    ["a 12-character title of wide characters", { plan: [{ title: "一二三四五六七八九十一二" }] }, [], 1],
    ["no step text", { plan: [{ kind: "read", note: "x" }] }, ['Step 1 is missing "step" text.'], 0],
    ["a step that is not an object", { plan: [7, step("b"), "c"] }, ["Step 1 is not an object.", "Step 3 is not an object."], 1],
    ["a plan that is not a list", { plan: "A; B" }, ["plan must be an array of steps."], 0],
    ["arguments that are not an object", ["a"], ["plan must be an array of steps."], 0],
  ])("refuses %s", (_name, args, errors, kept) => {
    const result = normalizePlanUpdate(undefined, args, NOW);
    expect(result.errors).toEqual(errors);
    expect(result.plan.steps).toHaveLength(kept);
  });

  it.each([
    ["done", "completed"],
    ["complete", "completed"],
    ["In-Progress", "in_progress"],
    ["active", "in_progress"],
    ["PAUSED", "paused"],
    ["error", "failed"],
    ["skip", "skipped"],
    ["whatever", "pending"],
    [7, "pending"],
  ])("reads status %j as %s", (given, expected) => {
    expect(normalizePlanUpdate(undefined, { plan: [step("a", given as string)] }, NOW).plan.steps[0].status).toBe(expected);
  });

  it.each<[string[], Plan["status"]]>([
    [["done", "skip"], "completed"],
    [["error", "complete"], "failed"],
    [["error", "paused"], "active"],
  ])("gives steps %j the plan status %s", (states, expected) => {
    expect(normalizePlanUpdate(undefined, { plan: states.map((state, index) => step(`s${index}`, state)) }, NOW).plan.status).toBe(expected);
  });
});

describe("plan approval rules", () => {
  it.each<[string, Partial<Plan> | undefined, boolean, string]>([
    ["a first plan", undefined, false, "pending"],
    ["a first plan once execution started", undefined, true, "approved"],
    ["an update of an approved active plan", { approval: "approved" }, false, "approved"],
    ["an update of an approved finished plan", { approval: "approved", status: "completed" }, false, "pending"],
    ["an update after a revision request", { approval: "revision_requested" }, false, "pending"],
  ])("gives %s the approval %s", (_name, extra, started, expected) => {
    expect(approvalOfUpdate(extra && current(["s1"], extra), started)).toBe(expected);
  });

  it("approves only the exact answer, and moves work to the first pending step", () => {
    expect([approvalOfAnswer("Approve plan"), approvalOfAnswer("approve plan"), approvalOfAnswer("Fewer steps")]).toEqual(["approved", "revision_requested", "revision_requested"]);
    const steps = normalizePlanUpdate(undefined, { plan: [step("a", "done"), step("b", "in_progress"), step("c")] }, NOW).plan.steps;
    const waiting = withoutStepsInProgress(steps);
    expect(waiting.map((s) => s.status)).toEqual(["completed", "pending", "pending"]);
    expect(steps[1].status).toBe("in_progress");
    expect(startFirstPending(waiting).map((s) => s.status)).toEqual(["completed", "in_progress", "pending"]);
    expect(startFirstPending(steps).map((s) => s.status)).toEqual(["completed", "in_progress", "pending"]);
  });
});

describe("prompts that need a plan", () => {
  it.each<[string, boolean]>([
    ["1. a\n2) b\n3、c", true],
    ["1. Intro\r2) Title\r\n  3、Outro", true],
    ["1. a\n2. b", false],
    ["Build a multi-layer title", true],
    ["build a title", false],
    ["Design the multi comp opener", true],
    ["Create a 分镜 for the launch", true],
    ["帮我制作一个分镜", true],
    ["请帮我搭建一个多图层的标题", true],
    ["多图层的片头，帮我设计", true],
    ["多个合成 then design them", true],
    ["A multi-layer title.\nBuild it", false],
    ["multilayer build", false],
  ])("%j → %s", (prompt, expected) => {
    expect(needsPlanning(prompt)).toBe(expected);
  });
});
