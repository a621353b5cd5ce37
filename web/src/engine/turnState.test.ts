import { describe, expect, it } from 'vitest';
import { t } from '../texts/t';
import { COLLABORATOR_NAMES } from './collaborators';
import type { Collaborator, ConversationEvent, PlanUpdatedEvent, TaskResult } from './conversationEvents';
import { harnessEventToConversationEvents } from './harnessEvents';
import { buildTurnState, reduceConversationEvent } from './turnState';

const T0 = '2026-03-01T12:00:00.000Z';
const T1 = '2026-03-01T12:00:10.000Z';

let sequence = 0;
function harness(type: string, payload: Record<string, unknown> = {}): ConversationEvent[] {
  sequence += 1;
  return harnessEventToConversationEvents({ sessionId: 's', runId: 'r1', sequence, type, payload });
}

const user = (text: string, extra: Record<string, unknown> = {}): ConversationEvent =>
  ({ type: 'conversation.message', role: 'user', text, createdAt: T0, ...extra }) as ConversationEvent;

function collaborator(id: string, extra: Partial<Collaborator> = {}): Collaborator {
  return { id, agentType: 'kiv:reader', task: 'Read', startedAt: T0, status: 'running', estimatedCostUsd: null, steps: [], ...extra };
}

const subagent = (type: string, record: Collaborator, extra: Record<string, unknown> = {}) =>
  ({ type, subagent: record, ...extra }) as ConversationEvent;

const completed = (extra: Partial<TaskResult> = {}): ConversationEvent => ({
  type: 'task.completed',
  result: { title: 'Done', summary: 'Done', affectedItems: [], stats: [], followUps: [], kind: 'turn', runId: 'r1', terminalStatus: 'completed', canContinue: false, completedAt: T1, ...extra },
});

const failed = (code?: string): ConversationEvent => ({
  type: 'task.failed',
  error: { title: 'Turn failed', message: 'Broke', recoveryActions: ['Retry'], details: [], kind: 'failed', runId: 'r1', code, completedAt: T1 },
});

function plan(states: string[], extra: Partial<PlanUpdatedEvent> = {}): ConversationEvent {
  return {
    type: 'plan.updated', planId: 'p1', title: 'Plan',
    steps: states.map((state, index) => ({ id: `s${index + 1}`, label: `Step ${index + 1}`, state, status: 'todo', kind: 'read' })),
    ...extra,
  } as ConversationEvent;
}

describe('buildTurnState', () => {
  it('folds two deltas and the message into one assistant message; a late delta is not appended', () => {
    const events = [
      user('Hi'),
      ...harness('assistant.delta', { delta: 'Hel', messageId: 'm1' }),
      ...harness('assistant.delta', { delta: 'lo', messageId: 'm1' }),
    ];
    const streaming = buildTurnState(events);
    expect(streaming.streamingAssistantMessage).toMatchObject({ text: 'Hello', id: 'm1' });
    const state = buildTurnState([...events, ...harness('assistant.message', { text: 'Hello', messageId: 'm1' })]);
    expect(state.messages.map((message) => [message.role, message.text])).toEqual([['user', 'Hi'], ['assistant', 'Hello']]);
    expect(state.streamingAssistantMessage).toBeUndefined();
    const late = reduceConversationEvent(state, harness('assistant.delta', { delta: '!', messageId: 'm1' })[0]);
    expect(late).toBe(state);
  });

  it('replaces the text of a repeated assistant message instead of adding one', () => {
    const state = buildTurnState([
      user('Hi'),
      ...harness('assistant.message', { text: 'Helo', messageId: 'm1' }),
      ...harness('assistant.message', { text: 'Hello', messageId: 'm1' }),
    ]);
    expect(state.messages.map((message) => message.text)).toEqual(['Hi', 'Hello']);
    expect(state.events.filter((event) => event.type === 'conversation.message')).toHaveLength(2);
    expect(state.completedAssistantMessageIds).toEqual(['m1']);
  });

  it.each<[string, ConversationEvent]>([
    ['message delta', harness('assistant.delta', { delta: 'x', messageId: 'm9' })[0]],
    ['reasoning delta', { type: 'agent.reasoning.delta', delta: 'why', createdAt: T1, key: 'k' }],
    ['collaborator', subagent('subagent.started', collaborator('c1'))],
  ])('leaves the state unchanged for a %s after "task.failed"', (_name, late) => {
    const state = buildTurnState([user('Go'), failed()]);
    expect(reduceConversationEvent(state, late)).toBe(state);
  });

  it('ignores an inactivity failure of a run that already completed', () => {
    const state = buildTurnState([user('Go'), completed()]);
    expect(reduceConversationEvent(state, failed('HARNESS_INACTIVITY_TIMEOUT'))).toBe(state);
    const other = buildTurnState([user('Go'), completed({ runId: 'r2' })]);
    expect(reduceConversationEvent(other, failed('HARNESS_INACTIVITY_TIMEOUT')).taskFailure).toBeDefined();
  });

  it('keeps an evidence update that moves a step back in the events only', () => {
    const current = plan(['completed', 'in_progress']);
    const back = plan(['in_progress', 'in_progress'], { source: 'evidence' });
    const state = buildTurnState([user('Go'), current, back]);
    expect(state.plan).toEqual(current);
    expect(state.events.at(-1)).toEqual(back);
    const forward = plan(['completed', 'completed'], { source: 'evidence' });
    expect(buildTurnState([user('Go'), current, forward]).plan).toEqual(forward);
    const model = plan(['pending', 'pending'], { source: 'model' });
    expect(buildTurnState([user('Go'), current, model]).plan).toEqual(model);
  });

  it('collapses progress across a user message and places it before the next boundary with the latest report', () => {
    const started = subagent('subagent.started', collaborator('c1'));
    const progress = (tool: string) => subagent('subagent.progress', collaborator('c1', { currentTool: tool }));
    const second = subagent('subagent.started', collaborator('c2'));
    const state = buildTurnState([
      user('Go'), started, progress('a'), user('More', { createdAt: T1 }), progress('b'), progress('c'), second,
    ]);
    const types = state.events.map((event) => (event.type === 'subagent.progress' ? `progress:${event.subagent.currentTool}` : event.type));
    expect(types).toEqual(['conversation.message', 'subagent.started', 'conversation.message', 'progress:c', 'subagent.started']);
    expect(state.subagents.map((record) => [record.id, record.currentTool])).toEqual([['c1', 'c'], ['c2', undefined]]);
  });

  it('names the 27th collaborator of a conversation "Ava" again and keeps names across events', () => {
    const events = Array.from({ length: 27 }, (_, index) => subagent('subagent.started', collaborator(`c${index}`)));
    const state = buildTurnState([user('Go'), ...events, subagent('subagent.completed', collaborator('c1', { status: 'completed' }))]);
    expect(state.subagents[0].displayName).toBe('Ava');
    expect(state.subagents[25].displayName).toBe(COLLABORATOR_NAMES[25]);
    expect(state.subagents[26].displayName).toBe('Ava');
    expect(state.subagents[1]).toMatchObject({ displayName: 'Bob', status: 'completed' });
  });

  it('gives a resumed collaborator its earlier steps and brief', () => {
    const first = collaborator('c1', { status: 'completed', brief: 'B', steps: [{ id: 'a', toolName: 'read', status: 'completed' }] });
    const resumed = collaborator('c1', { resumed: true, steps: [{ id: 'b', toolName: 'edit', status: 'running' }] });
    const state = buildTurnState([user('Go'), subagent('subagent.completed', first), subagent('subagent.started', resumed)]);
    expect(state.subagents[0]).toMatchObject({ brief: 'B', status: 'running', steps: [{ id: 'a' }, { id: 'b' }] });
  });

  it.each<[string, ConversationEvent, string | undefined]>([
    ['completion', completed(), undefined],
    ['failure', failed(), 'Broke'],
  ])('interrupts running tools and foreground collaborators at the %s', (_name, ending, hint) => {
    const state = buildTurnState([
      user('Go'),
      ...harness('tool.started', { toolCallId: 't1', toolName: 'set_layer' }),
      { type: 'tool.progress', callId: 't1', progress: 0.3 },
      ...harness('tool.started', { toolCallId: 't2', toolName: 'read' }),
      ...harness('tool.completed', { toolCallId: 't2', summary: 'Read it' }),
      subagent('subagent.started', collaborator('c1', { steps: [{ id: 'x', toolName: 'a', status: 'running' }] })),
      subagent('subagent.started', collaborator('c2', { background: true })),
      ending,
    ]);
    expect(state.tools.map((record) => record.status)).toEqual(['failed', 'completed']);
    expect(state.tools[0]).not.toHaveProperty('tool.progress');
    expect(state.tools[0].error).toEqual({
      title: t('thread.tool.interruptedTitle'), code: 'TOOL_RESULT_INTERRUPTED', message: t('thread.tool.interruptedMessage'),
      hint, classification: 'unknown_outcome',
    });
    expect(state.subagents[0]).toMatchObject({
      status: 'failed', completedAt: T1, durationMs: 10_000, summary: t('thread.subagent.interrupted'), steps: [{ status: 'failed' }],
    });
    expect(state.subagents[1].status).toBe('running');
    expect(state.runTerminal).toBe(true);
  });

  it.each<[string, ConversationEvent, string[], string | undefined]>([
    ['a complete result completes the plan', completed(), ['completed', 'completed', 'completed'], 'completed'],
    ['a partial result pauses the plan', completed({ terminalStatus: 'partial', canContinue: true }), ['completed', 'paused', 'pending'], undefined],
    ['a result that can continue pauses the plan', completed({ canContinue: true }), ['completed', 'paused', 'pending'], undefined],
    ['a failure pauses the plan', failed(), ['completed', 'paused', 'pending'], undefined],
  ])('%s', (_name, ending, states, planStatus) => {
    const state = buildTurnState([user('Go'), plan(['completed', 'in_progress', 'pending']), ending]);
    expect(state.plan?.steps.map((step) => step.state)).toEqual(states);
    expect(state.plan?.planStatus).toBe(planStatus);
  });

  it('starts fresh at a notification but keeps the messages', () => {
    const state = buildTurnState([
      user('Go'), ...harness('assistant.message', { text: 'Ok', messageId: 'm1' }), completed(),
      { type: 'turn.notification', runId: 'r2', createdAt: T1 },
    ]);
    expect(state.taskResult).toBeUndefined();
    expect(state.runTerminal).toBeUndefined();
    expect(state.messages).toHaveLength(2);
    expect(state.completedAssistantMessageIds).toEqual(['m1']);
  });

  it('sets and clears the question; a storyboard question is not pending; a check lands on its result', () => {
    const asked = harness('request_user_input', { requestId: 'q1', questions: ['Which?'] });
    expect(buildTurnState([user('Go'), ...asked]).pendingUserInput).toMatchObject({ id: 'q1' });
    expect(buildTurnState([user('Go'), ...asked, { type: 'user_input.resolved', requestId: 'q1', answer: 'A' }]).pendingUserInput).toBeUndefined();
    // The first answer is recorded after the second question arrived: the second stays open.
    const next = harness('request_user_input', { requestId: 'q2', questions: ['And?'] });
    const late = buildTurnState([user('Go'), ...asked, ...next, { type: 'user_input.resolved', requestId: 'q1', answer: 'A' }]);
    expect(late.pendingUserInput).toMatchObject({ id: 'q2' });
    const checked = buildTurnState([user('Go'), completed(), { type: 'turn.check', runId: 'r1', summary: 'Checked' }]);
    expect(checked.taskResult?.check).toBe('Checked');
  });
});
