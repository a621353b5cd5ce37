import { afterEach, describe, expect, it, vi } from 'vitest';
import { createWorkspaceStore } from '../contracts/workspaceStore';
import type { QuickAnnouncement } from './quickSessionRefresh';
import { QuickWindowSessions } from './quickWindowSessions';

function quickWindow(emit: (announcement: QuickAnnouncement) => Promise<void>) {
  const store = createWorkspaceStore({ writesSettings: false });
  const env = { account: 'user-1', generation: 1 };
  const run = vi.fn(async () => {});
  const deferred: (() => void)[] = [];
  const sessions = new QuickWindowSessions({
    store,
    accountKey: () => env.account,
    generation: () => env.generation,
    emit,
    run,
    isSavedAsListed: () => true,
    defer: (step) => deferred.push(step),
  });
  return { store, env, run, deferred, sessions };
}

afterEach(() => vi.restoreAllMocks());

describe('QuickWindowSessions', () => {
  it('starts nothing for a blank prompt or while a task runs', () => {
    const { store, sessions } = quickWindow(async () => {});
    expect(sessions.startQuickKivTask('   ', 'kiv-lite')).toBeUndefined();
    store.setState({ isRunning: true });
    expect(sessions.startQuickKivTask('Make it red', 'kiv-lite')).toBeUndefined();
  });

  it('starts a conversation with a temporary title and announces it once after its saves', async () => {
    const sent: QuickAnnouncement[] = [];
    const { store, sessions, run, deferred } = quickWindow(async (announcement) => void sent.push(announcement));
    const id = sessions.startQuickKivTask('  Add a glow to layer 3 now ', 'not-a-model')!;
    const created = store.getState().sessions[0];
    expect(created).toMatchObject({ id, title: 'Add a glow…', titleSource: 'temporary', modelId: store.getState().defaultModelId });
    expect(store.getState()).toMatchObject({ activeSessionId: id, draft: 'Add a glow to layer 3 now' });
    sessions.onSaved(created);
    sessions.onSaved(created);
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    deferred.shift()!();
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    expect(run).toHaveBeenCalledWith('Add a glow to layer 3 now', id);
    expect(sent).toEqual([
      { sessionId: id, accountId: 'user-1' },
      { sessionId: id, accountId: 'user-1', completed: true, persisted: true },
    ]);
    expect(sessions.hasEnded(id)).toBe(true);
  });

  it('tries an announcement twice, then logs it', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const emit = vi.fn(async () => Promise.reject(new Error('bus closed')));
    const { sessions } = quickWindow(emit);
    expect(await sessions.announce({ sessionId: 'q', accountId: 'user-1' })).toBe(false);
    expect(emit).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledOnce();
  });

  it('drops an announcement of another account or after a new hydration', async () => {
    const emit = vi.fn(async () => Promise.reject(new Error('first try fails')));
    const { sessions, env } = quickWindow(emit);
    expect(await sessions.announce({ sessionId: 'q', accountId: 'user-2' })).toBe(false);
    expect(emit).not.toHaveBeenCalled();
    emit.mockImplementationOnce(async () => {
      env.generation += 1;
      throw new Error('first try fails');
    });
    expect(await sessions.announce({ sessionId: 'q', accountId: 'user-1' })).toBe(false);
    expect(emit).toHaveBeenCalledOnce();
  });

  it('ignores saves of conversations it did not create', async () => {
    const emit = vi.fn(async () => {});
    const { store, sessions } = quickWindow(emit);
    sessions.onSaved(store.getState().sessions[0]);
    await Promise.resolve();
    expect(emit).not.toHaveBeenCalled();
  });
});
