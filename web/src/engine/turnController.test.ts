import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KivBackendCommandError } from '../bridge/backendError';
import type { CommandArgs } from '../bridge/transport';
import { fakeEngineAuth } from '../testing/fakeEngineAuth';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import type { ConversationEvent } from './conversationEvents';
import { installToolPort } from './enginePorts';
import { newLiveSession, resetLiveSessions, setSelectedHarnessSession, TurnServices } from './liveSessions';
import { runHarnessTurn, type HarnessTurnInput } from './turnController';
import { TurnPerfLog } from './turnPerf';

type Answer = (args: CommandArgs) => unknown;

let fake: FakeTransport;
let answers: Record<string, Answer>;
let sent: Record<string, unknown>[];

function emit(event: Record<string, unknown>): void {
  fake.emit({ event: 'kiv-harness-event', payload: { sessionId: 'S', generation: 1, runId: 'R', payload: {}, ...event } });
}

// A harness that is ready at once and plays `turn` when the prompt is sent.
function harness(turn: () => void, ready: Record<string, unknown> = { toolExecution: 'webview' }): void {
  answers.harness_start_session = () => {
    setTimeout(() => emit({ type: 'session.ready', runId: undefined, payload: ready }), 0);
    return null;
  };
  answers.harness_send_turn = () => {
    setTimeout(turn, 0);
    return null;
  };
}

function input(overrides: Partial<HarnessTurnInput> = {}): HarnessTurnInput {
  return {
    services,
    config: { toolExecution: 'webview', installationId: 'inst', sessionId: 'S', model: 'kiv-pro', serverUrl: 'http://server', sessionToken: 'tok', accountId: 'user-1' },
    runId: 'R',
    prompt: 'hello',
    images: [],
    videoAttached: false,
    startup: {},
    perf: new TurnPerfLog(false),
    signal: new AbortController().signal,
    dispatch: {},
    ...overrides,
  };
}

const argsOf = (cmd: string) => fake.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
const texts = (events: ConversationEvent[]) => events.flatMap((item) => (item.type === 'conversation.message' ? [item.text] : []));
const toolAnswers = () => argsOf('harness_tool_result').map((args) => [args.requestId, args.output]);

let services: TurnServices;

beforeEach(() => {
  answers = {};
  sent = [];
  fake = installFakeTransport((cmd, args) => {
    sent.push({ cmd, ...args });
    return answers[cmd] ? answers[cmd](args) : null;
  });
  services = new TurnServices(fakeEngineAuth());
});

afterEach(() => {
  for (const record of services.sessions.values()) record.dispose?.();
  resetLiveSessions();
  installToolPort(null);
  removeTransport();
  vi.useRealTimers();
});

describe('a turn through the harness', () => {
  it('starts, registers the billing turn, sends and collects the events in order', async () => {
    harness(() => {
      emit({ type: 'assistant.message', sequence: 1, payload: { messageId: 'm1', text: 'one' } });
      emit({ type: 'turn.completed', sequence: 2, payload: { summary: 'done' } });
    });
    const seen: ConversationEvent[] = [];
    const result = await runHarnessTurn(input({ onUiEvent: (item) => seen.push(item) }));
    expect(result.responseStatus).toBe('completed');
    expect(texts(result.events)).toEqual(['one']);
    expect(result.events.at(-1)?.type).toBe('task.completed');
    expect(seen).toEqual(result.events);
    const order = sent.map((call) => call.cmd).filter((cmd) => !String(cmd).startsWith('plugin:'));
    expect(order).toEqual(['harness_start_session', 'backend_register_session_turn', 'harness_send_turn']);
    const start = argsOf('harness_start_session')[0].config as Record<string, unknown>;
    expect(start).toMatchObject({ sessionId: 'S', nativeSessionGeneration: 7, sessionToken: 'access-1', perfBaseline: false, tools: [], coreToolNames: [] });
    expect(argsOf('backend_register_session_turn')[0]).toMatchObject({ sessionId: 'S', turnId: 'R', config: { baseUrl: 'http://server', authorizationToken: 'access-1', modelId: 'kiv-pro' } });
    expect(argsOf('harness_send_turn')[0]).toEqual({ sessionId: 'S', runId: 'R', prompt: 'hello', model: 'kiv-pro', images: [], videoAttached: false });
    expect(services.liveRuns.size).toBe(0);
  });

  it('on the host route handles 5, 7, 6 as 5, 6, 7 and drops a repeat', async () => {
    harness(
      () => {
        emit({ type: 'assistant.message', sequence: 5, payload: { messageId: 'a', text: 'five' } });
        emit({ type: 'assistant.message', sequence: 7, payload: { messageId: 'c', text: 'seven' } });
        emit({ type: 'assistant.message', sequence: 6, payload: { messageId: 'b', text: 'six' } });
        emit({ type: 'assistant.message', sequence: 6, payload: { messageId: 'b2', text: 'six again' } });
        emit({ type: 'turn.completed', sequence: 8, payload: {} });
      },
      { toolExecution: 'host' },
    );
    const result = await runHarnessTurn(input({ config: { ...input().config, toolExecution: 'host' } }));
    expect(texts(result.events)).toEqual(['five', 'six', 'seven']);
    expect(argsOf('backend_register_session_turn')).toEqual([]);
  });

  it('fails with "Harness startup timed out" when no session.ready comes within 30 s, and closes the session', async () => {
    vi.useFakeTimers();
    const turn = runHarnessTurn(input());
    const outcome = expect(turn).rejects.toThrow('Harness startup timed out');
    await vi.advanceTimersByTimeAsync(29_999);
    expect(argsOf('harness_close_session')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    expect(argsOf('harness_close_session')).toEqual([{ sessionId: 'S' }]);
    expect(argsOf('harness_send_turn')).toEqual([]);
  });

  it('fails with the backend error a harness error carries', async () => {
    const envelope = { marker: 'kiv_backend_command_error_v1', code: 'insufficient_credits', message: 'No credits', status: 402, retryable: false };
    harness(() => emit({ type: 'error', payload: { code: 'X', message: 'wrapped', backendError: envelope } }));
    const failure = await runHarnessTurn(input()).catch((error) => error);
    expect(failure).toBeInstanceOf(KivBackendCommandError);
    expect(failure.code).toBe('insufficient_credits');
    expect(argsOf('harness_close_session')).toEqual([{ sessionId: 'S' }]);
  });

  it.each([
    [{ code: 'insufficient_credits' }, 'insufficient_credits'],
    [{ message: 'model exploded' }, 'model exploded'],
    [{}, 'SDK sidecar failed'],
  ])('a harness error %j fails the turn with "%s"', async (payload, message) => {
    harness(() => emit({ type: 'error', payload }));
    await expect(runHarnessTurn(input())).rejects.toThrow(message);
  });
});

describe('requests served by the page', () => {
  it('answers craft, memory and token requests with their fixed fallbacks', async () => {
    answers.execute_craft_tool = () => Promise.reject(new Error('offline'));
    answers.remember_memory = () => Promise.reject(new Error('disk full'));
    harness(() => {
      emit({ type: 'tool.invoke', payload: { requestId: 'c1', toolName: 'consult_craft', arguments: {} } });
      emit({ type: 'tool.invoke', payload: { requestId: 'm1', toolName: 'remember', arguments: { text: 'likes blue' } } });
      emit({ type: 'auth.refresh', payload: { requestId: 'a1' } });
    });
    const turn = runHarnessTurn(input());
    await vi.waitFor(() => expect(argsOf('harness_tool_result')).toHaveLength(3));
    expect(argsOf('remember_memory')).toEqual([{ accountId: 'user-1', text: 'likes blue', scope: null, replaces: null }]);
    expect(argsOf('execute_craft_tool')[0].context).toMatchObject({ sessionToken: 'access-1', serverUrl: 'http://server' });
    expect(Object.fromEntries(toolAnswers())).toEqual({
      c1: { ok: true, data: { rules: [], unavailable: true, text: '本轮没有可用建议，按常识继续' } },
      m1: { ok: false, error: { message: '记忆未保存，请重试。' } },
      a1: { sessionToken: 'access-1' },
    });
    emit({ type: 'turn.completed', payload: {} });
    await turn;
  });

  it('gives no answer to a context request whose context takes longer than 2 s', async () => {
    vi.useFakeTimers();
    harness(() => {
      emit({ type: 'tool.invoke', payload: { requestId: 'slow', toolName: 'kiv_hook_context' } });
      emit({ type: 'tool.invoke', payload: { requestId: 'fast', toolName: 'kiv_hook_context' } });
    });
    let calls = 0;
    const prepareTurnContext = () => new Promise<unknown>((resolve) => setTimeout(() => resolve({ context: 'ctx' }), calls++ === 0 ? 2500 : 1000));
    const turn = runHarnessTurn(input({ prepareTurnContext }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(toolAnswers()).toEqual([['fast', { context: 'ctx' }]]);
    emit({ type: 'turn.completed', payload: {} });
    await turn;
  });

  it('a page tool works for the account of the turn\'s sign-in', async () => {
    const accounts: (string | undefined)[] = [];
    installToolPort({ dispatchToolCall: async (_call, options) => (accounts.push(options.accountId?.()), { output: { ok: true } }) });
    services.auth = fakeEngineAuth({ userId: () => 'user-2' });
    harness(() => emit({ type: 'tool.invoke', payload: { requestId: 't1', toolName: 'kiv_view_image', arguments: {} } }));
    const turn = runHarnessTurn(input());
    await vi.waitFor(() => expect(toolAnswers()).toEqual([['t1', { ok: true }]]));
    expect(accounts).toEqual(['user-2']);
    emit({ type: 'turn.completed', payload: {} });
    await turn;
  });

  it('a page tool call the dispatcher cannot run fails the turn', async () => {
    harness(() => emit({ type: 'tool.invoke', payload: { requestId: 't1', toolName: 'kiv_view_image', arguments: {} } }));
    await expect(runHarnessTurn(input())).rejects.toThrow('Harness tool callback failed');
  });
});

describe('inactivity', () => {
  it.each([
    ['silence', [], 90_000],
    ['after a successful foreground tool', [
      { type: 'tool.started', payload: { toolCallId: 'x' } },
      { type: 'tool.completed', payload: { toolCallId: 'x', output: { ok: true } } },
    ], 150_000],
  ])('%s fails the turn at its limit, not before', async (_name, script, limitMs) => {
    vi.useFakeTimers();
    harness(() => script.forEach((event) => emit(event)));
    const turn = runHarnessTurn(input());
    const outcome = expect(turn).rejects.toThrow(`No SDK activity for ${limitMs / 1000} seconds. Retry to resume; read the current project state before repeating edits.`);
    await vi.advanceTimersByTimeAsync(10);
    await vi.advanceTimersByTimeAsync(limitMs - 1000);
    expect(argsOf('harness_cancel')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    await outcome;
    expect(argsOf('harness_cancel')).toEqual([{ sessionId: 'S' }]);
  });

  it('a running tool keeps the turn alive', async () => {
    vi.useFakeTimers();
    harness(() => emit({ type: 'tool.started', payload: { toolCallId: 'long' } }));
    const turn = runHarnessTurn(input());
    await vi.advanceTimersByTimeAsync(600_000);
    emit({ type: 'tool.completed', payload: { toolCallId: 'long', output: { ok: false } } });
    emit({ type: 'turn.completed', payload: {} });
    await expect(turn).resolves.toMatchObject({ responseStatus: 'completed' });
  });

  it('a tool that ran long and then succeeded starts the 150 s limit from its result', async () => {
    vi.useFakeTimers();
    harness(() => {
      emit({ type: 'tool.started', payload: { toolCallId: 't1' } });
      emit({ type: 'tool.completed', payload: { toolCallId: 't1', output: { ok: true } } });
      emit({ type: 'tool.started', payload: { toolCallId: 't2' } });
    });
    const turn = runHarnessTurn(input());
    let failure: unknown;
    turn.catch((error) => (failure = error));
    await vi.advanceTimersByTimeAsync(600_000);
    expect(failure).toBeUndefined();
    emit({ type: 'tool.completed', payload: { toolCallId: 't2', output: { ok: true } } });
    await vi.advanceTimersByTimeAsync(149_000);
    expect(failure).toBeUndefined();
    expect(argsOf('harness_cancel')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(String(failure)).toMatch(/No SDK activity for 150 seconds\./);
    expect(argsOf('harness_cancel')).toEqual([{ sessionId: 'S' }]);
  });
});

describe('after the turn', () => {
  it('reports the turn usage only when the credits answer is for this turn', async () => {
    const backendConfig = { baseUrl: 'http://server', installationId: 'inst', modelId: 'kiv-pro' };
    const run = async (turnId: string) => {
      resetLiveSessions();
      answers.backend_get_credits = () => ({ account: { balance: 40 }, turnUsage: { turnId, credits: 3, chargedCredits: 2, billingMode: 'metered' } });
      harness(() => {
        emit({ type: 'usage', payload: { scope: 'turn', inputTokens: 5 } });
        emit({ type: 'turn.completed', payload: {} });
      });
      const balances: unknown[] = [];
      const listener = (event: Event) => balances.push((event as CustomEvent).detail);
      globalThis.window = globalThis.window ?? (new EventTarget() as never);
      window.addEventListener('kiv-credits-updated', listener);
      const result = await runHarnessTurn(input({ dispatch: { backendConfig } }));
      window.removeEventListener('kiv-credits-updated', listener);
      return { reports: result.events.filter((item) => item.type === 'usage.reported'), balances };
    };
    const own = await run('R');
    expect(own.reports).toHaveLength(2);
    expect(own.reports[1]).toMatchObject({ usage: { scope: 'turn', credits: 3, chargedCredits: 2, billingMode: 'metered', billingTurnId: 'R', balance: 40, inputTokens: 5 } });
    expect(own.balances).toEqual([{ balance: 40 }]);
    const other = await run('someone-else');
    expect(other.reports).toHaveLength(1);
    const turnReads = argsOf('backend_get_credits').filter((args) => (args.request as { turnId?: string }).turnId !== undefined);
    expect(turnReads.at(-1)).toMatchObject({ request: { limit: 1, turnId: 'R' }, config: { installationId: 'inst' } });
  });

  it('an abort while a background collaborator runs keeps following it and its notification turn', async () => {
    const agent = {
      id: 'agent-1', agentType: 'explorer', task: 'look', startedAt: '2026-01-01T00:00:00.000Z', status: 'running',
      background: true, estimatedCostUsd: null, steps: [],
    };
    harness(() => emit({ type: 'subagent.started', sequence: 1, payload: agent }));
    const controller = new AbortController();
    const background: ConversationEvent[] = [];
    const notification: [string, string][] = [];
    const turn = runHarnessTurn(input({
      signal: controller.signal,
      onBackgroundEvent: (item) => background.push(item),
      onNotificationEvent: (item, runId) => notification.push([item.type, runId]),
    }));
    await vi.waitFor(() => expect(background).toHaveLength(1));
    controller.abort();
    await expect(turn).rejects.toThrow('The run was aborted.');
    expect(argsOf('harness_cancel')).toEqual([{ sessionId: 'S' }]);
    expect(argsOf('harness_close_session')).toEqual([]);
    expect(services.sessions.get('S')?.background.has('agent-1')).toBe(true);
    emit({ type: 'subagent.completed', sequence: 2, payload: { ...agent, status: 'completed', completedAt: '2026-01-01T00:01:00.000Z' } });
    expect(services.sessions.get('S')?.pendingNotification).toBe(true);
    emit({ type: 'turn.notification', runId: 'N1', sequence: 3, payload: { requestId: 'reg-1' } });
    emit({ type: 'assistant.message', runId: 'N1', sequence: 4, payload: { messageId: 'n', text: 'background done' } });
    emit({ type: 'turn.completed', runId: 'N1', sequence: 5, payload: {} });
    await vi.waitFor(() => expect(toolAnswers()).toEqual([['reg-1', { ok: true }]]));
    expect(argsOf('backend_register_session_turn').at(-1)).toMatchObject({ turnId: 'N1' });
    expect(notification).toEqual([
      ['turn.notification', 'N1'],
      ['conversation.message', 'N1'],
      ['task.completed', 'N1'],
    ]);
    expect(background.map((item) => item.type)).toEqual(['subagent.started', 'subagent.completed']);
    expect(services.sessions.get('S')?.notificationRun).toBeUndefined();
  });

  it('an idle session the user left is closed when its turn ends', async () => {
    setSelectedHarnessSession('other');
    services.sessions.set('other', newLiveSession());
    harness(() => emit({ type: 'turn.completed', payload: {} }));
    await runHarnessTurn(input());
    await vi.waitFor(() => expect(argsOf('harness_close_session')).toEqual([{ sessionId: 'S' }]));
  });
});
