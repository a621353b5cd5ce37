import { describe, expect, it } from 'vitest';
import type { ConversationEvent } from '../engine/conversationEvents';
import { buildThreadTurns } from './threadTurns';
import { summarizeUsage } from './usageSummary';
import { isCollaboratorWaiting } from './CollaboratorPills';

const at = (second: number) => `2026-01-01T00:00:${String(second).padStart(2, '0')}.000Z`;
const user = (text: string, second = 0, steer = false): ConversationEvent => ({ type: 'conversation.message', role: 'user', text, createdAt: at(second), ...(steer ? { steer } : {}) });
const assistant = (text: string, second = 5): ConversationEvent => ({ type: 'conversation.message', role: 'assistant', text, createdAt: at(second) });
const started = (id: string, name: string, args: unknown, second = 1): ConversationEvent => ({
  type: 'tool.started',
  call: { id, name, displayName: '', arguments: args, startedAt: at(second) },
});
const completed = (callId: string, output: unknown = { ok: true }): ConversationEvent => ({
  type: 'tool.completed',
  callId,
  result: { summary: 'ok', details: [], output, completedAt: at(3) },
});
const failed = (callId: string): ConversationEvent => ({ type: 'tool.failed', callId, error: { title: 'x', message: 'x', code: 'LAYER_LOCKED' } });
const done = (extra: Record<string, unknown> = {}): ConversationEvent =>
  ({ type: 'task.completed', result: { title: 't', summary: '', affectedItems: [], stats: [], followUps: [], kind: 'turn', terminalStatus: 'completed', canContinue: false, completedAt: at(9), ...extra } }) as ConversationEvent;
const kinds = (events: ConversationEvent[]) => buildThreadTurns(events).map((turn) => turn.blocks.map((block) => block.kind));

describe('turn assembly', () => {
  it('starts one turn at the first event even when it is a steer', () => {
    const turns = buildThreadTurns([user('steer first', 0, true), assistant('ok'), user('next', 6), assistant('fine', 8)]);
    expect(turns.map((turn) => [turn.key, turn.prompt])).toEqual([
      ['start', ''],
      [`turn-1-${at(6)}`, 'next'],
    ]);
    expect(turns[0].blocks.map((block) => block.kind)).toEqual(['message', 'message']);
    expect(turns.map((turn) => turn.isLatest)).toEqual([false, true]);
  });

  it('orders reasoning, tool groups and the final answer, hiding internal tools', () => {
    const events: ConversationEvent[] = [
      user('go'),
      { type: 'agent.reasoning.delta', delta: 'think', createdAt: at(1), key: 'r1' },
      started('a', 'set_property', { layerName: 'A' }),
      started('ctx', 'kiv_get_runtime_context', {}),
      completed('a'),
      completed('ctx'),
      assistant('answer'),
      done(),
    ];
    const [turn] = buildThreadTurns(events);
    expect(turn.blocks.map((block) => block.kind)).toEqual(['reasoning', 'tools', 'message']);
    const tools = turn.blocks[1];
    expect(tools.kind === 'tools' && tools.tools.map((record) => record.call.id)).toEqual(['a']);
    expect(turn.blocks[2]).toMatchObject({ final: true });
  });

  it('keeps a streamed answer above the failure card when the turn failed with retry and inspect', () => {
    const events: ConversationEvent[] = [
      user('go'),
      { type: 'conversation.message.delta', role: 'assistant', delta: 'half an ', messageId: 'm', createdAt: at(2) },
      { type: 'conversation.message.delta', role: 'assistant', delta: 'answer', messageId: 'm', createdAt: at(2) },
      { type: 'task.failed', error: { title: 'f', message: 'f', recoveryActions: ['Retry', 'Inspect AE state'], details: [], kind: 'failed', completedAt: at(4) } },
    ];
    const [turn] = buildThreadTurns(events);
    expect(turn.blocks).toMatchObject([{ kind: 'message', final: false, event: { text: 'half an answer' } }]);
    expect(turn.failure?.title).toBe('f');
  });

  it('marks a failure recovered by a later call on the same target only', () => {
    const events: ConversationEvent[] = [
      user('go'),
      started('a', 'set_property', { layerName: 'A', value: 1 }), failed('a'),
      started('b', 'set_property', { layerName: 'A', value: 2 }), completed('b'),
      started('c', 'set_property', { layerName: 'C' }), failed('c'),
      started('d', 'set_property', { layerName: 'D' }), completed('d'),
    ];
    const [turn] = buildThreadTurns(events);
    expect(turn.state.tools.map((record) => [record.call.id, record.recovered ?? false])).toEqual([
      ['a', true], ['b', false], ['c', false], ['d', false],
    ]);
  });

  it('marks every failure of a fully verified, complete turn recovered', () => {
    const events: ConversationEvent[] = [user('go'), started('a', 'set_property', { layerName: 'A' }), failed('a'), done({ verification: { verified: 2, unverified: 0, failed: 0 } })];
    expect(buildThreadTurns(events)[0].state.tools[0].recovered).toBe(true);
  });

  it('shows a remembered fact as a memory line and the remember call nowhere else', () => {
    const events: ConversationEvent[] = [
      user('go'),
      started('m', 'mcp__kiv-core__remember', { text: 'x' }),
      completed('m', { ok: true, data: { action: 'append', scope: 'project', text: 'Use 24 fps' } }),
    ];
    expect(buildThreadTurns(events)[0].blocks).toMatchObject([{ kind: 'memory', action: 'append', scope: 'project', text: 'Use 24 fps' }]);
  });

  it('versions storyboard requests per folder', () => {
    const request = (id: string) =>
      ({ type: 'user_input.requested', request: { id, title: 's', questions: [], storyboard: { directory: '/sb/one' } } }) as ConversationEvent;
    const events: ConversationEvent[] = [
      user('go'), request('q1'), { type: 'user_input.resolved', requestId: 'q1', answer: 'Revise storyboard: bluer' },
      user('again', 10), request('q2'),
    ];
    const inputs = buildThreadTurns(events).flatMap((turn) => turn.blocks).filter((block) => block.kind === 'user_input');
    expect(inputs.map((block) => block.kind === 'user_input' && [block.storyboardVersion, block.storyboardStatus])).toEqual([
      [1, 'superseded'],
      [2, 'pending'],
    ]);
  });

  it('adds the streaming answer to the last turn only', () => {
    const events: ConversationEvent[] = [user('go'), { type: 'conversation.message.delta', role: 'assistant', delta: 'par', messageId: 'm', createdAt: at(2) }];
    expect(kinds(events)).toEqual([['streaming']]);
  });
});

describe('usage summary', () => {
  it('counts only the turn report of a response that has one', () => {
    const summary = summarizeUsage([
      { scope: 'call', responseId: 'r', credits: 5, inputTokens: 10, model: 'kiv-pro' },
      { scope: 'call', responseId: 'r', credits: 5, inputTokens: 10 },
      { scope: 'turn', responseId: 'r', credits: 7, chargedCredits: 7, inputTokens: 30, model: 'kiv-pro', billingMode: 'metered' },
      { scope: 'call', credits: 1, outputTokens: Number.NaN, model: 'kiv-lite', balance: 90, billingTurnId: 'bt' },
    ]);
    expect(summary).toMatchObject({ credits: 8, chargedCredits: 7, inputTokens: 30, outputTokens: 0, models: ['kiv-pro', 'kiv-lite'], balance: 90, billingTurnId: 'bt', billingMode: 'metered' });
  });
});

describe('collaborators', () => {
  const agent = (extra: Record<string, unknown>) =>
    ({ id: 'a', agentType: 'reader', task: 't', startedAt: at(0), status: 'running', estimatedCostUsd: null, steps: [], ...extra }) as never;
  it.each([
    [{ currentTool: 'mcp__kiv-core__request_user_input' }, true, true],
    [{ steps: [{ id: 's', toolName: 'request_user_input', status: 'running' }] }, true, true],
    [{ currentTool: 'request_user_input' }, false, false],
    [{ currentTool: 'request_user_input', status: 'completed' }, true, false],
    [{ currentTool: 'get_comp' }, true, false],
  ])('%j with a question pending %s waits: %s', (extra, pending, waiting) => {
    expect(isCollaboratorWaiting(agent(extra), pending)).toBe(waiting);
  });
});

describe('background notices', () => {
  const collaborator = (id: string, background: boolean, status: string, completedAt?: string) =>
    ({ id, agentType: `kiv:${id}`, task: id, startedAt: at(1), status, background, estimatedCostUsd: null, steps: [], ...(completedAt ? { completedAt } : {}) }) as never;
  const event = (type: string, subagent: unknown): ConversationEvent => ({ type, subagent }) as ConversationEvent;
  const notification = (second: number, agents?: unknown[]): ConversationEvent =>
    ({ type: 'turn.notification', runId: `n${second}`, createdAt: at(second), ...(agents ? { agents } : {}) }) as ConversationEvent;

  it('lists the ended background collaborators of a notification that names none, never a foreground one or one shown before', () => {
    const events: ConversationEvent[] = [
      user('make the title red and a logo', 0),
      event('subagent.started', collaborator('editor', false, 'running')),
      event('subagent.completed', collaborator('editor', false, 'completed', at(3))),
      event('subagent.started', collaborator('maker', true, 'running')),
      event('subagent.started', collaborator('late', true, 'running')),
      done(),
      event('subagent.completed', collaborator('maker', true, 'completed', at(10))),
      notification(11),
      assistant('The logo is ready.', 12),
      event('subagent.failed', collaborator('late', true, 'failed', at(20))),
      notification(21),
    ];
    const turns = buildThreadTurns(events);
    expect(turns.map((turn) => turn.notificationAgents.map((agent) => agent.id))).toEqual([[], ['maker'], ['late']]);
  });

  it('takes the agents a notification names as they are', () => {
    const named = collaborator('editor', false, 'completed', at(3));
    const turns = buildThreadTurns([user('go'), done(), notification(11, [named])]);
    expect(turns[1].notificationAgents).toEqual([named]);
  });
});
