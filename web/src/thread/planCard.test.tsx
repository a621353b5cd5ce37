// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import type { PlanStep, PlanUpdatedEvent } from '../engine/conversationEvents';
import { workspaceStore } from '../contracts/workspaceStore';
import { toolCall } from '../testing/toolCalls';
import { DOCKED_FADE_MS, DOCKED_GONE_MS, PlanCard } from './PlanCard';
import { planCardStatus, planProgress, stepState, stepViews } from './planCard';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  workspaceStore().getState().updateSettings({ developerMode: false });
});

const step = (id: string, extra: Partial<PlanStep> = {}): PlanStep => ({ id, label: `Step ${id}`, status: 'todo', state: undefined as never, kind: 'edit', ...extra });
const plan = (steps: PlanStep[]): PlanUpdatedEvent => ({ type: 'plan.updated', planId: 'p1', title: 'Titles', steps });

describe('plan card rules', () => {
  it.each([
    [{ status: 'done' }, 'completed'],
    [{ status: 'running' }, 'in_progress'],
    [{ status: 'failed' }, 'failed'],
    [{ status: 'todo' }, 'pending'],
    [{ status: 'done', state: 'skipped' }, 'skipped'],
  ] as const)('step %j is %s', (value, state) => {
    expect(stepState(value as never)).toBe(state);
  });

  it('attributes calls by trimmed step id and counts their frames once', () => {
    const calls = [
      toolCall('snapshot_frame', { planStepId: ' s1 ' }, { result: { summary: '', details: [], output: { pngPath: '/f/a.png' }, completedAt: '' } }),
      toolCall('view_image', { planStepId: 's1', path: '/f/a.png' }, { result: { summary: '', details: [], output: {}, completedAt: '' } }),
      toolCall('set_property', { planStepId: 's2' }),
    ];
    const views = stepViews([step('s1'), step('s2'), step('s3')], calls);
    expect(views.map((view) => [view.number, view.tools.length, view.frames])).toEqual([[1, 2, ['/f/a.png']], [2, 1, []], [3, 0, []]]);
  });

  it.each([
    [[step('a', { state: 'completed' }), step('b', { state: 'failed' })], 'failed'],
    [[step('a', { state: 'completed' }), step('b', { state: 'in_progress' })], 'in_progress'],
    [[step('a', { state: 'completed' }), step('b', { state: 'pending' })], 'paused'],
    [[step('a', { state: 'completed' }), step('b', { state: 'skipped' })], 'completed'],
  ])('plan %# is %s', (steps, status) => {
    const views = stepViews(steps, []);
    expect(planCardStatus(views)).toBe(status);
    expect(planProgress(views).done).toBe(steps.filter((item) => item.state === 'completed' || item.state === 'skipped').length);
  });
});

describe('plan card', () => {
  it('shows a failure code note as its short text, and the code in developer mode', () => {
    const steps = [step('s1', { state: 'failed', note: 'CEP_PANEL_NOT_CONNECTED' }), step('s2')];
    const view = render(<PlanCard plan={plan(steps)} tools={[]} variant="thread" now={0} />).container;
    expect(view.querySelector('.kiv-plan-head')?.textContent).toContain('0/2');
    expect(view.querySelector('.kiv-plan-step-text')?.textContent).toBe('Step s1 · Check the After Effects connection.');
    act(() => workspaceStore().getState().updateSettings({ developerMode: true }));
    expect(view.querySelector('.kiv-plan-step-text')?.textContent).toBe('Step s1 · CEP_PANEL_NOT_CONNECTED');
  });

  it('a docked plan whose last step completes folds, fades after 4 s and reports it has gone', () => {
    vi.useFakeTimers();
    const onFaded = vi.fn();
    const view = render(<PlanCard plan={plan([step('s1', { state: 'in_progress' })])} tools={[]} variant="docked" now={0} onFaded={onFaded} />);
    fireEvent.click(view.container.querySelector('.kiv-plan-head') as Element);
    expect(view.container.querySelector('.kiv-plan-steps')).not.toBeNull();
    view.rerender(<PlanCard plan={plan([step('s1', { state: 'completed' })])} tools={[]} variant="docked" now={0} onFaded={onFaded} />);
    expect(view.container.querySelector('.kiv-plan-steps')).toBeNull();
    act(() => void vi.advanceTimersByTime(DOCKED_FADE_MS));
    expect(view.container.querySelector('.kiv-plan-card')?.getAttribute('data-kiv-faded')).toBe('true');
    expect(onFaded).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(DOCKED_GONE_MS - DOCKED_FADE_MS));
    expect(onFaded).toHaveBeenCalledTimes(1);
  });
});
