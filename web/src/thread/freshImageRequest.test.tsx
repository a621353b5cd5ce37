// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import type { ConversationEvent, ToolCompletedEvent, ToolStartedEvent } from '../engine/conversationEvents';
import { buildTurnState } from '../engine/turnState';

const rejected = vi.hoisted(() => ({ calls: [] as unknown[], fail: false, hold: undefined as Promise<void> | undefined }));
vi.mock('../bridge/commands', async (original) => ({
  ...(await original<typeof import('../bridge/commands')>()),
  rejectImageReuse: async (args: unknown) => {
    rejected.calls.push(args);
    await rejected.hold;
    if (rejected.fail) throw new Error('backend down');
    return { ok: true };
  },
}));

const { installAuthSource } = await import('../bridge/authSource');
const { newConversation } = await import('../stores/conversation');
const { workspaceStore, useWorkspace } = await import('../contracts/workspaceStore');
const { requestFreshImage } = await import('./freshImage');
const { installThreadHandlers } = await import('./threadHandlers');
const { ToolCallGroup } = await import('./ToolCallGroup');

afterEach(() => {
  cleanup();
  rejected.calls.length = 0;
  rejected.fail = false;
  rejected.hold = undefined;
  installAuthSource(null);
});

const events: [ToolStartedEvent, ToolCompletedEvent] = [
  { type: 'tool.started', call: { id: 'g1', name: 'generate_image', displayName: '', arguments: { prompt: 'a fox', reuse: { excludeItemIds: ['old'] } }, startedAt: '2026-01-01T00:00:00.000Z' } },
  { type: 'tool.completed', callId: 'g1', result: { summary: '', details: [], completedAt: '2026-01-01T00:00:01.000Z', output: { ok: true, path: '/g/a.png', source: 'reused', reuse: { itemId: 'it-1' }, clientJobId: 'job-1' } } },
];

function showConversation() {
  installAuthSource({ accessToken: () => 'token', refreshToken: () => undefined, userId: () => 'user-1' } as never);
  workspaceStore().setState({ sessions: [{ ...newConversation('kiv-lite', []), id: 'c1', events }], activeSessionId: 'c1' });
}
const stored = () => (workspaceStore().getState().sessions[0].events[1] as { result: { output: Record<string, unknown> } }).result.output;

describe('fresh image request', () => {
  it('marks the call, rejects the reuse once and sends the arguments excluding the reused item', async () => {
    showConversation();
    const send = vi.fn(async () => {});
    const first = requestFreshImage('g1', send);
    expect(stored().freshRequested).toBe(true);
    await Promise.all([first, requestFreshImage('g1', send)]);
    expect(rejected.calls).toHaveLength(1);
    expect(rejected.calls[0]).toMatchObject({ request: { itemId: 'it-1', clientJobId: 'job-1' } });
    expect(send).toHaveBeenCalledTimes(1);
    const prompt = (send.mock.calls[0] as unknown as [string])[0];
    expect(JSON.parse(prompt.slice(prompt.indexOf('{')))).toEqual({ prompt: 'a fox', reuse: { fresh: true, excludeItemIds: ['it-1', 'old'] } });
  });

  it('removes the mark when the rejection fails', async () => {
    showConversation();
    rejected.fail = true;
    await expect(requestFreshImage('g1', async () => {})).rejects.toThrow('backend down');
    expect(stored().freshRequested).toBe(false);
  });

  it('shows the notice on the call row; a press requests once, and a failure lets it try again', async () => {
    showConversation();
    let release = () => {};
    rejected.hold = new Promise<void>((resolve) => (release = resolve));
    const onRunPrompt = vi.fn(async () => {});
    installThreadHandlers({ onRunPrompt });
    function Row() {
      const events = useWorkspace((state) => state.sessions[0].events);
      return <ToolCallGroup calls={buildTurnState(events as ConversationEvent[]).tools} now={0} turnRunning />;
    }
    const view = render(<Row />).container;
    const notice = () => view.querySelector('.kiv-tool-row .kiv-reuse-notice') as HTMLElement;
    const button = () => notice().querySelector('button') as HTMLButtonElement;
    expect(notice().textContent).toContain('Reused');
    expect(notice().title).toBe('');
    expect(button().textContent).toBe('Generate a new one');

    await act(async () => {
      fireEvent.click(button());
      fireEvent.click(button());
    });
    expect(button().textContent).toBe('Fresh generation requested');
    expect(button().disabled).toBe(true);
    await act(async () => release());
    expect(rejected.calls).toHaveLength(1);
    expect(onRunPrompt).toHaveBeenCalledTimes(1);
    expect(notice().textContent).not.toContain('Could not request');

    // A fresh conversation whose rejection fails: the mark goes and the row says so.
    act(() => showConversation());
    rejected.fail = true;
    rejected.hold = undefined;
    await act(async () => void fireEvent.click(button()));
    expect(notice().textContent).toContain('Could not request fresh generation. Try again.');
    expect(button().textContent).toBe('Generate a new one');
    expect(button().disabled).toBe(false);
    expect(rejected.calls).toHaveLength(2);
  });

  it.each([
    ['the saving and the fit', { creditsSaved: 8, reuse: { itemId: 'it-1', fit: 'close' } }, 'Reused · Saved 8 Credits', 'Match: close'],
    ['neither', {}, 'Reused', ''],
  ])('the row notice with %s', (_name, extra, text, title) => {
    const output = { ok: true, path: '/g/a.png', source: 'reused', reuse: { itemId: 'it-1' }, clientJobId: 'job-1', ...extra };
    const call = buildTurnState([events[0], { ...events[1], result: { ...events[1].result, output } }] as ConversationEvent[]).tools;
    const notice = render(<ToolCallGroup calls={call} now={0} turnRunning />).container.querySelector('.kiv-tool-row .kiv-reuse-notice') as HTMLElement;
    expect(notice.textContent?.startsWith(text)).toBe(true);
    expect(notice.title).toBe(title);
  });
});
