// Failure texts of a tool call: a short text for group titles, the text of a row's details,
// the detailed text, and the row's failure title.
import { translate } from '../texts/translate';
import type { Locale } from '../texts/tables';
import type { ToolCallError } from './toolCallRecord';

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

const DENIED_CODES = new Set([
  'TOOL_DENIED', 'PLAN_APPROVAL_REQUIRED', 'RAW_JSX_SCRIPT_MISSING', 'RAW_JSX_JSON_REQUIRED', 'TOOL_RETRY_LIMIT_REACHED',
  'TOOL_CONSECUTIVE_FAILURE_LIMIT_REACHED',
]);

const AE_ERROR_CODES = new Set([
  'PRECOMP_UNSUPPORTED', 'TIME_REMAP_UNSUPPORTED', 'UNSUPPORTED_ACTION', 'INVALID_ARGUMENT', 'VIDEO_SOURCE_CLEANUP_FAILED',
  'AE_NO_PROJECT', 'NO_ACTIVE_COMP', 'COMP_NOT_FOUND', 'COMP_AMBIGUOUS', 'LAYER_NOT_FOUND', 'LAYER_AMBIGUOUS',
  'PROPERTY_NOT_FOUND', 'PROPERTY_AMBIGUOUS', 'EFFECT_NOT_FOUND', 'PROJECT_ITEM_NOT_FOUND', 'PROJECT_ITEM_AMBIGUOUS',
  'STALE_REFERENCE', 'AE_RENDERER_UNSUPPORTED', 'AE_3D_PROPERTY_UNSUPPORTED', 'AE_PREVIEW_UNSUPPORTED',
  'AE_PROPERTY_NOT_SETTABLE', 'PROPERTY_HAS_KEYFRAMES', 'KEYFRAME_NOT_FOUND', 'EXPRESSION_ERROR', 'EFFECT_NOT_AVAILABLE',
  'FONT_NOT_FOUND', 'LAYER_LOCKED', 'AE_UNDO_GROUP_FAILED', 'AE_MODAL_DIALOG_OPEN', 'AE_SCRIPT_ERROR', 'PROJECT_NOT_SAVED',
  'FOOTAGE_EXPORT_FAILED', 'PROJECT_DIRTY', 'PROJECT_OPEN_FAILED', 'CHECKPOINT_NOT_FOUND', 'CHECKPOINT_IO_ERROR',
  'CHECKPOINT_REVERT_FAILED', 'ASSET_FILE_NOT_FOUND', 'ASSET_FOLDER_CREATE_FAILED', 'ASSET_COPY_FAILED',
  'ASSET_IMPORT_UNSUPPORTED', 'IMPORT_OPTIONS_UNAVAILABLE', 'TEXTURE_NO_TARGET', 'COMP_ALREADY_EXISTS', 'INVALID_PATH',
  'PATH_IS_PARAMETRIC', 'AE_MENU_COMMAND_NO_EFFECT', 'AE_RENDER_TIMEOUT', 'FILE_NOT_FOUND', 'INVALID_LAYER_TYPE',
]);

const upper = (error: ToolCallError | undefined) => (error?.code ?? '').toUpperCase();

export function shortFailureText(locale: Locale, error: ToolCallError | undefined): string {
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

export function failureText(locale: Locale, error: ToolCallError | undefined): string {
  const code = upper(error);
  const entry = CODE_TEXT[code];
  if (entry) return translate(locale, `thread.tool.failure.${entry}`);
  if (code.includes('TIMEOUT') || code.includes('DEADLINE')) return translate(locale, 'thread.tool.failure.timeout');
  if (code.includes('CONNECT') || code.includes('PANEL')) return translate(locale, 'thread.tool.failure.connection');
  return translate(locale, 'thread.tool.failedMessage');
}

const UNHELPFUL_MESSAGE = ['请点开详情查看', '请展开详情查看', 'Open details to learn more'];

export function detailedFailureText(locale: Locale, error: ToolCallError | undefined): string {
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

export function failureTitle(locale: Locale, error: ToolCallError | undefined): string {
  const code = upper(error);
  if (DENIED_CODES.has(code)) return translate(locale, 'thread.tool.deniedTitle');
  if (AE_ERROR_CODES.has(code)) return translate(locale, 'thread.tool.aeErrorTitle');
  return translate(locale, 'thread.tool.failedTitle');
}
