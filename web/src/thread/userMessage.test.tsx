// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { storyboardMessage, userMessagePieces } from './userMessageChips';
import { AssistantAnswer } from './AssistantMessage';
import { UserMessage } from './UserMessage';
import { ReasoningTrace } from './ReasoningTrace';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('user message pieces', () => {
  const comp = { displayText: '@[Comp](Main)', label: 'Main', ok: true, ids: { comp: { id: 1 } }, ref: { id: 'comp:Main:1' } };
  const layer = { displayText: '@[Comp](Main)/[Layer](Title)', label: 'Title', ok: true, ids: { comp: { id: 1 } }, ref: { id: 'layer:x' } };

  it('prefers sent references (longest first), then skills and written references', () => {
    const pieces = userMessagePieces('Fix @[Comp](Main)/[Layer](Title) with /[Skill](kiv\\)dock) in @[Comp](Other) at /tmp/a.png', [], [comp, layer]);
    expect(pieces).toEqual([
      { kind: 'text', text: 'Fix ' },
      { kind: 'sentReference', reference: layer },
      { kind: 'text', text: ' with ' },
      { kind: 'skill', name: 'kiv)dock' },
      { kind: 'text', text: ' in ' },
      { kind: 'reference', compName: 'Other' },
      { kind: 'text', text: ' at ' },
      { kind: 'path', path: '/tmp/a.png' },
      { kind: 'sentReference', reference: comp },
    ]);
  });

  it('leaves out implicit and unmatched live references, and turns mentioned videos into paths', () => {
    const implicit = { ...comp, implicit: true };
    const live = { displayText: '@[Comp](Live)', ref: { id: 'live:comp:3' } };
    const video = { type: 'video/mp4', localPath: '/v/clip one.mp4', mentionedInPrompt: true };
    expect(userMessagePieces('see /v/clip one.mp4', [video], [implicit, live])).toEqual([
      { kind: 'text', text: 'see ' },
      { kind: 'path', path: '/v/clip one.mp4' },
    ]);
  });

  it.each([
    ['Confirm storyboard', { kind: 'confirmation' }],
    ['Confirm storyboard\nbuild-plan: {"a":1}', { kind: 'confirmation' }],
    ['Confirm storyboard please', null],
    ['Revise storyboard: make it blue. Do not build.\nbuild-plan: x', { kind: 'revision', feedback: 'make it blue' }],
  ])('%j is a storyboard message %j', (text, expected) => {
    expect(storyboardMessage(text)).toEqual(expected);
  });

  it('shows a bubble with the steer mark and attachment rows', () => {
    const view = render(
      <UserMessage
        sessionId="s1"
        message={{
          text: 'Use this',
          steer: true,
          attachments: [
            { id: 'a', name: 'notes.txt', type: 'text/plain', size: 2048, uploadStatus: 'available', serverAttachmentId: 'srv' },
            { id: 'b', name: 'inline.txt', type: 'text/plain', source: 'message' },
          ],
        }}
      />,
    ).container;
    expect(view.querySelector('.kiv-user-steer')?.textContent).toBe('Steer');
    const rows = view.querySelectorAll('.kiv-attachment-row');
    expect(rows).toHaveLength(1);
    expect(rows[0].textContent).toContain('text/plain · 2.0 KB · Uploaded');
  });
});

describe('streaming answer', () => {
  const frames = () => {
    let now = 0;
    const callbacks: FrameRequestCallback[] = [];
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => callbacks.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    return (ms: number) =>
      act(() => {
        now += ms;
        const due = callbacks.splice(0);
        for (const callback of due) callback(now);
      });
  };

  it('reveals a streamed message over time and never shrinks', () => {
    const tick = frames();
    const text = 'x'.repeat(400);
    const view = render(<AssistantAnswer text={text} streaming />).container;
    const visible = () => Number(view.querySelector('[data-kiv-visible]')?.getAttribute('data-kiv-visible'));
    expect(visible()).toBe(0);
    tick(400);
    expect(visible()).toBe(200);
    tick(400);
    expect(visible()).toBe(400);
    vi.unstubAllGlobals();
  });

  it('shows a message that was finished when first shown at once', () => {
    const view = render(<AssistantAnswer text="done text" streaming={false} />).container;
    expect(view.querySelector('[data-kiv-visible]')?.getAttribute('data-kiv-visible')).toBe('9');
    expect(view.querySelector('.kiv-prose-streaming')).toBeNull();
  });
});

describe('reasoning trace', () => {
  const trace = (text: string, streaming: boolean) =>
    render(<ReasoningTrace trace={{ text, streaming, startedAt: '2026-01-01T00:00:00Z', completedAt: streaming ? undefined : '2026-01-01T00:00:12Z' }} now={Date.parse('2026-01-01T00:00:05Z')} />).container;

  it.each([
    [280, false],
    [281, true],
  ])('a streaming trace of %s characters fades: %s', (length, fades) => {
    const view = trace('x'.repeat(length), true);
    expect(view.querySelector('.kiv-reasoning-body')?.classList.contains('kiv-reasoning-fade')).toBe(fades);
    expect(view.querySelector('.kiv-reasoning-header')?.textContent).toContain('Thinking…5.0s');
  });

  it('closes when finished, labelled with its duration, and opens empty text as a note', () => {
    const view = trace('  ', false);
    expect(view.querySelector('.kiv-reasoning-body')).toBeNull();
    expect(view.querySelector('.kiv-reasoning-header')?.textContent).toContain('Thought for 12s');
    fireEvent.click(view.querySelector('.kiv-reasoning-header') as Element);
    expect(view.querySelector('.kiv-reasoning-body')?.textContent).toBe('No reasoning text was shared.');
  });
});
