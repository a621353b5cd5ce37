// How a failed turn presents itself: its category, the facts about credits, the actions it
// offers and the text its copy button copies.
import { isSignInCode, isTimeoutCode } from '../bridge/backendError';
import { CANCELLED_FAILURE_WORDS, SIGN_IN_FAILURE_WORDS } from '../texts/contractTexts';
import type { Locale } from '../texts/tables';
import { translate } from '../texts/translate';
import type { TaskFailure, ToolCallRecord } from '../engine/conversationEvents';

export type FailureCategory = 'credits' | 'provider_capacity' | 'cancelled' | 'unknown_outcome' | 'needs_user' | 'retryable' | 'fatal';
// What the failure says about its cause, where the card's words and actions follow it
// rather than the category alone (credits have a category of their own).
export type FailureCause = 'server_unreachable' | 'signed_out' | 'ae_not_connected';
export type RecoveryAction = 'retry' | 'settings' | 'diagnostics' | 'readback' | 'edit' | 'continue';

const UNKNOWN_OUTCOME_CODES = ['AE_OUTCOME_UNKNOWN', 'READBACK_FAILED', 'TOOL_RESULT_INTERRUPTED', 'AE_RESPONSE_DECODE_FAILED'];
// After Effects states only the user can change; sign-in codes also need the user.
const NEEDS_USER_CODES = ['CEP_PANEL_NOT_CONNECTED', 'AE_NO_PROJECT', 'NO_ACTIVE_COMP', 'AE_MODAL_DIALOG_OPEN'];

function lastFailedTool(tools: readonly ToolCallRecord[], withCode = false): ToolCallRecord | undefined {
  return [...tools].reverse().find((record) => record.status === 'failed' && (!withCode || !!record.error?.code));
}

export function creditFacts(failure: TaskFailure): { balance?: number; minimumRequired?: number } {
  const details = (failure.details ?? []).join('\n');
  const facts: { balance?: number; minimumRequired?: number } = {};
  const balance = /\bbalance"?\s*[:=]\s*(-?\d+)/.exec(details);
  const minimum = /\bminimumRequired"?\s*[:=]\s*(\d+)/.exec(details);
  if (balance) facts.balance = Number(balance[1]);
  if (minimum) facts.minimumRequired = Number(minimum[1]);
  return { ...facts, ...failure.credits };
}

// The runtime or its panel is not there to take the call.
const AE_CONNECTION_CODES = ['CEP_PANEL_NOT_CONNECTED', 'RUNTIME_UNAVAILABLE'];
// The server could not be reached, its stream broke off, or it did not answer in time.
const SERVER_UNREACHABLE_CODES = ['network_error', 'stream_failed'];
const serverUnreachable = (code: string) => SERVER_UNREACHABLE_CODES.includes(code) || isTimeoutCode(code);
// A record made with the page's own texts is known by its title in either locale, also
// when it was stored before records carried the server's code.
const hasTitleOf = (failure: TaskFailure, key: string) =>
  failure.title !== undefined && (failure.title === translate('en', key) || failure.title === translate('zh-CN', key));

export function failureCause(failure: TaskFailure, tools: readonly ToolCallRecord[]): FailureCause | undefined {
  const code = failure.code ?? lastFailedTool(tools, true)?.error?.code ?? '';
  const text = `${failure.title ?? ''} ${failure.message ?? ''}`;
  if (isSignInCode(code) || failure.httpStatus === 401 || SIGN_IN_FAILURE_WORDS.test(text) || hasTitleOf(failure, 'errors.signIn.title')) return 'signed_out';
  if (AE_CONNECTION_CODES.includes(code)) return 'ae_not_connected';
  if (serverUnreachable(failure.code ?? '') || hasTitleOf(failure, 'errors.serverUnavailable.title')) return 'server_unreachable';
  return undefined;
}

const hasCreditFacts = (failure: TaskFailure) => {
  const facts = creditFacts(failure);
  return facts.balance !== undefined || facts.minimumRequired !== undefined;
};

export function classifyTurnFailure(failure: TaskFailure, tools: readonly ToolCallRecord[]): FailureCategory {
  const withCode = lastFailedTool(tools, true);
  const lastFailed = lastFailedTool(tools);
  const code = failure.code ?? withCode?.error?.code ?? '';
  if (code.toLowerCase() === 'provider_capacity_exhausted') return 'provider_capacity';
  if (hasCreditFacts(failure) || failure.code === 'insufficient_credits') return 'credits';
  const words = `${failure.title ?? ''} ${failure.code ?? ''}`;
  if (failure.kind === 'cancelled' || (!failure.kind && CANCELLED_FAILURE_WORDS.test(words))) return 'cancelled';
  const classification = failure.classification ?? lastFailed?.error?.classification;
  if (classification === 'unknown_outcome' || UNKNOWN_OUTCOME_CODES.includes(code)) return 'unknown_outcome';
  const cause = failureCause(failure, tools);
  if (NEEDS_USER_CODES.includes(code) || cause === 'signed_out' || cause === 'ae_not_connected') return 'needs_user';
  if (cause === 'server_unreachable') return 'retryable';
  if (classification === 'fatal') return 'fatal';
  return 'retryable';
}

const ACTIONS: Readonly<Record<FailureCategory, RecoveryAction[]>> = {
  credits: ['retry'],
  provider_capacity: ['retry'],
  cancelled: ['retry'],
  unknown_outcome: ['readback', 'retry'],
  needs_user: ['diagnostics', 'settings', 'retry'],
  retryable: ['retry', 'diagnostics'],
  fatal: ['edit', 'diagnostics'],
};

// The label handed to the recovery handler for each action.
export const ACTION_LABELS: Readonly<Record<RecoveryAction, string>> = {
  retry: 'Retry',
  settings: 'Open Settings',
  diagnostics: 'Run AE diagnostics',
  readback: 'Read back AE state',
  edit: 'Edit request',
  continue: 'Continue from current state',
};

// Where the cause is known the card suggests what helps with it: signing in again, or
// retrying and checking the connection settings, not the After Effects connection.
const CAUSE_ACTIONS: Readonly<Partial<Record<FailureCause, RecoveryAction[]>>> = {
  signed_out: ['settings', 'retry'],
  server_unreachable: ['retry', 'settings'],
};

// Credits, capacity, cancels and unknown outcomes keep their own words whatever the cause.
const governsCard = (category: FailureCategory) => category === 'needs_user' || category === 'retryable';

// The card's one sentence.
export function failureSentence(category: FailureCategory, cause: FailureCause | undefined, locale: Locale): string {
  const t = (key: string) => translate(locale, key);
  const joined = (title: string, message: string) => [t(title), t(message)].join(locale === 'zh-CN' ? '，' : '. ');
  if (category === 'provider_capacity') return joined('errors.provider.capacity.title', 'errors.provider.capacity.message');
  if (category === 'credits') return t('thread.failure.credits.message');
  if (category === 'cancelled') return t('thread.failure.cancelled.title');
  const governed = governsCard(category);
  if (governed && cause === 'signed_out') return t('errors.signIn.message');
  if (governed && cause === 'server_unreachable') return joined('errors.serverUnavailable.title', 'errors.serverUnavailable.message');
  return t(`thread.failure.${category}.message`);
}

export function failureActions(
  category: FailureCategory,
  tools: readonly ToolCallRecord[],
  hadWork: boolean,
  cause?: FailureCause,
): RecoveryAction[] {
  const verifiedEvidence = tools.some((record) => {
    const evidence = record.result?.evidence as { verified?: unknown } | undefined;
    return record.status === 'completed' && evidence?.verified === true;
  });
  const continues = verifiedEvidence || (category === 'cancelled' && hadWork);
  const byCause = governsCard(category) && cause ? CAUSE_ACTIONS[cause] : undefined;
  return (byCause ?? ACTIONS[category]).map((action) => (action === 'retry' && continues ? 'continue' : action));
}

export function failureCopyText(failure: TaskFailure, category: FailureCategory, prompt: string, sentence: string, title: string): string {
  const promptLines = ['Prompt:', prompt || 'No prompt recorded'];
  if (category === 'provider_capacity') return [title, sentence, 'Code: PROVIDER_CAPACITY_EXHAUSTED', '', ...promptLines].join('\n');
  const lines = [failure.title, failure.message];
  const add = (label: string, value: unknown) => {
    if (value !== undefined && value !== null && value !== '') lines.push(`${label}: ${String(value)}`);
  };
  add('Code', failure.code);
  add('Classification', failure.classification);
  add('HTTP status', failure.httpStatus);
  add('Response ID', failure.responseId);
  add('Run ID', failure.runId);
  add('Conversation ID', failure.conversationId);
  lines.push('', ...promptLines, '');
  if (failure.details?.length) lines.push('Details:', ...failure.details.map((detail) => `- ${detail}`), '');
  lines.push('Recovery actions:', ...(failure.recoveryActions ?? []).map((action) => `- ${action}`));
  return lines.join('\n');
}
