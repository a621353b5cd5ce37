import { describe, expect, it } from 'vitest';
import { normalizeToolError, normalizeToolResult, REPLY_LANGUAGE_SENTENCE, toolFailed, toolOutcome } from './toolResults';

function wrapped(layers: number, inner: unknown): unknown {
  let value = inner;
  for (let layer = 0; layer < layers; layer += 1) value = { status: 'done', result: value };
  return value;
}

describe('normalizeToolResult', () => {
  it.each<[string, unknown, Record<string, unknown>]>([
    ['a result without marks of its own', { result: { ok: true, data: 1 } }, { ok: true, data: 1, summary: 'Set Layer completed.' }],
    ['five layers are unwrapped', wrapped(5, { ok: true, data: 'deep', summary: 'Deep' }), { ok: true, data: 'deep', summary: 'Deep' }],
    ['a sixth layer is not', wrapped(6, { ok: true, data: 'deep' }), {
      ok: false, data: { ok: true, data: 'deep' }, error: expect.objectContaining({ code: 'INVALID_TOOL_RESULT' }),
    }],
    ['no ok anywhere', { data: 3 }, {
      ok: false, data: 3, summary: 'Set Layer did not return a verified success result.',
      error: expect.objectContaining({ code: 'INVALID_TOOL_RESULT', classification: 'fatal', message: 'Set Layer returned no explicit ok status. Kiv refused to treat the ambiguous result as success.' }),
    }],
    ['ok false without an error', { ok: false, message: 'Nope' }, {
      ok: false, summary: 'Nope', error: expect.objectContaining({ code: 'TOOL_REPORTED_FAILURE', classification: 'recoverable', message: 'Set Layer returned ok=false without a structured error.' }),
    }],
    ['ok true with an error is a failure', { ok: true, error: { code: 'LAYER_LOCKED', message: 'Locked' } }, {
      ok: false, error: expect.objectContaining({ code: 'LAYER_LOCKED', message: 'Locked' }),
    }],
    ['outer ok and execution, inner evidence', { ok: true, execution: { outcome: 'completed' }, kivFilesMigration: { ok: true }, result: { toolName: 'x', readback: { v: 1 }, payload: 'p' } }, {
      ok: true, execution: { outcome: 'completed' }, kivFilesMigration: { ok: true }, evidence: { v: 1 }, data: 'p',
    }],
  ])('%s', (_name, answer, expected) => {
    expect(normalizeToolResult('ae_set_layer', answer)).toMatchObject(expected);
  });

  it('calls an unnamed tool "Local Tool"', () => {
    expect(normalizeToolResult('', {}).error?.message).toMatch(/^Local Tool returned no explicit ok status/);
  });
});

describe('normalizeToolError', () => {
  const issue = { path: ['layer', 0, 'name'], code: 'invalid_type', message: 'Expected string', expected: 'string', extra: 1 };
  const normalisedIssue = { path: 'layer.0.name', code: 'invalid_type', message: 'Expected string', expected: 'string' };

  it.each<[string, unknown, Record<string, unknown>]>([
    ['"CODE: sentence"', 'LAYER_NOT_FOUND: No layer named Title.', { code: 'LAYER_NOT_FOUND', message: 'No layer named Title.', classification: 'recoverable' }],
    ['a short capital word is no code', 'BAD: thing', { code: 'TOOL_DENIED', message: 'BAD: thing' }],
    ['JSON before the fixed sentence', `{"code":"COMP_NOT_FOUND","message":"No  comp\\n here","hint":"Pick one","classification":"fatal"}${REPLY_LANGUAGE_SENTENCE}`,
      { code: 'COMP_NOT_FOUND', message: 'No comp here', hint: 'Pick one', classification: 'fatal' }],
    ['fixed hint of a code', { code: 'INSUFFICIENT_CREDITS' }, { message: '工具调用未完成。', hint: 'Not enough Credits. Tell the user.' }],
    ['plan approval hint', { code: 'PLAN_APPROVAL_REQUIRED', message: 'x' }, { hint: expect.stringContaining('update_plan') }],
    ['default hint and unknown classification', { code: 'X', message: 'm', classification: 'maybe' }, {
      hint: 'Read the target state, correct the call using error.details, or choose another tool before retrying.', classification: 'recoverable',
    }],
    ['hint cut to 600', { code: 'X', message: 'm', hint: `a  ${'b'.repeat(700)}` }, { hint: `a ${'b'.repeat(598)}` }],
    ['-32602 issues from details', { code: -32602, message: 'bad', details: { issues: [issue, 'not an object'] } }, {
      code: 'INVALID_TOOL_ARGUMENTS', message: '工具参数不对。', classification: 'recoverable', details: expect.objectContaining({ issues: [normalisedIssue] }),
    }],
    ['issues from data', { message: 'MCP error -32602: nope', data: { issues: [issue] } }, { details: expect.objectContaining({ issues: [normalisedIssue] }) }],
    ['issues as data', { message: 'input validation error', data: [{ path: 'a', code: 'c', message: 'm' }] }, {
      details: expect.objectContaining({ issues: [{ path: 'a', code: 'c', message: 'm' }] }),
    }],
    ['issues from the brackets of a text', `MCP error -32602: Input validation error: ${JSON.stringify([issue])}`, {
      code: 'INVALID_TOOL_ARGUMENTS', details: expect.objectContaining({ issues: [normalisedIssue] }),
    }],
    ['brackets that do not parse', 'Input validation error: [oops', { code: 'INVALID_TOOL_ARGUMENTS', details: expect.objectContaining({ issues: [] }) }],
  ])('%s', (_name, value, expected) => {
    expect(normalizeToolError(value)).toMatchObject(expected);
  });

  it('normalises the details', () => {
    expect(normalizeToolError({ code: 'X', details: { received: 'r', layer: 'L', expected: 'e', candidates: ['a'], example: { a: 'x'.repeat(400) } } }).details).toEqual({
      received: { layer: 'L', value: 'r' }, expected: 'e', candidates: ['a'], issues: [], example: JSON.stringify({ a: 'x'.repeat(400) }).slice(0, 300),
    });
    expect(normalizeToolError({ code: 'X', details: { received: 5 } }).details).toEqual({ received: 5, expected: null, candidates: [], issues: [], example: null });
  });
});

describe('outcomes', () => {
  it.each<[string, string, string, string]>([
    ['dock_find_icon', 'unknown', '暂时无法查找图标。', '查找未完成'],
    ['dock_save_button', 'unknown', '按钮未能保存。', '按钮未保存'],
    ['generate_3d', 'unknown', '立体素材未完成。', '生成未完成'],
    ['ae-set_layer', 'unknown', 'Set Layer failed.', 'Set Layer Failed'],
    ['', 'unknown', 'local tool failed.', 'local tool Failed'],
  ])('toolFailed names %s', (name, _outcome, summary, title) => {
    const outcome = toolFailed('c1', name, { code: 'E', message: 'Broke', hint: 'Fix' });
    expect(outcome).toMatchObject({ toolCallId: 'c1', status: 'failed', output: { ok: false, summary, data: {}, execution: { outcome: 'not_started' } }, error: { title, message: 'Broke', hint: 'Fix' } });
  });

  it.each<[string, 'not_started' | 'unknown', string]>([
    ['UNKNOWN_TOOL', 'not_started', 'fatal'],
    ['UNKNOWN_TOOL', 'unknown', 'unknown_outcome'],
    ['E', 'not_started', 'recoverable'],
  ])('classifies %s with outcome %s', (code, outcome, classification) => {
    expect(toolFailed('c', 'x', { code, message: 'm' }, outcome).output.error?.classification).toBe(classification);
  });

  it('turns a result into an outcome', () => {
    const ok = normalizeToolResult('read_file', { ok: true });
    expect(toolOutcome('c', ok)).toEqual({ toolCallId: 'c', status: 'completed', output: ok });
    const failed = normalizeToolResult('read_file', { ok: false, error: { code: 'E', message: ' Gone ', hint: ' Look ' } });
    expect(toolOutcome('c', failed).error).toEqual({ title: 'Read File Failed', message: 'Gone', hint: 'Look' });
  });
});
