import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BACKEND_ERROR_MARKER } from '../bridge/backendError';
import type { CommandArgs } from '../bridge/transport';
import { newConversation, type ConversationSession } from '../stores/conversation';
import { createWorkspaceStore, installWorkspaceStore, type WorkspaceStore } from '../contracts/workspaceStore';
import { fakeEngineAuth } from '../testing/fakeEngineAuth';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import { clearBackendLookups } from './backendLookups';
import { installComposerPort } from './enginePorts';
import { resetLiveSessions, TurnServices } from './liveSessions';
import { createTurnPipeline, type TurnPipeline } from './turnPipeline';

type Answer = (args: CommandArgs) => unknown;

let fake: FakeTransport;
let answers: Record<string, Answer>;
let store: WorkspaceStore;
let pipeline: TurnPipeline;

function emit(event: Record<string, unknown>): void {
  fake.emit({ event: 'kiv-harness-event', payload: { sessionId: 'C', generation: 1, payload: {}, ...event } });
}

// A harness that is ready at once and plays `turn(runId)` when the prompt is sent.
function harness(turn: (runId: string) => void): void {
  answers.harness_start_session = () => {
    setTimeout(() => emit({ type: 'session.ready', payload: { toolExecution: 'webview' } }), 0);
    return null;
  };
  answers.harness_send_turn = (args) => {
    setTimeout(() => turn(String(args.runId)), 0);
    return null;
  };
}

const conversationC = (): ConversationSession => ({ ...newConversation('kiv-pro', []), id: 'C' });
const events = () => store.getState().sessions.find((session) => session.id === 'C')!.events as Record<string, unknown>[];
const shape = () => events().map((item) => (item.type === 'conversation.message' ? `${item.role}:${item.text}` : String(item.type)));
const called = (cmd: string) => fake.calls.filter((call) => call.cmd === cmd);

let services: TurnServices;

beforeEach(() => {
  answers = {};
  fake = installFakeTransport((cmd, args) => (answers[cmd] ? answers[cmd](args) : null));
  services = new TurnServices(fakeEngineAuth());
  store = createWorkspaceStore({ writesSettings: false });
  store.setState({ sessions: [conversationC()], activeSessionId: 'C' });
  installWorkspaceStore(store);
  pipeline = createTurnPipeline({ store, services });
});

afterEach(() => {
  for (const record of services.sessions.values()) record.dispose?.();
  resetLiveSessions();
  clearBackendLookups();
  installComposerPort(null);
  removeTransport();
  vi.useRealTimers();
});

describe('background collaborator reports', () => {
  const stored = {
    id: 'a1', agentType: 'maker', task: 'Build the logo', startedAt: '2026-01-01T00:00:00.000Z', status: 'running' as const,
    background: true, currentTool: 'create_layer', estimatedCostUsd: null, steps: [{ id: 's1', toolName: 'create_layer', status: 'running' as const }],
  };
  const agentsOfC = () => store.getState().sessions.find((session) => session.id === 'C')!.backgroundAgents;

  it('a stop that names only the collaborator keeps its stored kind, task and steps, ended', () => {
    store.setState({ sessions: [{ ...conversationC(), backgroundAgents: [stored] }] });
    pipeline.applyBackgroundAgentEvent('C', { type: 'subagent.stopped', subagent: { id: 'a1', status: 'stopped', reason: 'closed', seen: false } } as never);
    expect(agentsOfC()).toEqual([{
      id: 'a1', agentType: 'maker', task: 'Build the logo', startedAt: stored.startedAt, status: 'stopped', reason: 'closed', seen: false,
      background: true, estimatedCostUsd: null, steps: [{ id: 's1', toolName: 'create_layer', status: 'failed' }],
    }]);
  });

  it('a whole report replaces the stored record', () => {
    store.setState({ sessions: [{ ...conversationC(), backgroundAgents: [stored] }] });
    const report = { ...stored, task: 'Build the logo again', currentTool: 'set_property', steps: [] };
    pipeline.applyBackgroundAgentEvent('C', { type: 'subagent.progress', subagent: report } as never);
    expect(agentsOfC()).toEqual([{ ...report, seen: false }]);
  });
});

describe('a run', () => {
  it('keeps equal messages and usage reports of one run in place, live and stored', async () => {
    const live: string[][] = [];
    harness((runId) => {
      for (let sequence = 1; sequence <= 2; sequence += 1) emit({ type: 'assistant.message', runId, sequence, payload: { text: 'same' } });
      emit({ type: 'usage', runId, sequence: 3, payload: { scope: 'call', inputTokens: 1 } });
      emit({ type: 'usage', runId, sequence: 4, payload: { scope: 'call', inputTokens: 1 } });
      live.push(shape());
      emit({ type: 'turn.completed', runId, sequence: 5, payload: { summary: 'ok' } });
    });
    await pipeline.startRun('do it', { appendToCurrent: true });
    const expected = ['user:do it', 'assistant:same', 'assistant:same', 'usage.reported', 'usage.reported'];
    expect(live[0]).toEqual(expected);
    expect(shape()).toEqual([...expected, 'task.completed']);
    const state = store.getState();
    expect(state.isRunning).toBe(false);
    expect(state.sessions[0].status).toBe('done');
    expect(state.sessions[0].localRunId).toBe((events()[0] as { messageId: string }).messageId);
    expect(services.runs.list()).toEqual([]);
  });

  it.each([
    ['a new conversation takes the prompt\'s title', true, {}, '  Make   the logo spin ', 'Make the l…', 'temporary'],
    ['a short prompt stays whole', true, {}, 'Spin', 'Spin', 'temporary'],
    ['renaming off keeps it', false, {}, 'Spin it', 'New Conversation', undefined],
    ['a manual title is kept', true, { title: 'New Conversation', titleSource: 'manual' }, 'Spin it', 'New Conversation', 'manual'],
    ['a named conversation is kept', true, { title: 'Logo' }, 'Spin it', 'Logo', undefined],
  ])('title at the start of a run: %s', async (_case, autoRename, given, prompt, title, source) => {
    store.setState((state) => ({
      settings: { ...state.settings, autoRenameSessions: autoRename },
      sessions: [{ ...conversationC(), ...given } as ConversationSession],
    }));
    harness((runId) => emit({ type: 'turn.completed', runId, sequence: 1, payload: {} }));
    await pipeline.startRun(prompt, { appendToCurrent: true });
    const session = store.getState().sessions[0];
    expect([session.title, session.titleSource]).toEqual([title, source]);
  });

  it('a continued plan is shown again at the start of the run and archived complete with the finished run', async () => {
    const plan = { planId: 'plan-1', title: 'Spin', status: 'active', updatedAt: '', steps: [{ id: 's1', step: 'Read', kind: 'read', status: 'completed' }, { id: 's2', step: 'Edit', kind: 'edit', status: 'paused' }] };
    store.setState((state) => ({ sessions: [{ ...state.sessions[0], activePlan: plan }] }));
    let shown: Record<string, unknown> | undefined;
    harness((runId) => {
      shown = events().find((item) => item.type === 'plan.updated');
      emit({ type: 'turn.completed', runId, sequence: 1, payload: { summary: 'done' } });
    });
    await pipeline.startRun('go on', { appendToCurrent: true, continuePlan: true });
    expect((shown?.steps as { status: string }[]).map((step) => step.status)).toEqual(['done', 'todo']);
    const archived = store.getState().sessions[0].activePlan as { archived: boolean; steps: { status: string }[] };
    expect(archived.archived).toBe(true);
    expect(archived.steps.map((step) => step.status)).toEqual(['completed', 'completed']);
  });

  it('writes no timing line with developer mode off', async () => {
    harness((runId) => emit({ type: 'turn.completed', runId, payload: {} }));
    await pipeline.startRun('quiet', { appendToCurrent: true });
    expect(called('perf_log_turn')).toEqual([]);
  });

  it('a pending question keeps the run pending and the conversation running', async () => {
    harness((runId) => emit({ type: 'request_user_input', runId, sequence: 1, payload: { requestId: 'Q1', title: 'Which comp?', questions: ['Which comp?'] } }));
    const run = pipeline.startRun('ask me', { appendToCurrent: true });
    await vi.waitFor(() => expect(store.getState().sessions[0].pendingRun).toMatchObject({ prompt: 'ask me' }));
    expect(store.getState().sessions[0].status).toBe('running');
    emit({ type: 'turn.completed', runId: called('harness_send_turn')[0].args.runId, sequence: 2, payload: {} });
    await run;
    expect(store.getState().sessions[0].pendingRun).toBeUndefined();
  });

  it('gives the composer content back when the credits lookup refuses the run', async () => {
    answers.backend_get_credits = () => Promise.reject({ marker: BACKEND_ERROR_MARKER, code: 'insufficient_credits', message: 'No credits', status: 402, retryable: false });
    const restored: unknown[] = [];
    installComposerPort({ restoreComposer: (draft) => restored.push(draft) });
    const draft = { draft: 'make it', attachments: [], selectedReferences: [], selectedSkills: [] };
    await pipeline.startRun('make it', { appendToCurrent: true, restoreComposerOnAuthOrCreditsFailure: draft });
    expect(restored).toEqual([draft]);
    expect(shape()).toEqual(['user:make it', 'task.failed']);
    expect(events()[1]).toMatchObject({ error: { title: 'Not enough Credits', code: 'insufficient_credits' } });
    expect(store.getState().sessions[0].status).toBe('warning');
    expect(called('harness_start_session')).toEqual([]);
  });
});

describe('run controls', () => {
  it('cancel after the message was written adds only the cancel failure, and the next run works', async () => {
    harness(() => {});
    const run = pipeline.startRun('long task', { appendToCurrent: true });
    await vi.waitFor(() => expect(called('harness_send_turn')).toHaveLength(1));
    await pipeline.cancelRun();
    await run;
    expect(shape()).toEqual(['user:long task', 'task.failed']);
    expect(events()[1]).toMatchObject({ error: { title: 'Task Cancelled', kind: 'cancelled', code: 'client_cancelled', recoveryActions: ['Run again', 'Open diagnostics'] } });
    expect(called('cancel_agent_run')).toHaveLength(1);
    expect(called('harness_cancel')).toHaveLength(1);
    expect(store.getState().isRunning).toBe(false);
    harness((runId) => emit({ type: 'turn.completed', runId, sequence: 1, generation: 2, payload: {} }));
    await pipeline.startRun('next', { appendToCurrent: true });
    expect(shape().slice(2)).toEqual(['user:next', 'task.completed']);
  });

  it('aborting every run ends it without a failure and cancels its harness turn', async () => {
    harness(() => {});
    const run = pipeline.startRun('account changes now', { appendToCurrent: true });
    await vi.waitFor(() => expect(called('harness_send_turn')).toHaveLength(1));
    pipeline.abortAllRuns();
    await run;
    expect(shape()).toEqual(['user:account changes now']);
    expect(store.getState().isRunning).toBe(false);
    expect(called('harness_cancel')).toHaveLength(1);
  });

  it('cancel before the message was written adds the message too', async () => {
    harness(() => {});
    const run = pipeline.startRun('not yet written', { appendToCurrent: false, runSessionId: 'C' });
    await vi.waitFor(() => expect(called('harness_send_turn')).toHaveLength(1));
    await pipeline.cancelRun();
    await run;
    expect(shape()).toEqual(['user:not yet written', 'task.failed']);
  });

  it('a plan approval whose waiter is gone fails with "Run again" only', async () => {
    harness((runId) => emit({ type: 'request_user_input', runId, sequence: 1, payload: { requestId: 'P1', planApproval: { planId: 'p' } } }));
    const run = pipeline.startRun('plan it', { appendToCurrent: true });
    await vi.waitFor(() => expect(store.getState().sessions[0].pendingRun).toBeDefined());
    await pipeline.resolveUserInput('P1', 'approve');
    expect(events().at(-1)).toMatchObject({ type: 'task.failed', error: { title: 'User Input Continuation Failed', recoveryActions: ['Run again'] } });
    expect(called('harness_answer')).toEqual([]);
    emit({ type: 'turn.completed', runId: called('harness_send_turn')[0].args.runId, sequence: 2, payload: {} });
    await run;
  });

  it('a retry while the turn is alive injects into it instead of starting a new run', async () => {
    const steers: string[] = [];
    installComposerPort({ addSteerMessage: (_id, text) => steers.push(text) });
    answers.harness_inject = (args) => {
      setTimeout(() => emit({ type: 'input.injected', payload: { messageId: args.messageId, accepted: true } }), 0);
      return null;
    };
    harness((runId) => emit({ type: 'assistant.delta', runId, sequence: 1, payload: { messageId: 'm', delta: 'working' } }));
    const run = pipeline.startRun('first', { appendToCurrent: true });
    await vi.waitFor(() => expect(services.liveRuns.size).toBe(1));
    await vi.waitFor(() => expect(called('harness_send_turn')).toHaveLength(1));
    await pipeline.recoverySend('also this');
    expect(steers).toEqual(['also this']);
    expect(called('harness_inject')[0].args).toMatchObject({ sessionId: 'C', prompt: 'also this' });
    expect(called('harness_send_turn')).toHaveLength(1);
    emit({ type: 'turn.completed', runId: called('harness_send_turn')[0].args.runId, sequence: 2, payload: {} });
    await run;
  });
});

describe('a notification turn', () => {
  const at = (second: number) => `2026-01-01T00:00:${String(second).padStart(2, '0')}.000Z`;
  const agent = (id: string, status: string, completedAt?: string) =>
    ({ id, agentType: 'kiv:maker', task: id, startedAt: at(1), status, background: true, estimatedCostUsd: null, steps: [], ...(completedAt ? { completedAt } : {}) });
  const notification = (runId: string, second: number, agents?: unknown[]) =>
    ({ type: 'turn.notification', runId, createdAt: at(second), ...(agents ? { agents } : {}) }) as never;
  const notified = (runId: string) => events().find((item) => item.type === 'turn.notification' && item.runId === runId) as { agents?: { id: string }[] };

  it('announced without agents lists the background collaborators that ended since the last one, never a foreground editor', () => {
    const editor = { ...agent('editor', 'completed', at(3)), background: false };
    const listed = agent('listed', 'completed', at(4));
    store.setState({
      sessions: [{
        ...conversationC(),
        events: [
          { type: 'subagent.completed', subagent: editor },
          notification('n-bare', 6),
          notification('n-named', 7, [listed]),
        ],
        backgroundAgents: [agent('reported', 'completed', at(5)), listed, agent('maker', 'completed', at(9)), agent('stopped', 'stopped'), agent('busy', 'running')],
      } as ConversationSession],
    });
    pipeline.applyNotificationEvent('C', notification('n-new', 10), 'n-new');
    expect(notified('n-new').agents?.map((item) => item.id)).toEqual(['maker', 'stopped']);

    pipeline.applyNotificationEvent('C', notification('n-given', 11, [editor]), 'n-given');
    expect(notified('n-given').agents?.map((item) => item.id)).toEqual(['editor']);
  });
});
