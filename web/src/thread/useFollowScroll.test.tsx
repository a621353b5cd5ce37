// @vitest-environment jsdom
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { workspaceHooks } from '../contracts/workspaceHooks';
import { FOLLOW_DELAY_MS, useFollowScroll } from './useFollowScroll';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// A scroll area 1,000 px high showing 400 px, with no composer clearance set (48 px allowance).
function area(height = 1000) {
  const element = document.createElement('div');
  let scrollHeight = height;
  Object.defineProperty(element, 'scrollHeight', { get: () => scrollHeight });
  Object.defineProperty(element, 'clientHeight', { get: () => 400 });
  document.body.appendChild(element);
  return { element, grow: (by: number) => (scrollHeight += by) };
}

function Probe({ element, content, session }: { element: HTMLElement; content: string; session: string }) {
  const { showNewMessages, resume } = useFollowScroll(element, content, session);
  const [, redraw] = useState(0);
  return (
    <button type="button" data-shown={showNewMessages} onClick={() => (resume(), redraw((n) => n + 1))}>
      new
    </button>
  );
}

describe('follow mode', () => {
  it('follows new content to the effective bottom, stops on a wheel, offers new messages and resumes', () => {
    vi.useFakeTimers();
    const { element, grow } = area();
    const view = render(<Probe element={element} content="1" session="s" />);
    act(() => vi.advanceTimersByTime(FOLLOW_DELAY_MS));
    expect(element.scrollTop).toBe(1000 - 400 - 48);

    element.dispatchEvent(new Event('wheel'));
    grow(500);
    view.rerender(<Probe element={element} content="2" session="s" />);
    act(() => vi.advanceTimersByTime(FOLLOW_DELAY_MS));
    expect(element.scrollTop).toBe(552);
    const button = view.container.querySelector('button') as HTMLButtonElement;
    expect(button.dataset.shown).toBe('true');

    act(() => button.click());
    expect(element.scrollTop).toBe(1500 - 400 - 48);
    expect(button.dataset.shown).toBe('false');
  });

  it('resumes following when scrolled back near the bottom and resets on another session', () => {
    vi.useFakeTimers();
    const { element, grow } = area();
    const view = render(<Probe element={element} content="1" session="s" />);
    act(() => vi.advanceTimersByTime(FOLLOW_DELAY_MS));
    element.dispatchEvent(new Event('wheel'));
    grow(500);
    view.rerender(<Probe element={element} content="2" session="s" />);
    expect(view.container.querySelector('button')?.dataset.shown).toBe('true');

    act(() => {
      element.scrollTop = 1500 - 400 - 48 - 70;
      element.dispatchEvent(new Event('scroll'));
    });
    expect(view.container.querySelector('button')?.dataset.shown).toBe('false');
    grow(300);
    view.rerender(<Probe element={element} content="3" session="s" />);
    act(() => vi.advanceTimersByTime(FOLLOW_DELAY_MS));
    expect(element.scrollTop).toBe(1800 - 400 - 48);

    element.dispatchEvent(new Event('wheel'));
    view.rerender(<Probe element={element} content="3" session="other" />);
    grow(100);
    view.rerender(<Probe element={element} content="4" session="other" />);
    act(() => vi.advanceTimersByTime(FOLLOW_DELAY_MS));
    expect(element.scrollTop).toBe(1900 - 400 - 48);
  });

  it('stops following when the workspace asks, as a wheel does', () => {
    vi.useFakeTimers();
    const { element, grow } = area();
    const view = render(<Probe element={element} content="1" session="s" />);
    act(() => vi.advanceTimersByTime(FOLLOW_DELAY_MS));
    workspaceHooks().stopFollowingNewest();
    grow(500);
    view.rerender(<Probe element={element} content="2" session="s" />);
    act(() => vi.advanceTimersByTime(FOLLOW_DELAY_MS));
    expect(element.scrollTop).toBe(552);
    expect(view.container.querySelector('button')?.dataset.shown).toBe('true');
  });
});
