import { afterEach, describe, expect, it, vi } from 'vitest';
import { newConversation } from '../stores/conversation';
import { installStorage, memoryStorage } from '../base/storage';
import { createWorkspaceStore } from '../contracts/workspaceStore';
import { PerfRegistry, SAMPLE_LIMIT } from './perfRegistry';
import { clearanceText, startLayoutDiagnostics, type LayoutFacts } from './workspaceActivities';
import { recoveryActionFor } from '../thread/recoveryActions';
import { continueFromCurrentPrompt, interruptionReason } from '../contracts/workspaceActions';
import { installWorkspaceHooks, resetWorkspaceHooks, type RunTaskRequest } from '../contracts/workspaceHooks';

afterEach(() => {
  vi.useRealTimers();
  resetWorkspaceHooks();
  installStorage(undefined);
});

describe('layout diagnostics', () => {
  it('sends the facts every 2 s only when they changed', () => {
    vi.useFakeTimers();
    const facts: LayoutFacts = {
      hasActiveSession: true, mode: 'main', shouldRenderThread: false, eventCount: 0, clientHeight: 500, scrollHeight: 500,
      scrollTop: 0.4, clearance: '', dockHeight: 120.6, innerHeight: 800,
    };
    const sent: string[] = [];
    const stop = startLayoutDiagnostics(() => ({ ...facts }), (line) => sent.push(line));
    vi.advanceTimersByTime(6_000);
    expect(sent).toHaveLength(1);
    expect(JSON.parse(sent[0])).toMatchObject({ scrollTop: 0, dockHeight: 121 });
    facts.eventCount = 3;
    vi.advanceTimersByTime(2_000);
    expect(sent).toHaveLength(2);
    stop();
    facts.eventCount = 4;
    vi.advanceTimersByTime(4_000);
    expect(sent).toHaveLength(2);
  });

  it.each([
    ['', ''], ['  ', ''], ['96px', '96px'], ['12.5px', '12.5px'], ['calc(1px + 2px)', 'invalid'], ['3em', 'invalid'],
    [`${'1'.repeat(30)}px`, '1'.repeat(24)],
  ])('clearance %j reads %j', (value, expected) => {
    expect(clearanceText(value)).toBe(expected);
  });
});

describe('continuing from the current state', () => {
  it.each([
    [{ httpStatus: 401, message: 'nope' }, 'Authentication failed'],
    [{ code: 'KIV_SESSION_INVALID', message: 'Invalid token' }, 'Authentication failed'],
    [{ message: 'x', details: ['The access token expired'] }, 'Authentication failed'],
    [{ message: 'AE stopped answering' }, 'AE stopped answering'],
    [{ message: '  ' }, 'Interruption reason unavailable'],
    [undefined, 'Interruption reason unavailable'],
  ])('reason of %j', (failure, expected) => {
    expect(interruptionReason(failure)).toBe(expected);
  });

  it('names the prompt and each collaborator once', () => {
    const agent = { id: 'a1', agentType: 'kiv:editor', displayName: 'Ada', status: 'failed', reason: 'boom', steps: [] };
    const text = continueFromCurrentPrompt('Make it bounce', { message: 'Lost the panel' }, [agent], [agent, { id: 'a2', agentType: 'reader', name: 'Bo', status: 'stopped' }]);
    expect(text).toBe(
      'The previous turn stopped before finishing. Some changes may already be applied in After Effects. First read the current project state, ' +
        'then continue this task from where it left off (do not redo work that is already done): Interruption reason: Lost the panel. ' +
        'Subagents in the interrupted turn (recorded status): [{"id":"a1","type":"kiv:editor","name":"Ada","status":"failed","reason":"boom"},' +
        '{"id":"a2","type":"reader","name":"Bo","status":"stopped"}]. Agents marked failed / stopped have ended; dispatch a new agent if needed. Make it bounce',
    );
  });

  it('runs the continuation as a recovery turn of the plan', async () => {
    installStorage(memoryStorage());
    const runs: RunTaskRequest[] = [];
    installWorkspaceHooks({ runTask: async (request) => void runs.push(request) });
    const store = createWorkspaceStore({ writesSettings: false });
    const conversation = { ...newConversation('kiv-lite', []), id: 'c1' };
    store.setState({ sessions: [conversation], activeSessionId: 'c1' });
    await store.getState().performWorkspaceAction(recoveryActionFor('Continue from current state', 'Do it'));
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatchObject({ recovery: true, continuePlan: true });
    expect(runs[0].prompt).toMatch(/Interruption reason: Interruption reason unavailable\. .* Do it$/);
    await store.getState().performWorkspaceAction(recoveryActionFor('Edit request', 'Do it again'));
    expect(store.getState().draft).toBe('Do it again');
    await store.getState().performWorkspaceAction(recoveryActionFor('Retry', 'Do it'));
    expect(runs[1]).toEqual({ prompt: 'Do it', recovery: true });
  });
});

describe('performance registry', () => {
  const frames: (() => void)[] = [];
  let clock = 0;
  let hidden = false;
  const registry = () => new PerfRegistry({ now: () => clock, nextFrame: (callback) => void frames.push(callback), hidden: () => hidden });
  const runFrame = () => frames.splice(0).forEach((callback) => callback());

  it('keeps the newest 500 samples and reports count, percentiles and maximum', () => {
    const perf = registry();
    perf.record('input.frame', 1);
    expect(perf.snapshot(0).metrics).toEqual({});
    perf.setEnabled(true);
    for (let i = 1; i <= SAMPLE_LIMIT + 100; i += 1) perf.record('input.frame', i);
    const snapshot = perf.snapshot(123);
    expect(snapshot).toMatchObject({ schemaVersion: 1, enabled: true, timeOrigin: 123, unit: 'ms', sampleLimit: 500, jsHeapBytes: null });
    expect(snapshot.metrics['input.frame']).toEqual({ count: 500, p50: 350, p95: 575, max: 600 });
    perf.setEnabled(false);
    expect(perf.snapshot(0).metrics).toEqual({});
  });

  it('measures to the second frame and drops a measurement across a reset or while hidden', () => {
    const perf = registry();
    perf.setEnabled(true);
    clock = 10;
    perf.measureFrame('scroll.frame');
    clock = 20;
    runFrame();
    expect(perf.snapshot(0).metrics).toEqual({});
    clock = 26;
    runFrame();
    expect(perf.snapshot(0).metrics['scroll.frame']).toEqual({ count: 1, p50: 16, p95: 16, max: 16 });
    perf.measureFrame('scroll.frame');
    perf.reset();
    runFrame();
    runFrame();
    perf.measureFrame('scroll.frame');
    hidden = true;
    runFrame();
    runFrame();
    hidden = false;
    expect(perf.snapshot(0).metrics).toEqual({});
  });
});
