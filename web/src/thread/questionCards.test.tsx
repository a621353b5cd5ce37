// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import type { UserInputRequest } from '../engine/conversationEvents';
import { workspaceStore } from '../contracts/workspaceStore';
import { TurnServices } from '../engine/liveSessions';
import { installTurnPipeline } from '../engine/turnPipeline';
import { fakeEngineAuth } from '../testing/fakeEngineAuth';
import { ApprovalCard } from './ApprovalCard';
import { QuestionCard } from './QuestionCard';
import { finalAnswer, opensFreeText, questionHeading } from './questionRules';

// The approval card saves its countdown through the page's turn services.
beforeEach(() => {
  installTurnPipeline(workspaceStore(), new TurnServices(fakeEngineAuth()));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  workspaceStore().getState().updateSettings({ planAutoApproveSeconds: 0 });
  workspaceStore().setState({ draft: '' });
});

const request = (extra: Partial<UserInputRequest> = {}): UserInputRequest => ({ id: 'q1', title: 'Pick a look', questions: ['Warm', 'Cold'], ...extra });
const key = (init: KeyboardEventInit, target: EventTarget = document.body) =>
  act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));

describe('question rules', () => {
  it.each([
    ['Pick a look', undefined, [], 'Pick a look'],
    ['Kiv needs more information…', undefined, [{ label: 'Only one' }], 'Only one'],
    ['kiv needs input!', undefined, [{ label: 'a' }, { label: 'b' }], null],
    ['  ', undefined, [], null],
    ['Kiv needs input', { id: 'i1', question: 'Which layer?' }, [], 'Which layer?'],
    ['Kiv needs input, quickly', undefined, [], 'Kiv needs input, quickly'],
  ])('heading of %j with item %j and options %j', (title, item, options, expected) => {
    expect(questionHeading(title, item, options)).toBe(expected);
  });

  it.each([
    ['修改一下', true],
    ['其它方案', true],
    ['Please specify', true],
    ['CUSTOM size', true],
    ['Revision', true],
    ['Others', false],
    ['Specifying', false],
    ['Keep it', false],
  ])('option %j opens the text box: %s', (label, expected) => {
    expect(opensFreeText(label)).toBe(expected);
  });

  it('answers several items with one id line each', () => {
    expect(finalAnswer([{ id: 'look' }], ['Warm'])).toBe('Warm');
    expect(finalAnswer([{ id: 'look' }, { id: 'name' }], ['Warm', 'Sunset'])).toBe('look: Warm\nname: Sunset');
  });
});

describe('question card', () => {
  it('answers item 1 with "B", opens item 2 text box and sends both lines with Ctrl+Enter', async () => {
    const onAnswer = vi.fn(async () => {});
    const items = [
      { id: 'look', question: 'Which look?', options: [{ label: 'Warm' }, { label: 'Cold' }] },
      { id: 'name', question: 'Which name?' },
    ];
    const view = render(<QuestionCard request={request({ questionItems: items })} sessionId="s" onAnswer={onAnswer} />).container;
    expect(view.querySelector('.kiv-question-title')?.textContent).toBe('Which look?');
    key({ key: 'b' });
    expect(view.querySelector('.kiv-question-title')?.textContent).toBe('Which name?');
    expect(view.textContent).toContain('2/2');
    const box = view.querySelector('textarea') as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: 'Sunset' } });
    await act(async () => void box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true })));
    expect(onAnswer).toHaveBeenCalledWith('q1', 'look: Cold\nname: Sunset');
  });

  it('opens the text box for a "specify" option; Escape leaves it, a second Escape skips', async () => {
    const onAnswer = vi.fn(async () => {});
    const view = render(<QuestionCard request={request({ questions: ['Warm', 'Let me specify'] })} sessionId="s" onAnswer={onAnswer} />).container;
    fireEvent.click(view.querySelector('[data-kiv-option="B"]') as Element);
    expect(view.querySelector('textarea')).not.toBeNull();
    expect(onAnswer).not.toHaveBeenCalled();
    key({ key: 'Escape' }, view.querySelector('textarea') as Element);
    expect(view.querySelector('textarea')).toBeNull();
    expect(onAnswer).not.toHaveBeenCalled();
    await act(async () => void document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(onAnswer).toHaveBeenCalledWith('q1', 'Skipped');
  });

  it('keeps one key listener per card across renders, and takes no keys while its answer is sending', async () => {
    const added = vi.spyOn(document, 'addEventListener');
    const removed = vi.spyOn(document, 'removeEventListener');
    const keyListeners = (spy: typeof added) => spy.mock.calls.filter(([type]) => type === 'keydown').length;
    let finish = () => {};
    const onAnswer = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const items = [
      { id: 'look', question: 'Which look?', options: [{ label: 'Warm' }, { label: 'Cold' }] },
      { id: 'name', question: 'Which name?' },
    ];
    const view = render(<QuestionCard request={request({ questionItems: items })} sessionId="s" onAnswer={onAnswer} />);
    key({ key: 'a' });
    const box = view.container.querySelector('textarea') as HTMLTextAreaElement;
    for (const typed of ['S', 'Su', 'Sun']) fireEvent.change(box, { target: { value: typed } });
    key({ key: 'Enter', ctrlKey: true }, box);
    expect(onAnswer).toHaveBeenCalledTimes(1);
    key({ key: 'Escape' });
    expect(onAnswer).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    expect(keyListeners(added)).toBe(1);
    expect(keyListeners(removed)).toBe(0);
    view.unmount();
    expect(keyListeners(removed)).toBe(1);
  });

  it('hands options to the suggestion handler when not answerable, and shows a failed answer', async () => {
    const onSuggestion = vi.fn();
    const idle = render(<QuestionCard request={request()} sessionId="s" onSuggestion={onSuggestion} />).container;
    fireEvent.click(idle.querySelector('[data-kiv-option="A"]') as Element);
    expect(onSuggestion).toHaveBeenCalledWith('Warm');
    cleanup();
    const failing = render(<QuestionCard request={request()} sessionId="s" onAnswer={async () => Promise.reject(new Error('no'))} />).container;
    await act(async () => void fireEvent.click(failing.querySelector('[data-kiv-option="A"]') as Element));
    expect(failing.querySelector('[role="alert"]')?.textContent).toBe('The answer could not be sent. Please try again.');
    expect((failing.querySelector('[data-kiv-option="A"]') as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('plan approval card', () => {
  const plan = { title: 'Title card', steps: [{ id: 's1', step: 'Build the comp', title: 'Build' }] };

  it('approves when the countdown ends', async () => {
    vi.useFakeTimers();
    workspaceStore().getState().updateSettings({ planAutoApproveSeconds: 3 });
    const onAnswer = vi.fn(async () => {});
    const view = render(<ApprovalCard plan={plan} requestId="plan-approval-1" onAnswer={onAnswer} />).container;
    expect(view.textContent).toContain('Starting in 3 seconds');
    for (let second = 0; second < 3; second += 1) await act(async () => void vi.advanceTimersByTime(1000));
    expect(onAnswer).toHaveBeenCalledTimes(1);
    expect(onAnswer).toHaveBeenCalledWith('plan-approval-1', 'Approve plan');
  });

  it('a pointer move pauses the countdown for good', async () => {
    vi.useFakeTimers();
    workspaceStore().getState().updateSettings({ planAutoApproveSeconds: 3 });
    const onAnswer = vi.fn(async () => {});
    const view = render(<ApprovalCard plan={plan} requestId="plan-approval-1" onAnswer={onAnswer} />).container;
    await act(async () => void vi.advanceTimersByTime(1000));
    act(() => void document.dispatchEvent(new Event('pointermove')));
    await act(async () => void vi.advanceTimersByTime(10000));
    expect(view.textContent).toContain('Auto-approval paused');
    expect(onAnswer).not.toHaveBeenCalled();
  });

  it('Ctrl+Enter approves, except over a non-blank draft in the composer dock', async () => {
    const onAnswer = vi.fn(async () => {});
    render(<ApprovalCard plan={plan} requestId="p" onAnswer={onAnswer} />);
    const dock = document.createElement('div');
    dock.className = 'kiv-composer-area';
    const field = document.createElement('textarea');
    field.value = 'make it blue';
    dock.appendChild(field);
    document.body.appendChild(dock);
    key({ key: 'Enter', ctrlKey: true }, field);
    expect(onAnswer).not.toHaveBeenCalled();
    field.value = ' ';
    await act(async () => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', metaKey: true, bubbles: true })));
    expect(onAnswer).toHaveBeenCalledWith('p', 'Approve plan');
    dock.remove();
  });
});
