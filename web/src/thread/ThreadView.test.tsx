// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import type { ConversationEvent } from '../engine/conversationEvents';
import { ThreadView } from './ThreadView';

afterEach(cleanup);

const at = (second: number) => `2026-01-01T10:00:${String(second).padStart(2, '0')}.000Z`;
const user = (text: string, second = 0): ConversationEvent => ({ type: 'conversation.message', role: 'user', text, createdAt: at(second) });

describe('thread view', () => {
  it('draws a finished turn with its answer, credits, result line and follow-ups', () => {
    const onFollowUp = vi.fn();
    const events: ConversationEvent[] = [
      user('Make the title red'),
      { type: 'tool.started', call: { id: 'r1', name: 'Read', displayName: '', arguments: { file_path: '/p/a.md' }, startedAt: at(1) } },
      { type: 'tool.completed', callId: 'r1', result: { summary: '', details: [], completedAt: at(2) } },
      { type: 'conversation.message', role: 'assistant', text: 'Done. See `/p/out.png`.', createdAt: at(3) },
      { type: 'usage.reported', usage: { scope: 'turn', responseId: 'r', credits: 1234, chargedCredits: 1234 } },
      {
        type: 'task.completed',
        result: { title: 'Done', summary: '', affectedItems: [], stats: [], followUps: ['Undo that'], kind: 'turn', terminalStatus: 'completed', canContinue: false, taskStatus: 'complete', completedAt: at(9) },
      },
    ];
    const view = render(<ThreadView events={events} sessionId="s1" onFollowUp={onFollowUp} />).container;
    expect(view.querySelector('.kiv-user-text')?.textContent).toBe('Make the title red');
    expect(view.querySelector('.kiv-tool-group-title')?.textContent).toBe('Read 1 file');
    expect(view.querySelector('.kiv-assistant-final .kiv-path-chip')?.getAttribute('data-kiv-path')).toBe('/p/out.png');
    expect(view.querySelector('.kiv-answer-credits')?.textContent).toContain('−1,234 Credits');
    expect(view.querySelector('.kiv-answer-duration')?.textContent).toContain('9.0s');
    expect(view.querySelector('.kiv-answer-completed')).not.toBeNull();
    expect(view.querySelector('.kiv-result-line')?.textContent).toBe('Complete');
    expect(view.querySelector('.kiv-status-line')).toBeNull();
    fireEvent.click(view.querySelector('.kiv-follow-ups button') as Element);
    expect(onFollowUp).toHaveBeenCalledWith('Undo that');
  });

  it('offers the failure actions in order and hands the label and prompt to the handler', () => {
    const onRecovery = vi.fn();
    const events: ConversationEvent[] = [
      user('Fix it'),
      { type: 'task.failed', error: { title: 'Turn failed', message: 'x', code: 'CEP_PANEL_NOT_CONNECTED', recoveryActions: [], details: [], kind: 'failed', completedAt: at(4) } },
    ];
    const view = render(<ThreadView events={events} sessionId="s1" onRecovery={onRecovery} />).container;
    const buttons = [...view.querySelectorAll('.kiv-failure-actions [data-kiv-action]')];
    expect(buttons.map((button) => button.textContent)).toEqual(['Check AE connection', 'Open settings', 'Retry']);
    fireEvent.click(buttons[2]);
    expect(onRecovery).toHaveBeenCalledWith('Retry', 'Fix it');
  });

  it('disables prompt actions of a cancelled turn without a prompt', () => {
    const events: ConversationEvent[] = [
      { type: 'turn.notification', runId: 'r', createdAt: at(0) },
      { type: 'tool.started', call: { id: 'a', name: 'set_property', displayName: '', arguments: {}, startedAt: at(1) } },
      { type: 'task.failed', error: { title: 'Stopped', message: '', recoveryActions: [], details: [], kind: 'cancelled', completedAt: at(4) } },
    ];
    const view = render(<ThreadView events={events} sessionId="s1" onRecovery={() => {}} />).container;
    const action = view.querySelector('[data-kiv-action]');
    expect(action?.textContent).toBe('Continue from current state');
    expect(action?.hasAttribute('disabled')).toBe(true);
    expect(action?.getAttribute('title')).toBe('No original prompt was recorded for this turn');
  });

  it('replaces a thread it cannot draw and draws it again on reload', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const broken = [user('hi'), { type: 'conversation.message', role: 'assistant', text: { not: 'text' }, createdAt: at(1) }] as unknown as ConversationEvent[];
    const view = render(<ThreadView events={broken} sessionId="s1" />);
    expect(view.container.querySelector('.kiv-thread-error')?.textContent).toContain('This thread could not be displayed.');
    view.rerender(<ThreadView events={[user('fine')]} sessionId="s1" />);
    fireEvent.click(view.container.querySelector('.kiv-thread-error button') as Element);
    expect(view.container.querySelector('.kiv-user-text')?.textContent).toBe('fine');
    vi.restoreAllMocks();
  });
});

describe('streamed answer', () => {
  it('keeps revealing when the stream ends and shows the footer only once all of it shows', () => {
    let now = 0;
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const tick = (ms: number) =>
      act(() => {
        now += ms;
        for (const callback of frames.splice(0)) callback(now);
      });
    const text = 'word '.repeat(80);
    const streaming: ConversationEvent[] = [user('go'), { type: 'conversation.message.delta', role: 'assistant', delta: text, messageId: 'm1', createdAt: at(1) }];
    const finished: ConversationEvent[] = [
      ...streaming,
      { type: 'conversation.message', role: 'assistant', text, messageId: 'm1', createdAt: at(2) },
      { type: 'task.completed', result: { title: 'Done', summary: '', affectedItems: [], stats: [], followUps: [], kind: 'turn', terminalStatus: 'completed', canContinue: false, completedAt: at(3) } },
    ];
    const view = render(<ThreadView events={streaming} sessionId="s1" />);
    const visible = () => Number(view.container.querySelector('[data-kiv-visible]')?.getAttribute('data-kiv-visible'));
    tick(200);
    const before = visible();
    expect(before).toBeGreaterThan(0);
    expect(before).toBeLessThan(text.length);
    view.rerender(<ThreadView events={finished} sessionId="s1" />);
    expect(visible()).toBe(before);
    expect(view.container.querySelector('.kiv-answer-footer')).toBeNull();
    tick(1000);
    expect(visible()).toBe(text.length);
    expect(view.container.querySelector('.kiv-answer-footer')).not.toBeNull();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
});
