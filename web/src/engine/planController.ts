// The plan of one turn on the page-run route: takes the agent's updates, asks the user to
// approve the plan once, blocks project changes until then and completes steps as verified
// evidence arrives.
import {
  APPROVAL_PENDING_ERROR,
  NO_STEPS_ERROR,
  PLAN_CHANGED_NOTICE,
  approvalOfAnswer,
  approvalOfUpdate,
  normalizePlanUpdate,
  planShape,
  startFirstPending,
  withStatus,
  withoutStepsInProgress,
  type Plan,
} from './plan';

export interface PlanEmission {
  plan: Plan;
  source: 'model' | 'evidence';
}

export interface PlanControllerOptions {
  initialPlan?: Plan;
  requireApproval: boolean;
  planningRequired: boolean;
  onChange?: (plan: Plan) => void;
  now?: () => string;
}

export interface PlanEvidence {
  toolName?: string;
  planStepId?: string;
  outcome?: unknown;
}

export interface PlanController {
  getPlan(): Plan | undefined;
  executionBlocked(): boolean;
  markExecutionStarted(): void;
  applyModelUpdate(args: Record<string, unknown>): { plan: Plan | undefined; errors: string[] };
  requestApproval(present: (plan: Plan) => Promise<string>): Promise<string | undefined>;
  applyEvidence(evidence: PlanEvidence): { changed: boolean; stepId?: string };
  drainEmissions(): PlanEmission[];
}

export function createPlanController(options: PlanControllerOptions): PlanController {
  const now = options.now ?? (() => new Date().toISOString());
  let plan = options.initialPlan?.archived ? undefined : options.initialPlan;
  let executionStarted = false;
  let asking = false;
  let emissions: PlanEmission[] = [];

  const commit = (next: Plan, source: PlanEmission['source']) => {
    plan = next;
    emissions.push({ plan: next, source });
    options.onChange?.(next);
  };

  return {
    getPlan: () => plan,
    executionBlocked: () =>
      options.requireApproval && !executionStarted && (plan ? plan.approval !== 'approved' : options.planningRequired),
    markExecutionStarted() {
      executionStarted = true;
    },
    applyModelUpdate(args) {
      if (asking) return { plan, errors: [APPROVAL_PENDING_ERROR] };
      const { plan: next, errors } = normalizePlanUpdate(plan, args, now());
      if (errors.length > 0 || next.steps.length === 0) return { plan: next, errors: errors.length > 0 ? errors : [NO_STEPS_ERROR] };
      let updated = next;
      if (options.requireApproval) {
        const approval = approvalOfUpdate(plan, executionStarted);
        updated = approval === 'approved' ? { ...next, approval } : { ...withStatus(next, withoutStepsInProgress(next.steps)), approval };
      }
      commit(updated, 'model');
      return { plan: updated, errors: [] };
    },
    async requestApproval(present) {
      const asked = plan;
      if (!asked || executionStarted || asked.approval !== 'pending' || asking) return undefined;
      const askedShape = planShape(asked);
      asking = true;
      let answer: string;
      try {
        answer = await present(asked);
      } finally {
        asking = false;
      }
      const current = plan ?? asked;
      if (planShape(current) !== askedShape) return PLAN_CHANGED_NOTICE;
      const approval = approvalOfAnswer(answer);
      const steps = approval === 'approved' ? startFirstPending(current.steps) : current.steps;
      commit({ ...withStatus(current, steps), approval }, 'model');
      return answer;
    },
    applyEvidence(evidence) {
      if (!plan || (options.requireApproval && plan.approval !== 'approved')) return { changed: false };
      const named = plan.steps.find((step) => step.id === evidence.planStepId);
      const running = plan.steps.filter((step) => step.status === 'in_progress');
      const target = named ?? (running.length === 1 ? running[0] : undefined);
      if (!target || (target.status !== 'pending' && target.status !== 'in_progress')) return { changed: false };
      let steps = plan.steps.map((step) => (step === target ? { ...step, status: 'completed' as const } : step));
      if (options.requireApproval) steps = startFirstPending(steps);
      commit({ ...withStatus(plan, steps), updatedAt: now() }, 'evidence');
      return { changed: true, stepId: target.id };
    },
    drainEmissions() {
      const drained = emissions;
      emissions = [];
      return drained;
    },
  };
}
