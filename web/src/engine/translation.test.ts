import { describe, expect, it } from 'vitest';
import { t } from '../texts/t';
import type { ConversationEvent, HarnessEvent } from './conversationEvents';
import { COMPACTED_LABEL, harnessEventToConversationEvents } from './harnessEvents';
import { limitedToolOutput, STRIPPED_DATA_URL, TOOL_OUTPUT_LIMIT } from './limitedCopy';
import { serverEventsToConversationEvents } from './wireEvents';

const T0 = '2026-03-01T12:00:00.000Z';
const COLLABORATOR = {
  id: 'c1', agentType: 'kiv:reader', task: 'Read the comp', startedAt: T0, status: 'running', estimatedCostUsd: null, steps: [],
};

function harness(type: string, payload: Record<string, unknown> = {}, extra: Partial<HarnessEvent> = {}): ConversationEvent[] {
  return harnessEventToConversationEvents({ sessionId: 's1', runId: 'r1', sequence: 7, type, payload, ...extra });
}

function server(...events: Record<string, unknown>[]): ConversationEvent[] {
  return serverEventsToConversationEvents(events);
}

describe('harness event translation', () => {
  it.each<[string, string, Record<string, unknown>, Partial<HarnessEvent>, unknown[]]>([
    ['max turns adds the limit text', 'turn.completed', { summary: 'Done', stopReason: 'error_max_turns' }, {},
      [{ type: 'task.completed', result: expect.objectContaining({ summary: `Done\n${t('thread.turn.maxTurns')}`, runId: 'r1' }) }]],
    ['max budget without summary', 'turn.completed', { stopReason: 'error_max_budget_usd' }, {},
      [{ type: 'task.completed', result: expect.objectContaining({ summary: t('thread.turn.maxBudget') }) }]],
    ['plan approval question', 'client_tool.request', { requestId: 42, phase: 'approval', question: { title: 'Plan', planApproval: { planId: 'p' } } }, {},
      [{ type: 'user_input.requested', request: { id: '42', title: 'Plan', questions: [], planApproval: { planId: 'p' } } }]],
    ['request_user_input approval without title', 'request_user_input', { requestId: 'q', planApproval: {} }, {},
      [{ type: 'user_input.requested', request: { id: 'q', title: '', questions: [], planApproval: {} } }]],
    ['notification', 'turn.notification', {}, {}, [{ type: 'turn.notification', runId: 'r1', createdAt: expect.any(String) }]],
    ['notification without run', 'turn.notification', {}, { runId: undefined }, []],
    ['client progress passes its event', 'client_tool.progress', { event: { type: 'tool.progress', callId: 'x', progress: 0.5 } }, {},
      [{ type: 'tool.progress', callId: 'x', progress: 0.5 }]],
    ['answer question', 'client_tool.request', { requestId: 'r9', phase: 'answer', question: { title: 'Pick', questions: ['Which?'] } }, {},
      [{ type: 'user_input.requested', request: { id: 'r9', title: 'Pick', questions: ['Which?'] } }]],
    ['compacted', 'context.compacted', {}, {}, [{ type: 'agent.thinking', label: COMPACTED_LABEL, phase: 'compacted' }]],
    ['learning failed', 'skill.learning-failed', {}, {}, [{ type: 'skill.learning-failed' }]],
    ['skill learned', 'skill.learned', { skill: { name: 'title-cards', displayName: 'Title cards', summary: 'Makes titles' } }, {},
      [{ type: 'skill.learned', skill: { name: 'title-cards', displayName: 'Title cards', summary: 'Makes titles' } }]],
    ['skill with upper-case name', 'skill.learned', { skill: { name: 'Title', displayName: 'T', summary: 'S' } }, {}, []],
    ['skill name starting with a digit', 'skill.learned', { skill: { name: '1abc', displayName: 'T', summary: 'S' } }, {}, []],
    ['skill name of 65 characters', 'skill.learned', { skill: { name: `a${'b'.repeat(64)}`, displayName: 'T', summary: 'S' } }, {}, []],
    ['skill with blank summary', 'skill.learned', { skill: { name: 'abc', displayName: 'T', summary: ' ' } }, {}, []],
    ['collaborator', 'subagent.started', COLLABORATOR, {}, [{ type: 'subagent.started', subagent: COLLABORATOR, key: 's1:r1:7' }]],
    ['bad collaborator status', 'subagent.started', { ...COLLABORATOR, status: 'idle' }, {}, []],
    ['collaborator without cost', 'subagent.progress', { ...COLLABORATOR, estimatedCostUsd: undefined }, {}, []],
    ['collaborator with bad model', 'subagent.completed', { ...COLLABORATOR, model: 'other' }, {}, []],
    ['collaborator with bad step', 'subagent.failed', { ...COLLABORATOR, steps: [{ id: 's', toolName: 'x', status: 'paused' }] }, {}, []],
    ['collaborator with negative duration', 'subagent.stopped', { ...COLLABORATOR, durationMs: -1 }, {}, []],
    ['turn check', 'turn.check', { summary: 'Verified' }, {}, [{ type: 'turn.check', runId: 'r1', summary: 'Verified' }]],
    ['turn check without text', 'turn.check', { summary: 3 }, {}, []],
    ['assistant delta', 'assistant.delta', { delta: 'Hel', messageId: 'm1' }, {},
      [{ type: 'conversation.message.delta', role: 'assistant', delta: 'Hel', messageId: 'm1', createdAt: expect.any(String), key: 's1:r1:7' }]],
    ['assistant message', 'assistant.message', { text: 'Hello', messageId: 'm1' }, {},
      [{ type: 'conversation.message', role: 'assistant', text: 'Hello', messageId: 'm1', createdAt: expect.any(String) }]],
    ['tool started preparing', 'tool.started', { toolCallId: 't1', toolName: 'ae_set_layer', preparing: true }, {},
      [{ type: 'tool.started', call: expect.objectContaining({ id: 't1', name: 'ae_set_layer', displayName: 'Set Layer', preparing: true }) }]],
    ['tool arguments', 'tool.arguments', { toolCallId: 't1', arguments: '{"a":1}' }, {}, [{ type: 'tool.arguments', callId: 't1', arguments: { a: 1 } }]],
    ['usage', 'usage', { scope: 'turn', credits: 3, inputTokens: 'x', billingMode: 'flat' }, {},
      [{ type: 'usage.reported', usage: { scope: 'turn', credits: 3, billingMode: 'flat', responseId: 'r1' }, key: expect.any(String) }]],
    ['error', 'error', { message: 'Broken' }, {}, [{ type: 'task.failed', error: expect.objectContaining({ title: t('thread.failure.failedTitle'), message: 'Broken', runId: 'r1' }) }]],
    ['plan with statuses', 'plan.updated', { plan: { planId: 'p1', title: 'Build', steps: [{ id: 's1', step: 'Read', status: 'completed' }, { id: 's2', step: 'Edit', status: 'in_progress', kind: 'edit' }] } }, {},
      [{ type: 'plan.updated', planId: 'p1', title: 'Build', source: 'model', steps: [
        { id: 's1', label: 'Read', state: 'completed', status: 'done', kind: 'read' },
        { id: 's2', label: 'Edit', state: 'in_progress', status: 'running', kind: 'edit' },
      ] }]],
    ['unknown type', 'session.state', {}, {}, []],
  ])('%s', (_name, type, payload, extra, expected) => {
    expect(harness(type, payload, extra)).toEqual(expected);
  });

  const envelope = (code: string, status: number | null, retryable: boolean, details?: Record<string, unknown>) =>
    ({ marker: 'kiv_backend_command_error_v1', code, message: `${code} text`, status, retryable, ...(details ? { details } : {}) });
  const registration = { code: 'BILLING_REGISTRATION_FAILED', message: '暂时无法登记本次运行。', classification: 'recoverable' };
  it.each([
    ['a registration the server never answered', { ...registration, backendError: envelope('network_error', null, true) },
      { title: 'Kiv-Server is temporarily unavailable', recoveryActions: ['Retry', 'Open Settings'], code: 'network_error' }],
    ['a model call that timed out', { code: 'stream_open_timeout', message: 'did not open', backendError: envelope('stream_open_timeout', null, true) },
      { title: 'Kiv-Server is temporarily unavailable', code: 'stream_open_timeout' }],
    ['a refused session', { code: 'auth_required', message: 'Kiv login is required', backendError: envelope('auth_required', 401, false) },
      { title: 'Sign in again', recoveryActions: ['Open Settings', 'Retry'], code: 'auth_required', httpStatus: 401 }],
    ['a registration refused for credits', { ...registration, backendError: envelope('insufficient_credits', 402, false, { balance: 0, minimumRequired: 5 }) },
      { title: 'Not enough Credits', code: 'insufficient_credits', credits: { balance: 0, minimumRequired: 5 } }],
    ['a server error that a repeat will not cure', { ...registration, backendError: envelope('bad_request', 400, false) },
      { title: t('thread.failure.failedTitle'), message: '暂时无法登记本次运行。', code: 'BILLING_REGISTRATION_FAILED' }],
  ])('a harness error with the envelope of %s reads as its cause', (_name, payload, expected) => {
    const [event] = harness('error', payload);
    expect(event).toMatchObject({ type: 'task.failed', error: { ...expected, runId: 'r1', kind: 'failed' } });
    // The step's own words stay in the details.
    expect((event as { error: { details: string[] } }).error.details).toContain(`code: ${payload.code}`);
  });

  it('gives an evidence plan its source', () => {
    const [event] = harness('plan.updated', { planSource: 'evidence', plan: { steps: [{ step: 'A', status: 'done' }] } });
    expect(event).toMatchObject({ type: 'plan.updated', source: 'evidence', planId: 'active-plan', title: t('thread.plan.title') });
  });
});

describe('server event translation', () => {
  it.each<[string, Record<string, unknown>[], unknown[]]>([
    ['in progress', [{ type: 'response.in_progress' }], [{ type: 'agent.thinking', label: t('thread.status.generating'), phase: 'generating' }]],
    ['turn started via eventType', [{ eventType: 'turn.started' }], [{ type: 'agent.thinking', label: t('thread.status.executing'), phase: 'executing' }]],
    ['type from the payload event', [{ payload: { event: 'response.in_progress' } }], [expect.objectContaining({ type: 'agent.thinking' })]],
    ['empty thinking delta', [{ type: 'thinking.delta', payload: { delta: '' } }], []],
    ['thinking completed', [{ type: 'thinking.completed', responseId: 'R', sequence: 3, createdAt: T0, payload: { text: 'why' } }],
      [{ type: 'agent.reasoning.completed', text: 'why', createdAt: T0, key: 'R:3' }]],
    ['deltas then completion', [
      { type: 'message.delta', responseId: 'R', sequence: 1, payload: { delta: 'Hel' } },
      { type: 'message.delta', responseId: 'R', sequence: 2, data: { delta: 'lo' } },
      { type: 'message.completed', responseId: 'R', sequence: 3 },
      { type: 'message.delta', responseId: 'R', sequence: 4, payload: { delta: 'late' } },
    ], [
      { type: 'conversation.message.delta', role: 'assistant', delta: 'Hel', messageId: 'R', createdAt: '1970-01-01T00:00:00.000Z', key: 'R:1' },
      { type: 'conversation.message.delta', role: 'assistant', delta: 'lo', messageId: 'R', createdAt: '1970-01-01T00:00:00.000Z', key: 'R:2' },
      { type: 'conversation.message', role: 'assistant', text: 'Hello', messageId: 'R', createdAt: '1970-01-01T00:00:00.000Z' },
    ]],
    ['deltas after the end are skipped', [
      { type: 'turn.completed', runId: 'X' },
      { type: 'message.delta', payload: { delta: 'late', messageId: 'other' } },
      { type: 'thinking.delta', payload: { delta: 'late' } },
    ], [expect.objectContaining({ type: 'task.completed' })]],
    ['"a; b; c" gives three steps', [{ type: 'plan.created', payload: { explanation: 'a; b; c' } }], [{
      type: 'plan.updated', planId: 'active-plan', title: t('thread.plan.title'), steps: [
        { id: 'plan-step-1', label: 'a', state: 'in_progress', status: 'running', kind: 'read' },
        { id: 'plan-step-2', label: 'b', state: 'pending', status: 'todo', kind: 'read' },
        { id: 'plan-step-3', label: 'c', state: 'pending', status: 'todo', kind: 'read' },
      ],
    }]],
    ['numbered lines, at most eight', [{ type: 'plan.updated', payload: { plan: '1. one\n2. two\n- three\n* four\n5\n6\n7\n8\n9\n10', status: 'active' } }],
      [expect.objectContaining({ planStatus: 'active', steps: expect.arrayContaining([expect.objectContaining({ label: 'one' })]) })]],
    ['plan without steps', [{ type: 'plan.updated', payload: { steps: [{ note: 'x' }] } }], []],
    ['tool call created', [{ type: 'tool_call.created', sequence: 4, createdAt: T0, payload: { name: 'ae-add_text--layer', arguments: 'plain text', target: 'runtime' } }],
      [{ type: 'tool.started', call: { id: 'tool-4', name: 'ae-add_text--layer', displayName: 'Add Text Layer', target: 'runtime', arguments: 'plain text', startedAt: T0 } }]],
    ['tool call without name or sequence', [{ type: 'tool_call.created', payload: { displayName: 'server_tool' } }],
      [{ type: 'tool.started', call: expect.objectContaining({ id: 'tool-unknown', name: 'server_tool', displayName: 'Server Tool' }) }]],
    ['arguments delta without call id', [{ type: 'tool_call.arguments.delta', payload: { delta: '{' } }], []],
    ['tool result created', [{ type: 'tool_result.created', payload: { toolCallId: 't' } }], []],
    ['requires action', [{ type: 'response.requires_action', payload: { pendingToolCallIds: ['a', 1, 'b'] } }],
      [{ type: 'tool.awaiting', callIds: ['a', 'b'], key: expect.any(String) }]],
    ['usage with another scope', [{ type: 'response.usage', payload: { scope: 'session' } }], []],
    ['client cancel', [{ type: 'response.cancelled', payload: { reason: 'client_cancelled' } }], []],
    ['quota cancel', [{ type: 'response.cancelled', responseId: 'R', payload: { reason: 'quota' } }], [{ type: 'task.failed', error: expect.objectContaining({
      title: t('thread.failure.cancelledTitle'), message: 'quota', code: 'quota', kind: 'cancelled', recoveryActions: ['Retry'], details: ['responseId: R', 'reason: quota'],
    }) }]],
    ['503 is provider capacity', [{ type: 'response.failed', responseId: 'R', payload: { status: 503, reason: 'busy', provider: 'p', error: { message: 'x' } } }],
      [{ type: 'task.failed', error: expect.objectContaining({
        title: t('errors.provider.capacity.title'), message: t('errors.provider.capacity.message'), code: 'PROVIDER_CAPACITY_EXHAUSTED',
        httpStatus: 503, recoveryActions: ['Retry', 'Open Settings'], details: ['responseId: R', 'provider: p'],
      }) }]],
    ['failure detail lines in order', [{ type: 'turn.failed', responseId: 'R', runId: 'U', conversationId: 'C', sequence: 9, payload: { code: 'E', status: 'failed', provider: 'p', model: 'm', reason: 'why', error: { code: 'bad', classification: 'fatal' } } }],
      [{ type: 'task.failed', error: expect.objectContaining({
        title: t('thread.failure.failedTitle'), message: 'why', code: 'bad', classification: 'fatal', kind: 'failed',
        details: ['responseId: R', 'runId: U', 'conversationId: C', 'sequence: 9', 'code: E', 'status: failed', 'provider: p', 'model: m', 'reason: why', 'error: {"code":"bad","classification":"fatal"}'],
      }) }]],
    ['credits facts', [{ type: 'turn.failed', payload: { error: { code: 'insufficient_credits', message: 'Low', details: { balance: 2, minimumRequired: 5 } } } }],
      [{ type: 'task.failed', error: expect.objectContaining({ message: 'Low', code: 'insufficient_credits', credits: { balance: 2, minimumRequired: 5 } }) }]],
    ['aborted is never capacity', [{ type: 'turn.aborted', payload: { status: 503 } }],
      [{ type: 'task.failed', error: expect.objectContaining({ title: t('thread.failure.cancelledTitle'), kind: 'cancelled', message: 'Kiv-Server response failed.' }) }]],
    ['turn completed details', [{ type: 'turn.completed', responseId: 'R', payload: { outputText: 'Out', suggestions: ['Next', 3], turnIncomplete: true, verification: { verified: 2.7, failed: -1 }, remainingPlanSteps: ['s2'] } }],
      [{ type: 'task.completed', result: expect.objectContaining({
        summary: 'Out', followUps: ['Next'], runId: 'R', terminalStatus: 'partial', canContinue: true, turnIncomplete: true,
        verification: { verified: 2, unverified: 0, failed: 0 }, remainingPlanSteps: ['s2'],
      }) }]],
    ['user input defaults', [{ type: 'user_input.requested', sequence: 2, payload: { questions: [' ', { header: 'H', options: [{ label: 'A' }, { label: '' }] }], images: ['a.png', 3] } }],
      [{ type: 'user_input.requested', request: {
        id: 'user-input-2', title: t('thread.userInput.defaultTitle'), questions: ['H'], images: ['a.png'],
        questionItems: [{ id: '2', header: 'H', options: [{ label: 'A' }] }],
      } }]],
    ['user input with a bad storyboard', [{ type: 'user_input.requested', payload: { requestId: 'q', storyboard: { title: 'x' } } }],
      [{ type: 'user_input.requested', request: { id: 'q', title: t('thread.userInput.defaultTitle'), questions: [t('thread.userInput.defaultQuestion')] } }]],
  ])('%s', (_name, events, expected) => {
    expect(server(...events)).toEqual(expected);
  });

  it('keeps a valid storyboard with its image defaulted', () => {
    const storyboard = {
      directory: '/p/sb', title: 'Intro', planHash: 'a'.repeat(64), format: 'svg',
      comp: { width: 1920, height: 1080, fps: 30, durationFrames: 90 }, palette: ['#FFaa00'],
      beats: [{ start: 0, end: 90, action: 'Title in' }],
    };
    const [event] = server({ type: 'user_input.requested', payload: { storyboard } });
    expect(event).toMatchObject({ request: { storyboard: { ...storyboard, image: '' } } });
    const [broken] = server({ type: 'user_input.requested', payload: { storyboard: { ...storyboard, beats: [{ start: 5, end: 5, action: 'x' }] } } });
    expect(broken).not.toHaveProperty('request.storyboard');
  });
});

describe('tool result summaries', () => {
  const result = (payload: Record<string, unknown>) => server({ type: 'tool_result.completed', createdAt: T0, payload: { toolCallId: 't1', ...payload } })[0];

  it.each<[string, Record<string, unknown>, unknown]>([
    ['failed payload without envelope error', { status: 'failed', output: { ok: true, data: {} } },
      { type: 'tool.failed', callId: 't1', error: expect.objectContaining({ title: t('thread.tool.failedTitle'), message: t('thread.tool.failedMessage') }) }],
    ['envelope failure of After Effects', { output: { ok: false, error: { code: 'FONT_NOT_FOUND', message: 'No font', hint: 'Pick one', classification: 'recoverable' }, execution: { outcome: 'not_started', durationMs: 12 }, data: { a: 1 } } },
      { type: 'tool.failed', callId: 't1', error: expect.objectContaining({
        title: t('thread.tool.aeErrorTitle'), message: 'No font', hint: 'Pick one', code: 'FONT_NOT_FOUND', classification: 'recoverable',
        outcome: 'not_started', durationMs: 12, output: { a: 1 }, completedAt: T0,
      }) }],
    ['denied code, payload error', { status: 'failed', error: { code: 'PLAN_APPROVAL_REQUIRED', message: 'Approve first' } },
      { type: 'tool.failed', callId: 't1', error: expect.objectContaining({ title: t('thread.tool.deniedTitle'), message: 'Approve first', code: 'PLAN_APPROVAL_REQUIRED' }) }],
    ['recorded summary gives way to the output', { summary: 'Tool result recorded.', output: { ok: true, summary: 'Made 3 layers', data: {} } },
      { type: 'tool.completed', callId: 't1', result: expect.objectContaining({ summary: 'Made 3 layers', output: {} }) }],
    ['summary from the output tool name', { resultSummary: 'Tool result recorded.', output: { ok: true, toolName: 'ae_set_layer' } },
      { type: 'tool.completed', callId: 't1', result: expect.objectContaining({ summary: 'Set Layer completed.' }) }],
    ['recorded summary when nothing else', { summary: 'Tool result recorded.' },
      { type: 'tool.completed', callId: 't1', result: { summary: 'Tool result recorded.', details: [], completedAt: T0 } }],
    ['fixed summary', {}, { type: 'tool.completed', callId: 't1', result: { summary: 'Tool completed.', details: [], completedAt: T0 } }],
    ['details with a data URL', { summary: 'S', details: ['line', 'data:image/png;base64,AAAA'], replayed: true, durationMs: 5 },
      { type: 'tool.completed', callId: 't1', result: { summary: 'S', details: ['line', STRIPPED_DATA_URL], replayed: true, durationMs: 5, completedAt: T0 } }],
    ['evidence of the envelope when the payload has none', { output: { ok: true, summary: 'Ran', evidence: { verified: true } } },
      { type: 'tool.completed', callId: 't1', result: expect.objectContaining({ evidence: { verified: true } }) }],
    ['the payload evidence before the envelope one', { evidence: { verified: false }, output: { ok: false, error: { code: 'X', message: 'm' }, evidence: { verified: true } } },
      { type: 'tool.failed', callId: 't1', error: expect.objectContaining({ evidence: { verified: false } }) }],
    ['output JSON as the one detail line', { summary: 'S', result: { ok: true, data: { image: 'data:,x' } } },
      { type: 'tool.completed', callId: 't1', result: expect.objectContaining({ details: [`{"ok":true,"data":{"image":"${STRIPPED_DATA_URL}"}}`], output: { image: STRIPPED_DATA_URL } }) }],
  ])('%s', (_name, payload, expected) => {
    expect(result(payload)).toEqual(expected);
  });
});

function nested(depth: number, leaf: unknown): unknown {
  let value = leaf;
  for (let level = 0; level < depth; level += 1) value = { inner: value };
  return value;
}

function leafOf(value: unknown): unknown {
  let current = value;
  while (typeof current === 'object' && current !== null) current = (current as { inner: unknown }).inner;
  return current;
}

describe('limited copies of tool outputs', () => {
  const padded = (length: number) => ({ text: 'x'.repeat(length - '{"text":""}'.length) });

  it.each([
    ['4,000 characters kept whole', padded(TOOL_OUTPUT_LIMIT), (copy: unknown) => expect(copy).toEqual(padded(TOOL_OUTPUT_LIMIT))],
    ['4,001 characters cut', padded(TOOL_OUTPUT_LIMIT + 1), (copy: unknown) => {
      expect(copy).toBe(`${JSON.stringify(padded(TOOL_OUTPUT_LIMIT + 1)).slice(0, TOOL_OUTPUT_LIMIT)}…`);
    }],
    ['last 20 lines of each stream', {
      stdout: `${Array.from({ length: 30 }, (_, i) => `out ${i} ${'y'.repeat(200)}`).join('\n')}\n`, stderr: 'err', exit_code: 2, other: 1,
    }, (copy: unknown) => {
      const kept = copy as { stdout: string; stderr: string; exitCode: number };
      expect(kept.stdout.split('\n')).toHaveLength(20);
      expect(kept.stdout.split('\n')[0]).toMatch(/^out 10 /);
      expect(kept).toMatchObject({ stderr: 'err', exitCode: 2 });
      expect(kept).not.toHaveProperty('other');
    }],
    ['structured patch only', { structuredPatch: [{ lines: ['a'] }], big: 'z'.repeat(5000) }, (copy: unknown) => {
      expect(copy).toEqual({ structuredPatch: [{ lines: ['a'] }] });
    }],
    ['batch of 51 ops keeps 50', {
      ops: Array.from({ length: 51 }, (_, index) => ({
        index, tool: 't'.repeat(300), ok: false, error: { code: 'E', message: 'm', extra: 1 }, verification: { code: 'V', message: 'v', more: 1 },
        data: { layer: { name: 'L', id: 1, x: 2 }, comp: { name: 'C', id: 2 }, effect: { name: 'E', id: 3 }, huge: 'h' },
      })),
      snapshots: [{ index: 0, error: 'e'.repeat(300) }],
    }, (copy: unknown) => {
      const batch = copy as { ops: Record<string, unknown>[]; snapshots: Record<string, unknown>[]; detail: string };
      expect(batch.ops).toHaveLength(50);
      expect(batch.ops[0]).toEqual({
        index: 0, tool: 't'.repeat(240), ok: false, error: { code: 'E', message: 'm' }, verification: { code: 'V', message: 'v' },
        data: { layer: { name: 'L', id: 1 }, comp: { name: 'C', id: 2 }, effect: { name: 'E' } },
      });
      expect(batch.snapshots[0]).toEqual({ index: 0, error: 'e'.repeat(240) });
      expect(batch.detail).toHaveLength(TOOL_OUTPUT_LIMIT + 1);
    }],
    ['batch of 50 ops keeps all', { ops: Array.from({ length: 50 }, (_, index) => ({ index, tool: 'x'.repeat(100) })) }, (copy: unknown) => {
      expect((copy as { ops: unknown[] }).ops).toHaveLength(50);
    }],
    ['data URL at depth 6 replaced', nested(6, 'data:image/png;base64,AA'), (copy: unknown) => expect(leafOf(copy)).toBe(STRIPPED_DATA_URL)],
    ['data URL at depth 7 kept', nested(7, 'data:image/png;base64,AA'), (copy: unknown) => expect(leafOf(copy)).toBe('data:image/png;base64,AA')],
    ['a text that only mentions data: kept', { note: 'data: none' }, (copy: unknown) => expect(copy).toEqual({ note: 'data: none' })],
  ])('%s', (_name, value, check) => {
    check(limitedToolOutput(value));
  });
});
