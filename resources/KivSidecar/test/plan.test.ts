import { describe, expect, it } from "vitest";
import { APPROVE_ANSWER, PlanController, needsPlanning, normalizePlanUpdate, type Plan } from "../src/plan.js";

const NOW = "2026-01-01T00:00:00.000Z";
const step = (text: string, status = "pending", extra: Record<string, unknown> = {}) => ({ step: text, kind: "edit", status, ...extra });

describe("plan updates", () => {
  it("keeps only the first step in progress and names steps s1, s2", () => {
    const { plan, errors } = normalizePlanUpdate(undefined, { plan: [step("a", "in_progress"), step("b", "running")] }, NOW);
    expect(errors).toEqual([]);
    expect(plan!.steps.map((s) => [s.id, s.status])).toEqual([["s1", "in_progress"], ["s2", "pending"]]);
    expect(plan).toMatchObject({ planId: "plan-1", title: "计划", status: "active", updatedAt: NOW });
  });

  it("keeps the id of a step whose text differs only in case and spacing, and counts on from the largest", () => {
    const current = normalizePlanUpdate(undefined, { plan: [step("Build the title")] }, NOW).plan!;
    current.steps.push({ id: "s4", step: "other", kind: "read", status: "pending" });
    const { plan } = normalizePlanUpdate(current, { plan: [step("new work"), step("build  THE title")] }, NOW);
    expect(plan!.steps.map((s) => s.id)).toEqual(["s5", "s1"]);
  });

  it.each([
    [{ plan: "no" }, ["plan must be an array of steps."]],
    [{ plan: [step("a", "pending", { title: "x".repeat(13) })] }, ["Step 1 title must be at most 12 characters."]],
    [{ plan: [7] }, ["Step 1 is not an object."]],
    [{ plan: [{ kind: "read" }] }, ['Step 1 is missing "step" text.']],
  ])("refuses %j", (args, errors) => {
    expect(normalizePlanUpdate(undefined, args, NOW).errors).toEqual(errors);
  });

  it.each([
    ["done", "completed"],
    ["In-Progress", "in_progress"],
    ["error", "failed"],
    ["skip", "skipped"],
    ["whatever", "pending"],
  ])("reads status %s as %s", (given, expected) => {
    expect(normalizePlanUpdate(undefined, { plan: [step("a", given)] }, NOW).plan!.steps[0].status).toBe(expected);
  });
});

describe("plan approval", () => {
  it("blocks project changes until the plan is approved, then starts its first step", async () => {
    const changes: Plan[] = [];
    const controller = new PlanController(true, (plan) => changes.push(structuredClone(plan)), () => NOW);
    expect(controller.executionBlocked()).toBe(true);
    controller.applyModelUpdate({ plan: [step("a", "in_progress"), step("b")] });
    expect(controller.getPlan()!.approval).toBe("pending");
    expect(controller.getPlan()!.steps[0].status).toBe("pending");
    expect(controller.executionBlocked()).toBe(true);
    const answer = await controller.requestApproval(async () => APPROVE_ANSWER);
    expect(answer).toBe(APPROVE_ANSWER);
    expect(controller.executionBlocked()).toBe(false);
    expect(changes.at(-1)!.steps[0].status).toBe("in_progress");
    expect(changes.at(-1)!.approval).toBe("approved");
  });

  it("takes any other answer as a revision request and refuses a second plan while asking", async () => {
    const controller = new PlanController(false, () => undefined, () => NOW);
    controller.applyModelUpdate({ plan: [step("a")] });
    const answered = controller.requestApproval(async () => {
      expect(controller.applyModelUpdate({ plan: [step("b")] }).errors).toEqual([
        "A plan approval is already pending. Wait for the user before proposing another plan.",
      ]);
      return "Change step one";
    });
    expect(await answered).toBe("Change step one");
    expect(controller.getPlan()!.approval).toBe("revision_requested");
    expect(controller.executionBlocked()).toBe(true);
  });

  it("does not ask again once execution started", async () => {
    const controller = new PlanController(false, () => undefined, () => NOW);
    expect(controller.executionBlocked()).toBe(false);
    controller.markExecutionStarted();
    controller.applyModelUpdate({ plan: [step("a")] });
    expect(controller.getPlan()!.approval).toBe("approved");
    expect(await controller.requestApproval(async () => "never")).toBeUndefined();
  });
});

describe("prompts that need a plan", () => {
  it.each([
    ["1. a\n2) b\n3、c", true],
    ["1. a\n2. b", false],
    ["Build a multi-layer title", true],
    ["build a title", false],
    ["帮我制作一个分镜", true],
    ["多图层的片头，帮我设计", true],
    ["design a Multi comp intro", true],
  ])("%j → %s", (prompt, expected) => {
    expect(needsPlanning(prompt)).toBe(expected);
  });
});
