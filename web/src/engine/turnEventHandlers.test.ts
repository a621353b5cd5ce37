import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { KivBackendCommandError } from '../bridge/backendError';
import { fakeEngineAuth, FAKE_GENERATIONS } from '../testing/fakeEngineAuth';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import { manualClock, type ManualClock } from '../testing/manualClock';
import type { ConversationEvent } from './conversationEvents';
import type { HarnessEvent } from './harnessSessions';
import { HarnessTurn } from './harnessTurn';
import { newLiveSession, resetLiveSessions, TurnServices } from './liveSessions';
import { INACTIVITY_LIMIT_AFTER_TOOL_MS, INACTIVITY_LIMIT_MS } from './turnAnswers';
import { handleHarnessEvent } from './turnEventHandlers';
import type { HarnessTurnInput } from './turnInput';
import { TurnPerfLog } from './turnPerf';

let fake: FakeTransport;
let clock: ManualClock;
let shown: ConversationEvent[];
let background: ConversationEvent[];

function newTurn(overrides: Partial<HarnessTurnInput> = {}): HarnessTurn {
  const input: HarnessTurnInput = {
    services,
    config: { toolExecution: 'webview', installationId: 'inst', sessionId: 'S', model: 'kiv-pro', serverUrl: 'http://server', sessionToken: 'tok' },
    runId: 'R',
    prompt: 'hello',
    images: [],
    videoAttached: false,
    perf: new TurnPerfLog(false),
    signal: new AbortController().signal,
    dispatch: {},
    onUiEvent: (item) => shown.push(item),
    onBackgroundEvent: (item) => background.push(item),
    ...overrides,
  };
  const record = newLiveSession({ toolExecution: 'webview' });
  services.sessions.set('S', record);
  services.liveRuns.add('R');
  return new HarnessTurn(input, record, services.auth, FAKE_GENERATIONS, clock);
}

const handle = (turn: HarnessTurn, type: string, payload: Record<string, unknown> = {}, runId: string | undefined = 'R') =>
  handleHarnessEvent(turn, { sessionId: 'S', type, runId, payload } as HarnessEvent);
const commands = (cmd: string) => fake.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

let services: TurnServices;

beforeEach(() => {
  fake = installFakeTransport();
  services = new TurnServices(fakeEngineAuth());
  clock = manualClock();
  shown = [];
  background = [];
});

afterEach(() => {
  resetLiveSessions();
  removeTransport();
});

describe('the turn\'s event handlers', () => {
  it('ready: takes the route the harness chose and lets the start go on', async () => {
    const turn = newTurn();
    handle(turn, 'session.ready', { toolExecution: 'host' }, undefined);
    await turn.ready.promise;
    expect(turn.route()).toBe('host');
  });

  it('work tracking: a running tool holds the watchdog; a successful foreground tool lengthens the limit', () => {
    const turn = newTurn();
    handle(turn, 'tool.started', { toolCallId: 't1' });
    expect(turn.work.has('tool:t1')).toBe(true);
    expect(clock.pending()).toBe(0);
    handle(turn, 'tool.completed', { toolCallId: 't1', output: { ok: true } });
    expect(turn.work.size).toBe(0);
    expect(turn.watchdog.limit).toBe(INACTIVITY_LIMIT_AFTER_TOOL_MS);
    handle(turn, 'tool.started', { toolCallId: 't2' });
    expect(turn.watchdog.limit).toBe(INACTIVITY_LIMIT_MS);
  });

  it('inactivity: silence for the limit fails the run, tells the page and cancels the harness turn', async () => {
    const turn = newTurn();
    handle(turn, 'assistant.message', { messageId: 'm', text: 'hi' });
    clock.advance(INACTIVITY_LIMIT_MS);
    await expect(turn.completion.promise).rejects.toThrow('No SDK activity for 90 seconds');
    expect(turn.terminal).toBe('failed');
    expect(services.liveRuns.has('R')).toBe(false);
    expect(shown.map((item) => item.type)).toContain('task.failed');
    expect(commands('harness_cancel')).toEqual([{ sessionId: 'S' }]);
  });

  it('a question keeps the watchdog from counting until it is answered', () => {
    const turn = newTurn();
    handle(turn, 'client_tool.request', { requestId: 'q1', phase: 'answer' });
    expect(turn.pendingQuestion).toBe('q1');
    expect(turn.record.clientPhases.get('q1')).toBe('answer');
    expect(clock.pending()).toBe(0);
  });

  it('events of another run and events after the end are dropped', async () => {
    const turn = newTurn();
    handle(turn, 'assistant.message', { messageId: 'x', text: 'other run' }, 'OTHER');
    handle(turn, 'turn.completed', {});
    await turn.completion.promise;
    handle(turn, 'assistant.message', { messageId: 'y', text: 'late' });
    const texts = shown.flatMap((item) => (item.type === 'conversation.message' ? [item.text] : []));
    expect(texts).toEqual([]);
    expect(turn.terminal).toBe('completed');
    expect(turn.foregroundFinished).toBe(true);
  });

  it('an error ends the run with the backend failure it carries and closes the session', async () => {
    const turn = newTurn();
    const envelope = { marker: 'kiv_backend_command_error_v1', code: 'insufficient_credits', message: 'No credits', status: 402, retryable: false };
    handle(turn, 'error', { code: 'X', message: 'wrapped', backendError: envelope });
    const failure = await turn.completion.promise.catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(KivBackendCommandError);
    expect((failure as KivBackendCommandError).code).toBe('insufficient_credits');
    expect(commands('harness_close_session')).toEqual([{ sessionId: 'S' }]);
  });

  it('a background collaborator is followed on the session\'s record, not in the run\'s events', () => {
    const turn = newTurn();
    const agent = { id: 'a1', agentType: 'explorer', task: 'look', status: 'running', background: true, startedAt: '2026-01-01T00:00:00.000Z', estimatedCostUsd: null, steps: [] };
    handle(turn, 'subagent.started', agent);
    handle(turn, 'subagent.progress', { ...agent, currentTool: 'get_comp' });
    expect(turn.record.background.has('a1')).toBe(true);
    expect(background.map((item) => item.type)).toEqual(['subagent.started', 'subagent.progress']);
    expect(shown.map((item) => item.type)).toEqual(['subagent.started']);
    handle(turn, 'subagent.completed', { ...agent, status: 'completed', completedAt: '2026-01-01T00:01:00.000Z' });
    expect(turn.record.background.size).toBe(0);
    expect(turn.record.pendingNotification).toBe(true);
  });

  it('a notification on the webview route begins its own run and answers whether billing registered it', async () => {
    const turn = newTurn();
    handle(turn, 'turn.notification', { requestId: 'reg-1' }, 'N1');
    expect(turn.notificationMode).toBe(true);
    expect(turn.currentRun).toBe('N1');
    expect(services.liveRuns.has('N1')).toBe(true);
    await expect.poll(() => commands('harness_tool_result')).toEqual([{ sessionId: 'S', requestId: 'reg-1', output: { ok: true } }]);
    expect(commands('backend_register_session_turn')[0]).toMatchObject({ sessionId: 'S', turnId: 'N1' });
  });
});
