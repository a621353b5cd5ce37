// The `update_plan` tool on the page-run route: the agent proposes or updates its plan and,
// when approval is required, waits for the user's answer.
import { APPROVE_ANSWER, NO_STEPS_ERROR, REVISE_INSTRUCTION, normalizePlanUpdate, planSummary, type Plan } from './plan';
import { requestPlanApproval, type ConversationEventSink } from './planApproval';
import type { PlanController } from './planController';
import { toolFailed, toolSucceeded, type ToolOutcome, type ToolResult } from './toolResults';

const TOOL = 'update_plan';

export interface UpdatePlanContext {
  controller?: PlanController;
  sink?: ConversationEventSink;
  signal?: AbortSignal;
  // Wraps the wait for the user's answer, so the turn can tell the core a question is open.
  whileAsking?: <T>(wait: () => Promise<T>) => Promise<T>;
  now?: () => string;
}

function planOutput(plan: Plan, answer: string | undefined): ToolResult {
  const output: ToolResult = { ok: true, toolName: TOOL, summary: '', approval: plan.approval };
  if (answer !== undefined && answer !== APPROVE_ANSWER) {
    output.revision = answer;
    output.instruction = REVISE_INSTRUCTION;
  }
  Object.assign(output, {
    planId: plan.planId,
    title: plan.title,
    status: plan.status,
    explanation: plan.explanation ?? null,
    plan: plan.steps.map((step) => ({ id: step.id, step: step.step, title: step.title, kind: step.kind, status: step.status, note: step.note })),
    summary: planSummary(plan),
  });
  return output;
}

export async function runUpdatePlan(callId: string, args: Record<string, unknown>, context: UpdatePlanContext): Promise<ToolOutcome> {
  const { controller } = context;
  const now = context.now ?? (() => new Date().toISOString());
  const update = controller ? controller.applyModelUpdate(args) : normalizePlanUpdate(undefined, args, now());
  if (update.errors.length > 0 || !update.plan || update.plan.steps.length === 0) {
    return toolFailed(callId, TOOL, {
      code: 'INVALID_PLAN',
      message: update.errors.length > 0 ? update.errors.join(' ') : NO_STEPS_ERROR,
      hint: 'Call update_plan with non-empty steps and correct the listed errors.',
    });
  }
  let answer: string | undefined;
  if (controller) {
    const ask = () => controller.requestApproval((plan) => requestPlanApproval(plan, context.sink, context.signal));
    const willAsk = controller.getPlan()?.approval === 'pending';
    answer = context.whileAsking && willAsk ? await context.whileAsking(ask) : await ask();
  }
  const plan = controller?.getPlan() ?? update.plan;
  return toolSucceeded(callId, planOutput(plan, answer));
}
