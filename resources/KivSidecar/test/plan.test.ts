import { describe, expect, it } from "vitest";
import { APPROVE_ANSWER, PlanController, type Plan } from "../src/plan.js";

const NOW = "2026-01-01T00:00:00.000Z";
const step = (text: string, status = "pending") => ({ step: text, kind: "edit", status });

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
