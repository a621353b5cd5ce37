// The visible plan of a session's work: the agent proposes it with update_plan, the user
// approves it once, and project-changing tools wait for that approval.
import { isObject, type Json } from "./json.js";

export type StepStatus = "pending" | "in_progress" | "paused" | "completed" | "failed" | "skipped";
export type StepKind = "read" | "edit" | "verify" | "deliver";

export interface PlanStep {
  id: string;
  step: string;
  title?: string;
  kind: StepKind;
  status: StepStatus;
  note?: string;
}

export interface Plan {
  planId: string;
  title: string;
  explanation?: string;
  steps: PlanStep[];
  status: "active" | "completed" | "failed";
  updatedAt: string;
  approval?: "pending" | "approved" | "revision_requested";
}

export const APPROVE_ANSWER = "Approve plan";
const KINDS: StepKind[] = ["read", "edit", "verify", "deliver"];
const STATUSES: StepStatus[] = ["pending", "in_progress", "paused", "completed", "failed", "skipped"];
const STATUS_ALIASES: Record<string, StepStatus> = {
  complete: "completed",
  done: "completed",
  "in-progress": "in_progress",
  running: "in_progress",
  active: "in_progress",
  error: "failed",
  skip: "skipped",
};

export function planStatusOf(steps: PlanStep[]): Plan["status"] {
  if (steps.length === 0 || steps.some((s) => ["pending", "in_progress", "paused"].includes(s.status))) return "active";
  return steps.some((s) => s.status === "failed") ? "failed" : "completed";
}

function trimmedText(value: Json | undefined): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  return trimmed === "" ? undefined : trimmed;
}

function stepStatus(value: Json | undefined): StepStatus {
  const lowered = typeof value === "string" ? value.trim().toLowerCase() : "";
  if ((STATUSES as string[]).includes(lowered)) return lowered as StepStatus;
  return STATUS_ALIASES[lowered] ?? "pending";
}

const sameText = (text: string) => text.toLowerCase().replace(/\s+/g, " ").trim();

export function normalizePlanUpdate(
  current: Plan | undefined,
  args: Json,
  now: string,
): { plan?: Plan; errors: string[] } {
  const errors: string[] = [];
  const items = isObject(args) ? args.plan : undefined;
  if (!Array.isArray(items)) return { errors: ["plan must be an array of steps."] };
  const steps: PlanStep[] = [];
  items.forEach((item, index) => {
    const n = index + 1;
    if (!isObject(item)) {
      errors.push(`Step ${n} is not an object.`);
      return;
    }
    const title = trimmedText(item.title);
    if (title !== undefined && [...title].length > 12) {
      errors.push(`Step ${n} title must be at most 12 characters.`);
      return;
    }
    const stepText = trimmedText(item.step) ?? title;
    if (stepText === undefined) {
      errors.push(`Step ${n} is missing "step" text.`);
      return;
    }
    const kind = typeof item.kind === "string" ? item.kind.toLowerCase() : "";
    steps.push({
      id: trimmedText(item.id) ?? "",
      step: stepText,
      ...(title !== undefined ? { title } : {}),
      kind: (KINDS as string[]).includes(kind) ? (kind as StepKind) : "read",
      status: stepStatus(item.status),
      ...(typeof item.note === "string" ? { note: item.note } : {}),
    });
  });
  let seenInProgress = false;
  for (const step of steps) {
    if (step.status !== "in_progress") continue;
    if (seenInProgress) step.status = "pending";
    seenInProgress = true;
  }
  const previous = current?.steps ?? [];
  let counter = 0;
  for (const step of previous) {
    const match = /^s(\d+)$/.exec(step.id);
    if (match) counter = Math.max(counter, Number(match[1]));
  }
  const used = new Set<string>();
  for (const step of steps) {
    let id: string | undefined;
    if (step.id && previous.some((p) => p.id === step.id) && !used.has(step.id)) id = step.id;
    if (!id) id = previous.find((p) => sameText(p.step) === sameText(step.step) && !used.has(p.id))?.id;
    if (!id) {
      do counter += 1;
      while (used.has(`s${counter}`));
      id = `s${counter}`;
    }
    step.id = id;
    used.add(id);
    if (step.title === undefined) {
      const title = previous.find((p) => p.id === id)?.title;
      if (title !== undefined) step.title = title;
    }
  }
  const explanation = (isObject(args) ? trimmedText(args.explanation) : undefined) ?? current?.explanation;
  const plan: Plan = {
    planId: current?.planId ?? "plan-1",
    title: (isObject(args) ? trimmedText(args.title) : undefined) ?? current?.title ?? "计划",
    ...(explanation !== undefined ? { explanation } : {}),
    steps,
    status: planStatusOf(steps),
    updatedAt: now,
  };
  return { plan, errors };
}

const NUMBERED_LINE = /^\s*\d+[.)、]/;
const BUILD_THEN_MANY = /(搭建|设计|制作|创建|build|design|create).*(多个合成|多图层|多个图层|分镜|multi[- ](comp|layer))/i;
const MANY_THEN_BUILD = /(多图层|多个合成|multi[- ]layer).*(搭建|设计|制作|build|design)/i;

// Whether a prompt asks for work that needs a plan before the project changes.
export function needsPlanning(prompt: string): boolean {
  const lines = prompt.split(/\r\n|\r|\n/);
  if (lines.filter((line) => NUMBERED_LINE.test(line)).length >= 3) return true;
  return lines.some((line) => BUILD_THEN_MANY.test(line) || MANY_THEN_BUILD.test(line));
}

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
        errors: ["A plan approval is already pending. Wait for the user before proposing another plan."],
      };
    }
    const result = normalizePlanUpdate(this.plan, args, this.now());
    if (result.errors.length > 0 || !result.plan || result.plan.steps.length === 0) {
      return { plan: result.plan, errors: result.errors.length > 0 ? result.errors : ["Plan must contain steps."] };
    }
    const plan = result.plan;
    const keepsApproval = this.plan?.approval === "approved" && this.plan.status === "active";
    plan.approval = this.executionStarted || keepsApproval ? "approved" : "pending";
    if (plan.approval === "pending") {
      for (const step of plan.steps) if (step.status === "in_progress") step.status = "pending";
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
    const shape = (p: Plan | undefined) => JSON.stringify(p?.steps.map((s) => [s.id, s.kind]));
    if (!current || shape(current) !== shape(plan)) return "Plan changed while awaiting approval; request approval again.";
    current.approval = answer === APPROVE_ANSWER ? "approved" : "revision_requested";
    if (current.approval === "approved" && !current.steps.some((s) => s.status === "in_progress")) {
      const first = current.steps.find((s) => s.status === "pending");
      if (first) first.status = "in_progress";
    }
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
    ...(revision ? { revision: answer, instruction: "Revise the plan and request approval again. Execution is blocked." } : {}),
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
    summary: `Plan updated: ${plan.steps.length} step(s), status ${plan.status}.`,
  };
}

// The plan a conversation continues with (the session's `initialPlan`): an active plan keeps
// its id, title, approval and steps; anything else starts the session without one.
export function continuedPlan(value: Json | undefined): Plan | undefined {
  if (!isObject(value) || !Array.isArray(value.steps) || value.archived === true) return undefined;
  const steps = value.steps.map((step) => (isObject(step) && step.status === undefined ? { ...step, status: step.state ?? null } : step));
  const updatedAt = typeof value.updatedAt === "string" ? value.updatedAt : new Date().toISOString();
  const { plan } = normalizePlanUpdate(undefined, { plan: steps, title: value.title ?? null, explanation: value.explanation ?? null }, updatedAt);
  if (!plan || plan.steps.length === 0 || plan.status !== "active") return undefined;
  const given = steps.map((step) => (isObject(step) && typeof step.id === "string" ? step.id.trim() : ""));
  if (given.every((id) => id !== "") && new Set(given).size === given.length && given.length === plan.steps.length) {
    plan.steps.forEach((step, index) => (step.id = given[index]));
  }
  if (typeof value.planId === "string" && value.planId.trim() !== "") plan.planId = value.planId;
  if (value.approval === "approved" || value.approval === "pending" || value.approval === "revision_requested") plan.approval = value.approval;
  return plan;
}
