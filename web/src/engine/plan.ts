// The plan a turn works against: its record, how a plan ends when its turn ends, and its
// conversation event. How an agent's update becomes a plan with stable step ids is the
// shared plan rules' (resources/KivSidecar/src/shared/plan_rules.ts).
import type { ConversationEvent, PlanUpdatedEvent } from './conversationEvents';
import { buildTurnState } from './turnState';
import { stepStatusOf } from './wireEvents';
import {
  NEW_PLAN_ID,
  isPlanStepState,
  planStatusOf,
  type Plan as PlanRecord,
  type PlanStep,
  type PlanStepState,
} from '../../../resources/KivSidecar/src/shared/plan_rules';

// The rules of a plan itself are the harness script's too: one module both bundles build from.
export {
  APPROVAL_PENDING_ERROR,
  APPROVE_ANSWER,
  NEW_PLAN_ID,
  NO_STEPS_ERROR,
  PLAN_CHANGED_NOTICE,
  REVISE_INSTRUCTION,
  approvalOfAnswer,
  approvalOfUpdate,
  needsPlanning,
  normalizePlanUpdate,
  planShape,
  planStatusOf,
  planSummary,
  startFirstPending,
  withoutStepsInProgress,
  type PlanApproval,
  type PlanStatus,
} from '../../../resources/KivSidecar/src/shared/plan_rules';

export type PlanStepRecord = PlanStep;

// A page plan also ends archived when its turn ends.
export interface Plan extends PlanRecord {
  archived?: true;
}

export function isActivePlan(plan: Plan | undefined): boolean {
  return plan !== undefined && plan.steps.length > 0 && plan.status === 'active' && plan.archived !== true;
}

export function withStatus(plan: Plan, steps: PlanStepRecord[]): Plan {
  return { ...plan, steps, status: planStatusOf(steps) };
}

export function archivePlan(plan: Plan | undefined, complete: boolean): Plan | undefined {
  if (!plan) return undefined;
  const steps = plan.steps.map((step): PlanStepRecord => {
    if (complete) return { ...step, status: 'completed' };
    return step.status === 'in_progress' ? { ...step, status: 'paused' } : step;
  });
  return { ...withStatus(plan, steps), archived: true };
}

function stateFromEventStep(state: unknown, status: unknown): PlanStepState {
  if (isPlanStepState(state)) return state;
  if (status === 'done') return 'completed';
  if (status === 'running') return 'in_progress';
  if (status === 'failed') return 'failed';
  return 'pending';
}

export function planFromEvents(events: readonly ConversationEvent[]): Plan | undefined {
  const event = buildTurnState(events).plan;
  if (!event || event.steps.length === 0) return undefined;
  const steps = event.steps.map((item): PlanStepRecord => {
    const step: PlanStepRecord = { id: item.id, step: item.label, kind: item.kind ?? 'read', status: stateFromEventStep(item.state, item.status) };
    if (item.title !== undefined) step.title = item.title;
    if (item.note !== undefined) step.note = item.note;
    return step;
  });
  return {
    planId: event.planId || NEW_PLAN_ID,
    title: event.title,
    steps,
    status: event.planStatus ?? planStatusOf(steps),
    updatedAt: new Date().toISOString(),
  };
}

// The conversation event that shows a plan in the thread.
export function planUpdatedEvent(plan: Plan, source?: 'model' | 'evidence'): PlanUpdatedEvent {
  const event: PlanUpdatedEvent = {
    type: 'plan.updated',
    planId: plan.planId,
    title: plan.title,
    planStatus: plan.status,
    steps: plan.steps.map((step) => {
      const shown: PlanUpdatedEvent['steps'][number] = { id: step.id, label: step.step, kind: step.kind, state: step.status, status: stepStatusOf(step.status) };
      if (step.title !== undefined) shown.title = step.title;
      if (step.note !== undefined) shown.note = step.note;
      return shown;
    }),
  };
  if (source !== undefined) event.source = source;
  return event;
}
