// The plan rules the harness script and the page both follow: how an agent's update_plan
// arguments become a plan with stable step ids, the plan's status, the texts its approval
// answers with, and which prompts need a plan first. Both bundles build from this file, so
// it imports nothing: not the harness script's modules, not the page's.

export type PlanStepKind = "read" | "edit" | "verify" | "deliver";
export type PlanStepState = "pending" | "in_progress" | "paused" | "completed" | "failed" | "skipped";
export type PlanStatus = "active" | "completed" | "failed";
export type PlanApproval = "pending" | "approved" | "revision_requested";

export interface PlanStep {
  id: string;
  step: string;
  title?: string;
  kind: PlanStepKind;
  status: PlanStepState;
  note?: string;
}

export interface Plan {
  planId: string;
  title: string;
  explanation?: string;
  steps: PlanStep[];
  status: PlanStatus;
  updatedAt: string;
  approval?: PlanApproval;
}

export const NEW_PLAN_ID = "plan-1";
export const DEFAULT_PLAN_TITLE = "计划";
export const APPROVE_ANSWER = "Approve plan";
export const APPROVAL_PENDING_ERROR = "A plan approval is already pending. Wait for the user before proposing another plan.";
export const NO_STEPS_ERROR = "Plan must contain steps.";
export const PLAN_CHANGED_NOTICE = "Plan changed while awaiting approval; request approval again.";
export const REVISE_INSTRUCTION = "Revise the plan and request approval again. Execution is blocked.";

const TITLE_LIMIT = 12;
const KINDS: ReadonlySet<string> = new Set<PlanStepKind>(["read", "edit", "verify", "deliver"]);
const STATES: ReadonlySet<string> = new Set<PlanStepState>(["pending", "in_progress", "paused", "completed", "failed", "skipped"]);
const STATE_ALIASES: Readonly<Record<string, PlanStepState>> = {
  complete: "completed",
  done: "completed",
  "in-progress": "in_progress",
  running: "in_progress",
  active: "in_progress",
  error: "failed",
  skip: "skipped",
};

type Fields = Record<string, unknown>;

function isFields(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function trimmed(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const text = value.trim();
  return text === "" ? undefined : text;
}

export function isPlanStepState(value: unknown): value is PlanStepState {
  return typeof value === "string" && STATES.has(value);
}

function stepState(value: unknown): PlanStepState {
  const state = typeof value === "string" ? value.toLowerCase() : "";
  if (isPlanStepState(state)) return state;
  return STATE_ALIASES[state] ?? "pending";
}

function comparable(text: string): string {
  return text.toLowerCase().replace(/\s+/g, " ").trim();
}

export function planStatusOf(steps: readonly PlanStep[]): PlanStatus {
  if (steps.length === 0 || steps.some((step) => ["pending", "in_progress", "paused"].includes(step.status))) return "active";
  return steps.some((step) => step.status === "failed") ? "failed" : "completed";
}

// What an approval compares: a plan whose step ids or kinds changed while the user was
// asked must be asked again.
export function planShape(plan: Plan): string {
  return JSON.stringify(plan.steps.map((step) => [step.id, step.kind]));
}

// The approval an update of the plan gets: once execution started, or over an approved plan
// that is still active, it stays approved; otherwise the user is asked (again).
export function approvalOfUpdate(current: Plan | undefined, executionStarted: boolean): PlanApproval {
  return executionStarted || (current?.approval === "approved" && current.status === "active") ? "approved" : "pending";
}

// The approval the user's answer gives: exactly the approving answer approves, any other
// text asks for a revision.
export function approvalOfAnswer(answer: string): PlanApproval {
  return answer === APPROVE_ANSWER ? "approved" : "revision_requested";
}

// A plan that waits for approval has no step in progress.
export function withoutStepsInProgress(steps: readonly PlanStep[]): PlanStep[] {
  return steps.map((step) => (step.status === "in_progress" ? { ...step, status: "pending" } : step));
}

// Work goes on with the first pending step, unless a step is in progress already.
export function startFirstPending(steps: readonly PlanStep[]): PlanStep[] {
  if (steps.some((step) => step.status === "in_progress")) return [...steps];
  const first = steps.findIndex((step) => step.status === "pending");
  return steps.map((step, index) => (index === first ? { ...step, status: "in_progress" } : step));
}

// The summary line of the update_plan tool's answer.
export function planSummary(plan: Plan): string {
  return `Plan updated: ${plan.steps.length} step(s), status ${plan.status}.`;
}

// Step ids stay stable across updates: a step keeps its own id when the current plan has
// it, else the id of the current step with the same text, else the next new "sN".
function assignIds(steps: PlanStep[], givenIds: (string | undefined)[], current: Plan | undefined): void {
  const known = current?.steps ?? [];
  let counter = Math.max(0, ...known.map((step) => Number(/^s(\d+)$/.exec(step.id)?.[1] ?? 0)));
  const used = new Set<string>();
  steps.forEach((step, index) => {
    const own = givenIds[index];
    let id: string | undefined;
    if (own !== undefined && known.some((item) => item.id === own) && !used.has(own)) id = own;
    if (id === undefined) id = known.find((item) => comparable(item.step) === comparable(step.step) && !used.has(item.id))?.id;
    while (id === undefined || used.has(id)) {
      counter += 1;
      id = `s${counter}`;
    }
    used.add(id);
    step.id = id;
    if (step.title === undefined) {
      const title = known.find((item) => item.id === id)?.title;
      if (title !== undefined) step.title = title;
    }
  });
}

function readSteps(items: unknown[], errors: string[]): { steps: PlanStep[]; givenIds: (string | undefined)[] } {
  const steps: PlanStep[] = [];
  const givenIds: (string | undefined)[] = [];
  items.forEach((item, index) => {
    const number = index + 1;
    if (!isFields(item)) {
      errors.push(`Step ${number} is not an object.`);
      return;
    }
    const title = trimmed(item.title);
    if (title !== undefined && [...title].length > TITLE_LIMIT) {
      errors.push(`Step ${number} title must be at most 12 characters.`);
      return;
    }
    const text = trimmed(item.step) ?? title;
    if (text === undefined) {
      errors.push(`Step ${number} is missing "step" text.`);
      return;
    }
    const kind = typeof item.kind === "string" ? item.kind.toLowerCase() : "";
    const step: PlanStep = { id: "", step: text, kind: (KINDS.has(kind) ? kind : "read") as PlanStepKind, status: stepState(item.status) };
    if (title !== undefined) step.title = title;
    if (typeof item.note === "string") step.note = item.note;
    steps.push(step);
    givenIds.push(trimmed(item.id));
  });
  return { steps, givenIds };
}

// The plan an update_plan call proposes, over the current plan: every step that could be
// read, and one error per step that could not (a plan that is not a list has no steps).
export function normalizePlanUpdate(current: Plan | undefined, args: unknown, now: string): { plan: Plan; errors: string[] } {
  const given = isFields(args) ? args : {};
  const errors: string[] = [];
  let read: { steps: PlanStep[]; givenIds: (string | undefined)[] } = { steps: [], givenIds: [] };
  if (Array.isArray(given.plan)) read = readSteps(given.plan, errors);
  else errors.push("plan must be an array of steps.");
  const { steps, givenIds } = read;
  let seenInProgress = false;
  for (const step of steps) {
    if (step.status !== "in_progress") continue;
    if (seenInProgress) step.status = "pending";
    seenInProgress = true;
  }
  assignIds(steps, givenIds, current);
  const plan: Plan = {
    planId: current?.planId ?? NEW_PLAN_ID,
    title: trimmed(given.title) ?? current?.title ?? DEFAULT_PLAN_TITLE,
    steps,
    status: planStatusOf(steps),
    updatedAt: now,
  };
  const explanation = trimmed(given.explanation) ?? current?.explanation;
  if (explanation !== undefined) plan.explanation = explanation;
  return { plan, errors };
}

// Whether a prompt asks for multi-step work that should run against an approved plan: a
// numbered list of three or more items, or building something with several comps or layers.
const NUMBERED_LINE = /^\s*\d+[.)、]/;
const BUILD_THEN_MULTI = /(?:搭建|设计|制作|创建|build|design|create).*(?:多个合成|多图层|多个图层|分镜|multi[- ](?:comp|layer))/i;
const MULTI_THEN_BUILD = /(?:多图层|多个合成|multi[- ]layer).*(?:搭建|设计|制作|build|design)/i;

export function needsPlanning(prompt: string): boolean {
  const lines = prompt.split(/\r\n|\r|\n/);
  if (lines.filter((line) => NUMBERED_LINE.test(line)).length >= 3) return true;
  return lines.some((line) => BUILD_THEN_MULTI.test(line) || MULTI_THEN_BUILD.test(line));
}
