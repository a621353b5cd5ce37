import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandArgs } from '../bridge/transport';
import { FAKE_GENERATIONS, fakeEngineAuth } from '../testing/fakeEngineAuth';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import {
  answerHarnessQuestion,
  cancelHarnessTurn,
  harnessEventOf,
  injectIntoTurn,
  saveApprovalPresentation,
  selectHarnessSession,
} from './harnessSessions';
import { installToolPort } from './enginePorts';
import { serveClientRequest, serveHostControl } from './hostRequests';
import { answerClientInstanceId, newLiveSession, resetLiveSessions, runSessionCommand, toolClientInstanceId, TurnServices } from './liveSessions';

const generations = FAKE_GENERATIONS;
const fakeAuth = fakeEngineAuth;

const snapshot = (generation: number, extra: Record<string, unknown> = {}) => ({
  schemaVersion: 1,
  sessionId: 'S',
  generation,
  clientConfig: { serverUrl: 'http://server', installationId: 'inst', model: 'kiv-pro', accountId: 'user-1', nativeSessionGeneration: 7 },
  ...extra,
});

let fake: FakeTransport;
let answers: Record<string, (args: CommandArgs) => unknown>;

let services: TurnServices;

beforeEach(() => {
  answers = {};
  fake = installFakeTransport((cmd, args) => (answers[cmd] ? answers[cmd](args) : null));
  services = new TurnServices(fakeAuth());
});

afterEach(() => {
  resetLiveSessions();
  removeTransport();
  vi.useRealTimers();
});

const commands = () => fake.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('plugin:'));
const argsOf = (cmd: string) => fake.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
const harnessEvent = (payload: Record<string, unknown>) => fake.emit({ event: 'kiv-harness-event', payload });

describe('session command queue', () => {
  it('runs commands of one session in call order and goes on after a failure', async () => {
    const order: string[] = [];
    let release: () => void = () => {};
    const first = runSessionCommand('S', () => new Promise<void>((resolve) => (release = resolve)).then(() => order.push('first')));
    const failing = runSessionCommand('S', async () => {
      order.push('second');
      throw new Error('x');
    });
    const third = runSessionCommand('S', async () => order.push('third'));
    const other = runSessionCommand('T', async () => order.push('other'));
    await other;
    expect(order).toEqual(['other']);
    release();
    await first;
    await expect(failing).rejects.toThrow('x');
    await third;
    expect(order).toEqual(['other', 'first', 'second', 'third']);
  });
});

describe('selecting a session', () => {
  it('closes an idle session but keeps one whose background collaborator runs', async () => {
    services.sessions.set('A', newLiveSession());
    services.sessions.set('C', newLiveSession({ background: new Set(['agent-1']) }));
    await selectHarnessSession(services, 'B');
    expect(commands()).toEqual(['harness_warmup', 'harness_close_session', 'harness_select_session']);
    expect(argsOf('harness_close_session')).toEqual([{ sessionId: 'A' }]);
    expect(services.sessions.has('A')).toBe(false);
    expect(services.sessions.has('C')).toBe(true);
  });

  it('keeps a session with an active run and ignores failing commands', async () => {
    answers.harness_warmup = () => Promise.reject(new Error('no sidecar'));
    services.sessions.set('A', newLiveSession());
    services.runs.begin('run-a', 'A', 'p');
    services.liveRuns.add('run-a');
    await selectHarnessSession(services, 'B');
    expect(argsOf('harness_close_session')).toEqual([]);
    expect(argsOf('harness_select_session')).toEqual([{ sessionId: 'B' }]);
  });
});

describe('cancelling', () => {
  it('ends the record unless background work runs, then asks the core to cancel', async () => {
    const stop = vi.fn();
    services.sessions.set('A', newLiveSession({ stop }));
    services.runs.begin('run-a', 'A', 'p');
    services.liveRuns.add('run-a');
    await cancelHarnessTurn(services, 'A');
    expect(stop).toHaveBeenCalledWith('已按要求停止');
    expect(services.liveRuns.size + services.runs.list().length).toBe(0);
    services.sessions.set('B', newLiveSession({ background: new Set(['agent']), stop }));
    await cancelHarnessTurn(services, 'B');
    expect(services.sessions.has('B')).toBe(true);
    expect(argsOf('harness_cancel')).toEqual([{ sessionId: 'A' }, { sessionId: 'B' }]);
  });
});

describe('injecting into a running turn', () => {
  const request = { sessionId: 'S', runId: 'R', messageId: 'M', prompt: 'also blue', images: [], videoAttached: false };
  beforeEach(() => {
    services.runs.begin('R', 'S', 'p');
    services.liveRuns.add('R');
  });

  it.each([
    ['accepted', (emit: typeof harnessEvent) => emit({ sessionId: 'S', type: 'input.injected', payload: { messageId: 'M', accepted: true } }), true],
    ['refused', (emit: typeof harnessEvent) => emit({ sessionId: 'S', type: 'input.injected', payload: { messageId: 'M', accepted: false } }), false],
    ['turn completed first', (emit: typeof harnessEvent) => emit({ sessionId: 'S', runId: 'R', type: 'turn.completed', payload: {} }), false],
  ])('%s', async (_name, answer, expected) => {
    answers.harness_inject = () => {
      // Another message's answer and another session's event do not settle it.
      harnessEvent({ sessionId: 'S', type: 'input.injected', payload: { messageId: 'other', accepted: true } });
      harnessEvent({ sessionId: 'T', runId: 'R', type: 'turn.completed', payload: {} });
      setTimeout(() => answer(harnessEvent), 0);
      return null;
    };
    expect(await injectIntoTurn(services, request)).toBe(expected);
    expect(argsOf('harness_inject')).toEqual([request]);
    expect(argsOf('plugin:event|unlisten')).toHaveLength(1);
  });

  it('reports false after 5 s without an answer, and at once for a run that is not active', async () => {
    vi.useFakeTimers();
    const pending = injectIntoTurn(services, request);
    await vi.advanceTimersByTimeAsync(4999);
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toBe(false);
    expect(await injectIntoTurn(services, { ...request, runId: 'other' })).toBe(false);
  });
});

describe('answering questions', () => {
  it('claims a restored approval with the answer instance id and answers with the claim phase', async () => {
    const answered = vi.fn();
    services.sessions.set(
      'S',
      newLiveSession({ cursor: { generation: 4, sequence: 9 }, restoredQuestions: new Set(['Q']), clientPhases: new Map([['Q', 'approval']]), answered }),
    );
    answers.harness_claim_client_tool = (args) => ({ requestId: args.requestId, phase: 'approval', claimEpoch: 2 });
    await answerHarnessQuestion(services, 'S', 'Q', 'approve');
    expect(argsOf('harness_claim_client_tool')).toEqual([{ sessionId: 'S', generation: 4, requestId: 'Q', clientInstanceId: answerClientInstanceId }]);
    expect(argsOf('harness_client_tool_result')).toEqual([
      { sessionId: 'S', generation: 4, requestId: 'Q', phase: 'approval', claimEpoch: 2, output: { answer: 'approve' } },
    ]);
    expect(services.sessions.get('S')?.restoredQuestions.has('Q')).toBe(false);
    expect(answered).toHaveBeenCalledWith('Q');
    expect(answerClientInstanceId).not.toBe(toolClientInstanceId);
  });

  it.each([
    ['another request', { requestId: 'X', phase: 'answer', claimEpoch: 1 }],
    ['another phase', { requestId: 'Q', phase: 'approval', claimEpoch: 1 }],
    ['epoch 0', { requestId: 'Q', phase: 'answer', claimEpoch: 0 }],
  ])('a claim naming %s is refused', async (_name, claim) => {
    services.sessions.set('S', newLiveSession({ restoredQuestions: new Set(['Q']) }));
    answers.harness_claim_client_tool = () => claim;
    await expect(answerHarnessQuestion(services, 'S', 'Q', 'a')).rejects.toThrow('Invalid harness claim');
    expect(argsOf('harness_client_tool_result')).toEqual([]);
  });

  it('answers a question of the running turn directly, with the cursor generation', async () => {
    services.sessions.set('S', newLiveSession({ cursor: { generation: 2, sequence: 1 } }));
    await answerHarnessQuestion(services, 'S', 'Q', 'yes');
    await answerHarnessQuestion(services, 'T', 'Q2', 'no');
    expect(argsOf('harness_answer')).toEqual([
      { sessionId: 'S', requestId: 'Q', answer: 'yes', generation: 2 },
      { sessionId: 'T', requestId: 'Q2', answer: 'no' },
    ]);
  });

  it('saves the approval presentation only for a restored approval of a host session', async () => {
    const presentation = { remaining: 4, paused: false, updatedAt: '2026-01-01T00:00:00.000Z' };
    answers.harness_claim_client_tool = (args) => ({ requestId: args.requestId, phase: 'approval', claimEpoch: 5 });
    services.sessions.set('W', newLiveSession({ toolExecution: 'webview', restoredQuestions: new Set(['Q']), clientPhases: new Map([['Q', 'approval']]) }));
    await saveApprovalPresentation(services, 'Q', presentation);
    expect(commands()).toEqual([]);
    services.sessions.set('H', newLiveSession({ toolExecution: 'host', cursor: { generation: 1, sequence: 0 }, restoredQuestions: new Set(['Q']), clientPhases: new Map([['Q', 'approval']]) }));
    await saveApprovalPresentation(services, 'Q', presentation);
    expect(argsOf('harness_approval_presentation')).toEqual([{ sessionId: 'H', generation: 1, requestId: 'Q', claimEpoch: 5, presentation }]);
  });
});

describe('host controls', () => {
  const control = (generation: number, kind: string) => ({ sessionId: 'S', type: 'host.control', generation, payload: { kind, controlId: 'ctl-1' } });

  it.each([
    ['a stale generation', 5, 'context', snapshot(6), undefined],
    ['another account', 5, 'context', snapshot(5, { clientConfig: { accountId: 'someone-else' } }), undefined],
    ['an unknown kind', 5, 'dance', snapshot(5), undefined],
    ['a refresh after the sign-in changed', 5, 'auth.refresh', snapshot(5), fakeAuth({ isSnapshotCurrent: () => false })],
  ])('%s answers HOST_CONTROL_UNAVAILABLE', async (_name, generation, kind, snap, auth) => {
    if (auth) services.auth = auth;
    answers.harness_snapshot = () => snap;
    await serveHostControl(control(generation, kind), { auth: services.auth, generations, prepareTurnContext: async () => ({ context: 'x' }) });
    expect(argsOf('harness_control_result')).toEqual([
      { sessionId: 'S', generation, controlId: 'ctl-1', output: { ok: false, error: { code: 'HOST_CONTROL_UNAVAILABLE' } } },
    ]);
  });

  it('refreshes the session once for concurrent controls and answers the new token', async () => {
    let token = 'old';
    let release: () => void = () => {};
    const refreshSession = vi.fn(() => new Promise<void>((resolve) => (release = resolve)).then(() => void (token = 'new')));
    services.auth = fakeAuth({ accessToken: () => token, refreshSession });
    answers.harness_snapshot = () => snapshot(5);
    const both = Promise.all([serveHostControl(control(5, 'auth.refresh'), { auth: services.auth, generations }), serveHostControl(control(5, 'auth.refresh'), { auth: services.auth, generations })]);
    await vi.waitFor(() => expect(refreshSession).toHaveBeenCalledTimes(1));
    release();
    await both;
    expect(refreshSession.mock.calls[0]).toEqual([{ baseUrl: 'http://server', installationId: 'inst', modelId: 'kiv-pro', authorizationToken: 'old', refreshToken: 'refresh-1' }]);
    expect(argsOf('harness_control_result').map((args) => args.output)).toEqual([{ sessionToken: 'new' }, { sessionToken: 'new' }]);
  });

  it('answers the context of the turn in progress, or that none is available', async () => {
    answers.harness_snapshot = () => snapshot(5);
    await serveHostControl(control(5, 'context'), { auth: services.auth, generations, prepareTurnContext: async () => ({ context: '<kiv_turn_context>' }) });
    await serveHostControl(control(5, 'context'), { auth: services.auth, generations });
    expect(argsOf('harness_control_result').map((args) => args.output)).toEqual([
      { context: '<kiv_turn_context>' },
      { ok: false, error: { code: 'TURN_CONTEXT_UNAVAILABLE' } },
    ]);
  });
});

describe('client tool requests', () => {
  const request = (payload: Record<string, unknown>) => ({ sessionId: 'S', type: 'client_tool.request', generation: 5, payload: { requestId: 'T1', ...payload } });

  it('abandons a request left committing unless the core commits it itself', async () => {
    await serveClientRequest(request({ phase: 'execute', status: 'committing' }), { auth: services.auth, generations });
    await serveClientRequest(request({ phase: 'execute', status: 'committing', nativeCommit: { kind: 'dock' } }), { auth: services.auth, generations });
    await serveClientRequest(request({ phase: 'answer', status: 'pending' }), { auth: services.auth, generations });
    expect(commands()).toEqual(['harness_abandon_client_tool']);
    expect(argsOf('harness_abandon_client_tool')).toEqual([{ sessionId: 'S', generation: 5, requestId: 'T1' }]);
  });

  it('claims with the tool instance id and answers an unbuilt dispatcher as a tool that did not complete', async () => {
    answers.harness_snapshot = () => snapshot(5);
    answers.harness_claim_client_tool = (args) => ({ requestId: args.requestId, phase: 'execute', claimEpoch: 1 });
    await serveClientRequest(request({ phase: 'execute', status: 'pending', toolName: 'kiv_view_image' }), { auth: services.auth, generations });
    expect(argsOf('harness_claim_client_tool')).toEqual([{ sessionId: 'S', generation: 5, requestId: 'T1', clientInstanceId: toolClientInstanceId }]);
    expect(argsOf('harness_client_tool_result')).toEqual([
      {
        sessionId: 'S', generation: 5, requestId: 'T1', claimEpoch: 1, phase: 'execute',
        output: { ok: false, toolName: 'kiv_view_image', error: { code: 'CLIENT_TOOL_FAILED', message: '工具暂时未能完成，请读回当前状态。', classification: 'unknown_outcome' }, execution: { outcome: 'unknown' } },
      },
    ]);
  });

  it('runs the tool for the account of the sign-in it is handed', async () => {
    const accounts: (string | undefined)[] = [];
    installToolPort({ dispatchToolCall: async (_call, options) => (accounts.push(options.accountId?.()), { output: { ok: true } }) });
    answers.harness_snapshot = () => snapshot(5);
    answers.harness_claim_client_tool = (args) => ({ requestId: args.requestId, phase: 'execute', claimEpoch: 1 });
    await serveClientRequest(request({ phase: 'execute', status: 'pending', toolName: 'kiv_view_image' }), { auth: services.auth, generations }).finally(() => installToolPort(null));
    expect(accounts).toEqual(['user-1']);
    expect(argsOf('harness_client_tool_result')[0].output).toEqual({ ok: true });
  });

  it('answers a rasterization it cannot do with the failure text', async () => {
    answers.harness_snapshot = () => snapshot(5);
    answers.harness_claim_client_tool = (args) => ({ requestId: args.requestId, phase: 'rasterize_image_references', claimEpoch: 3 });
    answers.read_local_image_reference = () => ({ filename: 'a.png', mimeType: 'image/png', bytes: [1] });
    await serveClientRequest(request({ phase: 'rasterize_image_references', status: 'pending', arguments: { path: '/a.png' } }), { auth: services.auth, generations });
    expect(argsOf('read_local_image_reference')).toEqual([{ request: { path: '/a.png' } }]);
    expect(argsOf('harness_client_tool_result')[0].output).toEqual({ error: 'Reference SVG rasterization failed' });
  });

  it('sends nothing for a stale request or a changed sign-in', async () => {
    answers.harness_snapshot = () => snapshot(6);
    await expect(serveClientRequest(request({ phase: 'execute', status: 'pending' }), { auth: services.auth, generations })).rejects.toThrow('Stale host client request');
    answers.harness_snapshot = () => snapshot(5, { clientConfig: { accountId: 'user-1', nativeSessionGeneration: 8 } });
    await expect(serveClientRequest(request({ phase: 'execute', status: 'pending' }), { auth: services.auth, generations })).rejects.toThrow('Session changed');
    expect(commands()).toEqual(['harness_snapshot', 'harness_snapshot']);
  });
});

describe('harnessEventOf', () => {
  it.each([
    ['not an object', 'text', undefined],
    ['no session id', { type: 'usage', payload: {} }, undefined],
    ['a type that is not text', { sessionId: 'S', type: 3 }, undefined],
    ['a payload that is not an object', { sessionId: 'S', type: 'usage', payload: [1] }, { sessionId: 'S', type: 'usage', payload: {} }],
    [
      'cursor members of the wrong kind',
      { sessionId: 'S', type: 'usage', payload: {}, runId: 7, requestId: 'q', generation: '2', sequence: 4 },
      { sessionId: 'S', type: 'usage', payload: {}, requestId: 'q', sequence: 4 },
    ],
  ])('%s', (_name, record, expected) => {
    expect(harnessEventOf(record)).toEqual(expected);
  });
});
