// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import type { ConversationEvent } from '../engine/conversationEvents';
import { revealSubagent } from './revealSubagent';
import { ThreadView } from './ThreadView';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const at = (minute: number, second: number) => `2026-01-01T10:${String(minute % 60).padStart(2, '0')}:${String(second).padStart(2, '0')}.000Z`;

// A hundred turns of a request and its answer; turn 50 also starts a collaborator.
function conversation(): ConversationEvent[] {
  const events: ConversationEvent[] = [];
  for (let turn = 0; turn < 100; turn += 1) {
    events.push({ type: 'conversation.message', role: 'user', text: `Request ${turn}`, createdAt: at(turn, 0) });
    if (turn === 50) {
      events.push({
        type: 'subagent.started',
        subagent: { id: 'ag1', agentType: 'reader', task: 'Read the project', startedAt: at(turn, 1), status: 'running', estimatedCostUsd: null, steps: [], displayName: 'Nova' },
      } as unknown as ConversationEvent);
    }
    events.push({ type: 'conversation.message', role: 'assistant', text: `Answer ${turn}`, createdAt: at(turn, 2) });
  }
  return events;
}

// A scroll area showing 600 px; jsdom lays nothing out, so the thread's place in it follows
// the scroll position as a browser's would, and every turn keeps its estimated height.
function scrollArea() {
  const area = document.createElement('div');
  area.style.overflowY = 'auto';
  Object.defineProperty(area, 'clientHeight', { get: () => 600 });
  document.body.appendChild(area);
  const rect = HTMLElement.prototype.getBoundingClientRect;
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('kiv-thread') ? ({ top: -area.scrollTop } as DOMRect) : rect.call(this);
  });
  return area;
}

const drawnRequests = (root: HTMLElement) => [...root.querySelectorAll('.kiv-turn .kiv-user-text')].map((node) => node.textContent);

describe('a long thread in its scroll area', () => {
  it('draws the turns near the view and the last one, and keeps the others findable in hidden slots', () => {
    const area = scrollArea();
    render(<ThreadView events={conversation()} sessionId="s1" />, { container: area });

    // Opened at its end: the last visible height and one more above it.
    expect(drawnRequests(area)).toEqual(['Request 95', 'Request 96', 'Request 97', 'Request 98', 'Request 99']);
    const stubs = [...area.querySelectorAll<HTMLElement>('.kiv-turn-stub')];
    expect(stubs).toHaveLength(95);
    expect(stubs[3].getAttribute('hidden')).toBe('until-found');
    expect(stubs[3].textContent).toBe('Request 3\nAnswer 3');
    expect(stubs[3].style.height).toBe('240px');

    // Scrolled to the top: the first turns, and still the last.
    act(() => {
      area.scrollTop = 0;
      area.dispatchEvent(new Event('scroll'));
    });
    expect(drawnRequests(area)).toEqual(['Request 0', 'Request 1', 'Request 2', 'Request 3', 'Request 4', 'Request 99']);

    // The browser's find reached a hidden turn: it is drawn.
    act(() => {
      area.querySelector('[data-kiv-slot="40"]')?.dispatchEvent(new Event('beforematch', { bubbles: true }));
    });
    expect(drawnRequests(area)).toContain('Request 40');
    expect(area.querySelector('[data-kiv-slot="40"]')?.hasAttribute('hidden')).toBe(false);
  });

  it("draws a collaborator's turn before revealing its place", () => {
    // jsdom has no CSS namespace; the ids here need no escaping.
    vi.stubGlobal('CSS', { escape: (value: string) => value });
    const area = scrollArea();
    render(<ThreadView events={conversation()} sessionId="s1" />, { container: area });
    expect(area.querySelector('[data-kiv-origin="ag1"]')).toBeNull();
    let revealed = false;
    act(() => {
      revealed = revealSubagent({ id: 'ag1', status: 'running' });
    });
    expect(revealed).toBe(true);
    const origin = area.querySelector('[data-kiv-origin="ag1"]');
    expect(origin?.getAttribute('data-kiv-highlight')).toBe('true');
    expect(origin?.closest('[data-kiv-slot]')?.getAttribute('data-kiv-slot')).toBe('50');
    expect(revealSubagent({ id: 'nobody', status: 'running' })).toBe(false);
  });

  it("keeps a drawn turn's text for its hidden slot, read when the turn leaves the view and not at its resizes", () => {
    // Size watchers the test drives: every watched element reports a new height at once.
    const watchers: { callback: ResizeObserverCallback; targets: Set<Element> }[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        private readonly watcher: { callback: ResizeObserverCallback; targets: Set<Element> };
        constructor(callback: ResizeObserverCallback) {
          this.watcher = { callback, targets: new Set() };
          watchers.push(this.watcher);
        }
        observe(target: Element) {
          this.watcher.targets.add(target);
        }
        unobserve(target: Element) {
          this.watcher.targets.delete(target);
        }
        disconnect() {
          this.watcher.targets.clear();
        }
      },
    );
    const resizeAll = (height: number) =>
      act(() => {
        for (const { callback, targets } of watchers) {
          const entries = [...targets].map((target) => ({ target, borderBoxSize: [{ blockSize: height }] }) as unknown as ResizeObserverEntry);
          if (entries.length) callback(entries, {} as ResizeObserver);
        }
      });
    const textGetter = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent')!;
    const slotReads: string[] = [];
    vi.spyOn(Node.prototype, 'textContent', 'get').mockImplementation(function (this: Node) {
      if (this instanceof HTMLElement && this.dataset.kivSlot !== undefined) slotReads.push(this.dataset.kivSlot);
      return textGetter.get!.call(this);
    });

    const area = scrollArea();
    render(<ThreadView events={conversation()} sessionId="s1" />, { container: area });
    expect(drawnRequests(area)).toEqual(['Request 95', 'Request 96', 'Request 97', 'Request 98', 'Request 99']);
    for (const height of [240, 250, 260]) resizeAll(height);
    expect(slotReads).toEqual([]);

    act(() => {
      area.scrollTop = 0;
      area.dispatchEvent(new Event('scroll'));
    });
    expect(drawnRequests(area)).toContain('Request 0');
    // The turns that left the view were read once each; their hidden slots hold what they showed.
    expect(new Set(slotReads)).toEqual(new Set(['95', '96', '97', '98']));
    const left = area.querySelector<HTMLElement>('[data-kiv-slot="96"]')!;
    expect(left.getAttribute('hidden')).toBe('until-found');
    expect(textGetter.get!.call(left)).toContain('Answer 96');
    expect(textGetter.get!.call(left)).not.toBe('Request 96\nAnswer 96');
  });
});
