import { describe, expect, it } from 'vitest';
import type { TaskFailure } from '../engine/conversationEvents';
import { toolCall } from '../testing/toolCalls';
import { followUpActionFor, recoveryActionFor } from './recoveryActions';
import { classifyTurnFailure, creditFacts, failureActions, failureCause, failureCopyText, failureSentence } from './turnFailure';

const failure = (extra: Partial<TaskFailure> = {}): TaskFailure => ({ title: 'Turn failed', message: 'm', recoveryActions: [], details: [], kind: 'failed', ...extra });

describe('failure classes', () => {
  it.each([
    [failure({ code: 'PROVIDER_CAPACITY_EXHAUSTED' }), [], 'provider_capacity'],
    [failure(), [toolCall('x', {}, { status: 'failed', error: { code: 'provider_capacity_exhausted' } })], 'provider_capacity'],
    [failure({ code: 'insufficient_credits' }), [], 'credits'],
    [failure({ details: ['"balance": -3'] }), [], 'credits'],
    [failure({ kind: 'cancelled' }), [], 'cancelled'],
    [{ ...failure({ title: '已停止' }), kind: undefined } as unknown as TaskFailure, [], 'cancelled'],
    [failure({ classification: 'unknown_outcome' }), [], 'unknown_outcome'],
    [failure(), [toolCall('x', {}, { status: 'failed', error: { code: 'TOOL_RESULT_INTERRUPTED' } })], 'unknown_outcome'],
    [failure({ code: 'CEP_PANEL_NOT_CONNECTED' }), [], 'needs_user'],
    [failure({ httpStatus: 401 }), [], 'needs_user'],
    [failure({ message: '需要重新登录' }), [], 'needs_user'],
    [failure({ classification: 'fatal' }), [], 'fatal'],
    [failure({ code: 'SOMETHING' }), [], 'retryable'],
  ])('%j with %j tools is %s', (value, tools, category) => {
    expect(classifyTurnFailure(value, tools)).toBe(category);
  });

  it('reads a negative balance written with a colon and no minimum', () => {
    expect(creditFacts(failure({ code: 'insufficient_credits', details: ['balance: -3'] }))).toEqual({ balance: -3 });
    expect(creditFacts(failure({ details: ['minimumRequired=12', 'balance = 4'] }))).toEqual({ balance: 4, minimumRequired: 12 });
  });

  it.each([
    ['cancelled', [toolCall('set_property')], true, ['continue']],
    ['cancelled', [], false, ['retry']],
    ['needs_user', [], false, ['diagnostics', 'settings', 'retry']],
    ['unknown_outcome', [toolCall('set_property', {}, { result: { evidence: { verified: true } } })], true, ['readback', 'continue']],
    ['fatal', [], false, ['edit', 'diagnostics']],
  ] as const)('%s offers its actions', (category, tools, hadWork, actions) => {
    expect(failureActions(category, tools, hadWork)).toEqual(actions);
  });

  it('copies the failure facts, the prompt, the details and the recovery actions', () => {
    const text = failureCopyText(failure({ code: 'E1', httpStatus: 502, details: ['d1'], recoveryActions: ['Retry'] }), 'retryable', '', 's', 't');
    expect(text).toBe('Turn failed\nm\nCode: E1\nHTTP status: 502\n\nPrompt:\nNo prompt recorded\n\nDetails:\n- d1\n\nRecovery actions:\n- Retry');
  });
});

describe('failure causes', () => {
  const unavailable = { title: 'Kiv-Server is temporarily unavailable', message: 'The request ended within its time limit instead of hanging. Check your network or try again shortly.' };
  const serverSentence = 'Kiv-Server is temporarily unavailable. The request ended within its time limit instead of hanging. Check your network or try again shortly.';
  const panelDown = [toolCall('get_project', {}, { status: 'failed', error: { code: 'CEP_PANEL_NOT_CONNECTED' } })];
  it.each([
    ['a refused connection', failure({ ...unavailable, code: 'network_error' }), [], 'server_unreachable', 'retryable', serverSentence, ['retry', 'settings']],
    ['a connect time-out', failure({ code: 'connect_timeout' }), [], 'server_unreachable', 'retryable', serverSentence, ['retry', 'settings']],
    ['a stored record without a code', failure({ title: 'Kiv-Server 暂时不可用' }), [], 'server_unreachable', 'retryable', serverSentence, ['retry', 'settings']],
    ['a refused session', failure({ title: 'Sign in again', code: 'kiv_session_invalid', httpStatus: 401 }), [], 'signed_out', 'needs_user',
      'Kiv-Server requires a valid Kiv sign-in. Sign in again, then retry.', ['settings', 'retry']],
    ['a sign-in record from a text', failure({ title: 'Sign in again' }), [], 'signed_out', 'needs_user',
      'Kiv-Server requires a valid Kiv sign-in. Sign in again, then retry.', ['settings', 'retry']],
    ['the panel not connected', failure(), panelDown, 'ae_not_connected', 'needs_user',
      'Check your sign-in and After Effects connection, then continue.', ['diagnostics', 'settings', 'retry']],
    ['the runtime unavailable', failure({ code: 'RUNTIME_UNAVAILABLE' }), [], 'ae_not_connected', 'needs_user',
      'Check your sign-in and After Effects connection, then continue.', ['diagnostics', 'settings', 'retry']],
    ['billing refused', failure({ code: 'insufficient_credits', credits: { balance: 0 } }), [], undefined, 'credits',
      'Kiv Server declined this run because the signed-in account does not have enough Credits.', ['retry']],
    ['an unknown outcome while the server went away', failure({ code: 'network_error', classification: 'unknown_outcome' }), [], 'server_unreachable', 'unknown_outcome',
      'The edit may have taken effect. Check the current AE state before continuing.', ['readback', 'retry']],
    ['no known cause', failure({ code: 'HARNESS_FAILED' }), [], undefined, 'retryable', 'This request could not finish. Please try again.', ['retry', 'diagnostics']],
  ] as const)('%s', (_name, value, tools, cause, category, sentence, actions) => {
    expect(failureCause(value, tools)).toBe(cause);
    expect(classifyTurnFailure(value, tools)).toBe(category);
    expect(failureSentence(category, cause, 'en')).toBe(sentence);
    expect(failureActions(category, tools, false, cause)).toEqual(actions);
  });

  it('joins the server texts the Chinese way in zh-CN', () => {
    expect(failureSentence('retryable', 'server_unreachable', 'zh-CN')).toBe('Kiv-Server 暂时不可用，请求已在时限内结束，而不是一直挂起。请检查网络或稍后重试。');
  });
});

describe('recovery and follow-up actions', () => {
  it.each([
    ['Run AE diagnostics', { kind: 'openSettings', tab: 'advanced' }],
    ['Open Settings', { kind: 'openSettings', tab: 'general' }],
    ['Continue from current state', { kind: 'continueFromCurrent', prompt: 'make it red' }],
    ['Read back AE state', { kind: 'setDraftText', textKey: 'thread.action.readbackPrompt' }],
    ['Refresh server conversations', { kind: 'refreshServerConversations' }],
    ['刷新状态', { kind: 'refreshRuntimeStatus' }],
    ['Retry', { kind: 'retry', prompt: 'make it red' }],
    ['Edit request', { kind: 'setDraft', text: 'make it red' }],
    ['ＣＯＮＴＩＮＵＥ', { kind: 'setDraft', text: 'make it red' }],
    ['Attach a file', { kind: 'openAttachmentPicker' }],
    ['Something else', { kind: 'setDraft', text: 'make it red' }],
  ])('%s', (label, action) => {
    expect(recoveryActionFor(label, 'make it red')).toEqual(action);
  });

  it('continues with the fixed text or the label when no prompt was recorded', () => {
    expect(recoveryActionFor('继续', '')).toEqual({ kind: 'setDraftText', textKey: 'workspace.followUp.continue' });
    expect(recoveryActionFor('Anything', '')).toEqual({ kind: 'setDraft', text: 'Anything' });
  });

  it.each([
    ['Check AE connection diagnostics', { kind: 'openSettings', tab: 'advanced' }],
    ['Pin the four corners', { kind: 'setDraftText', textKey: 'workspace.followUp.fourCorners' }],
    ['Change text', { kind: 'setDraftText', textKey: 'workspace.followUp.changeText' }],
    ['撤销', { kind: 'setDraftText', textKey: 'workspace.followUp.undo' }],
    ['Make it bounce', { kind: 'setDraft', text: 'Make it bounce' }],
  ])('follow-up %s', (label, action) => {
    expect(followUpActionFor(label)).toEqual(action);
  });
});
