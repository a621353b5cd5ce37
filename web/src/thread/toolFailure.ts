// Failure texts of a tool call: a short text for group titles, the text of a row's details,
// the detailed text, and the row's failure title.
import { translate } from '../texts/translate';
import type { Locale } from '../texts/tables';
import { toolFailureTitleKey } from '../engine/toolFailureTitle';

// The facts of a failure the texts read.
export interface FailureFacts {
  code?: string;
  message?: string;
  hint?: string;
}

const CODE_TEXT: Readonly<Record<string, string>> = {
  PLAN_APPROVAL_REQUIRED: 'planApproval',
  RAW_JSX_SCRIPT_MISSING: 'script',
  RAW_JSX_JSON_REQUIRED: 'script',
  TOOL_RETRY_LIMIT_REACHED: 'retryLimit',
  TOOL_DENIED: 'denied',
  PROJECT_ITEM_NOT_FOUND: 'itemMissing',
  PROJECT_ITEM_AMBIGUOUS: 'itemAmbiguous',
  INVALID_TOOL_ARGUMENTS: 'arguments',
  INVALID_ARGUMENT: 'arguments',
  AE_NO_PROJECT: 'noProject',
  COMP_NOT_FOUND: 'target',
  LAYER_NOT_FOUND: 'target',
  PROPERTY_NOT_FOUND: 'target',
  NO_ACTIVE_COMP: 'target',
  CEP_PANEL_NOT_CONNECTED: 'connection',
  DEADLINE_EXCEEDED_NOT_STARTED: 'notStarted',
  AE_OUTCOME_UNKNOWN: 'unknownOutcome',
  READBACK_MISMATCH: 'unknownOutcome',
  READBACK_FAILED: 'unknownOutcome',
};

const upper = (error: FailureFacts | undefined) => (error?.code ?? '').toUpperCase();

export function shortFailureText(locale: Locale, error: FailureFacts | undefined): string {
  const code = upper(error);
  const key =
    code.includes('NOT_FOUND') || code.includes('NO_ACTIVE_COMP')
      ? 'target'
      : code.includes('CONNECT') || code.includes('PANEL')
        ? 'connection'
        : code.includes('TIMEOUT') || code.includes('DEADLINE')
          ? 'timeout'
          : 'other';
  return translate(locale, `thread.tool.failure.${key}`);
}

export function failureText(locale: Locale, error: FailureFacts | undefined): string {
  const code = upper(error);
  const entry = CODE_TEXT[code];
  if (entry) return translate(locale, `thread.tool.failure.${entry}`);
  if (code.includes('TIMEOUT') || code.includes('DEADLINE')) return translate(locale, 'thread.tool.failure.timeout');
  if (code.includes('CONNECT') || code.includes('PANEL')) return translate(locale, 'thread.tool.failure.connection');
  return translate(locale, 'thread.tool.failedMessage');
}

const UNHELPFUL_MESSAGE = ['请点开详情查看', '请展开详情查看', 'Open details to learn more'];

export function detailedFailureText(locale: Locale, error: FailureFacts | undefined): string {
  const code = upper(error);
  const entry = CODE_TEXT[code];
  const lines: string[] = [];
  const add = (line: string | undefined) => {
    const value = line?.trim();
    if (value && !lines.includes(value)) lines.push(value);
  };
  if (entry) add(translate(locale, `thread.tool.failure.${entry}`));
  const message = error?.message ?? '';
  const other = [translate('en', 'thread.tool.failure.other'), translate('zh-CN', 'thread.tool.failure.other')];
  if (!other.includes(message.trim()) && !UNHELPFUL_MESSAGE.some((part) => message.includes(part))) add(message);
  add(error?.hint);
  add(error?.code);
  return lines.join('\n');
}

export function failureTitle(locale: Locale, error: FailureFacts | undefined): string {
  return translate(locale, toolFailureTitleKey(error?.code?.toUpperCase()));
}
