// The plan a turn works against: its record, how an agent's update becomes a plan with
// stable step ids, how a plan ends when its turn ends, and its conversation event.
import { isObject } from '../stores/values';
import { DEFAULT_PLAN_TITLE } from '../texts/contractTexts';
import type { ConversationEvent, PlanStepKind, PlanStepState, PlanUpdatedEvent } from './conversationEvents';
import { buildTurnState } from './turnState';
import { stepStatusOf } from './wireEvents';

export type PlanStatus = 'active' | 'completed' | 'failed';
export type PlanApproval = 'pending' | 'approved' | 'revision_requested';

export interface PlanStepRecord {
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
  steps: PlanStepRecord[];
  status: PlanStatus;
  updatedAt: string;
  approval?: PlanApproval;
  archived?: true;
}

export const NEW_PLAN_ID = 'plan-1';
const TITLE_LIMIT = 12;
const KINDS = new Set(['read', 'edit', 'verify', 'deliver']);
const STATUSES = new Set(['pending', 'in_progress', 'paused', 'completed', 'failed', 'skipped']);
const STATUS_ALIASES: Record<string, PlanStepState> = {
  complete: 'completed', done: 'completed', 'in-progress': 'in_progress', running: 'in_progress', active: 'in_progress',
  error: 'failed', skip: 'skipped',
};

export function planStatusOf(steps: readonly PlanStepRecord[]): PlanStatus {
  if (steps.length === 0 || steps.some((step) => ['pending', 'in_progress', 'paused'].includes(step.status))) return 'active';
  return steps.some((step) => step.status === 'failed') ? 'failed' : 'completed';
}

export function isActivePlan(plan: Plan | undefined): boolean {
  return plan !== undefined && plan.steps.length > 0 && plan.status === 'active' && plan.archived !== true;
}

function trimmed(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const text = value.trim();
  return text === '' ? undefined : text;
}

function stepState(value: unknown): PlanStepState {
  const status = typeof value === 'string' ? value.toLowerCase() : '';
  if (STATUSES.has(status)) return status as PlanStepState;
  return STATUS_ALIASES[status] ?? 'pending';
}

function comparable(text: string): string {
  return text.toLowerCase().replace(/\s+/g, ' ').trim();
}

// Step ids stay stable across updates: a step keeps its own id when the current plan has
// it, else the id of the current step with the same text, else the next new "sN".
function assignIds(steps: PlanStepRecord[], givenIds: (string | undefined)[], current: Plan | undefined): void {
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

export function normalizePlanUpdate(current: Plan | undefined, args: Record<string, unknown>, now: string): { plan: Plan; errors: string[] } {
  const errors: string[] = [];
  const steps: PlanStepRecord[] = [];
  const givenIds: (string | undefined)[] = [];
  if (!Array.isArray(args.plan)) errors.push('plan must be an array of steps.');
  else {
    args.plan.forEach((item, index) => {
      const number = index + 1;
      if (!isObject(item)) {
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
      const kind = typeof item.kind === 'string' ? item.kind.toLowerCase() : '';
      const step: PlanStepRecord = { id: '', step: text, kind: (KINDS.has(kind) ? kind : 'read') as PlanStepKind, status: stepState(item.status) };
      if (title !== undefined) step.title = title;
      if (typeof item.note === 'string') step.note = item.note;
      steps.push(step);
      givenIds.push(trimmed(item.id));
    });
  }
  let seenInProgress = false;
  for (const step of steps) {
    if (step.status !== 'in_progress') continue;
    if (seenInProgress) step.status = 'pending';
    seenInProgress = true;
  }
  assignIds(steps, givenIds, current);
  const plan: Plan = {
    planId: current?.planId ?? NEW_PLAN_ID,
    title: trimmed(args.title) ?? current?.title ?? DEFAULT_PLAN_TITLE,
    steps,
    status: planStatusOf(steps),
    updatedAt: now,
  };
  const explanation = trimmed(args.explanation) ?? current?.explanation;
  if (explanation !== undefined) plan.explanation = explanation;
  return { plan, errors };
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
  if (typeof state === 'string' && STATUSES.has(state)) return state as PlanStepState;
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
