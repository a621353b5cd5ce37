// The plan card's view of a plan: each step's state, number, attributed tool calls and
// frames, the progress and the plan's status.
import type { PlanStep, ToolCallRecord } from '../engine/conversationEvents';
import { framesOfCall } from './frames';
import { argsOf } from './toolCallRecord';

export type StepState = 'pending' | 'in_progress' | 'paused' | 'completed' | 'failed' | 'skipped';

export function stepState(step: Pick<PlanStep, 'state' | 'status'>): StepState {
  if (step.state) return step.state as StepState;
  return step.status === 'done' ? 'completed' : step.status === 'running' ? 'in_progress' : step.status === 'failed' ? 'failed' : 'pending';
}

export interface StepView {
  step: PlanStep;
  state: StepState;
  number: number;
  tools: ToolCallRecord[];
  frames: string[];
}

export function stepViews(steps: readonly PlanStep[], tools: readonly ToolCallRecord[]): StepView[] {
  return steps.map((step, index) => {
    const attributed = tools.filter((call) => {
      const id = argsOf(call).planStepId;
      return typeof id === 'string' && id.trim() === step.id;
    });
    const frames = [...new Set(attributed.flatMap((call) => framesOfCall(call).map((frame) => frame.path)))];
    return { step, state: stepState(step), number: index + 1, tools: attributed, frames };
  });
}

export function planProgress(views: readonly StepView[]) {
  const done = views.filter((view) => view.state === 'completed' || view.state === 'skipped').length;
  return { done, total: views.length, incomplete: done < views.length };
}

export type PlanCardStatus = 'failed' | 'in_progress' | 'paused' | 'completed';

export function planCardStatus(views: readonly StepView[]): PlanCardStatus {
  if (views.some((view) => view.state === 'failed' || view.step.status === 'failed')) return 'failed';
  if (views.some((view) => view.state === 'in_progress')) return 'in_progress';
  return planProgress(views).incomplete ? 'paused' : 'completed';
}

// An upper-case failure code written as a step's note.
export const isFailureCode = (note: string) => /^[A-Z][A-Z0-9_]*$/.test(note);
