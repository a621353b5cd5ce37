// The visible plan of a session's work: the agent proposes it with update_plan, the user
// approves it once, and project-changing tools wait for that approval. The rules of a plan
// itself are shared with the page (shared/plan_rules.ts).
import { isObject, type Json } from "./json.js";
import {
  APPROVAL_PENDING_ERROR,
  APPROVE_ANSWER,
  NO_STEPS_ERROR,
  PLAN_CHANGED_NOTICE,
  REVISE_INSTRUCTION,
  approvalOfAnswer,
  approvalOfUpdate,
  normalizePlanUpdate,
  planShape,
  planStatusOf,
  planSummary,
  startFirstPending,
  withoutStepsInProgress,
  type Plan,
} from "./shared/plan_rules.js";

export { APPROVE_ANSWER, type Plan } from "./shared/plan_rules.js";

export interface PlanAnswerWait {
  (plan: Plan): Promise<string>;
}

// One plan per session turn: takes the agent's updates, asks for approval once and tells
// whether project-changing work must still wait.
export class PlanController {
  private plan: Plan | undefined;
  private executionStarted = false;
  private approvalOpen = false;

  constructor(
    private readonly planningRequired: boolean,
    private readonly onChange: (plan: Plan) => void,
    private readonly now: () => string = () => new Date().toISOString(),
    initialPlan?: Plan,
  ) {
    this.plan = initialPlan;
  }

  getPlan(): Plan | undefined {
    return this.plan;
  }

  control(): { approval: string | null; executionStarted: boolean; planningRequired: boolean; awaitingApproval: boolean } {
    return {
      approval: this.plan?.approval ?? null,
      executionStarted: this.executionStarted,
      planningRequired: this.planningRequired,
      awaitingApproval: this.approvalOpen,
    };
  }

  executionBlocked(): boolean {
    if (this.executionStarted) return false;
    if (this.plan) return this.plan.approval !== "approved";
    return this.planningRequired;
  }

  markExecutionStarted(): void {
    this.executionStarted = true;
  }

  applyModelUpdate(args: Json): { plan?: Plan; errors: string[] } {
    if (this.approvalOpen) {
      return {
        plan: this.plan,
        errors: [APPROVAL_PENDING_ERROR],
      };
    }
    const result = normalizePlanUpdate(this.plan, args, this.now());
    if (result.errors.length > 0 || result.plan.steps.length === 0) {
      return { plan: result.plan, errors: result.errors.length > 0 ? result.errors : [NO_STEPS_ERROR] };
    }
    const plan = result.plan;
    plan.approval = approvalOfUpdate(this.plan, this.executionStarted);
    if (plan.approval === "pending") {
      plan.steps = withoutStepsInProgress(plan.steps);
      plan.status = planStatusOf(plan.steps);
    }
    this.plan = plan;
    this.onChange(plan);
    return { plan, errors: [] };
  }

  // Asks the user through `ask` when the plan waits for approval; answers what the user said,
  // a notice when the plan changed meanwhile, or nothing when no approval was needed.
  async requestApproval(ask: PlanAnswerWait): Promise<string | undefined> {
    const plan = this.plan;
    if (!plan || this.executionStarted || plan.approval !== "pending" || this.approvalOpen) return undefined;
    this.approvalOpen = true;
    let answer: string;
    try {
      answer = await ask(plan);
    } finally {
      this.approvalOpen = false;
    }
    const current = this.plan;
    if (!current || planShape(current) !== planShape(plan)) return PLAN_CHANGED_NOTICE;
    current.approval = approvalOfAnswer(answer);
    if (current.approval === "approved") current.steps = startFirstPending(current.steps);
    current.status = planStatusOf(current.steps);
    this.onChange(current);
    return answer;
  }
}

// The answer to the agent's update_plan call.
export function planToolOutput(plan: Plan, answer: string | undefined): Record<string, Json> {
  const revision = answer !== undefined && answer !== APPROVE_ANSWER;
  return {
    ok: true,
    toolName: "update_plan",
    approval: plan.approval ?? null,
    ...(revision ? { revision: answer, instruction: REVISE_INSTRUCTION } : {}),
    planId: plan.planId,
    title: plan.title,
    status: plan.status,
    explanation: plan.explanation ?? null,
    plan: plan.steps.map((s) => ({
      id: s.id,
      step: s.step,
      title: s.title ?? null,
      kind: s.kind,
      status: s.status,
      note: s.note ?? null,
    })),
    summary: planSummary(plan),
  };
}

// The plan a conversation continues with (the session's `initialPlan`): an active plan keeps
// its id, title, approval and steps; anything else starts the session without one.
export function continuedPlan(value: Json | undefined): Plan | undefined {
  if (!isObject(value) || !Array.isArray(value.steps) || value.archived === true) return undefined;
  const steps = value.steps.map((step) => (isObject(step) && step.status === undefined ? { ...step, status: step.state ?? null } : step));
  const updatedAt = typeof value.updatedAt === "string" ? value.updatedAt : new Date().toISOString();
  const { plan } = normalizePlanUpdate(undefined, { plan: steps, title: value.title ?? null, explanation: value.explanation ?? null }, updatedAt);
  if (plan.steps.length === 0 || plan.status !== "active") return undefined;
  const given = steps.map((step) => (isObject(step) && typeof step.id === "string" ? step.id.trim() : ""));
  if (given.every((id) => id !== "") && new Set(given).size === given.length && given.length === plan.steps.length) {
    plan.steps.forEach((step, index) => (step.id = given[index]));
  }
  if (typeof value.planId === "string" && value.planId.trim() !== "") plan.planId = value.planId;
  if (value.approval === "approved" || value.approval === "pending" || value.approval === "revision_requested") plan.approval = value.approval;
  return plan;
}
