import { describe, expect, it } from 'vitest';
import type { ConversationEvent } from './conversationEvents';
import { APPROVAL_PENDING_ERROR, archivePlan, PLAN_CHANGED_NOTICE, planFromEvents, planUpdatedEvent, REVISE_INSTRUCTION, type Plan } from './plan';
import { requestPlanApproval, resolvePlanApproval } from './planApproval';
import { createPlanController, type PlanController } from './planController';
import { runUpdatePlan } from './updatePlanTool';

const NOW = '2026-03-01T12:00:00.000Z';
const steps = (...texts: string[]) => texts.map((step) => ({ step }));

function current(ids: string[], extra: Partial<Plan> = {}): Plan {
  return {
    planId: 'p7', title: 'Old', steps: ids.map((id) => ({ id, step: `Step ${id}`, title: `T${id}`, kind: 'read', status: 'pending' })),
    status: 'active', updatedAt: NOW, ...extra,
  };
}

function controller(extra: Partial<Parameters<typeof createPlanController>[0]> = {}): { plans: Plan[]; control: PlanController } {
  const plans: Plan[] = [];
  const control = createPlanController({ requireApproval: true, planningRequired: true, onChange: (plan) => plans.push(plan), now: () => NOW, ...extra });
  return { plans, control };
}

describe('PlanController', () => {
  it('blocks execution until the plan is approved, and approval starts the first step', async () => {
    const { control, plans } = controller();
    expect(control.executionBlocked()).toBe(true);
    const { plan } = control.applyModelUpdate({ plan: [{ step: 'Read', status: 'in_progress' }, { step: 'Edit' }] });
    expect(plan).toMatchObject({ approval: 'pending', steps: [{ status: 'pending' }, { status: 'pending' }] });
    const answer = await control.requestApproval(async () => 'Approve plan');
    expect(answer).toBe('Approve plan');
    expect(control.getPlan()).toMatchObject({ approval: 'approved', steps: [{ status: 'in_progress' }, { status: 'pending' }] });
    expect(control.executionBlocked()).toBe(false);
    expect(plans).toHaveLength(2);
    expect(control.drainEmissions().map((emission) => emission.source)).toEqual(['model', 'model']);
    expect(control.drainEmissions()).toEqual([]);
    expect(await control.requestApproval(async () => 'Approve plan')).toBeUndefined();
  });

  it('keeps an approved active plan approved across updates, and every update once execution started', () => {
    const { control } = controller();
    control.applyModelUpdate({ plan: steps('A') });
    expect(control.applyModelUpdate({ plan: steps('A', 'B') }).plan?.approval).toBe('pending');
    control.markExecutionStarted();
    expect(control.executionBlocked()).toBe(false);
    expect(control.applyModelUpdate({ plan: [{ step: 'A', status: 'in_progress' }] }).plan).toMatchObject({ approval: 'approved', steps: [{ status: 'in_progress' }] });
  });

  it('is not blocked without a plan when planning is not required, nor without approval', () => {
    expect(controller({ planningRequired: false }).control.executionBlocked()).toBe(false);
    const free = controller({ requireApproval: false }).control;
    expect(free.applyModelUpdate({ plan: steps('A') }).plan?.approval).toBeUndefined();
    expect(free.executionBlocked()).toBe(false);
  });

  it('refuses a second plan while the approval question is open and records a revision answer', async () => {
    const { control } = controller();
    control.applyModelUpdate({ plan: steps('A', 'B') });
    let refused: string[] = [];
    const answer = await control.requestApproval(async () => {
      refused = control.applyModelUpdate({ plan: steps('C') }).errors;
      return 'Please add a render step';
    });
    expect(refused).toEqual([APPROVAL_PENDING_ERROR]);
    expect(answer).toBe('Please add a render step');
    expect(control.getPlan()).toMatchObject({ approval: 'revision_requested', steps: [{ step: 'A' }, { step: 'B' }] });
    expect(control.applyModelUpdate({ plan: steps('A', 'B', 'Render') }).plan?.approval).toBe('pending');
  });

  it('answers the change notice when the plan changed while asking', async () => {
    const { control, plans } = controller();
    control.applyModelUpdate({ plan: steps('A', 'B') });
    const answer = await control.requestApproval(async (plan) => {
      plan.steps[1].kind = 'edit';
      return 'Approve plan';
    });
    expect(answer).toBe(PLAN_CHANGED_NOTICE);
    expect(control.getPlan()?.approval).toBe('pending');
    expect(plans).toHaveLength(1);
  });

  it('clears the open question when asking fails', async () => {
    const { control } = controller();
    control.applyModelUpdate({ plan: steps('A') });
    await expect(control.requestApproval(async () => { throw new Error('gone'); })).rejects.toThrow('gone');
    expect(control.applyModelUpdate({ plan: steps('A', 'B') }).errors).toEqual([]);
  });

  it('completes steps from evidence only once approved, by id or the only running step', async () => {
    const { control } = controller();
    control.applyModelUpdate({ plan: steps('A', 'B', 'C') });
    expect(control.applyEvidence({ planStepId: 's1' })).toEqual({ changed: false });
    await control.requestApproval(async () => 'Approve plan');
    expect(control.applyEvidence({})).toEqual({ changed: true, stepId: 's1' });
    expect(control.getPlan()?.steps.map((step) => step.status)).toEqual(['completed', 'in_progress', 'pending']);
    expect(control.applyEvidence({ planStepId: 's1' })).toEqual({ changed: false });
    expect(control.applyEvidence({ planStepId: 's3' })).toEqual({ changed: true, stepId: 's3' });
    expect(control.drainEmissions().at(-1)?.source).toBe('evidence');
  });

  it('changes nothing on evidence without a step id while two steps are in progress', () => {
    const { control } = controller({ requireApproval: false });
    control.applyModelUpdate({ plan: steps('A', 'B') });
    const initial = { ...control.getPlan()!, steps: control.getPlan()!.steps.map((step) => ({ ...step, status: 'in_progress' as const })) };
    const second = createPlanController({ initialPlan: initial, requireApproval: false, planningRequired: false });
    expect(second.applyEvidence({ toolName: 'set_layer' })).toEqual({ changed: false });
    expect(createPlanController({ initialPlan: { ...initial, archived: true }, requireApproval: false, planningRequired: false }).getPlan()).toBeUndefined();
  });
});

describe('requestPlanApproval', () => {
  const plan = current(['s1']);

  it('puts the question into the conversation and settles with the answer once', async () => {
    const asked: ConversationEvent[] = [];
    const waiting = requestPlanApproval(plan, (event) => { asked.push(event); });
    await Promise.resolve();
    const request = (asked[0] as Extract<ConversationEvent, { type: 'user_input.requested' }>).request;
    expect(request).toMatchObject({ title: 'Old', questions: [], planApproval: plan });
    expect(request.id).toMatch(/^plan-approval-[0-9a-f-]{36}$/);
    expect(resolvePlanApproval(request.id, 'Approve plan')).toBe(true);
    await expect(waiting).resolves.toBe('Approve plan');
    expect(resolvePlanApproval(request.id, 'again')).toBe(false);
  });

  it.each<[string, () => Promise<string>]>([
    ['no sink', () => requestPlanApproval(plan, undefined)],
    ['a failing sink', () => requestPlanApproval(plan, () => { throw new Error('sink broke'); })],
  ])('fails with %s', async (_name, ask) => {
    await expect(ask()).rejects.toThrow(/Plan approval UI unavailable|sink broke/);
  });

  it('rejects when the turn aborts, and a later answer finds no waiter', async () => {
    const controllerSignal = new AbortController();
    let id = '';
    const waiting = requestPlanApproval(plan, (event) => { id = (event as { request: { id: string } }).request.id; }, controllerSignal.signal);
    await Promise.resolve();
    controllerSignal.abort();
    await expect(waiting).rejects.toMatchObject({ name: 'AbortError' });
    expect(resolvePlanApproval(id, 'Approve plan')).toBe(false);
    const already = new AbortController();
    already.abort();
    await expect(requestPlanApproval(plan, () => {}, already.signal)).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('update_plan', () => {
  it('answers the approved plan', async () => {
    const { control } = controller();
    const outcome = await runUpdatePlan('c1', { title: ' Titles ', explanation: 'Why', plan: [{ step: 'Read comp', title: 'Read' }, { step: 'Edit', kind: 'edit', note: 'n' }] }, {
      controller: control,
      sink: (event) => { resolvePlanApproval((event as { request: { id: string } }).request.id, 'Approve plan'); },
    });
    expect(outcome).toEqual({ toolCallId: 'c1', status: 'completed', output: {
      ok: true, toolName: 'update_plan', approval: 'approved', planId: 'plan-1', title: 'Titles', status: 'active', explanation: 'Why',
      plan: [
        { id: 's1', step: 'Read comp', title: 'Read', kind: 'read', status: 'in_progress', note: undefined },
        { id: 's2', step: 'Edit', title: undefined, kind: 'edit', status: 'pending', note: 'n' },
      ],
      summary: 'Plan updated: 2 step(s), status active.',
    } });
  });

  it('answers a revision with the instruction, and invalid plans with INVALID_PLAN', async () => {
    const { control } = controller();
    const revised = await runUpdatePlan('c1', { plan: steps('A') }, {
      controller: control,
      sink: (event) => { resolvePlanApproval((event as { request: { id: string } }).request.id, 'Fewer steps'); },
    });
    expect(revised.output).toMatchObject({ approval: 'revision_requested', revision: 'Fewer steps', instruction: REVISE_INSTRUCTION, explanation: null });
    const invalid = await runUpdatePlan('c2', { plan: [{ title: 'abcdefghijklmn' }, 3] }, { controller: control });
    expect(invalid.output.error).toMatchObject({
      code: 'INVALID_PLAN', message: 'Step 1 title must be at most 12 characters. Step 2 is not an object.',
      hint: 'Call update_plan with non-empty steps and correct the listed errors.',
    });
    const empty = await runUpdatePlan('c3', { plan: [] }, {});
    expect(empty.output.error?.message).toBe('Plan must contain steps.');
  });
});

describe('plans at the end of a turn', () => {
  it('archives as complete or paused', () => {
    const plan = { ...current(['s1', 's2']), steps: [{ id: 's1', step: 'A', kind: 'read' as const, status: 'in_progress' as const }, { id: 's2', step: 'B', kind: 'read' as const, status: 'pending' as const }] };
    expect(archivePlan(plan, true)).toMatchObject({ archived: true, status: 'completed', steps: [{ status: 'completed' }, { status: 'completed' }] });
    expect(archivePlan(plan, false)).toMatchObject({ archived: true, status: 'active', steps: [{ status: 'paused' }, { status: 'pending' }] });
    expect(archivePlan(undefined, true)).toBeUndefined();
  });

  it('reads the plan of a turn back from its events', () => {
    const plan = { ...current(['s1', 's2']), steps: [{ id: 's1', step: 'A', kind: 'edit' as const, status: 'completed' as const, title: 'T' }, { id: 's2', step: 'B', kind: 'read' as const, status: 'in_progress' as const }] };
    const events: ConversationEvent[] = [{ type: 'conversation.message', role: 'user', text: 'Go', createdAt: NOW }, planUpdatedEvent(plan, 'model')];
    expect(planFromEvents(events)).toMatchObject({ planId: 'p7', title: 'Old', status: 'active', steps: [
      { id: 's1', step: 'A', title: 'T', kind: 'edit', status: 'completed' }, { id: 's2', step: 'B', kind: 'read', status: 'in_progress' },
    ] });
    expect(planFromEvents(events.slice(0, 1))).toBeUndefined();
  });
});
