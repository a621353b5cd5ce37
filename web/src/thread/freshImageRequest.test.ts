import { afterEach, describe, expect, it, vi } from 'vitest';

const rejected = vi.hoisted(() => ({ calls: [] as unknown[], fail: false }));
vi.mock('../bridge/commands', async (original) => ({
  ...(await original<typeof import('../bridge/commands')>()),
  rejectImageReuse: async (args: unknown) => {
    rejected.calls.push(args);
    if (rejected.fail) throw new Error('backend down');
    return { ok: true };
  },
}));

const { installAuthSource } = await import('../stores/authSource');
const { newConversation } = await import('../stores/conversation');
const { workspaceStore } = await import('../stores/workspaceStore');
const { requestFreshImage } = await import('./freshImage');

afterEach(() => {
  rejected.calls.length = 0;
  rejected.fail = false;
  installAuthSource(null);
});

const events = [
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
});
