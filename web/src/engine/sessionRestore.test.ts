import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandArgs } from '../bridge/transport';
import { fakeEngineAuth } from '../testing/fakeEngineAuth';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import type { ConversationEvent } from './conversationEvents';
import { newLiveSession, resetLiveSessions, TurnServices } from './liveSessions';
import { restoreHarnessSession } from './sessionRestore';

let fake: FakeTransport;
let snapshotAnswer: (args: CommandArgs) => unknown;
let onSnapshot: () => void;

let services: TurnServices;

beforeEach(() => {
  onSnapshot = () => {};
  fake = installFakeTransport((cmd, args) => {
    if (cmd === 'harness_snapshot') {
      onSnapshot();
      return snapshotAnswer(args);
    }
    return null;
  });
  services = new TurnServices(fakeEngineAuth());
});

afterEach(() => {
  for (const record of services.sessions.values()) record.dispose?.();
  resetLiveSessions();
  removeTransport();
});

const event = (sequence: number, type: string, payload: Record<string, unknown> = {}, extra: Record<string, unknown> = {}) => ({
  sessionId: 'S',
  runId: 'R',
  generation: 2,
  sequence,
  type,
  payload,
  ...extra,
});
const emit = (payload: Record<string, unknown>) => fake.emit({ event: 'kiv-harness-event', payload });

function running(extra: Record<string, unknown> = {}) {
  return {
    schemaVersion: 1,
    sessionId: 'S',
    generation: 2,
    status: 'running',
    lastSequence: 10,
    activeTurn: { runId: 'R', kind: 'page' },
    toolExecution: 'webview',
    clientConfig: { serverUrl: 'http://server', installationId: 'inst', model: 'kiv-pro', accountId: 'user-1', nativeSessionGeneration: 7 },
    ...extra,
  };
}

function messages(events: ConversationEvent[]): string[] {
  return events.flatMap((item) => (item.type === 'conversation.message' ? [item.text] : []));
}

describe('re-attaching to a running session', () => {
  it('holds an event buffered before the snapshot until the gap before it is filled', async () => {
    snapshotAnswer = () => running();
    onSnapshot = () => {
      emit(event(9, 'assistant.message', { messageId: 'm9', text: 'old' }));
      emit(event(12, 'assistant.message', { messageId: 'm12', text: 'twelve' }));
      emit(event(12, 'assistant.message', { messageId: 'x', text: 'other generation' }, { generation: 1 }));
    };
    const sink: ConversationEvent[] = [];
    const snapshot = await restoreHarnessSession(services, 'S', (item) => sink.push(item), () => {});
    expect(snapshot?.lastSequence).toBe(10);
    expect(services.liveRuns.has('R')).toBe(true);
    expect(services.liveness.get('R')?.()).toBe(true);
    expect(messages(sink)).toEqual([]);
    emit(event(11, 'assistant.message', { messageId: 'm11', text: 'eleven' }));
    expect(messages(sink)).toEqual(['eleven', 'twelve']);
    emit(event(11, 'assistant.message', { messageId: 'm11', text: 'repeat' }));
    emit(event(13, 'assistant.message', { messageId: 'm13', text: 'another run' }, { runId: 'R0' }));
    emit(event(14, 'turn.completed', { summary: 'done' }));
    expect(messages(sink)).toEqual(['eleven', 'twelve']);
    expect(sink.at(-1)?.type).toBe('task.completed');
    expect(services.liveRuns.has('R')).toBe(false);
    expect(services.runs.has('R')).toBe(false);
  });

  it.each([
    ['schema version 2', running({ schemaVersion: 2 })],
    ['another session', running({ sessionId: 'T' })],
    ['no run id', running({ activeTurn: undefined, lastRunId: undefined })],
    ['no active turn on the webview route', running({ activeTurn: undefined, lastRunId: 'R' })],
    ['no snapshot', null],
  ])('%s is not restored', async (_name, answer) => {
    snapshotAnswer = () => answer;
    expect(await restoreHarnessSession(services, 'S', () => {}, () => {})).toBeUndefined();
    expect(services.sessions.has('S')).toBe(false);
    expect(fake.calls.filter((call) => call.cmd === 'plugin:event|unlisten')).toHaveLength(1);
  });

  it('leaves a session the page already follows alone', async () => {
    services.sessions.set('S', newLiveSession());
    snapshotAnswer = () => running();
    expect(await restoreHarnessSession(services, 'S', () => {}, () => {})).toBeUndefined();
    expect(fake.calls).toEqual([]);
  });

  it('rebuilds a host session: projection in order, host state, and restored questions', async () => {
    snapshotAnswer = () =>
      running({
        toolExecution: 'host',
        activeTurn: { runId: 'R', kind: 'notification' },
        plan: { planId: 'p' },
        registry: { tools: [] },
        uiProjection: [event(6, 'assistant.message', { messageId: 'b', text: 'second' }), event(5, 'assistant.message', { messageId: 'a', text: 'first' })],
        pendingQuestions: [
          { requestId: 'Q1', phase: 'approval', runId: 'R', question: { title: 'Approve plan', planApproval: { planId: 'p' } } },
          { requestId: 'Q2', phase: 'execute', question: { title: 'not a question' } },
        ],
        backgroundAgents: [{ id: 'agent-1', status: 'running' }, { id: 'agent-2', status: 'completed' }],
      });
    const sink: ConversationEvent[] = [];
    const hostState = vi.fn();
    await restoreHarnessSession(services, 'S', (item) => sink.push(item), hostState);
    expect(messages(sink)).toEqual(['first', 'second']);
    expect(hostState).toHaveBeenCalledWith({ plan: { planId: 'p' }, registry: { tools: [] } });
    const record = services.sessions.get('S');
    expect([...(record?.restoredQuestions ?? [])]).toEqual(['Q1']);
    expect(record?.clientPhases.get('Q1')).toBe('approval');
    expect(record?.notificationRun).toBe('R');
    expect([...(record?.background ?? [])]).toEqual(['agent-1']);
    expect(sink.some((item) => item.type === 'user_input.requested')).toBe(true);
  });

  it('a failing snapshot read ends nothing it did not create and reports the failure', async () => {
    snapshotAnswer = () => Promise.reject(new Error('harness gone'));
    await expect(restoreHarnessSession(services, 'S', () => {}, () => {})).rejects.toThrow('harness gone');
    expect(services.sessions.has('S')).toBe(false);
  });
});
